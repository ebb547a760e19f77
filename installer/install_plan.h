// What an installation will write, told before anything is written: each
// file new, replaced or kept, the folders it will make, and the space and
// file entries that takes against what the destination's file system has
// free. The free-space check and --dry-run are made of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

enum class plan_kind { created, replaced, kept };

struct plan_file {
    std::string name;  // relative to the destination, '\' between levels
    plan_kind kind = plan_kind::created;
    uint32_t size = 0;      // what will be written (kept: what stays)
    uint32_t old_size = 0;  // replaced: what is there now
    bool supplied = false;
};

struct install_plan {
    std::vector<plan_file> files;
    std::vector<std::string> new_folders;  // relative; "" is the destination itself
    uint64_t need_bytes = 0;               // net growth of the file system's use
    uint64_t need_files = 0;               // file entries taken (files and folders)
    plat_space space;                      // of the file system that receives the destination
    std::string space_folder;              // DOS path the figures were asked of
    int space_err = 0;                     // space unknown: why (plat_errno)
};

// A member the archive test found whole.
struct plan_member {
    std::string name;
    uint32_t size;
};

// The plan for unpacking members into dest_dir (which need not exist yet;
// dest_created: the run makes it) and copying the supplied files present
// in medium_dir (a supplied file the destination has stays; when the
// medium's differs, it goes beside it as NAME.new).
install_plan install_plan_make(const char *dest_dir, bool dest_created,
                               const std::vector<plan_member> &members, const char *medium_dir,
                               const std::vector<std::string> &supplied);

// The space and file entries suffice (or cannot be told).
bool install_plan_fits(const install_plan &plan);
// "needs 1,234 KiB and 12 files; 600 KiB and 3,000 files free"
std::string install_plan_figures(const install_plan &plan);
// Whether the supplied file name (a DOS path) has the same bytes as other.
bool install_same_content(const char *name, const char *other);
