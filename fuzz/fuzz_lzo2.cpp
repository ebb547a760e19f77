// libFuzzer target: the lzo2 decoder on a raw stream, through the member loop.
//
// Input: byte 0 chooses the block size of the loop (17 to 4016 bytes), the
// rest is the stream. The stream is decoded three ways: in blocks of that
// size, in blocks of 31744 bytes, and in blocks of that size one output byte
// per decoder call. Each block sits in a heap buffer of exactly its size, so
// the sanitizer sees any read outside it. The output is taken up to OUT_CAP
// bytes (the window wraps several times by then); where no way met an error,
// all three give the same bytes: block ends and call sizes never change the
// output; and they are the bytes of the plain decoder of the tests (one bit
// and one node at a time, the writer's own tree update, no lookup table), so
// every input held against it shows the fast decoder exact. Around the loop: it never takes more stream than there is, never
// hands out more than it was asked for, and says where an error was found.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decompress/crc32.h"
#include "decompress/lzo2_member.h"
#include "tests/decompress/lzo2_plain.h"

namespace {

constexpr uint32_t OUT_CAP = 64 * 1024;

struct way {
    const uint8_t *data;
    size_t size;
    size_t off = 0;
    uint32_t crc = CRC32_PRESET;
    uint32_t count = 0;
    bool error = false;
};

long read_stream(void *ctx, uint8_t *dst, uint32_t n)
{
    auto *w = static_cast<way *>(ctx);
    const size_t got = n < w->size - w->off ? n : w->size - w->off;
    std::memcpy(dst, w->data + w->off, got);
    w->off += got;
    return static_cast<long>(got);
}

// Takes the output up to OUT_CAP bytes, then stops the loop.
bool take(void *ctx, const uint8_t *p, uint32_t n)
{
    auto *w = static_cast<way *>(ctx);
    if (n == 0 || n > LZO2_MEMBER_BLOCK)
        std::abort();
    const uint32_t k = n < OUT_CAP - w->count ? n : OUT_CAP - w->count;
    w->crc = crc32_update(p, k, w->crc);
    w->count += k;
    return w->count < OUT_CAP;
}

way decode(const uint8_t *data, size_t size, unsigned block, uint16_t call_room)
{
    way w{data, size};
    std::vector<uint8_t> in(block);
    std::vector<uint8_t> out(LZO2_MEMBER_BLOCK);
    lzo2_member_buffers buf{in.data(), block, out.data(), LZO2_MEMBER_BLOCK};
    buf.call_room = call_room;
    buf.exact_blocks = true;
    const lzo2_member_result r =
        lzo2_decode_member({read_stream, take, &w}, static_cast<uint32_t>(size), OUT_CAP, buf);
    if (r.consumed > size || r.consumed > w.off)
        std::abort();
    if (r.status == LZO2_MEMBER_OK && (!r.finished || r.produced > OUT_CAP))
        std::abort();
    if (r.status == LZO2_MEMBER_STOPPED && w.count != OUT_CAP)
        std::abort();
    w.error = r.status == LZO2_MEMBER_INVALID;
    return w;
}

bool differ(const way &a, const way &b)
{
    return !a.error && !b.error && (a.crc != b.crc || a.count != b.count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned block = 17 + data[0] * 15u;
    const way a = decode(data + 1, size - 1, block, 0);
    const way b = decode(data + 1, size - 1, LZO2_MEMBER_BLOCK, 0);
    const way c = decode(data + 1, size - 1, block, 1);
    if (differ(a, b) || differ(a, c))
        std::abort();
    if (!a.error) {
        const lzo2_plain_result p = lzo2_plain_decode(data + 1, size - 1, OUT_CAP);
        if (p.invalid || p.out.size() != a.count ||
            crc32_update(p.out.data(), static_cast<uint32_t>(p.out.size()), CRC32_PRESET) != a.crc)
            std::abort();
    }
    return 0;
}
