// The DOS name space on the host: drive letters mapped to host folders, a
// current directory per drive, and DOS paths resolved level by level with
// ASCII case ignored and code page 437 names turned into UTF-8.
//
// Symbolic links: a level that is a link is followed only when its target
// exists and its real path lies inside the drive's root; any other link is
// refused with PLAT_EBADLINK. Together with ".." being applied to the DOS
// path itself (it never climbs above the root) this keeps every path inside
// its drive. The check is made when the path is resolved; a link changed
// between that check and the use is not defended against.
#include "platform/fs_internal.h"
#include "platform/platform.h"
#include "platform/screen_internal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

fs_state fs;
int plat_errno = 0;

int fs_fail(int err)
{
    plat_errno = err;
    return -1;
}

const char *plat_strerror(int err)
{
    switch (err) {
    case PLAT_ENODRIVE:
        return "Drive not mapped (set DRAL_DRIVE_<letter> to a folder; C: is $HOME)";
    case PLAT_ENAMETOOLONG:
        return "Path or name too long";
    case PLAT_ENOTDOS:
        return "Name has no code page 437 form";
    case PLAT_EBADLINK:
        return "Link leads outside its drive or to nothing";
    case PLAT_ENOTREG:
        return "Not a regular file";
    default:
        return std::strerror(err);
    }
}

void plat_critical_error_policy()
{
    // A failing disk operation returns its error on this host; nothing prompts.
}

// ---- names: code page 437 <-> UTF-8 --------------------------------------

// Names keep ASCII as it is (the glyphs of codes below 0x20 are screen
// business, not names); codes 0x80 and above are the code page's letters.
static void put_utf8(std::string *out, char32_t u)
{
    if (u < 0x80) {
        *out += char(u);
    } else if (u < 0x800) {
        *out += char(0xC0 | (u >> 6));
        *out += char(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        *out += char(0xE0 | (u >> 12));
        *out += char(0x80 | ((u >> 6) & 0x3F));
        *out += char(0x80 | (u & 0x3F));
    } else {
        *out += char(0xF0 | (u >> 18));
        *out += char(0x80 | ((u >> 12) & 0x3F));
        *out += char(0x80 | ((u >> 6) & 0x3F));
        *out += char(0x80 | (u & 0x3F));
    }
}

// One code point of s at *i (advanced past it), or -1 for a byte sequence
// that is not well-formed UTF-8 (overlong forms and surrogates included).
static long get_utf8(std::string_view s, std::size_t *i)
{
    unsigned char c = s[*i];
    int more;
    char32_t u;
    if (c < 0x80) {
        ++*i;
        return c;
    } else if (c >= 0xC2 && c <= 0xDF) {
        more = 1;
        u = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        more = 2;
        u = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        more = 3;
        u = c & 0x07;
    } else {
        return -1;
    }
    if (*i + more >= s.size())
        return -1;
    for (int k = 1; k <= more; k++) {
        unsigned char t = s[*i + k];
        if ((t & 0xC0) != 0x80)
            return -1;
        u = (u << 6) | (t & 0x3F);
    }
    static const char32_t least[4] = {0, 0x80, 0x800, 0x10000};
    if (u < least[more] || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF))
        return -1;
    *i += more + 1;
    return long(u);
}

std::string fs_name_to_host(std::string_view dos)
{
    std::string out;
    out.reserve(dos.size());
    for (unsigned char c : dos)
        put_utf8(&out, c < 0x80 ? char32_t(c) : screen_cp437_unicode(c));
    return out;
}

bool fs_name_from_host(std::string_view host, std::string *dos)
{
    std::string out;
    std::size_t i = 0;
    while (i < host.size()) {
        long u = get_utf8(host, &i);
        if (u <= 0)
            return false;
        if (u == '\\')
            return false;  // a DOS path would split the name there
        if (u < 0x80) {
            out += char(u);
            continue;
        }
        int c = screen_unicode_cp437(char32_t(u));
        if (c < 0x80)
            return false;
        out += char(c);
    }
    // Only a name that comes back as itself is visible: two host spellings
    // of one DOS name would make the DOS name find the other file.
    if (fs_name_to_host(out) != host)
        return false;
    *dos = std::move(out);
    return true;
}

// ---- paths on the host ------------------------------------------------------

std::string fs_join(const std::string &root, const std::vector<std::string> &levels)
{
    std::string out = root;
    for (const std::string &level : levels) {
        if (out.empty() || out.back() != '/')
            out += '/';
        out += level;
    }
    return out;
}

static std::string join1(const std::string &dir, const std::string &name)
{
    return fs_join(dir, {name});
}

// True when the real path p is root itself or lies below it.
static bool within(const std::string &root, const std::string &p)
{
    if (root == "/")
        return !p.empty() && p[0] == '/';
    return p.compare(0, root.size(), root) == 0 &&
           (p.size() == root.size() || p[root.size()] == '/');
}

static bool ascii_iequal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); i++) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x -= 32;
        if (y >= 'a' && y <= 'z')
            y -= 32;
        if (x != y)
            return false;
    }
    return true;
}

struct dir_closer {
    void operator()(DIR *d) const { closedir(d); }
};
using dir_handle = std::unique_ptr<DIR, dir_closer>;

// The host entry of the folder dir that the name stands for: the exact name,
// else the first in byte order of the names equal to it but for ASCII case.
// Answers 0 with *found and its status *st (not following a link) set, or
// an errno. Only a missing exact name costs a reading of the folder.
static int find_level(const std::string &dir, const std::string &name, std::string *found, struct stat *st)
{
    if (lstat(join1(dir, name).c_str(), st) == 0) {
        *found = name;
        return 0;
    }
    if (errno != ENOENT)
        return errno;
    dir_handle d(opendir(dir.c_str()));
    if (!d)
        return errno;
    bool any = false;
    while (dirent *e = readdir(d.get())) {
        std::string_view n = e->d_name;
        if (n == "." || n == ".." || !ascii_iequal(n, name))
            continue;
        if (!any || n < *found) {
            *found = n;
            any = true;
        }
    }
    if (!any)
        return ENOENT;
    return lstat(join1(dir, *found).c_str(), st) == 0 ? 0 : errno;
}

// 0 when path (an existing entry of the drive, whose own status is st) may
// be used: it is no link, or a link whose target exists inside the drive.
// Else an error number.
static int check_link(const std::string &root, const std::string &path, const struct stat &st)
{
    if (!S_ISLNK(st.st_mode))
        return 0;
    char *real = realpath(path.c_str(), nullptr);
    if (!real)
        return PLAT_EBADLINK;
    bool inside = within(root, real);
    std::free(real);
    return inside ? 0 : PLAT_EBADLINK;
}

static int check_link(const std::string &root, const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno;
    return check_link(root, path, st);
}

// The folder that the last resolution from a drive's root went through,
// as far as each of its levels was found under its exact name and is a real
// folder (no link). Paths of one run mostly share their folders: a path that
// starts with these levels takes them without looking each one up again.
// The host may have changed meanwhile, so the memo is used only after one
// lstat shows its deepest folder is still the same folder (device and
// inode); besides, the layer forgets it whenever it makes, removes or
// renames an entry other than a file it creates, or changes a current
// directory or the mount table. An exact name always wins over its case
// variants, so a level found by its exact name resolves the same way as
// long as it is there.
struct fs_memo {
    bool valid = false;
    int drive = -1;
    std::string root;
    std::vector<std::string> levels;
    std::vector<std::pair<dev_t, ino_t>> ids;  // of each level
    std::string host;                          // root + levels
};
static fs_memo memo;

static void memo_forget()
{
    memo.valid = false;
}

// True when the memo still describes the host (one lstat); else forgets it.
static bool memo_verify()
{
    struct stat st;
    if (lstat(memo.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == memo.ids.back().first &&
        st.st_ino == memo.ids.back().second)
        return true;
    memo_forget();
    return false;
}

static int drive_of_letter(char letter)
{
    if (letter >= 'a' && letter <= 'z')
        return letter - 'a';
    if (letter >= 'A' && letter <= 'Z')
        return letter - 'A';
    return -1;
}

int fs_resolve(const char *dos_path, fs_want want, fs_path *out)
{
    *out = fs_path{};
    if (!dos_path)
        return fs_fail(EINVAL);
    std::string_view p = dos_path;
    if (p.size() > PLAT_PATH_MAX)
        return fs_fail(PLAT_ENAMETOOLONG);
    if (p.empty())
        return fs_fail(ENOENT);

    int drive = fs.current;
    if (p.size() >= 2 && p[1] == ':') {
        drive = drive_of_letter(p[0]);
        p.remove_prefix(2);
    }
    if (drive < 0 || !fs.drives[drive].mapped)
        return fs_fail(PLAT_ENODRIVE);
    const fs_drive &d = fs.drives[drive];

    std::vector<std::string> levels;
    if (p.empty() || (p[0] != '\\' && p[0] != '/'))
        levels = d.cwd;
    std::vector<std::string_view> parts;
    while (!p.empty()) {
        std::size_t sep = p.find_first_of("\\/");
        std::string_view part = p.substr(0, sep);
        if (!part.empty())
            parts.push_back(part);
        p.remove_prefix(sep == std::string_view::npos ? p.size() : sep + 1);
    }

    std::size_t walk = parts.size();
    if (!parts.empty()) {
        std::string_view last = parts.back();
        out->last_dot = last == "." || last == "..";
        if (want == FS_PARENT) {
            out->last = last;
            if (!out->last_dot)
                walk--;
        }
    }

    // Leading levels equal to the memo's, and leading levels that the memo
    // may take next: found exactly, real folders, their ids in ids.
    const bool from_root = levels.empty();
    bool usable = memo.valid && memo.drive == drive && memo.root == d.root;
    bool verified = false;
    std::size_t same = 0;
    while (usable && same < levels.size() && same < memo.levels.size() && levels[same] == memo.levels[same])
        same++;
    std::size_t chain = 0;
    std::vector<std::pair<dev_t, ino_t>> ids;

    for (std::size_t i = 0; i < walk; i++) {
        std::string_view part = parts[i];
        if (part == ".")
            continue;
        if (part == "..") {
            if (!levels.empty())
                levels.pop_back();
            same = std::min(same, levels.size());
            chain = std::min(chain, levels.size());
            continue;
        }
        std::string name = fs_name_to_host(part);
        if (name.size() > NAME_MAX)
            return fs_fail(PLAT_ENAMETOOLONG);
        const std::size_t k = levels.size();
        if (usable && memo.valid && same == k && k < memo.levels.size() && memo.levels[k] == name &&
            (verified || (verified = memo_verify()))) {
            if (chain == k) {
                ids.resize(k);
                ids.push_back(memo.ids[k]);
                chain++;
            }
            same++;
            levels.push_back(std::move(name));
            continue;
        }
        std::string dir = fs_join(d.root, levels);
        std::string found;
        struct stat st;
        int err = find_level(dir, name, &found, &st);
        bool last = i + 1 == parts.size();
        if (err == ENOENT && want == FS_NEW_OK && last) {
            found = name;
            out->missing = true;
            err = 0;
        } else if (err == 0) {
            err = check_link(d.root, join1(dir, found), st);
            if (err == 0 && last && !S_ISLNK(st.st_mode)) {
                out->st = st;
                out->have_st = true;
            }
            if (err == 0 && chain == k && from_root && found == name && S_ISDIR(st.st_mode)) {
                ids.resize(k);
                ids.emplace_back(st.st_dev, st.st_ino);
                chain++;
            }
        }
        if (err != 0)
            return fs_fail(err == ENAMETOOLONG ? PLAT_ENAMETOOLONG : err);
        levels.push_back(std::move(found));
    }

    // A deeper or another folder than the memo's becomes the memo.
    if (from_root && chain > same) {
        memo.valid = true;
        memo.drive = drive;
        memo.root = d.root;
        memo.levels.assign(levels.begin(), levels.begin() + long(chain));
        ids.resize(chain);
        memo.ids = std::move(ids);
        memo.host = fs_join(d.root, memo.levels);
    }

    out->drive = drive;
    out->host = fs_join(d.root, levels);
    out->levels = std::move(levels);
    return 0;
}

int fs_lookup(const char *dos_path, fs_path *out, struct stat *st)
{
    if (fs_resolve(dos_path, FS_EXISTING, out) != 0)
        return -1;
    if (out->have_st) {
        *st = out->st;
        return 0;
    }
    if (stat(out->host.c_str(), st) != 0)
        return fs_fail(errno);
    return 0;
}

int plat_host_path(const char *dos_path, std::string *host)
{
    fs_path r;
    if (fs_resolve(dos_path, FS_NEW_OK, &r) != 0)
        return -1;
    *host = r.host;
    return 0;
}

// ---- the mount table --------------------------------------------------------

static void follow_current_drive()
{
    const fs_drive &d = fs.drives[fs.current];
    if (chdir(fs_join(d.root, d.cwd).c_str()) != 0) {
        // The host working directory only matters to a program started later;
        // the drive's own operations work on full host paths.
    }
}

// A write beyond the file size limit (ulimit -f) then fails with EFBIG and is
// reported like a full disk, instead of the signal ending the program with
// its files half written. Every program's name space starts with a mount
// (plat_fs_init mounts too), so this is where the host is made ready.
static void ignore_file_size_signal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

int plat_mount(char letter, const char *host_dir)
{
    ignore_file_size_signal();
    int drive = drive_of_letter(letter);
    if (drive < 0)
        return fs_fail(PLAT_ENODRIVE);
    char *real = realpath(host_dir, nullptr);
    if (!real)
        return fs_fail(errno);
    std::string root = real;
    std::free(real);
    struct stat st;
    if (stat(root.c_str(), &st) != 0)
        return fs_fail(errno);
    if (!S_ISDIR(st.st_mode))
        return fs_fail(ENOTDIR);
    memo_forget();
    fs.drives[drive] = fs_drive{true, root, {}};
    if (fs.current < 0)
        fs.current = drive;
    if (fs.current == drive)
        follow_current_drive();
    return 0;
}

void plat_unmount_all()
{
    memo_forget();
    fs.drives = {};
    fs.current = -1;
}

// The levels of the real path p below the drive's root, when every one of
// them has a DOS name.
static bool levels_below(const fs_drive &d, const std::string &p, std::vector<std::string> *levels)
{
    if (!d.mapped || !within(d.root, p))
        return false;
    levels->clear();
    std::string_view rest = std::string_view(p).substr(d.root == "/" ? 0 : d.root.size());
    while (!rest.empty()) {
        std::size_t sep = rest.find('/');
        std::string_view level = rest.substr(0, sep);
        std::string dos;
        if (!level.empty()) {
            if (!fs_name_from_host(level, &dos))
                return false;
            levels->emplace_back(level);
        }
        rest.remove_prefix(sep == std::string_view::npos ? rest.size() : sep + 1);
    }
    return true;
}

// The real path of the running program.
static std::string program_file(const char *argv0)
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0)
        return std::string(buf, std::size_t(n));
    if (argv0 && std::strchr(argv0, '/')) {
        if (char *real = realpath(argv0, nullptr)) {
            std::string s = real;
            std::free(real);
            return s;
        }
    }
    return {};
}

// A host name in DOS form for showing, with '_' for what has none.
static std::string dos_name_lossy(std::string_view host)
{
    std::string out;
    std::size_t i = 0;
    while (i < host.size()) {
        std::size_t at = i;
        long u = get_utf8(host, &i);
        std::string dos;
        if (u < 0) {
            i = at + 1;
            out += '_';
        } else if (fs_name_from_host(host.substr(at, i - at), &dos)) {
            out += dos;
        } else {
            out += '_';
        }
    }
    return out;
}

static int place_program(const char *argv0, const std::array<bool, 26> &set, std::string *why)
{
    std::string exe = program_file(argv0);
    if (exe.empty()) {
        *why = "cannot find the path of the running program";
        return -1;
    }
    std::size_t slash = exe.rfind('/');
    std::string dir = slash == 0 ? "/" : exe.substr(0, slash);
    std::string name = exe.substr(slash + 1);

    int drive = -1;
    if (!set[0]) {
        if (plat_mount('A', dir.c_str()) != 0) {
            *why = dir + ": " + plat_strerror(plat_errno);
            return -1;
        }
        drive = 0;
    } else if (fs.drives[0].mapped && within(fs.drives[0].root, dir)) {
        drive = 0;
    } else {
        for (int i = 0; i < 26 && drive < 0; i++) {
            if (!set[i] && !fs.drives[i].mapped && plat_mount(char('A' + i), dir.c_str()) == 0)
                drive = i;
        }
        for (int i = 0; i < 26 && drive < 0; i++) {
            if (fs.drives[i].mapped && within(fs.drives[i].root, dir))
                drive = i;
        }
        if (drive < 0) {
            *why = dir + ": no free drive letter for the program's folder";
            return -1;
        }
    }

    std::vector<std::string> levels;
    if (!levels_below(fs.drives[drive], dir, &levels)) {
        *why = dir + ": the program's folder has a name with no code page 437 form";
        return -1;
    }
    std::string path = std::string(1, char('A' + drive)) + ":";
    for (const std::string &level : levels) {
        std::string dos;
        fs_name_from_host(level, &dos);
        path += '\\' + dos;
    }
    fs.program_path = path + '\\' + dos_name_lossy(name);
    return 0;
}

int plat_fs_init(const char *argv0, std::string *why)
{
    // Taken first: mounting moves the host working directory.
    std::string here;
    if (char *cwd = getcwd(nullptr, 0)) {
        here = cwd;
        std::free(cwd);
    }
    plat_unmount_all();

    // A setting with an empty value leaves its letter unmapped (even C:).
    std::array<bool, 26> set{};
    for (int i = 0; i < 26; i++) {
        std::string var = std::string("DRAL_DRIVE_") + char('A' + i);
        const char *value = std::getenv(var.c_str());
        if (!value)
            continue;
        set[i] = true;
        if (*value && plat_mount(char('A' + i), value) != 0) {
            *why = var + ": " + value + ": " + plat_strerror(plat_errno);
            plat_unmount_all();
            return -1;
        }
    }
    // Without a usable $HOME the C: drive is simply absent; a path on it then
    // fails with the PLAT_ENODRIVE text, which tells how to map it.
    const char *home = std::getenv("HOME");
    if (!set[2] && home && *home)
        plat_mount('C', home);
    if (place_program(argv0, set, why) != 0) {
        plat_unmount_all();
        return -1;
    }

    // The current drive: the most specific drive that holds the host working
    // directory, else C: at its root, else the first mapped drive.
    int best = -1;
    std::vector<std::string> best_levels;
    for (int i = 0; i < 26 && !here.empty(); i++) {
        std::vector<std::string> levels;
        if (levels_below(fs.drives[i], here, &levels) &&
            (best < 0 || fs.drives[i].root.size() > fs.drives[best].root.size())) {
            best = i;
            best_levels = std::move(levels);
        }
    }
    if (best >= 0) {
        fs.drives[best].cwd = std::move(best_levels);
    } else if (fs.drives[2].mapped) {
        best = 2;
    } else {
        for (best = 0; !fs.drives[best].mapped; best++) {
        }
    }
    fs.current = best;
    follow_current_drive();
    return 0;
}

const char *plat_program_path()
{
    return fs.program_path.c_str();
}

// ---- drives and directories -------------------------------------------------

int plat_getdrive()
{
    return fs.current;
}

int plat_setdrive(int drive)
{
    if (drive < 0 || drive >= 26 || !fs.drives[drive].mapped)
        return fs_fail(PLAT_ENODRIVE);
    const fs_drive &d = fs.drives[drive];
    memo_forget();
    if (chdir(fs_join(d.root, d.cwd).c_str()) != 0)
        return fs_fail(errno);
    fs.current = drive;
    return 0;
}

int plat_drive_exists(int drive)
{
    if (drive < 0 || drive >= 26 || !fs.drives[drive].mapped)
        return 0;
    struct stat st;
    return stat(fs.drives[drive].root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int plat_getcwd(int drive, char *buf, std::size_t size)
{
    if (drive == -1)
        drive = fs.current;
    if (drive < 0 || drive >= 26 || !fs.drives[drive].mapped)
        return fs_fail(PLAT_ENODRIVE);
    std::string text;
    for (const std::string &level : fs.drives[drive].cwd) {
        std::string dos;
        if (!fs_name_from_host(level, &dos))
            return fs_fail(PLAT_ENOTDOS);
        text += '\\';
        text += dos;
    }
    if (text.empty())
        text.push_back('\\');  // not = "\\": GCC 12 at -O3 sees a false overlap (-Wrestrict)
    if (!buf || text.size() >= size)
        return fs_fail(PLAT_ENAMETOOLONG);
    std::memcpy(buf, text.c_str(), text.size() + 1);
    return 0;
}

int plat_chdir(const char *path)
{
    fs_path r;
    struct stat st;
    if (fs_lookup(path, &r, &st) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode))
        return fs_fail(ENOTDIR);
    memo_forget();
    // As in DOS, "D:\X" sets drive D's directory without selecting D:; the
    // host working directory follows the current drive only.
    if (r.drive == fs.current && chdir(r.host.c_str()) != 0)
        return fs_fail(errno);
    fs.drives[r.drive].cwd = std::move(r.levels);
    return 0;
}

int plat_mkdir(const char *path)
{
    fs_path r;
    if (fs_resolve(path, FS_NEW_OK, &r) != 0)
        return -1;
    memo_forget();
    if (mkdir(r.host.c_str(), 0777) != 0)
        return fs_fail(errno);
    return 0;
}

int plat_rmdir(const char *path)
{
    fs_path r;
    if (fs_resolve(path, FS_EXISTING, &r) != 0)
        return -1;
    if (r.levels.empty())
        return fs_fail(EBUSY);
    memo_forget();
    if (rmdir(r.host.c_str()) != 0)
        return fs_fail(errno);
    return 0;
}

int plat_rename(const char *from, const char *to)
{
    fs_path a, b;
    if (fs_resolve(from, FS_EXISTING, &a) != 0 || fs_resolve(to, FS_NEW_OK, &b) != 0)
        return -1;
    if (a.drive != b.drive)
        return fs_fail(EXDEV);
    if (a.levels.empty() || b.levels.empty())
        return fs_fail(EBUSY);
    memo_forget();
    bool same = a.host == b.host;
    if (same) {
        // The target names the same entry, perhaps in another case: the
        // entry takes the name as written.
        std::string_view to_view = to;
        std::size_t sep = to_view.find_last_of("\\/:");
        std::string written = fs_name_to_host(to_view.substr(sep == std::string_view::npos ? 0 : sep + 1));
        if (written.empty() || written == a.levels.back())
            return 0;
        b.levels.back() = written;
        b.host = fs_join(fs.drives[b.drive].root, b.levels);
    } else {
        // A DOS rename never replaces an existing file.
        return fs_rename_noreplace(a.host, b.host);
    }
    if (rename(a.host.c_str(), b.host.c_str()) != 0)
        return fs_fail(errno);
    return 0;
}

int plat_unlink(const char *path)
{
    fs_path r;
    struct stat st;
    if (fs_lookup(path, &r, &st) != 0)
        return -1;
    if (S_ISDIR(st.st_mode))
        return fs_fail(EISDIR);
    if (fs_mode_readonly(st.st_mode))
        return fs_fail(EACCES);
    memo_forget();
    if (unlink(r.host.c_str()) != 0)
        return fs_fail(errno);
    return 0;
}

int plat_exists(const char *path)
{
    fs_path r;
    struct stat st;
    return fs_lookup(path, &r, &st) == 0 ? 1 : 0;
}

// ---- attributes -------------------------------------------------------------

// Hidden, system and archive bits live only on a FAT volume; elsewhere they
// are dropped. Asking the volume's type costs less than opening the entry
// for an ioctl that fails.
static bool on_fat_volume(const std::string &host)
{
    struct statfs sf;
    return statfs(host.c_str(), &sf) == 0 && sf.f_type == MSDOS_SUPER_MAGIC;
}

static bool fat_attr_get(const std::string &host, const struct stat &st, uint32_t *attr)
{
    if ((!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) || !on_fat_volume(host))
        return false;
    int fd = open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    bool ok = ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, attr) == 0;
    close(fd);
    return ok;
}

static void fat_attr_set(const std::string &host, const struct stat &st, uint32_t attr)
{
    if ((!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) || !on_fat_volume(host))
        return;
    int fd = open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return;
    if (ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &attr) != 0) {
        // Not a FAT volume (or its root): the bits are dropped silently.
    }
    close(fd);
}

static unsigned host_attr(const std::string &host, const struct stat &st)
{
    unsigned attr = 0;
    if (S_ISDIR(st.st_mode))
        attr |= PLAT_A_DIR;
    if (fs_mode_readonly(st.st_mode))
        attr |= PLAT_A_RDONLY;
    uint32_t fat;
    if (fat_attr_get(host, st, &fat))
        attr |= fat & (PLAT_A_HIDDEN | PLAT_A_SYSTEM | PLAT_A_ARCH);
    return attr;
}

int plat_getattr(const char *path, unsigned *attr)
{
    fs_path r;
    struct stat st;
    if (fs_lookup(path, &r, &st) != 0)
        return -1;
    *attr = host_attr(r.host, st);
    return 0;
}

// The directory and volume bits describe the entry and are not set; a
// folder keeps its write permission whatever the read-only bit says, since
// DOS does not stop files being made in a read-only folder.
int plat_setattr(const char *path, unsigned attr)
{
    fs_path r;
    struct stat st;
    if (fs_lookup(path, &r, &st) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode)) {
        mode_t mode = fs_mode_with_attr(st.st_mode & 07777, attr);
        if (mode != (st.st_mode & 07777) && chmod(r.host.c_str(), mode) != 0)
            return fs_fail(errno);
    }
    uint32_t fat = attr & (PLAT_A_RDONLY | PLAT_A_HIDDEN | PLAT_A_SYSTEM | PLAT_A_ARCH);
    if (S_ISDIR(st.st_mode))
        fat = (fat & ~uint32_t(PLAT_A_RDONLY)) | PLAT_A_DIR;
    fat_attr_set(r.host, st, fat);
    return 0;
}

// ---- find-first ---------------------------------------------------------------

// A DOS wildcard match on code page 437 bytes: '*' matches any run of
// characters, '?' exactly one, letters match without regard to ASCII case.
static bool wild_step(std::string_view pat, std::string_view name)
{
    std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pat.size() && pat[p] == '*') {
            star = p++;
            mark = n;
        } else if (p < pat.size() &&
                   (pat[p] == '?' || ascii_iequal(pat.substr(p, 1), name.substr(n, 1)))) {
            p++;
            n++;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*')
        p++;
    return p == pat.size();
}

// "NAME.*" also matches a name with no extension at all, so "*.*" finds
// every entry, as DOS programs expect.
static bool wild_dos(std::string_view pat, std::string_view name)
{
    if (wild_step(pat, name))
        return true;
    return pat.size() >= 2 && pat.substr(pat.size() - 2) == ".*" &&
           name.find('.') == std::string_view::npos && wild_step(pat.substr(0, pat.size() - 2), name);
}

// Fills *out for the entry host (named dos_name) when the mask admits it.
static bool find_record(const std::string &host, const std::string &dos_name, unsigned mask,
                        plat_findrec *out)
{
    struct stat st;
    if (stat(host.c_str(), &st) != 0 || dos_name.size() >= sizeof out->name)
        return false;
    unsigned attr = host_attr(host, st);
    if (attr & (PLAT_A_HIDDEN | PLAT_A_SYSTEM | PLAT_A_DIR) & ~mask)
        return false;
    out->attr = attr;
    out->size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(st.st_size);
    plat_tm tm;
    plat_localtime(st.st_mtim.tv_sec, &tm);
    out->date = plat_dos_date(&tm);
    out->time = plat_dos_time(&tm);
    std::memcpy(out->name, dos_name.c_str(), dos_name.size() + 1);
    return true;
}

int plat_findfirst(const char *path, unsigned attr_mask, plat_findrec *out)
{
    fs_path r;
    if (fs_resolve(path, FS_PARENT, &r) != 0)
        return -1;
    if (r.last.empty())
        return fs_fail(ENOENT);
    if (r.last_dot || r.last.find_first_of("*?") == std::string::npos) {
        // One entry by name, or "X\." for the folder X itself.
        fs_path e;
        if (fs_resolve(path, FS_EXISTING, &e) != 0)
            return -1;
        std::string dos = r.last;
        if (!r.last_dot)
            fs_name_from_host(e.levels.back(), &dos);
        if (!find_record(e.host, dos, attr_mask, out))
            return fs_fail(ENOENT);
        return 0;
    }
    dir_handle d(opendir(r.host.c_str()));
    if (!d)
        return fs_fail(errno);
    // Host folders have no order of their own: the first match in byte
    // order answers, so the result does not depend on the file system.
    std::vector<std::string> names;
    while (dirent *e = readdir(d.get())) {
        std::string_view n = e->d_name;
        std::string dos;
        if (n != "." && n != ".." && fs_name_from_host(n, &dos) && wild_dos(r.last, dos))
            names.emplace_back(n);
    }
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        std::string host = join1(r.host, name);
        std::string dos;
        fs_name_from_host(name, &dos);
        if (check_link(fs.drives[r.drive].root, host) == 0 && find_record(host, dos, attr_mask, out))
            return 0;
    }
    return fs_fail(ENOENT);
}
