// The screen driver: one screen, the colour table, characters with their
// control codes, the cursor, formatted output and key reading.
#include "display/disp.h"

#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

disp_screen_state disp_screen;

const uint8_t disp_colour_table[16] = {
    0x07,  // 0 normal text
    0x70,  // 1
    0x01,  // 2
    0x0E,  // 3
    0x70,  // 4 input field being edited
    0x0E,  // 5
    0x70,  // 6 title box
    0x07,  // 7 message-box lines, menu header
    0x70,  // 8
    0x0E,  // 9
    0x70,  // 10 selected menu line
    0x0E,  // 11 input field after editing
    0x07,  // 12 menu line not selected
    0x07,  // 13 window interior
    0x0E,  // 14 frame of the topmost window, titles
    0x07,  // 15 frame of a covered window
};

namespace {

long alloc_fail_countdown = 0;  // disp_alloc_fail_at

int cell_count()
{
    return disp_screen.rows * disp_screen.columns;
}

// Stores a character with the current attribute in the cursor cell. A cursor
// cell off the buffer (a character written past the bottom-right cell, or a
// position the caller put outside the screen) stores nothing.
void store(uint8_t code)
{
    int at = disp_screen.cursor_cell;
    if (disp_screen.buffer && at >= 0 && at < cell_count()) {
        disp_screen.buffer[at * 2] = code;
        disp_screen.buffer[at * 2 + 1] = disp_screen.attr;
    }
    disp_screen.cursor_cell++;
}

void scroll_screen()
{
    int line = disp_screen.columns * 2;
    uint8_t *buf = disp_screen.buffer;
    std::memmove(buf, buf + line, static_cast<std::size_t>(cell_count() - disp_screen.columns) * 2);
    uint8_t *bottom = buf + (cell_count() - disp_screen.columns) * 2;
    for (int c = 0; c < disp_screen.columns; c++) {
        bottom[c * 2] = ' ';
        bottom[c * 2 + 1] = disp_screen.attr;
    }
}

// One character through the console teletype, which keeps the attribute of
// the cell it writes: the BIOS call stores the current one first.
void teletype_char(char ch)
{
    int row = 0;
    int col = 0;
    plat_cursor_get(&row, &col);
    disp_screen.buffer[(row * disp_screen.columns + col) * 2 + 1] = disp_screen.attr;
    plat_stdout_write(&ch, 1);
}

void putc_bios(uint8_t code)
{
    int row = 0;
    int col = 0;
    if (code == '\t') {
        // The teletype wraps at the right edge, so a stop there ends with
        // the wrap.
        plat_cursor_get(&row, &col);
        int stop = (col / 8) * 8 + 8;
        while (col < stop) {
            teletype_char(' ');
            plat_cursor_get(&row, &col);
            if (col == 0)
                break;
        }
    } else if (code == '\f') {
        for (int i = 0; i < cell_count(); i++) {
            disp_screen.buffer[i * 2] = ' ';
            disp_screen.buffer[i * 2 + 1] = disp_screen.attr;
        }
        plat_cursor_set(0, 0);
    } else if (code == '\n' || code == '\r' || code == '\b' || code == '\a') {
        char ch = static_cast<char>(code);
        plat_stdout_write(&ch, 1);
    } else {
        teletype_char(static_cast<char>(code));
    }
    plat_cursor_get(&row, &col);
    disp_screen.cursor_row = static_cast<int16_t>(row);
    disp_screen.cursor_col = static_cast<int16_t>(col);
    disp_screen.cursor_cell = row * disp_screen.columns + col;
}

// The keyboard as the BIOS gives it, one byte at a time: an extended key
// gives 0 first and its scan code on the next call.
int read_key_byte()
{
    if (disp_screen.key_pending) {
        disp_screen.key_pending = false;
        return disp_screen.pending_key;
    }
    int key = plat_key_read();
    int ascii = key & 0xFF;
    if (ascii == 0) {
        disp_screen.pending_key = static_cast<uint16_t>((key >> 8) & 0xFF);
        disp_screen.key_pending = true;
        return 0;
    }
    return ascii;
}

}  // namespace

void disp_init(int modes)
{
    modes &= DISP_MODE_DIRECT | DISP_MODE_BIOS;
    if (modes == 0)
        disp_fatal("display mode not supported");
    disp_screen.output_kind = (modes & DISP_MODE_DIRECT) ? DISP_MODE_DIRECT : DISP_MODE_BIOS;
    disp_screen.columns = static_cast<int16_t>(plat_screen_cols());
    disp_screen.rows = static_cast<int16_t>(plat_screen_rows());
    disp_screen.buffer = plat_screen_cells();
    int row = 0;
    int col = 0;
    plat_cursor_get(&row, &col);
    disp_screen.cursor_row = static_cast<int16_t>(row);
    disp_screen.cursor_col = static_cast<int16_t>(col);
    disp_screen.attr = disp_colour_table[0];
    disp_screen.cursor_cell = row * disp_screen.columns + col;
    disp_screen.screen_size = static_cast<uint16_t>(disp_screen.rows * disp_screen.columns * 2);
}

[[noreturn]] void disp_fatal(const char *text)
{
    char line[512];
    int n = std::snprintf(line, sizeof line, "disp2: %s (program aborted)\n", text);
    if (n < 0)
        n = 0;
    if (n >= static_cast<int>(sizeof line)) {
        // A text too long for the line still ends with the line end.
        n = static_cast<int>(sizeof line) - 1;
        line[n - 1] = '\n';
    }
    plat_stderr_write(line, static_cast<std::size_t>(n));
    plat_exit(-1);
}

void disp_alloc_fail_at(long n)
{
    alloc_fail_countdown = n > 0 ? n : 0;
}

void *disp_alloc(std::size_t size)
{
    bool forced_failure = alloc_fail_countdown > 0 && --alloc_fail_countdown == 0;
    void *block = forced_failure ? nullptr : std::malloc(size ? size : 1);
    if (!block) {
        static const char msg[] = "Not enough memory";
        plat_stderr_write(msg, sizeof msg - 1);
        plat_exit(-1);
    }
    return block;
}

void disp_free(void *block)
{
    std::free(block);
}

void disp_putc(int c)
{
    uint8_t code = static_cast<uint8_t>(c);
    if (!disp_screen.buffer || cell_count() <= 0)
        return;  // before disp_init there is no screen to write on
    if (disp_screen.output_kind == DISP_MODE_BIOS) {
        putc_bios(code);
        return;
    }
    bool reposition = false;
    switch (code) {
    case '\b':
        if (disp_screen.cursor_col > 0) {
            disp_screen.cursor_col--;
            reposition = true;
        }
        break;
    case '\t': {
        // A stop past the right edge is never reached (the column is held
        // at the last one): the blanks end with the last column.
        int stop = (disp_screen.cursor_col / 8) * 8 + 8;
        if (stop > disp_screen.columns)
            stop = disp_screen.columns;
        while (disp_screen.cursor_col < stop) {
            bool last = disp_screen.cursor_col == disp_screen.columns - 1;
            disp_putc(' ');
            if (last)
                break;
        }
        break;
    }
    case '\n':
        disp_screen.cursor_row++;
        [[fallthrough]];
    case '\r':
        disp_screen.cursor_col = 0;
        reposition = true;
        break;
    case '\f':
        for (int i = 0; i < cell_count(); i++) {
            disp_screen.buffer[i * 2] = ' ';
            disp_screen.buffer[i * 2 + 1] = disp_screen.attr;
        }
        disp_screen.cursor_row = 0;
        disp_screen.cursor_col = 0;
        reposition = true;
        break;
    default:
        store(code);
        disp_screen.cursor_col++;
        break;
    }
    if (disp_screen.cursor_col >= disp_screen.columns)
        disp_screen.cursor_col = static_cast<int16_t>(disp_screen.columns - 1);
    if (disp_screen.cursor_row >= disp_screen.rows) {
        scroll_screen();
        disp_screen.cursor_row = static_cast<int16_t>(disp_screen.rows - 1);
        disp_screen.cursor_cell -= disp_screen.columns;
    }
    if (reposition)
        disp_setcursor(disp_screen.cursor_row, disp_screen.cursor_col);
}

void disp_puts(const char *text)
{
    for (; *text; text++)
        disp_putc(static_cast<uint8_t>(*text));
}

void disp_puts_n(const char *text, int count)
{
    for (int i = 0; i < count; i++)
        disp_puts(text);
}

int disp_vprintf(const char *fmt, va_list ap)
{
    if (!disp_screen.format_buffer)
        disp_screen.format_buffer = static_cast<char *>(disp_alloc(DISP_FORMAT_SIZE));
    int n = std::vsnprintf(disp_screen.format_buffer, DISP_FORMAT_SIZE, fmt, ap);
    if (n < 0)
        n = 0;
    if (n > DISP_FORMAT_SIZE - 1)
        n = DISP_FORMAT_SIZE - 1;
    // Written by count: a NUL produced by %c is a character like any other.
    for (int i = 0; i < n; i++)
        disp_putc(static_cast<uint8_t>(disp_screen.format_buffer[i]));
    return n;
}

int disp_printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = disp_vprintf(fmt, ap);
    va_end(ap);
    return n;
}

void disp_setcursor(int row, int col)
{
    disp_screen.cursor_row = static_cast<int16_t>(row);
    disp_screen.cursor_col = static_cast<int16_t>(col);
    if (disp_screen.output_kind == DISP_MODE_DIRECT)
        disp_screen.cursor_cell = row * disp_screen.columns + col;
    plat_cursor_set(row, col);
}

void disp_synccursor()
{
    plat_cursor_set(disp_screen.cursor_row, disp_screen.cursor_col);
}

void disp_setcolour(int index)
{
    disp_screen.attr = disp_colour_table[index & 15];
}

uint8_t disp_getattr()
{
    return disp_screen.attr;
}

void disp_setattr(uint8_t attr)
{
    disp_screen.attr = attr;
}

int disp_getkey()
{
    int key = read_key_byte();
    if (key == 0)
        key = read_key_byte() * 256;
    return key;
}

void disp_reset()
{
    disp_reset_windows();
    disp_free(disp_screen.format_buffer);
    disp_screen = disp_screen_state{};
    alloc_fail_countdown = 0;
}
