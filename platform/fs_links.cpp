// Symbolic links and the bounds of a drive. A level that is a link is
// followed only as long as what it leads to lies inside the drive's folder;
// any other link is refused with PLAT_EBADLINK. The bound is kept by the
// host while it opens, not checked on a name beforehand: openat2 with
// RESOLVE_BENEATH from the drive's folder handle fails where the path or a
// link on it would leave that folder; without it every level is opened
// with O_NOFOLLOW from the one above and each link read and followed here.
// Together with ".." being applied to the DOS path itself (it never climbs
// above the root) this keeps every path inside its drive, whatever another
// process renames or links meanwhile.
#include "platform/fs_internal.h"
#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <deque>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

fs_proc_path fs_proc_fd(int fd)
{
    fs_proc_path p;
    std::snprintf(p.text, sizeof p.text, "/proc/self/fd/%d", fd);
    return p;
}

void fs_fd::reset(int fd)
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = fd;
}

bool fs_within(const std::string &root, const std::string &p)
{
    if (root == "/")
        return !p.empty() && p[0] == '/';
    return p.compare(0, root.size(), root) == 0 &&
           (p.size() == root.size() || p[root.size()] == '/');
}

// Whether openat2 is used: the host may lack it, and the tests take the
// other way on purpose.
static bool walk_levels = false;

void plat_fs_walk_levels(bool on)
{
    walk_levels = on;
}

static void push_levels(std::deque<std::string> *todo, std::string_view path)
{
    std::deque<std::string> parts;
    while (!path.empty()) {
        std::size_t sep = path.find('/');
        std::string_view part = path.substr(0, sep);
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        path.remove_prefix(sep == std::string_view::npos ? path.size() : sep + 1);
    }
    todo->insert(todo->begin(), parts.begin(), parts.end());
}

// The levels walked one by one from the drive's folder. A link is read and
// its target's levels take its place: a relative target from the folder
// that holds the link, an absolute one only when it names the drive's
// folder by its path at the mount (else it leads outside).
static int walk_beneath(const fs_drive &d, const std::string &rel, int flags, mode_t mode)
{
    std::vector<fs_fd> up;  // the folders entered below the drive's folder
    std::deque<std::string> todo;
    push_levels(&todo, rel);
    int links = 0;
    auto here = [&] { return up.empty() ? d.dir.get() : up.back().get(); };
    while (!todo.empty()) {
        const std::string level = std::move(todo.front());
        todo.pop_front();
        if (level == "..") {
            if (up.empty()) {
                errno = EXDEV;
                return -1;
            }
            up.pop_back();
            continue;
        }
        const bool final = todo.empty();
        int fd = final ? openat(here(), level.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode)
                       : openat(here(), level.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && final && (flags & O_PATH) && fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
            close(fd);  // O_PATH with O_NOFOLLOW opened the link itself
            fd = -1;
        } else if (fd >= 0) {
            if (final)
                return fd;
            up.emplace_back(fd);
            continue;
        } else {
            int err = errno;
            if (fstatat(here(), level.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
                errno = err;
                return -1;
            }
        }
        char target[PATH_MAX];
        ssize_t n = readlinkat(here(), level.c_str(), target, sizeof target);
        if (n < 0)
            return -1;
        if (std::size_t(n) >= sizeof target || ++links > 40) {
            errno = ELOOP;
            return -1;
        }
        std::string_view to(target, std::size_t(n));
        if (!to.empty() && to[0] == '/') {
            if (!fs_within(d.root, std::string(to))) {
                errno = EXDEV;
                return -1;
            }
            up.clear();
            to.remove_prefix(d.root == "/" ? 0 : d.root.size());
        }
        push_levels(&todo, to);
    }
    return openat(here(), ".", (flags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC | O_NOCTTY, mode);
}

int fs_open_beneath(const fs_drive &d, const std::string &rel, int flags, mode_t mode)
{
    static bool missing = false;  // the host has no openat2
    if (!walk_levels && !missing) {
        open_how how{};
        // openat2 refuses flags that do not apply, O_NOCTTY to O_PATH.
        how.flags = std::uint64_t(flags | O_CLOEXEC | (flags & O_PATH ? 0 : O_NOCTTY));
        how.mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        long fd = syscall(SYS_openat2, d.dir.get(), rel.empty() ? "." : rel.c_str(), &how, sizeof how);
        if (fd >= 0)
            return int(fd);
        // EXDEV: the path leaves the folder, or a link in it is absolute
        // (which the walk takes when it names the drive's folder); EAGAIN: a
        // rename elsewhere raced a "..". Anything else is the answer.
        if (errno == ENOSYS)
            missing = true;
        else if (errno != EXDEV && errno != EAGAIN && errno != ELOOP)
            return -1;
    }
    return walk_beneath(d, rel, flags, mode);
}
