// Files whose data make them programs of this host: a script for its
// interpreter ("#!") or an ELF executable. A DOS name (.exe, .com, .bat)
// makes a file a program when it is created (fs_is_program_name); these are
// known only once their first bytes are written.
#include "platform/fs_internal.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

bool plat_is_host_program_data(const void *data, std::size_t n)
{
    static const unsigned char ELF[] = {0x7F, 'E', 'L', 'F'};
    const auto *p = static_cast<const unsigned char *>(data);
    return (n >= 2 && p[0] == '#' && p[1] == '!') || (n >= sizeof ELF && std::memcmp(p, ELF, sizeof ELF) == 0);
}

int plat_mark_host_program(int h)
{
    unsigned char head[4];
    ssize_t n;
    do
        n = pread(h, head, sizeof head, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return fs_fail(errno);
    if (!plat_is_host_program_data(head, static_cast<std::size_t>(n)))
        return 0;
    struct stat st;
    if (fstat(h, &st) != 0)
        return fs_fail(errno);
    if (!S_ISREG(st.st_mode))
        return 0;
    // Who may read it may run it, as far as the umask lets.
    const mode_t mode = (st.st_mode & 07777) | (0111 & ~fs_umask());
    if (mode != (st.st_mode & 07777) && fchmod(h, mode) != 0)
        return fs_fail(errno);
    return 1;
}
