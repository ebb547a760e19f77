// The lzo2 stream: LZ77 over a ring window of 32700 bytes, literal runs and
// matches of 3 to 66 bytes, every item coded with one of four adaptive Huffman
// trees, each literal coded as its place in a move-to-front list chosen by the
// byte before it. The stream has no end marker: the reader cuts the output at
// the member's size.
//
// A token is: a run count n (0 or more), n literals, then one match. After a
// run the match follows without a new run count. The parameters and codings
// below are the whole contract between the reading and the writing side.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "decompress/hufman.h"

// Parameters every stream of the format uses.
inline constexpr uint16_t LZO2_BUFFER = 32700;  // window size B
inline constexpr uint16_t LZO2_MINMATCH = 3;
inline constexpr uint16_t LZO2_MAXMATCH = 66;
inline constexpr uint16_t LZO2_HASHMAX = 16384;  // writing side only
inline constexpr uint16_t LZO2_PARAM5 = 2048;    // writing side only

// Alphabets of the four trees, created in this order by lzo2_open.
inline constexpr uint16_t LZO2_LIT_SYMS = 256;   // places in a move-to-front list
inline constexpr uint16_t LZO2_DIST_SYMS = 30;   // distance slots
inline constexpr uint16_t LZO2_LEN_SYMS = 64;    // match length - LZO2_MINMATCH
inline constexpr uint16_t LZO2_RUN_SYMS = 32;    // run count symbols

// Run counts: symbols 0 to 30 stand for themselves when no 31 precedes them.
// Each leading 31 adds one hexadecimal digit (digit = symbol - 16) to a
// number that is finally increased by 16, in 16-bit arithmetic: 31, 17, 20
// gives (1 * 16 + 4) + 16 = 36.
inline constexpr uint16_t LZO2_RUN_ESCAPE = 31;
inline constexpr uint16_t LZO2_RUN_DIGIT0 = 16;  // symbol of hexadecimal digit 0
inline constexpr int LZO2_RUN_CODE_MAX = 9;      // longest code lzo2_run_code writes
// The shortest symbol sequence for run count n (the writer's coding); returns
// its length.
int lzo2_run_code(uint16_t n, uint8_t syms[LZO2_RUN_CODE_MAX]);

// Distances: a match starts d + 1 bytes before the byte about to be written.
// d is coded as a slot (dist_tree) and the slot's extra bits, the first extra
// bit read being the least significant. Slots 0 to 3 stand for themselves;
// slot s from 4 to 29 has e = s / 2 - 1 extra bits and base (2 + s % 2) << e
// (slot 29 covers 24576 to 32767).
struct lzo2_slot {
    uint16_t base;
    uint8_t extra;
};

inline constexpr std::array<lzo2_slot, LZO2_DIST_SYMS> lzo2_slots = [] {
    std::array<lzo2_slot, LZO2_DIST_SYMS> t{};
    for (unsigned s = 0; s < LZO2_DIST_SYMS; s++) {
        if (s < 4) {
            t[s] = {static_cast<uint16_t>(s), 0};
        } else {
            const unsigned e = s / 2 - 1;
            t[s] = {static_cast<uint16_t>((2 + s % 2) << e), static_cast<uint8_t>(e)};
        }
    }
    return t;
}();

// The slot that covers distance value d (0 to 32767).
constexpr unsigned lzo2_dist_slot(uint16_t d)
{
    unsigned s = 0;
    while (s + 1 < LZO2_DIST_SYMS && lzo2_slots[s + 1].base <= d)
        s++;
    return s;
}

// Move-to-front lists: one list of the 256 byte values per value of the
// preceding byte; each starts as 0, 1, ..., 255. The context at the start of
// a member is 0 (the zeroed window).
struct lzo2_mtf {
    uint8_t list[256][256];
};

void lzo2_mtf_reset(lzo2_mtf *m);
// Reading side: the byte at place i of context ctx's list, moved to the front.
// Places 1 .. i take the bytes of places 0 .. i - 1, the places above i stay;
// the list is moved a machine word or 16 bytes at a time, never by a call.
inline uint8_t lzo2_mtf_take(lzo2_mtf *m, uint8_t ctx, unsigned i)
{
    uint8_t *l = m->list[ctx];
    const uint8_t b = l[i];
    if constexpr (std::endian::native == std::endian::little) {
        if (i < 16) {
            uint64_t v0;
            uint64_t v1;
            std::memcpy(&v0, l, 8);
            std::memcpy(&v1, l + 8, 8);
            // Byte j of stay is 0xFF where place j (of a word) keeps its byte.
            if (i < 8) {
                const uint64_t stay = i == 7 ? 0 : ~0ull << (8 * (i + 1));
                v0 = ((v0 << 8) & ~stay) | (v0 & stay) | b;
                std::memcpy(l, &v0, 8);
                return b;
            }
            const uint64_t stay = i == 15 ? 0 : ~0ull << (8 * (i - 7));
            v1 = (((v1 << 8) | (v0 >> 56)) & ~stay) | (v1 & stay);
            v0 = (v0 << 8) | b;
            std::memcpy(l, &v0, 8);
            std::memcpy(l + 8, &v1, 8);
            return b;
        }
    } else if (i < 16) {
        for (; i > 0; i--)
            l[i] = l[i - 1];
        l[0] = b;
        return b;
    }
    // From the top down, each 16 bytes read before the store that covers
    // them; the first 16 read at the start, stored last (places 1 .. 16 all
    // take their lower neighbour, since i >= 16).
    uint8_t head[16];
    std::memcpy(head, l, 16);
    for (unsigned j = i; j > 16; j -= 16) {
        uint8_t t[16];
        std::memcpy(t, l + j - 16, 16);
        std::memcpy(l + j - 15, t, 16);
    }
    std::memcpy(l + 1, head, 16);
    l[0] = b;
    return b;
}
// Writing side: the place of byte b in context ctx's list, b moved to the front.
unsigned lzo2_mtf_place(lzo2_mtf *m, uint8_t ctx, uint8_t b);

// Decoder state, the whole of it: several members can be decoded at once,
// each through its own state. The window is linear: the last LZO2_BUFFER
// bytes of output (zeros before the first) lie just below pos, so a match
// never wraps; when pos has passed LZO2_BUFFER + LZO2_SLIDE, the last
// LZO2_BUFFER bytes move to the start again.
//
// A member's start costs what its trees cost, not the 64 KiB of lists and the
// 32 KiB of zeros: the zeros below LZO2_BUFFER are written when a match first
// reaches them (below zeros_from none is written yet), and a context's list
// is put in its first order when its first literal comes (mtf_ready).
inline constexpr uint32_t LZO2_SLIDE = 32768;
struct lzo2_state {
    uint16_t pending;    // bytes of the last match in the window and not yet handed out
    uint32_t pos;        // window index of the next output byte; at least LZO2_BUFFER
    uint16_t rep;        // literals still to decode in the current run
    uint16_t after_run;  // 1 while the token that began with a run has not had its match
    bool invalid;        // a tree walk went past its node count: no writer makes this stream
    uint32_t zeros_from;  // window[zeros_from .. LZO2_BUFFER - 1] hold their zeros (0 after a slide)
    uint8_t *window;     // LZO2_BUFFER + LZO2_SLIDE bytes and room for one match
    hufman_bits in;      // the bit input
    hufman_tree *lit_tree;
    hufman_tree *dist_tree;
    hufman_tree *len_tree;
    hufman_tree *run_tree;
    lzo2_mtf *mtf_lists;
    uint64_t mtf_ready[256 / 64];  // bit c: context c's list is in use, else it still is to be set
};

// A decoder at the start of a member: the trees (lit_tree, dist_tree,
// len_tree and run_tree, created in this order), the move-to-front lists, the
// window and the bit input. Guarded allocation: ends the program when memory
// runs out.
lzo2_state *lzo2_open();
// Puts an open decoder back at the start of a member, at the cost of its
// trees; the next member decodes exactly as through a new one.
void lzo2_reset(lzo2_state *s);
// Releases everything lzo2_open allocated; nullptr is ignored.
void lzo2_close(lzo2_state *s);

// The decoder's trees, for tests and diagnostics.
enum : unsigned { LZO2_LIT_TREE, LZO2_DIST_TREE, LZO2_LEN_TREE, LZO2_RUN_TREE };
hufman_tree *lzo2_tree(lzo2_state *s, unsigned which);

// Points the decoder's bit input at a block (hufman_input_set).
inline void lzo2_input(lzo2_state *s, const uint8_t *in, uint16_t size) { hufman_input_set(&s->in, in, size); }

// The next decoded byte; reads through s->in (lzo2_input). Returns 0 and
// produces nothing once the state is invalid.
uint8_t lzo2_getbyte(lzo2_state *s);

// Bytes at the end of a block that the decoder may not start on while more
// input may come: no call of a sound stream takes more new bytes than these.
inline constexpr uint16_t LZO2_RESERVE_BYTES = 16;

// The same as calling lzo2_getbyte while fewer than room bytes are produced
// and s->in.taken() < stop; returns the count stored into out. Stops
// early when the state becomes invalid. The block loop calls it with
// stop = inbytes - LZO2_RESERVE_BYTES while more input may come (no call at
// all for a block no longer than the reserve) and with stop = inbytes + 1 to
// finish the stream.
uint16_t lzo2_getbytes(lzo2_state *s, uint8_t *out, uint16_t room, uint32_t stop);

// The two steps of the member's block loop for this method.
struct lzo2_block {
    uint16_t produced;  // bytes stored into out
    uint16_t consumed;  // input bytes taken, at most inbytes
    bool error;         // the stream needed more than the block, or is invalid
};

// A block while more input may come: lzo2_getbytes with the reserve. error:
// a damaged stream needed more than the reserve (consumed is then inbytes),
// or a tree walk found the stream invalid.
lzo2_block lzo2_decode_block(lzo2_state *s, const uint8_t *in, uint16_t inbytes, uint8_t *out,
                             uint16_t room);
// The stream's last bytes (what the block loop kept): decodes until one bit
// beyond them has been read or room bytes are produced; the caller cuts the
// result at the member's size. consumed is inbytes; error only for an
// invalid stream.
lzo2_block lzo2_finish_block(lzo2_state *s, const uint8_t *in, uint16_t inbytes, uint8_t *out,
                             uint16_t room);
