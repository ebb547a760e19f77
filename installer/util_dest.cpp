// Destination directory and file helpers.

#include "installer/util_dest.h"

#include "installer/install_desc.h"
#include "installer/install_texts.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "util/util.h"
#include "platform/platform.h"

namespace {

enum : int {
    COPY_BLOCK_SIZE = 4096,
    UNIQUE_TRIES = 1000,
};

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

int dest_path_make(const char *dos, dest_path *dest, std::string *form)
{
    dest->text_[0] = '\0';
    form->clear();
    char whole[PLAT_PATH_MAX + 1];
    if (util_path_qualify(dos, whole, sizeof whole) != 0)
        return -1;
    *form = whole;
    if (form->size() > static_cast<std::size_t>(DEST_MAX)) {
        plat_errno = PLAT_ENAMETOOLONG;
        return -1;
    }
    std::memcpy(dest->text_, whole, form->size() + 1);
    return 0;
}

int file_is_free(const char *dir, const char *name)
{
    char path[UTIL_PATH_SIZE];
    // The installer refuses destinations whose paths do not fit before it
    // probes; a path that cannot be built cannot be proved free.
    if (util_path_join(path, sizeof path, dir, name) != 0) {
        plat_errno = PLAT_ENAMETOOLONG;
        return -1;
    }
    if (plat_exists(path) != 1)
        return 1;
    switch (plat_file_in_use(path)) {
    case 0: return 1;
    case 1: return 0;
    default: return -1;
    }
}

int dir_takes_files(const char *dir)
{
    char probe[UTIL_PATH_SIZE];
    if (util_path_join(probe, sizeof probe, dir, "drXXXXXX") != 0) {
        plat_errno = PLAT_ENAMETOOLONG;
        return -1;
    }
    // A name not in use, so that the probe is made without a name where
    // the host allows; should all be taken, the last one tried is only
    // written beside, never through.
    make_unique_name(probe);
    plat_newfile file;
    if (plat_newfile_open(probe, false, &file) != 0)
        return -1;
    plat_newfile_discard(&file);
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
    out_printf("%s\n", install_step_text(INSTALL_STEP_COPY_TO, source, target).c_str());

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
    copy_supplied_files(source_dir, target_dir, install_desc{}.supplied);
}

void copy_supplied_files(const char *source_dir, const char *target_dir,
                         const std::vector<std::string> &names)
{
    for (const std::string &name : names) {
        char source[UTIL_PATH_SIZE];
        char target[UTIL_PATH_SIZE];
        if (util_path_join(source, sizeof source, source_dir, name.c_str()) != 0 ||
            util_path_join(target, sizeof target, target_dir, name.c_str()) != 0)
            continue;
        if (plat_exists(source) != 1)
            continue;
        std::string upper;
        for (const char c : name)
            upper += static_cast<char>(plat_upper(static_cast<unsigned char>(c)));
        out_printf("\n%s\n", install_step_text(INSTALL_STEP_COPY, upper.c_str()).c_str());
        copy_file(target, source);
    }
}

void change_drive_dir(const char *path)
{
    std::string dir = path;
    if (!dir.empty() && dir.back() == '\\')
        dir.pop_back();
    if (dir.size() > 1 && dir[1] == ':') {
        int number = util_drive_number(dir[0]);
        if (number != 0)
            plat_setdrive(number - 1);
    }
    plat_chdir(dir.c_str());
}
