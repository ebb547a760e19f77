// The keys a decoder gives for bytes as a terminal sends them: in one read,
// or in one read per byte; the Esc delay passes after the last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/screen_internal.h"

inline std::vector<int> decode(keys_decoder *d, const std::string &bytes, bool byte_by_byte)
{
    std::vector<int> keys;
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    if (byte_by_byte) {
        for (std::size_t i = 0; i < bytes.size(); i++)
            keys_feed(d, p + i, 1, &keys);
    } else {
        keys_feed(d, p, bytes.size(), &keys);
    }
    keys_flush(d, &keys);
    return keys;
}
