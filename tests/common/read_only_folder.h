// A host folder made to refuse new files while the object lives, whoever
// runs the test. Taking its write permission away stops a user, but not
// the superuser; for the superuser it is bound onto itself read-only, in a
// mount namespace of the test process's own (which it keeps afterwards; no
// other process sees the mount). Where neither works, make() says why and
// the test skips.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

class read_only_folder {
public:
    read_only_folder() = default;
    read_only_folder(const read_only_folder &) = delete;
    read_only_folder &operator=(const read_only_folder &) = delete;
    ~read_only_folder() { undo(); }

    // True when the folder dir (which must exist) now refuses new files;
    // err() is then the host's error for one made there.
    bool make(const std::filesystem::path &dir)
    {
        dir_ = dir;
        if (geteuid() != 0) {
            if (chmod(dir.c_str(), 0555) == 0) {
                chmoded_ = true;
                if (refuses())
                    return true;
            }
            why_ += "a folder without write permission takes files; ";
        }
        return bind_read_only(0) || bind_read_only(CLONE_NEWUSER);
    }

    int err() const { return err_; }
    const std::string &why() const { return why_; }

    void undo()
    {
        if (mounted_)
            umount2(dir_.c_str(), MNT_DETACH);
        if (chmoded_)
            chmod(dir_.c_str(), 0755);
        mounted_ = chmoded_ = false;
    }

private:
    std::filesystem::path dir_;
    bool chmoded_ = false;
    bool mounted_ = false;
    int err_ = 0;
    std::string why_;

    bool refuses()
    {
        const std::filesystem::path probe = dir_ / ".read-only-probe";
        int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            err_ = errno;
            return true;
        }
        close(fd);
        unlink(probe.c_str());
        return false;
    }

    static bool put(const char *file, const std::string &text)
    {
        int fd = open(file, O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
        close(fd);
        return ok;
    }

    // In a new mount namespace (with new_user, in a user namespace of its
    // own too, where a superuser without CAP_SYS_ADMIN may still mount).
    bool bind_read_only(int new_user)
    {
        const std::string uid = std::to_string(geteuid()), gid = std::to_string(getegid());
        const char *step = "unshare";
        if (unshare(CLONE_NEWNS | new_user) == 0) {
            step = "the identity map";
            if (!new_user || (put("/proc/self/setgroups", "deny") && put("/proc/self/uid_map", "0 " + uid + " 1") &&
                              put("/proc/self/gid_map", "0 " + gid + " 1"))) {
                step = "mount";
                if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                    mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) == 0) {
                    mounted_ = true;
                    if (mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0 &&
                        refuses())
                        return true;
                }
            }
        }
        why_ += std::string(new_user ? "a read-only bind in a user namespace: " : "a read-only bind: ") + step +
                ": " + std::strerror(errno) + "; ";
        return false;
    }
};
