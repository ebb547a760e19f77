// The installation's plan: what it writes where, and the room it needs.
#include "installer/install_plan.h"

#include <algorithm>
#include <cerrno>

#include "installer/install_manifest.h"
#include "util/util_path.h"

namespace {

enum : unsigned {
    // Entries of which plat_findfirst answers: read-only, hidden, system.
    ANY_FILE = 0x07,
    // Room kept for the manifest, per file it lists and for its head.
    MANIFEST_PER_FILE = 256,
    MANIFEST_HEAD = 1024,
};

// Bytes a file of size bytes occupies: whole allocation units.
uint64_t in_blocks(uint64_t size, uint64_t block)
{
    return (size + block - 1) / block * block;
}

// The regular file path, when there: 1 with its size, 0 when absent.
int existing_size(const std::string &path, uint32_t *size)
{
    plat_findrec rec;
    if (plat_findfirst(path.c_str(), ANY_FILE, &rec) != 0)
        return 0;
    *size = rec.size;
    return 1;
}

// The nearest folder of dir (a DOS path ending in '\') that exists: where
// the destination will be made.
std::string existing_folder(std::string dir)
{
    while (!dir.empty() && !util_isdir(dir.c_str())) {
        dir.pop_back();  // the closing '\'
        const std::size_t sep = dir.find_last_of("\\:");
        if (sep == std::string::npos)
            return {};
        dir.resize(sep + 1);
    }
    return dir;
}

std::string thousands(uint64_t n)
{
    std::string digits = std::to_string(n);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(static_cast<std::size_t>(i), ",");
    return digits;
}

}  // namespace

bool install_same_content(const char *name, const char *other)
{
    manifest_file a, b;
    return manifest_entry_of("", name, &a) == 0 && manifest_entry_of("", other, &b) == 0 &&
           a.size == b.size && a.crc == b.crc;
}

install_plan install_plan_make(const char *dest_dir, bool dest_created,
                               const std::vector<plan_member> &members, const char *medium_dir,
                               const std::vector<std::string> &supplied)
{
    install_plan plan;
    const std::string dest = dest_dir;
    if (dest_created)
        plan.new_folders.push_back("");

    for (const plan_member &m : members) {
        plan_file f{m.name, plan_kind::created, m.size, 0, false};
        if (!dest_created && existing_size(dest + m.name, &f.old_size))
            f.kind = plan_kind::replaced;
        plan.files.push_back(f);
        // The levels of the member's name the reader will make.
        for (std::size_t sep = m.name.find('\\'); sep != std::string::npos;
             sep = m.name.find('\\', sep + 1)) {
            const std::string level = m.name.substr(0, sep);
            if (std::find(plan.new_folders.begin(), plan.new_folders.end(), level) != plan.new_folders.end())
                continue;
            if (dest_created || !util_isdir((dest + level).c_str()))
                plan.new_folders.push_back(level);
        }
    }
    for (const std::string &name : supplied) {
        const std::string source = std::string(medium_dir) + name;
        uint32_t size = 0;
        if (!existing_size(source, &size))
            continue;
        plan_file f{name, plan_kind::created, size, 0, true};
        if (dest_created || !existing_size(dest + name, &f.old_size)) {
            plan.files.push_back(f);
            continue;
        }
        f.kind = plan_kind::kept;
        f.size = f.old_size;
        plan.files.push_back(f);
        if (install_same_content((dest + name).c_str(), source.c_str()))
            continue;
        plan_file beside{name + ".new", plan_kind::created, size, 0, true};
        if (existing_size(dest + beside.name, &beside.old_size))
            beside.kind = plan_kind::replaced;
        plan.files.push_back(beside);
    }

    plan.space_folder = existing_folder(dest);
    if (plan.space_folder.empty() || plat_fs_space(plan.space_folder.c_str(), &plan.space) != 0)
        plan.space_err = plan.space_folder.empty() ? ENOENT : plat_errno;
    const uint64_t block = plan.space.block ? plan.space.block : 4096;

    uint64_t grows = 0, frees = 0, largest = 0;
    for (const plan_file &f : plan.files) {
        if (f.kind == plan_kind::kept)
            continue;
        grows += in_blocks(f.size, block);
        if (f.kind == plan_kind::replaced) {
            frees += in_blocks(f.old_size, block);
        } else {
            plan.need_files++;
        }
    }
    // Each file is written beside its name and put in place whole, so a
    // replaced one is freed only after its new one is there (and the
    // licence is unpacked once on its own as well): room for the largest.
    for (const plan_member &m : members)
        largest = std::max(largest, in_blocks(m.size, block));
    grows += largest + in_blocks(MANIFEST_HEAD + MANIFEST_PER_FILE * plan.files.size(), block);
    // Each folder takes at least one block.
    grows += block * plan.new_folders.size();
    plan.need_bytes = grows > frees ? grows - frees : 0;
    // The new folders, the manifest and the one temporary name at a time.
    plan.need_files += plan.new_folders.size() + 2;
    return plan;
}

bool install_plan_fits(const install_plan &plan)
{
    if (plan.space_err != 0)
        return true;
    if (plan.need_bytes > plan.space.free_bytes)
        return false;
    return !plan.space.files_counted || plan.need_files <= plan.space.free_files;
}

std::string install_plan_figures(const install_plan &plan)
{
    std::string text = "needs " + thousands((plan.need_bytes + 1023) / 1024) + " KiB and " +
                       thousands(plan.need_files) + " files; ";
    if (plan.space_err != 0)
        return text + "free space unknown (" + plat_strerror(plan.space_err) + ")";
    text += thousands(plan.space.free_bytes / 1024) + " KiB";
    if (plan.space.files_counted)
        text += " and " + thousands(plan.space.free_files) + " files";
    return text + " free";
}
