// Boxes, windows that give back what lay below them, and output streams
// bound to a window's interior.
#include "display/disp.h"

#include "platform/platform.h"

#include <cstdio>
#include <cstring>
#include <new>

// Character codes of the frame's corners and sides, each written as one byte through disp_putc.
enum : uint8_t {
    FRAME_TOP_LEFT = 0xD5,
    FRAME_HORIZONTAL = 0xCD,
    FRAME_TOP_RIGHT = 0xB8,
    FRAME_VERTICAL = 0xB3,
    FRAME_BOTTOM_LEFT = 0xD4,
    FRAME_BOTTOM_RIGHT = 0xBE,
};

// Indexes into disp_colour_table for disp_setcolour: the topmost window's frame, a covered
// window's frame, and the interior.
enum : int {
    COLOUR_FRAME_TOP = 14,
    COLOUR_FRAME_COVERED = 15,
    COLOUR_INTERIOR = 13,
};

namespace {

// The window stack starts here, one per screen; the root is no real window.
disp_window disp_window_root;

// Null and the root give false, so opening and closing skip the recolouring of the frame below
// when there is no framed window under them.
bool is_real_framed(const disp_window *w)
{
    return w && w != &disp_window_root && !(w->flags & DISP_WIN_NOFRAME);
}

// A fill colour of -1 makes disp_box jump over the interior, so only the frame changes colour and
// the window's contents stay.
void redraw_frame(const disp_window *w, int colour)
{
    disp_box(w->top, w->left, w->height, w->width, colour, -1);
}

// Copies a window's rectangle between the screen and its saved cells. Cells
// of the rectangle that lie off the screen are neither saved nor restored.
void copy_rect(disp_window *w, bool save)
{
    // first and last bound the window columns that lie on the screen; for example, left -3, width
    // 10 and 80 columns give first 3 and last 10, so each row copies 7 cells. The saved block
    // keeps a row stride of w->width cells.
    int rows = disp_screen.rows;
    int cols = disp_screen.columns;
    int first = w->left < 0 ? -w->left : 0;
    int last = w->left + w->width > cols ? cols - w->left : w->width;
    // A window wholly off the left or right side gives last <= first, and nothing is copied.
    if (!disp_screen.buffer || last <= first)
        return;
    for (int i = 0; i < w->height; i++) {
        int row = w->top + i;
        if (row < 0 || row >= rows)
            continue;
        uint8_t *screen = disp_screen.buffer + (static_cast<std::size_t>(row) * cols + w->left + first) * 2;
        uint8_t *saved = w->saved + (static_cast<std::size_t>(i) * w->width + first) * 2;
        std::size_t bytes = static_cast<std::size_t>(last - first) * 2;
        if (save)
            std::memcpy(saved, screen, bytes);
        else
            std::memcpy(screen, saved, bytes);
    }
}

// Stores one character of a stream; the stream's area lies on the screen
// (disp_stream_bind keeps it there).
void stream_store(disp_stream *s, uint8_t code)
{
    // cursor_cell counts screen cells, and each cell is two bytes (character, then attribute),
    // hence the factor 2.
    uint8_t *cell = disp_screen.buffer + static_cast<std::size_t>(s->cursor_cell) * 2;
    cell[0] = code;
    cell[1] = disp_screen.attr;
    s->cursor_cell++;
}

void stream_scroll(disp_stream *s)
{
    // Each area row takes the next screen line's cells, only width cells wide, so text outside the
    // area never moves. After the loop, row points at the area's last line, which is blanked. With
    // height 1 only the blanking runs.
    std::size_t line = static_cast<std::size_t>(disp_screen.columns) * 2;
    std::size_t bytes = static_cast<std::size_t>(s->width) * 2;
    uint8_t *row = disp_screen.buffer + static_cast<std::size_t>(s->origin_cell) * 2;
    for (int i = 1; i < s->height; i++, row += line)
        std::memmove(row, row + line, bytes);
    for (int c = 0; c < s->width; c++) {
        row[c * 2] = ' ';
        row[c * 2 + 1] = disp_screen.attr;
    }
}

int cell_of(int row, int col)
{
    return row * disp_screen.columns + col;
}

}  // namespace

// A frame colour of -1 paints a plain filled rectangle. A negative fill colour leaves the interior
// as it is, because the cursor jumps straight to the right side.
void disp_box(int top, int left, int height, int width, int frame_colour, int fill_colour)
{
    disp_setcursor(top, left);
    if (frame_colour == -1) {
        for (int i = 0; i < height; i++) {
            disp_setcursor(top + i, left);
            disp_setcolour(fill_colour);
            disp_puts_n(" ", width);
        }
        return;
    }
    disp_setcolour(frame_colour);
    disp_putc(FRAME_TOP_LEFT);
    for (int i = 0; i < width - 2; i++)
        disp_putc(FRAME_HORIZONTAL);
    disp_putc(FRAME_TOP_RIGHT);
    for (int i = 1; i <= height - 2; i++) {
        disp_setcursor(top + i, left);
        disp_putc(FRAME_VERTICAL);
        if (fill_colour >= 0) {
            disp_setcolour(fill_colour);
            disp_puts_n(" ", width - 2);
            disp_setcolour(frame_colour);
        } else {
            disp_setcursor(top + i, left + width - 1);
        }
        disp_putc(FRAME_VERTICAL);
    }
    disp_setcursor(top + height - 1, left);
    disp_putc(FRAME_BOTTOM_LEFT);
    for (int i = 0; i < width - 2; i++)
        disp_putc(FRAME_HORIZONTAL);
    disp_putc(FRAME_BOTTOM_RIGHT);
}

disp_window *disp_window_open(int top, int left, int height, int width, uint32_t flags)
{
    // New windows are appended after the last one, which makes the list a stack with the newest on
    // top.
    disp_window *below = &disp_window_root;
    while (below->next)
        below = below->next;

    // disp_alloc exits the program when memory runs out, so there is no null check. Close and
    // reset pair this placement new with an explicit destructor call and disp_free.
    disp_window *w = new (disp_alloc(sizeof(disp_window))) disp_window{};
    w->prev = below;
    below->next = w;
    w->top = static_cast<int16_t>(top);
    w->left = static_cast<int16_t>(left);
    w->height = static_cast<int16_t>(height);
    w->width = static_cast<int16_t>(width);
    w->flags = flags;
    // Kept so that closing puts the cursor back where it was before opening.
    w->cursor_row = disp_screen.cursor_row;
    w->cursor_col = disp_screen.cursor_col;

    // Non-positive sizes give zero cells, but disp_alloc still returns a block. Zeroing fills the
    // cells that copy_rect skips because they lie off the screen.
    std::size_t cells = height > 0 && width > 0 ? static_cast<std::size_t>(height) * width : 0;
    w->saved = static_cast<uint8_t *>(disp_alloc(cells * 2));
    std::memset(w->saved, 0, cells * 2);
    copy_rect(w, true);

    // The window below is recoloured as covered before the new box is drawn over it, unless the
    // flags ask to keep it as it is.
    if (is_real_framed(below) && !(flags & DISP_WIN_KEEPBELOW))
        redraw_frame(below, COLOUR_FRAME_COVERED);
    disp_box(top, left, height, width, (flags & DISP_WIN_NOFRAME) ? -1 : COLOUR_FRAME_TOP, COLOUR_INTERIOR);
    return w;
}

void disp_window_close(disp_window *w)
{
    // The root and null are ignored, so the stack's base can never be freed.
    if (!w || w == &disp_window_root)
        return;
    // The screen is restored before the frame below is redrawn. In the other order, the restored
    // cells would paint the covered frame colour back over any overlap.
    copy_rect(w, false);
    disp_window *below = w->prev;
    if (below)
        below->next = w->next;
    if (w->next)
        w->next->prev = below;
    if (is_real_framed(below) && !(w->flags & DISP_WIN_KEEPBELOW))
        redraw_frame(below, COLOUR_FRAME_TOP);
    disp_free(w->saved);
    // Puts the cursor back where disp_window_open found it.
    disp_setcursor(w->cursor_row, w->cursor_col);
    w->~disp_window();
    disp_free(w);
}

disp_window *disp_window_top()
{
    disp_window *w = disp_window_root.next;
    while (w && w->next)
        w = w->next;
    return w;
}

void disp_reset_windows()
{
    // Frees every window without restoring the screen, then clears the root so its next link is
    // null again.
    disp_window *w = disp_window_root.next;
    while (w) {
        disp_window *next = w->next;
        disp_free(w->saved);
        w->~disp_window();
        disp_free(w);
        w = next;
    }
    disp_window_root = disp_window{};
}

void disp_stream_bind(disp_stream *s, disp_window *w)
{
    // For a framed window, the area leaves out the frame row above and below and two columns on
    // each side. For example, top 5, left 10, height 8, width 30 gives an area at 6, 12 of 6 by
    // 26.
    int top = w->top;
    int left = w->left;
    int height = w->height;
    int width = w->width;
    if (!(w->flags & DISP_WIN_NOFRAME)) {
        top += 1;
        left += 2;
        height -= 2;
        width -= 4;
    }
    // The area is kept on the screen, so that its cells are always cells of
    // the buffer.
    if (top < 0) {
        height += top;
        top = 0;
    }
    if (left < 0) {
        width += left;
        left = 0;
    }
    if (top + height > disp_screen.rows)
        height = disp_screen.rows - top;
    if (left + width > disp_screen.columns)
        width = disp_screen.columns - left;
    // The fields are uint8_t, so an area that is empty or begins at row or column 256 or more gets
    // size 0, and disp_stream_putc then writes nothing.
    if (height <= 0 || width <= 0 || top >= 256 || left >= 256) {
        height = 0;
        width = 0;
    }
    s->top = static_cast<uint8_t>(top);
    s->left = static_cast<uint8_t>(left);
    s->height = static_cast<uint8_t>(height > 255 ? 255 : height);
    s->width = static_cast<uint8_t>(width > 255 ? 255 : width);
    s->row = 0;
    s->column = 0;
    // cursor_cell is the screen cell of (row, column) and moves with them, so each case below
    // updates both.
    s->origin_cell = cell_of(s->top, s->left);
    s->cursor_cell = s->origin_cell;
}

void disp_stream_putc(disp_stream *s, int c)
{
    // An unbound stream has no area: it writes nothing.
    if (disp_screen.output_kind != DISP_MODE_DIRECT || s->height == 0 || s->width == 0 || !disp_screen.buffer)
        return;
    uint8_t code = static_cast<uint8_t>(c);
    bool reposition = false;
    int row = s->row;
    int column = s->column;
    switch (code) {
    // A NUL stores nothing but moves the hardware cursor to the stream position; disp_stream_write
    // ends every write with one.
    case 0:
        reposition = true;
        break;
    case '\b':
        if (column > 0) {
            column--;
            s->cursor_cell--;
            reposition = true;
        }
        break;
    case '\t': {
        // A stop past the area's width is never reached: the blanks end
        // where they wrap.
        int stop = (column / 8) * 8 + 8;
        // Each blank advances s->column through the recursive call. Column 5 stops at 8 after
        // three blanks. In an area 20 wide, column 17 wraps to 0 after three blanks and stops
        // there.
        while (s->column < stop) {
            disp_stream_putc(s, ' ');
            if (s->column == 0)
                break;
        }
        return;
    }
    case '\n':
        row++;
        // Line feed moves the cell one screen line down, then falls into the carriage return,
        // which subtracts the column to reach the area's left edge.
        s->cursor_cell += disp_screen.columns;
        [[fallthrough]];
    case '\r':
        s->cursor_cell -= column;
        column = 0;
        reposition = true;
        break;
    case '\f':
        // Form feed blanks only the area's cells, not the rest of the screen.
        for (int r = 0; r < s->height; r++) {
            uint8_t *cell = disp_screen.buffer + static_cast<std::size_t>(s->origin_cell + r * disp_screen.columns) * 2;
            for (int i = 0; i < s->width; i++) {
                cell[i * 2] = ' ';
                cell[i * 2 + 1] = disp_screen.attr;
            }
        }
        row = 0;
        column = 0;
        s->cursor_cell = s->origin_cell;
        reposition = true;
        break;
    default:
        stream_store(s, code);
        column++;
        break;
    }
    // Wrapping skips the screen cells outside the area. With 80 columns and width 26, the cell
    // after the last column moves by 54 to the next row's left edge.
    if (column >= s->width) {
        column -= s->width;
        row++;
        s->cursor_cell += disp_screen.columns - s->width;
    }
    // Past the bottom, the area scrolls and the cell moves up one screen line, so row stays on the
    // last line.
    if (row >= s->height) {
        stream_scroll(s);
        row = s->height - 1;
        s->cursor_cell -= disp_screen.columns;
    }
    s->row = static_cast<uint8_t>(row);
    s->column = static_cast<uint8_t>(column);
    if (reposition)
        disp_setcursor(s->top + row, s->left + column);
}

int disp_stream_vprintf(disp_stream *s, const char *fmt, va_list ap)
{
    // vsnprintf returns the untruncated length, but disp_stream_write caps the count at
    // DISP_STREAM_FORMAT_SIZE - 1, so only written bytes are read. An error result writes nothing.
    char *buf = static_cast<char *>(disp_alloc(DISP_STREAM_FORMAT_SIZE));
    int n = std::vsnprintf(buf, DISP_STREAM_FORMAT_SIZE, fmt, ap);
    n = disp_stream_write(s, std::string_view(buf, n < 0 ? 0 : static_cast<std::size_t>(n)));
    disp_free(buf);
    return n;
}

int disp_stream_write(disp_stream *s, std::string_view text)
{
    std::size_t n = text.size() < DISP_STREAM_FORMAT_SIZE - 1 ? text.size() : DISP_STREAM_FORMAT_SIZE - 1;
    for (std::size_t i = 0; i < n; i++)
        disp_stream_putc(s, static_cast<uint8_t>(text[i]));
    // The closing NUL moves the cursor to the stream position and is not counted in the result.
    disp_stream_putc(s, 0);
    plat_present_soon();  // progress lines show while the work goes on
    return static_cast<int>(n);
}

int disp_stream_printf(disp_stream *s, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = disp_stream_vprintf(s, fmt, ap);
    va_end(ap);
    return n;
}
