// The lzo2 decoder: one member at a time, resumable after any output byte.
//
// lzo2_getbytes keeps the whole decoder state (bit input, window position,
// match and run counters) in locals for a block of output bytes and stores it
// back on exit, so the caller can stop after any byte and go on later with a
// new input block; lzo2_getbyte is the same for one byte.
#include "decompress/lzo2.h"

#include <cstring>

#include "util/util.h"

namespace {

// The decoder of the member being decoded; lzo2_open fills it, lzo2_close empties it.
struct lzo2_decoder {
    lzo2_state *state;
    hufman_tree *lit_tree;
    hufman_tree *dist_tree;
    hufman_tree *len_tree;
    hufman_tree *run_tree;
    lzo2_mtf *mtf_lists;
};

lzo2_decoder lzo2;

}  // namespace

void lzo2_mtf_reset(lzo2_mtf *m)
{
    for (unsigned c = 0; c < 256; c++)
        for (unsigned i = 0; i < 256; i++)
            m->list[c][i] = static_cast<uint8_t>(i);
}

unsigned lzo2_mtf_place(lzo2_mtf *m, uint8_t ctx, uint8_t b)
{
    const uint8_t *l = m->list[ctx];
    const auto *hit = static_cast<const uint8_t *>(std::memchr(l, b, 256));
    const auto i = static_cast<unsigned>(hit - l);
    lzo2_mtf_take(m, ctx, i);
    return i;
}

int lzo2_run_code(uint16_t n, uint8_t syms[LZO2_RUN_CODE_MAX])
{
    if (n < LZO2_RUN_ESCAPE) {
        syms[0] = static_cast<uint8_t>(n);
        return 1;
    }
    // v = n - 16 in hexadecimal digits; the leading digit must stay below 15,
    // since its symbol 31 would read as one more escape.
    const unsigned v = n - LZO2_RUN_DIGIT0;
    unsigned k = 0;
    while ((v >> (4 * k)) > 14)
        k++;
    int c = 0;
    for (unsigned i = 0; i < k; i++)
        syms[c++] = LZO2_RUN_ESCAPE;
    for (int i = static_cast<int>(k); i >= 0; i--)
        syms[c++] = static_cast<uint8_t>(LZO2_RUN_DIGIT0 + ((v >> (4 * i)) & 15));
    return c;
}

lzo2_state *lzo2_create(uint16_t buffer, uint16_t minmatch, uint16_t maxmatch, uint16_t hashmax,
                        uint16_t param5)
{
    if (2u * maxmatch >= buffer)
        util_report("flzo2: buffer must at least be twice as much as maxmatch\n");
    if (minmatch > maxmatch)
        util_report("flzo2: minmatch greater than maxmatch\n");
    if ((hashmax & (hashmax - 1)) != 0)
        util_report("flzo2: hashmax (%u) must be power of 2\n", static_cast<unsigned>(hashmax));
    unsigned hashbits = 1;
    for (unsigned v = static_cast<uint16_t>(hashmax - 1); v != 0; v >>= 1)
        hashbits++;
    if (minmatch > hashbits)
        util_report("flzo2: hashvalues must have at least minmatch bits\n");

    auto *s = static_cast<lzo2_state *>(util_alloc(sizeof(lzo2_state), ALLOC_FATAL));
    *s = {};
    s->buffer = buffer;
    s->minmatch = minmatch;
    s->maxmatch = maxmatch;
    s->hashmax = hashmax;
    s->param5 = param5;
    s->window = static_cast<uint8_t *>(util_alloc(buffer, ALLOC_FATAL));
    // All of it, not only the end a first match may reach: a damaged stream
    // that reads never-written bytes decodes the same way every time.
    std::memset(s->window, 0, buffer);
    return s;
}

lzo2_state *lzo2_open()
{
    hufman_input_reset();
    lzo2.lit_tree = hufman_create(LZO2_LIT_SYMS);
    lzo2.dist_tree = hufman_create(LZO2_DIST_SYMS);
    lzo2.len_tree = hufman_create(LZO2_LEN_SYMS);
    lzo2.run_tree = hufman_create(LZO2_RUN_SYMS);
    lzo2.mtf_lists = static_cast<lzo2_mtf *>(util_alloc(sizeof(lzo2_mtf), ALLOC_FATAL));
    lzo2_mtf_reset(lzo2.mtf_lists);
    lzo2.state = lzo2_create(LZO2_BUFFER, LZO2_MINMATCH, LZO2_MAXMATCH, LZO2_HASHMAX, LZO2_PARAM5);
    return lzo2.state;
}

void lzo2_close()
{
    if (lzo2.state) {
        util_free(lzo2.state->window);
        util_free(lzo2.state);
    }
    util_free(lzo2.mtf_lists);
    hufman_free(lzo2.lit_tree);
    hufman_free(lzo2.dist_tree);
    hufman_free(lzo2.len_tree);
    hufman_free(lzo2.run_tree);
    lzo2 = {};
}

hufman_tree *lzo2_tree(unsigned which)
{
    switch (which) {
    case LZO2_LIT_TREE:
        return lzo2.lit_tree;
    case LZO2_DIST_TREE:
        return lzo2.dist_tree;
    case LZO2_LEN_TREE:
        return lzo2.len_tree;
    case LZO2_RUN_TREE:
        return lzo2.run_tree;
    default:
        return nullptr;
    }
}

namespace {

// One symbol: walk, then count it. Negative: the stream is invalid.
[[gnu::always_inline]] inline int decode(hufman_tree *t, hufman_bits &b)
{
    const uint16_t s = hufman_walk(t, b);
    if (hufman_update(t, s) != 0)
        return HUFMAN_INVALID;
    return s;
}

// count bytes of a match, none across the window's end, to dst and to out,
// with the result of a byte-by-byte copy: a match may overlap what it writes.
// ahead: how many bytes dst lies after from (any value of 8 or more when from
// lies after dst, whose bytes this copy then never reads back).
inline void copy_match(uint8_t *dst, const uint8_t *from, uint8_t *out, unsigned count, unsigned ahead)
{
    unsigned i = 0;
    if (ahead >= 8) {
        // Eight bytes read before eight are written never overlap them.
        for (; i + 8 <= count; i += 8) {
            uint64_t v;
            std::memcpy(&v, from + i, 8);
            std::memcpy(dst + i, &v, 8);
            std::memcpy(out + i, &v, 8);
        }
    }
    for (; i < count; i++) {
        const uint8_t c = from[i];
        dst[i] = c;
        out[i] = c;
    }
}

// A run count, or HUFMAN_INVALID. Past the end of the input the escape and
// digit loops stop: the zeros read there could name the escape for ever.
[[gnu::always_inline]] inline int read_run_count(hufman_bits &b)
{
    hufman_tree *t = lzo2.run_tree;
    int s = decode(t, b);
    if (s < LZO2_RUN_DIGIT0)
        return s;
    unsigned k = 0;
    while (s == LZO2_RUN_ESCAPE && !b.overrun) {
        s = decode(t, b);
        if (s < 0)
            return s;
        k++;
    }
    uint16_t v = static_cast<uint16_t>(s - LZO2_RUN_DIGIT0);
    for (; k > 0 && !b.overrun; k--) {
        const int d = decode(t, b);
        if (d < 0)
            return d;
        v = static_cast<uint16_t>(v * 16 + (d - LZO2_RUN_DIGIT0));
    }
    return static_cast<uint16_t>(v + LZO2_RUN_DIGIT0);
}

// A distance value (0 to 32767), or HUFMAN_INVALID.
[[gnu::always_inline]] inline int read_distance(hufman_bits &b)
{
    const int s = decode(lzo2.dist_tree, b);
    if (s < 0)
        return s;
    const lzo2_slot slot = lzo2_slots[static_cast<unsigned>(s)];
    return slot.base + static_cast<int>(b.bits(slot.extra));
}

}  // namespace

uint16_t lzo2_getbytes(lzo2_state *s, uint8_t *out, uint16_t room, uint32_t stop)
{
    if (s->invalid)
        return 0;
    // The bit input is worked on in a copy whose address never leaves this
    // function, so that it can live in registers (load and store are not inline).
    hufman_bits shared;
    shared.load();
    hufman_bits b = shared;
    uint8_t *const w = s->window;
    const unsigned B = s->buffer;
    unsigned pos = s->pos;
    unsigned src = s->src;
    uint16_t len = s->len;
    uint16_t rep = s->rep;
    uint16_t after_run = s->after_run;
    lzo2_mtf *const mtf = lzo2.mtf_lists;
    hufman_tree *const lit = lzo2.lit_tree;
    unsigned produced = 0;

    while (produced < room && b.taken() < stop) {
        if (b.n < 32)
            b.fill();
        const unsigned prev = pos == 0 ? B - 1 : pos - 1;
        int byte = 0;
        bool literal = false;
        if (rep > 0) {
            rep--;
            literal = true;
        } else if (len > 0) {
            // The rest of a match takes no input: copy as much as fits.
            unsigned count = room - produced;
            if (count > len)
                count = len;
            len = static_cast<uint16_t>(len - count);
            while (count > 0) {
                unsigned chunk = count;
                if (chunk > B - src)
                    chunk = B - src;
                if (chunk > B - pos)
                    chunk = B - pos;
                copy_match(w + pos, w + src, out + produced, chunk, pos > src ? pos - src : B);
                src += chunk;
                if (src == B)
                    src = 0;
                pos += chunk;
                if (pos == B)
                    pos = 0;
                produced += chunk;
                count -= chunk;
            }
            continue;
        } else {
            // A new token. After a run the match follows without a run count.
            const int n = after_run ? 0 : read_run_count(b);
            if (n > 0) {
                after_run = 1;
                rep = static_cast<uint16_t>(n - 1);
                literal = true;
            } else if (n < 0) {
                byte = n;
            } else {
                after_run = 0;
                const int l = decode(lzo2.len_tree, b);
                const int d = l < 0 ? l : read_distance(b);
                if (d < 0) {
                    byte = d;
                } else {
                    len = static_cast<uint16_t>(l + s->minmatch - 1);
                    int from = (static_cast<int>(prev) - d) % static_cast<int>(B);
                    if (from < 0)
                        from += static_cast<int>(B);
                    src = static_cast<unsigned>(from);
                    byte = w[src];
                    if (++src == B)
                        src = 0;
                }
            }
        }
        if (literal) {
            // Its place in the list of the byte written last.
            const int i = decode(lit, b);
            byte = i < 0 ? i : lzo2_mtf_take(mtf, w[prev], static_cast<unsigned>(i));
        }
        if (byte < 0) {
            s->invalid = true;
            break;
        }
        w[pos] = static_cast<uint8_t>(byte);
        if (++pos == B)
            pos = 0;
        out[produced++] = static_cast<uint8_t>(byte);
    }

    shared = b;
    shared.store();
    s->pos = static_cast<uint16_t>(pos);
    s->src = static_cast<uint16_t>(src);
    s->len = len;
    s->rep = rep;
    s->after_run = after_run;
    return static_cast<uint16_t>(produced);
}

uint8_t lzo2_getbyte(lzo2_state *s)
{
    uint8_t c = 0;
    lzo2_getbytes(s, &c, 1, UINT32_MAX);
    return c;
}

lzo2_block lzo2_decode_block(lzo2_state *s, const uint8_t *in, uint16_t inbytes, uint8_t *out,
                             uint16_t room)
{
    hufman_input_set(in, inbytes);
    lzo2_block r{0, 0, false};
    if (inbytes > LZO2_RESERVE_BYTES)
        r.produced = lzo2_getbytes(s, out, room, inbytes - LZO2_RESERVE_BYTES);
    r.error = s->invalid || lzo_mystruct.bytes > inbytes;
    r.consumed = lzo_mystruct.bytes > inbytes ? inbytes : lzo_mystruct.bytes;
    return r;
}

lzo2_block lzo2_finish_block(lzo2_state *s, const uint8_t *in, uint16_t inbytes, uint8_t *out,
                             uint16_t room)
{
    hufman_input_set(in, inbytes);
    lzo2_block r{0, inbytes, false};
    r.produced = lzo2_getbytes(s, out, room, inbytes + 1u);
    r.error = s->invalid;
    return r;
}
