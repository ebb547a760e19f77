// Starting a program in place of this one (DOS overlay mode).
#include "platform/fs_internal.h"
#include "platform/platform.h"
#include "platform/screen_internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the program's handle on every way out but a successful start.
struct handle_owner {
    int fd;
    ~handle_owner() { close(fd); }
};

}  // namespace

int plat_file_identity(int h, plat_file_id *id)
{
    struct stat st;
    if (fstat(h, &st) != 0)
        return fs_fail(errno);
    id->dev = static_cast<uint64_t>(st.st_dev);
    id->ino = static_cast<uint64_t>(st.st_ino);
    return 0;
}

int plat_exec_overlay(const char *path, const char *const argv[], const plat_file_id *expected)
{
    if (!argv || !argv[0])
        return fs_fail(EINVAL);
    // Opened once; what is checked and what starts is this handle's file,
    // whatever the name holds by then.
    const int fd = plat_open(path, PLAT_O_RDONLY);
    if (fd < 0)
        return -1;
    const handle_owner owner{fd};
    if (expected) {
        plat_file_id id;
        if (plat_file_identity(fd, &id) != 0)
            return -1;
        if (!(id == *expected))
            return fs_fail(PLAT_EREPLACED);
    }

    // The program sees the environment this one was given: the layer's own
    // zone default is not passed on.
    const char *tz = std::getenv("TZ");
    bool drop_tz = fs.tz_defaulted && tz && std::strcmp(tz, "EST5EDT") == 0;
    std::vector<char *> env;
    for (char **e = environ; *e; ++e) {
        if (!(drop_tz && std::strncmp(*e, "TZ=", 3) == 0))
            env.push_back(*e);
    }
    env.push_back(nullptr);

    // The program starts in the folder that holds it, as path names that
    // folder: the text before its last level ("C:\" and "\" keep their
    // separator), the drive's current directory for "C:NAME", the current
    // one for a bare name.
    std::string folder(path);
    const std::size_t cut = folder.find_last_of("\\/:");
    if (cut == std::string::npos)
        folder = ".";
    else if (folder[cut] == ':')
        folder.replace(cut + 1, std::string::npos, ".");
    else
        folder.resize(cut == 0 || folder[cut - 1] == ':' ? cut + 1 : cut);
    fs_path here;
    if (fs_resolve(folder.c_str(), FS_EXISTING, &here) == 0) {
        fs_fd dir(fs_open_entry(here, O_PATH | O_DIRECTORY));
        if (!dir.valid() || fchdir(dir.get()) != 0) {
            // It then starts where the host working directory is.
        }
    }

    screen_stdout_flush();
    plat_screen_restore();
    screen_console_pipe(false);
    auto *args = const_cast<char *const *>(argv);
    fexecve(fd, args, env.data());
    int err = errno;
    // A script is handed to its interpreter as /dev/fd/N, which a
    // close-on-exec handle would no longer be once the interpreter runs
    // (ENOENT): for it the handle stays open.
    if (err == ENOENT && fcntl(fd, F_SETFD, 0) == 0) {
        fexecve(fd, args, env.data());
        err = errno;
    }
    screen_console_pipe(true);
    plat_screen_resume();
    return fs_fail(err);
}
