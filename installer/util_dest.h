// File-system helpers behind the installation sequence: is a product driver
// file in use, copy the supplied configuration files, make the destination
// current. The path rules they share with the archive reader (join, is it a
// directory, create level by level) are in util/util_path.h. All of them
// work on DOS path texts and reach the host only through the platform layer.
#pragma once

#include <cstddef>

#include "archive/stuff.h"
#include "util/util_path.h"

enum : int {
    // Every path the installer builds from dest_dir or install_dir and a file
    // name lives in a field of this many bytes, its NUL included: the size of
    // the archive reader's out_name, into which it builds member paths.
    PATH_FIELD_SIZE = 81,
    // The longest name the installer appends to dest_dir ("license.doc",
    // "dralcfg.exe", "draldnt.exe").
    LONGEST_DEST_NAME = 11,
};

// The destination directory the user chose; the installer hands it to the
// archive reader as stuff_dest.
extern char dest_dir[STUFF_PATH_SIZE];

// Replaces the last six characters of templ with the digits of the first of
// 1000 numbers that gives a name not in use. Returns templ, or nullptr when
// templ is shorter than 8 characters or all 1000 names exist.
char *make_unique_name(char *templ);
// 1 when dest_dir + name is absent or no other process holds it; 0 when
// another process has it open, mapped or running (the product runs from
// dest_dir); -1 with plat_errno when that cannot be told. The file is left
// as it was, under its own name.
int file_is_free(const char *name);
// 0 when files can be made in the folder dir (a path ending in '\' or ':'),
// found by making one there and removing it at once; -1 with plat_errno
// (EROFS, EACCES, ...) when not.
int dir_takes_files(const char *dir);
// Copies source to a new file target. An existing target is never touched;
// a missing source or a target that cannot be created makes it do nothing.
// The copy is written beside the target and put in place whole: one that
// fails half way is reported and leaves no target.
void copy_file(const char *target, const char *source);
// "profile", then "factory": from source_dir into target_dir when present.
void copy_supplied_files(const char *source_dir, const char *target_dir);
// Makes path's drive and path itself current; one trailing '\' is removed
// from the caller's text for good.
void change_drive_dir(char *path);
