// The text-mode display: the screen driver (one module-global screen, the
// colour table, character output with control codes, key reading) and the
// window layer on top of it (framed windows that give back what lay below
// them, output streams that wrap and scroll inside a window's interior).
//
// The cells live in the platform's screen buffer (platform/platform.h): two
// bytes a cell, code page 437 character then PC attribute, row after row.
// Other display code reads disp_screen directly and writes cells itself.
//
// Note: the key names below (KEY_ENTER, KEY_UP ...) are also curses macros;
// only platform/ talks to curses, and no file there includes this header.
#pragma once

#include "platform/platform.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string_view>

// ---- the screen driver --------------------------------------------------

enum : int {
    DISP_MODE_DIRECT = 1,  // characters are stored straight into the cells
    DISP_MODE_BIOS = 2,    // characters go through the console teletype
};

// The one screen. Positions are 0-based. cursor_cell is a cell index into
// buffer (row * columns + column); ordinary characters advance it without
// touching cursor_row/cursor_col once the right edge is reached, so it may
// stand one row ahead of them, or past the last cell (then nothing is stored
// until the next positioning).
struct disp_screen_state {
    int16_t rows = 0;
    int16_t columns = 0;
    int16_t cursor_row = 0;
    int16_t cursor_col = 0;
    int cursor_cell = 0;
    uint16_t screen_size = 0;       // rows * columns * 2, in bytes
    uint8_t attr = 0x07;            // stored with every character written
    int16_t output_kind = DISP_MODE_DIRECT;
    int16_t top_margin = 0;         // rows kept for the title at the top
    int16_t bottom_margin = 0;      // rows kept free at the bottom
    bool key_pending = false;       // second half of an extended key waiting
    uint16_t pending_key = 0;
    char *format_buffer = nullptr;  // disp_printf's 4096 bytes, kept for the run
    uint8_t *buffer = nullptr;      // the platform's cells
};

extern disp_screen_state disp_screen;

enum : int { DISP_FORMAT_SIZE = 4096, DISP_STREAM_FORMAT_SIZE = 2048 };

// Colour index (taken modulo 16) -> attribute.
extern const uint8_t disp_colour_table[16];

// Keeps the kinds of output in modes that exist (bit 0 direct, bit 1 BIOS),
// picks the geometry and the cursor from the platform screen (which must be
// open), attribute 0x07. Margins and the format buffer are left as they are.
void disp_init(int modes);
// "disp2: <text> (program aborted)" on standard error, status -1.
[[noreturn]] void disp_fatal(const char *text);
// Never returns null: "Not enough memory" on standard error, status -1
// (255 as the process sees it). Through the base's one allocator, so its
// seam (util_alloc_fail_at) reaches this end too.
void *disp_alloc(std::size_t size);
void disp_free(void *block);

void disp_putc(int c);
void disp_puts(const char *text);
void disp_puts_n(const char *text, int count);
int disp_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int disp_vprintf(const char *fmt, va_list ap) __attribute__((format(printf, 1, 0)));

void disp_setcursor(int row, int col);
void disp_synccursor();
void disp_setcolour(int index);
uint8_t disp_getattr();
void disp_setattr(uint8_t attr);

// Waits for a key: an ordinary key as its code (1..255), an extended key as
// its scan code * 256.
int disp_getkey();

// Key codes as disp_getkey returns them: ASCII codes, and the extended keys
// as the platform reads them.
enum : int {
    KEY_BACKSPACE = 8,
    KEY_TAB = 9,
    KEY_ENTER = 13,
    KEY_CTRL_Y = 25,
    KEY_ESC = 27,
    KEY_SHIFT_TAB = BIOS_SHIFT_TAB,
    KEY_F9 = BIOS_F9,
    KEY_F10 = BIOS_F10,
    KEY_HOME = BIOS_HOME,
    KEY_UP = BIOS_UP,
    KEY_PGUP = BIOS_PGUP,
    KEY_LEFT = BIOS_LEFT,
    KEY_RIGHT = BIOS_RIGHT,
    KEY_END = BIOS_END,
    KEY_DOWN = BIOS_DOWN,
    KEY_PGDN = BIOS_PGDN,
    KEY_INSERT = BIOS_INSERT,
    KEY_DELETE = BIOS_DELETE,
    KEY_CTRL_END = BIOS_CTRL_END,
    KEY_UNTYPABLE = BIOS_UNTYPABLE,  // a character typed that code page 437 has not
};

// Tests: closes every window without restoring, forgets the pending key and
// puts the margins and the state back to their defaults.
void disp_reset();
// The parts of disp_reset that live with the windows and with the reporter's
// stream.
void disp_reset_windows();
void disp_reset_report();

// ---- boxes, windows and streams -----------------------------------------

// Frame colour -1: no frame. Interior colour < 0: interior left untouched.
// Leaves the cursor after the last cell drawn, the colour at the frame colour
// when a frame was drawn.
void disp_box(int top, int left, int height, int width, int frame_colour, int fill_colour);

enum : uint32_t {
    DISP_WIN_NOFRAME = 1,    // no frame, the interior is the whole rectangle
    DISP_WIN_KEEPBELOW = 2,  // leave the frame of the window below as it is
};

struct disp_window {
    int16_t top = 0;
    int16_t left = 0;
    int16_t height = 0;      // frame included
    int16_t width = 0;       // frame included
    int16_t cursor_row = 0;  // screen cursor when the window was opened
    int16_t cursor_col = 0;
    uint8_t *saved = nullptr;  // height * width cells that lay below
    uint32_t flags = 0;
    disp_window *prev = nullptr;  // toward the root
    disp_window *next = nullptr;  // toward the topmost window
};

disp_window *disp_window_open(int top, int left, int height, int width, uint32_t flags);
// The topmost open window; nullptr when none is open.
disp_window *disp_window_top();
void disp_window_close(disp_window *w);
// disp_reset's part: frees every window without restoring what lay below.
void disp_reset_windows();

// A text area inside a window with a cursor of its own. Cells are indexes
// into disp_screen.buffer; cursor_cell is always the cell at
// (top + row, left + column).
struct disp_stream {
    uint8_t top = 0;
    uint8_t left = 0;
    uint8_t row = 0;
    uint8_t column = 0;
    uint8_t height = 0;
    uint8_t width = 0;
    int origin_cell = 0;
    int cursor_cell = 0;
};

void disp_stream_bind(disp_stream *s, disp_window *w);
void disp_stream_putc(disp_stream *s, int c);
int disp_stream_printf(disp_stream *s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int disp_stream_vprintf(disp_stream *s, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));
// Writes text by count (a NUL is a character like any other), at most
// DISP_STREAM_FORMAT_SIZE - 1 characters of it, as disp_stream_printf does;
// returns the count written.
int disp_stream_write(disp_stream *s, std::string_view text);

// ---- the reporter on the screen (disp_report.cpp) ------------------------

// Binds the reporter (util/util.h) to the screen under program (the name a
// report's head begins with): out_printf goes into the reporter's stream, a
// report's head too while the stream has a window, else at the visible
// cursor; a report's text and other console text go to standard output.
void disp_report_on_screen(const char *program);
// Gives the reporter's stream the window w (the program's output window);
// nullptr takes the window away again (heads go to the visible cursor; the
// stream keeps its place for out_printf).
void disp_report_window(disp_window *w);
// The reporter's stream, for a program that writes into its output window
// itself.
disp_stream *disp_report_stream();
