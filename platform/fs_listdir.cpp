// Listing a whole folder, as a DOS program gets it from find-first and
// find-next: every entry is looked up again by its DOS name through
// plat_findfirst, so attributes, times, links and the attribute mask are
// judged exactly as there.
#include "platform/fs_internal.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <dirent.h>

namespace {

struct dir_closer {
    void operator()(DIR *d) const { closedir(d); }
};

// Upper-case ASCII copy: two host names that differ only in case are one
// DOS name, and the folder lists it once.
std::string dos_key(const std::string &name)
{
    std::string k = name;
    for (char &c : k)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return k;
}

}  // namespace

int plat_listdir(const char *dos_dir, unsigned attr_mask, std::vector<plat_findrec> *out)
{
    out->clear();
    fs_path r;
    struct stat st;
    if (fs_lookup(dos_dir, &r, &st) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode))
        return fs_fail(ENOTDIR);
    std::unique_ptr<DIR, dir_closer> d(opendir(r.host.c_str()));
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
    std::vector<std::string> seen;
    for (const std::string &name : names) {
        const std::string key = dos_key(name);
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            continue;
        seen.push_back(key);
        plat_findrec rec;
        if (plat_findfirst((prefix + name).c_str(), attr_mask, &rec) == 0)
            out->push_back(rec);
    }
    return 0;
}
