// The archive writer: builds a ZUB archive from files and folders given by
// DOS path.
//
// Layout written (all numbers little-endian, every record "YV", two kind
// bytes, the body length L, the body, whose last two bytes are hdr_check
// over the rest of it):
//
//   start_of_archive   hdrtype 1, varofs 16, ctime, cdirofs, then the
//                      archive's own name (1-byte length), an empty comment
//                      and an empty further text (2-byte lengths)
//   per member:        local_header (hdrtype 1, varofs 30, mtime, crc, size,
//                      csize, attr, 3 zero bytes, method, then the name with
//                      a 2-byte length) followed by the csize stored bytes
//   per member:        central_dir record (the same fields 4 bytes further
//                      on, behind lhdist: its own position minus the
//                      local_header's; varofs 34)
//   central_dir_end    signature, L = 2, check of nothing (0)
//
// Each member is stored (method 0) when it is empty, when compression does
// not make it smaller, when the lzo2 writer finds no safe coding for it, or
// when its compressed form does not decode back to its bytes through the
// reader's own member loop (every compressed member is checked so before it
// is written); else it is compressed (method 3).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Results of zub_write_archive.
enum : int {
    ZUB_W_OK = 0,
    ZUB_W_CREATE = 1,    // the archive file could not be created
    ZUB_W_READ = 2,      // an input file or folder could not be read
    ZUB_W_NAME = 3,      // a member name is longer than the reader takes (80 bytes)
    ZUB_W_TOO_MANY = 4,  // more members than the reader's directory holds (4096)
    ZUB_W_TOO_BIG = 5,   // a member or the archive does not fit the 32-bit fields
    ZUB_W_WRITE = 6,     // writing the archive failed
};

inline constexpr unsigned ZUB_W_MAX_NAME = 80;
inline constexpr unsigned ZUB_W_MAX_MEMBERS = 4096;

// One member as written.
struct zub_write_member {
    std::string name;      // as stored: relative DOS path with '\'
    uint32_t size = 0;     // bytes of the file
    uint32_t csize = 0;    // bytes stored
    int method = 0;        // 0 stored, 3 lzo2
    uint16_t attr = 0;
    uint32_t mtime = 0;    // seconds since 1970-01-01 00:00:00
    bool another_coding = false;  // the lzo2 writer had to code something another way
    bool stored_unsafe = false;   // stored because no safe lzo2 coding was found
    bool roundtrip_failed = false;  // stored because its lzo2 stream did not decode back
};

struct zub_write_stats {
    std::vector<zub_write_member> members;  // in archive order
    uint32_t compressed = 0;      // members with method 3
    uint32_t stored = 0;          // members with method 0
    uint32_t another_coding = 0;  // members that needed another coding
    uint32_t stored_unsafe = 0;   // members stored because no safe coding was found
    uint32_t roundtrip_checked = 0;  // compressed forms decoded back before writing
    uint32_t roundtrip_failed = 0;   // of those, stored because they did not decode back
    uint64_t in_bytes = 0;        // bytes of all members
    uint64_t out_bytes = 0;       // bytes of the archive file
    std::string why;              // with a result other than ZUB_W_OK: what failed, one line
};

// Writes the archive dos_archive_path (replacing a file of that name) from
// the n paths in dos_files. A file becomes a member named by its last path
// level; a folder adds every file below it, hidden and system files
// included, named by the folder's last level and the levels below it
// ("DOC\README.TXT" for a folder DOC holding README.TXT). The archive itself
// is never added. store_only: every member stored (method 0). Each member
// keeps its time (the file's DOS date and time, as seconds since 1970 in
// local time) and its attribute bits (read-only, hidden, system, archive).
// The archive's own time is that of its newest member, so the same files
// give the same archive. On failure the partial archive is removed and
// stats->why says what failed. stats may be null.
int zub_write_archive(const char *dos_archive_path, const char *const *dos_files, int n,
                      bool store_only, zub_write_stats *stats);

// Tests: a hook that may change each compressed form before it is decoded
// back, so that a failed round trip can be shown. nullptr: none.
using zub_write_tamper_fn = void (*)(std::vector<uint8_t> *packed);
void zub_write_set_tamper(zub_write_tamper_fn fn);
