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
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

// Results of zub_write_archive.
enum : int {
    ZUB_W_OK = 0,
    ZUB_W_CREATE = 1,    // the archive file could not be created
    ZUB_W_READ = 2,      // an input file or folder could not be read
    ZUB_W_NAME = 3,      // a member name is longer than ZUB_MAX_NAME or has no DOS form (archive/zub_format.h)
    ZUB_W_TOO_MANY = 4,  // more members than ZUB_MAX_MEMBERS
    ZUB_W_TOO_BIG = 5,   // a member or the archive does not fit the 32-bit fields
    ZUB_W_WRITE = 6,     // writing the archive failed
    ZUB_W_LEFT_OUT = 7,  // written, but files that could not be archived were left out
    ZUB_W_NOTHING = 8,   // every file was left out: no archive
};

// A file left out: its path as the caller named the file or folder it
// came from, with the host levels below it ("in/sub/a.txt"), and why.
struct zub_write_skip {
    std::string path;
    std::string why;
};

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
    // Each report of files left out (ZUB_W_LEFT_OUT, ZUB_W_NOTHING): one a
    // file, except the one that counts every file beyond the last member
    // the format holds.
    std::vector<zub_write_skip> left_out;
    uint32_t left_out_files = 0;  // files left out in all
};

// Writes the archive dos_archive_path from the n paths in dos_files. A file
// becomes a member named by its last path level; a folder adds every
// regular file below it, hidden and system files included, named by the
// folder's last level and the levels below it ("DOC\README.TXT" for a
// folder DOC holding README.TXT). Links are followed as plat_tree_open
// says; FIFOs, devices and sockets are never read. The archive itself is
// never added. store_only: every member stored (method 0). Each member keeps
// its time (the file's DOS date and time, as seconds since 1970 in local
// time) and its attribute bits (read-only, hidden, system, archive). The
// archive's own time is that of its newest member, so the same files give
// the same archive.
//
// The new archive is written beside an existing one (plat_newfile) and put
// in its place only when it is complete: on any failure, and when the
// program is ended by a signal or runs out of memory (std::bad_alloc passes
// through), the existing file stays as it was and nothing new is left.
// stats->why says what failed. stats may be null.
int zub_write_archive(const char *dos_archive_path, const char *const *dos_files, int n,
                      bool store_only, zub_write_stats *stats);

// Members read and waiting to be written, and the threads compressing them
// (zub_write.cpp).
struct zub_write_pool;
struct zub_write_pool_end {
    void operator()(zub_write_pool *pool) const;
};

// The same in steps, for a program that takes its files by host path (the
// zub tool). Each file is read as it is met; with jobs above 1 its member is
// compressed on a worker thread while the next files are read, and written
// in the order met. Reading, writing, reports and progress stay on the
// calling thread, so the archive and the messages are the same for any jobs.
struct zub_write_list {
    // A file that cannot be archived (a name with no DOS form or over 80
    // bytes, the name of an earlier member in another case, over 4 GiB,
    // beyond the 4096th, not a regular file, a link out of its folder,
    // unreadable) is left out and reported instead of failing the whole
    // archive.
    bool keep_going = false;
    // Called with each report of files left out, as they are met.
    void (*report)(void *ctx, const zub_write_skip &skip) = nullptr;
    void *report_ctx = nullptr;
    // Called after each member is written, with the bytes it holds.
    void (*progress)(bool done, uint32_t bytes) = nullptr;
    // Members compressed at once, each on a worker thread; 1: on the
    // calling thread, one after the other. Set before zub_write_begin.
    int jobs = 1;
    std::string why;  // with a result other than ZUB_W_OK

    // The writer's own, between zub_write_begin and zub_write_finish.
    struct placed {
        uint32_t local_pos;
        uint32_t crc;
    };
    plat_newfile file;
    std::string origname;
    bool store_only = false;
    uint64_t pos = 0;
    plat_file_id archive_ids[2];  // the existing archive, the new one: never added
    std::vector<placed> where;
    struct taken_name {
        std::string name, path;
    };
    std::map<std::string, taken_name> taken;  // members' names in upper case -> each member
    std::string beyond_first;  // the first file beyond the last member the format holds
    uint32_t beyond = 0;       // and how many there were
    int failed = 0;            // the failure that ended the archive (ZUB_W_OK: none)
    zub_write_stats stats;
    std::unique_ptr<zub_write_pool, zub_write_pool_end> pool;  // with jobs above 1
};

// Starts the archive dos_archive_path: ZUB_W_OK, or ZUB_W_CREATE (why says
// what failed) and nothing written.
int zub_write_begin(zub_write_list *list, const char *dos_archive_path, bool keep_going, bool store_only = false);
// Adds the file or folder at host path (see plat_tree_open), shown in
// reports as shown; its member name is name (a folder's files get
// name\LEVEL\FILE; an empty name puts them at the top). Without
// keep_going the first file that cannot be archived is a failure.
int zub_write_add(zub_write_list *list, const std::string &host, const std::string &shown, const std::string &name);
// Reports a file the caller leaves out, as the writer reports its own.
void zub_write_leave_out(zub_write_list *list, const std::string &shown, const std::string &why);
// The DOS form of one host level of a member name in *dos, and an empty
// text; or why it has none.
std::string zub_write_dos_level(const std::string &host, std::string *dos);
// Completes the archive and puts it in place: ZUB_W_OK, ZUB_W_LEFT_OUT when
// files were left out (stats->left_out), ZUB_W_NOTHING (no archive) when
// every file was, or a failure as zub_write_archive has them (no archive).
// After any result other than ZUB_W_OK, zub_write_finish only discards.
int zub_write_finish(zub_write_list *list, zub_write_stats *stats);
// Discards the archive being written; the existing one stays as it was.
void zub_write_discard(zub_write_list *list);

// Tests: a hook that may change each compressed form before it is decoded
// back, so that a failed round trip can be shown. nullptr: none.
using zub_write_tamper_fn = void (*)(std::vector<uint8_t> *packed);
void zub_write_set_tamper(zub_write_tamper_fn fn);
// Tests and fuzzing: the parse settings lzo2_encode codes members with,
// copied; nullptr: its defaults, which the writer uses otherwise.
struct lzo2_enc_params;
void zub_write_set_params(const lzo2_enc_params *params);
