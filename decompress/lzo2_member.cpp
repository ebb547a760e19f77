// The one block loop of an lzo2 member.
#include "decompress/lzo2_member.h"

#include <cstring>

#include "decompress/lzo2.h"
#include "util/util.h"

namespace {

// The input of one pass as the decoder sees it: in place, or a copy of
// exactly its size.
struct block_view {
    const uint8_t *data;
    uint8_t *copy = nullptr;

    block_view(const uint8_t *p, uint32_t n, bool exact) : data(p)
    {
        if (exact && n > 0) {
            copy = static_cast<uint8_t *>(util_alloc(n, ALLOC_FATAL));
            std::memcpy(copy, p, n);
            data = copy;
        }
    }
    ~block_view() { util_free(copy); }
    block_view(const block_view &) = delete;
    block_view &operator=(const block_view &) = delete;
};

// The member's decoder: the caller's, reset, or one of its own, released
// also when a write unwinds.
struct member_decoder {
    lzo2_state *s;
    lzo2_state *own = nullptr;

    explicit member_decoder(lzo2_state *given) : s(given)
    {
        if (s)
            lzo2_reset(s);
        else
            s = own = lzo2_open();
    }
    ~member_decoder() { lzo2_close(own); }
    member_decoder(const member_decoder &) = delete;
    member_decoder &operator=(const member_decoder &) = delete;
};

}  // namespace

lzo2_member_result lzo2_decode_member(const lzo2_member_io &io, uint32_t csize, uint32_t size,
                                      const lzo2_member_buffers &buf)
{
    lzo2_member_result r{LZO2_MEMBER_OK, false, 0, 0};
    const uint16_t room = buf.call_room ? buf.call_room : buf.out_size;
    uint8_t *const in = buf.in;
    const member_decoder dec(buf.state);
    lzo2_state *const s = dec.s;
    uint32_t unconsumed = csize;
    uint32_t kept = 0;  // unconsumed bytes at the start of in
    bool more = true;

    while (more && r.status == LZO2_MEMBER_OK) {
        const uint32_t want = (unconsumed < buf.in_size ? unconsumed : buf.in_size) - kept;
        long got = 0;
        if (want == 0 || (got = io.read(io.ctx, in + kept, want)) <= 0) {
            more = false;
            got = 0;
        }
        uint32_t avail = kept + static_cast<uint32_t>(got);
        uint32_t at = 0;
        // Its end is the end of every call's block of this pass.
        const block_view v(in, avail, buf.exact_blocks);
        // A block goes on while its calls take input or fill their room; a
        // call that does neither waits for more input behind the kept bytes.
        for (;;) {
            const lzo2_block b = lzo2_decode_block(s, v.data + at, static_cast<uint16_t>(avail), buf.out, room);
            unconsumed -= b.consumed;
            avail -= b.consumed;
            at += b.consumed;
            r.consumed += b.consumed;
            if (b.produced > 0) {
                r.produced += b.produced;
                if (!io.write(io.ctx, buf.out, b.produced)) {
                    r.status = LZO2_MEMBER_STOPPED;
                    break;
                }
            }
            if (b.error) {
                r.status = LZO2_MEMBER_INVALID;
                break;
            }
            if (avail == 0 || (b.consumed == 0 && b.produced < room))
                break;
        }
        std::memmove(in, in + at, avail);
        kept = avail;
    }

    if (r.status == LZO2_MEMBER_OK) {
        r.finished = true;
        lzo2_block b;
        {
            const block_view v(in, kept, buf.exact_blocks);
            b = lzo2_finish_block(s, v.data, static_cast<uint16_t>(kept), buf.out, buf.out_size);
        }
        r.consumed += kept;
        uint32_t n = b.produced;
        const uint64_t missing = size > r.produced ? size - r.produced : 0;
        if (n > missing)
            n = static_cast<uint32_t>(missing);
        if (b.error) {
            r.status = LZO2_MEMBER_INVALID;
        } else if (n > 0) {
            r.produced += n;
            if (!io.write(io.ctx, buf.out, n))
                r.status = LZO2_MEMBER_STOPPED;
        }
    }
    return r;
}
