// The question box, the message box and the please-wait box, and the helpers
// that every dialog uses to stay on the screen.
#include "display/disp_dialog.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "display/disp_dialog_util.h"
#include "ml/ml.h"
#include "platform/platform.h"

void disp_dialog_clip(int *top, int *left, int *height, int *width)
{
    // A frame needs two rows and two columns; disp_box draws both edges.
    *height = std::clamp(*height, 2, static_cast<int>(disp_screen.rows));
    *width = std::clamp(*width, 2, static_cast<int>(disp_screen.columns));
    *top = std::clamp(*top, 0, disp_screen.rows - *height);
    *left = std::clamp(*left, 0, disp_screen.columns - *width);
}

int disp_dialog_text(const char *text, std::size_t max_chars, int max_cols, bool pad)
{
    if (max_cols <= 0)
        return 0;
    // Laid out first, written afterwards: a backspace may step back over
    // what is already placed, and only the finished cells go to the screen.
    std::string cells(static_cast<std::size_t>(max_cols), ' ');
    const int start = disp_screen.cursor_col;
    int col = 0;      // may run past max_cols; what lands there is dropped
    int reach = 0;
    for (std::size_t i = 0; i < max_chars && text[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\t': {
            const int stop = (start + col) / 8 * 8 + 8 - start;
            while (col < stop) {
                if (col < max_cols)
                    cells[static_cast<std::size_t>(col)] = ' ';
                ++col;
            }
            break;
        }
        case '\b':
            if (col > 0)
                --col;
            break;
        case '\n':
        case '\r':
        case '\f':
            break;
        default:
            if (col < max_cols)
                cells[static_cast<std::size_t>(col)] = static_cast<char>(c);
            ++col;
            break;
        }
        reach = std::max(reach, std::min(col, max_cols));
    }
    const int n = pad ? max_cols : reach;
    for (int k = 0; k < n; ++k)
        disp_putc(static_cast<unsigned char>(cells[static_cast<std::size_t>(k)]));
    return reach;
}

int disp_dialog_lines(const char *const *lines, int *longest)
{
    int n = 0;
    std::size_t most = 0;
    for (; lines != nullptr && lines[n] != nullptr; ++n)
        most = std::max(most, std::strlen(lines[n]));
    *longest = static_cast<int>(std::min<std::size_t>(most, 0x7fff));
    return n;
}

int disp_upper(int code)
{
    return (code >= 'a' && code <= 'z') ? code - 'a' + 'A' : code;
}

namespace {

const char *text_or_empty(const char *text)
{
    return text != nullptr ? text : "";
}

}  // namespace

int disp_ask(const char *const *lines, const char *answers, uint32_t options)
{
    const uint8_t attr = disp_getattr();
    int longest = 0;
    const int n = disp_dialog_lines(lines, &longest);

    int height = n + 4;
    int width = longest + 6;
    const int avail = disp_screen.rows - disp_screen.top_margin - disp_screen.bottom_margin;
    int top = (avail - height) / 2 + disp_screen.top_margin;
    int left = (disp_screen.columns - width) / 2;
    disp_dialog_clip(&top, &left, &height, &width);
    disp_window *w = disp_window_open(top, left, height, width, 0);

    disp_setcolour(0);
    // One blank row between the frame and the lines, above and below; a box
    // cut to the screen shows the lines that fit.
    const int last_row = top + height - 3;
    for (int i = 0; i < n && top + 2 + i <= last_row; ++i) {
        const int len = static_cast<int>(std::min<std::size_t>(std::strlen(lines[i]), 0x7fff));
        int col = (options & DISP_ASK_LEFT) ? left + 3 : (disp_screen.columns - (len + 6)) / 2 + 3;
        col = std::max(col, left + 1);
        disp_setcursor(top + 2 + i, col);
        disp_dialog_text(lines[i], SIZE_MAX, left + width - 1 - col, false);
    }
    disp_synccursor();

    const bool exact = (options & DISP_ASK_EXACT) != 0;
    const bool any_key = answers == nullptr || answers[0] == '\0';
    int key = 0;
    for (;;) {
        key = disp_getkey() & 0xFF;
        if (!exact)
            key = disp_upper(key);
        if (any_key)
            break;
        bool hit = false;
        for (const char *a = answers; *a != '\0' && !hit; ++a) {
            const int want = static_cast<unsigned char>(*a);
            hit = (exact ? want : disp_upper(want)) == key;
        }
        if (hit)
            break;
    }

    disp_window_close(w);
    disp_setattr(attr);
    return key;
}

void disp_message(const char *key, int top, int left)
{
    if (ml_strmissing(key))
        return;
    const char *const *lines = ml_getstrlist(key);
    int longest = 0;
    const int n = disp_dialog_lines(lines, &longest);
    const int rows = disp_screen.rows;
    const int columns = disp_screen.columns;
    const int margins = disp_screen.top_margin + disp_screen.bottom_margin;

    int width = std::max(std::min(columns - 4, longest) + 4, 18);
    int height = std::min(rows - 2 - margins, n) + 2;
    if (left == -1)
        left = (columns - width) / 2;
    if (left + width > columns)
        left = columns - width;
    if (top + height > rows - margins)
        top = rows - disp_screen.bottom_margin - height;
    disp_dialog_clip(&top, &left, &height, &width);
    disp_window *w = disp_window_open(top, left, height, width, 0);

    // The bottom edge keeps 13 columns for "press_enter" before its corner; a
    // longer text starts further left so that it stays inside the box.
    const char *press = text_or_empty(ml_getstr("press_enter"));
    const int corner = left + width - 1;
    const int press_len = static_cast<int>(std::min<std::size_t>(std::strlen(press), 0x7fff));
    int press_col = left + width - 15;
    if (press_col + press_len > corner)
        press_col = std::max(left + 1, corner - press_len);
    disp_setcursor(top + height - 1, press_col);
    disp_setcolour(14);
    disp_dialog_text(press, SIZE_MAX, corner - press_col, false);

    disp_setcolour(7);
    for (int i = 0; i < n && i < height - 2; ++i) {
        disp_setcursor(top + 1 + i, left + 2);
        disp_dialog_text(lines[i], SIZE_MAX, width - 4, false);
    }

    for (;;) {
        const int k = disp_getkey();
        if (k == KEY_ENTER || k == KEY_ESC)
            break;
    }
    disp_window_close(w);
}

disp_window *disp_please_wait()
{
    const char *text = text_or_empty(ml_getstr("please_wait"));
    const int len = static_cast<int>(std::min<std::size_t>(std::strlen(text), 0x7fff));
    int top = (disp_screen.rows - 7) / 2;
    int left = (disp_screen.columns - 6 - len) / 2;
    int height = 5;
    int width = len + 6;
    disp_dialog_clip(&top, &left, &height, &width);
    disp_window *w = disp_window_open(top, left, height, width, 0);
    disp_setcursor(top + 2, left + 3);
    disp_setcolour(0);
    disp_dialog_text(text, SIZE_MAX, width - 6, false);
    // The box stands for work that reads without waiting for a key, so
    // nothing else would bring it onto the terminal before it closes.
    plat_present();
    return w;
}
