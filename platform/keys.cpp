// Keys as the keyboard BIOS gives them: an ASCII code, or ASCII 0 with the
// scan code in the high byte. This file holds the terminal-independent part:
// the raw sequences terminals send, the characters typed, and the assembly of
// both from the bytes read.
#include "platform/platform.h"
#include "platform/screen_internal.h"

#include <wchar.h>

namespace {

enum : std::size_t { LONGEST_SEQUENCE = 32 };  // longer ones are dropped whole

}  // namespace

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
    {"\x1bOM", '\r'},              // keypad Enter in application mode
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
    return code > 0 ? code : BIOS_UNTYPABLE;
}

namespace {

using stage = keys_decoder::stage;

void deliver(std::vector<int> *keys, int key)
{
    if (key)
        keys->push_back(key);
}

int sequence_key(const keys_decoder &d)
{
    if (d.seq_too_long)
        return 0;
    for (const auto &k : d.terminal_keys)
        if (d.seq == k.first)
            return k.second;
    return keys_from_sequence(d.seq);
}

void start_sequence(keys_decoder *d, uint8_t introducer)
{
    d->at = introducer == '[' ? stage::csi : stage::ss3;
    d->seq.clear();
    d->seq.push_back('\x1b');
    d->seq.push_back(static_cast<char>(introducer));
    d->seq_too_long = false;
}

// One byte of a character in the multibyte charset; returns false when the
// byte cannot continue the character so far, which is dropped.
bool multibyte_byte(keys_decoder *d, uint8_t b, std::vector<int> *keys)
{
    const bool first = mbsinit(&d->mb) != 0;
    wchar_t wc = 0;
    const char c = static_cast<char>(b);
    locale_t before = uselocale(d->multibyte);
    std::size_t r = mbrtowc(&wc, &c, 1, &d->mb);
    uselocale(before);
    if (r == static_cast<std::size_t>(-2))
        return true;  // more bytes due
    d->at = stage::ground;
    if (r == static_cast<std::size_t>(-1))
        return first;  // a lead byte no character starts with is dropped alone
    deliver(keys, keys_from_char(static_cast<char32_t>(wc)));
    return true;
}

// A byte outside any sequence or character.
void ground(keys_decoder *d, uint8_t b, std::vector<int> *keys)
{
    if (b == 0x1B) {
        d->at = stage::esc;
        return;
    }
    if (b < 0x80) {
        deliver(keys, keys_from_char(b));
        return;
    }
    if (!d->utf8 && d->multibyte) {
        d->mb = mbstate_t{};
        d->at = stage::multibyte;
        multibyte_byte(d, b, keys);
        return;
    }
    if (!d->utf8) {
        char32_t ch = d->single_byte[b - 0x80];
        if (ch)
            deliver(keys, keys_from_char(ch));
        return;
    }
    // The lead byte fixes the length and the range of the second byte, which
    // shuts out overlong forms, surrogates and values past U+10FFFF.
    d->next_low = 0x80;
    d->next_high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        d->need = 1;
        d->ch = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        d->need = 2;
        d->ch = b & 0x0F;
        if (b == 0xE0)
            d->next_low = 0xA0;
        if (b == 0xED)
            d->next_high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        d->need = 3;
        d->ch = b & 0x07;
        if (b == 0xF0)
            d->next_low = 0x90;
        if (b == 0xF4)
            d->next_high = 0x8F;
    } else {
        return;  // no character starts with it: dropped alone
    }
    d->at = stage::utf8;
}

// One byte; returns false when the byte ended what was pending without
// belonging to it, and must be read again from the ground.
bool step(keys_decoder *d, uint8_t b, std::vector<int> *keys)
{
    switch (d->at) {
    case stage::ground:
        ground(d, b, keys);
        return true;
    case stage::esc:
        if (b == '[' || b == 'O') {
            start_sequence(d, b);
            return true;
        }
        // Esc was a key of its own, typed just before this byte (or Alt
        // sent as an Esc prefix, which is the same bytes): both are keys.
        deliver(keys, 27);
        d->at = stage::ground;
        return false;
    case stage::csi:
    case stage::ss3: {
        bool linux_console_f = d->at == stage::csi && d->seq == "\x1b[[";  // Esc [ [ A
        bool part = d->at == stage::csi ? (b >= 0x20 && b <= 0x3F) || (b == '[' && d->seq == "\x1b[")
                                        : (b >= '0' && b <= '9') || b == ';';
        bool final = b >= 0x40 && b <= 0x7E;
        if (part && !linux_console_f) {
            if (d->seq.size() < LONGEST_SEQUENCE)
                d->seq.push_back(static_cast<char>(b));
            else
                d->seq_too_long = true;
            return true;
        }
        if (final) {
            d->seq.push_back(static_cast<char>(b));
            deliver(keys, sequence_key(*d));
            d->at = stage::ground;
            return true;
        }
        d->at = stage::ground;  // broken off: dropped
        return false;
    }
    case stage::multibyte:
        return multibyte_byte(d, b, keys);
    case stage::utf8:
        if (b < d->next_low || b > d->next_high) {
            d->at = stage::ground;  // the character so far is dropped
            return false;
        }
        d->ch = d->ch << 6 | (b & 0x3F);
        d->next_low = 0x80;
        d->next_high = 0xBF;
        if (--d->need == 0) {
            deliver(keys, keys_from_char(d->ch));
            d->at = stage::ground;
        }
        return true;
    }
    return true;
}

}  // namespace

void keys_feed(keys_decoder *d, const uint8_t *bytes, std::size_t n, std::vector<int> *keys)
{
    for (std::size_t i = 0; i < n; i++)
        if (!step(d, bytes[i], keys))
            step(d, bytes[i], keys);
}

void keys_flush(keys_decoder *d, std::vector<int> *keys)
{
    if (d->at == stage::esc)
        deliver(keys, 27);
    d->at = stage::ground;
}

bool keys_pending(const keys_decoder &d)
{
    return d.at != stage::ground;
}
