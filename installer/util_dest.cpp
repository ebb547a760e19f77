// Destination directory and file helpers.

#include "installer/util_dest.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "archive/stuff.h"
#include "installer/util.h"
#include "platform/platform.h"

namespace {

enum : unsigned {
    // Hidden, system and directory entries take part in the directory test.
    ISDIR_SEARCH_ATTR = PLAT_A_HIDDEN | PLAT_A_SYSTEM | PLAT_A_DIR,
};

enum : int {
    COPY_BLOCK_SIZE = 4096,
    UNIQUE_TRIES = 1000,
};

// Drive number of the free-space query: A = 1. Non-letters name no drive.
int drive_number(char letter)
{
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z')
        return 0;
    return letter - 64;
}

bool drive_valid(char letter)
{
    int number = drive_number(letter);
    return number != 0 && plat_drive_exists(number - 1) == 1;
}

// The digits of try n: (0x8EF59D3D + 0x1FFFF * n) mod 1000000, formed in
// 32-bit unsigned arithmetic (for n up to 1000 the sum never wraps).
uint32_t unique_number(uint32_t n)
{
    return (0x8EF59D3Du + 0x1FFFFu * n) % 1000000u;
}

struct host_file {
    int handle = -1;
    ~host_file()
    {
        if (handle >= 0)
            plat_close(handle);
    }
    // Closes now and tells whether the host accepted the close.
    bool close()
    {
        int h = handle;
        handle = -1;
        return plat_close(h) == 0;
    }
};

}  // namespace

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

int util_isdir(char *path)
{
    std::size_t n = std::strlen(path);
    if (n == 0)
        return 0;
    if (std::strcmp(path, ".") == 0)
        return 1;
    if (path[1] == ':' && (n == 2 || (n == 3 && (path[2] == '\\' || path[2] == '.'))))
        return drive_valid(path[0]) ? 1 : 0;

    bool cut = n > 1 && path[n - 1] == '\\';
    if (cut)
        path[n - 1] = '\0';
    // A name is looked up itself: that also answers for the spellings that
    // name no entry of a folder but a drive's root or a current directory
    // ("\", "C:/", "SUB\.."). A pattern answers for its first match.
    unsigned attr = 0;
    int r;
    if (std::strpbrk(path, "*?")) {
        plat_findrec found;
        r = plat_findfirst(path, ISDIR_SEARCH_ATTR, &found);
        attr = found.attr;
    } else {
        r = plat_getattr(path, &attr);
    }
    if (cut)
        path[n - 1] = '\\';
    return r == 0 && (attr & PLAT_A_DIR) != 0 ? 1 : 0;
}

int util_mkdir(const char *path)
{
    return plat_mkdir(path) == 0 ? 0 : -1;
}

int util_mkpath(char *path)
{
    std::size_t n = std::strlen(path);

    // Walk back to the deepest level that already exists.
    std::size_t start = 0;
    for (std::size_t i = n; i-- > 0;) {
        if (path[i] == ':') {
            start = i + 1;
            break;
        }
        if (path[i] == '\\') {
            path[i] = '\0';
            int exists = util_isdir(path);
            path[i] = '\\';
            if (exists) {
                start = i + 1;
                break;
            }
        }
    }

    // Create each level from there on, and the last one unless the text ends
    // in '\'.
    for (std::size_t j = start; j <= n; ++j) {
        if (j < n && path[j] != '\\')
            continue;
        if (j == n && n > 0 && path[n - 1] == '\\')
            break;
        // A root-relative path ("\DRAL\"): the root cannot be made, only
        // found.
        if (j == 0 && path[0] == '\\') {
            char kept = path[1];
            path[1] = '\0';
            int root = util_isdir(path);
            path[1] = kept;
            if (!root)
                return -1;
            continue;
        }
        char kept = path[j];
        path[j] = '\0';
        int r = util_mkdir(path);
        path[j] = kept;
        if (r != 0)
            return -1;
    }
    return 0;
}

char *make_unique_name(char *templ)
{
    std::size_t n = std::strlen(templ);
    if (n < 8)
        return nullptr;
    char *digits = templ + n - 6;
    for (uint32_t t = 1; t <= UNIQUE_TRIES; ++t) {
        uint32_t v = unique_number(t);
        for (int k = 5; k >= 0; --k) {
            digits[k] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        if (plat_exists(templ) != 1)
            return templ;
    }
    return nullptr;
}

int file_is_free(const char *name)
{
    char path[PATH_FIELD_SIZE];
    char temp[PATH_FIELD_SIZE];
    char back[PATH_FIELD_SIZE];
    // The installer refuses destinations whose paths do not fit before it
    // probes; a path that cannot be built cannot be proved free.
    if (util_path_join(path, sizeof path, dest_dir, name) != 0)
        return 0;
    if (plat_exists(path) != 1)
        return 1;
    // Names match without regard to case, but the host keeps the case of a
    // name as written: the file goes back under the name it has now
    // (DRAL.DRV stays DRAL.DRV when probed as dral.drv).
    plat_findrec found;
    if (plat_findfirst(path, ISDIR_SEARCH_ATTR, &found) != 0 ||
        util_path_join(back, sizeof back, dest_dir, found.name) != 0)
        std::strcpy(back, path);
    if (util_path_join(temp, sizeof temp, dest_dir, "drXXXXXX") != 0)
        return 0;
    // Without a free temporary name the file cannot be probed; it must not
    // be renamed onto a name in use, so it counts as in use.
    if (make_unique_name(temp) == nullptr)
        return 0;
    if (plat_rename(path, temp) != 0)
        return 0;
    if (plat_rename(temp, back) == 0)
        return 1;
    // The way back is refused (a twin of the name that differs only in case
    // took it): the file goes back under its own name as the host spells it,
    // and the user is sent back as if it were in use.
    if (plat_rename_as_written(temp, back) != 0)
        util_report("wcould not rename %s back to %s: %s\n", temp, back, plat_strerror(plat_errno));
    return 0;
}

void copy_file(const char *target, const char *source)
{
    host_file in;
    in.handle = plat_open(source, PLAT_O_RDONLY);
    if (in.handle < 0)
        return;
    // Written beside the target and put in place whole, and only while no
    // entry of that name exists: a copy that stops half way leaves nothing.
    plat_newfile out;
    if (plat_newfile_open(target, true, &out) != 0)
        return;

    auto *block = static_cast<char *>(util_alloc(COPY_BLOCK_SIZE, ALLOC_FATAL));
    out_printf("Copying %s to %s\n", source, target);

    bool complete = true;
    int err = 0;
    for (;;) {
        long got = plat_read(in.handle, block, COPY_BLOCK_SIZE);
        if (got == 0)
            break;
        if (got < 0) {
            complete = false;
            err = plat_errno;
            break;
        }
        long put = plat_write(out.handle, block, static_cast<std::size_t>(got));
        if (put != got) {
            complete = false;
            err = put < 0 ? plat_errno : 0;
            break;
        }
    }
    util_free(block);
    if (complete && plat_newfile_commit(&out) != 0) {
        complete = false;
        err = plat_errno;
    }
    in.close();
    if (!complete) {
        plat_newfile_discard(&out);
        util_report("wcould not copy %s to %s: %s; not copied\n", source, target,
                    err != 0 ? plat_strerror(err) : "write cut short");
    }
}

void copy_supplied_files(const char *source_dir, const char *target_dir)
{
    static const struct {
        const char *name;
        const char *heading;
    } supplied[] = {
        {"profile", "\nCopying PROFILE...\n"},
        {"factory", "\nCopying FACTORY...\n"},
    };
    for (const auto &s : supplied) {
        char source[PATH_FIELD_SIZE];
        char target[PATH_FIELD_SIZE];
        if (util_path_join(source, sizeof source, source_dir, s.name) != 0 ||
            util_path_join(target, sizeof target, target_dir, s.name) != 0)
            continue;
        if (plat_exists(source) != 1)
            continue;
        out_printf("%s", s.heading);
        copy_file(target, source);
    }
}

void change_drive_dir(char *path)
{
    std::size_t n = std::strlen(path);
    if (n > 0 && path[n - 1] == '\\')
        path[--n] = '\0';
    if (n > 1 && path[1] == ':') {
        int number = drive_number(path[0]);
        if (number != 0)
            plat_setdrive(number - 1);
    }
    plat_chdir(path);
}
