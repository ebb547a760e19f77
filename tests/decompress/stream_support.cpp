/*
 * Helpers that build test streams and decode them. stream_maker writes each token as a run count,
 * literals and a match, coding every symbol with bit_writer into its own adaptive tree, and
 * records the bytes a decoder should produce. decode_member passes a byte vector to
 * lzo2_decode_member through read and write callbacks, in blocks of a chosen size, and collects
 * the output and status.
 */
#include "tests/decompress/stream_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

std::string source_dir()
{
    // When DRAL_SOURCE_DIR is unset, fixture paths are taken relative to the working directory.
    const char *src = std::getenv("DRAL_SOURCE_DIR");
    return src ? src : ".";
}

bytes read_fixture(const std::string &name)
{
    std::ifstream f(source_dir() + "/tests/fixtures/" + name, std::ios::binary);
    EXPECT_TRUE(f.good()) << name;
    return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void bit_writer::code(hufman_tree *t, uint16_t sym)
{
    std::vector<uint8_t> bits(t->nnodes);
    const int n = hufman_code(t, sym, bits.data(), t->nnodes);
    ASSERT_GE(n, 0) << "symbol " << sym << " is not reachable";
    for (int i = 0; i < n; i++)
        put(bits[i]);
    // The writer's tree is updated after each symbol, as the decoder's tree is, so the two stay in
    // step; an update that does not return 0 fails the test.
    ASSERT_EQ(hufman_update(t, sym), 0);
}

stream_maker::~stream_maker()
{
    hufman_free(lit);
    hufman_free(dist);
    hufman_free(len);
    hufman_free(run);
    delete mtf;
}

void stream_maker::run_count(uint16_t n)
{
    uint8_t syms[LZO2_RUN_CODE_MAX];
    const int c = lzo2_run_code(n, syms);
    for (int i = 0; i < c; i++)
        w.code(run, syms[i]);
}

void stream_maker::literal(uint8_t b)
{
    // The byte is coded as its place in context last()'s move-to-front list, and that call also
    // moves the byte to the front.
    w.code(lit, static_cast<uint16_t>(lzo2_mtf_place(mtf, last(), b)));
    expect.push_back(b);
}

void stream_maker::match(unsigned length, unsigned d)
{
    w.code(len, static_cast<uint16_t>(length - LZO2_MINMATCH));
    const unsigned slot = lzo2_dist_slot(static_cast<uint16_t>(d));
    w.code(dist, static_cast<uint16_t>(slot));
    // The extra bits hold the offset from the slot base: d = 5 falls in slot 4 (base 4, one extra
    // bit) and writes the bit 1.
    w.put_bits(d - lzo2_slots[slot].base, lzo2_slots[slot].extra);
    // The window before the first byte reads as zeros.
    for (unsigned i = 0; i < length; i++) {
        const size_t n = expect.size();
        // Distance d copies the byte d + 1 back, so d = 0 repeats the last byte.
        expect.push_back(n >= d + 1 ? expect[n - d - 1] : 0);
    }
}

void stream_maker::token(const bytes &lits, unsigned length, unsigned d)
{
    run_count(static_cast<uint16_t>(lits.size()));
    for (uint8_t b : lits)
        literal(b);
    match(length, d);
}

decode_result decode_member(const bytes &stream, uint32_t size, unsigned block, uint16_t call_room)
{
    struct source {
        const bytes &stream;
        size_t off = 0;
        decode_result r;
    } src{stream, 0, {}};
    auto read = [](void *ctx, uint8_t *dst, uint32_t n) -> long {
        auto *c = static_cast<source *>(ctx);
        const size_t got = std::min<size_t>(n, c->stream.size() - c->off);
        std::copy_n(c->stream.begin() + static_cast<long>(c->off), got, dst);
        c->off += got;
        return static_cast<long>(got);
    };
    auto write = [](void *ctx, const uint8_t *p, uint32_t n) {
        auto *c = static_cast<source *>(ctx);
        c->r.out.insert(c->r.out.end(), p, p + n);
        return true;
    };
    // The input buffer is exactly block bytes long, so the sanitizer catches any read past it.
    bytes in_buffer(block);
    bytes io(LZO2_MEMBER_BLOCK);
    lzo2_member_buffers buf{in_buffer.data(), block, io.data(), LZO2_MEMBER_BLOCK};
    buf.call_room = call_room;
    buf.exact_blocks = true;
    const lzo2_member_result m =
        lzo2_decode_member({read, write, &src}, static_cast<uint32_t>(stream.size()), size, buf);
    src.r.error = m.status != LZO2_MEMBER_OK;
    src.r.consumed = static_cast<uint32_t>(m.consumed);
    return src.r;
}
