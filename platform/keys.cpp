// Keys as the keyboard BIOS gives them: an ASCII code, or ASCII 0 with the
// scan code in the high byte. This file holds the terminal-independent part:
// the raw sequences terminals send and the characters typed.
#include "platform/screen_internal.h"

// Sequences of the common terminal families (xterm and its followers, rxvt,
// the Linux console, VT100 application mode). Terminfo entries often name
// only one of the forms a terminal really sends.
const keys_sequence keys_sequences[] = {
    {"\x1b[A", BIOS_UP},           // ANSI cursor keys
    {"\x1bOA", BIOS_UP},           // application cursor keys
    {"\x1b[B", BIOS_DOWN},
    {"\x1bOB", BIOS_DOWN},
    {"\x1b[C", BIOS_RIGHT},
    {"\x1bOC", BIOS_RIGHT},
    {"\x1b[D", BIOS_LEFT},
    {"\x1bOD", BIOS_LEFT},
    {"\x1b[H", BIOS_HOME},         // xterm
    {"\x1bOH", BIOS_HOME},
    {"\x1b[1~", BIOS_HOME},        // Linux console, tmux, screen
    {"\x1b[7~", BIOS_HOME},        // rxvt
    {"\x1b[F", BIOS_END},
    {"\x1bOF", BIOS_END},
    {"\x1b[4~", BIOS_END},
    {"\x1b[8~", BIOS_END},
    {"\x1b[2~", BIOS_INSERT},
    {"\x1b[3~", BIOS_DELETE},
    {"\x1b[5~", BIOS_PGUP},
    {"\x1b[6~", BIOS_PGDN},
    {"\x1b[20~", BIOS_F9},
    {"\x1b[21~", BIOS_F10},
    {"\x1b[Z", BIOS_SHIFT_TAB},
    {"\x1b[1;5F", BIOS_CTRL_END},  // xterm with modifiers
    {"\x1bO5F", BIOS_CTRL_END},
    {"\x1b[4;5~", BIOS_CTRL_END},  // tmux, screen
    {"\x1b[8^", BIOS_CTRL_END},    // rxvt
};
const std::size_t keys_sequence_count = sizeof keys_sequences / sizeof keys_sequences[0];

int keys_from_sequence(std::string_view seq)
{
    for (const keys_sequence &k : keys_sequences)
        if (seq == k.seq)
            return k.bios;
    return 0;
}

int keys_from_char(char32_t ch)
{
    switch (ch) {
    case 0:
        return 0;  // Ctrl+Space: no BIOS key carries ASCII 0 alone
    case 0x7F:
    case '\b':
        return '\b';  // terminals send DEL or ^H for Backspace
    case '\n':
    case '\r':
        return '\r';
    default:
        break;
    }
    if (ch < 0x20)
        return static_cast<int>(ch);  // Tab, Esc, Ctrl+letters keep their codes
    int code = screen_unicode_cp437(ch);
    return code > 0 ? code : 0;
}
