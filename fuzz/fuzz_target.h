// The one function every fuzz target defines. libFuzzer calls it with each
// input; in the normal builds fuzz/replay.cpp calls it with each kept input
// (fuzz/seeds, fuzz/regressions), so ctest replays them with and without the
// sanitizers.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size);
