// The manifest: what an installation wrote, as JSON in the destination.
#include "installer/install_manifest.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "archive/stuff.h"
#include "platform/platform.h"
#include "util/util_path.h"

namespace {

// READ_BLOCK is the chunk size for both the checksum pass and the manifest read. MANIFEST_MAX is
// tested after each appended chunk.
enum : int {
    MANIFEST_FORMAT = 1,  // the "format" field; a reader refuses a later one
    READ_BLOCK = 16384,
    MANIFEST_MAX = 16 << 20,  // bytes; a manifest of 4096 members stays far below
    ATTR_READ_ONLY = 0x01,
};

// Closes the handle on every way out, including the early -1 and unreadable returns from the read
// loops.
struct handle_owner {
    int h = -1;
    ~handle_owner()
    {
        if (h >= 0)
            plat_close(h);
    }
};

// The name is joined straight onto dest_dir, so dest_dir must already end with its separator. For
// example, "C:\DRAL\" and "BIN\A.EXE" give "C:\DRAL\BIN\A.EXE".
std::string path_in(const char *dest_dir, const std::string &name)
{
    return std::string(dest_dir) + name;
}

// The JSON holds UTF-8: names go out as the letters code page 437 stands
// for and come back level by level as the layer reads host names.
std::string name_to_json(const std::string &dos)
{
    return plat_cp437_to_utf8(dos);
}

// Splits at each '\' and converts every level on its own, then joins the results with '\'. On the
// last level sep is npos, so substr takes the rest of the string. A level that cannot be converted
// fails the whole name.
bool name_from_json(const std::string &utf8, std::string *dos)
{
    dos->clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t sep = utf8.find('\\', start);
        std::string level;
        if (plat_host_name_to_dos(std::string_view(utf8).substr(start, sep - start), &level) != 0)
            return false;
        *dos += level;
        if (sep == std::string::npos)
            return true;
        *dos += '\\';
        start = sep + 1;
    }
}

// Only a readable copy for people: manifest_read takes dos_date and dos_time and never parses this
// text.
std::string time_text(uint16_t date, uint16_t time)
{
    const plat_tm tm = plat_dos_tm(date, time);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.year, tm.mon, tm.mday, tm.hour,
                  tm.min, tm.sec);
    return text;
}

// Always eight zero-padded lowercase hex digits, so 0x1A2B is written as "00001a2b". manifest_read
// parses it back with stoul in base 16.
std::string crc_text(uint32_t crc)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x", crc);
    return text;
}

}  // namespace

// Reads the whole file in READ_BLOCK chunks, folding each chunk into a running CRC-32 that starts
// at 0 and counting the bytes. It then takes the time and attributes from the same open handle.
// out->supplied is never touched.
int manifest_entry_of(const char *dest_dir, const std::string &name, manifest_file *out)
{
    const std::string path = path_in(dest_dir, name);
    handle_owner in;
    in.h = plat_open(path.c_str(), PLAT_O_RDONLY);
    if (in.h < 0)
        return -1;
    std::vector<char> block(READ_BLOCK);
    uint64_t size = 0;
    uint32_t crc = 0;  // CRC-32 of the bytes read so far
    for (;;) {
        const long got = plat_read(in.h, block.data(), block.size());
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        crc = stuff_crc32_more(crc, block.data(), static_cast<std::size_t>(got));
        size += static_cast<uint64_t>(got);
    }
    unsigned attr = 0;
    if (plat_get_ftime(in.h, &out->date, &out->time) != 0 || plat_get_fattr(in.h, &attr) != 0)
        return -1;
    out->name = name;
    // A file beyond the format's 32-bit sizes cannot be a member as written.
    out->size = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
    out->crc = crc;
    out->attr = attr & 0x27;  // read-only, hidden, system, archive
    return 0;
}

// ordered_json keeps the fields in the order they are set here. "time" and "read_only" repeat what
// dos_date, dos_time and attributes already hold, and the reader ignores both.
int manifest_write(const char *dest_dir, const manifest &m)
{
    nlohmann::ordered_json doc;
    doc["format"] = MANIFEST_FORMAT;
    doc["installer_version"] = m.installer_version;
    // Left out when unknown; manifest_read's default of "" restores the empty value.
    if (!m.product_version.empty())
        doc["product_version"] = m.product_version;
    doc["medium"] = m.medium;
    doc["destination"] = name_to_json(m.dest);
    doc["host_folder"] = m.host;
    doc["installed"] = m.time;
    doc["language"] = m.language;
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const manifest_file &f : m.files) {
        nlohmann::ordered_json e;
        e["name"] = name_to_json(f.name);
        e["size"] = f.size;
        e["crc32"] = crc_text(f.crc);
        e["time"] = time_text(f.date, f.time);
        e["dos_date"] = f.date;
        e["dos_time"] = f.time;
        e["attributes"] = f.attr;
        e["read_only"] = (f.attr & ATTR_READ_ONLY) != 0;
        e["supplied"] = f.supplied;
        files.push_back(std::move(e));
    }
    doc["files"] = std::move(files);
    nlohmann::ordered_json folders = nlohmann::ordered_json::array();
    for (const std::string &d : m.folders)
        folders.push_back(name_to_json(d));
    doc["folders_created"] = std::move(folders);
    // Host folders need not be UTF-8: a byte that is not shows as U+FFFD.
    const std::string text = doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";

    const std::string path = path_in(dest_dir, MANIFEST_NAME);
    plat_newfile out;
    if (plat_newfile_open(path.c_str(), false, &out) != 0)
        return -1;
    // plat_errno is saved across the discard so that the caller reports the write's own error
    // rather than whatever discarding left behind.
    if (plat_write(out.handle, text.data(), text.size()) != static_cast<long>(text.size())) {
        const int err = plat_errno;
        plat_newfile_discard(&out);
        plat_errno = err;
        return -1;
    }
    return plat_newfile_commit(&out);
}

// Only ENOENT on open counts as no manifest. Every other open or read error, an oversized file, a
// later format or any parse failure gives unreadable, with *why set.
manifest_read_result manifest_read(const char *dest_dir, manifest *m, std::string *why)
{
    const std::string path = path_in(dest_dir, MANIFEST_NAME);
    handle_owner in;
    in.h = plat_open(path.c_str(), PLAT_O_RDONLY);
    if (in.h < 0) {
        if (plat_errno == ENOENT)
            return manifest_read_result::none;
        *why = plat_strerror(plat_errno);
        return manifest_read_result::unreadable;
    }
    std::string text;
    std::vector<char> block(READ_BLOCK);
    for (;;) {
        const long got = plat_read(in.h, block.data(), block.size());
        if (got < 0) {
            *why = plat_strerror(plat_errno);
            return manifest_read_result::unreadable;
        }
        if (got == 0)
            break;
        text.append(block.data(), static_cast<std::size_t>(got));
        // Since the test follows the append, up to one block past the limit is read before
        // refusing. A file of exactly MANIFEST_MAX bytes is accepted.
        if (text.size() > MANIFEST_MAX) {
            *why = "larger than any manifest";
            return manifest_read_result::unreadable;
        }
    }
    // A missing field, a wrong type, broken JSON or a non-hex crc32 all throw and end up in the
    // catch below. *m is reset only after the format check, so a later-format refusal leaves it
    // untouched, while a throw part-way through leaves it partly filled.
    try {
        const nlohmann::json doc = nlohmann::json::parse(text);
        // Only later formats are refused; the current one and any earlier one are read.
        if (doc.at("format").get<int>() > MANIFEST_FORMAT) {
            *why = "written by a later installer";
            return manifest_read_result::unreadable;
        }
        *m = manifest{};
        m->installer_version = doc.at("installer_version").get<std::string>();
        m->product_version = doc.value("product_version", "");
        m->medium = doc.at("medium").get<std::string>();
        m->host = doc.at("host_folder").get<std::string>();
        m->time = doc.at("installed").get<std::string>();
        // product_version and language are optional, defaulting to "" and 0; every other field is
        // required.
        m->language = doc.value("language", 0);
        if (!name_from_json(doc.at("destination").get<std::string>(), &m->dest))
            throw std::runtime_error("a destination with no DOS form");
        for (const auto &e : doc.at("files")) {
            manifest_file f;
            // An empty name is refused because each entry must name a file below the destination.
            if (!name_from_json(e.at("name").get<std::string>(), &f.name) || f.name.empty())
                throw std::runtime_error("a file name with no DOS form");
            f.size = e.at("size").get<uint32_t>();
            f.crc = static_cast<uint32_t>(std::stoul(e.at("crc32").get<std::string>(), nullptr, 16));
            f.date = e.at("dos_date").get<uint16_t>();
            f.time = e.at("dos_time").get<uint16_t>();
            f.attr = e.at("attributes").get<unsigned>();
            f.supplied = e.at("supplied").get<bool>();
            m->files.push_back(std::move(f));
        }
        for (const auto &d : doc.at("folders_created")) {
            std::string dos;
            if (!name_from_json(d.get<std::string>(), &dos))
                throw std::runtime_error("a folder name with no DOS form");
            m->folders.push_back(std::move(dos));
        }
    } catch (const std::exception &e) {
        *why = std::string("not a manifest: ") + e.what();
        return manifest_read_result::unreadable;
    }
    return manifest_read_result::ok;
}

// Any failure to read the file marks it missing. err stays 0 only for ENOENT, so callers can tell
// a file that is gone from one that is there but unreadable. Of the attributes, only the read-only
// bit is compared, and the date and time are never compared.
manifest_diff manifest_compare_file(const char *dest_dir, const manifest_file &f)
{
    manifest_diff d;
    d.file = &f;
    manifest_file now;
    if (manifest_entry_of(dest_dir, f.name, &now) != 0) {
        d.missing = true;
        d.err = plat_errno == ENOENT ? 0 : plat_errno;
        return d;
    }
    d.size = now.size != f.size;
    d.crc = now.crc != f.crc;
    d.read_only = (now.attr & ATTR_READ_ONLY) != (f.attr & ATTR_READ_ONLY);
    return d;
}

// Each diff's file points into m.files, so m must outlive the returned vector.
std::vector<manifest_diff> manifest_compare(const char *dest_dir, const manifest &m)
{
    std::vector<manifest_diff> out;
    for (const manifest_file &f : m.files) {
        manifest_diff d = manifest_compare_file(dest_dir, f);
        if (d.changed())
            out.push_back(d);
    }
    return out;
}
