// DOS paths resolved against the mount table, level by level from the
// drive's root, with a memo of the folder the last path went through.
#include "platform/fs_internal.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>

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

std::string fs_join_name(const std::string &dir, const std::string &name)
{
    std::string out = dir;
    if (out.empty() || out.back() != '/')
        out += '/';
    return out += name;
}

// The folder that the last resolution went through, as far as each of its
// levels was found under its exact name and is a real folder (no link),
// with the handle of each level. Paths of one run mostly share their
// folders: a path that starts with these levels goes on from their handles
// without looking each one up again. The host may have changed meanwhile,
// so before a handle is used, two stats show that the levels' names still
// lead to it and that it still lies that deep below the drive's folder; else the memo is forgotten and the path resolved afresh. Besides,
// the layer forgets it whenever it removes or renames an entry, or changes
// a current directory or the mount table. An exact name always wins over
// its case variants, so a level found by its exact name resolves the same
// way as long as it is there.
struct fs_memo {
    bool valid = false;
    int drive = -1;
    dev_t root_dev = 0;
    ino_t root_ino = 0;
    std::vector<std::string> levels;
    std::vector<fs_fd> dirs;  // the handle of each level
    std::vector<std::pair<dev_t, ino_t>> ids;  // and what it is
};
static fs_memo memo;

void fs_memo_forget()
{
    memo.valid = false;
    memo.dirs.clear();
    memo.ids.clear();
    for (fs_drive &d : fs.drives)
        d.new_folders.clear();
}

// The memo's folder depth levels down is still where its levels name it,
// that deep inside the drive.
static bool memo_holds(const fs_drive &d, std::size_t depth)
{
    struct stat named, up;
    std::string ups = "..";
    for (std::size_t i = 1; i < depth; i++)
        ups += "/..";
    const auto [dev, ino] = memo.ids[depth - 1];
    std::vector<std::string> names(memo.levels.begin(), memo.levels.begin() + long(depth));
    return fstatat(d.dir.get(), fs_relative(names).c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           named.st_dev == dev && named.st_ino == ino &&
           fstatat(memo.dirs[depth - 1].get(), ups.c_str(), &up, 0) == 0 && up.st_dev == d.dev && up.st_ino == d.ino;
}

int fs_drive_of_letter(char letter)
{
    int upper = plat_upper(letter);
    return upper >= 'A' && upper <= 'Z' ? upper - 'A' : -1;
}

// A resolution that found the memo out of date, to be made again without it.
enum : int { MEMO_STALE = -2 };

std::string fs_relative(const std::vector<std::string> &levels)
{
    std::string out;
    for (const std::string &level : levels) {
        if (!out.empty())
            out += '/';
        out += level;
    }
    return out;
}

// One resolution; with_memo says whether the memo may be used. Every level
// below the root is looked up in the handle of the one above it, the
// current directory's as well as the path's own: a relative path is the
// current directory's levels followed by its own, resolved from the root.
static int resolve(const char *dos_path, fs_want want, fs_path *out, bool with_memo)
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
        drive = fs_drive_of_letter(p[0]);
        p.remove_prefix(2);
    }
    if (drive < 0 || !fs.drives[drive].mapped)
        return fs_fail(PLAT_ENODRIVE);
    const fs_drive &d = fs.drives[drive];
    // A medium inside a file is read through the calls that serve it;
    // nothing else reaches it, nothing is made on it.
    if (d.bundle)
        return fs_fail(EROFS);

    const bool relative_path = p.empty() || (p[0] != '\\' && p[0] != '/');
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

    std::vector<std::string> levels;  // host names from the root down
    std::vector<fs_fd> dirs;          // the handle of each level that is a folder entered
                                      // (none for the memo's: it holds theirs)
    std::vector<bool> links;          // the level is a link inside the drive
    std::size_t from_memo = 0;        // leading levels taken from the memo
    std::size_t chain = 0;            // leading levels the memo may take next
    std::size_t memo_checked = 0;     // leading levels of the memo found to hold
    const bool memo_usable = with_memo && memo.valid && memo.drive == drive && memo.root_dev == d.dev &&
                             memo.root_ino == d.ino;

    // The handle of the folder k levels below the root.
    auto dir_at = [&](std::size_t k) -> int {
        if (k == 0)
            return d.dir.get();
        if (dirs[k - 1].valid())
            return dirs[k - 1].get();
        return k <= from_memo ? memo.dirs[k - 1].get() : -1;
    };

    // Enters one level below the current ones. last: the path's own last
    // level (it may be missing with FS_NEW_OK); dos: that level as written,
    // which names the entry to be made when it is missing.
    auto enter = [&](std::string name, bool last, std::string_view dos = {}) -> int {
        if (name.size() > NAME_MAX)
            return PLAT_ENAMETOOLONG;
        const std::size_t k = levels.size();
        if (memo_usable && !last && from_memo == k && k < memo.levels.size() && memo.levels[k] == name) {
            levels.push_back(std::move(name));
            dirs.emplace_back();
            links.push_back(false);
            from_memo++;
            if (chain == k)
                chain++;
            return 0;
        }
        if (from_memo > memo_checked) {
            if (!memo_holds(d, from_memo))
                return MEMO_STALE;
            memo_checked = from_memo;
        }
        const int dir = dir_at(k);
        if (dir < 0)
            return MEMO_STALE;
        std::string found;
        struct stat st;
        const bool may_be_new = (want == FS_NEW_OK || want == FS_NEW_EXCL) && last;
        int err = fs_find_level(dir, name, &found, &st, want == FS_NEW_EXCL && last);
        fs_fd next;
        bool link = false;
        if (err == ENOENT && may_be_new) {
            err = fs_new_name(dos, &found);
            out->missing = err == 0;
        } else if (err == 0 && S_ISLNK(st.st_mode)) {
            // Followed from the drive's folder, by the host, which refuses
            // to leave it.
            link = true;
            std::vector<std::string> through = levels;
            through.push_back(found);
            next.reset(fs_open_beneath(d, fs_relative(through), O_PATH));
            if (!next.valid())
                err = errno == EACCES || errno == ENOTDIR || errno == ENAMETOOLONG ? errno : PLAT_EBADLINK;
            else if (fstat(next.get(), &st) != 0)
                err = errno;
        } else if (err == 0 && !last) {
            if (!S_ISDIR(st.st_mode))
                return ENOTDIR;
            next.reset(openat(dir, found.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next.valid())
                err = errno == ELOOP || errno == ENOTDIR ? PLAT_EBADLINK : errno;
        }
        if (err != 0)
            return err == ENAMETOOLONG ? PLAT_ENAMETOOLONG : err;
        if (last && !out->missing) {
            out->st = st;
            out->have_st = true;
        }
        if (chain == k && found == name && !link && next.valid())
            chain++;
        levels.push_back(std::move(found));
        dirs.push_back(std::move(next));
        links.push_back(link);
        return 0;
    };

    int err = 0;
    if (relative_path) {
        for (std::size_t i = 0; i < d.cwd.size() && err == 0; i++)
            err = enter(d.cwd[i], false);
    }
    for (std::size_t i = 0; i < walk && err == 0; i++) {
        std::string_view part = parts[i];
        if (part == ".")
            continue;
        if (part == "..") {
            if (!levels.empty()) {
                levels.pop_back();
                dirs.pop_back();
                links.pop_back();
            }
            from_memo = std::min(from_memo, levels.size());
            chain = std::min(chain, levels.size());
            continue;
        }
        err = enter(fs_name_to_host(part), i + 1 == parts.size(), part);
    }
    if (err == 0 && from_memo > memo_checked && !memo_holds(d, from_memo))
        err = MEMO_STALE;
    if (err == MEMO_STALE)
        return MEMO_STALE;
    if (err != 0)
        return fs_fail(err);

    // A deeper or another folder than the memo's becomes the memo: the
    // levels taken from it keep their handles, the others are copied.
    std::vector<fs_fd> memo_dirs;
    std::vector<std::pair<dev_t, ino_t>> memo_ids;
    for (std::size_t i = from_memo; i < chain; i++) {
        fs_fd fd(fcntl(dir_at(i + 1), F_DUPFD_CLOEXEC, 0));
        struct stat st;
        if (!fd.valid() || fstat(fd.get(), &st) != 0)
            break;
        memo_dirs.push_back(std::move(fd));
        memo_ids.emplace_back(st.st_dev, st.st_ino);
    }

    // What the layer acts on: the folder itself for FS_PARENT and the root,
    // else the last level in the folder above it.
    const bool itself = (want == FS_PARENT && !out->last_dot) || levels.empty();
    const std::size_t holder = itself ? levels.size() : levels.size() - 1;
    const int held = dir_at(holder);
    if (held < 0)
        return fs_fail(EBADF);
    out->dir.reset(holder > 0 && dirs[holder - 1].valid() ? dirs[holder - 1].release()
                                                          : fcntl(held, F_DUPFD_CLOEXEC, 0));
    if (!out->dir.valid())
        return fs_fail(errno);
    out->name = itself ? "." : levels.back();
    out->link = !itself && links.back();

    if (chain > from_memo && memo_dirs.size() == chain - from_memo) {
        memo.dirs.resize(from_memo);
        memo.ids.resize(from_memo);
        for (fs_fd &fd : memo_dirs)
            memo.dirs.push_back(std::move(fd));
        memo.ids.insert(memo.ids.end(), memo_ids.begin(), memo_ids.end());
        memo.valid = true;
        memo.drive = drive;
        memo.root_dev = d.dev;
        memo.root_ino = d.ino;
        memo.levels.assign(levels.begin(), levels.begin() + long(chain));
    }

    out->drive = drive;
    out->host = fs_join(d.root, levels);
    out->levels = std::move(levels);
    return 0;
}

int fs_resolve(const char *dos_path, fs_want want, fs_path *out)
{
    int r = resolve(dos_path, want, out, true);
    if (r == MEMO_STALE) {
        fs_memo_forget();
        r = resolve(dos_path, want, out, false);
    }
    return r;
}

// ---- folders new entries go into --------------------------------------------

// Folders kept a drive: members of an archive's folder follow each other,
// with those of its subfolders between them. The folders above the one in
// use are kept with it, however many subfolders came between.
enum : std::size_t { NEW_FOLDERS_KEPT = 16 };

// A resolution to be made afresh, without the kept folder.
enum : int { AFRESH = -3 };

// The folder still lies as deep below the drive's folder as it did when it
// was taken: not moved out of the drive. (A removed folder keeps its "..";
// the calls that make entries in it fail, and the callers then resolve the
// path afresh.)
static bool still_within(const fs_drive &d, const fs_folder_ref &f)
{
    if (f.depth == 0)
        return true;
    std::string ups = "..";
    for (std::size_t i = 1; i < f.depth; i++)
        ups += "/..";
    struct stat st;
    return fstatat(f.fd.get(), ups.c_str(), &st, 0) == 0 && st.st_dev == d.dev && st.st_ino == d.ino;
}

// The kept folders whose keys lead to key (its folders above, as written)
// come first, each with its kept names, the nearest in front.
static void keep_above(fs_drive &d, std::string_view key)
{
    auto &kept = d.new_folders;
    for (std::size_t cut = 0; cut < key.size(); cut++) {
        if (key[cut] != '\\' && key[cut] != '/')
            continue;
        for (std::size_t i = 0; i < kept.size(); i++) {
            if (kept[i].key == key.substr(0, cut)) {
                std::rotate(kept.begin(), kept.begin() + long(i), kept.begin() + long(i) + 1);
                fs_folder_watched(*kept.front().folder);
                break;
            }
        }
    }
}

static void keep_new_folder(fs_drive &d, std::string_view key, std::shared_ptr<fs_folder_ref> folder)
{
    keep_above(d, key);
    auto &kept = d.new_folders;
    for (std::size_t i = 0; i < kept.size(); i++) {
        if (kept[i].key == key) {
            kept.erase(kept.begin() + long(i));
            break;
        }
    }
    if (kept.size() >= NEW_FOLDERS_KEPT)
        kept.pop_back();
    kept.insert(kept.begin(), fs_new_folder{std::string(key), std::move(folder)});
}

// The drive a DOS path is on, for the folders kept: -1 when it has none
// usable (fs_resolve then says why).
static int drive_of_path(std::string_view p)
{
    int drive = p.size() >= 2 && p[1] == ':' ? fs_drive_of_letter(p[0]) : fs.current;
    if (drive < 0 || !fs.drives[drive].mapped || fs.drives[drive].bundle)
        return -1;
    return drive;
}

// A path's text before its last level, when that level is a plain name
// (not ".", ".." or empty).
static bool folder_key(std::string_view p, std::string_view *key, std::string_view *last)
{
    const std::size_t cut = p.find_last_of("\\/");
    if (cut == std::string_view::npos || p.size() > PLAT_PATH_MAX)
        return false;
    *key = p.substr(0, cut);
    *last = p.substr(cut + 1);
    return !last->empty() && *last != "." && *last != "..";
}

// The entry last of the kept folder f (the lookup of fs_resolve's last level).
static int entry_in(const std::shared_ptr<fs_folder_ref> &f, std::string_view last, fs_want want,
                    fs_new_target *out)
{
    std::string host = fs_name_to_host(last);
    if (host.size() > NAME_MAX)
        return PLAT_ENAMETOOLONG;
    if (!fs_folder_current(*f))
        return AFRESH;
    std::string found;
    struct stat st;
    int err = fs_find_level(f->fd.get(), host, &found, &st, want == FS_NEW_EXCL, f.get());
    if (err == ENOENT) {
        if ((err = fs_new_name(last, &found)) != 0)
            return err;
        out->missing = true;
    } else if (err != 0) {
        return err == ENAMETOOLONG ? PLAT_ENAMETOOLONG : err;
    } else if (S_ISLNK(st.st_mode)) {
        return AFRESH;  // followed by the whole resolution, from the drive's folder
    } else {
        out->st = st;
    }
    out->name = std::move(found);
    out->folder = f;
    return 0;
}

int fs_resolve_new(const char *dos_path, fs_want want, fs_new_target *out)
{
    *out = fs_new_target{};
    std::string_view key, last;
    const bool keyed = dos_path && folder_key(dos_path, &key, &last);
    const int drive = keyed ? drive_of_path(dos_path) : -1;
    if (drive >= 0) {
        fs_drive &d = fs.drives[drive];
        for (std::size_t i = 0; i < d.new_folders.size(); i++) {
            if (d.new_folders[i].key != key)
                continue;
            std::shared_ptr<fs_folder_ref> f = d.new_folders[i].folder;
            if (!still_within(d, *f)) {
                d.new_folders.erase(d.new_folders.begin() + long(i));
                break;
            }
            std::rotate(d.new_folders.begin(), d.new_folders.begin() + long(i),
                        d.new_folders.begin() + long(i) + 1);
            keep_above(d, key);
            const int err = entry_in(f, last, want, out);
            if (err == AFRESH) {
                for (std::size_t j = 0; j < d.new_folders.size(); j++) {
                    if (d.new_folders[j].folder == f) {
                        d.new_folders.erase(d.new_folders.begin() + long(j));
                        break;
                    }
                }
                break;
            }
            if (err != 0)
                return fs_fail(err);
            out->drive = drive;
            out->kept = true;
            return 0;
        }
        // A folder not made yet under a kept one: its entries fail as the
        // resolution would, with no walk from the drive's folder.
        std::string_view up, level;
        if (folder_key(key, &up, &level)) {
            for (const fs_new_folder &k : d.new_folders) {
                if (k.key != up)
                    continue;
                fs_new_target probe;
                if (still_within(d, *k.folder) && entry_in(k.folder, level, FS_NEW_EXCL, &probe) == 0 &&
                    probe.missing)
                    return fs_fail(ENOENT);
                break;
            }
        }
    }
    *out = fs_new_target{};
    fs_path r;
    if (fs_resolve(dos_path, want, &r) != 0)
        return -1;
    out->drive = r.drive;
    out->itself = r.levels.empty() || r.last_dot;
    out->missing = r.missing;
    out->st = r.st;
    out->name = std::move(r.name);
    auto f = std::make_shared<fs_folder_ref>();
    f->fd = std::move(r.dir);
    f->depth = out->itself ? r.levels.size() : r.levels.size() - 1;
    struct stat st;
    if (fstat(f->fd.get(), &st) != 0)
        return fs_fail(errno);
    f->dev = st.st_dev;
    f->ino = st.st_ino;
    if (drive == r.drive && !out->itself)
        keep_new_folder(fs.drives[drive], key, f);
    out->folder = std::move(f);
    return 0;
}

void fs_new_folder_keep(const char *dos_path, int drive, std::shared_ptr<fs_folder_ref> folder)
{
    std::string_view key, last;
    if (folder && folder_key(dos_path, &key, &last) && drive_of_path(dos_path) == drive)
        keep_new_folder(fs.drives[drive], dos_path, std::move(folder));
}

int fs_open_entry(const fs_path &r, int flags, mode_t mode)
{
    if (r.link)
        return fs_open_beneath(fs.drives[r.drive], fs_relative(r.levels), flags, mode);
    return openat(r.dir.get(), r.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
}

int fs_lookup(const char *dos_path, fs_path *out, struct stat *st)
{
    if (fs_resolve(dos_path, FS_EXISTING, out) != 0)
        return -1;
    if (out->have_st) {
        *st = out->st;
        return 0;
    }
    fs_fd entry(fs_open_entry(*out, O_PATH));
    if (!entry.valid() || fstat(entry.get(), st) != 0)
        return fs_fail(errno);
    return 0;
}

int plat_host_path(const char *dos_path, std::string *host)
{
    // On a bundle drive: the bundle's own path, and a file's name after it
    // (for showing only: no host file has that path).
    const fs_drive *bundle;
    const plat_bundle_file *inside;
    if (int on = fs_bundle_entry(dos_path, &bundle, &inside)) {
        if (on < 0 && plat_errno != ENOENT)
            return -1;
        *host = bundle->root;
        if (inside)
            *host += "/" + fs_name_to_host(inside->name);
        return 0;
    }
    fs_path r;
    if (fs_resolve(dos_path, FS_NEW_OK, &r) != 0)
        return -1;
    *host = r.host;
    return 0;
}
