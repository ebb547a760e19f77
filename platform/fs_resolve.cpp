// DOS paths resolved against the mount table, level by level from the
// drive's root, with a memo of the folder the last path went through.
#include "platform/fs_internal.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <climits>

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
// levels was found under its exact name and is a real folder (no link).
// Paths of one run mostly share their folders: a path that starts with
// these levels takes them without looking each one up again. The host may
// have changed meanwhile, so before the deepest level taken is used, one
// stat shows it is still that deep below the drive's root (which covers
// every level above it); else the memo is forgotten and the path resolved
// afresh. Besides, the layer forgets it whenever it removes or renames an
// entry, or changes a current directory or the mount table. An exact name
// always wins over its case variants, so a level found by its exact name
// resolves the same way as long as it is there.
struct fs_memo {
    bool valid = false;
    int drive = -1;
    std::string root;
    std::vector<std::string> levels;
};
static fs_memo memo;

void fs_memo_forget()
{
    memo.valid = false;
}

int fs_drive_of_letter(char letter)
{
    int upper = plat_upper(letter);
    return upper >= 'A' && upper <= 'Z' ? upper - 'A' : -1;
}

// A resolution that found the memo out of date, to be made again without it.
enum : int { MEMO_STALE = -2 };

// One resolution; with_memo says whether the memo may be used. Every level
// below the root is checked, the current directory's as well as the path's
// own: a relative path is the current directory's levels followed by its
// own, resolved from the root.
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

    const bool relative = p.empty() || (p[0] != '\\' && p[0] != '/');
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
    std::vector<bool> checked;        // the level's host path is known to stay inside
    std::size_t from_memo = 0;        // leading levels taken from the memo
    std::size_t chain = 0;            // leading levels the memo may take next
    const bool memo_usable = with_memo && memo.valid && memo.drive == drive && memo.root == d.root;

    // Makes sure the deepest level so far leads inside the drive before the
    // host path through it is used.
    auto check_deepest = [&]() {
        if (levels.empty() || checked.back())
            return true;
        if (!fs_still_below_root(d, fs_join(d.root, levels), levels.size()))
            return false;
        checked.back() = true;
        return true;
    };

    // Enters one level below the current ones. last: the path's own last
    // level (it may be missing with FS_NEW_OK).
    auto enter = [&](std::string name, bool last) -> int {
        if (name.size() > NAME_MAX)
            return PLAT_ENAMETOOLONG;
        const std::size_t k = levels.size();
        if (memo_usable && from_memo == k && k < memo.levels.size() && memo.levels[k] == name) {
            levels.push_back(std::move(name));
            checked.push_back(false);
            from_memo++;
            if (chain == k)
                chain++;
            return 0;
        }
        if (!check_deepest())
            return MEMO_STALE;
        std::string dir = fs_join(d.root, levels);
        std::string found;
        struct stat st;
        const bool may_be_new = (want == FS_NEW_OK || want == FS_NEW_EXCL) && last;
        int err = fs_find_level(dir, name, &found, &st, want == FS_NEW_EXCL && last);
        if (err == ENOENT && may_be_new) {
            found = name;
            out->missing = true;
            err = 0;
        } else if (err == 0) {
            err = fs_check_link(d.root, fs_join_name(dir, found), st);
            if (err == 0 && last && !S_ISLNK(st.st_mode)) {
                out->st = st;
                out->have_st = true;
            }
            if (err == 0 && chain == k && found == name && S_ISDIR(st.st_mode))
                chain++;
        }
        if (err != 0)
            return err == ENAMETOOLONG ? PLAT_ENAMETOOLONG : err;
        levels.push_back(std::move(found));
        checked.push_back(true);
        return 0;
    };

    int err = 0;
    if (relative) {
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
                checked.pop_back();
            }
            from_memo = std::min(from_memo, levels.size());
            chain = std::min(chain, levels.size());
            continue;
        }
        err = enter(fs_name_to_host(part), i + 1 == parts.size());
    }
    if (err == 0 && !check_deepest())
        err = MEMO_STALE;
    if (err == MEMO_STALE)
        return MEMO_STALE;
    if (err != 0)
        return fs_fail(err);

    // A deeper or another folder than the memo's becomes the memo.
    if (chain > from_memo) {
        memo.valid = true;
        memo.drive = drive;
        memo.root = d.root;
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

std::string fs_parent_host(const fs_path &r)
{
    std::size_t slash = r.host.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : r.host.substr(0, slash);
}

int fs_lookup(const char *dos_path, fs_path *out, struct stat *st)
{
    if (fs_resolve(dos_path, FS_EXISTING, out) != 0)
        return -1;
    if (out->have_st) {
        *st = out->st;
        return 0;
    }
    if (stat(out->host.c_str(), st) != 0)
        return fs_fail(errno);
    return 0;
}

int plat_host_path(const char *dos_path, std::string *host)
{
    fs_path r;
    if (fs_resolve(dos_path, FS_NEW_OK, &r) != 0)
        return -1;
    *host = r.host;
    return 0;
}
