// Free space and free file entries of the file system that holds a folder.
#include "platform/fs_internal.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/statvfs.h>

int plat_fs_space(const char *dos_path, plat_space *out)
{
    fs_path r;
    struct stat st;
    if (fs_lookup(dos_path, &r, &st) != 0)
        return -1;
    // Asked of the entry itself through a handle, so the answer is about the
    // file system the resolved folder lies on, never one a link put there since.
    fs_fd entry(fs_open_entry(r, O_PATH));
    struct statvfs vfs;
    if (!entry.valid() || fstatvfs(entry.get(), &vfs) != 0)
        return fs_fail(errno);
    // f_frsize is the unit of the block counts; f_bsize the preferred I/O
    // size, which some file systems report larger.
    const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    out->block = unit ? unit : 512;
    out->free_bytes = static_cast<uint64_t>(vfs.f_bavail) * out->block;
    out->free_files = static_cast<uint64_t>(vfs.f_favail);
    // A file system that keeps no count of entries (some network and FUSE
    // ones report 0 total) cannot run out of them as far as anyone can tell.
    out->files_counted = vfs.f_files != 0;
    return 0;
}
