// The lzo2 writer against the decoder: round trips through the reader's
// block loop, and the other codings the writer falls back on.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/writer/lzo2_reader_loop.h"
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

void expect_round_trip(const std::vector<uint8_t> &data, lzo2_enc_result *res = nullptr)
{
    std::vector<uint8_t> stream;
    lzo2_enc_result r{};
    ASSERT_EQ(lzo2_encode(data.data(), data.size(), &stream, &r), LZO2_ENC_OK);
    const reader_loop_result back = read_like_reader(stream, static_cast<uint32_t>(data.size()));
    EXPECT_FALSE(back.error);
    ASSERT_EQ(back.data.size(), data.size());
    EXPECT_TRUE(back.data == data);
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
