// Files by handle: a handle is the host file descriptor.
//
// The read-only attribute is enforced as DOS does, not left to the host's
// permission check (which the superuser passes): a read-only file cannot be
// opened for writing, truncated by a create, or deleted.
#include "platform/fs_internal.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <pthread.h>
#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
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
    const fs_drive *bundle;
    const plat_bundle_file *inside;
    if (int on = fs_bundle_entry(path, &bundle, &inside))
        return on < 0 ? -1 : fs_bundle_open(*bundle, inside, mode);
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
        int fd = fs_open_entry(r, flags);
        return fd < 0 ? fs_fail(errno) : fd;
    }
    // Not blocking: a FIFO put in the file's place meanwhile must not make
    // the open wait for a writer. The flag is taken off again for the reads.
    int fd = fs_open_entry(r, flags | O_NONBLOCK);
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
    bool existed = !r.missing && r.have_st;
    if (existed && !exclusive && S_ISREG(st.st_mode) && fs_mode_readonly(st.st_mode))
        return fs_fail(EACCES);
    bool program = fs_is_program_name(r.levels.back());
    int flags = O_RDWR | O_CREAT | (exclusive ? O_EXCL : O_TRUNC);
    int fd = fs_open_entry(r, flags, program ? 0777 : 0666);
    if (fd < 0)
        return fs_fail(errno == ELOOP ? PLAT_EBADLINK : errno);
    if (r.missing && fs_folder_added(r.dir.get(), r.name)) {
        // A case twin came first: the path names it, so it is the one made
        // anew (or, exclusive, kept).
        close(fd);
        unlinkat(r.dir.get(), r.name.c_str(), 0);
        if (exclusive)
            return fs_fail(EEXIST);
        return plat_create(path, false);
    }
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
    fs_range *range = fs_range_of(h);
    if (range) {
        n = std::size_t(std::min<uint64_t>(n, range->size - std::min(range->pos, range->size)));
        if (n == 0)
            return 0;
    }
    ssize_t got;
    do {
        got = range ? pread(h, buf, n, off_t(range->base + range->pos)) : read(h, buf, n);
    } while (got < 0 && errno == EINTR);
    if (range && got > 0)
        range->pos += uint64_t(got);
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
    if (fs_range *range = fs_range_of(h)) {
        const int64_t from = how == SEEK_SET   ? 0
                             : how == SEEK_CUR ? int64_t(range->pos)
                                               : int64_t(range->size);
        if (offset < 0 && -int64_t(offset) > from)
            return fs_fail(EINVAL);
        range->pos = uint64_t(from + offset);
        return long(range->pos);
    }
    off_t pos = lseek(h, off_t(offset), how);
    if (pos < 0)
        return fs_fail(errno);
    return long(pos);
}

int plat_close(int h)
{
    fs_range_close(h);
    // On Linux the descriptor is gone even when close reports an error.
    if (close(h) != 0 && errno != EINTR)
        return fs_fail(errno);
    return 0;
}

int plat_get_ftime(int h, uint16_t *date, uint16_t *time)
{
    if (const fs_range *range = fs_range_of(h)) {
        *date = range->date;
        *time = range->time;
        return 0;
    }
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
int fs_rename_noreplace(int fdir, const std::string &from, int tdir, const std::string &to)
{
    if (renameat2(fdir, from.c_str(), tdir, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return fs_fail(errno);
    struct stat st;
    if (fstatat(tdir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return fs_fail(EEXIST);
    if (renameat(fdir, from.c_str(), tdir, to.c_str()) != 0)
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
    std::string name;
    if (int err = fs_new_name(b.last, &name))
        return fs_fail(err);
    if (name.size() > NAME_MAX)
        return fs_fail(PLAT_ENAMETOOLONG);
    fs_memo_forget();
    return fs_rename_noreplace(a.dir.get(), a.name, b.dir.get(), name);
}

// Hidden, system and archive live only on a FAT volume; elsewhere the bits
// are dropped silently, as plat_setattr drops them. Files of one run mostly
// lie on one volume: its kind is asked once. dev: the volume of h, a file
// or a folder.
static void set_fat_attr(int h, dev_t dev, unsigned attr)
{
    static dev_t last_dev = 0;
    static bool last_known = false, last_fat = false;
    if (!last_known || dev != last_dev) {
        struct statfs sf;
        last_known = fstatfs(h, &sf) == 0;
        last_dev = dev;
        last_fat = last_known && sf.f_type == MSDOS_SUPER_MAGIC;
    }
    if (last_fat) {
        uint32_t fat = attr & (PLAT_A_RDONLY | PLAT_A_HIDDEN | PLAT_A_SYSTEM | PLAT_A_ARCH);
        if (ioctl(h, FAT_IOCTL_SET_ATTRIBUTES, &fat) != 0) {
            // The volume refused the bits: dropped as elsewhere.
        }
    }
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
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        set_fat_attr(h, st.st_dev, attr);
    return 0;
}

// ---- files written whole -------------------------------------------------

// The temporary file of the plat_newfile that is open under a temporary
// name, for a signal handler: fixed storage, since a handler may not
// allocate. One file is written at a time. A file made without a name
// needs none: the host drops it with its last handle, however the process
// ends.
static int pending_dir = -1;
static char pending_name[NAME_MAX + 1];
static volatile sig_atomic_t pending = 0;

// The signals that end a program without a screen, SIGPIPE among them (a
// reader that went away, as "| head" does).
static const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

void plat_remove_pending_file()
{
    if (pending) {
        unlinkat(pending_dir, pending_name, 0);
        pending = 0;
    }
}

// The record that takes a closing line when a signal ends the program:
// its handle and the line's head, made before any signal can need them.
static int record_handle = -1;
static char record_head[128];
static std::size_t record_head_len = 0;
static volatile sig_atomic_t record_set = 0;

void plat_signal_ending(int sig)
{
    plat_remove_pending_file();
    if (!record_set)
        return;
    record_set = 0;  // once, should another ending signal come meanwhile
    char line[sizeof record_head + 16];
    std::memcpy(line, record_head, record_head_len);
    std::size_t n = record_head_len;
    char digits[12];
    std::size_t d = 0;
    for (unsigned v = static_cast<unsigned>(sig); d == 0 || v > 0; v /= 10)
        digits[d++] = static_cast<char>('0' + v % 10);
    while (d > 0)
        line[n++] = digits[--d];
    line[n++] = '\n';
    for (std::size_t done = 0; done < n;) {
        ssize_t w = write(record_handle, line + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        done += static_cast<std::size_t>(w);
    }
}

static void on_fatal_signal(int sig)
{
    plat_signal_ending(sig);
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
    for (int sig : ending_signals) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
            continue;
        struct sigaction sa {};
        sa.sa_handler = on_fatal_signal;
        sigfillset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

void plat_signal_record(int handle, std::string_view head)
{
    // Never half set while a handler may read it.
    record_set = 0;
    if (handle < 0)
        return;
    catch_fatal_signals();
    record_handle = handle;
    record_head_len = std::min(head.size(), sizeof record_head - 1);
    std::memcpy(record_head, head.data(), record_head_len);
    record_set = 1;
}

// The ending signals held back while it lives: a temporary name is made
// and registered as the pending file in one step.
class ending_signals_held {
public:
    ending_signals_held()
    {
        catch_fatal_signals();
        sigset_t held;
        sigemptyset(&held);
        for (int sig : ending_signals)
            sigaddset(&held, sig);
        sigprocmask(SIG_BLOCK, &held, &old_);
    }
    ~ending_signals_held() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    ending_signals_held(const ending_signals_held &) = delete;
    ending_signals_held &operator=(const ending_signals_held &) = delete;

private:
    sigset_t old_;
};

void plat_thread_holds_signals()
{
    sigset_t held;
    sigemptyset(&held);
    for (int sig : ending_signals)
        sigaddset(&held, sig);
    pthread_sigmask(SIG_BLOCK, &held, nullptr);
}

static void pending_set(int dir, const std::string &name)
{
    pending = 0;
    if (name.size() < sizeof pending_name) {
        std::memcpy(pending_name, name.c_str(), name.size() + 1);
        pending_dir = dir;
        pending = 1;
    }
}

// ".dral-" and six random letters and digits.
static std::string temp_name()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char r[6];
    if (getrandom(r, sizeof r, GRND_NONBLOCK) != ssize_t(sizeof r)) {
        static unsigned long count = 0;
        unsigned long mix = (++count * 2654435761u) ^ unsigned(getpid()) ^ unsigned(time(nullptr));
        for (unsigned char &c : r) {
            c = static_cast<unsigned char>(mix);
            mix = mix * 6364136223846793005u + 1442695040888963407u;
        }
    }
    std::string name = ".dral-";
    for (unsigned char c : r)
        name += letters[c % 62];
    return name;
}

// A new file under a temporary name in dir (mode 0600), or with h >= 0 the
// file h given one, or with from the entry from moved to one: made
// exclusively and registered as the pending file. The handle of the file
// made, 0 for the others, or -1 with errno.
static int temp_pending(int dir, int h, std::string *name, const std::string *from = nullptr)
{
    ending_signals_held held;
    for (int tries = 0; tries < 100; tries++) {
        *name = temp_name();
        int fd;
        if (from) {
            fd = renameat2(dir, from->c_str(), dir, name->c_str(), RENAME_NOREPLACE);
        } else if (h < 0) {
            fd = openat(dir, name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        } else {
            fd = linkat(AT_FDCWD, fs_proc_fd(h).c_str(), dir, name->c_str(), AT_SYMLINK_FOLLOW);
        }
        if (fd >= 0) {
            pending_set(dir, *name);
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    name->clear();
    return -1;
}

// Whether a file made without a name can be given one: through its
// /proc/self/fd entry, which needs no privilege (AT_EMPTY_PATH would).
static bool unnamed_files_usable()
{
    static int known = -1;
    if (known < 0)
        known = access("/proc/self/fd", X_OK) == 0 ? 1 : 0;
    return known == 1;
}

// 0 when an entry whose status is st may be replaced by a file. A link is
// judged by what it leads to (inside the drive, or the resolution refused
// it); the new file replaces the link itself.
static int replaceable(const struct stat &st, bool exclusive)
{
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

// *gone: the folder kept from an earlier entry was not there any more.
static int newfile_open(const char *path, bool exclusive, plat_newfile *f, bool *gone)
{
    fs_new_target r;
    if (fs_resolve_new(path, FS_NEW_EXCL, &r) != 0)
        return -1;
    // A kept folder removed meanwhile refuses new entries: a failure to
    // make the file may come from that.
    *gone = false;
    if (r.itself)
        return fs_fail(EISDIR);
    const int dir = r.folder->fd.get();
    if (!r.missing) {
        if (int err = replaceable(r.st, exclusive))
            return fs_fail(err);
    }
    const mode_t mode = fs_is_program_name(r.name) ? 0777 : 0666;
    int fd = -1;
    std::string temp;
    if (r.missing && unnamed_files_usable()) {
        // No entry of that name in any case: the file is made without a
        // name in its folder and named at the commit, so that its name
        // never shows a part of it, whatever ends the process.
        fd = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            *gone = r.kept;
            return fs_fail(errno);
        }
    }

    if (fd < 0) {
        // Beside the old entry (or where the file system has no unnamed
        // files), under a temporary name renamed at the commit.
        fd = temp_pending(dir, -1, &temp);
        if (fd < 0) {
            *gone = r.kept;
            return fs_fail(errno);
        }
        if (fchmod(fd, mode & ~fs_umask()) != 0) {
            int err = errno;
            close(fd);
            unlinkat(dir, temp.c_str(), 0);
            pending = 0;
            return fs_fail(err);
        }
    }
    f->handle = fd;
    f->dir = dir;
    f->folder = new plat_newfile_folder{std::move(r.folder), r.kept, path};
    f->name = std::move(r.name);
    f->temp = std::move(temp);
    f->exclusive = exclusive;
    return 0;
}

int plat_newfile_open(const char *path, bool exclusive, plat_newfile *f)
{
    if (f->handle >= 0)
        plat_newfile_discard(f);
    // A kept folder that was removed since is found gone only here: the
    // path is then resolved afresh.
    bool gone = false;
    const int r = newfile_open(path, exclusive, f, &gone);
    if (r != 0 && gone) {
        fs_memo_forget();
        return newfile_open(path, exclusive, f, &gone);
    }
    return r;
}

// Puts the file of f (its handle h, still open for an unnamed file) in
// place; an errno, or 0 with *target the name it took, or AGAIN when a case
// twin made meanwhile came first and the file is to be put in place anew.
// The folder's kept names are brought up to date with the name.
enum : int { AGAIN = -2 };
static int put_in_place(plat_newfile *f, int h, std::string *target)
{
    // The entry there now, in whatever case: the folder may have changed
    // since the open, and a name never goes in beside its case twin.
    // An unnamed file in a folder whose names follow the host's notices
    // needs no lookup first: the link refuses an exact name that is there,
    // and the notices read once it is made tell of a twin that came first.
    const fs_folder_ref *folder = f->folder->ref.get();
    std::string found;
    struct stat st;
    int err = f->temp.empty() && folder && fs_folder_watched(*folder)
                  ? ENOENT
                  : fs_find_level(f->dir, f->name, &found, &st, true, folder);
    const bool exists = err == 0;
    if (err != 0 && err != ENOENT)
        return err;
    *target = exists ? found : f->name;
    if (exists && (err = replaceable(st, f->exclusive)) != 0)
        return err;
    if (f->temp.empty()) {
        if (!exists) {
            if (linkat(AT_FDCWD, fs_proc_fd(h).c_str(), f->dir, target->c_str(), AT_SYMLINK_FOLLOW) == 0) {
                if (!fs_folder_added(f->dir, *target, folder))
                    return 0;
                // A case twin came first: the file moves to a temporary
                // name (linked once, it cannot be linked anew), and the
                // twin is the entry replaced (or kept).
                return temp_pending(f->dir, -1, &f->temp, target) < 0 ? errno : AGAIN;
            }
            // Made by someone else meanwhile: replaced whole, as any
            // existing file, unless it must be kept.
            if (errno != EEXIST || f->exclusive)
                return errno;
        }
        if (temp_pending(f->dir, h, &f->temp) < 0)
            return errno;
    }
    if (f->exclusive) {
        if (fs_rename_noreplace(f->dir, f->temp, f->dir, *target) != 0)
            return plat_errno;
    } else {
        if (fstatat(f->dir, target->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && (err = replaceable(st, false)) != 0)
            return err;
        if (renameat(f->dir, f->temp.c_str(), f->dir, target->c_str()) != 0)
            return errno;
    }
    if (!fs_folder_added(f->dir, *target, folder) || exists)
        return 0;
    // A case twin came first under a name that was free: the file goes
    // back to its temporary name, and the twin is the entry replaced.
    if (renameat(f->dir, target->c_str(), f->dir, f->temp.c_str()) != 0)
        return errno;
    return AGAIN;
}

int plat_newfile_set_attr(plat_newfile *f, unsigned attr, bool host_program)
{
    if (f->handle < 0)
        return fs_fail(EBADF);
    // Made writable, and with the execute bits when its name is a program's:
    // its mode is asked only when it is to change.
    const bool made_program = fs_is_program_name(f->name);
    if ((attr & PLAT_A_RDONLY) || (host_program && !made_program)) {
        struct stat st;
        if (fstat(f->handle, &st) != 0)
            return fs_fail(errno);
        mode_t mode = fs_mode_with_attr(st.st_mode & 07777, attr);
        if (host_program)
            mode |= 0111 & ~fs_umask();
        if (mode != (st.st_mode & 07777) && fchmod(f->handle, mode) != 0)
            return fs_fail(errno);
    }
    set_fat_attr(f->handle, f->folder->ref->dev, attr);
    return 0;
}

int plat_newfile_commit(plat_newfile *f)
{
    if (f->handle < 0)
        return fs_fail(EBADF);
    const int h = f->handle;
    f->handle = -1;
    const bool unnamed = f->temp.empty();
    // A write the host deferred shows at the close: for a named file before
    // it is put in place; an unnamed one needs its handle to get its name.
    int err = 0;
    if (!unnamed && close(h) != 0 && errno != EINTR)
        err = errno;
    std::string target;
    if (err == 0)
        err = put_in_place(f, h, &target);
    if (err == ENOENT && unnamed && f->folder->kept) {
        // The kept folder was removed since the open (a removed folder
        // takes unnamed files on some file systems, but no names): the
        // file goes where its path leads now.
        fs_memo_forget();
        fs_new_target r;
        if (fs_resolve_new(f->folder->path.c_str(), FS_NEW_EXCL, &r) == 0 && !r.itself) {
            f->folder->ref = std::move(r.folder);
            f->folder->kept = false;
            f->dir = f->folder->ref->fd.get();
            f->name = std::move(r.name);
            err = put_in_place(f, h, &target);
        }
    }
    if (err == AGAIN)
        err = put_in_place(f, h, &target);
    if (err == AGAIN)
        err = EEXIST;
    if (unnamed && close(h) != 0 && errno != EINTR && err == 0) {
        err = errno;
        unlinkat(f->dir, target.c_str(), 0);
    }
    if (err != 0 && !f->temp.empty())
        unlinkat(f->dir, f->temp.c_str(), 0);
    pending = 0;
    delete f->folder;
    f->folder = nullptr;
    f->dir = -1;
    return err != 0 ? fs_fail(err) : 0;
}

void plat_newfile_discard(plat_newfile *f)
{
    if (f->handle < 0)
        return;
    close(f->handle);
    f->handle = -1;
    if (!f->temp.empty())
        unlinkat(f->dir, f->temp.c_str(), 0);
    pending = 0;
    delete f->folder;
    f->folder = nullptr;
    f->dir = -1;
}
