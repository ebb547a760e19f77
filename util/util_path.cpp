// Path rules shared by the archive reader and the installer.

#include "util/util_path.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace {

enum : unsigned {
    // Hidden, system and directory entries take part in the directory test.
    ISDIR_SEARCH_ATTR = PLAT_A_HIDDEN | PLAT_A_SYSTEM | PLAT_A_DIR,
};

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

bool drive_valid(char letter)
{
    int number = util_drive_number(letter);
    return number != 0 && plat_drive_exists(number - 1) == 1;
}

}  // namespace

int util_drive_number(char letter)
{
    int upper = plat_upper(letter);
    if (upper < 'A' || upper > 'Z')
        return 0;
    return upper - 64;
}

int util_path_join(char *out, std::size_t size, const char *dir, const char *name)
{
    std::size_t dl = std::strlen(dir);
    std::size_t nl = std::strlen(name);
    if (size == 0)
        return -1;
    if (dl + nl >= size) {
        out[0] = '\0';
        plat_errno = PLAT_ENAMETOOLONG;
        return -1;
    }
    std::memcpy(out, dir, dl);
    std::memcpy(out + dl, name, nl + 1);
    return 0;
}

int util_isdir(const char *path)
{
    std::size_t n = std::strlen(path);
    if (n == 0)
        return 0;
    if (std::strcmp(path, ".") == 0)
        return 1;
    if (path[1] == ':' && (n == 2 || (n == 3 && (path[2] == '\\' || path[2] == '.'))))
        return drive_valid(path[0]) ? 1 : 0;

    // A name is looked up itself, without a trailing separator: that also
    // answers for the spellings that name no entry of a folder but a drive's
    // root or a current directory ("\", "C:/", "SUB\.."). A pattern answers
    // for its first match.
    const std::string name(path, n > 1 && is_separator(path[n - 1]) ? n - 1 : n);
    unsigned attr = 0;
    int r;
    if (name.find_first_of("*?") != std::string::npos) {
        plat_findrec found;
        r = plat_findfirst(name.c_str(), ISDIR_SEARCH_ATTR, &found);
        attr = found.attr;
    } else {
        r = plat_getattr(name.c_str(), &attr);
    }
    return r == 0 && (attr & PLAT_A_DIR) != 0 ? 1 : 0;
}

int util_mkdir(const char *path)
{
    return plat_mkdir(path) == 0 ? 0 : -1;
}

int util_mkpath(const char *path)
{
    const std::string_view p = path;
    const std::size_t n = p.size();
    // The levels up to (not including) position i, as a path of their own.
    auto upto = [&p](std::size_t i) { return std::string(p.substr(0, i)); };

    // Walk back to the deepest level that already exists. Levels are cut at
    // either separator, as the layer reads them.
    std::size_t start = 0;
    for (std::size_t i = n; i-- > 0;) {
        if (p[i] == ':') {
            start = i + 1;
            break;
        }
        if (is_separator(p[i]) && util_isdir(upto(i).c_str())) {
            start = i + 1;
            break;
        }
    }

    // Create each level from there on, and the last one unless the text ends
    // in a separator.
    for (std::size_t j = start; j <= n; ++j) {
        if (j < n && !is_separator(p[j]))
            continue;
        if (j == n && n > 0 && is_separator(p[n - 1]))
            break;
        // A root-relative path ("\DRAL\"): the root cannot be made, only
        // found.
        if (j == 0 && is_separator(p[0])) {
            if (!util_isdir(upto(1).c_str()))
                return -1;
            continue;
        }
        // Two separators in a row name the level before them again.
        if (j > 0 && is_separator(p[j - 1]))
            continue;
        if (util_mkdir(upto(j).c_str()) != 0)
            return -1;
    }
    return 0;
}

int util_path_qualify(const char *path, char *out, std::size_t size)
{
    std::string_view p = path;
    int drive = plat_getdrive();
    if (p.size() >= 2 && p[1] == ':') {
        drive = util_drive_number(p[0]) - 1;
        p.remove_prefix(2);
    }
    if (drive < 0) {
        plat_errno = PLAT_ENODRIVE;
        return -1;
    }

    // The levels from the drive's root: the drive's current directory first
    // for a relative path; "." is passed over, ".." climbs one level but never
    // above the root, as the layer resolves them.
    std::vector<std::string_view> levels;
    char cwd[PLAT_PATH_MAX + 1];
    std::string_view here;
    if (p.empty() || !is_separator(p[0])) {
        if (plat_getcwd(drive, cwd, sizeof cwd) != 0)
            return -1;
        here = cwd;
    }
    for (std::string_view part : {here, p}) {
        while (!part.empty()) {
            std::size_t sep = part.find_first_of("\\/");
            std::string_view level = part.substr(0, sep);
            part.remove_prefix(sep == std::string_view::npos ? part.size() : sep + 1);
            if (level.empty() || level == ".")
                continue;
            if (level == "..") {
                if (!levels.empty())
                    levels.pop_back();
                continue;
            }
            levels.push_back(level);
        }
    }

    std::string text(1, static_cast<char>('A' + drive));
    text += ":\\";
    for (std::string_view level : levels) {
        text += level;
        text += '\\';
    }
    if (text.size() >= size) {
        if (size > 0)
            out[0] = '\0';
        plat_errno = PLAT_ENAMETOOLONG;
        return -1;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 0;
}
