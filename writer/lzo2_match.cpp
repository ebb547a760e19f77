// Binary trees per hash value, re-rooted at every new position.
#include "writer/lzo2_match.h"

#include <cstring>

namespace {

// Positions kept in the ring of tree links: more than the window, so a
// position the window still reaches has its own links.
constexpr unsigned RING_BITS = 15;
static_assert((1u << RING_BITS) > LZO2_MATCH_WINDOW);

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

void lzo2_finder_init(lzo2_finder *f, const uint8_t *buf, uint32_t size, unsigned depth)
{
    f->buf = buf;
    f->size = size;
    f->pos = 0;
    f->depth = depth;
    // Small members get small tables: clearing them is most of their cost.
    unsigned hb = 10;
    while (hb < 16 && (1u << hb) < size)
        hb++;
    unsigned rb = 8;
    while (rb < RING_BITS && (1u << rb) < size)
        rb++;
    f->hash_bits = hb;
    f->head.assign(std::size_t{1} << hb, -1);
    f->son.assign(std::size_t{2} << rb, -1);
}

unsigned lzo2_finder_step(lzo2_finder *f, std::vector<lzo2_match> *out)
{
    const uint32_t pos = f->pos++;
    if (pos + 3 > f->size)
        return 0;
    unsigned limit_len = f->size - pos;
    if (limit_len > LZO2_MATCH_MAX)
        limit_len = LZO2_MATCH_MAX;
    const uint8_t *cur = f->buf + pos;
    const uint32_t mask = static_cast<uint32_t>(f->son.size() / 2 - 1);
    const int64_t oldest = static_cast<int64_t>(pos) - LZO2_MATCH_WINDOW;

    int32_t *const slot = &f->head[hash3(cur, f->hash_bits)];
    int32_t cand = *slot;
    *slot = static_cast<int32_t>(pos);
    // ptr_lo: where the next node smaller than cur hangs; ptr_hi: larger.
    int32_t *ptr_lo = &f->son[2 * (pos & mask)];
    int32_t *ptr_hi = ptr_lo + 1;
    unsigned len_lo = 0, len_hi = 0;  // prefix every node below each side shares with cur
    unsigned best = 2;
    unsigned found = 0;
    unsigned depth = f->depth;
    for (;;) {
        if (cand < 0 || cand < oldest || depth-- == 0) {
            *ptr_lo = *ptr_hi = -1;
            return found;
        }
        const uint8_t *pb = f->buf + cand;
        int32_t *pair = &f->son[2 * (static_cast<uint32_t>(cand) & mask)];
        unsigned len = len_lo < len_hi ? len_lo : len_hi;
        if (pb[len] == cur[len]) {
            len += 1 + common(pb + len + 1, cur + len + 1, limit_len - len - 1);
            if (len > best) {
                best = len;
                out->push_back({static_cast<uint16_t>(len), static_cast<uint16_t>(pos - static_cast<uint32_t>(cand))});
                found++;
                if (len == limit_len) {
                    // The same bytes as far as they count: cand leaves the
                    // tree and its subtrees hang under the new position.
                    *ptr_lo = pair[0];
                    *ptr_hi = pair[1];
                    return found;
                }
            }
        }
        if (pb[len] < cur[len]) {
            *ptr_lo = cand;
            ptr_lo = pair + 1;
            cand = *ptr_lo;
            len_lo = len;
        } else {
            *ptr_hi = cand;
            ptr_hi = pair;
            cand = *ptr_hi;
            len_hi = len;
        }
    }
}
