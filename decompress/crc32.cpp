// CRC-32 in two forms with the same result as the bytewise definition
// register = table[(register ^ byte) & 0xFF] ^ (register >> 8):
// - tables, eight bytes per step ("slicing by 8"): table k gives the register
//   contribution of a byte that still has k more bytes to pass through, so
//   eight independent lookups replace eight dependent ones;
// - on x86 processors with carry-less multiplication, folding: the message is
//   reduced 64 bytes at a time by multiplying with x^k mod P, then brought to
//   32 bits by a Barrett reduction (the method of Intel's paper "Fast CRC
//   computation for generic polynomials using PCLMULQDQ").
#include "decompress/crc32.h"

#include <array>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CRC32_FOLD 1
#endif

namespace {

using crc_tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr crc_tables make_tables()
{
    crc_tables t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; i++)
        for (int k = 1; k < 8; k++)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr crc_tables tab = make_tables();

}  // namespace

static uint32_t crc32_tables(const uint8_t *p, uint32_t len, uint32_t crc)
{
    while (len >= 8) {
        // Little-endian words assembled from bytes; compilers make two loads.
        const uint32_t lo = crc ^ (p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
        const uint32_t hi = p[4] | p[5] << 8 | p[6] << 16 | static_cast<uint32_t>(p[7]) << 24;
        crc = tab[7][lo & 0xFF] ^ tab[6][(lo >> 8) & 0xFF] ^ tab[5][(lo >> 16) & 0xFF] ^
              tab[4][lo >> 24] ^ tab[3][hi & 0xFF] ^ tab[2][(hi >> 8) & 0xFF] ^
              tab[1][(hi >> 16) & 0xFF] ^ tab[0][hi >> 24];
        p += 8;
        len -= 8;
    }
    while (len-- > 0)
        crc = tab[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

#ifdef CRC32_FOLD

#define CRC32_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

CRC32_FOLD_TARGET static inline __m128i load16(const uint8_t *q)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
}

// a * x^128 + next, reduced: the two halves of a moved 128 bits on.
CRC32_FOLD_TARGET static inline __m128i fold16(__m128i a, __m128i k, __m128i next)
{
    const __m128i lo = _mm_clmulepi64_si128(a, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(a, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// len >= 64 and a multiple of 16. Constants in the bit-reflected domain:
// x^(4*128+32) and x^(4*128-32) mod P fold 64 bytes ahead, x^(128+32) and
// x^(128-32) mod P fold 16 bytes ahead, x^64 mod P folds 64 bits to 32, then
// P itself and mu = x^64 / P for the Barrett step.
CRC32_FOLD_TARGET static uint32_t crc32_fold(const uint8_t *p, uint32_t len, uint32_t crc)
{
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
    const __m128i poly = _mm_set_epi64x(0x1f7011641, 0x1db710641);
    const __m128i mask32 = _mm_setr_epi32(-1, 0, -1, 0);
    __m128i x1 = _mm_xor_si128(load16(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = load16(p + 16);
    __m128i x3 = load16(p + 32);
    __m128i x4 = load16(p + 48);
    p += 64;
    len -= 64;
    while (len >= 64) {
        x1 = fold16(x1, k1k2, load16(p));
        x2 = fold16(x2, k1k2, load16(p + 16));
        x3 = fold16(x3, k1k2, load16(p + 32));
        x4 = fold16(x4, k1k2, load16(p + 48));
        p += 64;
        len -= 64;
    }
    x1 = fold16(x1, k3k4, x2);
    x1 = fold16(x1, k3k4, x3);
    x1 = fold16(x1, k3k4, x4);
    while (len >= 16) {
        x1 = fold16(x1, k3k4, load16(p));
        p += 16;
        len -= 16;
    }
    // 128 bits to 64, then to 32 bits ahead of a 32-bit remainder.
    x2 = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    // Barrett reduction to the 32-bit register.
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, mask32), poly, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

static bool fold_supported()
{
    static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return yes;
}

#endif

uint32_t crc32_update(const void *block, uint32_t len, uint32_t crc)
{
    const auto *p = static_cast<const uint8_t *>(block);
#ifdef CRC32_FOLD
    if (len >= 64 && fold_supported()) {
        const uint32_t n = len & ~15u;
        crc = crc32_fold(p, n, crc);
        p += n;
        len -= n;
    }
#endif
    return crc32_tables(p, len, crc);
}

uint16_t hdr_check(const void *block, uint16_t len)
{
    const uint32_t crc = crc32_update(block, len, CRC32_PRESET) ^ CRC32_PRESET;
    return static_cast<uint16_t>((crc & 0xFFFF) ^ (crc >> 16));
}
