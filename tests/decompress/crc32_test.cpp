#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "decompress/crc32.h"

namespace {

uint32_t crc_of(const void *p, uint32_t n)
{
    return crc32_update(p, n, CRC32_PRESET) ^ CRC32_PRESET;
}

TEST(Crc32, KnownValuesAndRecordChecks)
{
    EXPECT_EQ(crc_of("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(hdr_check("123456789", 9), 0xF2D2);
    EXPECT_EQ(hdr_check("abc", 3), 0x74E6);
    EXPECT_EQ(hdr_check("", 0), 0);
}

// Every length and alignment around the eight-byte table steps and the 16-
// and 64-byte folding steps, fed whole and in two pieces, against zlib's
// implementation of the same CRC.
TEST(Crc32, AgreesWithZlibAtEveryLengthAndAlignment)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> buf(4096 + 16);
    for (auto &b : buf)
        b = static_cast<uint8_t>(rng());
    for (unsigned off = 0; off < 8; off++) {
        for (unsigned len = 0; len < 300; len++) {
            const uint8_t *p = buf.data() + off;
            const uint32_t want = static_cast<uint32_t>(crc32(0, p, len));
            ASSERT_EQ(crc_of(p, len), want) << off << " " << len;
            const unsigned cut = len / 3;
            const uint32_t split =
                crc32_update(p + cut, len - cut, crc32_update(p, cut, CRC32_PRESET)) ^ CRC32_PRESET;
            ASSERT_EQ(split, want) << off << " " << len;
        }
    }
    for (unsigned len : {1023u, 4096u, 4101u})
        EXPECT_EQ(crc_of(buf.data() + 3, len), static_cast<uint32_t>(crc32(0, buf.data() + 3, len)));
}

}  // namespace
