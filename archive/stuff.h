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
inline constexpr std::size_t STUFF_NAME_SIZE = ZUB_MAX_NAME + 1;  // out_name (the NUL included)
inline constexpr uint16_t STUFF_MAX_NAME = ZUB_MAX_NAME;
inline constexpr uint16_t STUFF_MAX_ENTRIES = ZUB_MAX_MEMBERS;
static_assert(CD_FIXED_END + ZUB_MAX_NAME + 2 <= STUFF_BLOCK, "a directory record with the longest name fits a block");

// Mode of the next call: 't' tests (decodes and verifies, writes nothing),
// 'x' extracts into dest_dir, 'l' lists the selected members.
extern char stuff_mode;
// Members the patterns selected, and members that failed; reset by every call.
extern uint32_t matched_count;
extern uint32_t bad_count;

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

// Tests: back to the state before the first call (closes an open archive).
void stuff_reset();
