// Find-first, and a whole folder listed as a DOS program gets it from
// find-first and find-next: every entry is looked up again by its DOS name
// through plat_findfirst, so attributes, times, links and the attribute mask
// are judged exactly as there.
#include "platform/fs_internal.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

// A DOS wildcard match on code page 437 bytes: '*' matches any run of
// characters, '?' exactly one, letters match without regard to ASCII case.
static bool wild_step(std::string_view pat, std::string_view name)
{
    std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pat.size() && pat[p] == '*') {
            star = p++;
            mark = n;
        } else if (p < pat.size() &&
                   (pat[p] == '?' || plat_upper(pat[p]) == plat_upper(name[n]))) {
            p++;
            n++;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*')
        p++;
    return p == pat.size();
}

// "NAME.*" also matches a name with no extension at all, so "*.*" finds
// every entry, as DOS programs expect.
static bool wild_dos(std::string_view pat, std::string_view name)
{
    if (wild_step(pat, name))
        return true;
    return pat.size() >= 2 && pat.substr(pat.size() - 2) == ".*" &&
           name.find('.') == std::string_view::npos && wild_step(pat.substr(0, pat.size() - 2), name);
}

// Fills *out for the entry r (named dos_name) when the mask admits it.
static bool find_record(const fs_path &r, const std::string &dos_name, unsigned mask, plat_findrec *out)
{
    struct stat st = r.st;
    if (!r.have_st) {
        fs_fd entry(fs_open_entry(r, O_PATH));
        if (!entry.valid() || fstat(entry.get(), &st) != 0)
            return false;
    }
    if (dos_name.size() >= sizeof out->name)
        return false;
    unsigned attr = fs_host_attr(r, st);
    if (attr & (PLAT_A_HIDDEN | PLAT_A_SYSTEM | PLAT_A_DIR) & ~mask)
        return false;
    out->attr = attr;
    out->size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(st.st_size);
    plat_tm tm;
    plat_localtime(st.st_mtim.tv_sec, &tm);
    out->date = plat_dos_date(&tm);
    out->time = plat_dos_time(&tm);
    std::memcpy(out->name, dos_name.c_str(), dos_name.size() + 1);
    return true;
}

// The entry name of the folder r (resolved with FS_PARENT) as a path of its
// own: false when it is gone or a link that leaves the drive.
static bool entry_of(const fs_path &r, const std::string &name, fs_path *e)
{
    *e = fs_path{};
    e->drive = r.drive;
    e->levels = r.levels;
    e->levels.push_back(name);
    e->host = fs_join_name(r.host, name);
    e->name = name;
    if (fstatat(r.dir.get(), name.c_str(), &e->st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    e->have_st = true;
    if (S_ISLNK(e->st.st_mode)) {
        e->link = true;
        fs_fd target(fs_open_beneath(fs.drives[r.drive], fs_relative(e->levels), O_PATH));
        if (!target.valid() || fstat(target.get(), &e->st) != 0)
            return false;
    }
    e->dir.reset(fcntl(r.dir.get(), F_DUPFD_CLOEXEC, 0));
    return e->dir.valid();
}

int plat_findfirst(const char *path, unsigned attr_mask, plat_findrec *out)
{
    fs_path r;
    if (fs_resolve(path, FS_PARENT, &r) != 0)
        return -1;
    if (r.last.empty())
        return fs_fail(ENOENT);
    if (r.last_dot || r.last.find_first_of("*?") == std::string::npos) {
        // One entry by name, or "X\." for the folder X itself.
        fs_path e;
        if (fs_resolve(path, FS_EXISTING, &e) != 0)
            return -1;
        std::string dos = r.last;
        if (!r.last_dot)
            fs_name_from_host(e.levels.back(), &dos);
        if (!find_record(e, dos, attr_mask, out))
            return fs_fail(ENOENT);
        return 0;
    }
    fs_dir_handle d = fs_dir_read(r.dir.get());
    if (!d)
        return fs_fail(errno);
    // Host folders have no order of their own: the first match in byte
    // order answers, so the result does not depend on the file system.
    std::vector<std::string> names;
    while (dirent *e = readdir(d.get())) {
        std::string_view n = e->d_name;
        std::string dos;
        if (n != "." && n != ".." && fs_name_from_host(n, &dos) && wild_dos(r.last, dos))
            names.emplace_back(n);
    }
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        std::string dos;
        fs_name_from_host(name, &dos);
        fs_path e;
        if (entry_of(r, name, &e) && find_record(e, dos, attr_mask, out))
            return 0;
    }
    return fs_fail(ENOENT);
}

int plat_listdir(const char *dos_dir, unsigned attr_mask, std::vector<plat_findrec> *out)
{
    out->clear();
    fs_path r;
    struct stat st;
    if (fs_lookup(dos_dir, &r, &st) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode))
        return fs_fail(ENOTDIR);
    fs_fd folder(fs_open_entry(r, O_RDONLY | O_DIRECTORY));
    fs_dir_handle d = folder.valid() ? fs_dir_read(folder.get()) : nullptr;
    if (!d)
        return fs_fail(errno);
    std::vector<std::string> names;
    while (dirent *e = readdir(d.get())) {
        const std::string_view n = e->d_name;
        std::string dos;
        if (n != "." && n != ".." && fs_name_from_host(n, &dos))
            names.push_back(dos);
    }
    d.reset();
    // Byte order, like plat_findfirst: the listing does not depend on the file system.
    std::sort(names.begin(), names.end());
    std::string prefix = dos_dir;
    if (!prefix.empty() && prefix.back() != '\\' && prefix.back() != '/' && prefix.back() != ':')
        prefix += '\\';
    // Two host names that differ only in case are one DOS name, listed once.
    std::set<std::string> seen;
    for (const std::string &name : names) {
        std::string key = name;
        for (char &c : key)
            c = static_cast<char>(plat_upper(c));
        if (!seen.insert(std::move(key)).second)
            continue;
        plat_findrec rec;
        if (plat_findfirst((prefix + name).c_str(), attr_mask, &rec) == 0)
            out->push_back(rec);
    }
    return 0;
}
