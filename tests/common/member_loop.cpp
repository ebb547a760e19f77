/*
 * Runs lzo2_decode_member over a stream held in memory. Both callbacks share the source context:
 * read hands out the stream's bytes from a running offset, and write appends each output block to
 * the result.
 */
#include "tests/common/member_loop.h"

#include <algorithm>

using bytes = std::vector<uint8_t>;

decode_result decode_member(const bytes &stream, uint32_t size, unsigned block, uint16_t call_room,
                            lzo2_state *state)
{
    struct source {
        const bytes &stream;
        size_t off = 0;
        decode_result r;
    } src{stream, 0, {}};
    auto read = [](void *ctx, uint8_t *dst, uint32_t n) -> long {
        auto *c = static_cast<source *>(ctx);
        const size_t got = std::min<size_t>(n, c->stream.size() - c->off);
        std::copy_n(c->stream.begin() + static_cast<long>(c->off), got, dst);
        c->off += got;
        return static_cast<long>(got);
    };
    auto write = [](void *ctx, const uint8_t *p, uint32_t n) {
        auto *c = static_cast<source *>(ctx);
        c->r.out.insert(c->r.out.end(), p, p + n);
        return true;
    };
    // Sized to exactly block bytes, so any read past the block lands outside the allocation.
    bytes in_buffer(block);
    bytes io(LZO2_MEMBER_BLOCK);
    lzo2_member_buffers buf{in_buffer.data(), block, io.data(), LZO2_MEMBER_BLOCK};
    buf.call_room = call_room;
    buf.exact_blocks = true;
    buf.state = state;
    const lzo2_member_result m =
        lzo2_decode_member({read, write, &src}, static_cast<uint32_t>(stream.size()), size, buf);
    // Any status other than LZO2_MEMBER_OK counts as an error; the output written before it is
    // kept.
    src.r.error = m.status != LZO2_MEMBER_OK;
    src.r.consumed = static_cast<uint32_t>(m.consumed);
    return src.r;
}
