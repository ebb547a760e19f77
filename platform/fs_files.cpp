// Files by handle: a handle is the host file descriptor.
//
// The read-only attribute is enforced as DOS does, not left to the host's
// permission check (which the superuser passes): a read-only file cannot be
// opened for writing, truncated by a create, or deleted.
#include "platform/fs_internal.h"
#include "platform/platform.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool fs_mode_readonly(mode_t mode)
{
    return (mode & 0222) == 0;
}

mode_t fs_umask()
{
    // The only way to read it is to set it; the layer runs in one thread.
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

bool fs_is_program_name(std::string_view name)
{
    if (name.size() < 4 || name[name.size() - 4] != '.')
        return false;
    std::string_view ext = name.substr(name.size() - 3);
    return fs_iequal(ext, "EXE") || fs_iequal(ext, "COM") || fs_iequal(ext, "BAT");
}

int plat_open(const char *path, int mode)
{
    int flags;
    switch (mode) {
    case PLAT_O_RDONLY: flags = O_RDONLY; break;
    case PLAT_O_WRONLY: flags = O_WRONLY; break;
    case PLAT_O_RDWR: flags = O_RDWR; break;
    default: return fs_fail(EINVAL);
    }
    fs_path r;
    struct stat st;
    if (fs_lookup(path, &r, &st) != 0)
        return -1;
    if (S_ISDIR(st.st_mode))
        return fs_fail(EISDIR);
    if (flags != O_RDONLY && fs_mode_readonly(st.st_mode))
        return fs_fail(EACCES);
    int fd = open(r.host.c_str(), flags | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return fs_fail(errno);
    return fd;
}

int plat_create(const char *path, bool exclusive)
{
    fs_path r;
    if (fs_resolve(path, FS_NEW_OK, &r) != 0)
        return -1;
    if (r.levels.empty())
        return fs_fail(EISDIR);
    struct stat st = r.st;
    bool existed = !r.missing && (r.have_st || stat(r.host.c_str(), &st) == 0);
    if (existed && !exclusive && S_ISREG(st.st_mode) && fs_mode_readonly(st.st_mode))
        return fs_fail(EACCES);
    bool program = fs_is_program_name(r.levels.back());
    int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | (exclusive ? O_EXCL : O_TRUNC);
    int fd = open(r.host.c_str(), flags, program ? 0777 : 0666);
    if (fd < 0)
        return fs_fail(errno);
    if (r.missing)
        fs_folder_added(fs_parent_host(r), r.levels.back());
    // An existing file made anew under a program's name must be startable too.
    if (existed && program && fstat(fd, &st) == 0 && (st.st_mode & 0111) == 0) {
        if (fchmod(fd, (st.st_mode & 07777) | (0111 & ~fs_umask())) != 0) {
            // Someone else's file: it keeps its permissions.
        }
    }
    return fd;
}

long plat_read(int h, void *buf, std::size_t n)
{
    ssize_t got;
    do {
        got = read(h, buf, n);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return fs_fail(errno);
    return long(got);
}

// Writes everything it can: a short count means the disk is full.
long plat_write(int h, const void *buf, std::size_t n)
{
    const char *p = static_cast<const char *>(buf);
    std::size_t done = 0;
    while (done < n) {
        ssize_t put = write(h, p + done, n - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0) {
            if (done == 0)
                return fs_fail(errno);
            plat_errno = errno;
            break;
        }
        if (put == 0)
            break;
        done += std::size_t(put);
    }
    return long(done);
}

long plat_seek(int h, long offset, int whence)
{
    int how;
    switch (whence) {
    case PLAT_SEEK_SET: how = SEEK_SET; break;
    case PLAT_SEEK_CUR: how = SEEK_CUR; break;
    case PLAT_SEEK_END: how = SEEK_END; break;
    default: return fs_fail(EINVAL);
    }
    off_t pos = lseek(h, off_t(offset), how);
    if (pos < 0)
        return fs_fail(errno);
    return long(pos);
}

int plat_close(int h)
{
    // On Linux the descriptor is gone even when close reports an error.
    if (close(h) != 0 && errno != EINTR)
        return fs_fail(errno);
    return 0;
}

int plat_get_ftime(int h, uint16_t *date, uint16_t *time)
{
    struct stat st;
    if (fstat(h, &st) != 0)
        return fs_fail(errno);
    plat_tm tm;
    plat_localtime(st.st_mtim.tv_sec, &tm);
    *date = plat_dos_date(&tm);
    *time = plat_dos_time(&tm);
    return 0;
}

int plat_set_ftime(int h, uint16_t date, uint16_t time)
{
    plat_tm tm = plat_dos_tm(date, time);
    struct timespec ts[2];
    ts[0].tv_sec = 0;
    ts[0].tv_nsec = UTIME_OMIT;  // DOS keeps no access time
    ts[1].tv_sec = time_t(plat_mktime(&tm));
    ts[1].tv_nsec = 0;
    if (futimens(h, ts) != 0)
        return fs_fail(errno);
    return 0;
}
