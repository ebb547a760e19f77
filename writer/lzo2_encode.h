// The lzo2 writer: turns a member's bytes into a stream that the decoder in
// decompress/lzo2 reads back exactly.
//
// The writer keeps the same four adaptive trees and move-to-front lists as
// the reader and counts every symbol with the reader's own hufman_update, so
// both sides hold the same codes at every point of the stream.
//
// Parsing: a binary-tree match finder lists, for every position, the nearest
// match of each length; a shortest-path search over a range of positions then
// picks literals and matches by their price in the trees as they stand at
// the start of the range. A price weighs the reader's work as well as the
// bits: every decoded symbol and every node exchange it causes costs the
// reader far more than the bytes a match copies, so of two codings of
// about the same size the one with fewer, cheaper symbols is taken.
//
// Safety: a code is only written after the walk from the symbol's leaf has
// reached the root with every parent naming the node below it (a tree can
// leave a detached part behind, see hufman.h), after the reader's update of
// the symbol stays sound, and when every lzo2_getbyte call takes at most
// LZO2_ENC_CALL_BYTES new input bytes (the reader keeps 16 bytes of reserve
// behind each call). When one of these fails the writer restores the range's
// starting state, forbids the failed choice and codes the same bytes another
// way (another length or distance, literals instead of a match, a match
// instead of literals, another coding of a run count, another place of a
// literal in its list). A member stuck even so is coded again from its start
// with other parse settings; only when those fail too does the writer give
// up, and the member is stored instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decompress/hufman.h"

// Most new input bytes one lzo2_getbyte call may take: the reader stops
// calling when fewer than 17 bytes of its block are left, so a call that
// takes no more than 16 stays inside the block wherever the block ends.
inline constexpr unsigned LZO2_ENC_CALL_BYTES = 16;

// Longest literal run one run count carries (a 16-bit count).
inline constexpr uint32_t LZO2_ENC_MAX_RUN = 0xFFFF;

// Results of lzo2_encode.
enum : int {
    LZO2_ENC_OK = 0,
    LZO2_ENC_UNSAFE = 1,  // no safe coding found: store the member
};

// What one call of lzo2_encode did.
struct lzo2_enc_result {
    uint32_t recodings;  // choices refused at coding time and coded another way
    bool another_coding; // recodings > 0
    bool unsafe;         // the result was LZO2_ENC_UNSAFE
    // The symbols of the stream written (0 when unsafe): literals, run
    // counts (the tokens), the symbols those counts took, and matches (a
    // length and a distance symbol each).
    uint64_t literals;
    uint64_t tokens;
    uint64_t run_syms;
    uint64_t matches;
};

// Tests: makes the writer treat a symbol as unreachable at coding time
// (the parser's prices still see it), so that the other-coding paths can
// be driven on purpose. tree: 0 lit, 1 dist, 2 len, 3 run.
using lzo2_enc_refuse_fn = bool (*)(int tree, uint16_t sym);

// Effort of the match finder and the parser. The defaults are what the
// archive writer uses.
struct lzo2_enc_params {
    unsigned depth = 32;      // match finder tree nodes examined per position
    unsigned nice_len = 48;   // a match this long is taken without weighing others
    unsigned range = 4096;    // positions weighed together with one set of prices
    // What decoding costs the reader beyond reading the bits, in sixteenths
    // of a bit, added to the prices: sym_cost for every symbol (a walk down
    // its tree and an update up it), swap_cost more for a symbol whose
    // update would exchange nodes at the range's start (an exchange, with
    // the lookup table patched after it, costs the reader one to two
    // symbols' work). 0 and 0 weigh size alone;
    // the defaults take about 0.9 % more size for about 3 % fewer
    // instructions per decoded byte.
    unsigned sym_cost = 64;
    unsigned swap_cost = 96;
    // Most new input bytes per lzo2_getbyte call; tests lower it to drive
    // the other codings that keep calls short.
    unsigned call_bytes = LZO2_ENC_CALL_BYTES;
    lzo2_enc_refuse_fn refuse = nullptr;  // tests only
};

// Totals over the members a caller coded (the benchmark's report). The
// encoder keeps none of its own: members are coded on several threads at
// once, each call with only its own state.
struct lzo2_enc_totals {
    uint64_t members;         // calls of lzo2_encode
    uint64_t another_coding;  // members that needed another coding somewhere
    uint64_t unsafe;          // members that could not be coded safely at all
    uint64_t recodings;       // refused choices over all members
    uint64_t literals;        // the symbols, as in lzo2_enc_result
    uint64_t tokens;
    uint64_t run_syms;
    uint64_t matches;
};

// Adds what one call of lzo2_encode did to *t.
void lzo2_enc_count(lzo2_enc_totals *t, const lzo2_enc_result &r);

// Compresses n bytes into *out (replaced). Returns LZO2_ENC_OK, or
// LZO2_ENC_UNSAFE with *out empty. res may be null.
int lzo2_encode(const uint8_t *data, std::size_t n, std::vector<uint8_t> *out,
                lzo2_enc_result *res, const lzo2_enc_params &params = {});

// ---- the checked code of a symbol (also used by the tests) ----------------

// The code of a symbol in stream order: bit i of the code is bit (i % 64) of
// w[i / 64], the first bit the reader takes being bit 0 of w[0].
struct lzo2_enc_code {
    uint64_t w[8];
    int n;
};

// Walks up from sym's leaf and accepts the code only if the walk reaches the
// root within the node count and every parent on the way names the node
// below it as its left or right child. Returns the code length, or
// HUFMAN_UNREACHABLE (nothing in *code is then valid).
int lzo2_enc_code_of(const hufman_tree *t, uint16_t sym, lzo2_enc_code *code);
