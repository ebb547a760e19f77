// Host paths given by a person on a command line, taken into the DOS name
// space; and plain host files outside it (a run's log).
#include "platform/platform.h"
#include "platform/fs_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace {

// True when the real path p is root itself or lies below it.
bool below(const std::string &root, const std::string &p)
{
    if (root == "/")
        return !p.empty() && p[0] == '/';
    return p.compare(0, root.size(), root) == 0 &&
           (p.size() == root.size() || p[root.size()] == '/');
}

bool is_dir(const std::string &host)
{
    struct stat st;
    return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string plat_host_absolute(std::string_view path)
{
    // Joined, never normalised: a ".." after a link climbs from where the
    // link leads, which only the kernel knows.
    std::string p(path);
    if (!p.empty() && p[0] == '~' && (p.size() == 1 || p[1] == '/')) {
        const char *home = std::getenv("HOME");
        if (home && *home)
            p = std::string(home) + p.substr(1);
    }
    if (!p.empty() && p[0] != '/') {
        char *cwd = getcwd(nullptr, 0);
        if (cwd) {
            p = std::string(cwd) + "/" + p;
            std::free(cwd);
        }
    }
    return p;
}

int plat_dos_path_of_host(const char *host_path, std::string *dos)
{
    if (!host_path || host_path[0] != '/')
        return fs_fail(ENOENT);
    namespace sfs = std::filesystem;

    // Walked level by level as the kernel would walk it: an existing level
    // is followed through its links, and a ".." climbs from where it led.
    // From the first missing level on, the levels are new and keep their
    // names as written; a ".." among them takes back the last new one, as
    // making them one by one would.
    std::string base = "/";
    std::vector<std::string> fresh;
    std::string_view left = host_path;
    while (!left.empty()) {
        std::size_t sep = left.find('/');
        std::string level(left.substr(0, sep));
        left.remove_prefix(sep == std::string_view::npos ? left.size() : sep + 1);
        if (level.empty() || level == ".")
            continue;
        if (!fresh.empty()) {
            if (level == "..")
                fresh.pop_back();
            else
                fresh.push_back(level);
            continue;
        }
        std::string next = (base == "/" ? "" : base) + "/" + level;
        if (!is_dir(next)) {
            fresh.push_back(level);
            continue;
        }
        char *real = realpath(next.c_str(), nullptr);
        if (!real)
            return fs_fail(errno);
        base = real;
        std::free(real);
    }

    int drive = -1;
    for (int i = 0; i < 26; i++) {
        const fs_drive &d = fs.drives[i];
        if (d.mapped && below(d.root, base) &&
            (drive < 0 || d.root.size() > fs.drives[drive].root.size()))
            drive = i;
    }
    if (drive < 0) {
        // Outside every drive: the deepest existing folder becomes a drive
        // of its own for this run.
        for (int i = 3; i < 26 && drive < 0; i++) {
            if (!fs.drives[i].mapped && plat_mount(char('A' + i), base.c_str()) == 0)
                drive = i;
        }
        if (drive < 0)
            return fs_fail(PLAT_ENODRIVE);
    }

    std::string out = std::string(1, char('A' + drive)) + ":";
    std::string rest = base.substr(fs.drives[drive].root == "/" ? 0 : fs.drives[drive].root.size());
    std::vector<std::string> levels;
    for (const auto &level : sfs::path(rest))
        if (level != "/" && !level.empty())
            levels.push_back(level.string());
    levels.insert(levels.end(), fresh.begin(), fresh.end());
    for (const std::string &level : levels) {
        std::string name;
        if (!fs_name_from_host(level, &name))
            return fs_fail(PLAT_ENOTDOS);
        out += '\\' + name;
    }
    if (levels.empty())
        out += '\\';
    *dos = out;
    return 0;
}

int plat_host_append_open(const char *host_path)
{
    // Not blocking: a FIFO with no reader fails at once (ENXIO, as does a
    // device that is not there), one with a reader is refused below.
    int fd =
        open(host_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) {
        int err = errno;
        struct stat st;
        // O_NOFOLLOW answers ELOOP for a link as the last level, and so does
        // a loop of links above it: only the first is named as a link.
        if (err == ELOOP && lstat(host_path, &st) == 0 && S_ISLNK(st.st_mode))
            err = PLAT_EISLINK;
        else if (err == ENXIO)
            err = PLAT_ENOTREG;
        return fs_fail(err);
    }
    struct stat st {};
    int err = 0;
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = PLAT_ENOTREG;
    else if (fcntl(fd, F_SETFL, O_APPEND) != 0)
        err = errno;
    if (err != 0) {
        close(fd);
        return fs_fail(err);
    }
    return fd;
}

int plat_host_append(int fd, std::string_view text)
{
    // O_APPEND puts each write at the end of the file; a write the host
    // splits is finished here.
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fs_fail(n < 0 ? errno : EIO);
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int plat_host_close(int fd)
{
    // EINTR: the handle is closed all the same on Linux.
    if (fd >= 0 && close(fd) != 0 && errno != EINTR)
        return fs_fail(errno);
    return 0;
}

std::string plat_utc_now_text()
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}
