// Symbolic links and the bounds of a drive. A level that is a link is
// followed only when its target exists and its real path lies inside the
// drive's root; any other link is refused with PLAT_EBADLINK. Together with
// ".." being applied to the DOS path itself (it never climbs above the
// root) this keeps every path inside its drive. The checks are made when a
// path is resolved, for every level each time; a link changed between that
// check and the use is not defended against.
#include "platform/fs_internal.h"
#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <sys/stat.h>

bool fs_within(const std::string &root, const std::string &p)
{
    if (root == "/")
        return !p.empty() && p[0] == '/';
    return p.compare(0, root.size(), root) == 0 &&
           (p.size() == root.size() || p[root.size()] == '/');
}

int fs_check_link(const std::string &root, const std::string &path, const struct stat &st)
{
    if (!S_ISLNK(st.st_mode))
        return 0;
    char *real = realpath(path.c_str(), nullptr);
    if (!real)
        return PLAT_EBADLINK;
    bool inside = fs_within(root, real);
    std::free(real);
    return inside ? 0 : PLAT_EBADLINK;
}

int fs_check_link(const std::string &root, const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno;
    return fs_check_link(root, path, st);
}

bool fs_still_below_root(const fs_drive &d, const std::string &host, std::size_t depth)
{
    std::string up = host;
    for (std::size_t i = 0; i < depth; i++)
        up += "/..";
    struct stat st;
    return up.size() < PATH_MAX && stat(up.c_str(), &st) == 0 && st.st_dev == d.dev && st.st_ino == d.ino;
}
void plat_fs_walk_levels(bool) {}
