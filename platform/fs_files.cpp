// Files by handle: a handle is the host file descriptor.
//
// The read-only attribute is enforced as DOS does, not left to the host's
// permission check (which the superuser passes): a read-only file cannot be
// opened for writing, truncated by a create, or deleted.
#include "platform/fs_internal.h"
#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

bool fs_mode_readonly(mode_t mode)
{
    return (mode & 0222) == 0;
}

mode_t fs_mode_with_attr(mode_t mode, unsigned attr)
{
    if (attr & PLAT_A_RDONLY)
        return mode & ~mode_t(0222);
    if (fs_mode_readonly(mode))
        return mode | (0222 & ~fs_umask()) | S_IWUSR;
    return mode;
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
    const bool stream = (mode & PLAT_O_STREAM) != 0;
    int flags;
    switch (mode & ~PLAT_O_STREAM) {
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
    if (!S_ISREG(st.st_mode) && !stream)
        return fs_fail(PLAT_ENOTREG);
    if (flags != O_RDONLY && fs_mode_readonly(st.st_mode))
        return fs_fail(EACCES);
    if (stream) {
        int fd = open(r.host.c_str(), flags | O_CLOEXEC | O_NOCTTY);
        return fd < 0 ? fs_fail(errno) : fd;
    }
    // Not blocking: a FIFO put in the file's place meanwhile must not make
    // the open wait for a writer. The flag is taken off again for the reads.
    int fd = open(r.host.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return fs_fail(errno);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, flags) != 0) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? errno : PLAT_ENOTREG;
        close(fd);
        return fs_fail(err);
    }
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

// Without the host's no-replace rename the test below leaves a short race.
int fs_rename_noreplace(const std::string &from, const std::string &to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return fs_fail(errno);
    struct stat st;
    if (lstat(to.c_str(), &st) == 0)
        return fs_fail(EEXIST);
    if (rename(from.c_str(), to.c_str()) != 0)
        return fs_fail(errno);
    return 0;
}

int plat_rename_as_written(const char *from, const char *to)
{
    fs_path a, b;
    if (fs_resolve(from, FS_EXISTING, &a) != 0 || fs_resolve(to, FS_PARENT, &b) != 0)
        return -1;
    if (a.drive != b.drive)
        return fs_fail(EXDEV);
    if (a.levels.empty() || b.last.empty() || b.last_dot)
        return fs_fail(EBUSY);
    std::string name = fs_name_to_host(b.last);
    if (name.size() > NAME_MAX)
        return fs_fail(PLAT_ENAMETOOLONG);
    fs_memo_forget();
    return fs_rename_noreplace(a.host, fs_join_name(b.host, name));
}

int plat_set_fattr(int h, unsigned attr)
{
    struct stat st;
    if (fstat(h, &st) != 0)
        return fs_fail(errno);
    if (!S_ISDIR(st.st_mode)) {
        mode_t mode = fs_mode_with_attr(st.st_mode & 07777, attr);
        if (mode != (st.st_mode & 07777) && fchmod(h, mode) != 0)
            return fs_fail(errno);
    }
    // Hidden, system and archive live only on a FAT volume; elsewhere the
    // bits are dropped silently, as plat_setattr drops them. Files of one
    // run mostly lie on one volume: its kind is asked once.
    static dev_t last_dev = 0;
    static bool last_known = false, last_fat = false;
    if (!last_known || st.st_dev != last_dev) {
        struct statfs sf;
        last_known = fstatfs(h, &sf) == 0;
        last_dev = st.st_dev;
        last_fat = last_known && sf.f_type == MSDOS_SUPER_MAGIC;
    }
    if ((S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) && last_fat) {
        uint32_t fat = attr & (PLAT_A_RDONLY | PLAT_A_HIDDEN | PLAT_A_SYSTEM | PLAT_A_ARCH);
        if (ioctl(h, FAT_IOCTL_SET_ATTRIBUTES, &fat) != 0) {
            // The volume refused the bits: dropped as elsewhere.
        }
    }
    return 0;
}

// ---- files written whole -------------------------------------------------

// The temporary file of the plat_newfile that is open, for a signal handler:
// a fixed buffer, since a handler may not allocate. One file is written at a
// time.
static char pending_path[PATH_MAX];
static volatile sig_atomic_t pending = 0;

void plat_remove_pending_file()
{
    if (pending) {
        unlink(pending_path);
        pending = 0;
    }
}

static void on_fatal_signal(int sig)
{
    plat_remove_pending_file();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
    raise(sig);  // delivered when the handler returns: the process ends by it
}

// A program that installed no handler of its own (no screen) would leave the
// temporary file behind when stopped.
static void catch_fatal_signals()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
            continue;
        struct sigaction sa {};
        sa.sa_handler = on_fatal_signal;
        sigfillset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

static void pending_set(const std::string &path)
{
    pending = 0;
    if (path.size() < sizeof pending_path) {
        std::memcpy(pending_path, path.c_str(), path.size() + 1);
        pending = 1;
    }
}

// 0 when the existing entry at host (if any) may be replaced by a file.
static int replaceable(const std::string &host, bool exclusive, bool follow)
{
    struct stat st;
    if ((follow ? stat(host.c_str(), &st) : lstat(host.c_str(), &st)) != 0)
        return errno == ENOENT ? 0 : errno;
    if (exclusive)
        return EEXIST;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return PLAT_ENOTREG;
    return 0;
}

plat_newfile::~plat_newfile()
{
    if (handle >= 0)
        plat_newfile_discard(this);
}

// Creates the host file path exclusively (mode before the umask; temp: path
// ends in XXXXXX, replaced by a unique name, and the mode is 0600) and
// registers it as the pending file in one step: no signal may come between
// the two.
static int create_pending(std::string &path, mode_t mode, bool temp)
{
    catch_fatal_signals();
    sigset_t fatal, old;
    sigemptyset(&fatal);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        sigaddset(&fatal, sig);
    sigprocmask(SIG_BLOCK, &fatal, &old);
    int fd = temp ? mkostemp(path.data(), O_CLOEXEC)
                  : open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    int err = errno;
    if (fd >= 0)
        pending_set(path);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return fd;
}

int plat_newfile_open(const char *path, bool exclusive, plat_newfile *f)
{
    if (f->handle >= 0)
        plat_newfile_discard(f);
    fs_path r;
    if (fs_resolve(path, FS_NEW_EXCL, &r) != 0)
        return -1;
    if (r.levels.empty() || r.last_dot)
        return fs_fail(EISDIR);
    const mode_t mode = fs_is_program_name(r.levels.back()) ? 0777 : 0666;
    if (r.missing) {
        // No entry of that name in any case: the file is made under its own
        // name, exclusively, so nothing is replaced and no rename is needed;
        // until the commit it is the pending file, removed if the write
        // fails or is stopped.
        int fd = create_pending(r.host, mode, false);
        if (fd >= 0) {
            fs_folder_added(fs_parent_host(r), r.levels.back());
            f->handle = fd;
            f->temp.clear();
            f->target = std::move(r.host);
            f->exclusive = exclusive;
            return 0;
        }
        // Made by someone else meanwhile: replaced whole, as any existing
        // file, unless it must be kept.
        if (errno != EEXIST || exclusive)
            return fs_fail(errno);
    }
    // A link is judged by what it leads to (inside the drive, or the
    // resolution refused it); the new file replaces the link itself.
    if (int err = replaceable(r.host, exclusive, true))
        return fs_fail(err);
    std::vector<std::string> parent(r.levels.begin(), r.levels.end() - 1);
    std::string temp = fs_join(fs.drives[r.drive].root, parent);
    temp += temp.back() == '/' ? ".dral-XXXXXX" : "/.dral-XXXXXX";
    int fd = create_pending(temp, 0600, true);
    if (fd < 0)
        return fs_fail(errno);
    if (fchmod(fd, mode & ~fs_umask()) != 0) {
        int err = errno;
        close(fd);
        unlink(temp.c_str());
        pending = 0;
        return fs_fail(err);
    }
    f->handle = fd;
    f->temp = std::move(temp);
    f->target = std::move(r.host);
    f->exclusive = exclusive;
    return 0;
}

int plat_newfile_commit(plat_newfile *f)
{
    if (f->handle < 0)
        return fs_fail(EBADF);
    int h = f->handle;
    f->handle = -1;
    const bool in_place = f->temp.empty();
    // The entry may have changed since the open.
    int err = 0;
    if (close(h) != 0 && errno != EINTR)
        err = errno;
    else if (in_place)
        ;  // created exclusively under its own name: nothing to put in place
    else if (f->exclusive)
        err = fs_rename_noreplace(f->temp, f->target) == 0 ? 0 : plat_errno;
    else if ((err = replaceable(f->target, false, false)) == 0 && rename(f->temp.c_str(), f->target.c_str()) != 0)
        err = errno;
    if (err != 0)
        unlink(in_place ? f->target.c_str() : f->temp.c_str());
    pending = 0;
    if (err != 0)
        return fs_fail(err);
    if (in_place)
        return 0;  // the folder's names were brought up to date at the open
    // The folder changed only by this file's name (the temporary one came and
    // went): its kept names stay current without a new reading of it.
    std::size_t slash = f->target.rfind('/');
    if (slash != std::string::npos)
        fs_folder_added(slash == 0 ? "/" : f->target.substr(0, slash), f->target.substr(slash + 1));
    return 0;
}

void plat_newfile_discard(plat_newfile *f)
{
    if (f->handle < 0)
        return;
    close(f->handle);
    f->handle = -1;
    unlink(f->temp.empty() ? f->target.c_str() : f->temp.c_str());
    pending = 0;
}
