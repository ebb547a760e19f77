// The input field: a text or a number edited in place on the screen.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "display/disp_dialog.h"
#include "platform/platform.h"

namespace {

constexpr uint8_t FILL = 0xB0;           // marks the free part of the field
constexpr char DIGITS[] = "fedcba9876543210";  // radix r accepts the last r

enum field_kind { KIND_NONE, KIND_TEXT, KIND_NUMBER };

struct input_field {
    int row = 0;              // screen position of the field's first cell
    int col = 0;
    int width = 0;            // the most characters typed
    int visible = 0;          // cells on screen: the width, cut at the screen's edge
    int first = 0;            // text position shown in the first cell
    field_kind kind = KIND_NONE;
    int radix = 0;            // 16 or 10 for numbers
    bool wide = false;        // 32-bit number
    bool navigate = false;    // 'C': navigation keys end the input
    bool dos_path = false;    // 'P': only characters a DOS path holds
    char buf[DISP_INPUT_MAX + 1] = {};
    int len = 0;              // may exceed width for an initial text
    int pos = 0;              // edit position, 0 = first character
    bool insert = true;
    bool first_key = true;
};

void read_type(input_field *f, const char *type)
{
    for (const char *t = type; t != nullptr && *t != '\0'; ++t) {
        switch (*t) {
        case 'h': f->wide = false; break;
        case 'l': f->wide = true; break;
        case 'C': f->navigate = true; break;
        case 'P': f->dos_path = true; break;
        case 's': f->kind = KIND_TEXT; return;
        case 'x': f->kind = KIND_NUMBER; f->radix = 16; return;
        case 'u':
        case 'i': f->kind = KIND_NUMBER; f->radix = 10; return;
        default: break;
        }
    }
}

void load_value(input_field *f, const void *value, std::size_t value_size)
{
    if (f->kind == KIND_TEXT) {
        const auto *text = static_cast<const char *>(value);
        const std::size_t most = std::min<std::size_t>(value_size - 1, DISP_INPUT_MAX);
        std::size_t n = 0;
        while (n < most && text[n] != '\0')
            ++n;
        std::memcpy(f->buf, text, n);
        f->buf[n] = '\0';
    } else if (f->kind == KIND_NUMBER) {
        if (value_size < (f->wide ? 4u : 2u))
            disp_fatal("input field: number variable too small");
        uint32_t u = 0;
        if (f->wide) {
            std::memcpy(&u, value, 4);
        } else {
            uint16_t u16 = 0;
            std::memcpy(&u16, value, 2);
            u = u16;
        }
        if (f->radix == 16)
            std::snprintf(f->buf, sizeof f->buf, "%" PRIx32, u);
        else if (f->wide)
            std::snprintf(f->buf, sizeof f->buf, "%" PRId32, static_cast<int32_t>(u));
        else
            std::snprintf(f->buf, sizeof f->buf, "%d", static_cast<int>(static_cast<int16_t>(u)));
    }
    f->len = static_cast<int>(std::strlen(f->buf));
}

int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return -1;
}

void store_value(const input_field &f, void *value, std::size_t value_size)
{
    if (f.kind == KIND_TEXT) {
        // len <= value_size - 1: the initial text was read within it and the
        // width keeps typing within it.
        std::memcpy(value, f.buf, static_cast<std::size_t>(f.len) + 1);
        return;
    }
    if (f.kind != KIND_NUMBER)
        return;
    // A decimal field shows a negative initial value with its minus sign; it
    // is read back with it, so that Enter without changes keeps the value.
    int i = 0;
    const bool negative = f.radix == 10 && f.buf[0] == '-';
    if (negative)
        i = 1;
    uint32_t v = 0;
    for (; f.buf[i] != '\0'; ++i) {
        const int d = digit_value(f.buf[i]);
        if (d < 0 || d >= f.radix)
            break;
        v = v * static_cast<uint32_t>(f.radix) + static_cast<uint32_t>(d);
    }
    if (negative)
        v = 0u - v;
    if (f.wide) {
        std::memcpy(value, &v, 4);
    } else {
        const auto v16 = static_cast<uint16_t>(v);
        std::memcpy(value, &v16, std::min<std::size_t>(value_size, 2));
    }
}

// The screen writer acts on these codes instead of showing them; in the
// field they are shown as blanks so that one character stays one cell.
int shown(char c)
{
    switch (c) {
    case '\b': case '\t': case '\n': case '\f': case '\r': return ' ';
    default: return static_cast<unsigned char>(c);
    }
}

// Redraws the cells of text positions from..to-1 that are in view (never past
// the width): the text where there is text, the fill character (or a blank,
// once editing is over) after it.
void paint(const input_field &f, int from, int to, int rest = FILL)
{
    from = std::max(from, f.first);
    to = std::min({to, f.width, f.first + f.visible});
    if (from >= to)
        return;
    disp_setcursor(f.row, f.col + from - f.first);
    for (int i = from; i < to; ++i)
        disp_putc(i < f.len ? shown(f.buf[i]) : rest);
}

// The text position the cursor stands on. A field cut by the screen's edge
// keeps its cursor on the last character once the field is full, since no
// cell lies beyond it; a whole field shows the cursor just after it.
int cursor_pos(const input_field &f)
{
    const int limit = f.visible < f.width ? f.width - 1 : f.width;
    return std::max(std::min(f.pos, limit), 0);
}

// A field cut by the screen's edge scrolls so that the cursor stays in view.
void scroll_to_cursor(input_field *f)
{
    if (f->visible >= f->width || f->visible == 0)
        return;
    const int at = cursor_pos(*f);
    int first = f->first;
    if (at < first)
        first = at;
    else if (at >= first + f->visible)
        first = at - f->visible + 1;
    if (first != f->first) {
        f->first = first;
        paint(*f, first, first + f->visible);
    }
}

void place_cursor(const input_field &f)
{
    const int col = std::min(f.col + cursor_pos(f) - f.first, disp_screen.columns - 1);
    disp_setcursor(f.row, std::max(col, 0));
}

void remove_at_pos(input_field *f)
{
    if (f->pos >= f->len)
        return;
    std::memmove(f->buf + f->pos, f->buf + f->pos + 1, static_cast<std::size_t>(f->len - f->pos));
    --f->len;
    paint(*f, f->pos, f->len + 1);
}

void cut_at(input_field *f, int at)
{
    const int old_len = f->len;
    f->buf[at] = '\0';
    f->len = at;
    paint(*f, at, old_len);
}

// A key that would type what the field cannot hold. Extended keys other
// than KEY_UNTYPABLE are not refused: they are ignored as typing, as ever.
bool refused(const input_field &f, int key)
{
    if (key == KEY_UNTYPABLE)
        return true;
    if (!f.dos_path || (key & 0xFF) == 0)
        return false;
    const auto c = static_cast<unsigned char>(key & 0xFF);
    if (c == ':') {
        // Only a drive letter's mark; before the first key the field is
        // about to be emptied, so the ':' would stand first.
        const auto drive = static_cast<unsigned char>(f.buf[0]);
        return f.first_key || f.pos != 1 || plat_upper(drive) < 'A' || plat_upper(drive) > 'Z';
    }
    return !plat_dos_name_char(c);
}

void type_char(input_field *f, int key)
{
    if (f->first_key) {
        cut_at(f, 0);
        f->pos = 0;
    }
    const char c = static_cast<char>(key & 0xFF);
    if (c == '\0')
        return;
    if (f->kind == KIND_NUMBER) {
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (std::strchr(DIGITS + 16 - f->radix, lower) == nullptr)
            return;
    }
    // A full field refuses the character, and a character pushed past its
    // end is lost: either way the bell says so, so that a paste cut short
    // does not pass unnoticed.
    if (f->pos >= f->width) {
        plat_bell();
        return;
    }
    if (f->insert) {
        if (f->len >= f->width)
            plat_bell();
        const int keep = std::min(f->len, f->width - 1);
        std::memmove(f->buf + f->pos + 1, f->buf + f->pos, static_cast<std::size_t>(keep - f->pos));
        f->buf[f->pos] = c;
        f->len = keep + 1;
        f->buf[f->len] = '\0';
        paint(*f, f->pos, f->len);
    } else {
        if (f->pos == f->len) {
            ++f->len;
            f->buf[f->len] = '\0';
        }
        f->buf[f->pos] = c;
        paint(*f, f->pos, f->pos + 1);
    }
    ++f->pos;
}

// One key; returns GO_ON or REFUSED while the input goes on, otherwise its
// result.
constexpr int GO_ON = 2;
constexpr int REFUSED = 3;  // nothing typed, the bell rung

int handle_key(input_field *f, int key)
{
    const int nav = f->navigate ? 0 : GO_ON;  // navigation keys without 'C'
    switch (key) {
    case KEY_ENTER: return DISP_INPUT_ENTER;
    case KEY_ESC: return DISP_INPUT_ESC;
    case KEY_LEFT:
        if (f->pos > 0)
            --f->pos;
        return GO_ON;
    case KEY_RIGHT:
        if (f->pos < DISP_INPUT_MAX && f->pos < f->len)
            ++f->pos;
        return GO_ON;
    case KEY_HOME: f->pos = 0; return GO_ON;
    case KEY_END: f->pos = f->len; return GO_ON;
    case KEY_INSERT: f->insert = !f->insert; return GO_ON;
    case KEY_DELETE: remove_at_pos(f); return GO_ON;
    case KEY_BACKSPACE:
        if (f->pos > 0) {
            --f->pos;
            remove_at_pos(f);
        }
        return GO_ON;
    case KEY_CTRL_Y:
        cut_at(f, 0);
        f->pos = 0;
        return GO_ON;
    case KEY_CTRL_END:
        if (f->pos < f->len)
            cut_at(f, f->pos);
        return GO_ON;
    case KEY_UP:
    case KEY_SHIFT_TAB: return nav ? nav : DISP_INPUT_UP;
    case KEY_TAB:
    case KEY_DOWN: return nav ? nav : DISP_INPUT_DOWN;
    case KEY_PGUP: return nav ? nav : DISP_INPUT_PGUP;
    case KEY_PGDN: return nav ? nav : DISP_INPUT_PGDN;
    case KEY_F9: return nav ? nav : DISP_INPUT_F9;
    case KEY_F10: return nav ? nav : DISP_INPUT_F10;
    default:
        if (refused(*f, key)) {
            plat_bell();
            return REFUSED;
        }
        type_char(f, key);
        return GO_ON;
    }
}

}  // namespace

int disp_input(const char *type, void *value, std::size_t value_size, int width)
{
    input_field f;
    read_type(&f, type);
    if (f.kind == KIND_TEXT && value_size == 0)
        disp_fatal("input field: no room for the text");
    load_value(&f, value, value_size);

    f.row = disp_screen.cursor_row;
    f.col = disp_screen.cursor_col;
    f.width = std::clamp(width, 0, static_cast<int>(DISP_INPUT_MAX));
    if (f.kind == KIND_TEXT)
        f.width = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(f.width), value_size - 1));
    // Only the drawing stops at the screen's edge: the field still takes as
    // many characters as the caller asked for and scrolls within what shows.
    if (f.row >= 0 && f.row < disp_screen.rows && f.col >= 0 && f.col < disp_screen.columns)
        f.visible = std::min(f.width, disp_screen.columns - f.col);

    disp_setcolour(4);
    paint(f, 0, f.width);
    place_cursor(f);

    int result = GO_ON;
    while (result == GO_ON) {
        result = handle_key(&f, disp_getkey());
        scroll_to_cursor(&f);
        place_cursor(f);
        // A refused key typed nothing: the next one is still the first.
        if (result == REFUSED)
            result = GO_ON;
        else
            f.first_key = false;
    }

    if (result != DISP_INPUT_ESC && result != DISP_INPUT_F9)
        store_value(f, value, value_size);
    disp_setcolour(11);
    // The field ends showing its text from the beginning.
    f.first = 0;
    paint(f, 0, f.width, ' ');
    disp_setcursor(f.row, f.col);
    return result;
}
