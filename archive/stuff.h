// The archive reader: reads ZUB archives, selects members by wildcard name
// patterns, tests or extracts them with CRC-32 verification and counts what
// failed. One call of stuff_main is one run over one archive, driven like a
// command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
inline constexpr std::size_t STUFF_PATH_SIZE = 80;  // archive_path, stuff_dest (the NUL included)
inline constexpr std::size_t STUFF_NAME_SIZE = ZUB_MAX_NAME + 1;  // out_name (the NUL included)
inline constexpr uint16_t STUFF_MAX_NAME = ZUB_MAX_NAME;
inline constexpr uint16_t STUFF_MAX_ENTRIES = ZUB_MAX_MEMBERS;
static_assert(CD_FIXED_END + ZUB_MAX_NAME + 2 <= STUFF_BLOCK, "a directory record with the longest name fits a block");

// Mode of the next call: 't' tests (decodes and verifies, writes nothing),
// 'x' extracts into stuff_dest, 'l' lists the selected members.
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

// The destination directory: a field of STUFF_PATH_SIZE bytes that the
// caller owns and fills (the installer hands over its dest_dir). Until one is
// handed over it is empty: the current directory. A call appends a '\' in
// place when the text ends in neither '\' nor ':'.
extern char *stuff_dest;

// argv[1] is the archive path (its '/' are turned into '\' in place), argv[2]
// to argv[argc - 1] the name patterns; argv[0] is not used. Returns one of the
// result codes above. Failures are reported through util_report; progress
// lines go to out_printf.
int stuff_main(int argc, char **argv);

// A member name as it may be printed: control bytes in caret form (^A, ^?),
// everything else as it is. Returns out.
char *stuff_shown_name(const char *name, char *out, std::size_t size);
// The same for n bytes that may hold a NUL (shown as ^@).
char *stuff_shown_bytes(const char *name, std::size_t n, char *out, std::size_t size);
// A text of lines (a language text) for plain-line output: each line shown
// as a member name is, the line feeds kept as line ends.
std::string stuff_shown_lines(std::string_view text);

// arg as stuff_main takes it into archive_path: upper case, '\' separators
// (arg gets them too), ".ZUB" when the last level has no extension (unless
// stuff_view.default_extension is off). -1 when it does not fit the field;
// archive_path is then empty.
int stuff_normalise_path(char *arg);

// The English texts of the reader's message keys as a language file (language
// 1), for programs without one: ml_load_from_text("zub", stuff_default_texts, 1).
extern const char stuff_default_texts[];

struct stuff_dir_entry;
struct stuff_local_header;
struct plat_file_id;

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
    // Reports about a member begin with its name as its line shows it
    // ("NAME: crc error"): for output where reports and lines part ways
    // (standard error beside standard output).
    bool name_in_reports = false;
    // Language texts in reports as stuff_shown_lines gives them: for plain
    // lines, where a control byte would act on the terminal. Off, they stay
    // as written (the screen shows such a byte as its code page 437 glyph).
    bool texts_shown = false;
    // A name without an extension gets ".ZUB"; off, argv[1] is taken as it
    // is named (a caller that chose among the name and its extended forms).
    bool default_extension = true;
    bool keep_existing = false;  // 'x': an existing file is skipped, not replaced
    int data_out = -1;           // 't': the decoded data also goes to this handle
    // An archive the caller opened (plat_open) and keeps open over several
    // calls: each call reads this file from its start, whatever argv[1]
    // names by then (argv[1] still names it in messages), and leaves it
    // open. So every call of a run reads the same file, even when another
    // one is put under its name in between. -1: each call opens argv[1] and
    // closes it again.
    int archive = -1;
    // One entry per pattern (argv[2] on): how many members it matched.
    uint32_t *pattern_hits = nullptr;
    // 'l': called for each selected member in place of its line, with the
    // raw name; the column heads are left out too.
    void (*list)(stuff_dir_entry *e, const char *name, const stuff_local_header *lh) = nullptr;
    // 't' and 'x': called before each selected member (done false) and after
    // it (done true, with the bytes it holds).
    void (*progress)(bool done, uint32_t bytes) = nullptr;
    // 'x': called when a member that came out whole is in place, with its
    // output path (as out_name) and the identity of the file written under
    // it, so that a caller can later tell that file from one put there since.
    void (*committed)(void *context, const char *path, const plat_file_id &id) = nullptr;
    void *committed_context = nullptr;
};
extern stuff_view_state stuff_view;

// ---- the central directory in memory -----------------------------------

// One central_dir record as read: the flag (0, unused), the body length L,
// the member's room and the L body bytes, allocated together. In the body,
// the backward distance (record offset 8) is replaced by the absolute file
// position of the member's local_header.
struct stuff_dir_entry {
    uint8_t flag;
    uint16_t length;
    // File position where the member's local_header and stored bytes must
    // have ended: the next member's local_header in file order, or the
    // directory. A member that overlaps another gets its own local_header's
    // position: no room at all.
    uint32_t room_end;

    // Body byte at record offset `ofs` (the head is not stored).
    uint8_t *at(std::size_t ofs) { return reinterpret_cast<uint8_t *>(this + 1) + (ofs - ZUB_HEAD); }
};

// Fields of an entry. stuff_read_central_dir guarantees that the fixed fields and
// the name lie inside the body.
uint32_t stuff_entry_local_pos(stuff_dir_entry *e);
uint32_t stuff_entry_size(stuff_dir_entry *e);
uint16_t stuff_entry_name_length(stuff_dir_entry *e);
const char *stuff_entry_name(stuff_dir_entry *e);  // not NUL-terminated
int stuff_entry_method(stuff_dir_entry *e);

// The local_header fields as read.
struct stuff_local_header {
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

// After a call that read the directory: the archive's own time (seconds
// since 1970) and how many records its directory held.
uint32_t stuff_archive_time();
uint16_t stuff_archive_members();

// Tests: back to the state before the first call (closes an open archive,
// forgets the destination handed over).
void stuff_reset();
