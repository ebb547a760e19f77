// The lzo2 decoder: all of it in the caller's lzo2_state, resumable after any
// output byte.
//
// lzo2_getbytes keeps the whole decoder state (bit input, window position,
// match and run counters) in locals for a block of output bytes and stores it
// back on exit, so the caller can stop after any byte and go on later with a
// new input block; lzo2_getbyte is the same for one byte.
#include "decompress/lzo2.h"

#include <cstring>

#include "util/util.h"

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

// The length symbols cover exactly the match lengths.
static_assert(LZO2_MAXMATCH == LZO2_MINMATCH + LZO2_LEN_SYMS - 1);
// The slide moves LZO2_BUFFER bytes that all lie above the start's zeros, so
// afterwards the whole history is output.
static_assert(LZO2_SLIDE >= LZO2_BUFFER);

namespace {

// Above the slide point: the longest match, and the last 16-byte store of
// its copy, which may run up to 15 bytes past it.
constexpr size_t WINDOW_SIZE = LZO2_BUFFER + LZO2_SLIDE + LZO2_MAXMATCH + 16u;

// A list's first order, copied in whole when its context is first met (a
// loop of byte stores cost a few hundred instructions per context).
constexpr std::array<uint8_t, 256> MTF_FIRST_ORDER = [] {
    std::array<uint8_t, 256> a{};
    for (unsigned i = 0; i < 256; i++)
        a[i] = static_cast<uint8_t>(i);
    return a;
}();

}  // namespace

lzo2_state *lzo2_open()
{
    auto *s = static_cast<lzo2_state *>(util_alloc(sizeof(lzo2_state), ALLOC_FATAL));
    *s = {};
    s->lit_tree = hufman_create(LZO2_LIT_SYMS);
    s->dist_tree = hufman_create(LZO2_DIST_SYMS);
    s->len_tree = hufman_create(LZO2_LEN_SYMS);
    s->run_tree = hufman_create(LZO2_RUN_SYMS);
    s->mtf_lists = static_cast<lzo2_mtf *>(util_alloc(sizeof(lzo2_mtf), ALLOC_FATAL));
    s->window = static_cast<uint8_t *>(util_alloc(WINDOW_SIZE, ALLOC_FATAL));
    lzo2_reset(s);
    return s;
}

void lzo2_reset(lzo2_state *s)
{
    s->pending = 0;
    s->pos = LZO2_BUFFER;
    s->rep = 0;
    s->after_run = 0;
    s->invalid = false;
    // The context of the first literal; the zeros below it follow when a
    // match reaches them, so that a damaged stream that reads never-written
    // history decodes the same way every time. Above pos a byte is always
    // written before it is read.
    s->window[LZO2_BUFFER - 1] = 0;
    s->zeros_from = LZO2_BUFFER - 1;
    hufman_input_reset(&s->in);
    hufman_reset(s->lit_tree);
    hufman_reset(s->dist_tree);
    hufman_reset(s->len_tree);
    hufman_reset(s->run_tree);
    std::memset(s->mtf_ready, 0, sizeof s->mtf_ready);
}

void lzo2_close(lzo2_state *s)
{
    if (!s)
        return;
    util_free(s->window);
    util_free(s->mtf_lists);
    hufman_free(s->lit_tree);
    hufman_free(s->dist_tree);
    hufman_free(s->len_tree);
    hufman_free(s->run_tree);
    util_free(s);
}

hufman_tree *lzo2_tree(lzo2_state *s, unsigned which)
{
    switch (which) {
    case LZO2_LIT_TREE:
        return s->lit_tree;
    case LZO2_DIST_TREE:
        return s->dist_tree;
    case LZO2_LEN_TREE:
        return s->len_tree;
    case LZO2_RUN_TREE:
        return s->run_tree;
    default:
        return nullptr;
    }
}

namespace {

// One symbol: walk, then count it. Negative: the stream is invalid.
[[gnu::always_inline]] inline int decode(hufman_tree *t, hufman_bits &b)
{
    // A walk passes fewer inner positions than its tree has symbols.
    static_assert(LZO2_LIT_SYMS >= LZO2_DIST_SYMS && LZO2_LIT_SYMS >= LZO2_LEN_SYMS &&
                  LZO2_LIT_SYMS >= LZO2_RUN_SYMS);
    uint16_t path[LZO2_LIT_SYMS];
    unsigned depth;
    const unsigned x = hufman_walk_path(t, b, path, &depth);
    const uint16_t s = t->nodes[x].left;
    if (hufman_update_path(t, x, path, depth) != 0)
        return HUFMAN_INVALID;
    return s;
}

// count bytes of a match, with the result of a byte-by-byte copy: a match
// may overlap what it writes. gap (at least 1) is how far from lies before
// dst. The copy may store up to 15 bytes past count: they lie above the
// window's history, where the next bytes are written before any is read.
//
// A chunk read before it is written never sees its own writes when the gap
// is at least the chunk, and sees every earlier chunk's.
[[gnu::always_inline]] inline void copy_match(uint8_t *dst, const uint8_t *from, unsigned count, unsigned gap)
{
    if (gap >= 16) {
        for (unsigned i = 0; i < count; i += 16)
            std::memcpy(dst + i, from + i, 16);
        return;
    }
    if (gap >= 8) {
        for (unsigned i = 0; i < count; i += 8) {
            uint64_t v;
            std::memcpy(&v, from + i, 8);
            std::memcpy(dst + i, &v, 8);
        }
        return;
    }
    if (gap == 1) {
        std::memset(dst, from[0], count);
        return;
    }
    for (unsigned i = 0; i < count; i++)
        dst[i] = from[i];
}

// A run count, or HUFMAN_INVALID. Past the end of the input the escape and
// digit loops stop: the zeros read there could name the escape for ever.
[[gnu::always_inline]] inline int read_run_count(hufman_tree *t, hufman_bits &b)
{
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
[[gnu::always_inline]] inline int read_distance(hufman_tree *t, hufman_bits &b)
{
    const int s = decode(t, b);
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
    // function, so that it can live in registers.
    hufman_bits b = s->in;
    uint8_t *const w = s->window;
    constexpr unsigned B = LZO2_BUFFER;
    // Tokens start below the slide point, a literal run stops at it, so a
    // match ends within the room above it.
    const unsigned slide_at = B + LZO2_SLIDE;
    unsigned pos = s->pos;
    unsigned pending = s->pending;
    unsigned rep = s->rep;
    uint16_t after_run = s->after_run;
    unsigned zeros_from = s->zeros_from;
    lzo2_mtf *const mtf = s->mtf_lists;
    // In locals: the window's stores could otherwise alias it.
    uint64_t mtf_ready[256 / 64];
    std::memcpy(mtf_ready, s->mtf_ready, sizeof mtf_ready);
    hufman_tree *const lit = s->lit_tree;
    unsigned produced = 0;
    // The bytes handed out start here in the window; out_done of them are
    // in out already.
    unsigned out_from = pos - pending;
    unsigned out_done = 0;
    bool invalid = false;

    while (produced < room && b.taken() < stop) {
        if (pending > 0) {
            // The rest of a match takes no input.
            const unsigned n = room - produced < pending ? room - produced : pending;
            pending -= n;
            produced += n;
            continue;
        }
        if (pos >= slide_at) {
            std::memcpy(out + out_done, w + out_from, pos - out_from);
            out_done += pos - out_from;
            std::memmove(w, w + pos - B, B);
            pos = B;
            out_from = B;
            zeros_from = 0;
        }
        if (b.n < 32)
            b.fill();
        if (rep == 0) {
            // A new token. After a run the match follows without a run count.
            const int n = after_run ? 0 : read_run_count(s->run_tree, b);
            if (n < 0) {
                invalid = true;
                break;
            }
            if (n == 0) {
                after_run = 0;
                const int l = decode(s->len_tree, b);
                const int d = l < 0 ? l : read_distance(s->dist_tree, b);
                if (d < 0) {
                    invalid = true;
                    break;
                }
                // The byte d + 1 places back in the ring of B bytes.
                const unsigned back = (static_cast<unsigned>(d) < B ? static_cast<unsigned>(d)
                                                                    : static_cast<unsigned>(d) % B) + 1;
                const unsigned count = static_cast<unsigned>(l) + LZO2_MINMATCH;
                if (pos - back < zeros_from) {
                    std::memset(w + pos - back, 0, zeros_from - (pos - back));
                    zeros_from = pos - back;
                }
                copy_match(w + pos, w + pos - back, count, back);
                pos += count;
                // Its first byte now, the rest while no more input is due.
                unsigned n_out = 1;
                if (b.taken() < stop)
                    n_out = room - produced < count ? room - produced : count;
                produced += n_out;
                pending = count - n_out;
                continue;
            }
            after_run = 1;
            rep = static_cast<unsigned>(n);
        }
        // Literals: each its place in the list of the byte written last.
        unsigned k = rep;
        if (k > room - produced)
            k = room - produced;
        if (k > slide_at - pos)
            k = slide_at - pos;
        const unsigned start = pos;
        for (;;) {
            const int i = decode(lit, b);
            if (i < 0) {
                invalid = true;
                break;
            }
            const uint8_t ctx = w[pos - 1];
            if ((mtf_ready[ctx >> 6] >> (ctx & 63) & 1) == 0) {
                std::memcpy(mtf->list[ctx], MTF_FIRST_ORDER.data(), 256);
                mtf_ready[ctx >> 6] |= 1ull << (ctx & 63);
            }
            w[pos] = lzo2_mtf_take(mtf, ctx, static_cast<unsigned>(i));
            pos++;
            if (--k == 0 || b.taken() >= stop)
                break;
            if (b.n < 32)
                b.fill();
        }
        rep -= pos - start;
        produced += pos - start;
        if (invalid)
            break;
    }

    const unsigned n_copy = produced - out_done;
    std::memcpy(out + out_done, w + out_from, n_copy);

    s->in = b;
    std::memcpy(s->mtf_ready, mtf_ready, sizeof mtf_ready);
    s->zeros_from = zeros_from;
    if (invalid)
        s->invalid = true;
    s->pos = pos;
    s->pending = static_cast<uint16_t>(pending);
    s->rep = static_cast<uint16_t>(rep);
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
    lzo2_input(s, in, inbytes);
    lzo2_block r{0, 0, false};
    if (inbytes > LZO2_RESERVE_BYTES)
        r.produced = lzo2_getbytes(s, out, room, inbytes - LZO2_RESERVE_BYTES);
    const uint32_t taken = s->in.taken();
    r.error = s->invalid || taken > inbytes;
    r.consumed = static_cast<uint16_t>(taken > inbytes ? inbytes : taken);
    return r;
}

lzo2_block lzo2_finish_block(lzo2_state *s, const uint8_t *in, uint16_t inbytes, uint8_t *out,
                             uint16_t room)
{
    lzo2_input(s, in, inbytes);
    lzo2_block r{0, inbytes, false};
    r.produced = lzo2_getbytes(s, out, room, inbytes + 1u);
    r.error = s->invalid;
    return r;
}
