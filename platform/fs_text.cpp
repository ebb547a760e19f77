// Text files in the DOS convention, read through one buffer: a carriage
// return is dropped, a Ctrl-Z ends the file. Positions are host byte offsets.
#include "platform/fs_internal.h"
#include "platform/platform.h"

#include <cerrno>
#include <new>

#include <unistd.h>

struct plat_text {
    int fd = -1;
    long base = 0;          // host offset of buf[0]
    std::size_t len = 0;    // bytes held in buf
    std::size_t pos = 0;    // next byte to give, index into buf
    bool ended = false;     // end of file or Ctrl-Z met; cleared by a seek
    bool error = false;
    unsigned char buf[65536];
};

plat_text *plat_topen(const char *path, int mode)
{
    int fd = plat_open(path, PLAT_O_RDONLY | (mode & PLAT_O_STREAM));
    if (fd < 0)
        return nullptr;
    plat_text *f = new (std::nothrow) plat_text;
    if (!f) {
        plat_close(fd);
        fs_fail(ENOMEM);
        return nullptr;
    }
    f->fd = fd;
    return f;
}

// Moves the buffer to the bytes after it. False at the end or on an error.
static bool refill(plat_text *f)
{
    f->base += long(f->len);
    f->len = 0;
    f->pos = 0;
    // Through the layer's own reads: the file may lie inside a bundle.
    const long got = plat_read(f->fd, f->buf, sizeof f->buf);
    if (got < 0) {
        f->error = true;
        return false;
    }
    f->len = std::size_t(got);
    return got > 0;
}

int plat_tgetc(plat_text *f)
{
    for (;;) {
        if (f->pos == f->len && (f->ended || !refill(f))) {
            f->ended = true;
            return -1;
        }
        unsigned char c = f->buf[f->pos];
        if (c == 0x1A) {
            // The position stays on the Ctrl-Z: it ends the file every time.
            f->ended = true;
            return -1;
        }
        f->pos++;
        if (c != '\r')
            return c;
    }
}

char *plat_tgets(char *buf, int size, plat_text *f)
{
    if (size < 1)
        return nullptr;
    int n = 0;
    while (n < size - 1) {
        int c = plat_tgetc(f);
        if (c < 0) {
            if (n == 0)
                return nullptr;
            break;
        }
        buf[n++] = char(c);
        if (c == '\n')
            break;
    }
    buf[n] = '\0';
    return buf;
}

long plat_ttell(plat_text *f)
{
    return f->base + long(f->pos);
}

int plat_tseek(plat_text *f, long pos)
{
    if (pos < 0)
        return fs_fail(EINVAL);
    f->ended = false;
    if (pos >= f->base && pos <= f->base + long(f->len)) {
        f->pos = std::size_t(pos - f->base);
        return 0;
    }
    if (plat_seek(f->fd, pos, PLAT_SEEK_SET) < 0)
        return fs_fail(errno);
    f->base = pos;
    f->len = 0;
    f->pos = 0;
    return 0;
}

int plat_terror(plat_text *f)
{
    return f->error ? 1 : 0;
}

void plat_tclose(plat_text *f)
{
    if (!f)
        return;
    plat_close(f->fd);
    delete f;
}
