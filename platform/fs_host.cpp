// Host-side services for command-line tools: the host's own time zone,
// standard output as a handle, whether a standard stream is a terminal,
// UTF-8 text in code page 437 for messages, and walks over host trees by
// folder handles.
#include "platform/fs_internal.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

int plat_stdout_handle()
{
    return 1;  // a handle is the host file descriptor
}

bool plat_stdout_is_terminal()
{
    return isatty(1) == 1;
}

bool plat_stderr_is_terminal()
{
    return isatty(2) == 1;
}

// The layer's zone stands in for an unset TZ everywhere else (fs_time.cpp);
// here it is taken away for the one conversion, so the C library falls back
// to the system zone, and put back afterwards.
void plat_host_localtime(int64_t seconds, plat_tm *out)
{
    plat_localtime(seconds, out);  // sets the layer's default when TZ is unset
    if (!fs.tz_defaulted)
        return;
    std::string zone = std::getenv("TZ") ? std::getenv("TZ") : "";
    unsetenv("TZ");
    tzset();
    time_t t = time_t(seconds);
    struct tm tm;
    if (localtime_r(&t, &tm))
        *out = plat_tm{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    setenv("TZ", zone.c_str(), 1);
    tzset();
}

std::string plat_utf8_to_cp437_shown(std::string_view text)
{
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (n > text.size() - i)
            n = text.size() - i;
        std::string dos;
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (fs_name_from_host(text.substr(i, n), &dos))
            out += dos;
        else
            out += '?';
        i += n;
    }
    return out;
}

// ---- host trees ----------------------------------------------------------

namespace {

plat_file_id id_of(const struct stat &st)
{
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// The real path of what fd holds, as the host found it when it was opened:
// no path string is looked up again.
int real_path_of(int fd, std::string *out)
{
    char buf[PATH_MAX];
    ssize_t n = readlink(fs_proc_fd(fd).c_str(), buf, sizeof buf - 1);
    if (n < 0)
        return errno;
    out->assign(buf, static_cast<std::size_t>(n));
    return 0;
}

void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// The names of the folder fd holds, "." and ".." left out, in byte order.
int list_names(int fd, std::vector<std::string> *names)
{
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return errno;
    DIR *d = fdopendir(copy);
    if (!d) {
        int err = errno;
        close(copy);
        return err;
    }
    names->clear();
    errno = 0;
    while (struct dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names->push_back(e->d_name);
        errno = 0;
    }
    int err = errno;
    closedir(d);
    std::sort(names->begin(), names->end());
    return err;
}

}  // namespace

plat_tree::~plat_tree()
{
    for (level &l : levels)
        close_fd(l.fd);
    close_fd(entry_fd);
}

int plat_tree_open(const char *start, plat_tree *t)
{
    for (plat_tree::level &l : t->levels)
        close_fd(l.fd);
    t->levels.clear();
    close_fd(t->entry_fd);
    t->entry = {};
    std::string s = start;
    if (s.empty())
        return fs_fail(ENOENT);
    // A path that ends in "/", "." or ".." names a folder by itself; any
    // other names its last level in the folder before it.
    std::size_t slash = s.rfind('/');
    std::string last = slash == std::string::npos ? s : s.substr(slash + 1);
    const bool folder_itself = last.empty() || last == "." || last == "..";
    std::string holder = folder_itself ? s : slash == std::string::npos ? "." : slash == 0 ? "/" : s.substr(0, slash);
    int fd = open(holder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fs_fail(errno);
    struct stat st;
    int err = fstat(fd, &st) == 0 ? real_path_of(fd, &t->bound) : errno;
    if (err != 0) {
        close(fd);
        return fs_fail(err);
    }
    plat_tree::level l;
    l.id = id_of(st);
    if (folder_itself) {
        // The start is given as the first entry, held already.
        t->entry_fd = fd;
        l.names = {""};
    } else {
        l.fd = fd;
        l.names = {last};
    }
    t->levels.push_back(std::move(l));
    return 0;
}

int plat_tree_next(plat_tree *t, plat_tree_entry *e)
{
    const bool start_held = t->levels.size() == 1 && t->levels[0].fd < 0 && t->levels[0].next == 0;
    if (!start_held)
        close_fd(t->entry_fd);
    while (!t->levels.empty() && t->levels.back().next == t->levels.back().names.size()) {
        close_fd(t->levels.back().fd);
        t->levels.pop_back();
    }
    if (t->levels.empty())
        return 0;
    plat_tree::level &l = t->levels.back();
    const std::size_t depth = t->levels.size() - 1;
    plat_tree_entry &n = t->entry;
    n = {};
    n.name = l.names[l.next++];
    n.depth = depth;
    n.path = depth == 0 ? "" : l.path.empty() ? n.name : l.path + "/" + n.name;
    struct stat st;
    if (start_held) {
        if (fstat(t->entry_fd, &st) != 0) {
            n.kind = PLAT_TREE_UNUSABLE;
            n.err = errno;
            *e = n;
            return 1;
        }
    } else if (fstatat(l.fd, n.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        n.kind = PLAT_TREE_UNUSABLE;
        n.err = errno;
        *e = n;
        return 1;
    } else if (S_ISLNK(st.st_mode)) {
        // Followed by the host once, held, and judged by where it really is.
        n.link = true;
        std::string real;
        int fd = openat(l.fd, n.name.c_str(), O_PATH | O_CLOEXEC);
        // A loop of links leads nowhere, as a link to nothing does.
        int err = fd < 0 ? (errno == ELOOP ? ENOENT : errno) : fstat(fd, &st) != 0 ? errno : real_path_of(fd, &real);
        if (err == 0 && !fs_within(t->bound, real))
            err = PLAT_EBADLINK;
        if (err != 0) {
            if (fd >= 0)
                close(fd);
            n.kind = PLAT_TREE_UNUSABLE;
            n.err = err;
            *e = n;
            return 1;
        }
        t->entry_fd = fd;
    }
    n.id = id_of(st);
    if (S_ISREG(st.st_mode)) {
        n.kind = PLAT_TREE_FILE;
    } else if (S_ISDIR(st.st_mode)) {
        n.kind = PLAT_TREE_FOLDER;
        for (const plat_tree::level &on_path : t->levels) {
            if (on_path.id == n.id && on_path.fd >= 0) {
                n.kind = PLAT_TREE_UNUSABLE;
                n.err = ELOOP;
            }
        }
    } else if (S_ISFIFO(st.st_mode)) {
        n.kind = PLAT_TREE_FIFO;
    } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        n.kind = PLAT_TREE_DEVICE;
    } else {
        n.kind = PLAT_TREE_SOCKET;
    }
    *e = n;
    return 1;
}

int plat_tree_enter(plat_tree *t)
{
    if (t->levels.empty() || t->entry.kind != PLAT_TREE_FOLDER)
        return fs_fail(EINVAL);
    const plat_tree::level &up = t->levels.back();
    // A folder met by its name is opened by it without following a link:
    // one swapped in since the listing is refused, as is any other folder.
    int fd = t->entry_fd >= 0 ? openat(t->entry_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                              : openat(up.fd, t->entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fs_fail(errno == ELOOP || errno == ENOTDIR ? PLAT_ECHANGED : errno);
    close_fd(t->entry_fd);
    struct stat st;
    plat_tree::level l;
    int err = fstat(fd, &st) != 0 ? errno : id_of(st) == t->entry.id ? 0 : PLAT_ECHANGED;
    if (err == 0)
        err = list_names(fd, &l.names);
    // The start names a folder: it is the bound of what lies below it.
    if (err == 0 && t->entry.depth == 0)
        err = real_path_of(fd, &t->bound);
    if (err != 0) {
        close(fd);
        return fs_fail(err);
    }
    l.fd = fd;
    l.id = t->entry.id;
    l.path = t->entry.path;
    t->levels.push_back(std::move(l));
    return 0;
}

int plat_tree_open_file(plat_tree *t)
{
    if (t->levels.empty() || t->entry.kind != PLAT_TREE_FILE)
        return fs_fail(EINVAL);
    int fd;
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (t->entry_fd >= 0) {
        // The link's target as it was judged, not the link looked up again.
        fd = open(fs_proc_fd(t->entry_fd).c_str(), flags);
    } else {
        fd = openat(t->levels.back().fd, t->entry.name.c_str(), flags | O_NOFOLLOW);
    }
    if (fd < 0)
        return fs_fail(errno == ELOOP ? PLAT_ECHANGED : errno);
    struct stat st;
    int err = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) && id_of(st) == t->entry.id ? 0 : PLAT_ECHANGED;
    if (err != 0) {
        close(fd);
        return fs_fail(err);
    }
    return fd;
}

int plat_get_fattr(int h, unsigned *attr)
{
    struct stat st;
    if (fstat(h, &st) != 0)
        return fs_fail(errno);
    *attr = S_ISDIR(st.st_mode) ? unsigned(PLAT_A_DIR) : 0u;
    if (fs_mode_readonly(st.st_mode))
        *attr |= PLAT_A_RDONLY;
    // Hidden, system and archive live only on a FAT volume.
    struct statfs sf;
    uint32_t fat = 0;
    if (fstatfs(h, &sf) == 0 && sf.f_type == MSDOS_SUPER_MAGIC && ioctl(h, FAT_IOCTL_GET_ATTRIBUTES, &fat) == 0)
        *attr |= fat & (PLAT_A_HIDDEN | PLAT_A_SYSTEM | PLAT_A_ARCH);
    return 0;
}

int plat_host_name_to_dos(std::string_view host, std::string *dos)
{
    for (std::size_t i = 0; i < host.size();) {
        if (fs_utf8_next(host, &i) < 0)
            return fs_fail(PLAT_EBADUTF8);
    }
    if (!fs_name_from_host(host, dos))
        return fs_fail(PLAT_ENOTDOS);
    return 0;
}

std::string plat_host_name_shown(std::string_view host)
{
    std::string out;
    for (std::size_t i = 0; i < host.size();) {
        const std::size_t at = i;
        if (fs_utf8_next(host, &i) >= 0) {
            out.append(host.substr(at, i - at));
            continue;
        }
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(host[at]));
        out += hex;
        i = at + 1;
    }
    return out;
}
