// Code page 437 in the character sets of locales other than UTF-8: how each
// code is written, how typed bytes are read, and the text for a redirected
// standard output. The Latin-1 and EUC-JP locales are made in the build tree
// by make_locales.sh and found through LOCPATH.
#include "platform/platform.h"
#include "platform/screen_internal.h"
#include "tests/platform/key_decode.h"

#include <gtest/gtest.h>

#include <locale.h>

#include <cstdlib>
#include <string>
#include <vector>

// LeakSanitizer: glibc's newlocale keeps no hold of the list it makes from
// LOCPATH (as tests/glibc_locpath.supp says for the programs run by scripts).
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:__argz_add_sep\n";
}

namespace {

constexpr char LATIN1[] = "de_DE.ISO-8859-1";
constexpr char EUC_JP[] = "ja_JP.EUC-JP";

// Skips the test when the locale cannot be loaded, saying why.
#define NEED_LOCALE(name)                                                                           \
    do {                                                                                            \
        locale_t probe = newlocale(LC_CTYPE_MASK, name, nullptr);                                   \
        if (!probe)                                                                                 \
            GTEST_SKIP() << "locale " << name << " not found (LOCPATH="                             \
                         << (std::getenv("LOCPATH") ? std::getenv("LOCPATH") : "unset")             \
                         << "; make_locales.sh makes it where localedef is installed)";             \
        freelocale(probe);                                                                          \
    } while (0)

std::string written(const screen_charset &cs, uint8_t code)
{
    return std::string(cs.bytes[code], cs.len[code]);
}

TEST(Charset, EachCodeAsTheLocaleWritesIt)
{
    NEED_LOCALE(LATIN1);
    screen_charset cs;
    screen_charset_make(LATIN1, &cs);
    EXPECT_FALSE(cs.utf8);
    EXPECT_FALSE(cs.ascii);
    struct {
        uint8_t code;
        const char *bytes;
        bool own;
    } cases[] = {
        {0x84, "\xE4", true},  // ä
        {0x94, "\xF6", true},  // ö
        {0x9A, "\xDC", true},  // Ü
        {0xE1, "\xDF", true},  // ß
        {0x82, "\xE9", true},  // é
        {0xF8, "\xB0", true},  // °
        {0xFF, "\xA0", true},  // no-break space
        {'A', "A", true},
        {0, " ", true},
        {0xCD, "=", false},    // ═: no box lines in Latin-1, the frame is ASCII
        {0xB3, "|", false},    // │
        {0xD5, "+", false},    // ╒
        {0xB0, "#", false},    // ░
        {0x01, "@", false},    // ☺
        {0xE0, "a", false},    // α
    };
    for (const auto &c : cases) {
        EXPECT_EQ(written(cs, c.code), c.bytes) << std::hex << int(c.code);
        EXPECT_EQ(cs.own[c.code], c.own) << std::hex << int(c.code);
    }
}

TEST(Charset, UnicodeAndAsciiLocalesAsBefore)
{
    screen_charset utf8;
    screen_charset_make("C.UTF-8", &utf8);
    screen_charset c;
    screen_charset_make("C", &c);
    screen_charset missing;
    screen_charset_make("xx_NONE.NOWHERE", &missing);
    EXPECT_TRUE(utf8.utf8);
    EXPECT_TRUE(c.ascii);
    EXPECT_TRUE(missing.ascii);
    for (int code = 0; code < 256; code++) {
        char bytes[4];
        const int n = screen_utf8_encode(screen_cp437_unicode(uint8_t(code)), bytes);
        EXPECT_EQ(written(utf8, uint8_t(code)), std::string(bytes, std::size_t(n))) << code;
        EXPECT_EQ(written(c, uint8_t(code)), std::string(1, screen_cp437_ascii(uint8_t(code)))) << code;
        EXPECT_EQ(written(missing, uint8_t(code)), written(c, uint8_t(code))) << code;
    }
}

TEST(Charset, WideCharactersFallBackToAscii)
{
    // EUC-JP has ä, ß and the box lines, but two columns wide: a row of
    // them would no longer fit the terminal's 80 columns.
    NEED_LOCALE(EUC_JP);
    screen_charset cs;
    screen_charset_make(EUC_JP, &cs);
    EXPECT_EQ(written(cs, 0x84), "a");
    EXPECT_EQ(written(cs, 0xE1), "B");
    EXPECT_EQ(written(cs, 0xCD), "=");
    EXPECT_EQ(written(cs, 'x'), "x");
}

TEST(Charset, TypedBytesOfAMultibyteCharset)
{
    NEED_LOCALE(EUC_JP);
    locale_t loc = newlocale(LC_CTYPE_MASK, EUC_JP, nullptr);
    struct {
        const char *bytes;
        std::vector<int> keys;
    } cases[] = {
        {"\xA6\xC1", {0xE0}},              // α
        {"\x8F\xA9\xCE", {0xE1}},          // ß, three bytes
        {"x\xA6\xC1y", {'x', 0xE0, 'y'}},
        {"\xA4\xA2", {BIOS_UNTYPABLE}},     // あ: no code page 437 form, a key to refuse
        {"\xA6\x1B[A", {0x4800}},           // a character broken off: the sequence after it counts
        {"\xA6x", {'x'}},
        {"\x80\xFF\xA6\xC1", {BIOS_UNTYPABLE, 0xE0}},  // U+0080, a control no key types; a byte no character starts with, dropped
        {"\xA6", {}},                       // unfinished at the Esc delay: dropped
    };
    for (bool split : {false, true}) {
        for (const auto &c : cases) {
            keys_decoder d;
            d.utf8 = false;
            d.multibyte = loc;
            EXPECT_EQ(decode(&d, c.bytes, split), c.keys) << testing::PrintToString(c.bytes) << " split " << split;
        }
    }
    freelocale(loc);
}

// The environment's locale is read once per process; each test of this file
// runs as a process of its own.
TEST(Charset, RedirectedTextInTheLocalesCharset)
{
    NEED_LOCALE(LATIN1);
    setenv("LC_ALL", LATIN1, 1);
    // Line ends and other controls keep their meaning; ╒ has no Latin-1 form.
    EXPECT_EQ(plat_cp437_to_host("B\x84r\\Stra\xE1" "e\n\xD5\x01"), "B\xE4r\\Stra\xDF" "e\n+\x01");
}

// A line typed in the locale's charset comes back as code page 437; a
// character the code page has not (the copyright sign) makes it fail whole.
TEST(Charset, TypedLinesInTheLocalesCharset)
{
    NEED_LOCALE(LATIN1);
    setenv("LC_ALL", LATIN1, 1);
    std::string got;
    EXPECT_EQ(plat_host_to_cp437("B\xE4r\\\xDF\t", &got), 0);
    EXPECT_EQ(got, "B\x84r\\\xE1\t");
    EXPECT_EQ(plat_host_to_cp437("\xA9 Dral", &got), -1);
    EXPECT_EQ(plat_errno, PLAT_ENOTDOS);
}

}  // namespace
