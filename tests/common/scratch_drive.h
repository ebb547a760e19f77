// The drives of a test: one scratch host folder, made fresh under the
// temporary folder, with drive letters mapped to it or to folders inside it
// and no other drive mapped. When the test ends every drive is unmapped, the
// host's working directory (which a drive change moves) is put back, and the
// folder is removed, read-only entries the test left included.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/platform.h"

class scratch_drive {
public:
    scratch_drive() = default;
    scratch_drive(const scratch_drive &) = delete;
    scratch_drive &operator=(const scratch_drive &) = delete;
    ~scratch_drive() { remove(); }

    // Maps `letter` to the scratch folder, or to `sub` inside it (created).
    // The first call makes the folder and drops every other mapping. Call
    // it from SetUp under ASSERT_NO_FATAL_FAILURE.
    void mount(char letter, const std::string &sub = "")
    {
        namespace fs = std::filesystem;
        if (root_.empty()) {
            std::string tmpl = (fs::temp_directory_path() / "dral-test-XXXXXX").string();
            ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
            root_ = fs::canonical(tmpl);
            old_cwd_ = fs::current_path();
            plat_unmount_all();
        }
        fs::path folder = sub.empty() ? root_ : root_ / sub;
        fs::create_directories(folder);
        ASSERT_EQ(plat_mount(letter, folder.c_str()), 0) << folder;
    }

    void remove()
    {
        namespace fs = std::filesystem;
        if (root_.empty())
            return;
        plat_unmount_all();
        std::error_code ec;
        fs::current_path(old_cwd_, ec);
        for (auto &e : fs::recursive_directory_iterator(root_, ec)) {
            if (!e.is_symlink(ec))  // a link's target is not ours to change
                fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(root_, ec);
        root_.clear();
    }

    const std::filesystem::path &root() const { return root_; }

private:
    std::filesystem::path root_;
    std::filesystem::path old_cwd_;
};
