// Starting a program in place of this one (DOS overlay mode).
#include "platform/fs_internal.h"
#include "platform/platform.h"
#include "platform/screen_internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

int plat_exec_overlay(const char *path, const char *const argv[])
{
    if (!argv || !argv[0])
        return fs_fail(EINVAL);
    fs_path r;
    if (fs_resolve(path, FS_EXISTING, &r) != 0)
        return -1;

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

    // The program starts in the current drive's current directory, as on
    // DOS, wherever the host working directory was left.
    fs_path here;
    if (fs_resolve(".", FS_EXISTING, &here) == 0 && chdir(here.host.c_str()) != 0) {
        // It then starts where the host working directory is.
    }

    screen_stdout_flush();
    plat_screen_restore();
    screen_console_pipe(false);
    execve(r.host.c_str(), const_cast<char *const *>(argv), env.data());
    int err = errno;
    screen_console_pipe(true);
    plat_screen_resume();
    return fs_fail(err);
}
