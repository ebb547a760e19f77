// Checked formatting of language texts. The text comes from a file that the
// program does not control, so it is first matched, conversion by conversion,
// against the argument types the caller names; only a text that fits is
// formatted, one conversion at a time, with each argument fetched by its
// declared type. A text that does not fit is shown as it stands.
#include "ml/ml_format.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Widths and precisions above this are refused: no language text needs them,
// and the result length stays far from INT_MAX.
constexpr int MAX_FIELD = 4095;

struct conversion {
    char flags[6];    // each of "-+ #0" at most once, NUL-terminated
    int width;        // -1 when absent
    int precision;    // -1 when absent
    char length[3];   // "", "h", "hh" or "l"
    char conv;        // d i u x X o c s
    const char *end;  // first character after the conversion
};

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads one conversion starting after its '%'. False for anything that is not
// a complete conversion we format: '*' fields, %n, positional arguments,
// length modifiers other than h, hh and l, unknown conversion letters,
// flag combinations that printf leaves undefined.
bool parse_conversion(const char *p, conversion *c)
{
    int nflags = 0;
    c->flags[0] = '\0';
    while (*p && std::strchr("-+ #0", *p)) {
        if (!std::strchr(c->flags, *p)) {
            c->flags[nflags++] = *p;
            c->flags[nflags] = '\0';
        }
        p++;
    }
    c->width = -1;
    if (is_digit(*p)) {
        c->width = 0;
        while (is_digit(*p)) {
            if (c->width > MAX_FIELD)
                return false;
            c->width = c->width * 10 + (*p++ - '0');
        }
        if (c->width > MAX_FIELD)
            return false;
    }
    c->precision = -1;
    if (*p == '.') {
        p++;
        c->precision = 0;
        while (is_digit(*p)) {
            if (c->precision > MAX_FIELD)
                return false;
            c->precision = c->precision * 10 + (*p++ - '0');
        }
        if (c->precision > MAX_FIELD)
            return false;
    }
    c->length[0] = '\0';
    if (*p == 'h') {
        p++;
        std::strcpy(c->length, "h");
        if (*p == 'h') {
            p++;
            std::strcpy(c->length, "hh");
        }
    } else if (*p == 'l') {
        p++;
        std::strcpy(c->length, "l");
        if (*p == 'l')
            return false;
    }
    c->conv = *p;
    if (!c->conv || !std::strchr("diuxXocs", c->conv))
        return false;
    c->end = p + 1;

    bool has_hash = std::strchr(c->flags, '#') != nullptr;
    bool has_zero = std::strchr(c->flags, '0') != nullptr;
    bool is_int = std::strchr("diuxXo", c->conv) != nullptr;
    if (has_hash && !std::strchr("xXo", c->conv))
        return false;
    if (has_zero && !is_int)
        return false;
    if (!is_int && c->length[0])
        return false;  // %lc, %ls take wide types
    if (c->conv == 'c' && c->precision >= 0)
        return false;
    return true;
}

// Whether conversion c may print an argument of declared type t.
bool fits(const conversion &c, char t)
{
    bool is_int = std::strchr("diuxXo", c.conv) != nullptr;
    bool is_long = std::strcmp(c.length, "l") == 0;
    switch (t) {
    case 's':
        return c.conv == 's';
    case 'd':
    case 'u':
        return is_int && !is_long;
    case 'l':
    case 'L':
        return is_int && is_long;
    case 'c':
        return c.conv == 'c' || (is_int && !is_long);
    default:
        return false;
    }
}

// Walks the text: true when every conversion fits the next type. A text may
// use fewer conversions than there are arguments (a translation that leaves
// one out); the arguments after the last conversion are never fetched.
bool text_fits(const char *text, const char *types)
{
    const char *t = types;
    for (const char *p = text; *p; p++) {
        if (*p != '%')
            continue;
        if (p[1] == '%') {
            p++;
            continue;
        }
        conversion c;
        if (!parse_conversion(p + 1, &c))
            return false;
        if (!*t || !fits(c, *t))
            return false;
        t++;
        p = c.end - 1;
    }
    return true;
}

// Output into out[0 .. size-1] that counts the full length but never writes
// past the buffer; the NUL is kept at the end of what fits.
struct sink {
    char *out;
    std::size_t size;
    long long len;

    void put(const char *s, std::size_t n)
    {
        if (len < static_cast<long long>(size)) {
            std::size_t room = size - 1 - static_cast<std::size_t>(len);
            std::memcpy(out + len, s, n < room ? n : room);
        }
        len += static_cast<long long>(n);
    }
    int finish()
    {
        std::size_t end = len < static_cast<long long>(size) ? static_cast<std::size_t>(len) : size - 1;
        out[end] = '\0';
        return len > INT_MAX ? INT_MAX : static_cast<int>(len);
    }
};

// Formats one fitting conversion with its argument, fetched by its type.
void put_conversion(sink *s, const conversion &c, char type, va_list *ap)
{
    char fmt[32];
    int n = 0;
    fmt[n++] = '%';
    for (const char *f = c.flags; *f; f++)
        fmt[n++] = *f;
    if (c.width >= 0)
        n += std::snprintf(fmt + n, sizeof fmt - n, "%d", c.width);
    if (c.precision >= 0)
        n += std::snprintf(fmt + n, sizeof fmt - n, ".%d", c.precision);
    for (const char *l = c.length; *l; l++)
        fmt[n++] = *l;
    fmt[n++] = c.conv;
    fmt[n] = '\0';

    bool is_signed = c.conv == 'd' || c.conv == 'i' || c.conv == 'c';
    // Longest piece: a 4095-wide field, or a 4095-digit precision plus sign.
    char piece[MAX_FIELD + 32];
    int len = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    switch (type) {
    case 's': {
        const char *arg = va_arg(*ap, const char *);
        // A string is not copied through the piece buffer: its length is
        // not bounded by MAX_FIELD.
        int w = c.width < 0 ? 0 : c.width;
        std::size_t alen = arg ? std::strlen(arg) : 0;
        if (c.precision >= 0 && alen > static_cast<std::size_t>(c.precision))
            alen = static_cast<std::size_t>(c.precision);
        std::size_t pad = static_cast<std::size_t>(w) > alen ? w - alen : 0;
        bool left = std::strchr(c.flags, '-') != nullptr;
        static const char blanks[] = "                                ";
        auto put_pad = [&] {
            for (std::size_t k = pad; k > 0;) {
                std::size_t step = k < sizeof blanks - 1 ? k : sizeof blanks - 1;
                s->put(blanks, step);
                k -= step;
            }
        };
        if (!left)
            put_pad();
        if (arg)
            s->put(arg, alen);
        if (left)
            put_pad();
        return;
    }
    case 'd':
    case 'c': {
        int v = va_arg(*ap, int);
        if (is_signed)
            len = std::snprintf(piece, sizeof piece, fmt, v);
        else
            len = std::snprintf(piece, sizeof piece, fmt, static_cast<unsigned>(v));
        break;
    }
    case 'u': {
        unsigned v = va_arg(*ap, unsigned);
        if (is_signed)
            len = std::snprintf(piece, sizeof piece, fmt, static_cast<int>(v));
        else
            len = std::snprintf(piece, sizeof piece, fmt, v);
        break;
    }
    case 'l': {
        long v = va_arg(*ap, long);
        if (is_signed)
            len = std::snprintf(piece, sizeof piece, fmt, v);
        else
            len = std::snprintf(piece, sizeof piece, fmt, static_cast<unsigned long>(v));
        break;
    }
    case 'L': {
        unsigned long v = va_arg(*ap, unsigned long);
        if (is_signed)
            len = std::snprintf(piece, sizeof piece, fmt, static_cast<long>(v));
        else
            len = std::snprintf(piece, sizeof piece, fmt, v);
        break;
    }
    default:
        break;
    }
#pragma GCC diagnostic pop
    if (len > 0) {
        std::size_t n_out =
            static_cast<std::size_t>(len) < sizeof piece ? static_cast<std::size_t>(len) : sizeof piece - 1;
        s->put(piece, n_out);
    }
}

}  // namespace

int ml_vformat(char *out, std::size_t size, const char *text, const char *types, va_list ap)
{
    if (!out || size == 0)
        return 0;
    if (!text)
        text = "";
    if (!types)
        types = "";
    sink s{out, size, 0};

    if (!text_fits(text, types)) {
        // Shown as it stands; "%%" is the file's way of writing "%".
        for (const char *p = text; *p; p++) {
            s.put(p, 1);
            if (p[0] == '%' && p[1] == '%')
                p++;
        }
        return s.finish();
    }

    va_list args;
    va_copy(args, ap);
    const char *t = types;
    for (const char *p = text; *p; p++) {
        if (*p != '%') {
            const char *q = std::strchr(p, '%');
            std::size_t n = q ? static_cast<std::size_t>(q - p) : std::strlen(p);
            s.put(p, n);
            p += n - 1;
            continue;
        }
        if (p[1] == '%') {
            s.put("%", 1);
            p++;
            continue;
        }
        conversion c;
        parse_conversion(p + 1, &c);
        put_conversion(&s, c, *t++, &args);
        p = c.end - 1;
    }
    va_end(args);
    return s.finish();
}

bool ml_format_fits(const char *text, const char *types)
{
    return text_fits(text ? text : "", types ? types : "");
}

int ml_format(char *out, std::size_t size, const char *text, const char *types, ...)
{
    va_list ap;
    va_start(ap, types);
    int n = ml_vformat(out, size, text, types, ap);
    va_end(ap);
    return n;
}
