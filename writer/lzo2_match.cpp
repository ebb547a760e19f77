// Hash chains over the three bytes at each position: one head per hash
// value, and a ring of links from each position to the previous position
// with the same hash, newest first.
#include "writer/lzo2_match.h"

#include <cstring>

namespace {

inline unsigned hash3(const uint8_t *p, unsigned bits)
{
    const uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8
        | static_cast<uint32_t>(p[2]) << 16;
    return (v * 2654435761u) >> (32 - bits);
}

// Bytes in common at a and b, at most max.
inline unsigned common(const uint8_t *a, const uint8_t *b, unsigned max)
{
    unsigned n = 0;
    while (n + 8 <= max) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y)
            return n + (static_cast<unsigned>(__builtin_ctzll(x ^ y)) >> 3);
        n += 8;
    }
    while (n < max && a[n] == b[n])
        n++;
    return n;
}

}  // namespace

void lzo2_finder_init(lzo2_finder *f, const uint8_t *buf, uint32_t size, unsigned max_chain)
{
    f->buf = buf;
    f->size = size;
    f->inserted = 0;
    f->max_chain = max_chain;
    // Small members get small tables: clearing them is most of their cost.
    unsigned hb = 10;
    while (hb < LZO2_HASH_BITS && (1u << hb) < size)
        hb++;
    unsigned rb = 12;
    while (rb < LZO2_RING_BITS && (1u << rb) < size)
        rb++;
    f->hash_bits = hb;
    f->head.assign(std::size_t{1} << hb, -1);
    f->prev.assign(std::size_t{1} << rb, -1);
}

void lzo2_finder_insert_upto(lzo2_finder *f, uint32_t pos)
{
    const unsigned hb = f->hash_bits;
    const uint32_t mask = static_cast<uint32_t>(f->prev.size() - 1);
    if (pos > f->size)
        pos = f->size;
    for (uint32_t p = f->inserted; p < pos; p++) {
        if (p + 3 > f->size) {
            f->prev[p & mask] = -1;
            continue;
        }
        const unsigned h = hash3(f->buf + p, hb);
        f->prev[p & mask] = f->head[h];
        f->head[h] = static_cast<int32_t>(p);
    }
    if (pos > f->inserted)
        f->inserted = pos;
}

unsigned lzo2_finder_find(lzo2_finder *f, uint32_t pos, unsigned maxlen, uint32_t skip_slots,
                          std::vector<lzo2_match> *out)
{
    if (pos + 3 > f->size)
        return 0;
    if (maxlen > f->size - pos)
        maxlen = f->size - pos;
    if (maxlen < 3)
        return 0;
    const uint8_t *p = f->buf + pos;
    const uint32_t mask = static_cast<uint32_t>(f->prev.size() - 1);
    const int32_t limit = pos > LZO2_MATCH_WINDOW ? static_cast<int32_t>(pos - LZO2_MATCH_WINDOW) : 0;
    int32_t cand = f->head[hash3(p, f->hash_bits)];
    unsigned best = 2;
    unsigned found = 0;
    unsigned chain = f->max_chain;
    while (cand >= limit && chain > 0) {
        if (static_cast<uint32_t>(cand) < pos) {
            chain--;
            const uint8_t *q = f->buf + cand;
            if (q[best] == p[best] && q[0] == p[0] && q[1] == p[1]) {
                const unsigned len = common(p, q, maxlen);
                if (len > best) {
                    const uint32_t dist = pos - static_cast<uint32_t>(cand);
                    if (!(skip_slots >> lzo2_enc_slot(dist - 1) & 1)) {
                        best = len;
                        out->push_back({static_cast<uint16_t>(len), static_cast<uint16_t>(dist)});
                        found++;
                        if (len >= maxlen)
                            break;
                    }
                }
            }
        }
        const int32_t next = f->prev[static_cast<uint32_t>(cand) & mask];
        // Links only lead to older positions; an overwritten ring entry may not.
        if (next >= cand)
            break;
        cand = next;
    }
    return found;
}
