// One selected member: its local_header, the block loop that decodes its
// stored bytes, the size and CRC-32 checks, and the output file with the
// member's time and attributes.
#include <cerrno>
#include <cstring>

#include "archive/stuff_internal.h"
#include "decompress/crc32.h"
#include "decompress/lzo2.h"
#include "decompress/lzo2_member.h"
#include "util/util.h"
#include "platform/platform.h"

static_assert(STUFF_BLOCK == LZO2_MEMBER_BLOCK, "the writer checks its members with the reader's blocks");

namespace {

// The member is bad because its output could not be written: said once, with
// the host's reason.
void report_write_error(stuff_state &s, const char *path, int err)
{
    char shown[2 * STUFF_NAME_SIZE];
    stuff_report_own(s, "ecould not write %s: %s\n", stuff_shown_output(s, path, shown, sizeof shown),
                     err ? plat_strerror(err) : "short write");
}

// A member's output on its way to the file (out < 0: tested only).
struct member_output {
    stuff_state &s;
    int out;
    bool write_failed = false;
    int write_errno = 0;
    uint8_t head[4] = {};  // the first bytes written
    uint8_t head_length = 0;
};

long read_archive(void *ctx, uint8_t *dst, uint32_t n)
{
    return stuff_read(static_cast<member_output *>(ctx)->s, dst, n);
}

bool write_output(void *ctx, const uint8_t *p, uint32_t n)
{
    auto *o = static_cast<member_output *>(ctx);
    for (uint32_t i = 0; i < n && o->head_length < sizeof o->head; ++i)
        o->head[o->head_length++] = p[i];
    if (o->out >= 0 && stuff_out_write(o->out, p, static_cast<uint16_t>(n)) != 0) {
        o->write_failed = true;
        o->write_errno = plat_errno;
        return false;
    }
    return true;
}

// The decoding's count and CRC of what it hands on.
struct counted_output {
    const stuff_data_io &io;
    stuff_decoding &d;
};

bool count_output(void *ctx, const uint8_t *p, uint32_t n)
{
    auto *c = static_cast<counted_output *>(ctx);
    c->d.crc = crc32_update(p, n, c->d.crc);
    c->d.decoded += n;
    return c->io.take(c->io.ctx, p, n);
}

long read_for_count(void *ctx, uint8_t *dst, uint32_t n)
{
    const auto *c = static_cast<counted_output *>(ctx);
    return c->io.read(c->io.ctx, dst, n);
}

}  // namespace

stuff_decoding stuff_decode_data(const stuff_data_io &io, const stuff_local_header &lh, uint8_t *in,
                                 uint8_t *out, lzo2_state *dec)
{
    stuff_decoding d;
    counted_output c{io, d};
    if (lh.method == METHOD_LZO2) {
        const lzo2_member_io lio{read_for_count, count_output, &c};
        lzo2_member_buffers buf{in, STUFF_BLOCK, out, STUFF_BLOCK};
        buf.state = dec;
        const lzo2_member_result r = lzo2_decode_member(lio, lh.csize, lh.size, buf);
        d.invalid = r.status == LZO2_MEMBER_INVALID;
        d.finished = r.finished;
        d.done = r.status == LZO2_MEMBER_OK;
        return d;
    }
    // Stored, block by block; bytes that run out early are found by the size check.
    uint32_t csize = lh.csize;
    while (csize > 0) {
        const uint32_t want = csize < STUFF_BLOCK ? csize : STUFF_BLOCK;
        const long got = io.read(io.ctx, out, want);
        if (got <= 0)
            break;
        csize -= static_cast<uint32_t>(got);
        if (!count_output(&c, out, static_cast<uint32_t>(got)))
            return d;
    }
    d.done = true;
    return d;
}

int stuff_out_write(int out, const uint8_t *block, uint16_t length)
{
    std::size_t done = 0;
    while (done < length) {
        long n = plat_write(out, block + done, length - done);
        if (n <= 0) {
            if (n == 0)
                plat_errno = 0;
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

void stuff_set_file_time(int handle, uint32_t mtime)
{
    plat_tm tm;
    plat_localtime(mtime, &tm);
    plat_set_ftime(handle, plat_dos_date(&tm), plat_dos_time(&tm));
}

namespace {

// What a local_header just read (its body still in s.io()) says
// otherwise than the member's directory record, or nullptr. The directory
// gives the name, the stored size and the method; a writer leaves its other
// fields free.
const char *disagreement(const uint8_t *body, stuff_dir_entry *e, const stuff_local_header *lh)
{
    const std::size_t check_at = ZUB_HEAD + lh->length - 2u;  // record offsets
    const uint8_t *b = body - ZUB_HEAD;
    const uint16_t n = stuff_entry_name_length(e);
    if (lh->varofs < LH_FIXED_END || lh->varofs + 2u > check_at || zub_get16(b + lh->varofs) != n
        || lh->varofs + 2u + n > check_at || std::memcmp(b + lh->varofs + 2, stuff_entry_name(e), n) != 0)
        return "name";
    if (lh->csize != zub_get32(e->at(CD_CSIZE)))
        return "stored size";
    if (lh->method != stuff_entry_method(e))
        return "method";
    return nullptr;
}

}  // namespace

int stuff_seek_local_header(stuff_state &s, stuff_dir_entry *e, stuff_local_header *lh)
{
    if (stuff_seek(s, stuff_entry_local_pos(e)) < 0) {
        stuff_report_key(s, "fileshort", "");
        return STUFF_CUT_SHORT;
    }
    const int r = stuff_read_local_header(s, lh);
    if (r != 0)
        return r;
    if (const char *field = disagreement(s.io(), e, lh)) {
        stuff_report(s, "emember header disagrees with the directory on the %s\n", field);
        s.count_bad();
        return -1;
    }
    return 0;
}

void stuff_header_fields(const uint8_t *body, uint16_t n, stuff_local_header *lh)
{
    const uint8_t *b = body - ZUB_HEAD;  // record offsets
    lh->length = n;
    lh->hdrtype = b[LH_HDRTYPE];
    lh->varofs = b[LH_VAROFS];
    lh->mtime = zub_get32(b + LH_MTIME);
    lh->crc = zub_get32(b + LH_CRC);
    lh->size = zub_get32(b + LH_SIZE);
    lh->csize = zub_get32(b + LH_CSIZE);
    lh->attr = zub_get16(b + LH_ATTR);
    lh->method = b[LH_METHOD];
    lh->check = zub_get16(body + n - 2);
}

int stuff_read_local_header(stuff_state &s, stuff_local_header *lh)
{
    uint8_t head[ZUB_HEAD];
    if (stuff_read(s, head, ZUB_HEAD) != ZUB_HEAD) {
        stuff_report_key(s, "fileshort", "");
        return STUFF_CUT_SHORT;
    }
    if (!zub_is_record(head, ZUB_LOCAL_HEADER)) {
        stuff_report_key(s, "badlhsig", "");
        s.count_bad();
        return -1;
    }
    uint16_t body = zub_get16(head + 4);
    if (body > STUFF_BLOCK) {
        stuff_report_key(s, "lh2long", "");
        s.count_bad();
        return -1;
    }
    if (stuff_read(s, s.io(), body) != body) {
        stuff_report_key(s, "fileshort", "");
        return STUFF_CUT_SHORT;
    }
    if (body < LH_MIN_BODY) {  // its fields and check would lie beyond it
        stuff_report(s, "elocal_header too short\n");
        s.count_bad();
        return -1;
    }
    stuff_header_fields(s.io(), body, lh);
    if (lh->hdrtype != ZUB_HDRTYPE) {
        stuff_report_key(s, "unknhdrtype", "d", static_cast<int>(lh->hdrtype));
        s.count_bad();
        return -1;
    }
    if (hdr_check(s.io(), static_cast<uint16_t>(body - 2)) != lh->check) {
        stuff_report_key(s, "lhbadcrc", "");
        s.count_bad();
        return -1;
    }
    return 0;
}

int stuff_extract_member(stuff_state &s, int out, const stuff_local_header *lh, bool *host_program)
{
    // The directory said 0 or 3; a header that says otherwise cannot be decoded.
    if (lh->method != METHOD_STORED && lh->method != METHOD_LZO2) {
        stuff_report_key(s, "method_unsupp", "");
        s.count_bad();
        return -1;
    }
    member_output o{s, out};
    stuff_decoding d;
    if (!stuff_ahead_take(s, *lh, s.pos, &d, write_output, &o)) {
        if (lh->method == METHOD_LZO2 && !s.decoder)
            s.decoder = lzo2_open();
        d = stuff_decode_data({read_archive, write_output, &o}, *lh, s.in_buffer, s.io(), s.decoder);
    }
    // A write that failed stopped the decoding before anything it would
    // have found further on.
    if (o.write_failed) {
        report_write_error(s, s.buf->out_name, o.write_errno);
        s.count_bad();
        return -1;
    }
    if (d.invalid) {
        stuff_report_key(s, "decomp_invdata", "");
        // Bad data in the last bits leave the member without a size check.
        if (d.finished) {
            s.count_bad();
            return -1;
        }
    }
    const uint32_t crc = ~d.crc;
    const uint32_t decoded = d.decoded;
    if (host_program)
        *host_program = plat_is_host_program_data(o.head, o.head_length);

    // "Done." only for a member that came out whole.
    if (decoded != lh->size) {
        stuff_report_key(s, "file2long", "LL", static_cast<unsigned long>(decoded),
                         static_cast<unsigned long>(lh->size));
    } else if (crc != lh->crc) {
        stuff_report_key(s, "filebadcrc", "");
    } else {
        if (d.done)
            out_printf("Done.  ");
        return 0;
    }
    s.count_bad();
    return -1;
}

namespace {

// Whether the member's stored bytes, which follow the local_header just
// read, end within its room (stuff_measure_room) and the archive: checked
// before anything is decoded or written, so a member that claims more bytes
// than the archive has writes nothing.
bool fits_its_room(stuff_state &s, stuff_dir_entry *e, const stuff_local_header *lh)
{
    const uint64_t end = uint64_t{s.pos} + lh->csize;
    if (end <= e->room_end)
        return true;
    if (end > s.archive_size)
        stuff_report(s, "emember data run past the end of the archive\n");
    else
        stuff_report(s, "emember data overlap another member's or the directory\n");
    s.count_bad();
    return false;
}

}  // namespace

int stuff_unpack_member(stuff_state &s, stuff_dir_entry *e, const char *name)
{
    int method = stuff_entry_method(e);
    if (method != METHOD_STORED && method != METHOD_LZO2) {
        stuff_report_key(s, "method_unsupp", "");
        s.count_bad();
        return 0;
    }
    // The member is written into a new file beside its target and put in
    // place whole: a write that fails or is interrupted leaves the old file
    // as it was, and nothing is ever written through an existing entry.
    plat_newfile file;
    int out = s.extracting ? -1 : s.call->data_out;
    if (s.extracting) {
        stuff_make_member_folders(s, name);
        if (plat_newfile_open(name, s.call->keep_existing, &file) != 0) {
            if (plat_errno == EEXIST && s.call->keep_existing) {
                out_printf("  exists, skipped");
                ++s.result.skipped;
                return 0;
            }
            util_stdout_text("  ");
            s.subject = nullptr;  // the message names the file itself
            char shown[2 * STUFF_NAME_SIZE];
            stuff_report_key(s, "badcreat", "ss", stuff_shown_output(s, name, shown, sizeof shown),
                             plat_errno == PLAT_EBADLINK ? "a link leads outside the destination"
                                                         : plat_strerror(plat_errno));
            s.count_bad();
            return 0;
        }
        out = file.handle;
    }
    out_printf("  ");

    stuff_local_header lh;
    int r = stuff_seek_local_header(s, e, &lh);
    bool host_program = false;
    bool good = r == 0 && fits_its_room(s, e, &lh) && stuff_extract_member(s, out, &lh, &host_program) == 0;
    if (!s.extracting)
        return r == STUFF_CUT_SHORT ? r : 0;
    // A member that failed any check (its header, its room, its size, its
    // CRC, a write) leaves the file it would replace as it was, and nothing
    // where there was none.
    if (!good) {
        plat_newfile_discard(&file);
        return r == STUFF_CUT_SHORT ? r : 0;
    }
    stuff_set_file_time(out, lh.mtime);
    // A product's scripts and host programs are started after installation
    // whatever their names.
    plat_newfile_set_attr(&file, lh.attr | PLAT_A_ARCH, host_program);
    plat_file_id written;
    const bool tell = s.call->committed && plat_file_identity(out, &written) == 0;
    if (plat_newfile_commit(&file) != 0) {
        report_write_error(s, name, plat_errno);
        s.count_bad();
    } else if (tell) {
        s.call->committed(s.call->context, name, written);
    }
    return 0;
}
