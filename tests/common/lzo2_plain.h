// A plain lzo2 decoder to hold the fast one against: a whole stream in
// memory, one bit, one tree node and one output byte at a time, the trees
// counted by hufman_update climbing parent links (the writer's own update),
// a move-to-front list of its own, no lookup table, no blocks. Used by the
// tests and the decoder's fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct lzo2_plain_result {
    std::vector<uint8_t> out;
    bool invalid = false;  // a tree update walked past its node count
};

// Decodes until limit bytes are out, or until a byte has begun with every
// byte of the stream taken and one bit beyond it read (as the member loop's
// last step stops), or the stream is found invalid. Bits beyond the stream
// read as 0.
lzo2_plain_result lzo2_plain_decode(const uint8_t *stream, std::size_t n, std::size_t limit);
