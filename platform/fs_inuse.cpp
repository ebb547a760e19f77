// Whether another process holds a file: has it open, mapped or running.
// The file is opened for reading only; it is never written, renamed or
// truncated to find out.
//
// The host answers it best: a write lease is granted only while the file
// is open nowhere else (a mapping or a running program counts, since each
// holds the file open), and the owner of the file or a holder of CAP_LEASE
// may ask for one. Where no lease can be had (another user's file, a file
// system without leases) a running program still shows by refusing an open
// for writing (ETXTBSY), and the tables of open files and mappings under
// /proc show the rest, for the processes that this one may read.
#include "platform/fs_internal.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Whether a lease is asked for: tests take the way of a host that grants
// none on purpose.
bool use_leases = true;

// The whole of a small file under /proc (it has no size to ask for).
bool read_all(int dir, const char *name, std::string *text)
{
    fs_fd f(openat(dir, name, O_RDONLY | O_CLOEXEC));
    if (!f.valid())
        return false;
    text->clear();
    char buf[8192];
    for (;;) {
        ssize_t got = read(f.get(), buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        text->append(buf, std::size_t(got));
    }
}

// Whether one of the process's open files is the file st: its fd folder
// (under /proc, proc_dir) read entry by entry, each followed to its file.
// The handle skip (-1: none) does not count.
bool open_in(int proc_dir, const std::string &pid, const struct stat &st, int skip)
{
    fs_fd fds(openat(proc_dir, (pid + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fds.valid())
        return false;
    fs_dir_handle d = fs_dir_read(fds.get());
    if (!d)
        return false;
    const std::string skipped = std::to_string(skip);
    while (const struct dirent *e = readdir(d.get())) {
        struct stat held;
        if (e->d_name[0] != '.' && skipped != e->d_name &&
            fstatat(fds.get(), e->d_name, &held, 0) == 0 && held.st_dev == st.st_dev &&
            held.st_ino == st.st_ino)
            return true;
    }
    return false;
}

// Whether the process maps the file st: a line of its maps names the
// file's device (major:minor, in hexadecimal) and inode.
bool mapped_in(int proc_dir, const std::string &pid, const struct stat &st)
{
    std::string maps;
    if (!read_all(proc_dir, (pid + "/maps").c_str(), &maps))
        return false;
    std::size_t at = 0;
    while (at < maps.size()) {
        std::size_t end = maps.find('\n', at);
        if (end == std::string::npos)
            end = maps.size();
        std::string line = maps.substr(at, end - at);
        at = end + 1;
        unsigned maj = 0, min = 0;
        unsigned long long ino = 0;
        if (std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu", &maj, &min, &ino) == 3 && ino != 0 &&
            ino == st.st_ino && maj == major(st.st_dev) && min == minor(st.st_dev))
            return true;
    }
    return false;
}

bool held_by(int proc_dir, const std::string &pid, const struct stat &st, int skip = -1)
{
    return open_in(proc_dir, pid, st, skip) || mapped_in(proc_dir, pid, st);
}

// Whether a process other than this one holds the file st, by the tables
// under /proc. A process that may not be read, or that ended meanwhile,
// is passed over.
bool held_by_another(const struct stat &st)
{
    fs_fd proc(open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc.valid())
        return false;
    fs_dir_handle d = fs_dir_read(proc.get());
    if (!d)
        return false;
    const std::string self = std::to_string(getpid());
    while (const struct dirent *e = readdir(d.get())) {
        const char *name = e->d_name;
        if (name[0] < '1' || name[0] > '9' || std::strspn(name, "0123456789") != std::strlen(name))
            continue;
        if (self != name && held_by(proc.get(), name, st))
            return true;
    }
    return false;
}

// Whether this process holds the file st by a handle other than skip.
bool held_by_this_process(const struct stat &st, int skip)
{
    fs_fd proc(open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return proc.valid() && held_by(proc.get(), "self", st, skip);
}

enum lease_answer { LEASE_GRANTED, LEASE_REFUSED, LEASE_NONE };

// Asks for a write lease on the file (a handle of any kind) and gives it
// back at once. Refused while any other handle of the file is open, this
// process's own included; none where the file's owner is another user
// (without CAP_LEASE) or the file system has no leases.
lease_answer try_lease(int file)
{
    // Not blocking: another process's lease makes the open fail at once
    // (EWOULDBLOCK) where it would wait for that lease to be given up, and
    // such a lease means that process has the file open.
    fs_fd probe(open(fs_proc_fd(file).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!probe.valid())
        return errno == EWOULDBLOCK ? LEASE_REFUSED : LEASE_NONE;
    if (fcntl(probe.get(), F_SETLEASE, F_WRLCK) == 0) {
        fcntl(probe.get(), F_SETLEASE, F_UNLCK);
        return LEASE_GRANTED;
    }
    return errno == EAGAIN ? LEASE_REFUSED : LEASE_NONE;
}

// A running program makes the host refuse an open for writing with
// ETXTBSY, and another process's lease makes it fail at once (EWOULDBLOCK)
// where it would wait. The handle is closed at once, nothing written.
bool refused_for_writing(int file)
{
    int fd = open(fs_proc_fd(file).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        close(fd);
        return false;
    }
    return errno == ETXTBSY || errno == EWOULDBLOCK;
}

}  // namespace

void plat_fs_use_leases(bool on)
{
    use_leases = on;
}

int plat_file_in_use(const char *path)
{
    fs_path r;
    if (fs_resolve(path, FS_EXISTING, &r) != 0)
        return -1;
    // Every probe below goes through this handle: they all ask about the
    // one file it holds, whatever is put under its name meanwhile.
    fs_fd file(fs_open_entry(r, O_PATH));
    struct stat st;
    if (!file.valid() || fstat(file.get(), &st) != 0)
        return fs_fail(errno);
    if (!S_ISREG(st.st_mode))
        return 0;
    const lease_answer lease = use_leases ? try_lease(file.get()) : LEASE_NONE;
    if (lease == LEASE_GRANTED)
        return 0;
    if (lease == LEASE_REFUSED && !held_by_this_process(st, file.get()))
        return 1;
    return refused_for_writing(file.get()) || held_by_another(st) ? 1 : 0;
}
