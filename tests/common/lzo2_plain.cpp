/*
 * Decodes an lzo2 stream the slow, direct way, as a reference for the fast decoder. plain_bits
 * hands out bits low bit first and counts bytes taken. plain_decoder walks a tree one bit per
 * node, updates it with hufman_update, and keeps a move-to-front list of byte values for each
 * preceding byte. lzo2_plain_decode reads tokens of a run count, that many literals, then a match,
 * and writes each byte into a zeroed window and the output.
 */
#include "tests/common/lzo2_plain.h"

#include <cstring>

#include "decompress/hufman.h"
#include "decompress/lzo2.h"

namespace {

struct plain_bits {
    const uint8_t *s;
    std::size_t n;
    uint64_t bit = 0;  // bits read so far
    bool overrun = false;

    unsigned get()
    {
        const uint64_t byte = bit / 8;
        unsigned v = 0;
        if (byte < n)
            v = (s[byte] >> (bit % 8)) & 1;
        else
            overrun = true;
        bit++;
        return v;
    }
    // A byte counts as taken when its first bit is read; past the end, one
    // byte only.
    uint64_t taken() const
    {
        // Example: with n = 2, bit = 17 gives (17 + 7) / 8 = 3 = n + 1, and bit = 40 gives 5,
        // which is cut back to 3.
        const uint64_t t = (bit + 7) / 8;
        return t > n + 1 ? n + 1 : t;
    }
};

struct plain_decoder {
    plain_bits in;
    hufman_tree *trees[4];
    uint8_t mtf[256][256];
    bool invalid = false;

    int decode(unsigned which)
    {
        hufman_tree *t = trees[which];
        unsigned x = t->root;
        // An inner node has a right child; a 1 bit goes right and a 0 bit goes left, and a leaf
        // keeps its symbol in left.
        while (t->nodes[x].right != HUFMAN_NONE)
            x = in.get() ? t->nodes[x].right : t->nodes[x].left;
        const uint16_t sym = t->nodes[x].left;
        if (hufman_update(t, sym) != 0) {
            invalid = true;
            return -1;
        }
        return sym;
    }
    uint8_t take(uint8_t ctx, unsigned i)
    {
        uint8_t *l = mtf[ctx];
        const uint8_t b = l[i];
        // Shifts entries 0 to i - 1 up by one and puts the taken byte first: from the list 0, 1,
        // 2, 3 with i = 2 it returns 2 and leaves 2, 0, 1, 3.
        std::memmove(l + 1, l, i);
        l[0] = b;
        return b;
    }
    int run_count()
    {
        int s = decode(LZO2_RUN_TREE);
        if (s < LZO2_RUN_DIGIT0)
            return s;
        unsigned k = 0;
        // Each escape before the first digit adds one more digit to read after it, so k escapes
        // give k + 1 base-16 digits, each written as LZO2_RUN_DIGIT0 plus its value.
        while (s == LZO2_RUN_ESCAPE && !in.overrun) {
            if ((s = decode(LZO2_RUN_TREE)) < 0)
                return s;
            k++;
        }
        uint16_t v = static_cast<uint16_t>(s - LZO2_RUN_DIGIT0);
        for (; k > 0 && !in.overrun; k--) {
            const int d = decode(LZO2_RUN_TREE);
            if (d < 0)
                return d;
            v = static_cast<uint16_t>(v * 16 + (d - LZO2_RUN_DIGIT0));
        }
        // The digits' value, kept modulo 65536, plus LZO2_RUN_DIGIT0: one escape, then digit
        // symbols for 2 and 5, give 37 + LZO2_RUN_DIGIT0.
        return static_cast<uint16_t>(v + LZO2_RUN_DIGIT0);
    }
};

}  // namespace

lzo2_plain_result lzo2_plain_decode(const uint8_t *stream, std::size_t n, std::size_t limit)
{
    plain_decoder d{{stream, n}, {}, {}};
    d.trees[LZO2_LIT_TREE] = hufman_create(LZO2_LIT_SYMS);
    d.trees[LZO2_DIST_TREE] = hufman_create(LZO2_DIST_SYMS);
    d.trees[LZO2_LEN_TREE] = hufman_create(LZO2_LEN_SYMS);
    d.trees[LZO2_RUN_TREE] = hufman_create(LZO2_RUN_SYMS);
    for (unsigned c = 0; c < 256; c++)
        for (unsigned i = 0; i < 256; i++)
            d.mtf[c][i] = static_cast<uint8_t>(i);
    const int B = LZO2_BUFFER;
    std::vector<uint8_t> w(B, 0);
    int pos = 0;
    int src = 0;
    unsigned len = 0;
    unsigned rep = 0;
    bool after_run = false;
    lzo2_plain_result r;
    // Checked before each byte, so a byte begun as the stream runs out still finishes on zero
    // bits; taken() reaching n + 1 means a bit beyond the stream was read.
    while (r.out.size() < limit && d.in.taken() < n + 1) {
        const int prev = pos == 0 ? B - 1 : pos - 1;
        int byte = 0;
        bool literal = false;
        if (rep > 0) {
            rep--;
            literal = true;
        } else if (len > 0) {
            len--;
            byte = w[src];
            src = (src + 1) % B;
        } else {
            // No run count is read right after a run of literals, so k = 0 there and a match
            // follows.
            const int k = after_run ? 0 : d.run_count();
            if (k < 0)
                break;
            if (k > 0) {
                after_run = true;
                rep = static_cast<unsigned>(k - 1);
                literal = true;
            } else {
                after_run = false;
                const int l = d.decode(LZO2_LEN_TREE);
                const int slot = l < 0 ? l : d.decode(LZO2_DIST_TREE);
                if (slot < 0)
                    break;
                int dist = lzo2_slots[slot].base;
                for (unsigned i = 0; i < lzo2_slots[slot].extra; i++)
                    dist += static_cast<int>(d.in.get()) << i;
                // len counts the bytes still to copy after this one, so the match gives l +
                // LZO2_MINMATCH bytes in all.
                len = static_cast<unsigned>(l + LZO2_MINMATCH - 1);
                // The copy starts dist + 1 bytes before pos, and the double modulo brings a
                // negative difference back into range: prev = 1 and dist = 4 give B - 3.
                src = ((prev - dist) % B + B) % B;
                byte = w[src];
                src = (src + 1) % B;
            }
        }
        if (literal) {
            const int i = d.decode(LZO2_LIT_TREE);
            if (i < 0)
                break;
            byte = d.take(w[prev], static_cast<unsigned>(i));
        }
        w[pos] = static_cast<uint8_t>(byte);
        pos = (pos + 1) % B;
        r.out.push_back(static_cast<uint8_t>(byte));
    }
    r.invalid = d.invalid;
    for (hufman_tree *t : d.trees)
        hufman_free(t);
    return r;
}
