// State and helpers shared by the file-system files of the platform layer.
// Nothing outside platform/ includes this. The DOS name space is split by
// concern, one file each:
//   fs_mount.cpp    the mount table and the start (settings, $HOME, the program's drive)
//   fs_names.cpp    names between code page 437 and UTF-8
//   fs_lookup.cpp   one level looked up without regard to ASCII case, folders' names kept
//   fs_resolve.cpp  DOS paths resolved from a drive's root, with the memo of the last folder
//   fs_links.cpp    symbolic links and the bounds of a drive
//   fs_dirs.cpp     the current drive and each drive's current directory
// and beside them fs_entries.cpp (entries made, removed, renamed, their
// attributes), fs_listdir.cpp (find-first and folder listings), fs_files.cpp
// (files by handle), fs_inuse.cpp (files other processes hold), fs_text.cpp,
// fs_time.cpp, fs_exec.cpp, fs_errors.cpp.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "platform/platform.h"

// ---- host handles ------------------------------------------------------------

// A host file descriptor owned by its holder: closed when it goes.
// The /proc entry that stands for what handle fd holds, for the calls that
// take only a path (linking an unnamed file in, a watch, the real path).
struct fs_proc_path {
    char text[32];
    const char *c_str() const { return text; }
};
fs_proc_path fs_proc_fd(int fd);

class fs_fd {
public:
    fs_fd() = default;
    explicit fs_fd(int fd) : fd_(fd) {}
    fs_fd(fs_fd &&o) noexcept : fd_(o.release()) {}
    fs_fd &operator=(fs_fd &&o) noexcept
    {
        if (this != &o)
            reset(o.release());
        return *this;
    }
    fs_fd(const fs_fd &) = delete;
    fs_fd &operator=(const fs_fd &) = delete;
    ~fs_fd() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// ---- state (fs_mount.cpp) ---------------------------------------------------

// A folder's handle with what it is and how deep it lay below its drive's
// folder when it was taken. Shared by the folders new entries go into
// (fs_drive::new_folders) and the new files still open in them.
struct fs_folder_ref {
    fs_fd fd;
    dev_t dev = 0;
    ino_t ino = 0;
    std::size_t depth = 0;  // levels below the drive's folder
};

// A plat_newfile's share of its folder.
struct plat_newfile_folder {
    std::shared_ptr<fs_folder_ref> ref;
    bool kept = false;  // kept from an earlier entry (fs_new_target::kept)
    std::string path;   // the DOS path the file was opened under
};

// A folder that new entries went into lately, by the DOS text that named it
// (a path's part before its last level, as written).
struct fs_new_folder {
    std::string key;
    std::shared_ptr<fs_folder_ref> folder;
};

// One drive letter. dir is the drive's folder, held open from the mount on:
// every path of the drive is taken from it, never from the folder's name,
// so renaming the folder or putting a link in its place changes nothing.
// root is the real host path the folder had at the mount (no trailing '/'
// except for "/" itself), for showing and for links that name it; cwd holds
// the host names of the levels from the root down to the current directory.
struct fs_drive {
    bool mapped = false;
    std::string root;
    fs_fd dir;
    dev_t dev = 0;  // of the root folder
    ino_t ino = 0;
    std::vector<std::string> cwd;
    // A medium inside a file (fs_bundle.cpp): dir is then that file, open
    // for reading, root its real path, and files its directory. Such a
    // drive has one level of files and is read-only: fs_resolve refuses it
    // (EROFS), the calls that read serve it from files.
    bool bundle = false;
    std::vector<plat_bundle_file> files;
    // Most recent first, a few; emptied with the memo of the last folder
    // (fs_memo_forget), when the layer itself moves or removes entries.
    std::vector<fs_new_folder> new_folders;
};

// A handle on a file inside a bundle: reads and seeks go to [base, base +
// size) of the bundle by pread, at the handle's own position.
struct fs_range {
    int fd = -1;
    uint64_t base = 0;
    uint64_t size = 0;
    uint64_t pos = 0;
    uint16_t date = 0;
    uint16_t time = 0;
};

// The name space of the process.
struct fs_state {
    std::array<fs_drive, 26> drives;
    int current = -1;              // current drive, 0 = A:, -1 before any mount
    std::string program_path;      // DOS form, code page 437
    bool tz_defaulted = false;     // TZ was unset and the layer set "EST5EDT"
    std::vector<fs_range> ranges;  // the open handles on files inside a bundle
};

extern fs_state fs;

// Sets plat_errno and answers -1, so failures read "return fs_fail(ENOENT);".
int fs_fail(int err);

// ---- a medium inside a file (fs_bundle.cpp) ---------------------------------

// The open range handle h, or nullptr for a host file's handle.
fs_range *fs_range_of(int h);
void fs_range_close(int h);
// When path lies on a bundle drive: 1, with *d the drive and *f the file it
// names (nullptr for the drive's root); -1 with plat_errno set when it names
// nothing there. 0 when the path is not on a bundle drive.
int fs_bundle_entry(const char *path, const fs_drive **d, const plat_bundle_file **f);
// Mounts the bundle open as fd (taken over) at drive, root its real path.
int fs_mount_bundle(int drive, int fd, const std::string &root, plat_crc_fn crc);
// plat_open of f (nullptr: the root) on the bundle drive d.
int fs_bundle_open(const fs_drive &d, const plat_bundle_file *f, int mode);

// ---- names: code page 437 <-> UTF-8 (fs_names.cpp) -------------------------

// A DOS name (code page 437 bytes) as a host name in UTF-8.
std::string fs_name_to_host(std::string_view dos);
// The host name of an entry about to be made under the DOS name dos: the
// one way a name is made, so no entry gets a name DOS could not hold. 0 with
// *host set, or PLAT_EBADNAME (plat_dos_name_ok).
int fs_new_name(std::string_view dos, std::string *host);
// A host name as DOS bytes; false when it has no DOS form (invalid UTF-8, a
// character outside the code page, or a '\\', which a DOS path cannot hold).
// Only a name that converts back to itself has a DOS form.
bool fs_name_from_host(std::string_view host, std::string *dos);
// A host name in DOS form for showing, with '_' for each character (or
// byte of invalid UTF-8) that has none.
std::string fs_name_lossy(std::string_view host);
// The code point of s at *i, *i advanced past it; -1 for a byte sequence
// that is not well-formed UTF-8 (overlong forms and surrogates included),
// *i then left where it was.
long fs_utf8_next(std::string_view s, std::size_t *i);

// Host names equal but for ASCII case, the one rule by which DOS names match.
inline bool fs_iequal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); i++) {
        if (plat_upper(a[i]) != plat_upper(b[i]))
            return false;
    }
    return true;
}

// ---- lookup of one level (fs_lookup.cpp) -----------------------------------

// The entry of the folder dir (a handle) that the host name stands for: the
// exact name, else the first in byte order of the names equal to it but for
// ASCII case. 0 with *found and its status *st (not following a link) set,
// or an errno (ENOENT when there is none). A missing exact name costs a
// stat of the folder; the folder is read only when it changed since it was
// last read (its names are kept, folded, for a few folders at a time). With
// likely_new the kept names are asked first, as they are (without the
// host's latest notices), and a name they rule out costs no lstat: for a
// name about to be created and then checked by fs_folder_added.
// known, when given, is what dir is: while its names are kept and the host
// tells of their changes, a likely new name costs no status of the folder.
int fs_find_level(int dir, const std::string &name, std::string *found, struct stat *st,
                  bool likely_new = false, const fs_folder_ref *known = nullptr);
// Whether the names of the folder are kept and the host tells of their changes.
bool fs_folder_watched(const fs_folder_ref &folder);
// Brings the kept names up to the host's notices: false when the folder was
// removed (its notices stop then, or its status says so).
bool fs_folder_current(const fs_folder_ref &folder);
// Tells the lookup that the layer made the entry name (a host name) in the
// folder dir, so that the folder's kept names stay current without reading
// it again. True when another process had made a name equal to it but for
// case just before: the caller then takes its entry away again (the twin
// is the one the name stands for).
// known: as for fs_find_level, and then the folder's status is not asked.
bool fs_folder_added(int dir, const std::string &name, const fs_folder_ref *known = nullptr);
// Tells the lookup that the layer made the folder name in dir, empty, so
// that its first new names cost no reading of it. Its handle (depth not
// set), or nullptr when it could not be opened.
std::shared_ptr<fs_folder_ref> fs_folder_made(int dir, const std::string &name);

struct fs_dir_closer {
    void operator()(DIR *d) const { closedir(d); }
};
using fs_dir_handle = std::unique_ptr<DIR, fs_dir_closer>;
// The folder dir (any handle of it, O_PATH too) opened for reading its names.
fs_dir_handle fs_dir_read(int dir);

// ---- links and the bounds of a drive (fs_links.cpp) -------------------------

// True when the real path p is root itself or lies below it.
bool fs_within(const std::string &root, const std::string &p);
// Opens rel (host names joined by '/', relative to the drive's folder) with
// the open flags and mode, following links only as long as they stay inside
// the drive: by openat2 with RESOLVE_BENEATH, else (or for a link that
// names the drive's folder by its absolute path) by walking the levels
// from the drive's folder with O_NOFOLLOW. A handle, or -1 with errno set:
// EXDEV for a path or link that leads outside the drive.
int fs_open_beneath(const fs_drive &d, const std::string &rel, int flags, mode_t mode = 0);

// ---- resolution (fs_resolve.cpp) --------------------------------------------

enum fs_want {
    FS_EXISTING,   // every level must exist
    FS_NEW_OK,     // the last level may be missing (it keeps the case as written)
    FS_NEW_EXCL,   // FS_NEW_OK for a last level the caller creates exclusively
                   // when missing (its absence may come from the kept names)
    FS_PARENT,     // the last level is not looked up (a name or a pattern)
};

// A DOS path resolved against the mount table. dir and name are what the
// layer acts on: every call is made relative to dir (*at calls, no link
// followed), never through host, which only shows the path or hands it to
// another program.
struct fs_path {
    int drive = -1;
    std::vector<std::string> levels;  // host names below the drive root
    std::string host;                 // root + levels (FS_PARENT: the parent folder)
    std::string last;                 // FS_PARENT: the last level, code page 437
    bool last_dot = false;            // the path ends in "." or ".." (a folder itself)
    bool missing = false;             // FS_NEW_OK: the last level is not there
    bool have_st = false;             // st holds the status of what the path names
    struct stat st {};                // (taken while resolving; a link followed)
    fs_fd dir;                        // the folder that holds the last level; FS_PARENT
                                      // and the drive's root: the folder itself
    std::string name;                 // the last level in dir; "." for dir itself
    bool link = false;                // the last level is a link that stays inside
};

// Resolves a DOS path level by level from its drive's folder: a relative
// path is the drive's current directory followed by its own levels. Each
// level is looked up and opened relative to the one above it, a link only
// through fs_open_beneath; the leading levels of the memo of the last
// folder are taken from its handle. 0, or -1 with plat_errno set.
int fs_resolve(const char *dos_path, fs_want want, fs_path *out);
// Where a new entry that dos_path names goes (want: FS_NEW_OK, or
// FS_NEW_EXCL for one made exclusively): as fs_resolve finds it, but from
// the handle of a folder new entries went into lately when the path's text
// before its last level named that folder. Before such a handle is used,
// one status taken through it ("..", depth times) shows that it still lies
// that deep below the drive's folder; a folder moved out of the drive is
// forgotten and the path resolved afresh, as it is when the folder was
// removed and an entry could not be made in it. A folder moved within
// the drive keeps its entries coming, as the handle of a folder being
// filled would. A folder found afresh is kept for the next entries.
struct fs_new_target {
    int drive = -1;
    std::shared_ptr<fs_folder_ref> folder;  // the folder the entry goes into
    std::string name;                       // its host name there
    bool itself = false;                    // the path names a drive's root, or ends in "." or ".."
    bool missing = false;                   // no entry of that name in any case
    struct stat st {};                      // else its status (a link inside the drive followed)
    bool kept = false;                      // folder is one kept from an earlier entry
};
int fs_resolve_new(const char *dos_path, fs_want want, fs_new_target *out);
// Keeps folder, just made under the path dos_path names, for the entries
// that will be made in it.
void fs_new_folder_keep(const char *dos_path, int drive, std::shared_ptr<fs_folder_ref> folder);
// Resolves a path that must exist and gives its host status (links followed).
int fs_lookup(const char *dos_path, fs_path *out, struct stat *st);
// Opens what a resolved path names (a link inside the drive followed).
int fs_open_entry(const fs_path &r, int flags, mode_t mode = 0);
// Forgets the memo of the last folder: the layer changed the folders, a
// current directory or the mount table.
void fs_memo_forget();
// The drive number of a letter in either case, or -1.
int fs_drive_of_letter(char letter);

// root + "/" + each level, with the root "/" handled.
std::string fs_join(const std::string &root, const std::vector<std::string> &levels);
std::string fs_join_name(const std::string &dir, const std::string &name);
// The levels joined by '/': the path relative to the drive's folder.
std::string fs_relative(const std::vector<std::string> &levels);

// ---- entries (fs_entries.cpp, fs_files.cpp) ---------------------------------

// The attribute byte of the entry a resolved path names, whose status is
// st: directory, read-only, and on a FAT volume hidden, system and archive.
unsigned fs_host_attr(const fs_path &r, const struct stat &st);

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

// Renames the entry from in the folder fdir to to in tdir, never replacing
// an existing entry (EEXIST).
int fs_rename_noreplace(int fdir, const std::string &from, int tdir, const std::string &to);
