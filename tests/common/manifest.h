// The sample archives in tests/fixtures and the members MANIFEST.json lists
// for them. The manifest is read by pattern, not by a JSON parser: it relies
// on each member being one object with its fields in the order the file
// keeps (name, size, method, attr, mtime, sha256).
#pragma once

#include "tests/common/whole_file.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

struct manifest_entry {
    std::string name;
    uint32_t size;
    int method;
    unsigned attr;
    uint32_t mtime;
    std::string sha256;
};

// A file of tests/fixtures in the source tree.
inline std::filesystem::path fixture(const std::string &name)
{
    const char *src = std::getenv("DRAL_SOURCE_DIR");
    return std::filesystem::path(src ? src : ".") / "tests/fixtures" / name;
}

// The members of one archive in MANIFEST.json, in directory order.
inline std::vector<manifest_entry> manifest(const std::string &archive)
{
    const std::string json = slurp(fixture("MANIFEST.json"));
    const std::size_t from = json.find("\"" + archive + "\"");
    const std::string part = json.substr(from, json.find(']', from) - from);
    const std::regex item(
        R"re(\{\s*"name":\s*"([^"]*)",\s*"size":\s*(\d+),\s*"method":\s*(\d+),\s*"attr":\s*(\d+),\s*"mtime":\s*(\d+),\s*"sha256":\s*"([0-9a-f]+)"\s*\})re");
    std::vector<manifest_entry> out;
    for (std::sregex_iterator it(part.begin(), part.end(), item), end; it != end; ++it) {
        const std::smatch &m = *it;
        out.push_back({m[1], static_cast<uint32_t>(std::stoul(m[2])), std::stoi(m[3]),
                       static_cast<unsigned>(std::stoul(m[4])), static_cast<uint32_t>(std::stoul(m[5])), m[6]});
    }
    return out;
}
