// CRC-32, eight bytes per step ("slicing by 8"): table k gives the register
// contribution of a byte that still has k more bytes to pass through, so eight
// independent lookups replace eight dependent ones. Same result as the
// bytewise form register = table[(register ^ byte) & 0xFF] ^ (register >> 8).
#include "decompress/crc32.h"

#include <array>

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

uint32_t crc32_update(const void *block, uint32_t len, uint32_t crc)
{
    const auto *p = static_cast<const uint8_t *>(block);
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

uint16_t hdr_check(const void *block, uint16_t len)
{
    const uint32_t crc = crc32_update(block, len, CRC32_PRESET) ^ CRC32_PRESET;
    return static_cast<uint16_t>((crc & 0xFFFF) ^ (crc >> 16));
}
