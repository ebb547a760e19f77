// The scratch folder of a fuzz target: a fresh folder that is removed when the
// target ends. It lies in memory (/dev/shm) when the host has such a file
// system: a target creates, writes and removes files for every input, and a
// disk file system spends most of the time of a run on that (journal,
// flushes of replaced files, block discards), which would cut a campaign's
// inputs per second several times over. TMPDIR, or /tmp, serves otherwise.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

inline std::string fuzz_scratch_root;

inline void fuzz_remove_scratch()
{
    std::error_code ec;
    std::filesystem::remove_all(fuzz_scratch_root, ec);
}

// Creates the folder, named after the target, once; aborts when it cannot.
inline const std::string &fuzz_scratch(const char *target)
{
    if (!fuzz_scratch_root.empty())
        return fuzz_scratch_root;
    std::error_code ec;
    std::filesystem::path base = "/dev/shm";
    if (!std::filesystem::is_directory(base, ec) || access(base.c_str(), W_OK) != 0)
        base = std::filesystem::temp_directory_path(ec);
    std::string tmpl = (base / ("dral-fuzz-" + std::string(target) + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data()))
        std::abort();
    fuzz_scratch_root = tmpl;
    std::atexit(fuzz_remove_scratch);
    return fuzz_scratch_root;
}
