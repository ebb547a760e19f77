// What the host offers a program that works on several threads: its
// processor count, and reads that leave the file position and plat_errno
// alone so that any thread may make them on a shared handle.
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

int plat_online_processors()
{
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : n > 4096 ? 4096 : static_cast<int>(n);
}

long plat_read_at(int h, void *buf, std::size_t n, uint64_t pos)
{
    ssize_t got;
    do {
        got = pread(h, buf, n, static_cast<off_t>(pos));
    } while (got < 0 && errno == EINTR);
    return got < 0 ? -1 : long(got);
}
