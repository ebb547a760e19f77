// The lzo2 writer against the decoder: round trips through the reader's
// block loop, and the other codings the writer falls back on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/common/stream_support.h"
#include "writer/lzo2_encode.h"

namespace {

std::vector<uint8_t> random_bytes(std::size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

// Words from a small vocabulary with a skewed choice: compressible, with
// matches at every distance and literals in many contexts.
std::vector<uint8_t> text_bytes(std::size_t n, uint32_t seed)
{
    static const char *words[] = {"the ", "archive ", "member ", "window ", "tree ", "of ", "and ",
                                  "DRAL ", "installs ", "\r\n", "bytes ", "lzo2 ", "32700 ", "a "};
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    while (v.size() < n) {
        const unsigned r = rng() % 100;
        const char *w = words[r < 40 ? r % 4 : r % 14];
        for (const char *p = w; *p && v.size() < n; p++)
            v.push_back(static_cast<uint8_t>(*p));
        if (rng() % 17 == 0)
            v.push_back(static_cast<uint8_t>(rng()));
    }
    return v;
}

// Sentences of words made from syllables, chosen with a skewed
// distribution from a vocabulary of 800: text-like, with many literals.
std::vector<uint8_t> prose_bytes(std::size_t n, uint32_t seed)
{
    static const char *syl[] = {"ka", "ri", "to", "mu", "se", "na", "lo", "pe", "vi", "du",
                                "gra", "ste", "xo", "ul", "im", "zen", "bor", "quo", "fy"};
    std::mt19937 rng(seed);
    std::vector<std::string> vocab(800);
    for (auto &w : vocab)
        for (unsigned k = 1 + rng() % 4; k > 0; k--)
            w += syl[rng() % 19];
    std::vector<uint8_t> v;
    while (v.size() < n) {
        for (unsigned k = 3 + rng() % 10; k > 0; k--) {
            // Roughly Zipf: the square of a uniform value favours low indices.
            const uint64_t u = rng() % 800;
            const std::string &w = vocab[u * u / 800];
            v.insert(v.end(), w.begin(), w.end());
            v.push_back(' ');
        }
        v.back() = rng() % 3 ? '.' : ',';
        v.push_back(rng() % 4 ? ' ' : '\n');
    }
    v.resize(n);
    return v;
}

void expect_round_trip(const std::vector<uint8_t> &data, lzo2_enc_result *res = nullptr)
{
    std::vector<uint8_t> stream;
    lzo2_enc_result r{};
    ASSERT_EQ(lzo2_encode(data.data(), data.size(), &stream, &r), LZO2_ENC_OK);
    const decode_result back = decode_member(stream, static_cast<uint32_t>(data.size()));
    EXPECT_FALSE(back.error);
    ASSERT_EQ(back.out.size(), data.size());
    EXPECT_TRUE(back.out == data);
    if (res)
        *res = r;
}

}  // namespace

TEST(Lzo2Encode, RoundTrips)
{
    struct {
        const char *what;
        std::vector<uint8_t> data;
    } cases[] = {
        {"one byte", {65}},
        {"two bytes", {0, 0}},
        {"three zeros (the window's zeroed end)", {0, 0, 0}},
        {"tiny text", {'a', 'b', 'a', 'b', 'a', 'b', 'a', 'b', 'c'}},
        {"one block", text_bytes(31744, 1)},
        {"40000 bytes", text_bytes(40000, 2)},
        {"window wrapping", text_bytes(150000, 3)},
        {"prose", prose_bytes(100000, 3)},
        {"incompressible", random_bytes(70000, 4)},
        {"zeros", std::vector<uint8_t>(200000, 0)},
        {"one value", std::vector<uint8_t>(100000, 0xE5)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        expect_round_trip(c.data);
    }
}

TEST(Lzo2Encode, EmptyInputGivesEmptyStream)
{
    std::vector<uint8_t> stream{1, 2, 3};
    EXPECT_EQ(lzo2_encode(nullptr, 0, &stream, nullptr), LZO2_ENC_OK);
    EXPECT_TRUE(stream.empty());
}

TEST(Lzo2Encode, Compresses)
{
    const std::vector<uint8_t> zeros(100000, 0);
    std::vector<uint8_t> stream;
    ASSERT_EQ(lzo2_encode(zeros.data(), zeros.size(), &stream, nullptr), LZO2_ENC_OK);
    EXPECT_LT(stream.size(), 1000u);
    const auto text = text_bytes(100000, 9);
    ASSERT_EQ(lzo2_encode(text.data(), text.size(), &stream, nullptr), LZO2_ENC_OK);
    EXPECT_LT(stream.size(), text.size() / 3);
}

namespace {

// The most new input bytes any single lzo2_getbyte call takes while the
// stream is decoded one byte per call.
unsigned max_call_bytes(const std::vector<uint8_t> &stream, uint32_t size)
{
    lzo2_state *s = lzo2_open();
    std::size_t base = 0;
    auto point = [&] {
        lzo2_input(s, stream.data() + base,
                   static_cast<uint16_t>(std::min<std::size_t>(stream.size() - base, 0xFFFE)));
    };
    point();
    unsigned worst = 0;
    for (uint32_t i = 0; i < size; i++) {
        if (s->in.taken() > 0xFFFE - 64 && base + s->in.taken() < stream.size()) {
            base += s->in.taken();
            point();
        }
        const unsigned before = s->in.taken();
        lzo2_getbyte(s);
        worst = std::max(worst, static_cast<unsigned>(s->in.taken() - before));
    }
    lzo2_close(s);
    return worst;
}

std::vector<uint8_t> encode_ok(const std::vector<uint8_t> &data, lzo2_enc_result *r,
                               const lzo2_enc_params &p = {})
{
    std::vector<uint8_t> stream;
    EXPECT_EQ(lzo2_encode(data.data(), data.size(), &stream, r, p), LZO2_ENC_OK);
    const decode_result back = decode_member(stream, static_cast<uint32_t>(data.size()));
    EXPECT_FALSE(back.error);
    EXPECT_TRUE(back.out == data);
    return stream;
}

// The symbol the hook refuses: after it has been coded `after` times, for
// the next `times` attempts to code it (-1: for ever).
int refused_tree = -1;
uint16_t refused_sym = 0;
int refusals_after = 0;
int refusals_left = -1;
bool refuse_one(int tree, uint16_t sym)
{
    if (tree != refused_tree || sym != refused_sym || refusals_left == 0)
        return false;
    if (refusals_after > 0) {
        refusals_after--;
        return false;
    }
    if (refusals_left > 0)
        refusals_left--;
    return true;
}
bool refuse_all_literals(int tree, uint16_t)
{
    return tree == 0;
}

}  // namespace

TEST(Lzo2Encode, EveryCallStaysWithinTheReserve)
{
    const std::vector<uint8_t> inputs[] = {text_bytes(120000, 5), random_bytes(40000, 6),
                                           std::vector<uint8_t>(70000, 7)};
    for (const auto &data : inputs) {
        lzo2_enc_result r{};
        const auto stream = encode_ok(data, &r);
        EXPECT_LE(max_call_bytes(stream, static_cast<uint32_t>(data.size())), LZO2_ENC_CALL_BYTES);
    }
}

// With a reserve of 3 bytes far matches and long run counts do not fit
// one call: the writer must find other codings, and every call it writes
// must keep to the limit.
TEST(Lzo2Encode, ShortCallsAreCodedAnotherWay)
{
    lzo2_enc_params p;
    p.call_bytes = 3;
    const auto data = text_bytes(30000, 8);
    lzo2_enc_result r{};
    const auto stream = encode_ok(data, &r, p);
    EXPECT_TRUE(r.another_coding);
    EXPECT_LE(max_call_bytes(stream, static_cast<uint32_t>(data.size())), 3u);
}

// A symbol refused at coding time (as a detached leaf would be) is never
// written; the same bytes are coded another way and read back exactly.
TEST(Lzo2Encode, RefusedSymbolsAreCodedAnotherWay)
{
    lzo2_enc_params refusing;
    refusing.refuse = refuse_one;
    struct {
        const char *what;
        int tree;
        uint16_t sym;
        int after, times;
        std::vector<uint8_t> data;
    } cases[] = {
        {"longest match length (66)", 2, 63, 0, -1, std::vector<uint8_t>(50000, 0)},
        {"distance value 0", 1, 0, 0, -1, std::vector<uint8_t>(20000, 9)},
        {"run count 0 (read through the 16-bit wrap instead)", 3, 0, 0, -1, std::vector<uint8_t>(20000, 0)},
        {"run count 1", 3, 1, 0, -1, text_bytes(20000, 10)},
        // A detached leaf comes back at the next rescale at the latest.
        {"literal at list place 2, for a while", 0, 2, 50, 60, prose_bytes(60000, 11)},
        {"literal at list place 0 from the start, for a while", 0, 0, 0, 10, text_bytes(30000, 12)},
        {"literal at list place 10, for a while", 0, 10, 15, 20, prose_bytes(60000, 11)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        refused_tree = c.tree;
        refused_sym = c.sym;
        refusals_after = c.after;
        refusals_left = c.times;
        lzo2_enc_result r{};
        encode_ok(c.data, &r, refusing);
        EXPECT_TRUE(r.another_coding);
        EXPECT_FALSE(r.unsafe);
    }
}

TEST(Lzo2Encode, MemberWithNoSafeCodingIsGivenUp)
{
    lzo2_enc_params refusing;
    refusing.refuse = refuse_all_literals;
    // Its first byte has nothing before it to match: only a literal could code it.
    const auto data = random_bytes(3000, 12);
    std::vector<uint8_t> stream{1};
    lzo2_enc_result r{};
    EXPECT_EQ(lzo2_encode(data.data(), data.size(), &stream, &r, refusing), LZO2_ENC_UNSAFE);
    EXPECT_TRUE(stream.empty());
    EXPECT_TRUE(r.unsafe);
    lzo2_enc_totals t{};
    lzo2_enc_count(&t, r);
    EXPECT_EQ(t.unsafe, 1u);
    EXPECT_EQ(t.members, 1u);
}

// Weighing what the reader pays per symbol takes fewer symbols for a little
// size; either way the stream reads back exactly and keeps the per-call
// reserve. Every match has its run count, and only a run at the member's
// end goes without a match.
TEST(Lzo2Encode, DecodingCostTakesFewerSymbols)
{
    const std::vector<uint8_t> inputs[] = {prose_bytes(200000, 13), text_bytes(150000, 14)};
    for (const auto &data : inputs) {
        lzo2_enc_params size_only;
        size_only.sym_cost = 0;
        size_only.swap_cost = 0;
        uint64_t syms[2];
        std::size_t sizes[2];
        const lzo2_enc_params *ps[2] = {&size_only, nullptr};
        for (int i = 0; i < 2; i++) {
            lzo2_enc_result r{};
            const auto stream = ps[i] ? encode_ok(data, &r, *ps[i]) : encode_ok(data, &r);
            EXPECT_LE(max_call_bytes(stream, static_cast<uint32_t>(data.size())), LZO2_ENC_CALL_BYTES);
            const lzo2_enc_result &t = r;
            EXPECT_GE(t.tokens, t.matches);
            EXPECT_LE(t.tokens, t.matches + 1);
            EXPECT_GE(t.run_syms, t.tokens);
            EXPECT_LT(t.literals, data.size());
            syms[i] = t.literals + t.run_syms + 2 * t.matches;
            sizes[i] = stream.size();
        }
        EXPECT_LT(syms[1], syms[0]);
        EXPECT_LT(sizes[1], sizes[0] + sizes[0] / 50);
    }
}
