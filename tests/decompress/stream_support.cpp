#include "tests/decompress/stream_support.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    w.code(lit, static_cast<uint16_t>(lzo2_mtf_place(mtf, last(), b)));
    expect.push_back(b);
}

void stream_maker::match(unsigned length, unsigned d)
{
    w.code(len, static_cast<uint16_t>(length - LZO2_MINMATCH));
    const unsigned slot = lzo2_dist_slot(static_cast<uint16_t>(d));
    w.code(dist, static_cast<uint16_t>(slot));
    w.put_bits(d - lzo2_slots[slot].base, lzo2_slots[slot].extra);
    // The window before the first byte reads as zeros.
    for (unsigned i = 0; i < length; i++) {
        const size_t n = expect.size();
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

decode_result decode_member(const bytes &stream, uint32_t size, unsigned block)
{
    constexpr unsigned room = 31744;
    decode_result r;
    lzo2_state *s = lzo2_open();
    bytes in_buffer(block);
    bytes io(room);
    size_t off = 0;
    uint32_t unconsumed = static_cast<uint32_t>(stream.size());
    unsigned kept = 0;
    bool more = true;
    while (more) {
        const unsigned want = std::min<uint32_t>(unconsumed, block) - kept;
        if (want == 0)
            more = false;
        const unsigned got = static_cast<unsigned>(std::min<size_t>(want, stream.size() - off));
        std::copy_n(stream.begin() + static_cast<long>(off), got, in_buffer.begin() + kept);
        off += got;
        if (got == 0)
            more = false;
        unsigned avail = kept + got;
        unsigned at = 0;
        unsigned consumed = 0;
        do {
            const bytes blk(in_buffer.begin() + at, in_buffer.begin() + at + avail);
            const lzo2_block b = lzo2_decode_block(s, blk.data(), static_cast<uint16_t>(avail),
                                                   io.data(), room);
            r.out.insert(r.out.end(), io.begin(), io.begin() + b.produced);
            consumed = b.consumed;
            unconsumed -= consumed;
            avail -= consumed;
            at += consumed;
            r.consumed += consumed;
            if (b.error) {
                r.error = true;
                more = false;
                break;
            }
        } while (consumed > 0 && avail > 0);
        std::copy_n(in_buffer.begin() + at, avail, in_buffer.begin());
        kept = avail;
    }
    if (!r.error) {
        const bytes blk(in_buffer.begin(), in_buffer.begin() + kept);
        const lzo2_block b = lzo2_finish_block(s, blk.data(), static_cast<uint16_t>(kept), io.data(), room);
        size_t n = b.produced;
        const size_t missing = size > r.out.size() ? size - r.out.size() : 0;
        n = std::min(n, missing);
        r.out.insert(r.out.end(), io.begin(), io.begin() + static_cast<long>(n));
        r.error = b.error;
        r.consumed += kept;
    }
    lzo2_close();
    return r;
}
