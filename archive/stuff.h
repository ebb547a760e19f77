// The archive reader: reads ZUB archives, selects members by wildcard name
// patterns, tests or extracts them with CRC-32 verification and counts what
// failed. One call of stuff_run is one run over one archive: it takes what
// to do as a value and hands back its status, its counts and, through a
// callback, what became of each member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/zub_format.h"
#include "util/util_path.h"

// ---- the call interface ---------------------------------------------------

// Result codes of a call (and of the steps that end a call early).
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
inline constexpr std::size_t STUFF_PATH_SIZE = 80;  // archive_path (the NUL included)
// out_name: the destination and a member's name (the NUL included).
inline constexpr std::size_t STUFF_NAME_SIZE = UTIL_PATH_SIZE;
inline constexpr uint16_t STUFF_MAX_NAME = ZUB_MAX_NAME;
inline constexpr uint16_t STUFF_MAX_ENTRIES = ZUB_MAX_MEMBERS;
static_assert(CD_FIXED_END + ZUB_MAX_NAME + 2 <= STUFF_BLOCK, "a directory record with the longest name fits a block");
static_assert(STUFF_NAME_SIZE == ZUB_MAX_NAME + 1, "a member name alone always fits out_name");

// What a call does with the members its patterns select.
enum class stuff_mode : char {
    list = 'l',     // one line each, with the fields of its local_header
    test = 't',     // decode and verify, write nothing
    extract = 'x',  // decode, verify and write into the destination
};

// The buffers of a series of calls, made once by the caller
// (util_alloc(sizeof(stuff_buffers), ...)) and handed to each call; a call
// without them makes its own. The reader allocates in_buffer per call.
struct stuff_buffers {
    char archive_path[STUFF_PATH_SIZE];  // the archive as opened (upper case, '\')
    uint8_t io_buffer[STUFF_BLOCK];      // record bodies, then decoded blocks
    char out_name[STUFF_NAME_SIZE];      // the member being processed: destination + name
};

// What became of one selected member ('t' and 'x').
enum class stuff_outcome {
    ok,       // tested whole, or extracted whole and in place
    failed,   // reported and not extracted (for a cut-short member the call ends with it)
    skipped,  // keep_existing: its file existed and was left as it was
};

struct stuff_member_result {
    // As tested or written: the name ('t'), the destination and the name
    // ('x'); a name that holds a NUL is cut there.
    const char *path;
    const char *shown;  // path with its control bytes in caret form, to be printed
    uint32_t size;      // bytes the directory says the member holds
    stuff_outcome outcome;
    // failed: what the reports about the member said, each without its
    // severity letter and line end, "; " between them; else "".
    const char *reason;
};

struct stuff_dir_entry;
struct stuff_local_header;
struct plat_file_id;

// One call: what to do, on which archive and members, where, and how it is
// shown. The defaults are the installer's.
struct stuff_call {
    stuff_mode mode = stuff_mode::test;
    // The archive's DOS path: '/' is read as '\', upper case is looked up,
    // and a last level without an extension gets ".ZUB" (unless
    // default_extension is off). The caller's text is not changed.
    const char *archive = nullptr;
    // The name patterns (wild.h); the first that matches selects a member.
    // None selects nothing.
    const char *const *patterns = nullptr;
    int pattern_count = 0;
    // 'x': the folder the members go to, as a DOS path that is empty (the
    // current directory), or ends in '\' or ':' (a drive's current
    // directory); names are appended to it as they are. Only read.
    const char *dest = "";
    stuff_buffers *buffers = nullptr;  // nullptr: the call makes its own

    // Called with context: before each selected member ('t' and 'x'), and
    // after it with what became of it. The pointers of the result live
    // until member_done returns.
    void *context = nullptr;
    void (*member_start)(void *context) = nullptr;
    void (*member_done)(void *context, const stuff_member_result &r) = nullptr;
    // 'l': called for each selected member in place of its line, with the
    // raw name; the column heads are left out too.
    void (*list)(void *context, stuff_dir_entry *e, const char *name, const stuff_local_header *lh) = nullptr;
    // 'x': called when a member that came out whole is in place, with its
    // output path and the identity of the file written under it, so that a
    // caller can later tell that file from one put there since.
    void (*committed)(void *context, const char *path, const plat_file_id &id) = nullptr;

    // An archive the caller opened (plat_open) and keeps open over several
    // calls: each call reads this file from its start, whatever `archive`
    // names by then (it still names it in messages), and leaves it open.
    // So every call of a run reads the same file, even when another one is
    // put under its name in between. -1: the call opens `archive` and
    // closes it again.
    int archive_handle = -1;
    bool default_extension = true;
    bool keep_existing = false;  // 'x': an existing file is skipped, not replaced
    // 't' and 'x': how many threads decode members ahead of the one being
    // reported (1: none, every member is decoded in turn on the calling
    // thread). Whatever the count, members are reported, written and put in
    // place on the calling thread in directory order, so everything a caller
    // sees is the same; with data_out every member is decoded in turn.
    int jobs = 1;
    int data_out = -1;           // 't': the decoded data also goes to this handle
    // One entry per pattern: how many members it matched (every pattern is
    // then tried on each member).
    uint32_t *pattern_hits = nullptr;

    // How a program without the installer's screen (the zub tool) has the
    // call shown.
    // The archive as the user named it, for headings and messages; nullptr
    // shows the archive's path.
    const char *archive_name = nullptr;
    // The destination as the user named it: output files are then shown as
    // host paths (dest_name/LEVEL/NAME); nullptr shows the DOS path.
    const char *dest_name = nullptr;
    bool heading = true;  // the "Processing" line
    // Reports about a member begin with its name as its line shows it
    // ("NAME: crc error"): for output where reports and lines part ways
    // (standard error beside standard output).
    bool name_in_reports = false;
    // Language texts in reports as stuff_shown_lines gives them: for plain
    // lines, where a control byte would act on the terminal. Off, they stay
    // as written (the screen shows such a byte as its code page 437 glyph).
    bool texts_shown = false;
};

struct stuff_result {
    int status = STUFF_NO_ARCHIVE;  // one of the result codes above
    uint32_t matched = 0;           // members the patterns selected
    // Members that failed, with those whose directory record was refused
    // before any pattern saw them (a name too long).
    uint32_t failed = 0;
    uint32_t skipped = 0;       // left alone as existing (keep_existing)
    uint32_t archive_time = 0;  // the archive's own time (seconds since 1970), once read
    uint16_t members = 0;       // records its directory held, once read
};

// One call over one archive: opens it, reads its directory, and lists,
// tests or extracts the selected members in directory order. Failures are
// reported through util_report (and a member's in its result); progress
// lines go to out_printf.
stuff_result stuff_run(const stuff_call &call);

// A member name as it may be printed: control bytes in caret form (^A, ^?),
// everything else as it is. Returns out.
char *stuff_shown_name(const char *name, char *out, std::size_t size);
// The same for n bytes that may hold a NUL (shown as ^@).
char *stuff_shown_bytes(const char *name, std::size_t n, char *out, std::size_t size);
// A text of lines (a language text) for plain-line output: each line shown
// as a member name is, the line feeds kept as line ends.
std::string stuff_shown_lines(std::string_view text);

// arg as a call opens it, into out (STUFF_PATH_SIZE bytes): upper case,
// '\' separators, ".ZUB" when the last level has no extension (and
// default_extension is set). -1 when it does not fit; out is then empty.
int stuff_normalise_path(const char *arg, bool default_extension, char *out);

// The installation archive's name on a medium, and so inside a bundle
// (platform.h): a call whose archive is a bundle reads that file in it.
inline constexpr char STUFF_BUNDLE_ARCHIVE[] = "DRALDATA.ZUB";
// CRC-32 (preset and final inversion) of n bytes: the check of a bundle's
// directory (plat_crc_fn).
uint32_t stuff_crc32(const void *data, std::size_t n);
// The same over pieces: crc is the result for the bytes before (0 for none).
uint32_t stuff_crc32_more(uint32_t crc, const void *data, std::size_t n);

// The English texts of the reader's message keys as a language file (language
// 1), for programs without one: ml_load_from_text("zub", stuff_default_texts, 1).
extern const char stuff_default_texts[];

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
