// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320) and the 16-bit check
// of archive records built on it.
#pragma once

#include <cstdint>

inline constexpr uint32_t CRC32_PRESET = 0xFFFFFFFF;

// Feeds len bytes into the register crc and returns the new register. No
// inversion inside: start with CRC32_PRESET and invert the final register.
uint32_t crc32_update(const void *block, uint32_t len, uint32_t crc);

// Check of a record body: the CRC-32 of the bytes (preset and final
// inversion) with its low 16 bits XORed with its high 16 bits.
uint16_t hdr_check(const void *block, uint16_t len);
