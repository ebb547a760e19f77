// The archive reader's internals, shared by its files and nothing else:
// one call's state and the steps of a call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/stuff.h"

// ---- one call's state (open to the module's tests) ---------------------------

// The archive is read in blocks of this size where a read asks for less;
// longer reads go straight to their buffer.
inline constexpr std::size_t STUFF_AHEAD = 4096;

struct stuff_state {
    int archive = -1;              // handle of the open archive, -1 when closed
    uint64_t archive_size = 0;     // bytes of the open archive
    uint32_t archive_start = 0;    // file position of start_of_archive
    uint32_t cdirofs = 0;          // central directory, counted from archive_start
    uint32_t ctime = 0;            // the archive's own time, seconds since 1970 (kept after the call)
    uint16_t members = 0;          // records the directory held (kept after the call)
    stuff_dir_entry **dir_table = nullptr;
    uint16_t dir_count = 0;
    bool extracting = false;       // mode 'x'
    // The member being processed as its line shows it, for reports that
    // do not name it themselves (stuff_view.name_in_reports); nullptr: none.
    const char *subject = nullptr;
    uint8_t *in_buffer = nullptr;  // STUFF_BLOCK bytes of stored member data
    char made_folder[STUFF_NAME_SIZE] = {};  // made or found last: it and those above it exist
    // Bytes read ahead of the archive, so that records and small members cost
    // no call of their own: ahead[ahead_at, ahead_end) are the unread ones,
    // and the first of them lies at archive position pos. The host's file
    // position is always pos + (ahead_end - ahead_at).
    uint32_t pos = 0;
    uint16_t ahead_at = 0;
    uint16_t ahead_end = 0;
    uint8_t ahead[STUFF_AHEAD] = {};
};

extern stuff_state stuff;

// stuff_read_start_record's result when the signature is not in the first block.
enum : int { STUFF_NOT_FOUND = -1 };

// Reads n bytes from the archive: fewer only at its end or on a read error.
long stuff_read(uint8_t *buf, std::size_t n);
// Moves to archive position to (no call when it lies among the bytes read
// ahead); 0, or -1 with plat_errno set.
int stuff_seek(uint32_t to);

int stuff_read_start_record();
int stuff_read_central_dir();
void stuff_shrink_dir_table();
// Sets each entry's room_end (see stuff_dir_entry); after the directory is read.
void stuff_measure_room();
void stuff_free_dir_table();

int stuff_open_archive();
int stuff_process_members(int argc, char **argv);

// 0 (next member) or STUFF_CUT_SHORT (end the call).
int stuff_unpack_member(stuff_dir_entry *e, const char *name);
// 0, -1 (rejected and counted) or STUFF_CUT_SHORT.
int stuff_read_local_header(stuff_local_header *lh);
// Seeks to the member's local header, reads it and checks that it agrees
// with the directory's record (name, stored size, method): the results of
// stuff_read_local_header, a header that disagrees rejected and counted.
int stuff_seek_local_header(stuff_dir_entry *e, stuff_local_header *lh);
// Decodes, verifies and (with a handle >= 0) writes one member. 0 when the
// member came out whole; -1 when it was reported and counted as bad.
int stuff_extract_member(int out, const stuff_local_header *lh);
// Writes the whole block; 0, or -1 with plat_errno set (0 for a short write).
int stuff_out_write(int out, const uint8_t *block, uint16_t length);
void stuff_set_file_time(int handle, uint32_t mtime);
void stuff_set_file_attr(int handle, unsigned attr);

// Mode 'l': the column heads, then one line per selected member.
void stuff_list_header();
// 0, or STUFF_CUT_SHORT; a rejected local_header is reported and counted.
int stuff_list_member(stuff_dir_entry *e, const char *shown_name);

// Creates the missing folders of an output path below stuff_dest.
void stuff_make_member_folders(const char *path);

// An output path (stuff_dest + member name) as the user sees it: through
// stuff_view.dest_name when set, else stuff_shown_name. Returns out.
char *stuff_shown_output(const char *path, char *out, std::size_t size);

// Reports the language text of key through util_report_text, formatted with
// ml_format against types (see ml/ml_format.h) and the arguments that follow.
// Both name the member being processed first when stuff_view asks for it.
void stuff_report_key(const char *key, const char *types, ...);
void stuff_report(const char *msg, ...) __attribute__((format(printf, 1, 2)));
