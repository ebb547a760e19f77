// The archive reader's internals, shared by its files and nothing else:
// one call's state and the steps of a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/stuff.h"

struct lzo2_state;

// ---- one call's state ---------------------------------------------------------

// The archive is read in blocks of this size where a read asks for less;
// longer reads go straight to their buffer.
inline constexpr std::size_t STUFF_AHEAD = 4096;

struct stuff_ahead;

// Everything one call keeps: made by stuff_run, handed to each step, gone
// when the call returns.
struct stuff_state {
    const stuff_call *call = nullptr;
    stuff_buffers *buf = nullptr;  // the caller's, or the call's own
    stuff_result result;           // counted as the call goes
    int archive = -1;              // handle of the open archive, -1 when closed
    uint64_t archive_size = 0;     // bytes of the open archive
    uint32_t archive_start = 0;    // file position of start_of_archive
    uint32_t cdirofs = 0;          // central directory, counted from archive_start
    stuff_dir_entry **dir_table = nullptr;
    uint16_t dir_count = 0;
    bool extracting = false;       // mode 'x'
    // The member being processed as its line shows it, for reports that
    // do not name it themselves (call->name_in_reports); nullptr: none.
    const char *subject = nullptr;
    // A selected member is being processed: its reports are gathered in
    // reason, for its result.
    bool in_member = false;
    std::string reason;
    uint8_t *in_buffer = nullptr;  // STUFF_BLOCK bytes of stored member data
    // The calling thread's decoder, opened at the first lzo2 member it
    // decodes and reset for each one after: a member's start then costs its
    // trees' reset, not an allocation of the window and lists.
    lzo2_state *decoder = nullptr;
    char made_folder[STUFF_NAME_SIZE] = {};  // made or found last: it and those above it exist
    // Bytes read ahead of the archive, so that records and small members cost
    // no call of their own: ahead[ahead_at, ahead_end) are the unread ones,
    // and the first of them lies at archive position pos. The host's file
    // position is always pos + (ahead_end - ahead_at).
    uint32_t pos = 0;
    uint16_t ahead_at = 0;
    uint16_t ahead_end = 0;
    uint8_t ahead[STUFF_AHEAD] = {};
    // The members decoded on other threads (call->jobs > 1), and the
    // directory index of the entry being processed.
    stuff_ahead *decoding_ahead = nullptr;
    uint16_t entry_index = 0;

    uint8_t *io() { return buf->io_buffer; }
    void count_bad() { ++result.failed; }
};

// stuff_read_start_record's result when the signature is not in the first block.
enum : int { STUFF_NOT_FOUND = -1 };

// Reads n bytes from the archive: fewer only at its end or on a read error.
long stuff_read(stuff_state &s, uint8_t *buf, std::size_t n);
// Moves to archive position to (no call when it lies among the bytes read
// ahead); 0, or -1 with plat_errno set.
int stuff_seek(stuff_state &s, uint32_t to);

int stuff_read_start_record(stuff_state &s);
int stuff_read_central_dir(stuff_state &s);
void stuff_shrink_dir_table(stuff_state &s);
// Sets each entry's room_end (see stuff_dir_entry); after the directory is read.
void stuff_measure_room(stuff_state &s);
void stuff_free_dir_table(stuff_state &s);

int stuff_open_archive(stuff_state &s);
int stuff_process_members(stuff_state &s);

// 0 (next member) or STUFF_CUT_SHORT (end the call).
int stuff_unpack_member(stuff_state &s, stuff_dir_entry *e, const char *name);
// 0, -1 (rejected and counted) or STUFF_CUT_SHORT.
int stuff_read_local_header(stuff_state &s, stuff_local_header *lh);
// Seeks to the member's local header, reads it and checks that it agrees
// with the directory's record (name, stored size, method): the results of
// stuff_read_local_header, a header that disagrees rejected and counted.
int stuff_seek_local_header(stuff_state &s, stuff_dir_entry *e, stuff_local_header *lh);
// Decodes, verifies and (with a handle >= 0) writes one member. 0 when the
// member came out whole; -1 when it was reported and counted as bad.
// host_program, when given, tells whether the data written begin as a host
// program's.
int stuff_extract_member(stuff_state &s, int out, const stuff_local_header *lh, bool *host_program = nullptr);
// What decoding a member's stored bytes gave, before any check of it.
struct stuff_decoding {
    uint32_t crc = 0xFFFFFFFF;  // the CRC-32 register over the output, not yet inverted
    uint32_t decoded = 0;       // output bytes
    bool done = false;          // decoded to its end: the data is valid as far as the decoder can tell
    bool invalid = false;       // lzo2: the stream is invalid
    bool finished = false;      // lzo2: its closing step ran (with invalid: the error is in the last bits)
};

// Where a member's stored bytes come from and where its output goes.
struct stuff_data_io {
    // Up to n stored bytes into dst; 0 or less at their end.
    long (*read)(void *ctx, uint8_t *dst, uint32_t n);
    // Takes n output bytes; false stops decoding.
    bool (*take)(void *ctx, const uint8_t *p, uint32_t n);
    void *ctx;
};

// Decodes the csize stored bytes of a member whose header is lh, stored or
// lzo2 (lh->method is one of them), with STUFF_BLOCK bytes each of input
// and output buffer and decoder dec (nullptr: one of the member's own).
// Touches nothing but its arguments: any thread may call it.
stuff_decoding stuff_decode_data(const stuff_data_io &io, const stuff_local_header &lh, uint8_t *in,
                                 uint8_t *out, lzo2_state *dec);
// The fields of a local_header whose body of n bytes (at least LH_MIN_BODY)
// is body.
void stuff_header_fields(const uint8_t *body, uint16_t n, stuff_local_header *lh);

// Whether the patterns select a member named name; with count, every
// pattern that matches is counted in call.pattern_hits.
bool stuff_selected(const stuff_call &call, const char *name, bool count);

// Starts decoding members ahead on call->jobs threads when the call can use
// them ('t' without data_out, 'x'; jobs > 1) and sets s.decoding_ahead;
// stops and joins them when it goes, also when a test exit unwinds.
struct stuff_ahead_owner {
    stuff_state &s;
    explicit stuff_ahead_owner(stuff_state &state);
    ~stuff_ahead_owner();
    stuff_ahead_owner(const stuff_ahead_owner &) = delete;
    stuff_ahead_owner &operator=(const stuff_ahead_owner &) = delete;
};
// The entry being processed (s.entry_index), decoded ahead from the header
// lh with its stored bytes at archive position pos: true with the result in
// *d and its output handed to take (stopping where take says false), or
// false when it was not decoded ahead that way and is to be decoded here.
bool stuff_ahead_take(stuff_state &s, const stuff_local_header &lh, uint32_t pos, stuff_decoding *d,
                      bool (*take)(void *ctx, const uint8_t *p, uint32_t n), void *ctx);
// The entry being processed is done with: what was decoded ahead for it is
// dropped and its room freed for the members after it.
void stuff_ahead_release(stuff_state &s);

// Writes the whole block; 0, or -1 with plat_errno set (0 for a short write).
int stuff_out_write(int out, const uint8_t *block, uint16_t length);
void stuff_set_file_time(int handle, uint32_t mtime);

// Mode 'l': the column heads, then one line per selected member.
void stuff_list_header(stuff_state &s);
// 0, or STUFF_CUT_SHORT; a rejected local_header is reported and counted.
int stuff_list_member(stuff_state &s, stuff_dir_entry *e, const char *shown_name);

// Creates the missing folders of an output path below the destination.
void stuff_make_member_folders(stuff_state &s, const char *path);

// An output path (destination + member name) as the user sees it: through
// call->dest_name when set, else stuff_shown_name. Returns out.
char *stuff_shown_output(const stuff_state &s, const char *path, char *out, std::size_t size);

// Every report of a call goes through these: one that comes while a member
// is processed is also gathered as that member's reason.
// The language text of key, formatted with ml_format against types (see
// ml/ml_format.h) and the arguments that follow; it and stuff_report name
// the member being processed first when the call asks for it.
void stuff_report_key(stuff_state &s, const char *key, const char *types, ...);
void stuff_report(stuff_state &s, const char *msg, ...) __attribute__((format(printf, 2, 3)));
// A report that names the member itself (never prefixed with it).
void stuff_report_own(stuff_state &s, const char *msg, ...) __attribute__((format(printf, 2, 3)));
