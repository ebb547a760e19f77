// The one place where the program meets the host: the DOS name space, files,
// the text screen, the keyboard, standard output and error, exit.
// Every module above this one talks to the host only through these calls.
//
// Results: 0 (or a non-negative value) for success, -1 for failure with the
// host's error number left in plat_errno (plat_strerror gives its text).
// Paths are DOS paths in code page 437 bytes: "C:\DRAL\X.TXT", "X.TXT",
// "A:NAME", "\ROOT\NAME"; '/' is accepted as a separator too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---- errors -------------------------------------------------------------

extern int plat_errno;                 // host errno of the last failing call
const char *plat_strerror(int err);    // one line, no line end

// Extra error numbers of the layer (beyond the host's errno values).
enum : int {
    PLAT_ENODRIVE = 10001,      // the path names a drive that is not mapped
    PLAT_ENAMETOOLONG = 10002,  // a path or name does not fit its field
    PLAT_ENOTDOS = 10003,       // a host name with no code page 437 form
    PLAT_EBADLINK = 10004,      // a symbolic link that leaves its drive or leads nowhere
    PLAT_ENOTREG = 10005,       // an entry that is neither a file nor a folder (a FIFO, a device)
    PLAT_EREPLACED = 10006,     // the name no longer holds the file that was written under it
    PLAT_EISLINK = 10007,       // a symbolic link where a link is not followed
    PLAT_ECHANGED = 10008,      // an entry is no longer the one that was listed
    PLAT_EBADUTF8 = 10009,      // a host name that is not valid UTF-8
    PLAT_EBADNAME = 10010,      // a new name no DOS name could be (see plat_dos_name_ok)
    PLAT_ENOTBUNDLE = 10011,    // a file that holds no medium (no bundle trailer at its end)
    PLAT_EBADBUNDLE = 10012,    // a bundle whose trailer or directory is damaged
};

// ---- start and exit -----------------------------------------------------

// Builds the mount table from DRAL_DRIVE_<LETTER>, $HOME (C:) and the folder of
// the running program, and chooses the current drive from the host working
// directory. argv0 is the program's argv[0]. On failure returns -1 and puts a
// one-line message into *why.
// With own_medium set (the CRC-32 that checks a bundle's directory, below)
// and A: not set by DRAL_DRIVE_A, a program that carries a medium inside its
// own file gets that medium as A: in place of its folder, read from the file
// opened once.
using plat_crc_fn = uint32_t (*)(const void *data, std::size_t n);
int plat_fs_init(const char *argv0, std::string *why, plat_crc_fn own_medium = nullptr);

// The running program's own path in DOS form, for example "A:\INSTALL".
const char *plat_program_path();

// Presents the last screen, restores the terminal, ends with status (-1 -> 255).
// On the memory back end it throws plat_exit_called instead, so tests see it;
// its status is the process status, one byte (-1 -> 255).
[[noreturn]] void plat_exit(int status);

struct plat_exit_called {
    int status;
};

// Called by plat_exit with the process status (one byte) before the program
// ends (after the terminal is given back), also on the memory back end;
// it answers the status to end with. nullptr for none. Not called when a
// signal ends the program (see plat_signal_record).
void plat_on_exit(int (*hook)(int status));

// The critical-error policy of DOS: on this host a failing disk operation
// returns an error by nature, so this only exists to keep the start-up order.
void plat_critical_error_policy();

// ---- the DOS name space -------------------------------------------------

enum : unsigned {
    PLAT_A_RDONLY = 0x01,
    PLAT_A_HIDDEN = 0x02,
    PLAT_A_SYSTEM = 0x04,
    PLAT_A_VOLUME = 0x08,
    PLAT_A_DIR = 0x10,
    PLAT_A_ARCH = 0x20,
};

// The upper case of a character of a DOS name or a key: ASCII letters only.
// Code page 437 letters keep their case; names match without regard to
// ASCII case. Any other value comes back as it is.
constexpr int plat_upper(int c)
{
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

// A code page 437 code that a DOS name may hold: no control character
// (below 0x20, and 0x7F) and none of * ? < > | ", which DOS keeps for
// wildcards, redirection and quoting. The path's own marks ':', '\' and '/'
// pass here: where they stand decides (plat_dos_name_ok for one level).
// The one rule for the name layer, the archive's reader and writer and the
// typed destination.
constexpr bool plat_dos_name_char(unsigned char c)
{
    return c >= 0x20 && c != 0x7F && c != '*' && c != '?' && c != '<' && c != '>' && c != '|' && c != '"';
}

// True when name (one level, code page 437) can be a DOS name: not empty,
// only characters plat_dos_name_char admits, no ':' (a drive letter's mark)
// or separator, and no space or dot at its end (DOS drops those: to a DOS
// program "NAME." and "NAME " are NAME). Every file and
// folder the layer creates gets such a name, else PLAT_EBADNAME; existing
// entries are found whatever their names.
bool plat_dos_name_ok(std::string_view name);

// The longest DOS path the layer takes; longer input fails with
// PLAT_ENAMETOOLONG (callers with smaller fields check their own lengths).
enum : int { PLAT_PATH_MAX = 255 };

// Maps a drive letter to a host folder (tools and tests; the installer uses
// the environment). Replaces an existing mapping; its current directory
// becomes the root.
int plat_mount(char letter, const char *host_dir);
void plat_unmount_all();

// Resolves a DOS path to a host path (case-insensitive level by level; the
// last level may be missing, then it keeps the case as written).
int plat_host_path(const char *dos_path, std::string *host);

int plat_getdrive();                    // current drive, 0 = A:
int plat_setdrive(int drive);           // select drive; -1 if not mapped
int plat_drive_exists(int drive);       // 1 when mapped and its folder exists
// Current directory of drive (0 = A:, -1 = current drive) without the drive,
// "\" at the root, "\DRAL\SUB" below it.
int plat_getcwd(int drive, char *buf, std::size_t size);
// Sets the directory of the path's drive; the host working directory follows
// when that drive is the current one ("D:\X" does not select D:).
int plat_chdir(const char *path);
int plat_mkdir(const char *path);
int plat_rmdir(const char *path);
// Within one drive (EXDEV otherwise); never replaces an existing entry (EEXIST).
int plat_rename(const char *from, const char *to);
// As plat_rename, but the last level of to is the host name exactly as
// written, never a case variant of it that exists: so a file renamed away
// can go back to its own name beside a twin that differs only in case.
int plat_rename_as_written(const char *from, const char *to);
int plat_unlink(const char *path);      // EACCES for a read-only file
int plat_exists(const char *path);      // 1 if the path names a file or folder
// The file system that holds the existing entry path: its allocation unit,
// the bytes and file entries an unprivileged writer may still take, and
// whether it counts entries at all (files_counted false: free_files means
// nothing). 0, or -1 with plat_errno.
struct plat_space {
    uint64_t block = 0;
    uint64_t free_bytes = 0;
    uint64_t free_files = 0;
    bool files_counted = true;
};
int plat_fs_space(const char *path, plat_space *out);
// Whether another process holds the file path names: has it open, mapped
// or running as a program. 1 when one does; 0 when none does, or when path
// names no regular file; -1 with plat_errno when path cannot be resolved.
// The file is opened for reading only and left exactly as it was: never
// written, truncated or renamed. This process's own handles do not count.
// Told by a write lease where the host grants one (to the file's owner, or
// with CAP_LEASE); else by the ETXTBSY of a running program and the tables
// of open files and mappings under /proc, of the processes that may be read.
int plat_file_in_use(const char *path);
// Tests: with off, no lease is asked for, as on a host that grants none.
void plat_fs_use_leases(bool on);
int plat_getattr(const char *path, unsigned *attr);
// Read-only becomes the host write bits (not on folders); hidden, system and
// archive are kept on a FAT volume only; the directory and volume bits are
// ignored.
int plat_setattr(const char *path, unsigned attr);
// Data that make a file a program of this host: they begin with "#!" (a
// script for its interpreter) or with the ELF magic (0x7F 'E' 'L' 'F').
bool plat_is_host_program_data(const void *data, std::size_t n);
// The file open as h (for reading too) gets the execute bits the umask
// allows when its data begin as plat_is_host_program_data says, as a file
// with a program's DOS name (.exe, .com, .bat) is made with them: 1 when it
// has them now, 0 when its data are no program's, -1 with plat_errno.
int plat_mark_host_program(int h);

// Find-first: the first entry that matches path (its last level may hold the
// wildcards * and ?; "*.*" also takes names without a dot), with hidden,
// system and directory entries included as the attribute mask allows. Host
// folders have no order: the first matching name in byte order answers.
struct plat_findrec {
    unsigned attr;           // attribute byte, 0x10 = directory
    uint32_t size;
    uint16_t date, time;     // DOS date and time
    char name[256];          // code page 437
};
int plat_findfirst(const char *path, unsigned attr_mask, plat_findrec *out);
// Every entry of the folder dos_dir that the attribute mask admits, in the
// order of their names' bytes, as find-first and find-next would give them
// ("." and ".." left out).
int plat_listdir(const char *dos_dir, unsigned attr_mask, std::vector<plat_findrec> *out);

// ---- files by handle ----------------------------------------------------

// PLAT_O_STREAM, added to a mode: a FIFO or a device opens too, and is read
// as it comes (its open waits for a writer).
enum : int { PLAT_O_RDONLY = 0, PLAT_O_WRONLY = 1, PLAT_O_RDWR = 2, PLAT_O_STREAM = 0x100 };
enum : int { PLAT_SEEK_SET = 0, PLAT_SEEK_CUR = 1, PLAT_SEEK_END = 2 };

// Sharing modes have no host equivalent. A read-only file opens for reading
// only (EACCES), whoever runs the program. Only a regular file opens (unless
// PLAT_O_STREAM): a folder fails with EISDIR, anything else (a FIFO, a
// device) with PLAT_ENOTREG, and never waits for a writer.
int plat_open(const char *path, int mode);
// Creates (truncating an existing file, EACCES if it is read-only), or with
// exclusive set fails on an existing one. Names ending in .EXE, .COM or .BAT
// get execute permission.
int plat_create(const char *path, bool exclusive);
long plat_read(int h, void *buf, std::size_t n);    // bytes read, 0 at end, -1
long plat_write(int h, const void *buf, std::size_t n);  // bytes written or -1
long plat_seek(int h, long offset, int whence);     // new position or -1
// Reads up to n bytes at file position pos without moving the file position;
// bytes read, 0 at end, -1 on failure. Leaves plat_errno alone, so threads
// other than the program's own may read a handle it holds open.
long plat_read_at(int h, void *buf, std::size_t n, uint64_t pos);
// The processors the host has online (at least 1).
int plat_online_processors();
int plat_close(int h);
int plat_get_ftime(int h, uint16_t *date, uint16_t *time);
int plat_set_ftime(int h, uint16_t date, uint16_t time);
// The attributes of an open file, as plat_setattr sets them on a path.
int plat_set_fattr(int h, unsigned attr);

// A file written whole or not at all: it shows under its name only once
// complete. plat_newfile_open creates it in the folder of path, without a
// name where no entry of that name exists in any case and the file system
// allows (temp stays empty), else under a temporary name beside the
// target; the caller writes it through handle and gives it its time and
// attributes; plat_newfile_commit then puts it in place: it links the
// unnamed file under the name, or renames the temporary one over it. Until
// then the existing entry is left exactly as it was, and it is never
// written through: a hard link or a link keeps its target, and the new
// file is this program's own (no owner, mode or setuid bit of the old one
// carries over). An existing entry must be a regular file (EISDIR for a
// folder, PLAT_ENOTREG for anything else); a read-only one is replaced too.
// With exclusive set an existing entry fails with EEXIST, at the open and
// again at the commit. The name is never taken beside a case variant made
// meanwhile: that entry is the one replaced (or EEXIST). Names ending in
// .EXE, .COM or .BAT get execute permission.
//
// While the file is open, a fatal signal removes it (see
// plat_remove_pending_file; an unnamed file vanishes with the process
// whatever ends it, SIGKILL too); a plat_newfile that goes out of scope
// without a commit is discarded. Either way the name is left as it was
// before.
struct plat_newfile_folder;  // the layer's hold on the folder
struct plat_newfile {
    int handle = -1;
    int dir = -1;  // host handle of the folder it goes into, held by folder
    plat_newfile_folder *folder = nullptr;
    std::string name;    // host name it goes to in that folder
    std::string temp;    // its temporary host name there; empty: unnamed
    bool exclusive = false;
    plat_newfile() = default;
    plat_newfile(const plat_newfile &) = delete;
    plat_newfile &operator=(const plat_newfile &) = delete;
    ~plat_newfile();
};
int plat_newfile_open(const char *path, bool exclusive, plat_newfile *f);
// The attributes of the new file, as plat_set_fattr sets them, and with
// host_program (its data begin as plat_is_host_program_data says) the
// execute bits plat_mark_host_program gives.
int plat_newfile_set_attr(plat_newfile *f, unsigned attr, bool host_program);
// Closes and puts in place; on any failure (a write the host deferred, the
// link or rename) the new file is removed and -1 answered with plat_errno.
int plat_newfile_commit(plat_newfile *f);
// Closes and removes the new file; the old entry stays as it was.
void plat_newfile_discard(plat_newfile *f);
// Tests: how many times a folder was read whole to rule out case variants
// (a folder filled by the layer itself is read once, not once a file).
unsigned long plat_folder_readings();
// Tests: with on set, links are followed by walking their levels one by one
// as on a host without openat2 (before Linux 5.6), instead of by openat2.
void plat_fs_walk_levels(bool on);

// Removes the temporary file of a plat_newfile that is still open. Only
// calls that are safe in a signal handler: a handler of a signal that ends
// the program calls it first. The layer installs such a handler for SIGINT,
// SIGTERM, SIGHUP, SIGQUIT and SIGPIPE itself where none is set (a program
// without a screen), which removes the file and ends by the signal's
// default action.
void plat_remove_pending_file();

// A record's closing line for a run that a signal ends: the handler of an
// ending signal (that of the screen, or the layer's own, which this
// installs where none is set) appends head, the signal's number and "\n"
// to handle, a host file open for appending. Fixed storage, written with
// signal-safe calls only; one record per process. handle -1 forgets it.
// head is cut to 127 bytes.
void plat_signal_record(int handle, std::string_view head);
// What a handler of a signal that ends the program does first: the pending
// file removed, the record's closing line written. Signal-safe.
void plat_signal_ending(int sig);
// Called first by a worker thread: the ending signals reach the program's
// other threads only, so that their handler never runs while the thread
// that writes a new file is between making its temporary name and
// registering it (it holds the signals back there, for itself only).
void plat_thread_holds_signals();

// Text files in the DOS convention: CR dropped, Ctrl-Z ends the file.
// Positions are host byte offsets and can be sought back to.
struct plat_text;
// mode is PLAT_O_RDONLY, or with PLAT_O_STREAM added as for plat_open.
plat_text *plat_topen(const char *path, int mode = PLAT_O_RDONLY);  // nullptr, plat_errno set
int plat_tgetc(plat_text *f);                       // byte, or -1 at the end
// Reads one line (line end kept) into buf, at most size - 1 bytes; returns
// buf, or nullptr at the end of the file.
char *plat_tgets(char *buf, int size, plat_text *f);
long plat_ttell(plat_text *f);
int plat_tseek(plat_text *f, long pos);
int plat_terror(plat_text *f);                      // 1 after a read error
void plat_tclose(plat_text *f);

// ---- programs -----------------------------------------------------------

// The identity of a file: its device and inode. The file keeps it whatever
// its name becomes; another file put under that name has another one.
struct plat_file_id {
    uint64_t dev = 0;
    uint64_t ino = 0;
    bool operator==(const plat_file_id &o) const { return dev == o.dev && ino == o.ino; }
};
// The identity of the file open as handle h.
int plat_file_identity(int h, plat_file_id *id);

// Starts a program in place of this one (the terminal restored first), with
// argv as given and this program's environment (less the TZ default the
// layer set for itself), in the folder that holds it (as path names it). path is
// opened as plat_open opens it (a regular file, links only inside the drive)
// and the program is started through that handle, so a name changed after
// the open changes nothing. With expected set, the file opened must be that
// one, else nothing starts (PLAT_EREPLACED). A script is handed to its
// interpreter as /dev/fd/N (its $0), the handle left open for it. Returns -1
// only when it could not be started; the terminal is then taken back.
int plat_exec_overlay(const char *path, const char *const argv[], const plat_file_id *expected = nullptr);

// ---- a medium inside a file (a bundle; fs_bundle.cpp) --------------------
// A bundle is a file (the installer program, say) followed by the medium's
// files one after another, their directory, and a trailer of
// PLAT_BUNDLE_TRAILER bytes at the very end (numbers little-endian):
//   "DRALMED1", the directory's offset (8 bytes) and size (4), its CRC-32
//   (4), the number of files (4), the first file's offset (8), and the
//   CRC-32 of the 36 bytes before it (4).
// A directory entry: the name's length (2) and name (one DOS level, code
// page 437), the file's offset (8) and size (8), its DOS date (2), time (2)
// and attributes (2), and the CRC-32 of its bytes (4). Every file lies
// between the first file's offset and the directory. CRC-32 here is that
// of IEEE 802.3 with preset and final inversion, which the caller supplies.
enum : int { PLAT_BUNDLE_TRAILER = 40 };
struct plat_bundle_file {
    std::string name;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint16_t date = 0;
    uint16_t time = 0;
    unsigned attr = 0;
    uint32_t crc = 0;
};
// The directory and trailer that end a bundle whose files (at the offsets
// given) begin at first and end at dir_offset, where the directory goes.
std::string plat_bundle_tail(const std::vector<plat_bundle_file> &files, uint64_t first, uint64_t dir_offset,
                             plat_crc_fn crc);
// The directory of the bundle open as handle h: 0, or -1 with plat_errno
// PLAT_ENOTBUNDLE (no trailer), PLAT_EBADBUNDLE (damaged) or a read error.
// *first: where the files begin (the program's size); may be null.
int plat_bundle_read(int h, plat_crc_fn crc, std::vector<plat_bundle_file> *files, uint64_t *first = nullptr);
// A read-only handle on the file name (one level, matched without regard
// to ASCII case) inside the bundle open as h: its reads, seeks and time
// are those of that file alone. -1 with plat_errno: as plat_bundle_read,
// ENOENT when the bundle holds no such file.
int plat_bundle_open(int h, const char *name, plat_crc_fn crc);
// Maps a drive letter to the medium inside the bundle host_file, read-only:
// its files at the root, opened, tested and read as files are; nothing
// else exists on it, nothing can be made there (EROFS). Errors as
// plat_bundle_read's, and the host's for the file.
int plat_mount_bundle(char letter, const char *host_file, plat_crc_fn crc);

// ---- host paths and files outside the name space -----------------------
// Implemented in fs_hostpath.cpp.

// A host path as a person typed it, made absolute: "~" and "~/..." from
// $HOME, a relative path against the host working directory now. Its levels
// are kept as written ("." and ".." among them): nothing is looked up.
std::string plat_host_absolute(std::string_view path);

// An absolute host path as a DOS path of the name space, its levels walked
// as the kernel walks them: each existing level is followed through its
// links and a ".." climbs from where it led; the levels from the first
// missing one on are new and keep their names as written. Inside a mapped drive (the most specific one)
// the path gets that drive's letter; outside every drive the deepest existing
// folder is mounted at the first free letter from D: on, for the rest of the
// run. -1 with plat_errno: ENOENT (not absolute), PLAT_ENOTDOS (a level with
// no code page 437 form), PLAT_ENODRIVE (no free letter).
int plat_dos_path_of_host(const char *host_path, std::string *dos);

// A host file opened for appending (created when missing, mode 0666 less the
// umask), for records written line by line: a handle, or -1 with plat_errno
// set. Only a regular file is taken, and the open never waits: a symbolic
// link as the last level fails with PLAT_EISLINK (it is not followed, so a
// link planted in a shared folder cannot lead the record elsewhere), a
// folder with EISDIR, a FIFO or a device with PLAT_ENOTREG.
int plat_host_append_open(const char *host_path);
// Writes all of text at the file's end; 0, or -1 with plat_errno set.
int plat_host_append(int handle, std::string_view text);
// 0, or -1 with plat_errno set when the host reports a write it had
// deferred as failed (a handle below 0 is none, 0).
int plat_host_close(int handle);
// The time now in UTC, as "2026-01-31T23:59:58Z".
std::string plat_utc_now_text();

// ---- local time ---------------------------------------------------------

// Calendar fields as the C library gives them: year is full (1999), mon 1..12.
struct plat_tm {
    int year, mon, mday, hour, min, sec;
};
// Uses TZ, or "EST5EDT" when TZ is not set.
void plat_localtime(int64_t seconds, plat_tm *out);
int64_t plat_mktime(const plat_tm *tm);              // inverse of the above
// The DOS date and time fields of a calendar time (two-second steps; a time
// before 1980 or after 2107 is held at that end of the range), and back.
uint16_t plat_dos_date(const plat_tm *tm);
uint16_t plat_dos_time(const plat_tm *tm);
plat_tm plat_dos_tm(uint16_t date, uint16_t time);

// ---- the host side, for command-line tools (fs_host.cpp) -----------------

// The handle that writes to standard output, for data (zub x -p).
int plat_stdout_handle();
bool plat_stdout_is_terminal();
bool plat_stderr_is_terminal();
// As plat_localtime, but in the host's own zone: TZ when it is set, else the
// system's zone (never the layer's default). For listings read beside the
// host's own.
void plat_host_localtime(int64_t seconds, plat_tm *out);
// UTF-8 text (a path as the user typed it) as code page 437 for messages;
// a character the code page does not have becomes '?'.
std::string plat_utf8_to_cp437_shown(std::string_view text);

// ---- host trees, for a tool that archives them (fs_host.cpp) -------------
//
// A walk over a host file or folder by its host names (any bytes), holding
// each folder it is in by a handle: a level renamed or swapped for a link
// while the walk is below it changes nothing, and a file is opened relative
// to its folder's handle, without following a link, and only when it is
// still the regular file that was listed (same device and inode).
//
// The walk starts at the folder a path names, or at the one entry a path
// names in its folder ("doc/a.txt": a.txt in doc). Its bound is the named
// folder: for a path that names a folder, that folder; for one that names
// a file or a link, the folder holding it. A link (given as the path or met
// below it) is followed only when its target exists and its real path lies
// inside that bound; a link to a folder that is already on the walk's path
// is not followed (PLAT_TREE_UNUSABLE, ELOOP), so every folder is walked
// once for each way down to it and a loop of links ends at once.

// What an entry met on the walk is.
enum : int {
    PLAT_TREE_FILE = 1,      // a regular file: plat_tree_open_file reads it
    PLAT_TREE_FOLDER = 2,    // a folder: plat_tree_enter walks into it
    PLAT_TREE_FIFO = 3,      // these three are never opened
    PLAT_TREE_DEVICE = 4,
    PLAT_TREE_SOCKET = 5,
    PLAT_TREE_UNUSABLE = 6,  // err says why: PLAT_EBADLINK (a link out of the
                             // bound), ENOENT (a link to nothing, or a missing
                             // start), ELOOP (a link to a folder on the walk's
                             // path), or the host's error in reading it
};

struct plat_tree_entry {
    int kind = 0;
    int err = 0;
    bool link = false;     // reached through a link
    std::string name;      // the entry's host name
    std::string path;      // host path below the start's folder: "a.txt", "doc/sub/a.txt"
    std::size_t depth = 0; // 0 for the entry the start path names, 1 for those in it, ...
    plat_file_id id;
};

// The state of one walk; the caller holds it. Its handles close with it.
struct plat_tree {
    struct level {
        int fd = -1;                    // the folder, open for reading
        plat_file_id id;
        std::vector<std::string> names; // its entries in byte order
        std::size_t next = 0;
        std::string path;               // as in plat_tree_entry
    };
    std::vector<level> levels;
    std::string bound;     // real host path of the named folder
    bool bound_is_start = false;  // the start names a folder: it becomes the bound
    plat_tree_entry entry; // the last entry given
    int entry_fd = -1;     // a followed link's target, held (O_PATH)
    plat_tree() = default;
    plat_tree(const plat_tree &) = delete;
    plat_tree &operator=(const plat_tree &) = delete;
    ~plat_tree();
};

// Starts a walk at the host path start (absolute, or relative to the host
// working directory; its levels above the named entry are followed as the
// host follows them). -1 with plat_errno when the folder that holds the
// start cannot be opened.
int plat_tree_open(const char *start, plat_tree *t);
// The next entry, depth first, each folder's entries in byte order of their
// names: 1 with *e, or 0 at the end of the walk. A folder's entries follow
// it only when plat_tree_enter is called for it.
int plat_tree_next(plat_tree *t, plat_tree_entry *e);
// Walks into the folder entry plat_tree_next gave last: 0, or -1 with
// plat_errno (PLAT_ECHANGED: it is no longer the folder that was listed).
int plat_tree_enter(plat_tree *t);
// Opens the file entry plat_tree_next gave last for reading: a handle, or -1
// with plat_errno (PLAT_ECHANGED: it is no longer the regular file that was
// listed, for example a link now). Never waits (a FIFO put in its place).
int plat_tree_open_file(plat_tree *t);

// The attributes of an open file, as plat_getattr gives them for a path.
int plat_get_fattr(int h, unsigned *attr);
// The DOS form (code page 437) of one level of a host name: 0, or -1 with
// plat_errno PLAT_EBADUTF8 (not valid UTF-8) or PLAT_ENOTDOS (a character
// the code page does not have, or a '\').
int plat_host_name_to_dos(std::string_view host, std::string *dos);
// A host name or path for a message: valid UTF-8 as it is, each byte that is
// not part of it as \xNN.
std::string plat_host_name_shown(std::string_view host);

// ---- the screen ---------------------------------------------------------

enum : int { PLAT_MAX_ROWS = 60, PLAT_MIN_ROWS = 25, PLAT_COLS = 80 };

// Terminal back end: checks the geometry (at least 80x25; refused with a clear
// message on standard error and exit status 1 before the screen is touched,
// as is a run with no terminal at all), takes the terminal, installs the
// signal handlers (SIGINT, SIGQUIT, SIGTERM, SIGHUP and the crash signals
// SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL: terminal restored, then the
// process ends by the signal) and ignores SIGPIPE until the terminal is
// restored. Rows are taken from the terminal's height, at most 60. When
// standard output is not a terminal the screen is drawn on /dev/tty, and
// the console text written there is UTF-8 under a UTF-8 locale.
void plat_screen_open();
// Memory back end for tests: a rows x cols screen with no terminal, keys from
// a queue, console output captured. Also resets the keys and captured output.
void plat_screen_open_memory(int rows, int cols);
bool plat_screen_is_open();

int plat_screen_rows();
int plat_screen_cols();
// rows x cols cells, two bytes each: code page 437 code, then attribute.
uint8_t *plat_screen_cells();

void plat_cursor_set(int row, int col);   // the visible (BIOS) cursor
void plat_cursor_get(int *row, int *col);

// Shows what changed since the last time. plat_present_soon does so at a
// bounded rate, for progress during long output.
void plat_present();
void plat_present_soon();

// Waits for a key: (scan code << 8) | ASCII code, as the keyboard BIOS gives
// it (ASCII 0 marks an extended key). Presents the screen first.
// On the memory back end an empty queue ends the run with plat_exit(250).
// A character typed that code page 437 cannot hold comes as BIOS_UNTYPABLE:
// a key to refuse, not one to type.
int plat_key_read();

// The extended keys as the keyboard BIOS gives them: ASCII 0, the scan code
// in the high byte.
enum : int {
    BIOS_SHIFT_TAB = 0x0F00,
    BIOS_F9 = 0x4300,
    BIOS_F10 = 0x4400,
    BIOS_HOME = 0x4700,
    BIOS_UP = 0x4800,
    BIOS_PGUP = 0x4900,
    BIOS_LEFT = 0x4B00,
    BIOS_RIGHT = 0x4D00,
    BIOS_END = 0x4F00,
    BIOS_DOWN = 0x5000,
    BIOS_PGDN = 0x5100,
    BIOS_INSERT = 0x5200,
    BIOS_DELETE = 0x5300,
    BIOS_CTRL_END = 0x7500,
    BIOS_ESC = 0x011B,  // Esc with its scan code
    // A character typed that code page 437 has no code for: no BIOS key
    // carries it, but it is delivered, so that what reads it can refuse it
    // aloud instead of the key vanishing.
    BIOS_UNTYPABLE = 0xFF00,
};

// Sounds the terminal's bell (a key refused), never into a redirected
// standard output; counted on the memory back end.
void plat_bell();

// Console output. While standard output is the terminal that shows the
// screen (always on the memory back end, which also keeps a copy for
// plat_mem_stdout), the text goes into the cells at the visible cursor as the
// BIOS teletype puts it (CR, BS, bell, tab to the next multiple of 8, wrap
// at the right edge, whole-screen scroll at the bottom, attributes kept); a
// C line end "\n" is CR LF, as the DOS console made it. Otherwise it goes to
// the redirected file or pipe.
void plat_stdout_write(const char *text, std::size_t n);
// Sends what standard output has gathered. 0 when every write to a
// redirected standard output so far went through; else the host error number
// of the first that failed (ENOSPC on a full disk), after which its text was
// dropped. A program that promises its output checks this before it ends.
int plat_stdout_flush();
// Standard error: the terminal is restored first so that the text stays readable.
void plat_stderr_write(const char *text, std::size_t n);

// Code page 437 text as UTF-8 for the host's standard output and error, where
// no screen translates it: bytes below 0x80 stay as they are (line ends and
// other controls keep their meaning; callers that print names put their
// control bytes in a visible form first), the others become the letters and
// signs they stand for. Implemented in screen_cp437.cpp with the screen's table.
std::string plat_cp437_to_utf8(std::string_view text);
// The same for the character set of the environment's locale: UTF-8 as
// above; in another charset each code above 0x7F as its own character where
// the charset has it, else as the nearest ASCII, as the screen shows it; in
// the C locale's ASCII the codes as they are.
std::string plat_cp437_to_host(std::string_view text);

// For a run with no screen at all (the unattended installer): a closed
// standard output becomes a failed write instead of ending the program, as
// with the terminal back end; a program started in place of this one gets
// SIGPIPE as it was.
void plat_console_open();

// Whether the terminal back end could take the terminal, asked before
// plat_screen_open and sending nothing to the terminal: 0, or -1 with a
// short reason in *why ("the terminal has 70 columns and 25 rows", "the
// terminal type \"dumb\" cannot place its cursor") when it would refuse:
// no terminal, a size below 80 x 25 or unreadable, a terminal type unknown,
// unset or without cursor placement. Implemented with the terminal back end.
int plat_screen_check(std::string *why);

// ---- a dialogue of lines, for a program without a screen (lines.cpp) ------

// Reads one line from standard input, its line end removed: 1 with the line,
// 0 at the end of input with nothing read (Ctrl+D at a line's start on a
// terminal, a pipe closed), -1 with plat_errno. Standard output is sent
// first. When standard input is a terminal the line is read in its canonical
// mode with echo (switched on for the read where it is off, and put back),
// so the terminal's own editing works: Backspace, Ctrl+U, Ctrl+W. The bytes
// are read one by one: nothing after the line is taken from a pipe.
int plat_line_read(std::string *line);
// Text typed in the locale's character set (a line plat_line_read gave) as
// code page 437: 0, or -1 with PLAT_ENOTDOS when a character has no code
// there (control characters keep their codes). In the C locale the bytes
// are the codes, as plat_cp437_to_host writes them.
int plat_host_to_cp437(std::string_view text, std::string *out);
// Shows text (already in the locale's character set) through the user's
// pager, when PAGER is set and not empty and standard output is a terminal:
// /bin/sh runs PAGER as a command line (it may hold options, as git and man
// take it) with the text on its standard input, so no file name reaches the
// shell. Ctrl+C and Ctrl+\ are the pager's while it runs. 1 once the pager
// has ended, 0 when there is none to use or the shell found no such command
// (the caller writes the text itself), -1 with plat_errno when no process
// could be started.
int plat_page_text(std::string_view text);

// Restores the terminal; safe to call twice; leaves the last screen visible.
void plat_screen_restore();
// Takes the terminal back after plat_screen_restore (a failed program start).
void plat_screen_resume();

// ---- memory back end, for tests ----------------------------------------

void plat_mem_push_key(int bios_key);
void plat_mem_push_text(const char *ascii);     // one key per character
std::string plat_mem_stdout();                  // console output captured so far
std::string plat_mem_stderr();
void plat_mem_clear_output();                   // also the bells
int plat_mem_bells();                           // bells sounded since the screen opened or the output was cleared
// Text of one screen row (code page 437 codes as bytes), for assertions.
std::string plat_mem_row(int row);
uint8_t plat_mem_attr(int row, int col);
