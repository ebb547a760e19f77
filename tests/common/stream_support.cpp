/*
 * Writes lzo2 streams the way the decoder reads them. bit_writer::code writes a symbol's code and
 * then makes the reader's tree update. stream_maker writes run counts, literals and matches
 * through trees and move-to-front lists of its own, and builds in expect the bytes a reader must
 * produce.
 */
#include "tests/common/stream_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

std::string source_dir()
{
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
    // The list is chosen by the byte before b, as the decoder uses the previous window byte as its
    // context.
    w.code(lit, static_cast<uint16_t>(lzo2_mtf_place(mtf, last(), b)));
    expect.push_back(b);
}

void stream_maker::match(unsigned length, unsigned d)
{
    w.code(len, static_cast<uint16_t>(length - LZO2_MINMATCH));
    const unsigned slot = lzo2_dist_slot(static_cast<uint16_t>(d));
    w.code(dist, static_cast<uint16_t>(slot));
    // The extra bits go low bit first, matching the order in which the decoder adds them back onto
    // the slot's base.
    w.put_bits(d - lzo2_slots[slot].base, lzo2_slots[slot].extra);
    // The window before the first byte reads as zeros.
    for (unsigned i = 0; i < length; i++) {
        const size_t n = expect.size();
        // Copied one byte at a time so that a match overlapping its own output repeats it: d = 0
        // and length 3 after the byte 7 add 7, 7, 7.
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
