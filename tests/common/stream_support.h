// Test support for the decoder: a bit writer, a token-level lzo2 stream maker
// that mirrors the decoder's trees and lists (the writing side in miniature,
// without a match finder), and the member block loop over a stream in memory
// (member_loop.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decompress/hufman.h"
#include "decompress/lzo2.h"
#include "decompress/lzo2_member.h"
#include "tests/common/member_loop.h"

using bytes = std::vector<uint8_t>;

bytes read_fixture(const std::string &name);
std::string source_dir();

// Bits in the order the reader takes them: each byte from bit 0 up.
struct bit_writer {
    bytes out;
    unsigned nbits = 0;

    void put(unsigned bit)
    {
        if (nbits % 8 == 0)
            out.push_back(0);
        if (bit)
            out.back() |= static_cast<uint8_t>(1u << (nbits % 8));
        nbits++;
    }
    void put_bits(unsigned v, unsigned count)
    {
        for (unsigned i = 0; i < count; i++)
            put((v >> i) & 1);
    }
    // The bits of sym's code in tree t, then the same update the reader makes.
    void code(hufman_tree *t, uint16_t sym);
};

// Makes lzo2 streams token by token and keeps the bytes a reader must produce.
struct stream_maker {
    hufman_tree *lit = hufman_create(LZO2_LIT_SYMS);
    hufman_tree *dist = hufman_create(LZO2_DIST_SYMS);
    hufman_tree *len = hufman_create(LZO2_LEN_SYMS);
    hufman_tree *run = hufman_create(LZO2_RUN_SYMS);
    lzo2_mtf *mtf = new lzo2_mtf;
    bit_writer w;
    bytes expect;  // what the reader must produce; before it the window is zeros

    stream_maker() { lzo2_mtf_reset(mtf); }
    ~stream_maker();
    stream_maker(const stream_maker &) = delete;
    stream_maker &operator=(const stream_maker &) = delete;

    uint8_t last() const { return expect.empty() ? 0 : expect.back(); }
    void run_count(uint16_t n);
    void literal(uint8_t b);
    // A run count, the literals, then the match (length 3 to 66, distance
    // value d: the match starts d + 1 bytes back).
    void token(const bytes &lits, unsigned length, unsigned d);
    // Only the bits of a match, for streams that break the token structure.
    void match(unsigned length, unsigned d);
};
