// The platform screen without a terminal: the console teletype, the cursor,
// the memory back end, key decoding tables and code page 437.
#include "platform/platform.h"
#include "platform/screen_internal.h"
#include "tests/platform/key_decode.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

class TeletypeTest : public ::testing::Test {
protected:
    void SetUp() override { plat_screen_open_memory(25, 80); }
    static void write(const std::string &text) { plat_stdout_write(text.data(), text.size()); }
    static void expect_cursor(int row, int col)
    {
        int r = -1;
        int c = -1;
        plat_cursor_get(&r, &c);
        EXPECT_EQ(r, row);
        EXPECT_EQ(c, col);
    }
    static void set_attr(int row, int col, uint8_t a)
    {
        plat_screen_cells()[(row * 80 + col) * 2 + 1] = a;
    }
};

TEST_F(TeletypeTest, TextLandsAtTheVisibleCursorKeepingAttributes)
{
    set_attr(3, 5, 0x4E);
    plat_cursor_set(3, 4);
    write("ab");
    EXPECT_EQ(plat_mem_row(3).substr(4, 2), "ab");
    EXPECT_EQ(plat_mem_attr(3, 5), 0x4E);
    expect_cursor(3, 6);
    EXPECT_EQ(plat_mem_stdout(), "ab");
}

TEST_F(TeletypeTest, ControlCharacters)
{
    plat_cursor_set(2, 0);
    write("abc\bX");
    EXPECT_EQ(plat_mem_row(2).substr(0, 4), "abX ");
    write("\rY");
    EXPECT_EQ(plat_mem_row(2).substr(0, 3), "YbX");
    write("\a");
    expect_cursor(2, 1);
    write("\t|");  // the tab's blanks overwrite
    EXPECT_EQ(plat_mem_row(2).substr(0, 9), "Y       |");
    // A C line end is CR LF on the console.
    write("\nZ");
    EXPECT_EQ(plat_mem_row(3).substr(0, 1), "Z");
    plat_cursor_set(4, 0);
    write("\b");
    expect_cursor(4, 0);
}

TEST_F(TeletypeTest, WrapsAtTheRightEdgeAndScrollsAtTheBottom)
{
    plat_cursor_set(0, 0);
    write("top");
    set_attr(24, 0, 0x1E);
    plat_cursor_set(24, 78);
    write("xyz");
    EXPECT_EQ(plat_mem_row(23).substr(78, 2), "xy");
    EXPECT_EQ(plat_mem_row(24).substr(0, 2), "z ");
    EXPECT_EQ(plat_mem_row(0).substr(0, 3), "   ");  // "top" scrolled away
    expect_cursor(24, 1);
    // The new bottom row takes the attribute of the cell under the cursor.
    EXPECT_EQ(plat_mem_attr(24, 40), 0x1E);
    set_attr(24, 1, 0x30);
    write("\n");
    EXPECT_EQ(plat_mem_attr(24, 40), 0x30);
    expect_cursor(24, 0);
}

TEST_F(TeletypeTest, TabAtTheEndOfTheLineWraps)
{
    plat_cursor_set(5, 76);
    write("\tk");
    EXPECT_EQ(plat_mem_row(6).substr(0, 1), "k");
}

TEST_F(TeletypeTest, CursorIsHeldOnTheScreen)
{
    plat_cursor_set(-1, 200);
    expect_cursor(0, 79);
    plat_cursor_set(99, -5);
    expect_cursor(24, 0);
}

TEST_F(TeletypeTest, StandardErrorIsCapturedApart)
{
    plat_stderr_write("oops\n", 5);
    EXPECT_EQ(plat_mem_stderr(), "oops\n");
    EXPECT_EQ(plat_mem_stdout(), "");
    EXPECT_EQ(plat_mem_row(0), std::string(80, ' '));
    plat_mem_clear_output();
    EXPECT_EQ(plat_mem_stderr(), "");
}

TEST_F(TeletypeTest, KeysComeFromTheQueueThenTheRunEnds)
{
    plat_mem_push_key(0x4800);
    plat_mem_push_text("a\r");
    EXPECT_EQ(plat_key_read(), 0x4800);
    EXPECT_EQ(plat_key_read(), 'a');
    EXPECT_EQ(plat_key_read(), '\r');
    try {
        plat_key_read();
        FAIL();
    } catch (const plat_exit_called &e) {
        EXPECT_EQ(e.status, 250);
    }
}

TEST_F(TeletypeTest, ExitStatusIsOneByte)
{
    for (auto [given, status] : {std::pair{0, 0}, {1, 1}, {126, 126}, {-1, 255}}) {
        try {
            plat_exit(given);
        } catch (const plat_exit_called &e) {
            EXPECT_EQ(e.status, status);
        }
    }
}

TEST(KeySequences, RawSequencesGiveBiosCodes)
{
    struct {
        const char *seq;
        int bios;
    } cases[] = {
        {"\x1b[A", 0x4800},   {"\x1bOA", 0x4800},  {"\x1b[B", 0x5000},   {"\x1bOB", 0x5000},
        {"\x1b[D", 0x4B00},   {"\x1b[C", 0x4D00},  {"\x1b[H", 0x4700},   {"\x1b[1~", 0x4700},
        {"\x1b[7~", 0x4700},  {"\x1bOH", 0x4700},  {"\x1b[F", 0x4F00},   {"\x1b[4~", 0x4F00},
        {"\x1b[8~", 0x4F00},  {"\x1bOF", 0x4F00},  {"\x1b[5~", 0x4900},  {"\x1b[6~", 0x5100},
        {"\x1b[2~", 0x5200},  {"\x1b[3~", 0x5300}, {"\x1b[20~", 0x4300}, {"\x1b[21~", 0x4400},
        {"\x1b[Z", 0x0F00},   {"\x1b[1;5F", 0x7500}, {"\x1b[4;5~", 0x7500}, {"\x1b[8^", 0x7500},
        // Keys the program does not know are not delivered.
        {"\x1b[1;2A", 0},     {"\x1b[15~", 0},     {"\x1b[", 0},         {"", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(keys_from_sequence(c.seq), c.bios) << c.seq + 1;
}

TEST(KeySequences, TableHasNoSequenceTwice)
{
    for (std::size_t i = 0; i < keys_sequence_count; i++)
        for (std::size_t j = i + 1; j < keys_sequence_count; j++)
            EXPECT_NE(std::string(keys_sequences[i].seq), keys_sequences[j].seq);
}

// Bytes as a terminal sends them, in one read and in one read per byte; the
// Esc delay passes after the last.
TEST(KeyDecoder, BytesGiveKeysHoweverTheReadsSplitThem)
{
    const std::string long_csi = "\x1b[" + std::string(100, '1') + "~x";
    struct {
        std::string bytes;
        std::vector<int> keys;
    } cases[] = {
        {"a\r\x7f", {'a', 13, 8}},
        {"\x1b[A\x1bOB\x1b[1;5F\x1b[8^\x1bO5F\x1b[20~", {0x4800, 0x5000, 0x7500, 0x7500, 0x7500, 0x4300}},
        {"\xc3\xa9\xe2\x96\x91", {0x82, 0xB0}},          // é ░
        // € and Š have no code page 437 form: a key to refuse, not a glyph.
        {"\xe2\x82\xac" "b\xc5\xa0", {0xFF00, 'b', 0xFF00}},
        {"\x1b", {27}},                                       // a lone Esc
        {"\x1b[A\x1b", {0x4800, 27}},
        {"\x1b\x1b", {27, 27}},
        // Esc typed just before another key, in one read: Esc, then the key.
        {"\x1b\r", {27, 13}},
        {"\x1b\x1b[B", {27, 0x5000}},
        {"\x1b\x1b\x1b" "OA", {27, 27, 0x4800}},
        // A byte that is no UTF-8 is dropped alone.
        {"\xff" "ab\r", {'a', 'b', 13}},
        {std::string(5000, '\xff') + "\r", {13}},
        {"\xc3" "a", {'a'}},                                  // a character broken off
        {"\xc3\x1b[A", {0x4800}},
        {"\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80\xe0\x80x", {'x'}},  // overlong, surrogate, too high
        {"\xc3", {}},
        // Alt sent as an Esc prefix is the same bytes: Esc and the key.
        {"\x1b" "d" "x", {27, 'd', 'x'}},
        {"\x1b" "D\x1b\r\x1b\x7f", {27, 'D', 27, 13, 27, 8}},
        {"\x1b\xc3\xa9x", {27, 0x82, 'x'}},
        {"\x1b\x1b[Ax\x1b\x1bOAy", {27, 0x4800, 'x', 27, 0x4800, 'y'}},
        {"\x1b\xff" "a", {27, 'a'}},
        // Unknown sequences: nothing of them is typed.
        {"\x1b[99~x", {'x'}},
        {"\x1b[1;3Ax", {'x'}},
        {"\x1b[[Ax", {'x'}},                                   // Linux console F1
        {long_csi, {'x'}},
        {"\x1b[", {}},
        {"\x1bO", {}},
        {"\x1b\x1b" "x", {27, 27, 'x'}},
        // A sequence broken off by a control byte: dropped, the control kept.
        {"\x1b[12\ry", {13, 'y'}},
        {"\x1b[1\x1b[B", {0x5000}},
    };
    for (const auto &c : cases) {
        for (bool split : {false, true}) {
            keys_decoder d;
            EXPECT_EQ(decode(&d, c.bytes, split), c.keys) << testing::PrintToString(c.bytes) << " split " << split;
            EXPECT_FALSE(keys_pending(d));
        }
    }
}

TEST(KeyDecoder, EscDelayAndTheTerminalsOwnKeys)
{
    keys_decoder d;
    std::vector<int> keys;
    const uint8_t esc = 0x1B;
    keys_feed(&d, &esc, 1, &keys);
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(keys_pending(d));
    keys_flush(&d, &keys);
    EXPECT_EQ(decode(&d, "d", false), std::vector<int>{'d'});  // Esc, then later the letter
    EXPECT_EQ(keys, std::vector<int>{27});

    // The terminal's own sequences come first; the table still answers.
    d.terminal_keys = {{"\x1b[193z", 0x4400}, {"\x1b[1~", 0x5200}};
    EXPECT_EQ(decode(&d, "\x1b[193z\x1b[1~\x1b[A", false), (std::vector<int>{0x4400, 0x5200, 0x4800}));

    // A terminal of a single-byte character set.
    keys_decoder latin1;
    latin1.utf8 = false;
    for (int b = 0xA0; b <= 0xFF; b++)
        latin1.single_byte[b - 0x80] = static_cast<char32_t>(b);
    // 0x80 is no character there; ¤ is one that code page 437 lacks.
    EXPECT_EQ(decode(&latin1, "\xe9\x80\xa4x\x1b\xe9", false), (std::vector<int>{0x82, 0xFF00, 'x', 27, 0x82}));
}

TEST(KeyChars, TypedCharactersGiveTheirCodes)
{
    struct {
        char32_t ch;
        int bios;
    } cases[] = {
        {'\r', 13},    {'\n', 13},      {0x1B, 27},      {0x7F, 8},       {'\b', 8},
        {'\t', 9},     {0x19, 25},      {'a', 97},       {'~', 126},      {U'é', 0x82},
        {U'ß', 0xE1},  {U'░', 0xB0},    {U'€', 0xFF00},  {U'中', 0xFF00},  {0, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(keys_from_char(c.ch), c.bios) << static_cast<unsigned>(c.ch);
}

TEST(Cp437, GlyphsAndTheWayBack)
{
    EXPECT_EQ(screen_cp437_unicode(0), U' ');
    EXPECT_EQ(screen_cp437_unicode(0x01), U'☺');
    EXPECT_EQ(screen_cp437_unicode('A'), U'A');
    EXPECT_EQ(screen_cp437_unicode(0x7F), U'⌂');
    EXPECT_EQ(screen_cp437_unicode(0xB3), U'│');
    EXPECT_EQ(screen_cp437_unicode(0xCD), U'═');
    EXPECT_EQ(screen_cp437_unicode(0xD5), U'╒');
    EXPECT_EQ(screen_cp437_unicode(0xB8), U'╕');
    EXPECT_EQ(screen_cp437_unicode(0xD4), U'╘');
    EXPECT_EQ(screen_cp437_unicode(0xBE), U'╛');
    EXPECT_EQ(screen_cp437_unicode(0xE1), U'ß');
    EXPECT_EQ(screen_cp437_unicode(0xFF), U'\u00A0');
    // Every code from 0x20 up has its own glyph, and the glyph leads back.
    for (int code = 0x20; code <= 0xFF; code++)
        EXPECT_EQ(screen_unicode_cp437(screen_cp437_unicode(static_cast<uint8_t>(code))), code)
            << code;
    for (int code = 1; code < 0x20; code++)
        EXPECT_EQ(screen_unicode_cp437(screen_cp437_unicode(static_cast<uint8_t>(code))), code) << code;
    EXPECT_EQ(screen_unicode_cp437(U'€'), -1);
    EXPECT_EQ(screen_unicode_cp437(0x0A), -1);
}

TEST(Cp437, AsciiFallbackIsPrintable)
{
    for (int code = 0; code <= 0xFF; code++) {
        char c = screen_cp437_ascii(static_cast<uint8_t>(code));
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << code;
    }
    EXPECT_EQ(screen_cp437_ascii(0xCD), '=');
    EXPECT_EQ(screen_cp437_ascii(0xB3), '|');
    EXPECT_EQ(screen_cp437_ascii(0xD5), '+');
    EXPECT_EQ(screen_cp437_ascii(0x82), 'e');
    EXPECT_EQ(screen_cp437_ascii('q'), 'q');
}

// Lines from standard input as a pipe gives them: the line end (LF or CR
// LF) removed, a last line without one still a line, then the end of input;
// nothing after a line is taken from the pipe, so whatever reads on after
// the program finds it.
TEST(LineRead, LinesFromAPipeAndNothingBeyondThem)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string input = "first\nsecond\r\n\nlast";
    ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fds[1]);
    const int saved = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
    std::vector<std::string> lines;
    std::string line;
    int r;
    while ((r = plat_line_read(&line)) == 1) {
        lines.push_back(line);
        if (lines.size() == 1) {
            // The rest is still in the pipe after the first line.
            char next = 0;
            ASSERT_EQ(read(0, &next, 1), 1);
            EXPECT_EQ(next, 's');
        }
    }
    dup2(saved, 0);
    close(saved);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "econd", "", "last"}));
}

}  // namespace
