// State shared by the file-system files of the platform layer (the DOS name
// space, files, text files, programs, local time). Nothing outside platform/
// includes this.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

// One drive letter. root is the real host path of the drive's folder (no
// trailing '/' except for "/" itself); cwd holds the host names of the levels
// from the root down to the drive's current directory.
struct fs_drive {
    bool mapped = false;
    std::string root;
    std::vector<std::string> cwd;
};

// The name space of the process.
struct fs_state {
    std::array<fs_drive, 26> drives;
    int current = -1;              // current drive, 0 = A:, -1 before any mount
    std::string program_path;      // DOS form, code page 437
    bool tz_defaulted = false;     // TZ was unset and the layer set "EST5EDT"
};

extern fs_state fs;

// Sets plat_errno and answers -1, so failures read "return fs_fail(ENOENT);".
int fs_fail(int err);

// ---- names: code page 437 <-> UTF-8 --------------------------------------

// A DOS name (code page 437 bytes) as a host name in UTF-8.
std::string fs_name_to_host(std::string_view dos);
// A host name as DOS bytes; false when it has no DOS form (invalid UTF-8, a
// character outside the code page, or a '\\', which a DOS path cannot hold).
bool fs_name_from_host(std::string_view host, std::string *dos);

// ---- resolution -----------------------------------------------------------

enum fs_want {
    FS_EXISTING,   // every level must exist
    FS_NEW_OK,     // the last level may be missing (it keeps the case as written)
    FS_PARENT,     // the last level is not looked up (a name or a pattern)
};

// A DOS path resolved against the mount table.
struct fs_path {
    int drive = -1;
    std::vector<std::string> levels;  // host names below the drive root
    std::string host;                 // root + levels (FS_PARENT: the parent folder)
    std::string last;                 // FS_PARENT: the last level, code page 437
    bool last_dot = false;            // the path ends in "." or ".." (a folder itself)
    bool missing = false;             // FS_NEW_OK: the last level is not there
    bool have_st = false;             // st holds the last level's host status
    struct stat st {};                // (taken while resolving; no link)
};

int fs_resolve(const char *dos_path, fs_want want, fs_path *out);
// Resolves a path that must exist and gives its host status (links followed).
int fs_lookup(const char *dos_path, fs_path *out, struct stat *st);

// root + "/" + each level, with the root "/" handled.
std::string fs_join(const std::string &root, const std::vector<std::string> &levels);

// True when the names of a file give it a program's extension (.EXE, .COM, .BAT).
bool fs_is_program_name(std::string_view name);

// The process's file creation mask.
mode_t fs_umask();

// The DOS read-only attribute: no write permission bit at all.
bool fs_mode_readonly(mode_t mode);
// A file's permission bits with the read-only attribute of attr applied: no
// write bit at all, or writable again for the owner (and whom the umask
// allows).
mode_t fs_mode_with_attr(mode_t mode, unsigned attr);

// Renames host path from to to, never replacing an existing entry (EEXIST).
int fs_rename_noreplace(const std::string &from, const std::string &to);
