// DOS path rules shared by the archive reader and the installer: joining a
// folder and a name into a field, is a path a directory or a drive, creating
// a path level by level. They reach the host only through the platform layer.
#pragma once

#include <cstddef>

// A DOS path field: at most 80 characters and the NUL. Every path built from
// a folder and a name (the installer's destination and the files in it, the
// archive reader's output paths) fits one.
inline constexpr std::size_t UTIL_PATH_SIZE = 81;

// dir + name into out (size bytes). Returns 0, or -1 with plat_errno set to
// PLAT_ENAMETOOLONG when the result does not fit; out is then empty, never a
// cut path.
int util_path_join(char *out, std::size_t size, const char *dir, const char *name);

// 1 when path names an existing directory or a valid drive, else 0. A
// trailing separator is allowed.
int util_isdir(const char *path);
// 0 when the directory was created; otherwise non-zero with plat_errno set.
int util_mkdir(const char *path);
// Creates every missing level of path; levels are separated by '\' or '/'.
// 0 when every level exists afterwards; -1 at the first level that could not
// be created, with plat_errno set by that failure.
int util_mkpath(const char *path);

// path as the one absolute form of the folder it names: its drive letter,
// ":\", each level from the drive's root and a '\' after each ("C:\DRAL\").
// A path without a drive is on the current drive, a relative one below that
// drive's current directory; either separator is read, "." and ".." are
// applied within the drive. Nothing is looked up but the current directory.
// 0, or -1 with plat_errno set (PLAT_ENODRIVE, PLAT_ENAMETOOLONG when it
// does not fit size bytes: out is then empty).
int util_path_qualify(const char *path, char *out, std::size_t size);

// Drive number of a drive letter as the host's drive calls take it (A = 1,
// either case); 0 for anything that is not a letter.
int util_drive_number(char letter);
