// File-system helpers behind the installation sequence: is a product driver
// file in use, copy the supplied configuration files, make the destination
// current. The path rules they share with the archive reader (join, is it a
// directory, create level by level) are in util/util_path.h. All of them
// work on DOS path texts and reach the host only through the platform layer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "util/util_path.h"

enum : int {
    // The longest name the installer appends to the destination
    // ("license.doc", "dralcfg.exe", "draldnt.exe").
    LONGEST_DEST_NAME = 11,
    // The longest destination, its closing '\' included: every path built
    // from it (the archive reader's member paths among them) fits a
    // UTIL_PATH_SIZE field.
    DEST_MAX = UTIL_PATH_SIZE - 1 - LONGEST_DEST_NAME,
};

// The destination the run installs into, as the one absolute DOS form of its
// folder: drive, '\' between the levels and one at the end ("C:\DRAL\"), so
// that a name appended to it names a file in it. Made once by dest_path_make
// from what the user typed or gave, then only read and passed on.
class dest_path {
public:
    const char *c_str() const { return text_; }
    bool empty() const { return text_[0] == '\0'; }

private:
    friend int dest_path_make(const char *dos, dest_path *dest, std::string *form);
    char text_[UTIL_PATH_SIZE] = "";
};

// *dest from a DOS path read against the current drive and directory
// (util_path_qualify). 0; or -1 with plat_errno set, *dest left empty:
// PLAT_ENODRIVE, or PLAT_ENAMETOOLONG when the form is longer than DEST_MAX
// (*form then holds it, when it fit the layer's paths at all).
int dest_path_make(const char *dos, dest_path *dest, std::string *form);

// Replaces the last six characters of templ with the digits of the first of
// 1000 numbers that gives a name not in use. Returns templ, or nullptr when
// templ is shorter than 8 characters or all 1000 names exist.
char *make_unique_name(char *templ);
// 1 when dir + name is absent or no other process holds it; 0 when another
// process has it open, mapped or running (the product runs from dir); -1
// with plat_errno when that cannot be told. The file is left as it was,
// under its own name.
int file_is_free(const char *dir, const char *name);
// 0 when files can be made in the folder dir (a path ending in '\' or ':'),
// found by making one there and removing it at once; -1 with plat_errno
// (EROFS, EACCES, ...) when not.
int dir_takes_files(const char *dir);
// Copies source to a new file target. An existing target is never touched;
// a missing source or a target that cannot be created makes it do nothing.
// The copy is written beside the target and put in place whole: one that
// fails half way is reported and leaves no target.
void copy_file(const char *target, const char *source);
// The supplied files named (the default description's: "profile", then
// "factory"), in order, from source_dir into target_dir when present.
void copy_supplied_files(const char *source_dir, const char *target_dir);
void copy_supplied_files(const char *source_dir, const char *target_dir,
                         const std::vector<std::string> &names);
// Makes path's drive and path itself current (a trailing '\' is allowed).
void change_drive_dir(const char *path);
