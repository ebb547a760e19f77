// The ZUB archive format as both its reader and its writer see it: record
// kinds, field offsets and storage methods.
//
// Archive layout (all numbers little-endian; every record starts with "YV",
// two kind bytes and a 16-bit body length L; the body's last two bytes are
// hdr_check (decompress/crc32.h) over the L - 2 bytes before them):
//
//   [other data] start_of_archive  (local_header data)...  central_dir...  central_dir_end
//
// start_of_archive lies within the first 31744 bytes; its position is
// archive_start, and the central directory begins cdirofs bytes after it.
// Each central_dir record finds its member's local_header by a backward
// distance; the member's stored bytes follow the local_header directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"

enum : std::size_t {
    ZUB_HEAD = 6,            // signature and body length
    // start_of_archive, offsets from the record's first byte
    SOA_HDRTYPE = 6,
    SOA_VAROFS = 7,
    SOA_CTIME = 8,
    SOA_CDIROFS = 12,
    SOA_FIXED_END = SOA_CDIROFS + 4,  // where the variable part begins: a writer's varofs
    SOA_MIN_BODY = 12,       // the fixed fields and the check
    // central_dir record
    CD_HDRTYPE = 6,
    CD_VAROFS = 7,
    CD_LHDIST = 8,
    CD_MTIME = 12,
    CD_CRC = 16,
    CD_SIZE = 20,
    CD_CSIZE = 24,
    CD_ATTR = 28,
    CD_METHOD = 33,
    CD_FIXED_END = CD_METHOD + 1,
    CD_MIN_BODY = 30,
    // local_header
    LH_HDRTYPE = 6,
    LH_VAROFS = 7,
    LH_MTIME = 8,
    LH_CRC = 12,
    LH_SIZE = 16,
    LH_CSIZE = 20,
    LH_ATTR = 24,
    LH_METHOD = 29,
    LH_FIXED_END = LH_METHOD + 1,
    LH_MIN_BODY = 26,
};

// The format's limits, the same for its reader and its writer.
inline constexpr uint16_t ZUB_MAX_NAME = 80;       // bytes of a member name (code page 437)
inline constexpr uint16_t ZUB_MAX_MEMBERS = 4096;  // central_dir records of one archive

// The two kind bytes after "YV".
enum : uint16_t {
    ZUB_LOCAL_HEADER = 0x0201,
    ZUB_CENTRAL_DIR = 0x0403,
    ZUB_START = 0x0605,
    ZUB_CENTRAL_END = 0x0807,
};

// The only hdrtype of every record kind.
enum : uint8_t { ZUB_HDRTYPE = 1 };

enum : int { METHOD_STORED = 0, METHOD_LZO2 = 3 };

inline uint16_t zub_get16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t zub_get32(const uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// True when the 6-byte head at p has the signature of the given record kind.
inline bool zub_is_record(const uint8_t *p, uint16_t kind)
{
    return p[0] == 'Y' && p[1] == 'V' && zub_get16(p + 2) == kind;
}

// A member name (levels joined by '\') holding a character no DOS name
// may hold (plat_dos_name_char): on the host it would make a file no DOS
// program can name. The reader skips such a member and the writer leaves
// such a file out.
inline bool zub_name_has_no_dos_form(std::string_view name)
{
    for (const char ch : name) {
        if (!plat_dos_name_char(static_cast<unsigned char>(ch)))
            return true;
    }
    return false;
}
