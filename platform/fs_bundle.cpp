// A medium inside a file: the bundle's trailer and directory, handles on
// the files inside it, and a read-only drive that serves them.
#include "platform/fs_internal.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The first eight bytes of every trailer; a file whose last trailer-sized block does not start
// with them is not a bundle.
const char MAGIC[8] = {'D', 'R', 'A', 'L', 'M', 'E', 'D', '1'};
// Bounds that keep a damaged trailer from asking for absurd memory.
constexpr uint32_t MAX_FILES = 4096;
// With MAX_FILES, this caps the directory buffer a read allocates at 1 MiB.
constexpr uint32_t MAX_DIRECTORY = 1u << 20;

// Little-endian, low byte first: v = 0x0102 with bytes = 2 appends 0x02 then 0x01. Bytes above the
// count are dropped.
void put(std::string *out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out->push_back(char((v >> (8 * i)) & 0xFF));
}

// The inverse of put: p[0] ends lowest, so get(p, 2) on 0x02 0x01 gives 0x0102.
uint64_t get(const unsigned char *p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = (v << 8) | p[i];
    return v;
}

// Reads n bytes at pos, all of them.
bool read_at(int fd, void *buf, std::size_t n, uint64_t pos)
{
    auto *p = static_cast<unsigned char *>(buf);
    while (n > 0) {
        ssize_t got = pread(fd, p, n, off_t(pos));
        if (got < 0 && errno == EINTR)
            continue;
        // A read of 0 bytes means the file ends before the trailer or directory says it should, so
        // the medium counts as damaged rather than as a host error.
        if (got <= 0) {
            fs_fail(got == 0 ? PLAT_EBADBUNDLE : errno);
            return false;
        }
        p += got;
        pos += uint64_t(got);
        n -= std::size_t(got);
    }
    return true;
}

bool same_name(std::string_view a, std::string_view b)
{
    return fs_iequal(a, b);
}

}  // namespace

// Each entry is a 2-byte name length, the name, and 26 bytes of offset, size, date, time, attr and
// crc. The 40-byte trailer follows the directory. plat_bundle_read accepts the result only if it
// is written at dir_offset and ends the file, with every file between first and dir_offset.
std::string plat_bundle_tail(const std::vector<plat_bundle_file> &files, uint64_t first, uint64_t dir_offset,
                             plat_crc_fn crc)
{
    std::string dir;
    for (const plat_bundle_file &f : files) {
        put(&dir, f.name.size(), 2);
        dir += f.name;
        put(&dir, f.offset, 8);
        put(&dir, f.size, 8);
        put(&dir, f.date, 2);
        put(&dir, f.time, 2);
        put(&dir, f.attr, 2);
        put(&dir, f.crc, 4);
    }
    std::string trailer(MAGIC, sizeof MAGIC);
    put(&trailer, dir_offset, 8);
    put(&trailer, dir.size(), 4);
    put(&trailer, crc(dir.data(), dir.size()), 4);
    put(&trailer, files.size(), 4);
    put(&trailer, first, 8);
    // The trailer's own check covers the 36 bytes before it.
    put(&trailer, crc(trailer.data(), trailer.size()), 4);
    return dir + trailer;
}

// Returns 0 or -1 with plat_errno set. The files vector is cleared first, but on failure it may
// hold the entries parsed before the failure.
int plat_bundle_read(int h, plat_crc_fn crc, std::vector<plat_bundle_file> *files, uint64_t *first)
{
    files->clear();
    // A range handle is a duplicate of its bundle's descriptor, so fstat and pread would see the
    // outer bundle; such a handle is refused.
    if (fs_range_of(h))
        return fs_fail(PLAT_ENOTBUNDLE);
    struct stat st;
    if (fstat(h, &st) != 0)
        return fs_fail(errno);
    if (!S_ISREG(st.st_mode) || uint64_t(st.st_size) < PLAT_BUNDLE_TRAILER)
        return fs_fail(PLAT_ENOTBUNDLE);
    const uint64_t end = uint64_t(st.st_size) - PLAT_BUNDLE_TRAILER;
    unsigned char t[PLAT_BUNDLE_TRAILER];
    if (!read_at(h, t, sizeof t, end))
        return -1;
    if (std::memcmp(t, MAGIC, sizeof MAGIC) != 0)
        return fs_fail(PLAT_ENOTBUNDLE);
    const uint64_t dir_offset = get(t + 8, 8);
    const uint32_t dir_size = uint32_t(get(t + 16, 4));
    const uint32_t dir_crc = uint32_t(get(t + 20, 4));
    const uint32_t count = uint32_t(get(t + 24, 4));
    const uint64_t start = get(t + 28, 8);
    // dir_offset > end is tested before end - dir_offset, so the subtraction cannot wrap. The
    // directory must end exactly where the trailer begins: with a 1000-byte file and a 40-byte
    // trailer, end is 960, and a 60-byte directory must start at 900.
    if (uint32_t(get(t + 36, 4)) != crc(t, 36) || dir_size > MAX_DIRECTORY || count > MAX_FILES ||
        dir_offset > end || end - dir_offset != dir_size || start > dir_offset)
        return fs_fail(PLAT_EBADBUNDLE);
    std::vector<unsigned char> dir(dir_size);
    if (!read_at(h, dir.data(), dir.size(), dir_offset))
        return -1;
    if (crc(dir.data(), dir.size()) != dir_crc)
        return fs_fail(PLAT_EBADBUNDLE);

    std::size_t at = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (dir.size() - at < 2)
            return fs_fail(PLAT_EBADBUNDLE);
        const std::size_t len = std::size_t(get(&dir[at], 2));
        // The earlier test keeps dir.size() - at - 2 from wrapping, and len is at most 65535, so
        // len + 26 cannot overflow.
        if (dir.size() - at - 2 < len + 26)
            return fs_fail(PLAT_EBADBUNDLE);
        plat_bundle_file f;
        f.name.assign(reinterpret_cast<const char *>(&dir[at + 2]), len);
        const unsigned char *p = &dir[at + 2 + len];
        f.offset = get(p, 8);
        f.size = get(p + 8, 8);
        f.date = uint16_t(get(p + 16, 2));
        f.time = uint16_t(get(p + 18, 2));
        f.attr = unsigned(get(p + 20, 2));
        f.crc = uint32_t(get(p + 22, 4));
        at += 2 + len + 26;
        // Each file lies in the medium's part of the file, under a name of
        // one DOS level, once.
        const bool inside = f.offset >= start && f.offset <= dir_offset && f.size <= dir_offset - f.offset;
        // This check is quadratic, but count is at most 4096. It uses the same comparison as
        // find_file, so each lookup finds at most one entry.
        const bool unique = std::none_of(files->begin(), files->end(), [&](const plat_bundle_file &o) {
            return same_name(o.name, f.name);
        });
        if (!inside || !plat_dos_name_ok(f.name) || !unique)
            return fs_fail(PLAT_EBADBUNDLE);
        files->push_back(std::move(f));
    }
    // Bytes left after count entries make the directory damaged.
    if (at != dir.size())
        return fs_fail(PLAT_EBADBUNDLE);
    if (first)
        *first = start;
    return 0;
}

namespace {

// A range handle on f inside the bundle open as fd: a handle of its own (a
// duplicate), so closing it leaves the bundle open.
int open_range(int fd, const plat_bundle_file &f)
{
    // The duplicate closes on exec. Reads use pread at base plus pos, so the file offset it shares
    // with the bundle does not matter.
    int h = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (h < 0)
        return fs_fail(errno);
    // plat_read, plat_seek and plat_get_ftime look this up by handle, and plat_close removes it.
    fs.ranges.push_back(fs_range{h, f.offset, f.size, 0, f.date, f.time});
    return h;
}

// The pointer is into files and stays valid only while that vector is unchanged.
const plat_bundle_file *find_file(const std::vector<plat_bundle_file> &files, std::string_view name)
{
    for (const plat_bundle_file &f : files) {
        if (same_name(f.name, name))
            return &f;
    }
    return nullptr;
}

}  // namespace

// Rereads and checks the whole trailer and directory on each call.
int plat_bundle_open(int h, const char *name, plat_crc_fn crc)
{
    std::vector<plat_bundle_file> files;
    if (plat_bundle_read(h, crc, &files) != 0)
        return -1;
    const plat_bundle_file *f = find_file(files, name);
    if (!f)
        return fs_fail(ENOENT);
    return open_range(h, *f);
}

// A linear search; the pointer is invalidated by the next push_back on fs.ranges.
fs_range *fs_range_of(int h)
{
    for (fs_range &r : fs.ranges) {
        if (r.fd == h)
            return &r;
    }
    return nullptr;
}

void fs_range_close(int h)
{
    fs.ranges.erase(
        std::remove_if(fs.ranges.begin(), fs.ranges.end(), [h](const fs_range &r) { return r.fd == h; }),
        fs.ranges.end());
}

// The drive is reset only after the read succeeds, so a failed mount leaves the earlier drive as
// it was. The reset ensures nothing from an earlier mount survives.
int fs_mount_bundle(int drive, int fd, const std::string &root, plat_crc_fn crc)
{
    fs_fd file(fd);
    std::vector<plat_bundle_file> files;
    if (plat_bundle_read(file.get(), crc, &files) != 0)
        return -1;
    struct stat st;
    if (fstat(file.get(), &st) != 0)
        return fs_fail(errno);
    fs_memo_forget();
    fs_drive &d = fs.drives[drive];
    d = fs_drive{};
    d.mapped = true;
    d.bundle = true;
    d.root = root;
    d.dir = std::move(file);
    d.dev = st.st_dev;
    d.ino = st.st_ino;
    d.files = std::move(files);
    return 0;
}

// Returns 0 when the path is not on a bundle drive, so the caller uses the host. It returns 1 with
// *f null for the root, 1 with *f set for a file, and -1 on failure. "B:\..\X.TXT" reduces to the
// single level X.TXT. "B:\A\X" gives ENOTDIR if A is a file in the bundle and ENOENT otherwise.
int fs_bundle_entry(const char *path, const fs_drive **d, const plat_bundle_file **f)
{
    if (!path)
        return 0;
    std::string_view p = path;
    int drive = fs.current;
    if (p.size() >= 2 && p[1] == ':') {
        drive = fs_drive_of_letter(p[0]);
        p.remove_prefix(2);
    }
    if (drive < 0 || !fs.drives[drive].mapped || !fs.drives[drive].bundle)
        return 0;
    *d = &fs.drives[drive];
    *f = nullptr;
    // One level of files under the root, which ".." never leaves.
    std::vector<std::string_view> levels;
    while (!p.empty()) {
        std::size_t sep = p.find_first_of("\\/");
        std::string_view part = p.substr(0, sep);
        if (part == "..") {
            if (!levels.empty())
                levels.pop_back();
        } else if (!part.empty() && part != ".") {
            levels.push_back(part);
        }
        // With no separator left, the rest of the path was the last part.
        p.remove_prefix(sep == std::string_view::npos ? p.size() : sep + 1);
    }
    if (levels.empty())
        return 1;
    const plat_bundle_file *found = levels.size() == 1 ? find_file((*d)->files, levels[0]) : nullptr;
    if (!found) {
        fs_fail(levels.size() == 1 || find_file((*d)->files, levels[0]) == nullptr ? ENOENT : ENOTDIR);
        return -1;
    }
    *f = found;
    return 1;
}

// The calls that read, for a path on a bundle drive.

int fs_bundle_open(const fs_drive &d, const plat_bundle_file *f, int mode)
{
    // A null file is the root, which cannot be opened as a file.
    if (!f)
        return fs_fail(EISDIR);
    // The stream flag is ignored; any mode that writes is refused.
    if ((mode & ~PLAT_O_STREAM) != PLAT_O_RDONLY)
        return fs_fail(EROFS);
    return open_range(d.dir.get(), *f);
}
