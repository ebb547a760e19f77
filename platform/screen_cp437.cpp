// Code page 437: what each code shows as, in Unicode, in plain ASCII and in
// the locale's own character set.
#include "platform/platform.h"
#include "platform/screen_internal.h"

#include <langinfo.h>
#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

// Glyphs of codes 0x00-0x1F and 0x7F-0xFF; 0x20-0x7E are ASCII. Code 0 is a
// blank cell.
constexpr char32_t LOW[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
};

constexpr char32_t HIGH[129] = {
    0x2302,                                                          // 7F
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Nearest ASCII of codes 0x00-0x1F and 0x7F-0xFF, for terminals that
// cannot show Unicode.
constexpr char ASCII_LOW[] = " @@vvvv*o0o?!!!*><|!PS_|^v><L-^v";
constexpr char ASCII_HIGH[] =
    "^"                  // 7F
    "CueaaaaceeeiiiAA"   // 80
    "EaAooouuyOUcLYPf"   // 90
    "aiounNao?--%%!<>"   // A0
    "###|++++++|+++++"   // B0
    "++++-++++++++=++"   // C0
    "+++++++++++#####";  // D0
constexpr char ASCII_TOP[] =
    "aBGpSsmtFTOd8fen"   // E0
    "=+><()/=o..vn2# ";  // F0

static_assert(sizeof ASCII_LOW - 1 == 32);
static_assert(sizeof ASCII_HIGH - 1 == 1 + 6 * 16);
static_assert(sizeof ASCII_TOP - 1 == 32);

// Unicode -> code, sorted by Unicode, for the way back.
struct reverse_entry {
    char32_t unicode;
    uint8_t code;
};

std::array<reverse_entry, 160> build_reverse()
{
    std::array<reverse_entry, 160> table{};
    std::size_t n = 0;
    for (int c = 1; c < 32; c++)
        table[n++] = {LOW[c], static_cast<uint8_t>(c)};
    for (int c = 0x7F; c <= 0xFF; c++)
        table[n++] = {HIGH[c - 0x7F], static_cast<uint8_t>(c)};
    std::sort(table.begin(), table.begin() + static_cast<long>(n),
              [](const reverse_entry &a, const reverse_entry &b) { return a.unicode < b.unicode; });
    return table;
}

const std::array<reverse_entry, 160> &reverse_table()
{
    static const std::array<reverse_entry, 160> table = build_reverse();
    return table;
}

}  // namespace

// The whole code page as one table of 256, so that a lookup is a single index
// the compiler can see is in bounds.
constexpr std::array<char32_t, 256> build_unicode()
{
    std::array<char32_t, 256> t{};
    for (unsigned i = 0; i < 256; i++)
        t[i] = i < 0x20 ? LOW[i] : i < 0x7F ? char32_t(i) : HIGH[i - 0x7F];
    return t;
}
constexpr std::array<char32_t, 256> UNICODE_OF = build_unicode();

char32_t screen_cp437_unicode(uint8_t code)
{
    return UNICODE_OF[code];
}

char screen_cp437_ascii(uint8_t code)
{
    if (code < 0x20)
        return ASCII_LOW[code];
    if (code < 0x7F)
        return static_cast<char>(code);
    if (code < 0xE0)
        return ASCII_HIGH[code - 0x7F];
    return ASCII_TOP[code - 0xE0];
}

int screen_unicode_cp437(char32_t ch)
{
    if (ch >= 0x20 && ch < 0x7F)
        return static_cast<int>(ch);
    if (ch < 0x20 || ch == 0x7F)
        return -1;
    const auto &table = reverse_table();
    std::size_t count = 31 + 129;
    auto end = table.begin() + static_cast<long>(count);
    auto it = std::lower_bound(table.begin(), end, ch,
                               [](const reverse_entry &e, char32_t u) { return e.unicode < u; });
    if (it != end && it->unicode == ch)
        return it->code;
    return -1;
}

int screen_utf8_encode(char32_t u, char out[4])
{
    if (u < 0x80) {
        out[0] = static_cast<char>(u);
        return 1;
    }
    if (u < 0x800) {
        out[0] = static_cast<char>(0xC0 | (u >> 6));
        out[1] = static_cast<char>(0x80 | (u & 0x3F));
        return 2;
    }
    if (u < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (u >> 12));
        out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (u & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (u >> 18));
    out[1] = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (u & 0x3F));
    return 4;
}

std::string plat_cp437_to_utf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        char bytes[4];
        out.append(bytes, static_cast<std::size_t>(screen_utf8_encode(c < 0x80 ? c : screen_cp437_unicode(c), bytes)));
    }
    return out;
}

namespace {

// Whether the locale name (as the environment gives it for "") says UTF-8:
// for a host that has no locale files (a bare chroot, a statically linked
// program's own), where the name is all there is to go by.
bool named_utf8(const char *locale)
{
    const char *name = locale;
    if (!name || !*name) {
        for (const char *var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            name = std::getenv(var);
            if (name && *name)
                break;
        }
    }
    if (!name)
        return false;
    const char *dot = std::strchr(name, '.');
    if (!dot)
        return false;
    std::string codeset(dot + 1, std::strcspn(dot + 1, "@"));
    for (char &c : codeset)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return codeset == "utf-8" || codeset == "utf8";
}

}  // namespace

void screen_charset_make(const char *locale, screen_charset *cs)
{
    *cs = screen_charset{};
    locale_t loc = newlocale(LC_CTYPE_MASK, locale, nullptr);
    locale_t before = loc ? uselocale(loc) : nullptr;
    const char *codeset = loc ? nl_langinfo(CODESET) : "";
    cs->utf8 = std::strcmp(codeset, "UTF-8") == 0 || (!loc && named_utf8(locale));
    cs->ascii = !cs->utf8 && (!loc || std::strcmp(codeset, "ANSI_X3.4-1968") == 0);
    for (unsigned code = 0; code < 256; code++) {
        char32_t u = UNICODE_OF[code];
        char *out = cs->bytes[code];
        if (cs->utf8) {
            // Every glyph, whatever width the locale gives it: as UTF-8
            // terminals have always been written.
            cs->len[code] = static_cast<uint8_t>(screen_utf8_encode(u, out));
            cs->own[code] = true;
            continue;
        }
        char mb[MB_LEN_MAX];
        mbstate_t state{};
        std::size_t n = loc ? wcrtomb(mb, static_cast<wchar_t>(u), &state) : static_cast<std::size_t>(-1);
        // A character two columns wide (box lines in EUC-JP) would push the
        // rest of its row aside.
        const bool one_column = wcwidth(static_cast<wchar_t>(u)) == 1;
        // wcrtomb's failure, (size_t)-1, is longer than any code.
        if (n <= screen_charset::MAX_BYTES && one_column) {
            std::memcpy(out, mb, n);
            cs->len[code] = static_cast<uint8_t>(n);
            cs->own[code] = true;
        } else {
            out[0] = screen_cp437_ascii(static_cast<uint8_t>(code));
            cs->len[code] = 1;
        }
    }
    if (loc) {
        uselocale(before);
        freelocale(loc);
    }
}

const screen_charset &screen_host_charset()
{
    static const screen_charset host = [] {
        screen_charset cs;
        screen_charset_make("", &cs);
        return cs;
    }();
    return host;
}

std::string plat_cp437_to_host(std::string_view text)
{
    const screen_charset &cs = screen_host_charset();
    if (cs.utf8)
        return plat_cp437_to_utf8(text);
    if (cs.ascii)
        return std::string(text);  // ASCII has no letter for them: the codes leave as they are
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x80)
            out += static_cast<char>(c);
        else
            out.append(cs.bytes[c], cs.len[c]);
    }
    return out;
}
