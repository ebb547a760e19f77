// libFuzzer target: the lzo2 decoder on a raw stream.
//
// Input: byte 0 chooses the block size of the reader's loop (17 to 4016
// bytes), the rest is the stream. The stream is decoded three ways: in blocks
// of that size, in blocks of 31744 bytes, and one byte per call. Each block
// sits in a heap buffer of exactly its size, so the sanitizer sees any read
// outside it. Where no way met an error, all three must give the same bytes:
// block ends and call sizes never change the output.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "decompress/crc32.h"
#include "decompress/lzo2.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr unsigned IO_SIZE = 31744;
constexpr uint32_t MEMBER_SIZE = 1u << 22;

struct result {
    uint32_t crc = CRC32_PRESET;
    uint64_t count = 0;
    bool error = false;
};

void take(result &r, const uint8_t *p, uint32_t n)
{
    r.crc = crc32_update(p, n, r.crc);
    r.count += n;
}

// The reader's block loop; room is the output room per call (1: lzo2_getbyte).
result decode(const uint8_t *data, size_t size, unsigned block, unsigned room)
{
    result r;
    lzo2_state *s = lzo2_open();
    bytes in_buffer(block);
    bytes io(IO_SIZE);
    size_t off = 0;
    size_t unconsumed = size;
    unsigned kept = 0;
    bool more = true;
    while (more) {
        const unsigned want = static_cast<unsigned>(std::min<size_t>(unconsumed, block)) - kept;
        const unsigned got = static_cast<unsigned>(std::min<size_t>(want, size - off));
        std::copy_n(data + off, got, in_buffer.begin() + kept);
        off += got;
        if (want == 0 || got == 0)
            more = false;
        unsigned avail = kept + got;
        unsigned at = 0;
        unsigned consumed = 0;
        do {
            bytes blk(in_buffer.begin() + at, in_buffer.begin() + at + avail);
            lzo2_block b{0, 0, false};
            if (room == 1) {
                hufman_input_set(blk.data(), static_cast<uint16_t>(avail));
                while (static_cast<int>(lzo_mystruct.bytes) < static_cast<int>(avail) - 16 &&
                       b.produced < IO_SIZE && !s->invalid)
                    io[b.produced++] = lzo2_getbyte(s);
                b.error = s->invalid || lzo_mystruct.bytes > avail;
                b.consumed = std::min<uint16_t>(lzo_mystruct.bytes, static_cast<uint16_t>(avail));
            } else {
                b = lzo2_decode_block(s, blk.data(), static_cast<uint16_t>(avail), io.data(), IO_SIZE);
            }
            if (b.consumed > avail)
                std::abort();
            take(r, io.data(), b.produced);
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
        std::copy_n(in_buffer.begin() + at, avail, in_buffer.begin());
        kept = avail;
    }
    if (!r.error) {
        bytes blk(in_buffer.begin(), in_buffer.begin() + kept);
        const lzo2_block b = lzo2_finish_block(s, blk.data(), static_cast<uint16_t>(kept), io.data(), IO_SIZE);
        const uint64_t missing = MEMBER_SIZE > r.count ? MEMBER_SIZE - r.count : 0;
        take(r, io.data(), static_cast<uint32_t>(std::min<uint64_t>(b.produced, missing)));
        r.error = b.error;
    }
    lzo2_close();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned block = 17 + data[0] * 15u;
    const result a = decode(data + 1, size - 1, block, IO_SIZE);
    const result b = decode(data + 1, size - 1, IO_SIZE, IO_SIZE);
    const result c = decode(data + 1, size - 1, block, 1);
    if (!a.error && !b.error && (a.crc != b.crc || a.count != b.count))
        std::abort();
    if (!a.error && !c.error && (a.crc != c.crc || a.count != c.count))
        std::abort();
    return 0;
}
