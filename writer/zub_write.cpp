// The archive writer: walks the files and folders it is given, writes each
// member's local_header with its data as the file is met, then the central
// directory and its end, and finally the start_of_archive again with the
// directory's offset; the file it writes takes the archive's name only then.
#include "writer/zub_write.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "archive/zub_format.h"
#include "decompress/crc32.h"
#include "decompress/lzo2_member.h"
#include "platform/platform.h"
#include "writer/lzo2_encode.h"

namespace {

zub_write_tamper_fn tamper_hook = nullptr;
lzo2_enc_params enc_params;  // zub_write_set_params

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

int fail(zub_write_list &l, int result, const std::string &why)
{
    l.stats.why = why;
    l.why = why;
    l.failed = result;
    return result;
}

std::string errtext()
{
    return plat_strerror(plat_errno);
}

void report(zub_write_list &l, const zub_write_skip &skip, uint32_t files)
{
    l.stats.left_out.push_back(skip);
    l.stats.left_out_files += files;
    if (l.report)
        l.report(l.report_ctx, skip);
}

int settle(zub_write_list &l);

// A file that cannot be archived: left out when the list keeps going,
// else the end of the whole archive.
int leave_out(zub_write_list &l, int result, const std::string &shown, const std::string &why)
{
    if (settle(l) != ZUB_W_OK)
        return l.failed;
    if (l.keep_going) {
        report(l, {shown, why}, 1);
        return ZUB_W_OK;
    }
    return fail(l, result, (shown.empty() ? "." : shown) + ": " + why);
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

int write_out(zub_write_list &l, const uint8_t *p, std::size_t n)
{
    while (n > 0) {
        const long k = plat_write(l.file.handle, p, n);
        if (k <= 0)
            return fail(l, ZUB_W_WRITE, "writing the archive: " + (k < 0 ? errtext() : "disk full"));
        p += k;
        n -= static_cast<std::size_t>(k);
        l.pos += static_cast<uint64_t>(k);
    }
    if (l.pos > 0xFFFFFFFFu)
        return fail(l, ZUB_W_TOO_BIG, "the archive grows beyond 4 GiB");
    return ZUB_W_OK;
}

int write_out(zub_write_list &l, const std::vector<uint8_t> &v)
{
    return write_out(l, v.data(), v.size());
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

// Reads the open file h whole into data: ZUB_W_OK, or ZUB_W_TOO_BIG or
// ZUB_W_READ with why.
int read_file(int h, std::vector<uint8_t> *data, zub_write_member *m, std::string *why)
{
    // Known too big before it is read into memory.
    const long end = plat_seek(h, 0, PLAT_SEEK_END);
    if (end > 0xFFFFFFFFL)
        return *why = "larger than 4 GiB", ZUB_W_TOO_BIG;
    unsigned attr = 0;
    if (end < 0 || plat_seek(h, 0, PLAT_SEEK_SET) != 0 || plat_get_fattr(h, &attr) != 0)
        return *why = errtext(), ZUB_W_READ;
    m->attr = static_cast<uint16_t>(attr & KEPT_ATTR);
    m->mtime = file_time(h);
    data->clear();
    data->reserve(static_cast<std::size_t>(end));
    uint8_t chunk[1 << 16];
    for (;;) {
        const long k = plat_read(h, chunk, sizeof chunk);
        if (k < 0)
            return *why = errtext(), ZUB_W_READ;
        if (k == 0)
            break;
        data->insert(data->end(), chunk, chunk + k);
        if (data->size() > 0xFFFFFFFFu)
            return *why = "larger than 4 GiB", ZUB_W_TOO_BIG;
    }
    m->size = static_cast<uint32_t>(data->size());
    return ZUB_W_OK;
}

// A member read and not yet written: its fields, its bytes and, once
// packed, the form to store.
struct pending_member {
    zub_write_member m;
    std::vector<uint8_t> data, packed;
    uint32_t crc = 0;
    std::size_t held = 0;      // bytes it counts against the pool's bound
    bool done = false;         // packed (under the pool's lock)
    std::exception_ptr error;  // what packing threw, thrown again by the writing thread
};

// Chooses how the member is stored (m.method, m.csize and the flags) and
// leaves the compressed form in packed. Touches nothing but p: it runs on
// worker threads.
void pack(pending_member &p, bool store_only, const lzo2_enc_params &params, zub_write_tamper_fn tamper)
{
    zub_write_member &m = p.m;
    p.crc = ~crc32_update(p.data.data(), m.size, CRC32_PRESET);
    m.method = METHOD_STORED;
    m.csize = m.size;
    if (store_only || m.size == 0)
        return;
    lzo2_enc_result er{};
    const int e = lzo2_encode(p.data.data(), p.data.size(), &p.packed, &er, params);
    m.another_coding = er.another_coding;
    m.stored_unsafe = e != LZO2_ENC_OK;
    if (e == LZO2_ENC_OK && p.packed.size() < p.data.size()) {
        if (tamper)
            tamper(&p.packed);
        m.roundtrip_failed = !decodes_back(p.packed, p.data);
    }
    if (e == LZO2_ENC_OK && p.packed.size() < p.data.size() && !m.roundtrip_failed) {
        m.method = METHOD_LZO2;
        m.csize = static_cast<uint32_t>(p.packed.size());
        std::vector<uint8_t>().swap(p.data);  // the packed form is what is written
    } else {
        std::vector<uint8_t>().swap(p.packed);
    }
}

// Writes the packed member p: its local_header and data.
int put_member(zub_write_list &l, pending_member &p)
{
    zub_write_stats &st = l.stats;
    zub_write_member &m = p.m;
    const uint8_t *stored = m.method == METHOD_LZO2 ? p.packed.data() : p.data.data();
    l.where.push_back({static_cast<uint32_t>(l.pos), p.crc});
    int r = write_out(l, record(ZUB_LOCAL_HEADER, member_body(LOCAL_FIELDS, m, p.crc)));
    if (r == ZUB_W_OK)
        r = write_out(l, stored, m.csize);
    if (r != ZUB_W_OK)
        return r;
    st.in_bytes += m.size;
    (m.method == METHOD_LZO2 ? st.compressed : st.stored)++;
    st.another_coding += m.another_coding;
    st.stored_unsafe += m.stored_unsafe;
    st.roundtrip_checked += m.method == METHOD_LZO2 || m.roundtrip_failed;
    st.roundtrip_failed += m.roundtrip_failed;
    if (l.progress)
        l.progress(true, m.size);
    st.members.push_back(std::move(m));
    return ZUB_W_OK;
}

}  // namespace

// Members wait in the order met; workers pack them in any order, and the
// writing thread writes the oldest once it is packed. The members waiting
// hold at most HELD_BYTES of file data (one member alone may hold more, as
// it would without workers) and are at most MAX_WAITING per worker, so
// memory stays bounded whatever the files.
struct zub_write_pool {
    static constexpr std::size_t HELD_BYTES = std::size_t(16) << 20;
    static constexpr std::size_t MAX_WAITING = 16;

    // Copied when the archive is begun, so the workers read no setting
    // that another thread could change.
    bool store_only = false;
    lzo2_enc_params params;
    zub_write_tamper_fn tamper = nullptr;

    std::mutex mu;
    std::condition_variable wanted;                     // a member to pack, or the end
    std::condition_variable packed;                     // a member is packed
    std::deque<std::unique_ptr<pending_member>> order;  // archive order, oldest first
    std::deque<pending_member *> todo;                  // not yet taken by a worker
    std::size_t held = 0;
    bool ending = false;
    std::vector<std::thread> workers;

    zub_write_pool(int jobs, bool store, const lzo2_enc_params &p, zub_write_tamper_fn t)
        : store_only(store), params(p), tamper(t)
    {
        workers.reserve(static_cast<std::size_t>(jobs));
        // A host that gives fewer threads (a small address space) gets
        // fewer workers; with none the members are packed by the caller.
        try {
            for (int i = 0; i < jobs; i++)
                workers.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
        }
    }
    ~zub_write_pool() { stop(); }
    zub_write_pool(const zub_write_pool &) = delete;
    zub_write_pool &operator=(const zub_write_pool &) = delete;

    void stop()
    {
        {
            const std::lock_guard<std::mutex> lock(mu);
            ending = true;
        }
        wanted.notify_all();
        for (std::thread &w : workers)
            w.join();
        workers.clear();
    }

    void work()
    {
        // An ending signal is handled on the writing thread, which knows
        // the file being written.
        plat_thread_holds_signals();
        for (;;) {
            pending_member *p;
            {
                std::unique_lock<std::mutex> lock(mu);
                wanted.wait(lock, [this] { return ending || !todo.empty(); });
                if (ending)
                    return;
                p = todo.front();
                todo.pop_front();
            }
            try {
                pack(*p, store_only, params, tamper);
            } catch (...) {
                p->error = std::current_exception();
            }
            {
                const std::lock_guard<std::mutex> lock(mu);
                p->done = true;
            }
            packed.notify_all();
        }
    }

    bool full(std::size_t more)
    {
        return !order.empty() && (held + more > HELD_BYTES || order.size() >= MAX_WAITING * workers.size());
    }
};

void zub_write_pool_end::operator()(zub_write_pool *pool) const
{
    delete pool;
}

namespace {

// Waits for the oldest waiting member and writes it.
int put_oldest(zub_write_list &l)
{
    zub_write_pool &pool = *l.pool;
    std::unique_ptr<pending_member> p;
    {
        std::unique_lock<std::mutex> lock(pool.mu);
        pool.packed.wait(lock, [&] { return pool.order.front()->done; });
        p = std::move(pool.order.front());
        pool.order.pop_front();
        pool.held -= p->held;
    }
    if (p->error)
        std::rethrow_exception(p->error);
    return put_member(l, *p);
}

// Writes every member waiting: the archive is then as far as the files met,
// and a report comes after the members met before it, as without workers.
int settle(zub_write_list &l)
{
    while (l.failed == ZUB_W_OK && l.pool && !l.pool->order.empty())
        put_oldest(l);
    return l.failed;
}

// Writes the member name from the file h (closed here), or with workers
// hands it to them. *taken: the name is a member's now.
int write_member(zub_write_list &l, int h, const std::string &name, const std::string &shown, bool *taken)
{
    auto p = std::make_unique<pending_member>();
    p->m.name = name;
    std::string why;
    const int got = read_file(h, &p->data, &p->m, &why);
    plat_close(h);
    if (got != ZUB_W_OK)
        return leave_out(l, got, shown, why);
    if (!l.pool) {
        pack(*p, l.store_only, enc_params, tamper_hook);
        const int r = put_member(l, *p);
        *taken = r == ZUB_W_OK;
        return r;
    }
    zub_write_pool &pool = *l.pool;
    p->held = p->data.size();
    while (l.failed == ZUB_W_OK && pool.full(p->held))
        put_oldest(l);
    if (l.failed != ZUB_W_OK)
        return l.failed;
    {
        const std::lock_guard<std::mutex> lock(pool.mu);
        pool.todo.push_back(p.get());
        pool.held += p->held;
        pool.order.push_back(std::move(p));
    }
    pool.wanted.notify_one();
    *taken = true;
    return ZUB_W_OK;
}

// The file entry e of the walk t, as member name.
int add_file(zub_write_list &l, plat_tree &t, const plat_tree_entry &e, const std::string &name,
             const std::string &shown)
{
    for (const plat_file_id &id : l.archive_ids) {
        if (id == e.id)
            return ZUB_W_OK;
    }
    if (name.size() > ZUB_MAX_NAME)
        return leave_out(l, ZUB_W_NAME, shown, "member name longer than 80 bytes");
    if (zub_name_has_no_dos_form(name))
        return leave_out(l, ZUB_W_NAME, shown, "a character no DOS name may hold");
    if (l.stats.members.size() + (l.pool ? l.pool->order.size() : 0) >= ZUB_MAX_MEMBERS) {
        // Said once at the end, with the count: there can be thousands.
        if (!l.keep_going)
            return settle(l) != ZUB_W_OK
                       ? l.failed
                       : fail(l, ZUB_W_TOO_MANY, shown + ": beyond the 4096 members an archive holds");
        if (l.beyond++ == 0)
            l.beyond_first = shown;
        return ZUB_W_OK;
    }
    // The reader finds members without regard to case: two names that
    // differ only in case would be one file where they are extracted.
    std::string folded = name;
    for (char &c : folded)
        c = static_cast<char>(plat_upper(static_cast<unsigned char>(c)));
    const auto earlier = l.taken.find(folded);
    if (earlier != l.taken.end()) {
        const zub_write_list::taken_name &before = earlier->second;
        return leave_out(l, ZUB_W_NAME, shown,
                         before.name == name ? "the same member name as " + before.path
                                             : "the name of " + before.path + " but for letter case");
    }
    const int h = plat_tree_open_file(&t);
    if (h < 0)
        return leave_out(l, ZUB_W_READ, shown, errtext());
    bool taken = false;
    const int r = write_member(l, h, name, shown, &taken);
    if (taken)
        l.taken.emplace(folded, zub_write_list::taken_name{name, shown});
    return r;
}

// Why the entry e, which is not a file or folder to archive, is left out.
std::string unusable(const plat_tree_entry &e)
{
    switch (e.kind) {
    case PLAT_TREE_FIFO:
        return "a FIFO, not a regular file";
    case PLAT_TREE_DEVICE:
        return "a device, not a regular file";
    case PLAT_TREE_SOCKET:
        return "a socket, not a regular file";
    }
    if (e.err == PLAT_EBADLINK)
        return "a link that leads outside the folder";
    if (e.err == ELOOP)
        return "a link to a folder that holds it";
    if (e.err == ENOENT)
        return e.link ? "a link that leads nowhere" : e.depth == 0 ? "no such file or folder" : plat_strerror(e.err);
    return plat_strerror(e.err);
}

std::string join(const std::string &dir, const std::string &name)
{
    return dir.empty() ? name : name.empty() ? dir : dir + '\\' + name;
}

}  // namespace

std::string zub_write_dos_level(const std::string &host, std::string *dos)
{
    if (host.find('\\') != std::string::npos)
        return "a character no DOS name may hold";
    if (plat_host_name_to_dos(host, dos) == 0)
        return {};
    return plat_errno == PLAT_EBADUTF8 ? "the name is not valid UTF-8" : "the name has no DOS (code page 437) form";
}

int zub_write_begin(zub_write_list *list, const char *dos_archive_path, bool keep_going, bool store_only)
{
    zub_write_list &l = *list;
    l.pool.reset();
    plat_newfile_discard(&l.file);
    l.keep_going = keep_going;
    l.store_only = store_only;
    l.why.clear();
    l.pos = 0;
    l.archive_ids[0] = l.archive_ids[1] = {};
    l.where.clear();
    l.taken.clear();
    l.beyond_first.clear();
    l.beyond = 0;
    l.failed = ZUB_W_OK;
    l.stats = {};
    l.origname = last_level(dos_archive_path);
    if (l.origname.size() > 255)
        return fail(l, ZUB_W_CREATE, "archive name longer than 255 bytes");
    // A read-only archive is kept, as a create would keep it.
    unsigned attr = 0;
    if (plat_getattr(dos_archive_path, &attr) == 0 && (attr & PLAT_A_RDONLY) && !(attr & PLAT_A_DIR))
        return fail(l, ZUB_W_CREATE, std::string(dos_archive_path) + ": " + plat_strerror(EACCES));
    const int old = plat_open(dos_archive_path, PLAT_O_RDONLY);
    if (old >= 0) {
        plat_file_identity(old, &l.archive_ids[0]);
        plat_close(old);
    }
    if (plat_newfile_open(dos_archive_path, false, &l.file) != 0 || plat_file_identity(l.file.handle, &l.archive_ids[1]) != 0) {
        const std::string why = std::string(dos_archive_path) + ": " + errtext();
        plat_newfile_discard(&l.file);
        return fail(l, ZUB_W_CREATE, why);
    }
    if (write_out(l, start_record(0, 0, l.origname)) != ZUB_W_OK) {
        plat_newfile_discard(&l.file);
        return l.failed;
    }
    if (l.jobs > 1 && !store_only) {
        l.pool.reset(new zub_write_pool(l.jobs, store_only, enc_params, tamper_hook));
        if (l.pool->workers.empty())
            l.pool.reset();
    }
    return ZUB_W_OK;
}

void zub_write_leave_out(zub_write_list *list, const std::string &shown, const std::string &why)
{
    // A failure in a member before it ends the archive, as without workers.
    if (settle(*list) == ZUB_W_OK)
        report(*list, {shown, why}, 1);
}

int zub_write_add(zub_write_list *list, const std::string &host, const std::string &shown, const std::string &name)
{
    zub_write_list &l = *list;
    if (l.failed != ZUB_W_OK || l.file.handle < 0)
        return l.failed != ZUB_W_OK ? l.failed : fail(l, ZUB_W_CREATE, "no archive begun");
    plat_tree t;
    if (plat_tree_open(host.c_str(), &t) != 0)
        return leave_out(l, ZUB_W_READ, shown, plat_errno == ENOENT ? "no such file or folder" : errtext());
    std::string base = shown;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::vector<std::string> levels;  // DOS names of the folders above the entry, below the start
    plat_tree_entry e;
    while (plat_tree_next(&t, &e) == 1) {
        const std::string at = e.depth == 0 ? shown : (base == "/" ? "/" : base + "/") + e.path;
        levels.resize(e.depth > 0 ? e.depth - 1 : 0);
        int r = ZUB_W_OK;
        std::string dos;
        std::string why = e.depth == 0 || (e.kind != PLAT_TREE_FILE && e.kind != PLAT_TREE_FOLDER)
                              ? std::string()
                              : zub_write_dos_level(e.name, &dos);
        if (e.kind != PLAT_TREE_FILE && e.kind != PLAT_TREE_FOLDER) {
            r = leave_out(l, ZUB_W_READ, at, unusable(e));
        } else if (!why.empty()) {
            r = leave_out(l, ZUB_W_NAME, at, why);
        } else if (e.kind == PLAT_TREE_FOLDER) {
            if (plat_tree_enter(&t) != 0)
                r = leave_out(l, ZUB_W_READ, at, errtext());
            else if (e.depth > 0)
                levels.push_back(dos);
        } else {
            std::string member = name;
            for (const std::string &level : levels)
                member = join(member, level);
            r = add_file(l, t, e, e.depth == 0 ? name : join(member, dos), at);
        }
        if (r != ZUB_W_OK)
            return r;
    }
    return ZUB_W_OK;
}

void zub_write_discard(zub_write_list *list)
{
    list->pool.reset();
    plat_newfile_discard(&list->file);
}

int zub_write_finish(zub_write_list *list, zub_write_stats *stats)
{
    zub_write_list &l = *list;
    settle(l);
    l.pool.reset();
    if (l.beyond > 0) {
        const std::string more = l.beyond == 1 ? "" : " and " + std::to_string(l.beyond - 1) + " files after it";
        report(l, {l.beyond_first + more, "beyond the 4096 members an archive holds"}, l.beyond);
    }
    int r = l.failed != ZUB_W_OK ? l.failed : l.file.handle < 0 ? fail(l, ZUB_W_CREATE, "no archive begun") : ZUB_W_OK;
    if (r == ZUB_W_OK && l.stats.members.empty() && l.stats.left_out_files > 0)
        r = fail(l, ZUB_W_NOTHING, "no file could be archived");
    const uint32_t cdirofs = static_cast<uint32_t>(l.pos);
    for (std::size_t i = 0; r == ZUB_W_OK && i < l.stats.members.size(); i++) {
        body bd = member_body(CENTRAL_FIELDS, l.stats.members[i], l.where[i].crc);
        bd.put32(CD_LHDIST, static_cast<uint32_t>(l.pos) - l.where[i].local_pos);
        r = write_out(l, record(ZUB_CENTRAL_DIR, bd));
    }
    if (r == ZUB_W_OK)
        r = write_out(l, record(ZUB_CENTRAL_END, body{}));
    if (r == ZUB_W_OK) {
        uint32_t ctime = 0;
        for (const zub_write_member &m : l.stats.members)
            ctime = std::max(ctime, m.mtime);
        const uint64_t end = l.pos;
        if (plat_seek(l.file.handle, 0, PLAT_SEEK_SET) != 0)
            r = fail(l, ZUB_W_WRITE, "writing the archive: " + errtext());
        else
            r = write_out(l, start_record(ctime, cdirofs, l.origname));
        l.pos = end;
    }
    if (r == ZUB_W_OK && plat_newfile_commit(&l.file) != 0)
        r = fail(l, ZUB_W_WRITE, "writing the archive: " + errtext());
    plat_newfile_discard(&l.file);
    if (r != ZUB_W_OK)
        l.stats.members.clear();
    else
        l.stats.out_bytes = l.pos;
    if (stats)
        *stats = l.stats;
    if (r != ZUB_W_OK)
        return r;
    return l.stats.left_out_files == 0 ? ZUB_W_OK : ZUB_W_LEFT_OUT;
}

int zub_write_archive(const char *dos_archive_path, const char *const *dos_files, int n,
                      bool store_only, zub_write_stats *stats)
{
    zub_write_list list;
    int r = zub_write_begin(&list, dos_archive_path, false, store_only);
    for (int i = 0; i < n && r == ZUB_W_OK; i++) {
        std::string host;
        if (plat_host_path(dos_files[i], &host) != 0)
            r = fail(list, ZUB_W_READ, std::string(dos_files[i]) + ": " + errtext());
        else
            r = zub_write_add(&list, host, dos_files[i], last_level(dos_files[i]));
    }
    return zub_write_finish(&list, stats);
}

void zub_write_set_tamper(zub_write_tamper_fn fn)
{
    tamper_hook = fn;
}

void zub_write_set_params(const lzo2_enc_params *params)
{
    enc_params = params ? *params : lzo2_enc_params{};
}
