// One selected member: its local_header, the block loop that decodes its
// stored bytes, the size and CRC-32 checks, and the output file with the
// member's time and attributes.
#include <cerrno>
#include <cstring>

#include "archive/stuff.h"
#include "decompress/crc32.h"
#include "decompress/lzo2.h"
#include "installer/util.h"
#include "platform/platform.h"

namespace {

// Decoding of one member, from method_start to method_finish.
struct member_decoder {
    int method;
    lzo2_state *lzo2 = nullptr;
    bool error = false;  // the stream is invalid or needed more input than its block holds
};

void method_start(member_decoder *d)
{
    if (d->method == METHOD_LZO2)
        d->lzo2 = lzo2_open();
}

// Decodes from the inbytes bytes at in into io_buffer (room STUFF_BLOCK);
// returns the count produced and sets *consumed.
uint16_t method_decode(member_decoder *d, const uint8_t *in, uint32_t inbytes, uint32_t *consumed)
{
    if (d->method == METHOD_STORED) {
        uint32_t n = inbytes < STUFF_BLOCK ? inbytes : STUFF_BLOCK;
        std::memcpy(io_buffer, in, n);
        *consumed = n;
        return static_cast<uint16_t>(n);
    }
    const lzo2_block b = lzo2_decode_block(d->lzo2, in, static_cast<uint16_t>(inbytes), io_buffer,
                                           STUFF_BLOCK);
    *consumed = b.consumed;
    d->error = b.error;
    return b.produced;
}

// The stream's last bits, from the kept bytes; releases the decoder.
uint16_t method_finish(member_decoder *d, const uint8_t *in, uint32_t inbytes)
{
    if (d->method != METHOD_LZO2)
        return 0;
    const lzo2_block b = lzo2_finish_block(d->lzo2, in, static_cast<uint16_t>(inbytes), io_buffer,
                                           STUFF_BLOCK);
    lzo2_close();
    d->lzo2 = nullptr;
    d->error = b.error;
    return b.produced;
}

void method_release(member_decoder *d)
{
    if (d->lzo2) {
        lzo2_close();
        d->lzo2 = nullptr;
    }
}

// The member is bad because its output could not be written: said once, with
// the host's reason.
void report_write_error(const char *path, int err)
{
    char shown[2 * STUFF_NAME_SIZE];
    util_report("ecould not write %s: %s\n", stuff_shown_output(path, shown, sizeof shown),
                err ? plat_strerror(err) : "short write");
}

}  // namespace

int out_write(int out, const uint8_t *block, uint16_t length)
{
    std::size_t done = 0;
    while (done < length) {
        long n = plat_write(out, block + done, length - done);
        if (n <= 0) {
            if (n == 0)
                plat_errno = 0;
            stuff.write_failed = true;
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

void set_file_time(int handle, uint32_t mtime)
{
    plat_tm tm;
    plat_localtime(mtime, &tm);
    plat_set_ftime(handle, plat_dos_date(&tm), plat_dos_time(&tm));
}

void set_file_attr(int handle, unsigned attr)
{
    plat_set_fattr(handle, attr);
}

int seek_local_header(dir_entry *e, local_header_info *lh)
{
    if (plat_seek(stuff.archive, static_cast<long>(entry_local_pos(e)), PLAT_SEEK_SET) < 0) {
        stuff_report_key("fileshort", "");
        return STUFF_CUT_SHORT;
    }
    return read_local_header(lh);
}

int read_local_header(local_header_info *lh)
{
    uint8_t head[ZUB_HEAD];
    if (stuff_read(head, ZUB_HEAD) != ZUB_HEAD) {
        stuff_report_key("fileshort", "");
        return STUFF_CUT_SHORT;
    }
    if (!zub_is_record(head, ZUB_LOCAL_HEADER)) {
        stuff_report_key("badlhsig", "");
        ++bad_count;
        return -1;
    }
    uint16_t body = zub_get16(head + 4);
    if (body > STUFF_BLOCK) {
        stuff_report_key("lh2long", "");
        ++bad_count;
        return -1;
    }
    if (stuff_read(io_buffer, body) != body) {
        stuff_report_key("fileshort", "");
        return STUFF_CUT_SHORT;
    }
    if (body < LH_MIN_BODY) {  // its fields and check would lie beyond it
        util_report("elocal_header too short\n");
        ++bad_count;
        return -1;
    }
    const uint8_t *b = io_buffer - ZUB_HEAD;  // record offsets
    lh->length = body;
    lh->hdrtype = b[LH_HDRTYPE];
    lh->varofs = b[LH_VAROFS];
    lh->mtime = zub_get32(b + LH_MTIME);
    lh->crc = zub_get32(b + LH_CRC);
    lh->size = zub_get32(b + LH_SIZE);
    lh->csize = zub_get32(b + LH_CSIZE);
    lh->attr = zub_get16(b + LH_ATTR);
    lh->method = b[LH_METHOD];
    lh->check = zub_get16(io_buffer + body - 2);
    if (lh->hdrtype != ZUB_HDRTYPE) {
        stuff_report_key("unknhdrtype", "d", static_cast<int>(lh->hdrtype));
        ++bad_count;
        return -1;
    }
    if (hdr_check(io_buffer, static_cast<uint16_t>(body - 2)) != lh->check) {
        stuff_report_key("lhbadcrc", "");
        ++bad_count;
        return -1;
    }
    return 0;
}

int extract_member(int out, const local_header_info *lh)
{
    // The directory said 0 or 3; a header that says otherwise cannot be decoded.
    if (lh->method != METHOD_STORED && lh->method != METHOD_LZO2) {
        stuff_report_key("method_unsupp", "");
        ++bad_count;
        return -1;
    }
    member_decoder d{lh->method};
    uint32_t crc = CRC32_PRESET;
    uint32_t decoded = 0;
    uint32_t unconsumed = lh->csize;
    uint32_t kept = 0;  // unconsumed bytes at the start of in_buffer
    bool more = true;
    uint8_t *in = stuff.in_buffer;
    method_start(&d);

    while (more) {
        uint32_t want = (unconsumed < STUFF_BLOCK ? unconsumed : STUFF_BLOCK) - kept;
        long got = 0;
        if (want == 0)
            more = false;
        else if ((got = stuff_read(in + kept, want)) <= 0)
            more = false;
        uint32_t avail = kept + static_cast<uint32_t>(got > 0 ? got : 0);
        uint32_t pos = 0;
        uint32_t consumed = 0;
        do {
            uint16_t produced = method_decode(&d, in + pos, avail, &consumed);
            crc = crc32_update(io_buffer, produced, crc);
            decoded += produced;
            unconsumed -= consumed;
            avail -= consumed;
            pos += consumed;
            if (out >= 0 && out_write(out, io_buffer, produced) != 0) {
                report_write_error(out_name, plat_errno);
                method_release(&d);
                ++bad_count;
                return -1;
            }
            if (d.error) {
                stuff_report_key("decomp_invdata", "");
                more = false;
                break;
            }
        } while (consumed > 0 && avail > 0);
        std::memmove(in, in + pos, avail);
        kept = avail;
    }

    if (d.error) {
        method_release(&d);
    } else {
        uint32_t produced = method_finish(&d, in, kept);
        if (d.error) {
            stuff_report_key("decomp_invdata", "");
            ++bad_count;
            return -1;
        }
        uint32_t missing = decoded < lh->size ? lh->size - decoded : 0;
        if (produced > missing)
            produced = missing;
        crc = crc32_update(io_buffer, produced, crc);
        decoded += produced;
        if (out >= 0 && out_write(out, io_buffer, static_cast<uint16_t>(produced)) != 0) {
            report_write_error(out_name, plat_errno);
            ++bad_count;
            return -1;
        }
        out_printf("Done.  ");
    }
    crc = ~crc;

    if (decoded != lh->size) {
        stuff_report_key("file2long", "LL", static_cast<unsigned long>(decoded),
                         static_cast<unsigned long>(lh->size));
    } else if (crc != lh->crc) {
        stuff_report_key("filebadcrc", "");
    } else {
        return 0;
    }
    ++bad_count;
    return -1;
}

int unpack_member(dir_entry *e, const char *name)
{
    int method = entry_method(e);
    if (method != METHOD_STORED && method != METHOD_LZO2) {
        stuff_report_key("method_unsupp", "");
        ++bad_count;
        return 0;
    }
    // The member is written into a new file beside its target and put in
    // place whole: a write that fails or is interrupted leaves the old file
    // as it was, and nothing is ever written through an existing entry.
    plat_newfile file;
    int out = stuff.extracting ? -1 : stuff_view.data_out;
    if (stuff.extracting) {
        make_member_folders(name);
        if (plat_newfile_open(name, stuff_view.keep_existing, &file) != 0) {
            if (plat_errno == EEXIST && stuff_view.keep_existing) {
                out_printf("  exists, skipped");
                ++skipped_count;
                return 0;
            }
            plat_stdout_write("  ", 2);
            char shown[2 * STUFF_NAME_SIZE];
            stuff_report_key("badcreat", "ss", stuff_shown_output(name, shown, sizeof shown),
                             plat_errno == PLAT_EBADLINK ? "a link leads outside the destination"
                                                         : plat_strerror(plat_errno));
            ++bad_count;
            return 0;
        }
        out = file.handle;
    }
    out_printf("  ");

    local_header_info lh;
    stuff.write_failed = false;
    int r = seek_local_header(e, &lh);
    bool good = r == 0 && extract_member(out, &lh) == 0;
    if (!stuff.extracting || stuff.write_failed)
        return r == STUFF_CUT_SHORT ? r : 0;
    // Data that came out complete but wrong (size, CRC) are put in place as
    // written, and so is the empty file of a header that was rejected or cut
    // short.
    if (r == 0) {
        set_file_time(out, lh.mtime);
        set_file_attr(out, lh.attr | PLAT_A_ARCH);
    }
    if (plat_newfile_commit(&file) != 0) {
        report_write_error(name, plat_errno);
        if (good)
            ++bad_count;
    }
    return r == STUFF_CUT_SHORT ? r : 0;
}
