/* Preloaded into the installer by the unattended test, to play another
 * process that changes the destination at one exact moment of a run: right
 * after a write (the log's lines are written whole, one each) that holds the
 * text DRAL_AFTER_LINE, the file DRAL_SWAP_TARGET is replaced by
 * DRAL_SWAP_WITH (renamed into its place: a file or a link), or removed when
 * DRAL_SWAP_WITH is unset; or, with DRAL_RAISE_TERM set, SIGTERM is raised
 * there instead, as another process would end the run. Once per run. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

ssize_t write(int fd, const void *buf, size_t n)
{
    static ssize_t (*next)(int, const void *, size_t);
    static int done;
    if (!next)
        next = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    ssize_t written = next(fd, buf, n);
    const char *line = getenv("DRAL_AFTER_LINE");
    const char *target = getenv("DRAL_SWAP_TARGET");
    if (!done && line && getenv("DRAL_RAISE_TERM") && written > 0 &&
        memmem(buf, (size_t)written, line, strlen(line))) {
        done = 1;
        raise(SIGTERM);
    }
    if (!done && line && target && written > 0 && memmem(buf, (size_t)written, line, strlen(line))) {
        const char *with = getenv("DRAL_SWAP_WITH");
        done = 1;
        if (with)
            rename(with, target);
        else
            unlink(target);
    }
    return written;
}
