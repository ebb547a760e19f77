// The selection menu: a framed list of items with one highlighted line.
#include <algorithm>
#include <cstring>

#include "display/disp_dialog.h"
#include "display/disp_dialog_util.h"

namespace {

struct menu {
    int n = 0;
    const char *const *items = nullptr;
    int top = 0, left = 0, height = 0, width = 0;
    int selection = 0;
    int first = 0;        // item on the first item line
    int visible = 0;      // item lines in the window
    int first_row = 0;    // screen row of the first item line
    int item_col = 0;     // left + 2
    int item_width = 0;   // width - 4
};

int length(const char *text)
{
    return static_cast<int>(std::min<std::size_t>(std::strlen(text), 0x7fff));
}

void draw_item(const menu &m, int index)
{
    if (index < m.first || index >= m.first + m.visible || index >= m.n)
        return;
    disp_setcursor(m.first_row + index - m.first, m.item_col);
    disp_setcolour(index == m.selection ? 10 : 12);
    // A blank, the text cut or padded, a blank: always item_width cells.
    disp_putc(' ');
    disp_dialog_text(m.items[index], SIZE_MAX, m.item_width - 2, true);
    disp_putc(' ');
}

void draw_all(const menu &m)
{
    for (int j = 0; j < m.visible; ++j)
        draw_item(m, m.first + j);
}

void put_cursor(const menu &m)
{
    if (m.visible > 0)
        disp_setcursor(m.first_row + m.selection - m.first, m.item_col);
}

// Moves the selection for one navigation key; returns whether the list
// scrolled (all lines must be drawn again).
bool navigate(menu *m, int key)
{
    const int last = m->n - 1;
    switch (key) {
    case KEY_UP:
        if (m->selection > m->first) {
            --m->selection;
        } else if (m->selection > 0) {
            --m->selection;
            --m->first;
            return true;
        }
        return false;
    case KEY_DOWN:
        if (m->selection < last) {
            ++m->selection;
            if (m->selection >= m->first + m->visible) {
                ++m->first;
                return true;
            }
        }
        return false;
    case KEY_HOME:
        m->selection = 0;
        if (m->first != 0) {
            m->first = 0;
            return true;
        }
        return false;
    case KEY_END:
        m->selection = last;
        if (m->n > m->visible && m->first != m->n - m->visible) {
            m->first = m->n - m->visible;
            return true;
        }
        return false;
    case KEY_PGUP:
        if (m->selection > m->first) {
            m->selection = m->first;
            return false;
        }
        m->selection -= std::min(m->visible - 1, m->selection);
        m->first = m->selection;
        return true;
    case KEY_PGDN: {
        // The last visible line, or the last item when the window has more
        // lines than items: a line without an item is never selected.
        const int bottom = std::min(m->first + m->visible - 1, last);
        if (m->selection < bottom) {
            m->selection = bottom;
            return false;
        }
        m->selection += std::min(m->visible - 1, last - m->selection);
        m->first = std::max(0, m->selection - m->visible + 1);
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

int disp_menu(int n, const char *const *items, int top, int left, int height, int width,
              int selection, uint32_t options, disp_menu_handler on_enter,
              const char *title, const char *const *header)
{
    if ((options & DISP_MENU_STYLE) != DISP_MENU_STYLE1)
        disp_fatal("disp_menu: layout style not supported");
    const uint8_t attr = disp_getattr();
    const int rows = disp_screen.rows;
    const int columns = disp_screen.columns;

    menu m;
    m.n = items != nullptr ? std::max(n, 0) : 0;
    m.items = items;
    if (!(options & DISP_MENU_TITLE))
        title = nullptr;
    if (!(options & DISP_MENU_HEADER))
        header = nullptr;
    const int title_len = title != nullptr ? length(title) : 0;
    int header_longest = 0;
    int k = disp_dialog_lines(header, &header_longest);
    const int avail = rows - disp_screen.top_margin - disp_screen.bottom_margin;

    if (height == -1) {
        height = m.n + 2 < avail ? m.n + 2 : avail;
        if (k > 0)
            height += k + 1;
    } else {
        height = std::max(height, 3);  // room for one item line
    }
    if (width == -1) {
        width = 0;
        for (int i = 0; i < m.n; ++i)
            width = std::max(width, length(items[i]));
        if (k > 0)
            width = std::max(width, header_longest);
        width += 6;
        width = std::min(width, left == -1 ? columns : columns - left);
    }
    if (title != nullptr)
        width = std::max(width, title_len + 6);
    width = std::max(width, 6);  // the highlight bar needs its two blanks
    if (left == -1)
        left = (columns - width) / 2;
    if (top == -1)
        top = (rows - height - disp_screen.top_margin - disp_screen.bottom_margin) / 2 +
              disp_screen.top_margin;

    // Style 1: one blank line above and below the items. The window grows by
    // those two lines when the screen has room, else it gives up two item lines.
    m.visible = height - 2;
    if (height + 2 < avail)
        height += 2;
    else
        m.visible -= 2;

    // A window larger than the screen is cut to it and keeps fewer item lines;
    // header lines that would leave no item line are not shown.
    disp_dialog_clip(&top, &left, &height, &width);
    m.top = top;
    m.left = left;
    m.height = height;
    m.width = width;
    m.first_row = top + 2;
    m.visible = std::min(m.visible, height - 4);
    m.item_col = left + 2;
    m.item_width = width - 4;
    if (k > 0 && m.visible - (k + 1) < 1)
        k = std::max(0, m.visible - 2);

    disp_window *w = disp_window_open(top, left, height, width, 0);
    if (title != nullptr) {
        const int col = std::max(left + width / 2 - title_len / 2, left + 1);
        disp_setcursor(top, col);
        disp_setcolour(14);
        disp_dialog_text(title, SIZE_MAX, left + width - 1 - col, false);
    }
    if (k > 0) {
        disp_setcolour(7);
        for (int i = 0; i < k; ++i) {
            const int len = length(header[i]);
            disp_setcursor(m.first_row + i, m.item_col + std::max(0, (m.item_width - len) / 2));
            disp_dialog_text(header[i], SIZE_MAX, m.item_width, false);
        }
        m.first_row += k + 1;
        m.visible -= k + 1;
    }

    if (m.n > 0)
        m.selection = std::clamp(selection, 0, m.n - 1);
    m.first = (m.n <= m.visible || m.selection < m.visible) ? 0 : m.selection - m.visible + 1;

    int result = 0;
    bool redraw = true;
    int previous = m.selection;
    for (;;) {
        if (redraw) {
            draw_all(m);
        } else {
            draw_item(m, previous);
            draw_item(m, m.selection);
        }
        redraw = false;
        previous = m.selection;
        put_cursor(m);

        const int key = disp_getkey();
        if (key == KEY_ENTER) {
            if (m.n == 0) {
                result = DISP_MENU_ESC;
                break;
            }
            if (on_enter == nullptr) {
                result = m.selection;
                break;
            }
            on_enter(m.selection, m.first_row + m.selection - m.first, m.item_col);
            redraw = true;
        } else if (key == KEY_ESC) {
            result = DISP_MENU_ESC;
            break;
        } else if (key == KEY_F9) {
            result = DISP_MENU_F9;
            break;
        } else if (key == KEY_F10) {
            result = DISP_MENU_F10;
            break;
        } else if (m.n > 0 && m.visible > 0) {
            redraw = navigate(&m, key);
        }
    }

    disp_window_close(w);
    disp_setattr(attr);
    return result;
}

int disp_language_menu(int count, const char *const *names)
{
    int chosen = disp_menu(count, names, -1, -1, -1, -1, 0, DISP_MENU_STYLE1, nullptr);
    return chosen >= 0 && chosen < count ? chosen : -1;
}
