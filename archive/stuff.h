// The archive reader: reads ZUB archives, selects members by wildcard name
// patterns, tests or extracts them with CRC-32 verification and counts what
// failed. One call of stuff_main is one run over one archive, driven like a
// command line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/zub_format.h"

// ---- the call interface ---------------------------------------------------

// Result codes of stuff_main (and of the steps that end a call early).
enum : int {
    STUFF_OK = 0,          // every selected member was processed, none failed
    STUFF_NO_ARCHIVE = 2,  // the archive does not exist or cannot be opened
    STUFF_DAMAGED = 3,     // not a ZUB archive, or its start record or directory is damaged
    STUFF_HDRTYPE = 4,     // the start record has a header type other than 1
    STUFF_CUT_SHORT = 9,   // a local_header or its body was cut short; the call ended there
    STUFF_BAD_FILES = 10,  // every selected member was processed, at least one failed
    STUFF_TOO_MANY = 127,  // the central directory holds more than 4096 records
};

inline constexpr uint32_t STUFF_BLOCK = 31744;  // io_buffer, in_buffer, the longest record body
inline constexpr std::size_t STUFF_PATH_SIZE = 80;  // archive_path, dest_dir (the NUL included)
inline constexpr std::size_t STUFF_NAME_SIZE = 81;  // out_name (the NUL included)
inline constexpr uint16_t STUFF_MAX_NAME = 80;      // the longest member name
inline constexpr uint16_t STUFF_MAX_ENTRIES = 4096;

// Mode of the next call: 't' tests (decodes and verifies, writes nothing),
// 'x' extracts into dest_dir, 'l' lists the selected members.
extern char stuff_mode;
// Members the patterns selected, members that failed, and members that were
// left alone because their file existed (stuff_view.keep_existing); reset by
// every call.
extern uint32_t matched_count;
extern uint32_t bad_count;
extern uint32_t skipped_count;

// Buffers the caller allocates before the first call and keeps for all calls:
// archive_path STUFF_PATH_SIZE bytes, io_buffer STUFF_BLOCK bytes, out_name
// STUFF_NAME_SIZE bytes.
extern char *archive_path;
extern uint8_t *io_buffer;
extern char *out_name;

// The destination directory, filled by the caller. A call that extracts
// appends a '\' in place when the text ends in neither '\' nor ':'.
extern char dest_dir[STUFF_PATH_SIZE];

// argv[1] is the archive path (its '/' are turned into '\' in place), argv[2]
// to argv[argc - 1] the name patterns; argv[0] is not used. Returns one of the
// result codes above. Failures are reported through util_report; progress
// lines go to out_printf.
int stuff_main(int argc, char **argv);

// arg as stuff_main takes it into archive_path: upper case, '\' separators
// (arg gets them too), ".ZUB" when the last level has no extension. -1 when
// it does not fit the field; archive_path is then empty.
int stuff_normalise_path(char *arg);

// The English texts of the reader's message keys as a language file (language
// 1), for programs without one: ml_load_from_text("zub", stuff_default_texts, 1).
extern const char stuff_default_texts[];

struct dir_entry;
struct local_header_info;

// How a program without the installer's screen (the zub tool) has a call
// shown and done. The defaults are the installer's behaviour.
struct stuff_view_state {
    // The archive as the user named it, for headings and messages; nullptr
    // shows archive_path.
    const char *archive_name = nullptr;
    // The destination as the user named it: output files are then shown as
    // host paths (dest_name/LEVEL/NAME); nullptr shows the DOS path.
    const char *dest_name = nullptr;
    bool heading = true;         // the "Processing" line
    bool keep_existing = false;  // 'x': an existing file is skipped, not replaced
    int data_out = -1;           // 't': the decoded data also goes to this handle
    // One entry per pattern (argv[2] on): how many members it matched.
    uint32_t *pattern_hits = nullptr;
    // 'l': called for each selected member in place of its line, with the
    // raw name; the column heads are left out too.
    void (*list)(dir_entry *e, const char *name, const local_header_info *lh) = nullptr;
    // 't' and 'x': called before each selected member (done false) and after
    // it (done true, with the bytes it holds).
    void (*progress)(bool done, uint32_t bytes) = nullptr;
};
extern stuff_view_state stuff_view;

// ---- the central directory in memory -----------------------------------

// One central_dir record as read: the flag (0, unused), the body length L and
// the L body bytes, allocated together. In the body, the backward distance
// (record offset 8) is replaced by the absolute file position of the
// member's local_header.
struct dir_entry {
    uint8_t flag;
    uint16_t length;

    // Body byte at record offset `ofs` (the head is not stored).
    uint8_t *at(std::size_t ofs) { return reinterpret_cast<uint8_t *>(this + 1) + (ofs - ZUB_HEAD); }
};

// Fields of an entry. read_central_dir guarantees that the fixed fields and
// the name lie inside the body.
uint32_t entry_local_pos(dir_entry *e);
uint32_t entry_size(dir_entry *e);
uint16_t entry_name_length(dir_entry *e);
const char *entry_name(dir_entry *e);  // not NUL-terminated
int entry_method(dir_entry *e);

// ---- one call's state (internal to the module, open for tests) ------------

struct stuff_state {
    int archive = -1;              // handle of the open archive, -1 when closed
    uint32_t archive_start = 0;    // file position of start_of_archive
    uint32_t cdirofs = 0;          // central directory, counted from archive_start
    uint32_t ctime = 0;            // the archive's own time, seconds since 1970 (kept after the call)
    uint16_t members = 0;          // records the directory held (kept after the call)
    dir_entry **dir_table = nullptr;
    uint16_t dir_count = 0;
    bool extracting = false;       // mode 'x'
    uint8_t *in_buffer = nullptr;  // STUFF_BLOCK bytes of stored member data
    char made_folder[STUFF_NAME_SIZE] = {};  // the folder make_member_folders made last
    bool write_failed = false;     // out_write failed for the member being extracted
};

extern stuff_state stuff;

// read_start_record's result when the signature is not in the first block.
enum : int { STUFF_NOT_FOUND = -1 };

// Reads n bytes from the archive: fewer only at its end or on a read error.
long stuff_read(uint8_t *buf, std::size_t n);

int read_start_record();
int read_central_dir();
void shrink_dir_table();
void free_dir_table();

int open_archive();
int process_members(int argc, char **argv);

// The local_header fields as read.
struct local_header_info {
    uint16_t length;
    uint8_t hdrtype;
    uint8_t varofs;
    uint32_t mtime;
    uint32_t crc;
    uint32_t size;
    uint32_t csize;
    uint16_t attr;
    uint8_t method;
    uint16_t check;
};

// 0 (next member) or STUFF_CUT_SHORT (end the call).
int unpack_member(dir_entry *e, const char *name);
// 0, -1 (rejected and counted) or STUFF_CUT_SHORT.
int read_local_header(local_header_info *lh);
// Seeks to the member's local header and reads it: the results of read_local_header.
int seek_local_header(dir_entry *e, local_header_info *lh);
// Decodes, verifies and (with a handle >= 0) writes one member. 0 when the
// member came out whole; -1 when it was reported and counted as bad.
int extract_member(int out, const local_header_info *lh);
// Writes the whole block; 0, or -1 with plat_errno set (0 for a short write)
// and stuff.write_failed set.
int out_write(int out, const uint8_t *block, uint16_t length);
void set_file_time(int handle, uint32_t mtime);
void set_file_attr(int handle, unsigned attr);

// Mode 'l': the column heads, then one line per selected member.
void list_header();
// 0, or STUFF_CUT_SHORT; a rejected local_header is reported and counted.
int list_member(dir_entry *e, const char *shown_name);

// Creates the missing folders of an output path below dest_dir.
void make_member_folders(const char *path);

// A member name as it may be printed: control bytes in caret form (^A, ^?),
// everything else as it is. Returns out.
char *stuff_shown_name(const char *name, char *out, std::size_t size);
// An output path (dest_dir + member name) as the user sees it: through
// stuff_view.dest_name when set, else stuff_shown_name. Returns out.
char *stuff_shown_output(const char *path, char *out, std::size_t size);

// Reports the language text of key through util_report_text, formatted with
// ml_format against types (see ml/ml_format.h) and the arguments that follow.
void stuff_report_key(const char *key, const char *types, ...);

// Tests: back to the state before the first call (closes an open archive).
void stuff_reset();
