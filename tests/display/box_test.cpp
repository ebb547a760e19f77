// The question box, the message box and the please-wait box: their place on
// the screen, their keys, and that they give the screen back.
#include "tests/display/dialog_test_util.h"

#include <string>
#include <vector>

namespace {

constexpr uint8_t TOP_LEFT = 0xD5;
constexpr uint8_t BOTTOM_RIGHT = 0xBE;

const char *const QUESTION[] = {"Install?", "Really", nullptr};

TEST_F(DialogTest, AskIsCentredWithEachLineCentred)
{
    run_out_of_keys([] { disp_ask(QUESTION, "YN\x1b", 0); });
    // 2 lines, the longest 8: 6 rows, 14 columns, centred in rows 4 to 21.
    EXPECT_EQ(uint8_t(ch(10, 33)), TOP_LEFT);
    EXPECT_EQ(uint8_t(ch(15, 46)), BOTTOM_RIGHT);
    EXPECT_EQ(text_at(11, 34, 12), std::string(12, ' '));
    EXPECT_EQ(text_at(12, 34, 12), "  Install?  ");
    EXPECT_EQ(text_at(13, 34, 12), "   Really   ");
    EXPECT_EQ(attr(12, 36), 0x07);
    expect_visible(13, 43);
}

TEST_F(DialogTest, AskLeftAligned)
{
    run_out_of_keys([] { disp_ask(QUESTION, nullptr, DISP_ASK_LEFT); });
    EXPECT_EQ(text_at(12, 36, 8), "Install?");
    EXPECT_EQ(text_at(13, 36, 8), "Really  ");
}

TEST_F(DialogTest, AskAnswerKeys)
{
    struct ask_case {
        std::vector<int> keys;
        const char *answers;
        uint32_t options;
        int result;
    };
    const ask_case cases[] = {
        {{'x', 'y'}, "YN\x1b", 0, 'Y'},
        {{'x', KEY_ESC}, "YN\x1b", 0, 27},
        {{'n'}, "yn", 0, 'N'},
        {{'y', 'Y'}, "YN", DISP_ASK_EXACT, 'Y'},
        {{'Y', 'y'}, "yn", DISP_ASK_EXACT, 'y'},
        {{KEY_UP}, nullptr, 0, 0},
        {{'q'}, "", 0, 'Q'},
        {{0x84}, "\x84", 0, 0x84},  // a code page 437 letter keeps its case
    };
    for (const ask_case &c : cases) {
        for (int k : c.keys)
            plat_mem_push_key(k);
        EXPECT_EQ(disp_ask(QUESTION, c.answers, c.options), c.result) << c.keys.front();
    }
}

TEST_F(DialogTest, AskGivesBackTheScreenAndTheAttribute)
{
    fill_pattern();
    const std::string before = cells();
    disp_setattr(0x1F);
    keys({'y'});
    disp_ask(QUESTION, "Y", 0);
    expect_cells(before);
    EXPECT_EQ(disp_getattr(), 0x1F);
}

TEST_F(DialogTest, AskBoxLargerThanTheScreenStaysOnIt)
{
    const std::string wide(120, 'w');
    std::vector<const char *> lines(40, wide.c_str());
    lines.push_back(nullptr);
    run_out_of_keys([&] { disp_ask(lines.data(), nullptr, 0); });
    EXPECT_EQ(uint8_t(ch(0, 0)), TOP_LEFT);
    EXPECT_EQ(uint8_t(ch(24, 79)), BOTTOM_RIGHT);
    EXPECT_EQ(text_at(2, 1, 78), std::string(78, 'w'));
    EXPECT_EQ(text_at(22, 1, 78), std::string(78, 'w'));
    EXPECT_EQ(text_at(23, 1, 78), std::string(78, ' '));
}

TEST_F(DialogTest, MessageBoxOfFiveCharacters)
{
    run_out_of_keys([] { disp_message("five", 5, -1); });
    // At least 18 columns, 1 line + 2 rows; centred: columns 31 to 48.
    EXPECT_EQ(uint8_t(ch(5, 31)), TOP_LEFT);
    EXPECT_EQ(uint8_t(ch(7, 48)), BOTTOM_RIGHT);
    EXPECT_EQ(text_at(6, 32, 16), " abcde          ");
    EXPECT_EQ(attr(6, 33), 0x07);
    // "press_enter" 15 columns left of the right edge, on the bottom frame.
    EXPECT_EQ(text_at(7, 34, 13), " Press Enter ");
    EXPECT_EQ(attr(7, 34), 0x0E);
    EXPECT_EQ(uint8_t(ch(7, 47)), 0xCD);
}

TEST_F(DialogTest, MessageBoxWaitsForEnterOrEsc)
{
    fill_pattern();
    const std::string before = cells();
    for (int last : {KEY_ENTER, KEY_ESC}) {
        keys({'a', KEY_UP, ' ', last});
        disp_message("two", 5, -1);
        expect_cells(before);
    }
}

TEST_F(DialogTest, MessageBoxPlacement)
{
    // An explicit left that would run off the right edge is pulled back; a
    // box that would reach into the bottom margin is moved up.
    run_out_of_keys([] { disp_message("two", 20, 70); });
    EXPECT_EQ(uint8_t(ch(18, 62)), TOP_LEFT);
    EXPECT_EQ(uint8_t(ch(21, 79)), BOTTOM_RIGHT);
    EXPECT_EQ(text_at(19, 64, 10), "first line");
    EXPECT_EQ(text_at(20, 64, 6), "second");
}

TEST_F(DialogTest, MessageBoxWithAMissingKeyShowsNothing)
{
    fill_pattern();
    const std::string before = cells();
    disp_message("nosuchkey", 5, -1);  // no key queued: it must not wait
    expect_cells(before);
}

TEST_F(DialogTest, MessageTextLargerThanTheScreenStaysInItsBox)
{
    std::string text = "#language 1\npress_enter = \" Press Enter \";\nbig = ";
    for (int i = 0; i < 30; ++i)
        text += "\"" + std::string(100, char('A' + i % 26)) + "\", ";
    text += "0;\n";
    load_texts(text.c_str());
    fill_pattern();
    const std::string before = cells();
    run_out_of_keys([] { disp_message("big", 5, -1); });
    // 80 x 18: moved up to rows 4 to 21; 16 lines of 76 characters.
    EXPECT_EQ(uint8_t(ch(4, 0)), TOP_LEFT);
    EXPECT_EQ(uint8_t(ch(21, 79)), BOTTOM_RIGHT);
    EXPECT_EQ(text_at(5, 1, 79), " " + std::string(76, 'A') + " \xB3");
    EXPECT_EQ(text_at(20, 1, 79), " " + std::string(76, 'P') + " \xB3");
    std::string outside = cells();
    EXPECT_EQ(outside.substr(0, 4 * 160), before.substr(0, 4 * 160));
    EXPECT_EQ(outside.substr(22 * 160), before.substr(22 * 160));
}

TEST_F(DialogTest, LongPressEnterTextStaysBeforeTheCorner)
{
    load_texts("#language 1\npress_enter = \" Weiter mit der Eingabetaste \";\nfive = \"abcde\", 0;\n");
    run_out_of_keys([] { disp_message("five", 5, -1); });
    // 29 characters in an 18-column box: from the first column after the
    // corner, cut before the other corner.
    EXPECT_EQ(uint8_t(ch(7, 31)), 0xD4);
    EXPECT_EQ(text_at(7, 32, 16), " Weiter mit der ");
    EXPECT_EQ(uint8_t(ch(7, 48)), BOTTOM_RIGHT);
}

TEST_F(DialogTest, PleaseWaitBox)
{
    disp_window *w = disp_please_wait();
    // "Please wait..." (14): 5 x 20, at ((25 - 7) / 2, (80 - 20) / 2).
    EXPECT_EQ(uint8_t(ch(9, 30)), TOP_LEFT);
    EXPECT_EQ(uint8_t(ch(13, 49)), BOTTOM_RIGHT);
    EXPECT_EQ(text_at(11, 33, 14), "Please wait...");
    EXPECT_EQ(attr(11, 33), 0x07);
    EXPECT_EQ(w->height, 5);
    EXPECT_EQ(w->width, 20);
    disp_window_close(w);
    EXPECT_EQ(row(11), std::string(80, ' '));
}

TEST_F(DialogTest, ControlCharactersInTextsActOnlyInsideTheBox)
{
    load_texts(
        "#language 1\npress_enter = \" Press Enter \";\n"
        "ctl = \"a\\tb\", \"cd\\bX\\fY\\nZ\", 0;\n");
    fill_pattern();
    const std::string before = cells();
    run_out_of_keys([] { disp_message("ctl", 5, -1); });
    // The box: 18 columns at 31; text from column 33. A tab goes to the next
    // screen multiple of 8; a backspace steps back; form and line feed show
    // nothing.
    EXPECT_EQ(text_at(6, 33, 8), "a      b");
    EXPECT_EQ(text_at(7, 33, 5), "cXYZ ");
    const std::string now = cells();
    EXPECT_EQ(now.substr(0, 5 * 160), before.substr(0, 5 * 160));
    EXPECT_EQ(now.substr(9 * 160), before.substr(9 * 160));
}

}  // namespace
