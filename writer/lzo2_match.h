// Binary-tree match finder of the lzo2 writer.
//
// The finder works on one buffer: LZO2_MATCH_PREFIX zero bytes (the zeroed
// end of the reader's window, which a member's first matches may copy from)
// followed by the member's bytes. Positions are indices into that buffer and
// are visited once each, in order: lzo2_finder_step puts the next position
// into the trees and lists its matches.
//
// The positions with the same three-byte hash form a binary search tree
// ordered by the bytes that follow them, newest at the root (every node is
// newer than the nodes below it). A search from the root therefore meets
// ever older positions that share ever longer prefixes with the new one, and
// re-roots the tree at the new position on its way down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr uint32_t LZO2_MATCH_PREFIX = 66;    // the zeroed end of the window
inline constexpr uint32_t LZO2_MATCH_WINDOW = 32700; // farthest distance (distance value 32699)
inline constexpr unsigned LZO2_MATCH_MAX = 66;       // longest match

// One match: len bytes from dist bytes back (dist 1 copies the byte before).
struct lzo2_match {
    uint16_t len;
    uint16_t dist;
};

struct lzo2_finder {
    const uint8_t *buf = nullptr;
    uint32_t size = 0;        // bytes in buf
    uint32_t pos = 0;         // the next position to visit
    unsigned depth = 32;      // tree nodes examined per position
    unsigned hash_bits = 16;  // head has 1 << hash_bits entries
    std::vector<int32_t> head;  // root of each hash value's tree, -1: none
    // Two links per position in a ring of 32768 (more than the window):
    // the subtree of smaller and the subtree of larger following bytes.
    std::vector<int32_t> son;
};

void lzo2_finder_init(lzo2_finder *f, const uint8_t *buf, uint32_t size, unsigned depth);

// Visits position f->pos: appends its matches to out with strictly
// increasing lengths (3 to LZO2_MATCH_MAX, never past the end of buf), each
// at the nearest distance the search met for it, and puts the position into
// its tree. Returns the number appended.
unsigned lzo2_finder_step(lzo2_finder *f, std::vector<lzo2_match> *out);

// The distance slot of distance value d (0 to 32767).
inline unsigned lzo2_enc_slot(unsigned d)
{
    if (d < 2)
        return d;
    const unsigned fl = 31u - static_cast<unsigned>(__builtin_clz(d));
    return 2 * fl + ((d >> (fl - 1)) & 1);
}
