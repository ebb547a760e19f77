// State shared by the screen, terminal, key and exit files of the platform
// layer. Nothing outside platform/ includes this.
#pragma once

#include <locale.h>

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class screen_backend { none, memory, terminal };

// What the shared screen code asks of the terminal back end. The back end
// (term.cpp, a library of its own so that only programs that draw on a real
// terminal link curses) sets screen.term before it marks the screen as
// the terminal's.
struct screen_terminal {
    void (*present)(bool force);  // force: redraw everything
    void (*present_soon)();
    int (*key_read)();
    void (*restore)();
    void (*resume)();
    void (*bell)();
};

// The one screen of the process: the cells every back end shares, the
// visible cursor, and what the memory back end captures.
struct screen_state {
    screen_backend backend = screen_backend::none;
    const screen_terminal *term = nullptr;  // set while backend is terminal
    int rows = 0;
    int cols = 0;
    std::vector<uint8_t> cells;  // rows * cols * 2: code page 437 code, attribute
    int cursor_row = 0;
    int cursor_col = 0;
    // True while standard output shows on the screen: text written there is
    // put into the cells by the teletype.
    bool stdout_is_screen = false;
    // Code page 437 text leaves for a redirected standard output in the
    // locale's character set, as the screen shows it (plat_cp437_to_host).
    bool stdout_host = false;
    // Memory back end.
    std::deque<int> keys;
    std::string out;
    std::string err;
    int bells = 0;  // sounded: plat_bell and bell characters of console output
};

extern screen_state screen;

// Around the start of another program in place of this one: SIGPIPE as it
// was before plat_console_open (false), and ignored again (true) when the
// start failed. Nothing without plat_console_open.
void screen_console_pipe(bool ignored);

// Writes out what plat_stdout_write gathered for a standard output that is no
// terminal (see there); also registered to run at exit.
void screen_stdout_flush();

// A fresh rows x cols screen: blanks in light grey on black, cursor home.
void screen_reset_cells(int rows, int cols);

// The teletype of the console: puts text into the cells at the visible
// cursor, moving it (CR, LF, BS, bell, tab, wrap, scroll). Returns the
// number of bells met, for the back end to sound.
int screen_teletype(const char *text, std::size_t n);

// ---- terminal back end (term.cpp; reached through screen.term) -------------------------------------------

void term_open();               // refuses with status 1 when it cannot
void term_present(bool force);  // force: redraw everything
void term_present_soon();
int term_key_read();
void term_restore();
void term_resume();
void term_bell();

// ---- code page 437 (screen_cp437.cpp) ---------------------------------------

// The Unicode character that shows a code page 437 code (0 shows as a blank).
char32_t screen_cp437_unicode(uint8_t code);
// The nearest ASCII character (printable) for a code page 437 code.
char screen_cp437_ascii(uint8_t code);
// The code page 437 code of a Unicode character, or -1 when it has none.
// Control characters below 0x20 and 0x7F answer -1: they are keys, not glyphs.
int screen_unicode_cp437(char32_t ch);
// The UTF-8 bytes of a code point (at most U+10FFFF) into out; answers their
// number, 1 to 4.
int screen_utf8_encode(char32_t u, char out[4]);

// How each code is written in a locale's character set: its own character
// where the charset has it and shows it in one column, else the nearest
// ASCII (screen_cp437_ascii), so a Latin-1 terminal shows the umlauts and
// draws frames with ASCII. Made once: the bytes serve signal handlers.
struct screen_charset {
    bool utf8 = false;    // every code is its own character, as UTF-8
    bool ascii = true;    // the C locale's ASCII: no code above 0x7F is its own
    bool own[256]{};      // the charset has the code's own character
    uint8_t len[256]{};   // the bytes of each code, 1 to MAX_BYTES
    enum : std::size_t { MAX_BYTES = 4 };  // UTF-8 and GB18030 need no more
    char bytes[256][MAX_BYTES]{};
};
// Fills cs for a locale name as setlocale takes it ("" the environment's).
// A locale that cannot be loaded writes as the C locale.
void screen_charset_make(const char *locale, screen_charset *cs);
// The charset of the environment's locale (LC_ALL, LC_CTYPE, LANG), made at
// the first call: the process has one.
const screen_charset &screen_host_charset();

// ---- keys (keys.cpp) -------------------------------------------------------------

// A raw escape sequence as terminals send it ("\x1b[A") -> BIOS key code, or
// 0 when the sequence is not one of the keys the program knows.
int keys_from_sequence(std::string_view seq);
// The sequences of the fallback table, for registering with curses.
struct keys_sequence {
    const char *seq;
    int bios;
};
extern const keys_sequence keys_sequences[];
extern const std::size_t keys_sequence_count;
// A character typed on the keyboard (Unicode) -> BIOS key code:
// BIOS_UNTYPABLE for one with no code page 437 form, 0 (not delivered) for
// NUL. Control characters keep their codes, DEL and ^H are Backspace, LF is
// Enter.
int keys_from_char(char32_t ch);

// Assembles keys from the bytes a terminal sends, however its reads split
// them. Bytes in, BIOS keys out; nothing else is consulted, so it is tested
// as a table.
//   - An escape sequence (Esc [ ... final byte, Esc O ... final byte) gives
//     its key, or nothing when the sequence is unknown: no part of it is
//     ever typed.
//   - Esc followed by anything else is Esc, then that key: no key typed is
//     lost, however fast it followed Esc or however late the program read
//     them. Alt sent as an Esc prefix (Alt+x, Esc Esc [ A) is the same
//     bytes, so it gives Esc and the key too. Only Esc typed just before
//     [ or O is taken for the start of a sequence.
//   - Esc with nothing after it within the Esc delay (keys_flush) is Esc.
//   - A byte that cannot start or continue a character (UTF-8, or the
//     multibyte charset) is dropped alone; the bytes after it are read as
//     usual.
struct keys_decoder {
    // Settings.
    bool utf8 = true;             // the terminal sends UTF-8
    char32_t single_byte[128]{};  // otherwise: the character of each byte 0x80..0xFF, 0 for none
    // Or, when set: bytes 0x80 and up start characters of this locale's
    // charset, of one or more bytes (EUC-JP, GB18030), read with mbrtowc.
    locale_t multibyte = nullptr;
    std::vector<std::pair<std::string, int>> terminal_keys;  // the terminal's own sequences, before the table

    // Assembly. ground: nothing pending; esc: an Esc read; csi, ss3: inside
    // Esc [ ... or Esc O ...; utf8, multibyte: inside a character.
    enum class stage : uint8_t { ground, esc, csi, ss3, utf8, multibyte };
    stage at = stage::ground;
    std::string seq;              // the escape sequence so far, Esc first
    bool seq_too_long = false;    // its end is awaited, then it is dropped
    char32_t ch = 0;              // the UTF-8 character so far
    int need = 0;                 // continuation bytes still due
    uint8_t next_low = 0x80;      // range of the next continuation byte
    uint8_t next_high = 0xBF;
    mbstate_t mb{};               // the multibyte character so far
};

// Feeds bytes; completed keys are appended to keys.
void keys_feed(keys_decoder *d, const uint8_t *bytes, std::size_t n, std::vector<int> *keys);
// Nothing more came within the Esc delay: what is pending ends here (a lone
// Esc is delivered; an unfinished sequence or character is dropped).
void keys_flush(keys_decoder *d, std::vector<int> *keys);
// True while an Esc, a sequence or a character is unfinished.
bool keys_pending(const keys_decoder &d);
