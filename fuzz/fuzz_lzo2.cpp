// libFuzzer target: the lzo2 decoder on a raw stream, through the member loop.
//
// Input: byte 0 chooses the block size of the loop (17 to 4016 bytes); bytes
// 1 and 2 (little-endian) the member size: below 0xF000 it is 1 to 4096
// bytes, else 61441 to OUT_CAP bytes, so that most inputs are quick and the
// others wrap the window twice; the rest is the stream. The stream is decoded
// three ways: in blocks of that size, in blocks of 31744 bytes, and in blocks
// of that size one output byte per decoder call. Each block sits in a heap
// buffer of exactly its size, so the sanitizer sees any read outside it. The
// way of a byte per call stops at CALL_CAP. Where no way met an error, all
// three give the same bytes: block ends and call sizes never change the
// output; and they are the bytes of the plain decoder of the tests (one bit
// and one node at a time, the writer's own tree update, no lookup table), so
// every input held against it shows the fast decoder exact. Around the loop:
// it never takes more stream than there is, never hands out more than it was
// asked for, and says where an error was found. One decoder serves every
// decode of the process, reset for each: whatever an input leaves in it must
// not change the next one's bytes.
#include "fuzz/fuzz_target.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "decompress/crc32.h"
#include "decompress/lzo2.h"
#include "decompress/lzo2_member.h"
#include "tests/common/lzo2_plain.h"

namespace {

constexpr uint32_t OUT_CAP = 64 * 1024;
// The way of one byte per call costs a call per byte: it stops earlier, and
// is held against the others' output up to there.
constexpr uint32_t CALL_CAP = 4 * 1024;
constexpr std::size_t HEAD = 3;  // block size and member size

uint32_t member_size(const uint8_t *head)
{
    const unsigned v = head[1] | head[2] << 8;
    return v < 0xF000 ? (v & 0x0FFF) + 1 : OUT_CAP - (v & 0x0FFF);
}

struct way {
    const uint8_t *data;
    size_t size;
    uint32_t cap;
    uint32_t out_size = 0;  // of the output buffer
    size_t off = 0;
    uint32_t crc = CRC32_PRESET;
    uint32_t count = 0;
    uint32_t crc_call_cap = CRC32_PRESET;  // of the first CALL_CAP bytes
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

// Takes the output up to the way's cap, then stops the loop.
bool take(void *ctx, const uint8_t *p, uint32_t n)
{
    auto *w = static_cast<way *>(ctx);
    if (n == 0 || n > w->out_size)
        std::abort();
    const uint32_t k = n < w->cap - w->count ? n : w->cap - w->count;
    if (w->count < CALL_CAP) {
        const uint32_t a = k < CALL_CAP - w->count ? k : CALL_CAP - w->count;
        w->crc_call_cap = crc32_update(p, a, w->crc_call_cap);
    }
    w->crc = crc32_update(p, k, w->crc);
    w->count += k;
    return w->count < w->cap;
}

way decode(const uint8_t *data, size_t size, unsigned block, uint16_t call_room, uint32_t cap)
{
    way w{data, size, cap};
    // Not cleared: the loop reads back only what it wrote.
    const std::unique_ptr<uint8_t[]> in(new uint8_t[block]);
    // No room beyond the member: the loop decodes as far as the room of a
    // call reaches, and the member's end is where the take stops it.
    const uint16_t out_size = static_cast<uint16_t>(cap < LZO2_MEMBER_BLOCK ? cap : LZO2_MEMBER_BLOCK);
    const std::unique_ptr<uint8_t[]> out(new uint8_t[out_size]);
    lzo2_member_buffers buf{in.get(), block, out.get(), out_size};
    w.out_size = out_size;
    buf.call_room = call_room;
    buf.exact_blocks = true;
    // The fuzzer runs one input at a time; the decoder lives as long as the
    // process.
    static lzo2_state *const state = lzo2_open();
    buf.state = state;
    const lzo2_member_result r =
        lzo2_decode_member({read_stream, take, &w}, static_cast<uint32_t>(size), cap, buf);
    if (r.consumed > size || r.consumed > w.off)
        std::abort();
    if (r.status == LZO2_MEMBER_OK && (!r.finished || r.produced > cap))
        std::abort();
    if (r.status == LZO2_MEMBER_STOPPED && w.count != cap)
        std::abort();
    w.error = r.status == LZO2_MEMBER_INVALID;
    return w;
}

bool differ(const way &a, const way &b)
{
    if (a.error || b.error)
        return false;
    if (a.cap != b.cap)
        return (a.count < CALL_CAP || b.count < CALL_CAP) ? a.count != b.count || a.crc != b.crc
                                                         : a.crc_call_cap != b.crc_call_cap;
    return a.crc != b.crc || a.count != b.count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < HEAD)
        return 0;
    const unsigned block = 17 + data[0] * 15u;
    const uint32_t cap = member_size(data);
    const uint8_t *stream = data + HEAD;
    size -= HEAD;
    const way a = decode(stream, size, block, 0, cap);
    const way b = decode(stream, size, LZO2_MEMBER_BLOCK, 0, cap);
    const way c = decode(stream, size, block, 1, cap < CALL_CAP ? cap : CALL_CAP);
    if (differ(a, b) || differ(a, c))
        std::abort();
    if (!a.error) {
        const lzo2_plain_result p = lzo2_plain_decode(stream, size, cap);
        if (p.invalid || p.out.size() != a.count ||
            crc32_update(p.out.data(), static_cast<uint32_t>(p.out.size()), CRC32_PRESET) != a.crc)
            std::abort();
    }
    return 0;
}
