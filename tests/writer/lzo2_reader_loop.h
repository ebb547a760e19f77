// Reads an lzo2 stream back the way the archive reader's block loop does:
// blocks of at most 31744 bytes, every call of the decoder kept 16 bytes away
// from the end of its block, and the kept tail decoded by the finishing step.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "decompress/lzo2.h"

struct reader_loop_result {
    std::vector<uint8_t> data;  // cut at the member's size
    bool error = false;         // a call needed more than its block, or the stream was invalid
};

inline reader_loop_result read_like_reader(const std::vector<uint8_t> &stream, uint32_t size,
                                           uint32_t block = 31744)
{
    reader_loop_result r;
    std::vector<uint8_t> in(block), io(block);
    lzo2_state *s = lzo2_open();
    uint32_t unconsumed = static_cast<uint32_t>(stream.size());
    std::size_t read_at = 0;
    uint32_t kept = 0;
    bool more = true;
    while (more) {
        const uint32_t want = std::min(unconsumed, block) - kept;
        if (want == 0)
            more = false;
        const std::size_t got = std::min<std::size_t>(want, stream.size() - read_at);
        if (got > 0)
            std::memcpy(in.data() + kept, stream.data() + read_at, got);
        read_at += got;
        if (got == 0)
            more = false;
        uint32_t avail = kept + static_cast<uint32_t>(got);
        uint32_t at = 0;
        uint16_t consumed = 0;
        do {
            const lzo2_block b = lzo2_decode_block(s, in.data() + at, static_cast<uint16_t>(avail),
                                                   io.data(), static_cast<uint16_t>(block));
            r.data.insert(r.data.end(), io.begin(), io.begin() + b.produced);
            consumed = b.consumed;
            unconsumed -= consumed;
            avail -= consumed;
            at += consumed;
            if (b.error) {
                r.error = true;
                more = false;
                break;
            }
        } while (consumed > 0 && avail > 0);
        std::memmove(in.data(), in.data() + at, avail);
        kept = avail;
    }
    if (!r.error) {
        const lzo2_block b = lzo2_finish_block(s, in.data(), static_cast<uint16_t>(kept), io.data(),
                                               static_cast<uint16_t>(block));
        const uint32_t missing = r.data.size() < size ? size - static_cast<uint32_t>(r.data.size()) : 0;
        r.data.insert(r.data.end(), io.begin(), io.begin() + std::min<uint32_t>(b.produced, missing));
    }
    lzo2_close();
    return r;
}
