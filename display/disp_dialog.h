// The dialogs of the display: the input field edited in place, the question
// box, the message box, the please-wait box, the selection menu and the
// text-file viewer. Each is a window of the window layer (disp.h); each
// gives back the screen below it when it ends (the input field excepted: it
// is drawn where the caller put the cursor and stays there).
//
// Texts that the dialogs take from the language module are written as they
// stand, never used as printf formats. Everything a dialog writes stays
// inside its own field or window and inside the screen: text longer than its
// place is cut, a window larger than the screen is cut to it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display/disp.h"

// ---- the input field ------------------------------------------------------

// Results of disp_input. The navigation results come only from a field whose
// type text holds 'C'.
enum : int {
    DISP_INPUT_ENTER = 1,   // value stored
    DISP_INPUT_ESC = 0,     // value left as it was
    DISP_INPUT_UP = -1,     // Up or Shift+Tab; value stored
    DISP_INPUT_DOWN = -2,   // Tab or Down; value stored
    DISP_INPUT_PGUP = -3,   // value stored
    DISP_INPUT_PGDN = -4,   // value stored
    DISP_INPUT_F9 = -5,     // value left as it was
    DISP_INPUT_F10 = -6,    // value stored
};

// Characters an input field can hold: the edit buffer is 80 bytes with its NUL.
enum : int { DISP_INPUT_MAX = 79 };

// Edits a field that begins at the screen cursor.
//
// type: letters read from the left; 'h' a 16-bit number (the default), 'l' a
// 32-bit one, 'C' navigation keys end the input, 'P' the text is a DOS path;
// the first of 's' (text), 'x' (hexadecimal), 'u' or 'i' (decimal) ends the
// reading. The installer passes "Ps" for its destination, "s" otherwise.
// A DOS path field takes only characters a DOS path can hold: a control
// character, one of * ? < > | " (plat_dos_name_char), or a ':' anywhere but
// after a drive letter in the second place is refused. A refused key, and in
// any field a character code page 437 has not (KEY_UNTYPABLE), rings the
// bell and changes nothing: the field does not even empty for it as for the
// first key typed.
// value: the caller's variable, holding the initial value and receiving the
// result: a NUL-terminated text for 's'; uint16_t/int16_t or uint32_t/int32_t
// for the number types (unsigned for 'x', signed for 'u' and 'i').
// value_size: bytes of that variable. A text field never holds more than
// value_size - 1 characters; a number type whose variable is smaller than
// its 16 or 32 bits stops the program (a programming error).
// width: the most characters that can be typed (at most DISP_INPUT_MAX), and
// the columns of the field. A field that would run past the screen's right
// edge is drawn up to the edge and scrolls its text within that part; it
// still takes `width` characters.
//
// An initial text longer than the field is kept whole (Enter stores it
// unchanged) but only its first `width` characters are shown; typing at or
// past the width is ignored. Returns one of the DISP_INPUT_ results; the
// current colour is left at index 11.
int disp_input(const char *type, void *value, std::size_t value_size, int width);

// ---- boxes ----------------------------------------------------------------

enum : uint32_t {
    DISP_ASK_EXACT = 2,  // answer keys compared with their case
    DISP_ASK_LEFT = 4,   // lines aligned left instead of each centred
};

// The case conversion of answer keys: a code 0..255 with only the ASCII
// letters a to z made upper case; code page 437 letters stay as they are.
// Language texts and keys meet through it, both as unsigned codes.
int disp_upper(int code);

// A centred box with the lines (a list ended by nullptr) that waits for a key
// among `answers` (each compared in upper case unless DISP_ASK_EXACT), or for
// any key when answers is nullptr or empty. Returns the key's character code,
// in upper case unless DISP_ASK_EXACT; 0 for an extended key.
int disp_ask(const char *const *lines, const char *answers, uint32_t options);

// The lines of the language text `key` in a box at row `top`, column `left`
// (-1: centred), with the "press_enter" text on its bottom edge, until Enter
// or Esc. Shows nothing and returns at once when the key is missing.
void disp_message(const char *key, int top, int left);

// A small centred box with the "please_wait" text. The caller closes the
// window it returns with disp_window_close.
disp_window *disp_please_wait();

// ---- the selection menu ---------------------------------------------------

enum : uint32_t {
    DISP_MENU_STYLE = 7,        // layout style bits; only style 1 exists
    DISP_MENU_STYLE1 = 1,       // a blank line above and below the items
    DISP_MENU_TITLE = 8,        // `title` is shown centred on the top frame
    DISP_MENU_HEADER = 16,      // `header` lines are shown above the items
};

enum : int {
    DISP_MENU_ESC = -1,
    DISP_MENU_F9 = -2,
    DISP_MENU_F10 = -3,
};

// Called on Enter with the selected index, the screen row of its line and
// the column where the item lines begin; the menu redraws all its lines
// afterwards and goes on.
using disp_menu_handler = void (*)(int index, int row, int column);

// A framed list of n items, one highlighted, moved with Up, Down, Home, End,
// Page Up and Page Down. top, left: -1 centres the window; height, width: -1
// sizes it to the items (frame included). options: a layout style (only
// DISP_MENU_STYLE1; any other stops the program) plus DISP_MENU_TITLE and
// DISP_MENU_HEADER, which make the menu use `title` and `header` (a list
// ended by nullptr). Returns the chosen index (Enter without a handler),
// DISP_MENU_ESC, DISP_MENU_F9 or DISP_MENU_F10; the screen and the current
// attribute are as before. A menu without items ends on Enter with
// DISP_MENU_ESC, since nothing can be chosen.
int disp_menu(int n, const char *const *items, int top, int left, int height, int width,
              int selection, uint32_t options, disp_menu_handler on_enter,
              const char *title = nullptr, const char *const *header = nullptr);

// The language menu of ml_init (ml/ml.h): the names centred, style 1, the
// first one highlighted. The chosen index, or -1 when the menu was left.
int disp_language_menu(int count, const char *const *names);

// ---- the text viewer --------------------------------------------------------

enum : int {
    DISP_VIEW_LINES = 1014,     // display lines the viewer indexes at most
    DISP_VIEW_LINE_SIZE = 100,  // one display line: at most 99 characters
};

// Shows the text file `path` (a DOS path) in a framed window, a screenful at a
// time, paged with Up, Down, Page Up, Page Down, Home and End until Esc.
// A file line longer than 99 characters is shown as several display lines;
// only the first DISP_VIEW_LINES display lines can be shown. 0 once the
// viewer is left; -1 with plat_errno set, at once and showing nothing, when
// the file cannot be opened.
int disp_view(const char *path, int top, int left, int height, int width);
