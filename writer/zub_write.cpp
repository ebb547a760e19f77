// The archive writer: gathers the members, writes each local_header with its
// data, then the central directory and its end, and finally the
// start_of_archive again with the directory's offset.
#include "writer/zub_write.h"

#include <algorithm>
#include <cstring>

#include "archive/zub_format.h"
#include "decompress/crc32.h"
#include "decompress/lzo2_member.h"
#include "platform/platform.h"
#include "writer/lzo2_encode.h"

namespace {

zub_write_tamper_fn tamper_hook = nullptr;

// Whether stream decodes back to data through the reader's own member loop,
// with the reader's block sizes.
bool decodes_back(const std::vector<uint8_t> &stream, const std::vector<uint8_t> &data)
{
    struct check {
        const std::vector<uint8_t> &stream;
        const std::vector<uint8_t> &data;
        std::size_t in_off;
        std::size_t out_off;
    } c{stream, data, 0, 0};
    auto read = [](void *ctx, uint8_t *dst, uint32_t n) -> long {
        auto *k = static_cast<check *>(ctx);
        const std::size_t got = std::min<std::size_t>(n, k->stream.size() - k->in_off);
        std::memcpy(dst, k->stream.data() + k->in_off, got);
        k->in_off += got;
        return static_cast<long>(got);
    };
    auto write = [](void *ctx, const uint8_t *p, uint32_t n) {
        auto *k = static_cast<check *>(ctx);
        if (n > k->data.size() - k->out_off || std::memcmp(p, k->data.data() + k->out_off, n) != 0)
            return false;
        k->out_off += n;
        return true;
    };
    std::vector<uint8_t> in(LZO2_MEMBER_BLOCK), out(LZO2_MEMBER_BLOCK);
    const lzo2_member_buffers buf{in.data(), LZO2_MEMBER_BLOCK, out.data(), LZO2_MEMBER_BLOCK};
    const lzo2_member_result r = lzo2_decode_member({read, write, &c}, static_cast<uint32_t>(stream.size()),
                                                    static_cast<uint32_t>(data.size()), buf);
    return r.status == LZO2_MEMBER_OK && c.out_off == data.size() && r.consumed == stream.size();
}

// The attribute bits a member keeps (not directory or volume).
constexpr unsigned KEPT_ATTR = PLAT_A_RDONLY | PLAT_A_HIDDEN | PLAT_A_SYSTEM | PLAT_A_ARCH;

// A record body under construction: the fixed fields, zero until set at
// their record offsets (archive/zub_format.h), then the variable part
// appended behind them.
struct body {
    std::vector<uint8_t> b;

    body() = default;
    explicit body(std::size_t fixed_end) : b(fixed_end - ZUB_HEAD)
    {
        b[0] = ZUB_HDRTYPE;
        b[1] = static_cast<uint8_t>(fixed_end);  // varofs
    }

    void put16(std::size_t at, unsigned v)
    {
        b[at - ZUB_HEAD] = static_cast<uint8_t>(v & 0xFF);
        b[at - ZUB_HEAD + 1] = static_cast<uint8_t>(v >> 8 & 0xFF);
    }
    void put32(std::size_t at, uint32_t v)
    {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    }
    void u8(unsigned v) { b.push_back(static_cast<uint8_t>(v)); }
    void u16(unsigned v)
    {
        u8(v & 0xFF);
        u8(v >> 8 & 0xFF);
    }
    void text(const std::string &s) { b.insert(b.end(), s.begin(), s.end()); }
};

// The whole record: head, body and the body's check.
std::vector<uint8_t> record(uint16_t kind, const body &bd)
{
    std::vector<uint8_t> r = {'Y', 'V', static_cast<uint8_t>(kind & 0xFF),
                              static_cast<uint8_t>(kind >> 8)};
    const std::size_t L = bd.b.size() + 2;
    r.push_back(static_cast<uint8_t>(L & 0xFF));
    r.push_back(static_cast<uint8_t>(L >> 8));
    r.insert(r.end(), bd.b.begin(), bd.b.end());
    const uint16_t check = hdr_check(bd.b.data(), static_cast<uint16_t>(bd.b.size()));
    r.push_back(static_cast<uint8_t>(check & 0xFF));
    r.push_back(static_cast<uint8_t>(check >> 8));
    return r;
}

std::vector<uint8_t> start_record(uint32_t ctime, uint32_t cdirofs, const std::string &origname)
{
    body bd(SOA_FIXED_END);
    bd.put32(SOA_CTIME, ctime);
    bd.put32(SOA_CDIROFS, cdirofs);
    bd.u8(static_cast<unsigned>(origname.size()));
    bd.text(origname);
    bd.u16(0);  // comment
    bd.u16(0);  // further text
    return record(ZUB_START, bd);
}

// Where local_header and central_dir keep the member fields they share.
struct member_layout {
    std::size_t fixed_end, mtime, crc, size, csize, attr, method;
};
constexpr member_layout LOCAL_FIELDS = {LH_FIXED_END, LH_MTIME, LH_CRC, LH_SIZE, LH_CSIZE, LH_ATTR, LH_METHOD};
constexpr member_layout CENTRAL_FIELDS = {CD_FIXED_END, CD_MTIME, CD_CRC, CD_SIZE, CD_CSIZE, CD_ATTR, CD_METHOD};

// A local_header or central_dir body with the member's fields and name.
body member_body(const member_layout &at, const zub_write_member &m, uint32_t crc)
{
    body bd(at.fixed_end);
    bd.put32(at.mtime, m.mtime);
    bd.put32(at.crc, crc);
    bd.put32(at.size, m.size);
    bd.put32(at.csize, m.csize);
    bd.put16(at.attr, m.attr);
    bd.b[at.method - ZUB_HEAD] = static_cast<uint8_t>(m.method);
    bd.u16(static_cast<unsigned>(m.name.size()));
    bd.text(m.name);
    return bd;
}

struct writer {
    int handle = -1;
    uint64_t pos = 0;
    zub_write_list *list = nullptr;
    zub_write_stats *stats = nullptr;
    std::vector<uint8_t> chunk = std::vector<uint8_t>(1 << 16);  // reading buffer
};

int fail(writer &w, int result, const std::string &why)
{
    w.stats->why = why;
    return result;
}

// A file that cannot be archived: left out when the list keeps going,
// else the end of the whole archive.
int leave_out(zub_write_list &l, int result, const std::string &name, const std::string &why)
{
    if (l.keep_going) {
        l.left_out.push_back({name, why});
        return ZUB_W_OK;
    }
    l.why = (name.empty() ? "." : name) + ": " + why;
    return result;
}

std::string errtext()
{
    return plat_strerror(plat_errno);
}

// The last level of a DOS path (after the last '\\', '/' or ':'), with
// trailing separators ignored.
std::string last_level(const std::string &path)
{
    std::size_t end = path.size();
    while (end > 0 && (path[end - 1] == '\\' || path[end - 1] == '/'))
        end--;
    std::size_t start = end;
    while (start > 0 && path[start - 1] != '\\' && path[start - 1] != '/' && path[start - 1] != ':')
        start--;
    return path.substr(start, end - start);
}

std::string join(const std::string &dir, const std::string &name)
{
    if (dir.empty())
        return name;
    const char last = dir.back();
    return last == '\\' || last == '/' || last == ':' ? dir + name : dir + '\\' + name;
}

int add_source(zub_write_list &l, const std::string &path, const std::string &name, unsigned attr)
{
    std::string host;
    if (plat_host_path(path.c_str(), &host) != 0)
        return leave_out(l, ZUB_W_READ, name, errtext());
    if (host == l.archive_host)
        return ZUB_W_OK;
    if (name.size() > ZUB_MAX_NAME)
        return leave_out(l, ZUB_W_NAME, name, "member name longer than 80 bytes");
    if (zub_name_has_no_dos_form(name))
        return leave_out(l, ZUB_W_NAME, name, "a character no DOS name may hold");
    if (l.sources.size() >= ZUB_MAX_MEMBERS)
        return leave_out(l, ZUB_W_TOO_MANY, name, "beyond the 4096 members an archive holds");
    l.sources.push_back({path, host, name, static_cast<uint16_t>(attr & KEPT_ATTR)});
    return ZUB_W_OK;
}

int gather(zub_write_list &l, const std::string &path, const std::string &name, int depth)
{
    unsigned attr = 0;
    if (plat_getattr(path.c_str(), &attr) != 0)
        return leave_out(l, ZUB_W_READ, name, errtext());
    if (!(attr & PLAT_A_DIR))
        return add_source(l, path, name, attr);
    // Links are followed by the platform layer; a folder that contains
    // itself through one would never end.
    if (depth > 64)
        return leave_out(l, ZUB_W_READ, name, "folders nested too deeply");
    std::vector<plat_findrec> entries;
    if (plat_listdir(path.c_str(), PLAT_A_HIDDEN | PLAT_A_SYSTEM | PLAT_A_DIR, &entries) != 0)
        return leave_out(l, ZUB_W_READ, name, errtext());
    for (const plat_findrec &e : entries) {
        const std::string child = join(path, e.name);
        const std::string child_name = name.empty() ? std::string(e.name) : name + '\\' + e.name;
        const int r = gather(l, child, child_name, depth + 1);
        if (r != ZUB_W_OK)
            return r;
    }
    return ZUB_W_OK;
}

int write_out(writer &w, const uint8_t *p, std::size_t n)
{
    while (n > 0) {
        const long k = plat_write(w.handle, p, n);
        if (k <= 0)
            return fail(w, ZUB_W_WRITE, "writing the archive: " + (k < 0 ? errtext() : "disk full"));
        p += k;
        n -= static_cast<std::size_t>(k);
        w.pos += static_cast<uint64_t>(k);
    }
    if (w.pos > 0xFFFFFFFFu)
        return fail(w, ZUB_W_TOO_BIG, "the archive grows beyond 4 GiB");
    return ZUB_W_OK;
}

int write_out(writer &w, const std::vector<uint8_t> &v)
{
    return write_out(w, v.data(), v.size());
}

// The file's DOS date and time as seconds since 1970, in local time.
uint32_t file_time(int handle)
{
    uint16_t date = 0, time = 0;
    if (plat_get_ftime(handle, &date, &time) != 0)
        return 0;
    const plat_tm tm = plat_dos_tm(date, time);
    const int64_t t = plat_mktime(&tm);
    return t < 0 ? 0 : t > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(t);
}

int read_file(writer &w, const zub_write_source &s, std::vector<uint8_t> *data, zub_write_member *m)
{
    const int h = plat_open_host(s.host.c_str());
    if (h < 0)
        return fail(w, ZUB_W_READ, s.path + ": " + errtext());
    // Known too big before it is read into memory.
    const long end = plat_seek(h, 0, PLAT_SEEK_END);
    if (end > 0xFFFFFFFFL || (end >= 0 && plat_seek(h, 0, PLAT_SEEK_SET) != 0)) {
        plat_close(h);
        return fail(w, ZUB_W_TOO_BIG, s.path + ": larger than 4 GiB");
    }
    m->mtime = file_time(h);
    data->clear();
    std::vector<uint8_t> &chunk = w.chunk;
    for (;;) {
        const long k = plat_read(h, chunk.data(), chunk.size());
        if (k < 0) {
            const std::string why = s.path + ": " + errtext();
            plat_close(h);
            return fail(w, ZUB_W_READ, why);
        }
        if (k == 0)
            break;
        data->insert(data->end(), chunk.begin(), chunk.begin() + k);
        if (data->size() > 0xFFFFFFFFu) {
            plat_close(h);
            return fail(w, ZUB_W_TOO_BIG, s.path + ": larger than 4 GiB");
        }
    }
    plat_close(h);
    m->attr = s.attr;
    m->size = static_cast<uint32_t>(data->size());
    return ZUB_W_OK;
}

struct placed {
    uint32_t local_pos;
    uint32_t crc;
};

int write_members(writer &w, bool store_only, std::vector<placed> *where)
{
    zub_write_stats &st = *w.stats;
    std::vector<uint8_t> data, packed;
    for (const zub_write_source &s : w.list->sources) {
        zub_write_member m;
        m.name = s.name;
        int r = read_file(w, s, &data, &m);
        // A file that went or grew since it was listed.
        if ((r == ZUB_W_READ || r == ZUB_W_TOO_BIG) && w.list->keep_going) {
            const std::string head = s.path + ": ";
            w.list->left_out.push_back({s.name, st.why.compare(0, head.size(), head) == 0
                                                    ? st.why.substr(head.size()) : st.why});
            st.why.clear();
            continue;
        }
        if (r != ZUB_W_OK)
            return r;
        const uint32_t crc = ~crc32_update(data.data(), m.size, CRC32_PRESET);
        const uint8_t *stored = data.data();
        m.method = METHOD_STORED;
        m.csize = m.size;
        if (!store_only && m.size > 0) {
            lzo2_enc_result er{};
            const int e = lzo2_encode(data.data(), data.size(), &packed, &er);
            m.another_coding = er.another_coding;
            m.stored_unsafe = e != LZO2_ENC_OK;
            if (e == LZO2_ENC_OK && packed.size() < data.size()) {
                if (tamper_hook)
                    tamper_hook(&packed);
                m.roundtrip_failed = !decodes_back(packed, data);
            }
            if (e == LZO2_ENC_OK && packed.size() < data.size() && !m.roundtrip_failed) {
                m.method = METHOD_LZO2;
                m.csize = static_cast<uint32_t>(packed.size());
                stored = packed.data();
            }
        }
        where->push_back({static_cast<uint32_t>(w.pos), crc});
        r = write_out(w, record(ZUB_LOCAL_HEADER, member_body(LOCAL_FIELDS, m, crc)));
        if (r == ZUB_W_OK)
            r = write_out(w, stored, m.csize);
        if (r != ZUB_W_OK)
            return r;
        st.in_bytes += m.size;
        (m.method == METHOD_LZO2 ? st.compressed : st.stored)++;
        st.another_coding += m.another_coding;
        st.stored_unsafe += m.stored_unsafe;
        st.roundtrip_checked += m.method == METHOD_LZO2 || m.roundtrip_failed;
        st.roundtrip_failed += m.roundtrip_failed;
        if (w.list->progress)
            w.list->progress(true, m.size);
        st.members.push_back(std::move(m));
    }
    return ZUB_W_OK;
}

int write_directory(writer &w, const std::vector<placed> &where)
{
    for (std::size_t i = 0; i < w.stats->members.size(); i++) {
        const zub_write_member &m = w.stats->members[i];
        body bd = member_body(CENTRAL_FIELDS, m, where[i].crc);
        bd.put32(CD_LHDIST, static_cast<uint32_t>(w.pos) - where[i].local_pos);
        const int r = write_out(w, record(ZUB_CENTRAL_DIR, bd));
        if (r != ZUB_W_OK)
            return r;
    }
    return write_out(w, record(ZUB_CENTRAL_END, body{}));
}

int write_archive(writer &w, const char *archive, bool store_only)
{
    const std::string origname = last_level(archive);
    if (origname.size() > 255)
        return fail(w, ZUB_W_NAME, "archive name longer than 255 bytes");
    w.handle = plat_create(archive, false);
    if (w.handle < 0)
        return fail(w, ZUB_W_CREATE, std::string(archive) + ": " + errtext());
    int r = write_out(w, start_record(0, 0, origname));
    std::vector<placed> where;
    if (r == ZUB_W_OK)
        r = write_members(w, store_only, &where);
    const uint32_t cdirofs = static_cast<uint32_t>(w.pos);
    if (r == ZUB_W_OK)
        r = write_directory(w, where);
    if (r == ZUB_W_OK) {
        uint32_t ctime = 0;
        for (const zub_write_member &m : w.stats->members)
            ctime = std::max(ctime, m.mtime);
        const uint64_t end = w.pos;
        if (plat_seek(w.handle, 0, PLAT_SEEK_SET) != 0)
            r = fail(w, ZUB_W_WRITE, "writing the archive: " + errtext());
        else
            r = write_out(w, start_record(ctime, cdirofs, origname));
        w.pos = end;
    }
    if (plat_close(w.handle) != 0 && r == ZUB_W_OK)
        r = fail(w, ZUB_W_WRITE, "writing the archive: " + errtext());
    w.handle = -1;
    return r;
}

}  // namespace

int zub_write_begin(zub_write_list *list, const char *dos_archive_path, bool keep_going)
{
    *list = {};
    list->keep_going = keep_going;
    if (plat_host_path(dos_archive_path, &list->archive_host) != 0) {
        list->why = std::string(dos_archive_path) + ": " + errtext();
        return ZUB_W_CREATE;
    }
    return ZUB_W_OK;
}

int zub_write_add(zub_write_list *list, const char *dos_path, const std::string &name)
{
    return gather(*list, dos_path, name, 0);
}

int zub_write_finish(zub_write_list *list, const char *dos_archive_path, bool store_only,
                     zub_write_stats *stats)
{
    zub_write_stats local;
    writer w;
    w.list = list;
    w.stats = stats ? stats : &local;
    *w.stats = {};
    if (list->sources.empty() && !list->left_out.empty()) {
        w.stats->left_out = list->left_out;
        return fail(w, ZUB_W_NOTHING, "no file could be archived");
    }
    int r = write_archive(w, dos_archive_path, store_only);
    w.stats->left_out = list->left_out;
    if (r == ZUB_W_OK && w.stats->members.empty() && !list->left_out.empty())
        r = fail(w, ZUB_W_NOTHING, "no file could be archived");
    if (r != ZUB_W_OK) {
        if (r != ZUB_W_CREATE)
            plat_unlink(dos_archive_path);
        w.stats->members.clear();
        return r;
    }
    w.stats->out_bytes = w.pos;
    return list->left_out.empty() ? ZUB_W_OK : ZUB_W_LEFT_OUT;
}

int zub_write_archive(const char *dos_archive_path, const char *const *dos_files, int n,
                      bool store_only, zub_write_stats *stats)
{
    zub_write_list list;
    int r = zub_write_begin(&list, dos_archive_path, false);
    for (int i = 0; i < n && r == ZUB_W_OK; i++)
        r = zub_write_add(&list, dos_files[i], last_level(dos_files[i]));
    if (r != ZUB_W_OK) {
        if (stats) {
            *stats = {};
            stats->why = list.why;
        }
        return r;
    }
    return zub_write_finish(&list, dos_archive_path, store_only, stats);
}

void zub_write_set_tamper(zub_write_tamper_fn fn)
{
    tamper_hook = fn;
}
