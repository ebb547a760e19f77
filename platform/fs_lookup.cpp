// One level of a path looked up in a host folder without regard to ASCII
// case: the exact name first, else the first in byte order of the names
// equal to it but for case.
#include "platform/fs_internal.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include <cstdio>

#include <dirent.h>
#include <sys/inotify.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

// Host names hashed and compared with ASCII case ignored.
struct folded_hash {
    std::size_t operator()(const std::string &s) const
    {
        std::size_t h = 14695981039346656037u;
        for (unsigned char c : s)
            h = (h ^ unsigned(plat_upper(c))) * 1099511628211u;
        return h;
    }
};
struct folded_equal {
    bool operator()(const std::string &a, const std::string &b) const { return fs_iequal(a, b); }
};

// The names of one host folder as they were when its modification time was
// mtime. The layer adds the names it creates itself, so a folder being
// filled is read once; any other change moves the folder's time and it is
// read again. A change within the same tick of the host's clock leaves the
// time as it was: for that the host tells of every name made in or taken
// from a kept folder (inotify), and the names follow. Without such notice
// (no inotify, no /proc) a change by another process within the tick of
// the reading, or of one of the layer's own changes, can go unseen.
struct folder_names {
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {};
    int watch = -1;  // the notice's watch of the folder, or -1
    // The layer added a name taking the notices but not the folder's time:
    // the names are current as far as the notices go, the time is taken
    // when next asked.
    bool time_unknown = false;
    std::unordered_multiset<std::string, folded_hash, folded_equal> names;
};

// Folders kept, most recently used first; a folder of more names than fit
// is not kept but read as a stream each time.
enum : std::size_t { FOLDERS_KEPT = 16, NAMES_KEPT = 32768 };
static std::vector<folder_names> folders;
static std::size_t names_kept = 0;
static unsigned long folder_readings = 0;  // folders read whole, for the tests
// The process's inotify handle: -2 before the first folder is kept, -1
// where the host gives none.
static int notices = -2;

static bool same_time(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The name of f equal to name but for case: the exact one, else the first
// in byte order; nullptr when there is none.
static const std::string *kept_variant(const folder_names &f, const std::string &name)
{
    auto [from, to] = f.names.equal_range(name);
    const std::string *best = nullptr;
    for (auto it = from; it != to; ++it) {
        if (*it == name)
            return &*it;
        if (!best || *it < *best)
            best = &*it;
    }
    return best;
}

static void kept_add(folder_names &f, std::string_view name)
{
    const std::string n(name);
    auto [from, to] = f.names.equal_range(n);
    for (auto it = from; it != to; ++it) {
        if (*it == n)
            return;
    }
    f.names.insert(n);
    names_kept++;
}

static void kept_remove(folder_names &f, std::string_view name)
{
    const std::string n(name);
    auto [from, to] = f.names.equal_range(n);
    for (auto it = from; it != to; ++it) {
        if (*it == n) {
            f.names.erase(it);
            names_kept--;
            return;
        }
    }
}

static void folder_drop(std::size_t i, bool unwatch = true)
{
    if (unwatch && folders[i].watch >= 0)
        inotify_rm_watch(notices, folders[i].watch);
    names_kept -= folders[i].names.size();
    folders.erase(folders.begin() + long(i));
}

static void folders_forget()
{
    while (!folders.empty())
        folder_drop(folders.size() - 1);
}

static long folder_watched(int watch)
{
    for (std::size_t i = 0; i < folders.size(); i++) {
        if (folders[i].watch == watch)
            return long(i);
    }
    return -1;
}

// Brings the kept names up to what the host told since. With watch and
// name: true when a name equal to name but for case was made in that
// folder before name itself (a twin that was there first).
static bool take_notices(int watch = -1, const std::string &name = {})
{
    bool own = false, twin = false;
    alignas(struct inotify_event) char buf[16384];
    while (notices >= 0) {
        ssize_t n = read(notices, buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *ev = reinterpret_cast<const struct inotify_event *>(buf + at);
            at += ssize_t(sizeof(struct inotify_event) + ev->len);
            if (ev->mask & IN_Q_OVERFLOW) {
                folders_forget();
                continue;
            }
            long i = folder_watched(ev->wd);
            if (i < 0)
                continue;
            std::string_view got = ev->len ? std::string_view(ev->name) : std::string_view();
            if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
                if (ev->wd == watch && got == name)
                    own = true;
                else if (ev->wd == watch && !own && fs_iequal(got, name))
                    twin = true;
                kept_add(folders[std::size_t(i)], got);
            } else if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) {
                // The layer's own name is still there: one made and
                // taken away before it was someone else's.
                if (ev->wd == watch && got == name)
                    own = false;
                kept_remove(folders[std::size_t(i)], got);
            } else if (ev->mask & IN_IGNORED) {
                folder_drop(std::size_t(i), false);
            }
        }
        // The host queues notices in the order it made the changes: all
        // that came before the layer's own name have been read.
        if (own)
            break;
    }
    return twin;
}

// Asks the host to tell of the names made in and taken from the folder dir.
static int folder_watch(int dir)
{
    if (notices == -2) {
        notices = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (notices < 0)
            notices = -1;
    }
    if (notices < 0)
        return -1;
    return inotify_add_watch(notices, fs_proc_fd(dir).c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR);
}

// The kept names of the folder whose status is st, brought to the front, or
// nullptr when they are not kept or the folder changed since. With notices
// set, brought up to what the host told first.
static folder_names *folder_kept(const struct stat &st, bool notices_first = true)
{
    if (notices_first)
        take_notices();
    for (std::size_t i = 0; i < folders.size(); i++) {
        folder_names &f = folders[i];
        if (f.dev != st.st_dev || f.ino != st.st_ino)
            continue;
        if (f.time_unknown && f.watch >= 0) {
            f.mtime = st.st_mtim;
            f.time_unknown = false;
        } else if (!same_time(f.mtime, st.st_mtim)) {
            folder_drop(i);
            return nullptr;
        }
        std::rotate(folders.begin(), folders.begin() + long(i), folders.begin() + long(i) + 1);
        return &folders.front();
    }
    return nullptr;
}

// Keeps a folder's names first, making room for them.
static void keep_front(folder_names &&f)
{
    while (!folders.empty() && (folders.size() >= FOLDERS_KEPT || names_kept + f.names.size() > NAMES_KEPT))
        folder_drop(folders.size() - 1);
    names_kept += f.names.size();
    folders.insert(folders.begin(), std::move(f));
}

fs_dir_handle fs_dir_read(int dir)
{
    int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR *d = fdopendir(fd);
    if (!d)
        close(fd);
    return fs_dir_handle(d);
}

// Calls each(name) for every name of the folder open for reading as fd,
// from its start. 0, or an errno.
template <class F>
static int each_name(int fd, F each)
{
    alignas(struct dirent64) char buf[32768];
    for (;;) {
        const ssize_t n = getdents64(fd, buf, sizeof buf);
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const struct dirent64 *>(buf + at);
            at += e->d_reclen;
            const std::string_view name = e->d_name;
            if (name != "." && name != "..")
                each(name);
        }
    }
}

// The name in dir equal to name but for ASCII case (the first in byte order),
// 0 with *found set, ENOENT when there is none, or an errno. st is the
// folder's status; readable: dir is open for reading, at its start.
static int folder_variant(int dir, const struct stat &st, const std::string &name, std::string *found,
                          bool readable = false)
{
    // A folder open for reading is one the layer just made: not kept.
    if (const folder_names *f = readable ? nullptr : folder_kept(st)) {
        const std::string *v = kept_variant(*f, name);
        if (!v)
            return ENOENT;
        *found = *v;
        return 0;
    }
    // Watched before it is read: a name made meanwhile is told of.
    const int watch = folder_watch(dir);
    fs_fd opened;
    if (!readable)
        opened.reset(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    folder_names f{st.st_dev, st.st_ino, st.st_mtim, -1, false, {}};
    bool keep = true, any = false;
    const int err = readable || opened.valid()
                        ? each_name(readable ? dir : opened.get(),
                                    [&](std::string_view n) {
                                        if (fs_iequal(n, name) && (!any || n < *found)) {
                                            *found = n;
                                            any = true;
                                        }
                                        if (!keep)
                                            return;
                                        if (f.names.size() >= NAMES_KEPT) {
                                            keep = false;
                                            f.names.clear();
                                            return;
                                        }
                                        f.names.emplace(n);
                                    })
                        : errno;
    if (err != 0) {
        if (watch >= 0 && folder_watched(watch) < 0)
            inotify_rm_watch(notices, watch);
        return err;
    }
    folder_readings++;
    // A folder kept before under the same watch (it is one per folder)
    // gives way to this reading.
    if (long i = watch >= 0 ? folder_watched(watch) : -1; i >= 0)
        folder_drop(std::size_t(i), false);
    if (keep) {
        f.watch = watch;
        keep_front(std::move(f));
    } else if (watch >= 0) {
        inotify_rm_watch(notices, watch);
    }
    return any ? 0 : ENOENT;
}

// The same, taking the folder's status first.
static int folder_variant(int dir, const std::string &name, std::string *found)
{
    struct stat st;
    if (fstat(dir, &st) != 0)
        return errno;
    return folder_variant(dir, st, name, found);
}

unsigned long plat_folder_readings()
{
    return folder_readings;
}

// Whether the folder dir holds a name equal to name but for case, other
// than name itself: read whole.
static bool other_variant(int dir, const std::string &name)
{
    fs_dir_handle d = fs_dir_read(dir);
    folder_readings++;
    while (dirent *e = d ? readdir(d.get()) : nullptr) {
        if (e->d_name != name && fs_iequal(e->d_name, name))
            return true;
    }
    return false;
}

// The index of the folder kept under that identity, or -1.
static long kept_index(dev_t dev, ino_t ino)
{
    for (std::size_t i = 0; i < folders.size(); i++) {
        if (folders[i].dev == dev && folders[i].ino == ino)
            return long(i);
    }
    return -1;
}

bool fs_folder_watched(const fs_folder_ref &folder)
{
    const long i = kept_index(folder.dev, folder.ino);
    if (i < 0 || folders[std::size_t(i)].watch < 0)
        return false;
    std::rotate(folders.begin(), folders.begin() + i, folders.begin() + i + 1);
    return true;
}

bool fs_folder_current(const fs_folder_ref &folder)
{
    take_notices();
    if (fs_folder_watched(folder))
        return true;
    struct stat st;
    return fstat(folder.fd.get(), &st) == 0 && st.st_nlink > 0;
}

bool fs_folder_added(int dir, const std::string &name, const fs_folder_ref *known)
{
    if (known && fs_folder_watched(*known)) {
        // Its names follow the notices, taken up to the name itself.
        const bool twin = take_notices(folders.front().watch, name);
        const long i = kept_index(known->dev, known->ino);
        if (i < 0)
            return twin || other_variant(dir, name);
        kept_add(folders[std::size_t(i)], name);
        folders[std::size_t(i)].time_unknown = true;
        return twin;
    }
    struct stat st;
    if (fstat(dir, &st) != 0)
        return false;
    auto kept = [&]() -> long {
        for (std::size_t i = 0; i < folders.size(); i++) {
            if (folders[i].dev == st.st_dev && folders[i].ino == st.st_ino)
                return long(i);
        }
        return -1;
    };
    long i = kept();
    if (i < 0)
        return other_variant(dir, name);
    bool twin = false;
    if (folders[std::size_t(i)].watch >= 0) {
        twin = take_notices(folders[std::size_t(i)].watch, name);
        if ((i = kept()) < 0)
            return twin || other_variant(dir, name);
    }
    // The new time is taken at once, so that changes by others from now on
    // still show.
    kept_add(folders[std::size_t(i)], name);
    folders[std::size_t(i)].mtime = st.st_mtim;
    folders[std::size_t(i)].time_unknown = false;
    return twin;
}

std::shared_ptr<fs_folder_ref> fs_folder_made(int dir, const std::string &name)
{
    // Read at once, watched from before the reading (cheap while it is
    // new): a name made in it meanwhile is seen, whatever its time says.
    // Its handle, open for reading, serves the reading and then the
    // entries made in it.
    auto made = std::make_shared<fs_folder_ref>();
    made->fd.reset(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!made->fd.valid() || fstat(made->fd.get(), &st) != 0)
        return nullptr;
    made->dev = st.st_dev;
    made->ino = st.st_ino;
    if (long i = kept_index(st.st_dev, st.st_ino); i >= 0)
        folder_drop(std::size_t(i));
    std::string none;
    folder_variant(made->fd.get(), st, "", &none, true);
    return made;
}

int fs_find_level(int dir, const std::string &name, std::string *found, struct stat *st, bool likely_new,
                  const fs_folder_ref *known)
{
    // A name that is mostly not there is looked for in the folder's kept
    // names first, which saves its lstat when they rule it out.
    struct stat dst;
    bool have_dst = false;
    if (likely_new && known && fs_folder_watched(*known)) {
        if (!kept_variant(folders.front(), name))
            return ENOENT;
    } else if (likely_new) {
        if (fstat(dir, &dst) != 0)
            return errno;
        have_dst = true;
        // The notices wait: every name the layer makes is checked against
        // them once made (fs_folder_added), and a twin that came first is
        // seen there, in the order the host made the two.
        if (const folder_names *f = folder_kept(dst, false); f && !kept_variant(*f, name))
            return ENOENT;
    }
    if (fstatat(dir, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0) {
        *found = name;
        return 0;
    }
    if (errno != ENOENT)
        return errno;
    for (int tries = 0; tries < 2; tries++) {
        int err = have_dst && tries == 0 ? folder_variant(dir, dst, name, found) : folder_variant(dir, name, found);
        if (err != 0)
            return err;
        if (fstatat(dir, found->c_str(), st, AT_SYMLINK_NOFOLLOW) == 0)
            return 0;
        if (errno != ENOENT)
            return errno;
        // The variant went away within the folder's tick: read it again.
        folders_forget();
    }
    return ENOENT;
}
