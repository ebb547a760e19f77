// One level of a path looked up in a host folder without regard to ASCII
// case: the exact name first, else the first in byte order of the names
// equal to it but for case.
#include "platform/fs_internal.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include <dirent.h>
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
// mtime: of the names equal but for ASCII case, the first in byte order.
// The layer adds the names it creates itself, so a folder being filled is
// read once; any other change moves the folder's time and it is read again.
// A change by another process within the same tick of the host's clock as
// the reading (or as one of the layer's own) can go unseen. Such a stale
// list errs only on case variants: an answer is always checked with an
// lstat, and a new file is still created exclusively, so nothing is ever
// replaced on its account.
struct folder_names {
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {};
    std::unordered_set<std::string, folded_hash, folded_equal> names;
};

// Folders kept, most recently used first; a folder of more names than fit
// is not kept but read as a stream each time.
enum : std::size_t { FOLDERS_KEPT = 8, NAMES_KEPT = 32768 };
static std::vector<folder_names> folders;
static std::size_t names_kept = 0;
static unsigned long folder_readings = 0;  // folders read whole, for the tests

static bool same_time(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

static void folders_forget()
{
    folders.clear();
    names_kept = 0;
}

// The kept names of the folder whose status is st, brought to the front, or
// nullptr when they are not kept or the folder changed since.
static folder_names *folder_kept(const struct stat &st)
{
    for (std::size_t i = 0; i < folders.size(); i++) {
        folder_names &f = folders[i];
        if (f.dev != st.st_dev || f.ino != st.st_ino)
            continue;
        if (!same_time(f.mtime, st.st_mtim)) {
            names_kept -= f.names.size();
            folders.erase(folders.begin() + long(i));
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
    while (!folders.empty() && (folders.size() >= FOLDERS_KEPT || names_kept + f.names.size() > NAMES_KEPT)) {
        names_kept -= folders.back().names.size();
        folders.pop_back();
    }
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

// The name in dir equal to name but for ASCII case (the first in byte order),
// 0 with *found set, ENOENT when there is none, or an errno. st is the
// folder's status.
static int folder_variant(int dir, const struct stat &st, const std::string &name, std::string *found)
{
    if (const folder_names *f = folder_kept(st)) {
        auto it = f->names.find(name);
        if (it == f->names.end())
            return ENOENT;
        *found = *it;
        return 0;
    }
    fs_dir_handle d = fs_dir_read(dir);
    if (!d)
        return errno;
    folder_readings++;
    folder_names f{st.st_dev, st.st_ino, st.st_mtim, {}};
    bool keep = true, any = false;
    while (dirent *e = readdir(d.get())) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..")
            continue;
        if (fs_iequal(n, name) && (!any || n < *found)) {
            *found = n;
            any = true;
        }
        if (!keep)
            continue;
        if (f.names.size() >= NAMES_KEPT) {
            keep = false;
            f.names.clear();
            continue;
        }
        auto [it, fresh] = f.names.emplace(n);
        if (!fresh && n < *it) {
            f.names.erase(it);
            f.names.emplace(n);
        }
    }
    if (keep)
        keep_front(std::move(f));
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

void fs_folder_added(int dir, const std::string &name)
{
    // Only the folder just looked into (the front) can be the one the name
    // went into; its new time is taken at once, so that changes by others
    // from now on still show.
    if (folders.empty())
        return;
    folder_names &f = folders.front();
    struct stat st;
    if (fstat(dir, &st) != 0 || st.st_dev != f.dev || st.st_ino != f.ino)
        return;
    auto [it, fresh] = f.names.emplace(name);
    if (fresh)
        names_kept++;
    else if (name < *it) {
        f.names.erase(it);
        f.names.emplace(name);
    }
    f.mtime = st.st_mtim;
}

void fs_folder_made(int dir, const std::string &name)
{
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return;
    for (std::size_t i = 0; i < folders.size(); i++) {
        if (folders[i].dev == st.st_dev && folders[i].ino == st.st_ino) {
            names_kept -= folders[i].names.size();
            folders.erase(folders.begin() + long(i));
            break;
        }
    }
    keep_front(folder_names{st.st_dev, st.st_ino, st.st_mtim, {}});
}

int fs_find_level(int dir, const std::string &name, std::string *found, struct stat *st, bool likely_new)
{
    // A name that is mostly not there is looked for in the folder's kept
    // names first, which saves its lstat when they rule it out.
    struct stat dst;
    bool have_dst = false;
    if (likely_new) {
        if (fstat(dir, &dst) != 0)
            return errno;
        have_dst = true;
        if (const folder_names *f = folder_kept(dst); f && f->names.find(name) == f->names.end())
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
