// Language texts used as formats: a text is formatted only when its
// conversions fit the types the caller passes; anything else is shown as it
// stands with "%%" read as "%".
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "ml/ml_format.h"

namespace {

std::string fmt(const char *text, const char *types, ...) {
    char out[256];
    va_list ap;
    va_start(ap, types);
    int n = ml_vformat(out, sizeof out, text, types, ap);
    va_end(ap);
    EXPECT_EQ(n, static_cast<int>(std::strlen(out)));
    return out;
}

TEST(MlFormat, FittingTextsAreFormatted) {
    EXPECT_EQ(fmt("Error: %s (%s)", "ss", "A:\\DRALDATA.ZUB", "No such file"),
              "Error: A:\\DRALDATA.ZUB (No such file)");
    EXPECT_EQ(fmt("%d files", "d", 3), "3 files");
    EXPECT_EQ(fmt("%u/%x/%X/%o/%#x", "uuuuu", 10u, 255u, 255u, 8u, 255u), "10/ff/FF/10/0xff");
    EXPECT_EQ(fmt("%ld %lu %li", "lLl", -5L, 7UL, 9L), "-5 7 9");
    EXPECT_EQ(fmt("[%5.2s|%-4s|%.0s]", "sss", "abc", "ab", "gone"), "[   ab|ab  |]");
    EXPECT_EQ(fmt("%05d|%-5d|%+d|% d", "dddd", 42, 42, 42, 42), "00042|42   |+42| 42");
    EXPECT_EQ(fmt("%c%c", "cc", 'O', 'K'), "OK");
    EXPECT_EQ(fmt("%d", "c", 'A'), "65");
    EXPECT_EQ(fmt("%hd %hhu", "du", 70000, 258u), "4464 2");
    EXPECT_EQ(fmt("100%% done, %s", "s", "ok"), "100% done, ok");
    EXPECT_EQ(fmt("Please wait", ""), "Please wait");
    EXPECT_EQ(fmt("%-----3d|", "d", 1), "1  |");
}

// A translation may leave out arguments it does not need: the conversions it
// has are matched with the first arguments, the rest are never read.
TEST(MlFormat, TextsWithFewerConversionsThanArguments) {
    EXPECT_EQ(fmt("Cannot read %s.\n", "ss", "A:\\DRALDATA.ZUB", "No such file"),
              "Cannot read A:\\DRALDATA.ZUB.\n");
    EXPECT_EQ(fmt("Done.", "s", "unused"), "Done.");
    EXPECT_EQ(fmt("%d of them", "dsl", 4, "x", 5L), "4 of them");
    EXPECT_EQ(fmt("100%% %s", "sz", "done", 0), "100% done") << "a later type is never looked at";
    EXPECT_EQ(fmt("%d", "sd", "x", 1), "%d") << "the first conversion still has to fit the first argument";
}

// Each of these would be undefined or harmful as a printf format with the
// arguments given; each is shown as it stands.
TEST(MlFormat, HostileTextsAreShownAsTheyStand) {
    struct {
        const char *text;
        const char *types;
        const char *shown;
    } cases[] = {
        {"%s", "d", "%s"},                        // a text where a number comes
        {"%s and %s", "s", "%s and %s"},          // one conversion too many
        {"%n", "", "%n"},
        {"%s%n", "s", "%s%n"},
        {"%d%%", "", "%d%"},
        {"%*d", "dd", "%*d"},                     // widths from arguments
        {"%.*s", "ds", "%.*s"},
        {"%1$s", "s", "%1$s"},                    // positional arguments
        {"%m", "", "%m"},                         // the C library's errno text
        {"%lld", "l", "%lld"},
        {"%zu", "u", "%zu"},
        {"%Lf", "l", "%Lf"},
        {"%f", "d", "%f"},
        {"%p", "s", "%p"},
        {"%ls", "s", "%ls"},
        {"%lc", "c", "%lc"},
        {"%d", "l", "%d"},                        // long where an int is read
        {"%ld", "d", "%ld"},
        {"%c", "s", "%c"},
        {"%#d", "d", "%#d"},
        {"%05s", "s", "%05s"},
        {"%.3c", "c", "%.3c"},
        {"%99999d", "d", "%99999d"},
        {"%.99999s", "s", "%.99999s"},
        {"100%", "", "100%"},
        {"50%% off %", "", "50% off %"},
        {"%5%", "", "%5%"},
        {"%s", "z", "%s"},                        // a type letter nobody knows
    };
    for (const auto &c : cases) {
        char out[64];
        // Arguments that would crash printf if it read them as a string.
        ml_format(out, sizeof out, c.text, c.types, 1, 2, 3, 4);
        EXPECT_STREQ(out, c.shown) << c.text << " with " << c.types;
    }
}

TEST(MlFormat, OutputNeverOverrunsAndCountsTheWholeResult) {
    char out[8];
    std::memset(out, 'Z', sizeof out);
    EXPECT_EQ(ml_format(out, 5, "%s!", "s", "abcdefgh"), 9);
    EXPECT_STREQ(out, "abcd");
    EXPECT_EQ(out[5], 'Z');

    EXPECT_EQ(ml_format(out, 1, "%d", "d", 12345), 5);
    EXPECT_STREQ(out, "");

    EXPECT_EQ(ml_format(out, 4, "%s %s", "s", "x"), 5);   // refused, still cut
    EXPECT_STREQ(out, "%s ");

    static char big[5000];
    EXPECT_EQ(ml_format(big, sizeof big, "%4095d", "d", 7), 4095);
    EXPECT_EQ(big[4094], '7');
    EXPECT_EQ(ml_format(out, sizeof out, "%-4095s|", "s", "x"), 4096);
    EXPECT_STREQ(out, "x      ");

    EXPECT_EQ(ml_format(out, sizeof out, nullptr, ""), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(ml_format(nullptr, 0, "%s", "s", "x"), 0);
}

// Random texts over the characters that make conversions: whatever the text,
// the output is a terminated string inside the buffer, and a text that is
// refused is its own %%-reading.
TEST(MlFormat, RandomHostileTextsStayInside) {
    std::mt19937 rng(12345);
    const char alphabet[] = "%%%sdilunxXocphLzjt*.-+ #0123456789$%";
    const char *typesets[] = {"", "s", "d", "ss", "sd", "l", "uL", "c", "sss"};
    for (int round = 0; round < 20000; round++) {
        char text[24];
        int len = static_cast<int>(rng() % (sizeof text - 1));
        for (int i = 0; i < len; i++) text[i] = alphabet[rng() % (sizeof alphabet - 1)];
        text[len] = '\0';
        int set = static_cast<int>(rng() % (sizeof typesets / sizeof *typesets));
        const char *types = typesets[set];
        char out[16];
        std::memset(out, 'Z', sizeof out);
        std::size_t size = 1 + rng() % (sizeof out - 1);
        int n = 0;
        switch (set) {   // the arguments the types promise
        case 0: n = ml_format(out, size, text, types); break;
        case 1: n = ml_format(out, size, text, types, "str"); break;
        case 2: n = ml_format(out, size, text, types, -7); break;
        case 3: n = ml_format(out, size, text, types, "a", "b"); break;
        case 4: n = ml_format(out, size, text, types, "a", 9); break;
        case 5: n = ml_format(out, size, text, types, -123456789L); break;
        case 6: n = ml_format(out, size, text, types, 5u, 99UL); break;
        case 7: n = ml_format(out, size, text, types, 'q'); break;
        default: n = ml_format(out, size, text, types, "a", "b", "c"); break;
        }
        ASSERT_GE(n, 0);
        ASSERT_LT(std::strlen(out), size) << text;
        for (std::size_t i = size; i < sizeof out; i++) ASSERT_EQ(out[i], 'Z') << text;
    }
}

} // namespace
