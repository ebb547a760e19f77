// The current drive and each drive's current directory.
#include "platform/fs_internal.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int plat_getdrive()
{
    return fs.current;
}

int plat_setdrive(int drive)
{
    if (drive < 0 || drive >= 26 || !fs.drives[drive].mapped)
        return fs_fail(PLAT_ENODRIVE);
    // The drive's current directory is checked like any path on the way.
    const char here[] = {char('A' + drive), ':', '.', '\0'};
    fs_path r;
    if (fs_resolve(here, FS_EXISTING, &r) != 0)
        return -1;
    fs_memo_forget();
    fs_fd here_dir(fs_open_entry(r, O_PATH | O_DIRECTORY));
    if (!here_dir.valid() || fchdir(here_dir.get()) != 0)
        return fs_fail(errno);
    fs.current = drive;
    return 0;
}

int plat_drive_exists(int drive)
{
    if (drive < 0 || drive >= 26 || !fs.drives[drive].mapped)
        return 0;
    // The folder held since the mount, as long as it was not removed.
    struct stat st;
    return fstat(fs.drives[drive].dir.get(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_nlink > 0;
}

int plat_getcwd(int drive, char *buf, std::size_t size)
{
    if (drive == -1)
        drive = fs.current;
    if (drive < 0 || drive >= 26 || !fs.drives[drive].mapped)
        return fs_fail(PLAT_ENODRIVE);
    std::string text;
    for (const std::string &level : fs.drives[drive].cwd) {
        std::string dos;
        if (!fs_name_from_host(level, &dos))
            return fs_fail(PLAT_ENOTDOS);
        text += '\\';
        text += dos;
    }
    if (text.empty())
        text.push_back('\\');  // not = "\\": GCC 12 at -O3 sees a false overlap (-Wrestrict)
    if (!buf || text.size() >= size)
        return fs_fail(PLAT_ENAMETOOLONG);
    std::memcpy(buf, text.c_str(), text.size() + 1);
    return 0;
}

int plat_chdir(const char *path)
{
    fs_path r;
    struct stat st;
    if (fs_lookup(path, &r, &st) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode))
        return fs_fail(ENOTDIR);
    fs_memo_forget();
    // As in DOS, "D:\X" sets drive D's directory without selecting D:; the
    // host working directory follows the current drive only.
    if (r.drive == fs.current) {
        fs_fd dir(fs_open_entry(r, O_PATH | O_DIRECTORY));
        if (!dir.valid() || fchdir(dir.get()) != 0)
            return fs_fail(errno);
    }
    fs.drives[r.drive].cwd = std::move(r.levels);
    return 0;
}
