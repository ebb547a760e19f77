// Hand-built archive images for the reader's tests: every record written out
// byte by byte, with switches for the faults the reader must catch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/stuff.h"
#include "decompress/crc32.h"

namespace zub_image {

inline void put16(std::string &s, uint32_t v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

inline void put32(std::string &s, uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

inline void set32(std::string &s, std::size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline uint32_t crc32_of(const std::string &data)
{
    return ~crc32_update(reinterpret_cast<const uint8_t *>(data.data()),
                         static_cast<uint32_t>(data.size()), 0xFFFFFFFFu);
}

// A record: signature, body length, body fields, then the check over them.
inline std::string record(uint16_t kind, const std::string &fields, bool bad_check = false)
{
    std::string r = "YV";
    put16(r, kind);
    put16(r, static_cast<uint32_t>(fields.size() + 2));
    r += fields;
    uint16_t check = hdr_check(fields.data(),
                               static_cast<uint16_t>(fields.size()));
    put16(r, bad_check ? check ^ 0x5A5A : check);
    return r;
}

// Recomputes the check of the record at rec after its fields were changed.
inline void refresh_check(std::string &img, std::size_t rec)
{
    uint16_t body = static_cast<uint16_t>(static_cast<uint8_t>(img[rec + 4]) | static_cast<uint8_t>(img[rec + 5]) << 8);
    uint16_t check = hdr_check(img.data() + rec + 6,
                               static_cast<uint16_t>(body - 2));
    img[rec + body + 4] = static_cast<char>(check & 0xFF);
    img[rec + body + 5] = static_cast<char>(check >> 8);
}

struct member {
    std::string name{};
    std::string data{};         // the member's bytes
    int method = METHOD_STORED;
    std::string stored{};       // the stored bytes when method is not 0
    uint32_t mtime = 946989296;
    uint16_t attr = 0x20;
    // Faults: values that replace the true ones, -1 = keep.
    int64_t size = -1;
    int64_t csize = -1;
    int64_t crc = -1;
    int hdrtype = 1;
    int central_method = -1;
    bool bad_lh_sig = false;
    bool bad_lh_check = false;
    // The directory's record points this many bytes past the local_header
    // (negative: into what lies before it).
    int64_t local_shift = 0;
    const char *local_name = nullptr;  // the local_header's name, when not name
};

struct layout {
    std::string image;
    std::vector<std::size_t> local_at;  // each member's local_header
    std::vector<std::size_t> central_at;
    std::size_t start_at = 0;
    std::size_t end_at = 0;             // central_dir_end
};

struct options {
    std::string before;        // other data ahead of start_of_archive
    int start_hdrtype = 1;
    bool bad_start_check = false;
    bool bad_central_check = false;  // on the first central_dir record
    int central_hdrtype = 1;
    bool with_end = true;
    std::vector<std::size_t> directory_order{};  // the members' records in this order (empty: as stored)
};

inline std::string local_header(const member &m, uint32_t size, uint32_t csize, uint32_t crc)
{
    std::string f;
    f += static_cast<char>(m.hdrtype);
    f += static_cast<char>(30);  // varofs: the name follows the fixed fields
    put32(f, m.mtime);
    put32(f, crc);
    put32(f, size);
    put32(f, csize);
    put16(f, m.attr);
    f += std::string(3, '\0');
    f += static_cast<char>(m.method);
    const std::string name = m.local_name ? m.local_name : m.name;
    put16(f, static_cast<uint32_t>(name.size()));
    f += name;
    std::string r = record(ZUB_LOCAL_HEADER, f, m.bad_lh_check);
    if (m.bad_lh_sig)
        r[2] = 'X';
    return r;
}

inline layout build(const std::vector<member> &members, const options &o = {})
{
    layout out;
    std::string &img = out.image;
    img = o.before;
    out.start_at = img.size();
    std::string sf;
    sf += static_cast<char>(o.start_hdrtype);
    sf += static_cast<char>(16);  // varofs
    put32(sf, 946989000);         // ctime
    put32(sf, 0);                 // cdirofs, set below
    sf += static_cast<char>(8);
    sf += "TEST.ZUB";
    put16(sf, 0);  // comment
    put16(sf, 0);  // further text
    img += record(ZUB_START, sf, o.bad_start_check);

    for (const member &m : members) {
        const std::string &stored = m.method == METHOD_STORED ? m.data : m.stored;
        uint32_t size = m.size >= 0 ? static_cast<uint32_t>(m.size) : static_cast<uint32_t>(m.data.size());
        uint32_t csize = m.csize >= 0 ? static_cast<uint32_t>(m.csize) : static_cast<uint32_t>(stored.size());
        uint32_t crc = m.crc >= 0 ? static_cast<uint32_t>(m.crc) : crc32_of(m.data);
        out.local_at.push_back(img.size());
        img += local_header(m, size, csize, crc);
        img += stored;
    }
    set32(img, out.start_at + SOA_CDIROFS, static_cast<uint32_t>(img.size() - out.start_at));
    if (!o.bad_start_check)
        refresh_check(img, out.start_at);
    for (std::size_t k = 0; k < members.size(); ++k) {
        const std::size_t i = o.directory_order.empty() ? k : o.directory_order[k];
        const member &m = members[i];
        std::string f;
        f += static_cast<char>(o.central_hdrtype);
        f += static_cast<char>(34);  // varofs
        put32(f, static_cast<uint32_t>(static_cast<int64_t>(img.size() - out.local_at[i]) - m.local_shift));
        f += std::string(8, '\0');
        // CD_SIZE: what the member decodes to.
        put32(f, m.size >= 0 ? static_cast<uint32_t>(m.size) : static_cast<uint32_t>(m.data.size()));
        const std::string &stored = m.method == METHOD_STORED ? m.data : m.stored;
        put32(f, static_cast<uint32_t>(stored.size()));
        f += std::string(5, '\0');
        f += static_cast<char>(m.central_method >= 0 ? m.central_method : m.method);
        put16(f, static_cast<uint32_t>(m.name.size()));
        f += m.name;
        out.central_at.push_back(img.size());
        img += record(ZUB_CENTRAL_DIR, f, k == 0 && o.bad_central_check);
    }
    out.end_at = img.size();
    if (o.with_end)
        img += record(ZUB_CENTRAL_END, "");
    return out;
}



}  // namespace zub_image
