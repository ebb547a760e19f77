// The archive's records: finding start_of_archive and loading the central
// directory into dir_table.
#include <algorithm>
#include <cstring>

#include "archive/stuff_internal.h"
#include "decompress/crc32.h"
#include "util/util.h"
#include "platform/platform.h"

uint32_t stuff_entry_local_pos(stuff_dir_entry *e)
{
    return zub_get32(e->at(CD_LHDIST));
}

uint32_t stuff_entry_size(stuff_dir_entry *e)
{
    return zub_get32(e->at(CD_SIZE));
}

uint16_t stuff_entry_name_length(stuff_dir_entry *e)
{
    return zub_get16(e->at(*e->at(CD_VAROFS)));
}

const char *stuff_entry_name(stuff_dir_entry *e)
{
    return reinterpret_cast<const char *>(e->at(*e->at(CD_VAROFS) + 2u));
}

int stuff_entry_method(stuff_dir_entry *e)
{
    return *e->at(CD_METHOD);
}

namespace {

// Hands out up to n of the bytes read ahead.
std::size_t take_ahead(stuff_state &s, uint8_t *buf, std::size_t n)
{
    std::size_t have = static_cast<std::size_t>(s.ahead_end - s.ahead_at);
    if (n > have)
        n = have;
    std::memcpy(buf, s.ahead + s.ahead_at, n);
    s.ahead_at = static_cast<uint16_t>(s.ahead_at + n);
    s.pos += static_cast<uint32_t>(n);
    return n;
}

}  // namespace

long stuff_read(stuff_state &s, uint8_t *buf, std::size_t n)
{
    std::size_t got = take_ahead(s, buf, n);
    while (got < n) {
        if (n - got < STUFF_AHEAD) {
            long r = plat_read(s.archive, s.ahead, STUFF_AHEAD);
            if (r <= 0)
                break;
            s.ahead_at = 0;
            s.ahead_end = static_cast<uint16_t>(r);
            got += take_ahead(s, buf + got, n - got);
        } else {
            long r = plat_read(s.archive, buf + got, n - got);
            if (r <= 0)
                break;
            got += static_cast<std::size_t>(r);
            s.pos += static_cast<uint32_t>(r);
            s.ahead_at = s.ahead_end = 0;  // what was read ahead lies behind
        }
    }
    return static_cast<long>(got);
}

int stuff_seek(stuff_state &s, uint32_t to)
{
    const uint32_t start = s.pos - s.ahead_at;  // the position of ahead[0]
    if (to >= start && to - start <= s.ahead_end) {
        s.pos = to;
        s.ahead_at = static_cast<uint16_t>(to - start);
        return 0;
    }
    if (plat_seek(s.archive, static_cast<long>(to), PLAT_SEEK_SET) < 0)
        return -1;
    s.pos = to;
    s.ahead_at = s.ahead_end = 0;
    return 0;
}

int stuff_read_start_record(stuff_state &s)
{
    long n = 0;
    if (stuff_seek(s, 0) == 0)
        n = stuff_read(s, s.io(), STUFF_BLOCK);
    if (n < 26) {
        stuff_report_own(s, "earchive too short\n");
        return STUFF_DAMAGED;
    }
    long c = 0;
    while (c < n - 26 && !zub_is_record(s.io() + c, ZUB_START))
        ++c;
    if (c >= n - 26)
        return STUFF_NOT_FOUND;

    // The record must fit the buffer and hold its fixed fields and check;
    // what it claims beyond the bytes the file has cannot pass the check.
    uint32_t body = zub_get16(s.io() + c + 4);
    if (body < SOA_MIN_BODY || ZUB_HEAD + body > STUFF_BLOCK) {
        stuff_report_own(s, "estart_of_archive record has bad length\n");
        return STUFF_DAMAGED;
    }
    s.archive_start = static_cast<uint32_t>(c);
    long have = n - c;
    if (c + ZUB_HEAD + body > STUFF_BLOCK) {
        if (stuff_seek(s, static_cast<uint32_t>(c)) < 0)
            have = 0;
        else
            have = stuff_read(s, s.io(), ZUB_HEAD + body);
        c = 0;
    }
    const uint8_t *rec = s.io() + c;
    if (have < static_cast<long>(ZUB_HEAD + body)
        || hdr_check(rec + ZUB_HEAD, static_cast<uint16_t>(body - 2)) != zub_get16(rec + body + 4)) {
        stuff_report_own(s, "estart_of_archive record has bad crc\n");
        return STUFF_DAMAGED;
    }
    if (rec[SOA_HDRTYPE] != ZUB_HDRTYPE) {
        stuff_report_own(s, "estart_of_archive record has unknown hdrtype\n");
        return STUFF_HDRTYPE;
    }
    s.cdirofs = zub_get32(rec + SOA_CDIROFS);
    s.result.archive_time = zub_get32(rec + SOA_CTIME);
    return STUFF_OK;
}

int stuff_read_central_dir(stuff_state &s)
{
    s.dir_table = static_cast<stuff_dir_entry **>(
        util_alloc(STUFF_MAX_ENTRIES * sizeof(stuff_dir_entry *), ALLOC_FATAL));
    s.dir_count = 0;

    // File positions are 32-bit, as the directory's distances are.
    uint32_t p = s.archive_start + s.cdirofs;
    if (stuff_seek(s, p) < 0) {
        stuff_report_own(s, "ecentral_dir record has bad id\n");
        return STUFF_DAMAGED;
    }
    for (;;) {
        uint8_t head[ZUB_HEAD];
        long got = stuff_read(s, head, ZUB_HEAD);
        if (got == ZUB_HEAD && zub_is_record(head, ZUB_CENTRAL_END))
            return STUFF_OK;
        if (got != ZUB_HEAD || !zub_is_record(head, ZUB_CENTRAL_DIR)) {
            stuff_report_own(s, "ecentral_dir record has bad id\n");
            return STUFF_DAMAGED;
        }
        uint16_t body = zub_get16(head + 4);
        if (body < CD_MIN_BODY || body > STUFF_BLOCK) {
            stuff_report_own(s, "ecentral_dir record has bad length\n");
            return STUFF_DAMAGED;
        }
        if (stuff_read(s, s.io(), body) != body ||
            hdr_check(s.io(), static_cast<uint16_t>(body - 2)) != zub_get16(s.io() + body - 2)) {
            stuff_report_own(s, "ecentral_dir record has bad crc\n");
            return STUFF_DAMAGED;
        }
        // The name and its length must lie before the check: lookups trust it.
        std::size_t varofs = s.io()[CD_VAROFS - ZUB_HEAD];
        std::size_t end = ZUB_HEAD + body - 2;  // record offset of the check
        if (varofs < ZUB_HEAD || varofs + 2 > end ||
            varofs + 2 + zub_get16(s.io() + varofs - ZUB_HEAD) > end) {
            stuff_report_own(s, "ecentral_dir record has bad length\n");
            return STUFF_DAMAGED;
        }
        if (s.dir_count == STUFF_MAX_ENTRIES) {
            stuff_report_own(s, "fcentral directory of ZUBfile contains too many entrys\n");
            return STUFF_TOO_MANY;
        }
        auto *e = static_cast<stuff_dir_entry *>(util_alloc(sizeof(stuff_dir_entry) + body, ALLOC_FATAL));
        e->flag = 0;
        e->length = body;
        std::memcpy(e->at(ZUB_HEAD), s.io(), body);
        uint32_t local = p - zub_get32(e->at(CD_LHDIST));
        uint8_t *d = e->at(CD_LHDIST);
        d[0] = static_cast<uint8_t>(local);
        d[1] = static_cast<uint8_t>(local >> 8);
        d[2] = static_cast<uint8_t>(local >> 16);
        d[3] = static_cast<uint8_t>(local >> 24);
        s.dir_table[s.dir_count++] = e;
        p += ZUB_HEAD + body;
    }
}

void stuff_shrink_dir_table(stuff_state &s)
{
    if (s.dir_count == 0) {
        util_free(s.dir_table);
        s.dir_table = nullptr;
        return;
    }
    void *smaller = util_realloc(s.dir_table, s.dir_count * sizeof(stuff_dir_entry *));
    if (smaller == nullptr) {
        stuff_report_own(
            s, "wrealloc() failed; wasting %u bytes of memory\n",
            static_cast<unsigned>((STUFF_MAX_ENTRIES - s.dir_count) * sizeof(stuff_dir_entry *)));
        return;
    }
    s.dir_table = static_cast<stuff_dir_entry **>(smaller);
}

// Bytes shared by two members would come out twice: one small stored
// member listed thousands of times makes a small archive that extracts to
// gigabytes. So each member's local_header and stored bytes must end before
// the next member's local_header begins (in file order) and before the
// directory; stuff_unpack_member holds a member to its room_end once its
// local_header has told its length. Each header is at least ZUB_HEAD +
// LH_MIN_BODY bytes: members that overlap even by that least length lose
// their room here, all of them, not only the one that reaches into another.
void stuff_measure_room(stuff_state &s)
{
    const uint16_t n = s.dir_count;
    if (n == 0)
        return;
    auto **order = static_cast<stuff_dir_entry **>(util_alloc(n * sizeof(stuff_dir_entry *), ALLOC_FATAL));
    std::copy(s.dir_table, s.dir_table + n, order);
    std::stable_sort(order, order + n, [](stuff_dir_entry *a, stuff_dir_entry *b) {
        return stuff_entry_local_pos(a) < stuff_entry_local_pos(b);
    });
    const uint32_t directory = s.archive_start + s.cdirofs;
    uint64_t reach = 0;  // the farthest least end of the members before
    stuff_dir_entry *reacher = nullptr;
    for (uint16_t i = 0; i < n; ++i) {
        stuff_dir_entry *e = order[i];
        const uint32_t pos = stuff_entry_local_pos(e);
        const uint32_t next = i + 1 < n ? stuff_entry_local_pos(order[i + 1]) : directory;
        e->room_end = std::min(next, directory);
        if (pos < reach) {
            e->room_end = pos;
            reacher->room_end = stuff_entry_local_pos(reacher);
        }
        const uint64_t least_end = uint64_t{pos} + ZUB_HEAD + LH_MIN_BODY + zub_get32(e->at(CD_CSIZE));
        if (least_end > reach) {
            reach = least_end;
            reacher = e;
        }
    }
    util_free(order);
}

void stuff_free_dir_table(stuff_state &s)
{
    for (uint16_t i = 0; i < s.dir_count; ++i)
        util_free(s.dir_table[i]);
    util_free(s.dir_table);
    s.dir_table = nullptr;
    s.dir_count = 0;
}
