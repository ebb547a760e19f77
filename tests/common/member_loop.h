// The decoder's member block loop over a stream in memory, without a test
// framework: used by the tests (through stream_support.h) and the writer
// benchmark, which reads every stream it makes back through it.
#pragma once

#include <cstdint>
#include <vector>

#include "decompress/lzo2_member.h"

// The member block loop over a stream in memory, with an input buffer of
// block bytes and call_room bytes of output per decoder call (0: the whole
// output buffer). Every call sees its block in a buffer of exactly its size,
// so the sanitizer catches any read outside it. state: a decoder to reuse
// (nullptr: the loop's own).
struct decode_result {
    std::vector<uint8_t> out;
    bool error = false;
    uint32_t consumed = 0;
};
decode_result decode_member(const std::vector<uint8_t> &stream, uint32_t size,
                            unsigned block = LZO2_MEMBER_BLOCK, uint16_t call_room = 0,
                            lzo2_state *state = nullptr);
