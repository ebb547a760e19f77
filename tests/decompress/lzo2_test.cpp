#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include <unistd.h>

#include "decompress/crc32.h"
#include "decompress/lzo2.h"
#include "tests/common/lzo2_plain.h"
#include "tests/common/stream_support.h"

namespace {

constexpr uint32_t SYNTH_SIZE = 2500000;
constexpr uint32_t SYNTH_CRC = 0x3C4021DF;

// SYNTH.TXT as the sample's own script writes it.
const bytes &synth_text()
{
    static const bytes text = [] {
        const std::string out = ::testing::TempDir() + "synth-text-" + std::to_string(getpid()) + ".txt";
        const std::string cmd =
            "python3 '" + source_dir() + "/tests/fixtures/synth-text.py' '" + out + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        FILE *f = std::fopen(out.c_str(), "rb");
        bytes b;
        if (f) {
            int c;
            while ((c = std::fgetc(f)) != EOF)
                b.push_back(static_cast<uint8_t>(c));
            std::fclose(f);
        }
        std::remove(out.c_str());
        return b;
    }();
    return text;
}

uint32_t crc_of(const bytes &b)
{
    return crc32_update(b.data(), static_cast<uint32_t>(b.size()), CRC32_PRESET) ^ CRC32_PRESET;
}

TEST(Lzo2Slots, CoverTheValuesBelowDeflatesDistances)
{
    // Deflate's distance bases (RFC 1951, 3.2.5); each slot starts one lower.
    const unsigned deflate[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                  33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                  1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
    for (unsigned s = 0; s < 30; s++) {
        EXPECT_EQ(lzo2_slots[s].base + 1u, deflate[s]) << s;
        EXPECT_EQ(lzo2_slots[s].extra, s < 4 ? 0u : s / 2 - 1) << s;
    }
    EXPECT_EQ(lzo2_slots[4].base, 4);
    EXPECT_EQ(lzo2_slots[5].base, 6);
    EXPECT_EQ(lzo2_slots[6].base, 8);
    EXPECT_EQ(lzo2_slots[29].base + (1u << lzo2_slots[29].extra) - 1, 32767u);
    for (unsigned d = 0; d <= 32767; d++) {
        const unsigned s = lzo2_dist_slot(static_cast<uint16_t>(d));
        ASSERT_GE(d, lzo2_slots[s].base) << d;
        ASSERT_LT(d - lzo2_slots[s].base, 1u << lzo2_slots[s].extra) << d;
    }
}

TEST(Lzo2RunCode, EscapesAddHexadecimalDigits)
{
    uint8_t syms[LZO2_RUN_CODE_MAX];
    ASSERT_EQ(lzo2_run_code(36, syms), 3);
    EXPECT_EQ(syms[0], 31);
    EXPECT_EQ(syms[1], 17);
    EXPECT_EQ(syms[2], 20);
    for (uint16_t n : {0, 1, 15, 16, 30}) {
        ASSERT_EQ(lzo2_run_code(n, syms), 1);
        EXPECT_EQ(syms[0], n);
    }
    // 31 = 16 + 0x0F: a lone digit 15 would read as an escape.
    ASSERT_EQ(lzo2_run_code(31, syms), 3);
    EXPECT_EQ(syms[1], 16);
    EXPECT_EQ(syms[2], 31);
    EXPECT_EQ(lzo2_run_code(65535, syms), 9);
}

// Run counts as the reader takes them, in whole tokens: n literals, then a
// match, with no run count in between.
TEST(Lzo2Decode, RunCountsOfEveryWidth)
{
    stream_maker m;
    std::mt19937 rng(3);
    for (uint16_t n : {1, 3, 15, 16, 30, 31, 36, 47, 271, 1000, 4111}) {
        bytes lits(n);
        for (auto &b : lits)
            b = static_cast<uint8_t>('a' + rng() % 26);
        m.token(lits, 3 + n % 64, n % 50);
    }
    const decode_result r = decode_member(m.w.out, static_cast<uint32_t>(m.expect.size()));
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.out, m.expect);
}

struct crafted_case {
    const char *name;
    void (*make)(stream_maker &m);
};

const crafted_case crafted_cases[] = {
    // The first token repeats the zeroed end of the window.
    {"first match copies zeros", [](stream_maker &m) { m.token({}, 3, 0); }},
    // Never-written window bytes read as zeros too (the whole window starts zeroed).
    {"far match before any output", [](stream_maker &m) {
         m.token({}, 66, 1000);
         m.token({}, 5, 32767);
     }},
    {"one literal then a match", [](stream_maker &m) { m.token({'x'}, 4, 0); }},
    {"three literals then a match", [](stream_maker &m) { m.token({'a', 'b', 'c'}, 9, 2); }},
    // Distance value 0 repeats the byte written last.
    {"distance zero repeats the last byte", [](stream_maker &m) {
         m.token({'q'}, 66, 0);
         m.token({'r', 's'}, 3, 0);
     }},
    // A match may overlap what it writes.
    {"overlapping matches", [](stream_maker &m) {
         m.token({'1', '2', '3', '4', '5'}, 66, 4);
         m.token({}, 66, 1);
     }},
    // pos wraps from 32699 to 0, and matches read across the wrap.
    {"window wraps", [](stream_maker &m) {
         bytes lits;
         for (int i = 0; i < 100; i++)
             lits.push_back(static_cast<uint8_t>(i * 37 + 11));
         m.token(lits, 66, 99);
         while (m.expect.size() < 32700 + 200)
             m.token({static_cast<uint8_t>(m.expect.size())}, 3 + m.expect.size() % 64,
                     m.expect.size() % 700);
         m.token({}, 66, 300);
         m.token({'z'}, 66, 32000);
         m.token({}, 40, 32699 - 66);
     }},
};

TEST(Lzo2Decode, CraftedTokens)
{
    for (const crafted_case &c : crafted_cases) {
        stream_maker m;
        c.make(m);
        for (unsigned block : {31744u, 17u, 40u}) {
            const decode_result r = decode_member(m.w.out, static_cast<uint32_t>(m.expect.size()), block);
            EXPECT_FALSE(r.error) << c.name;
            EXPECT_EQ(r.out, m.expect) << c.name << " block " << block;
        }
    }
}

// The first literal, at list place 65 in context 0, is byte 65; context 0's
// list then begins 65, 0, 1, 2, while context 65's list is still the identity.
TEST(Lzo2Decode, MoveToFrontListPerContext)
{
    lzo2_mtf *l = new lzo2_mtf;
    lzo2_mtf_reset(l);
    EXPECT_EQ(lzo2_mtf_take(l, 0, 65), 65);
    EXPECT_EQ(l->list[0][0], 65);
    EXPECT_EQ(l->list[0][1], 0);
    EXPECT_EQ(l->list[0][3], 2);
    EXPECT_EQ(l->list[0][66], 66);
    EXPECT_EQ(l->list[65][0], 0);
    EXPECT_EQ(lzo2_mtf_place(l, 0, 1), 2u);
    EXPECT_EQ(l->list[0][0], 1);
    delete l;

    // The same through the decoder, with places given directly: 65 in
    // context 0 (65), 0 in context 65 (0, its list untouched), 1 in context 0
    // (0, behind 65), 2 in context 0 (1, behind 0 and 65).
    stream_maker m;
    m.run_count(4);
    for (uint16_t place : {65, 0, 1, 2})
        m.w.code(m.lit, place);
    m.match(3, 0);
    const decode_result r = decode_member(m.w.out, 7);
    EXPECT_EQ(r.out, (bytes{65, 0, 0, 1, 1, 1, 1}));
}

TEST(Lzo2Decode, SampleStreamGivesTheSyntheticText)
{
    const bytes stream = read_fixture("synth.lzo2");
    const bytes &text = synth_text();
    ASSERT_EQ(text.size(), SYNTH_SIZE);
    ASSERT_EQ(crc_of(text), SYNTH_CRC);
    const decode_result r = decode_member(stream, SYNTH_SIZE);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.consumed, stream.size());
    ASSERT_EQ(r.out.size(), SYNTH_SIZE);
    EXPECT_EQ(crc_of(r.out), SYNTH_CRC);
    EXPECT_TRUE(r.out == text);
}

// Where the blocks end and how much one call may produce never change a byte.
TEST(Lzo2Decode, SampleStreamInOddBlocks)
{
    const bytes stream = read_fixture("synth.lzo2");
    const struct {
        unsigned block;
        uint16_t call_room;
    } cases[] = {{17, 0}, {1000, 0}, {4097, 0}, {31744, 1}, {1000, 3}, {17, 67}};
    for (const auto &c : cases) {
        const decode_result r = decode_member(stream, SYNTH_SIZE, c.block, c.call_room);
        EXPECT_FALSE(r.error) << c.block << " " << c.call_room;
        EXPECT_EQ(r.out.size(), SYNTH_SIZE) << c.block << " " << c.call_room;
        EXPECT_EQ(crc_of(r.out), SYNTH_CRC) << c.block << " " << c.call_room;
    }
}

// lzo2_getbyte, one byte per call, gives what the block function gives.
TEST(Lzo2Decode, OneByteAtATime)
{
    const bytes stream = read_fixture("synth.lzo2");
    lzo2_state *s = lzo2_open();
    bytes out;
    size_t at = 0;
    while (stream.size() - at > 16) {
        const size_t n = std::min<size_t>(stream.size() - at, 31744);
        const bytes blk(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + n));
        lzo2_input(s, blk.data(), static_cast<uint16_t>(n));
        while (s->in.taken() < n - 16)
            out.push_back(lzo2_getbyte(s));
        at += s->in.taken();
        ASSERT_LE(s->in.taken(), n);
    }
    const bytes rest(stream.begin() + static_cast<long>(at), stream.end());
    lzo2_input(s, rest.data(), static_cast<uint16_t>(rest.size()));
    while (s->in.taken() <= rest.size())
        out.push_back(lzo2_getbyte(s));
    EXPECT_FALSE(s->invalid);
    lzo2_close(s);
    ASSERT_GE(out.size(), SYNTH_SIZE);
    out.resize(SYNTH_SIZE);
    EXPECT_EQ(crc_of(out), SYNTH_CRC);
}

// A stream whose matches reach far back, also before its first byte (the
// window's zeros), between runs of literals in many contexts.
bytes far_stream(bytes *expect)
{
    stream_maker m;
    std::mt19937 rng(11);
    for (int i = 0; i < 4000; i++) {
        bytes lits(rng() % 6);
        for (uint8_t &b : lits)
            b = static_cast<uint8_t>(rng() % 3 ? 'a' + rng() % 26 : rng());
        m.token(lits, LZO2_MINMATCH + rng() % LZO2_LEN_SYMS, rng() % 2 ? rng() % 64 : rng() % LZO2_BUFFER);
    }
    *expect = m.expect;
    return m.w.out;
}

// One member decoded a step at a time through its own decoder: each step
// offers the stream's next chunk bytes and room bytes of output.
struct stepper {
    const bytes &stream;
    lzo2_state *s = lzo2_open();
    size_t at = 0;
    bytes out;
    bool done = false;
    bool error = false;

    explicit stepper(const bytes &str) : stream(str) {}
    ~stepper() { lzo2_close(s); }
    stepper(const stepper &) = delete;
    stepper &operator=(const stepper &) = delete;

    // The stream's last bytes (at most LZO2_RESERVE_BYTES) are finished
    // in one call with room for all they can give.
    void step(size_t chunk, uint16_t room)
    {
        if (done)
            return;
        const size_t rest = stream.size() - at;
        const bool last = rest <= LZO2_RESERVE_BYTES;
        const size_t n = last ? rest : std::min(rest, chunk);
        if (last)
            room = 0xFFFF;
        // Exactly the chunk, so that the sanitizer sees any read beyond it.
        const bytes blk(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + n));
        bytes o(room);
        const lzo2_block b = last ? lzo2_finish_block(s, blk.data(), static_cast<uint16_t>(n), o.data(), room)
                                  : lzo2_decode_block(s, blk.data(), static_cast<uint16_t>(n), o.data(), room);
        at += b.consumed;
        out.insert(out.end(), o.begin(), o.begin() + b.produced);
        error = b.error;
        done = last || error;
    }
};

// Two decoders at once share nothing: two different streams decoded
// alternately, a chunk of each in turn, give the bytes each gives alone.
TEST(Lzo2Decode, TwoDecodersInterleaved)
{
    const bytes synth = read_fixture("synth.lzo2");
    bytes far_expect;
    const bytes far = far_stream(&far_expect);
    stepper a(synth);
    stepper b(far);
    while (!a.done || !b.done) {
        a.step(1500, 4000);
        b.step(700, 333);
    }
    EXPECT_FALSE(a.error);
    EXPECT_FALSE(b.error);
    ASSERT_GE(a.out.size(), SYNTH_SIZE);
    a.out.resize(SYNTH_SIZE);
    EXPECT_EQ(crc_of(a.out), SYNTH_CRC);
    ASSERT_GE(b.out.size(), far_expect.size());
    b.out.resize(far_expect.size());
    EXPECT_TRUE(b.out == far_expect);
}

}  // namespace

// The decoder gives the plain decoder's bytes on every stream at hand: the
// sample, the crafted tokens, and the fuzz seeds (damaged ones included, up
// to where the fast one stops with an error).
TEST(Lzo2Decode, SameBytesAsThePlainDecoder)
{
    std::vector<std::pair<std::string, bytes>> streams = {{"synth.lzo2", read_fixture("synth.lzo2")}};
    for (const crafted_case &c : crafted_cases) {
        stream_maker m;
        c.make(m);
        streams.emplace_back(c.name, m.w.out);
    }
    const std::filesystem::path seeds = source_dir() + "/fuzz/seeds/lzo2";
    for (const auto &f : std::filesystem::directory_iterator(seeds)) {
        std::ifstream in(f.path(), std::ios::binary);
        const bytes seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (seed.size() >= 3)  // block size and member size, then the stream
            streams.emplace_back(f.path().filename().string(), bytes(seed.begin() + 3, seed.end()));
    }
    bytes far_expect;
    streams.emplace_back("far", far_stream(&far_expect));
    ASSERT_GT(streams.size(), 2 + std::size(crafted_cases));
    // One decoder, reset for each stream, decodes every one as a new one
    // would: the streams before it leave nothing behind, damaged ones
    // included.
    const std::unique_ptr<lzo2_state, void (*)(lzo2_state *)> reused(lzo2_open(), lzo2_close);
    for (const auto &[name, stream] : streams) {
        constexpr uint32_t limit = 4u << 20;
        const decode_result fast = decode_member(stream, limit);
        const decode_result again = decode_member(stream, limit, LZO2_MEMBER_BLOCK, 0, reused.get());
        EXPECT_EQ(again.error, fast.error) << name;
        EXPECT_TRUE(again.out == fast.out) << name;
        const lzo2_plain_result plain = lzo2_plain_decode(stream.data(), stream.size(), limit);
        if (fast.error) {
            ASSERT_LE(fast.out.size(), plain.out.size()) << name;
            EXPECT_TRUE(std::equal(fast.out.begin(), fast.out.end(), plain.out.begin())) << name;
        } else {
            EXPECT_FALSE(plain.invalid) << name;
            EXPECT_TRUE(fast.out == plain.out) << name << ": " << fast.out.size() << " / " << plain.out.size();
        }
    }
}
