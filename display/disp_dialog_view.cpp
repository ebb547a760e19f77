// The text-file viewer. Only the file position of each display line is kept;
// every screenful is read again from the file.
#include <algorithm>
#include <cstring>
#include <memory>

#include "display/disp_dialog.h"
#include "display/disp_dialog_util.h"
#include "platform/platform.h"

namespace {

struct text_closer {
    void operator()(plat_text *f) const { plat_tclose(f); }
};
struct block_freer {
    void operator()(long *block) const { disp_free(block); }
};

// Reads one display line: at most 99 characters, up to and including a line
// end. False at the end of the file.
bool read_line(plat_text *f, char (&line)[DISP_VIEW_LINE_SIZE])
{
    return plat_tgets(line, DISP_VIEW_LINE_SIZE, f) != nullptr;
}

int index_file(plat_text *f, long *table)
{
    char line[DISP_VIEW_LINE_SIZE];
    int count = 0;
    while (count < DISP_VIEW_LINES) {
        table[count++] = plat_ttell(f);
        if (!read_line(f, line)) {
            --count;  // the position of the end of the file is no line
            break;
        }
    }
    return count;
}

void draw(plat_text *f, const long *table, int count, int top_line,
          int top, int left, int height, int width)
{
    const int text_width = std::max(width - 4, 0);
    for (int r = 0; r <= height - 3; ++r) {
        disp_setcursor(top + 1 + r, left + 2);
        char line[DISP_VIEW_LINE_SIZE] = {};
        const int index = top_line + r;
        if (index < count && plat_tseek(f, table[index]) >= 0 && read_line(f, line))
            line[std::strcspn(line, "\r\n")] = '\0';
        else
            line[0] = '\0';
        disp_dialog_text(line, static_cast<std::size_t>(text_width), text_width, true);
    }
}

}  // namespace

int disp_view(const char *path, int top, int left, int height, int width)
{
    // A text from a slow medium or a stream is shown as it comes.
    const std::unique_ptr<plat_text, text_closer> file(plat_topen(path, PLAT_O_RDONLY | PLAT_O_STREAM));
    if (file == nullptr)
        return -1;
    plat_text *f = file.get();
    const std::unique_ptr<long, block_freer> lines(
        static_cast<long *>(disp_alloc(DISP_VIEW_LINES * sizeof(long))));
    long *table = lines.get();
    disp_dialog_clip(&top, &left, &height, &width);
    disp_window *w = disp_window_open(top, left, height, width, 0);

    disp_window *wait = disp_please_wait();
    const int count = index_file(f, table);
    disp_window_close(wait);

    disp_setcolour(0);
    int top_line = 0;
    const int step = height - 3;
    const int last = count - step;
    for (;;) {
        draw(f, table, count, top_line, top, left, height, width);
        const int key = disp_getkey();
        if (key == KEY_ESC)
            break;
        switch (key) {
        case KEY_HOME: top_line = 0; break;
        case KEY_UP:
            if (top_line > 0)
                --top_line;
            break;
        case KEY_DOWN:
            if (top_line + 1 < count)
                ++top_line;
            break;
        case KEY_PGUP: top_line = std::max(top_line - step, 0); break;
        case KEY_PGDN: top_line = std::max(std::min(top_line + step, last), 0); break;
        case KEY_END: top_line = std::max(last, 0); break;
        default: break;
        }
    }

    disp_window_close(w);
    return 0;
}
