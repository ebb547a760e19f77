// Streams that are cut short, damaged or made up: decoding ends, reads stay in
// the blocks it was given (each block sits in a buffer of its own size, so the
// sanitizer build catches a stray read), and the damage shows as an error or
// as bytes that differ.
#include <gtest/gtest.h>

#include <random>

#include "decompress/crc32.h"
#include "decompress/lzo2.h"
#include "tests/common/stream_support.h"

namespace {

constexpr uint32_t SYNTH_SIZE = 2500000;

const bytes &synth_stream()
{
    static const bytes s = read_fixture("synth.lzo2");
    return s;
}

// The first bytes the sample decodes to, for comparing damaged results.
const bytes &synth_head()
{
    static const bytes h = decode_member(synth_stream(), SYNTH_SIZE).out;
    return h;
}

bool is_prefix_of_head(const bytes &out)
{
    return out.size() <= synth_head().size() &&
           std::equal(out.begin(), out.end(), synth_head().begin());
}

TEST(Lzo2Damage, CutShortStreamsEndShort)
{
    for (size_t len : {0u, 1u, 16u, 17u, 33u, 1000u, 31744u, 31761u, 100000u}) {
        const bytes cut(synth_stream().begin(), synth_stream().begin() + static_cast<long>(len));
        const decode_result r = decode_member(cut, SYNTH_SIZE);
        EXPECT_LT(r.out.size(), SYNTH_SIZE) << len;
        EXPECT_LE(r.consumed, len) << len;
        // What was decoded before the cut is the text's beginning; only the
        // bytes made from the zeros after the cut may differ.
        const size_t sure = r.out.size() > 200 ? r.out.size() - 200 : 0;
        EXPECT_TRUE(is_prefix_of_head(bytes(r.out.begin(), r.out.begin() + static_cast<long>(sure))))
            << len;
    }
}

TEST(Lzo2Damage, FlippedBitsChangeTheResult)
{
    const bytes head(synth_stream().begin(), synth_stream().begin() + 60000);
    std::mt19937 rng(11);
    for (int i = 0; i < 6; i++) {
        bytes bad = head;
        const size_t at = rng() % bad.size();
        bad[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        const decode_result r = decode_member(bad, SYNTH_SIZE);
        EXPECT_TRUE(r.error || !is_prefix_of_head(r.out)) << at;
        EXPECT_LE(r.consumed, bad.size());
    }
}

TEST(Lzo2Damage, MadeUpStreamsEnd)
{
    std::mt19937 rng(5);
    std::vector<bytes> streams = {bytes(40000, 0x00), bytes(40000, 0xFF), bytes(17, 0xFF),
                                  bytes(70000, 0x55)};
    for (size_t len : {20u, 300u, 5000u, 100000u}) {
        bytes b(len);
        for (auto &c : b)
            c = static_cast<uint8_t>(rng());
        streams.push_back(b);
    }
    for (const bytes &s : streams) {
        const decode_result r = decode_member(s, SYNTH_SIZE, 4096);
        EXPECT_LE(r.consumed, s.size());
        EXPECT_LT(r.out.size(), SYNTH_SIZE);
    }
}

// A run count that keeps escaping reads beyond its block: the decoder stops
// at the block's end and reports it.
TEST(Lzo2Damage, EndlessRunCountIsAnError)
{
    stream_maker m;
    m.token({'a', 'b'}, 10, 1);
    const size_t sound = m.expect.size();
    for (int i = 0; i < 300000; i++)
        m.w.code(m.run, LZO2_RUN_ESCAPE);
    const decode_result r = decode_member(m.w.out, 1000000);
    EXPECT_TRUE(r.error);
    EXPECT_LE(r.consumed, m.w.out.size());
    ASSERT_GE(r.out.size(), sound);
    EXPECT_EQ(bytes(r.out.begin(), r.out.begin() + static_cast<long>(sound)), m.expect);
}

// A run tree whose next update would walk past its node count: the leaves
// as four updates of symbol 0 left them, then given uneven weights and
// rebuilt (as a rescale would), so that a parent lies below its children.
void make_walk_run_wild(hufman_tree *t)
{
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(hufman_update(t, 0), 0);
    for (uint16_t i = 0; i < t->nsyms; i++)
        t->nodes[t->leaf_of[i]].weight = static_cast<uint16_t>(1 + i * 28 % 35);
    hufman_rebuild(t);
}

// A run count symbol whose update walks past the node count stops the
// decoder: the block reports an error and nothing more is produced.
TEST(Lzo2Damage, WalkPastTheNodeCountStopsTheDecoder)
{
    constexpr uint16_t SYM = 29;
    hufman_tree *writer = hufman_create(LZO2_RUN_SYMS);
    make_walk_run_wild(writer);
    bit_writer w;
    std::vector<uint8_t> bits(writer->nnodes);
    const int n = hufman_code(writer, SYM, bits.data(), writer->nnodes);
    ASSERT_GT(n, 0);
    for (int i = 0; i < n; i++)
        w.put(bits[i]);
    EXPECT_EQ(hufman_update(writer, SYM), HUFMAN_INVALID);
    hufman_free(writer);
    w.out.resize(64, 0x5A);

    lzo2_state *s = lzo2_open();
    make_walk_run_wild(lzo2_tree(s, LZO2_RUN_TREE));
    uint8_t out[256];
    const lzo2_block b = lzo2_decode_block(s, w.out.data(), static_cast<uint16_t>(w.out.size()), out, sizeof out);
    EXPECT_TRUE(b.error);
    EXPECT_TRUE(s->invalid);
    EXPECT_EQ(b.produced, 0);
    EXPECT_LE(b.consumed, w.out.size());
    lzo2_close(s);
}

// The decoder stops where the state went invalid, and stays stopped.
TEST(Lzo2Damage, InvalidStateProducesNothingMore)
{
    const bytes &s = synth_stream();
    lzo2_state *st = lzo2_open();
    uint8_t out[64];
    st->invalid = true;
    const lzo2_block b = lzo2_decode_block(st, s.data(), 1000, out, sizeof out);
    EXPECT_EQ(b.produced, 0);
    EXPECT_TRUE(b.error);
    lzo2_close(st);
}

}  // namespace
