// Hash-chain match finder of the lzo2 writer.
//
// The finder works on one buffer: LZO2_MATCH_PREFIX zero bytes (the zeroed
// end of the reader's window, which a member's first matches may copy from)
// followed by the member's bytes. Positions are indices into that buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr uint32_t LZO2_MATCH_PREFIX = 66;    // the zeroed end of the window
inline constexpr uint32_t LZO2_MATCH_WINDOW = 32700; // farthest distance (distance value 32699)

// One match: len bytes from dist bytes back (dist 1 copies the byte before).
struct lzo2_match {
    uint16_t len;
    uint16_t dist;
};

struct lzo2_finder {
    const uint8_t *buf = nullptr;
    uint32_t size = 0;        // bytes in buf
    uint32_t inserted = 0;    // positions below this are in the chains
    unsigned max_chain = 48;
    unsigned hash_bits = 16;    // head has 1 << hash_bits entries
    std::vector<int32_t> head;  // newest position of each hash value, -1: none
    std::vector<int32_t> prev;  // ring: the position before pos with the same hash
};

inline constexpr unsigned LZO2_HASH_BITS = 16;
// The ring must hold every position a query can still walk to: the window
// behind the oldest position queried plus the positions inserted ahead of it
// (at most one parse range, see lzo2_encode.cpp).
inline constexpr unsigned LZO2_RING_BITS = 18;

void lzo2_finder_init(lzo2_finder *f, const uint8_t *buf, uint32_t size, unsigned max_chain);

// Puts every position below pos into the chains.
void lzo2_finder_insert_upto(lzo2_finder *f, uint32_t pos);

// Appends to out the matches at pos with strictly increasing lengths, each
// the nearest with its length (len >= 3, at most maxlen, reaching no further
// than the end of buf), considering only earlier positions. skip_slots: a
// mask of distance slots (of distance value dist - 1) not to be used.
// Returns the number appended.
unsigned lzo2_finder_find(lzo2_finder *f, uint32_t pos, unsigned maxlen, uint32_t skip_slots,
                          std::vector<lzo2_match> *out);

// The distance slot of distance value d (0 to 32767).
inline unsigned lzo2_enc_slot(unsigned d)
{
    if (d < 2)
        return d;
    const unsigned fl = 31u - static_cast<unsigned>(__builtin_clz(d));
    return 2 * fl + ((d >> (fl - 1)) & 1);
}
