// The selection menu: its layout, its scrolling keys, its results and the
// Enter handler, on a 25-row screen with margins 4 and 3.
#include "tests/display/dialog_test_util.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint8_t TOP_LEFT = 0xD5;
constexpr uint8_t BOTTOM_LEFT = 0xD4;

// Three items of unequal length; the longest, "Three" with 5 characters, sets the automatic width.
const char *const THREE[] = {"One", "Two", "Three"};

// "Item 01" ... with n entries.
struct items {
    // texts owns the strings and list holds pointers into them, so list is valid only while texts
    // is alive and unchanged.
    std::vector<std::string> texts;
    std::vector<const char *> list;
    // Builds "Item 01" to "Item nn" with the number zero-padded to two digits, so every item has
    // the same width of 7 and n up to 99 fits the 16-byte buffer.
    explicit items(int n)
    {
        for (int i = 1; i <= n; ++i) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "Item %02d", i);
            texts.emplace_back(buf);
        }
        // The pointers are taken only after texts is complete, because emplace_back may reallocate
        // and move the strings, which would leave earlier c_str() pointers dangling.
        for (const std::string &t : texts)
            list.push_back(t.c_str());
    }
    // The four -1 values ask for the automatic layout, and no Enter handler is passed; selection
    // is the index the bar starts on.
    int menu(int selection = 0)
    {
        return disp_menu(static_cast<int>(list.size()), list.data(), -1, -1, -1, -1, selection, DISP_MENU_STYLE1, nullptr);
    }
};

// Helpers that read the item lines and the highlight bar of the 20-item layout off the memory
// screen.
class MenuTest : public DialogTest {
protected:
    // The item shown on a screen row (the 13-column window of "Item nn" is at
    // column 33, its item lines from 35), and whether that row is highlighted.
    static std::string item_on(int r) { return text_at(r, 36, 7); }
    static bool highlighted(int r) { return attr(r, 35) == 0x70; }
    // Checks that, of the rows from..to, only sel_row carries the bar, and that the cursor is
    // visible at the start of that line.
    static void expect_selected_row(int sel_row, int from, int to)
    {
        for (int r = from; r <= to; ++r)
            EXPECT_EQ(highlighted(r), r == sel_row) << "row " << r;
        expect_visible(sel_row, 35);
    }
};

// The width is the longest item plus 6, so 5 + 6 = 11. The bar covers the item width plus one cell
// on each side: 5 + 2 = 7 cells, from 36 to 42.
TEST_F(MenuTest, ThreeItemsAutomaticLayout)
{
    run_out_of_keys([] { disp_menu(3, THREE, -1, -1, -1, -1, 0, DISP_MENU_STYLE1, nullptr); });
    // Longest item 5: 11 columns, centred at 34; 7 rows at 10 to 16.
    EXPECT_EQ(uint8_t(ch(10, 34)), TOP_LEFT);
    EXPECT_EQ(uint8_t(ch(16, 34)), BOTTOM_LEFT);
    EXPECT_EQ(uint8_t(ch(16, 44)), 0xBE);
    EXPECT_EQ(text_at(11, 35, 9), std::string(9, ' '));
    EXPECT_EQ(text_at(12, 35, 9), "  One    ");
    EXPECT_EQ(text_at(13, 35, 9), "  Two    ");
    EXPECT_EQ(text_at(14, 35, 9), "  Three  ");
    EXPECT_EQ(text_at(15, 35, 9), std::string(9, ' '));
    // The highlight bar is the item width (7 cells from column 36).
    EXPECT_EQ(attr(12, 35), 0x07);
    for (int c = 36; c < 43; ++c) {
        EXPECT_EQ(attr(12, c), 0x70) << c;
        EXPECT_EQ(attr(13, c), 0x07) << c;
    }
    EXPECT_EQ(attr(12, 43), 0x07);
    expect_visible(12, 36);
}

// The window is capped at the 18 rows between the margins (25 - 4 - 3). That leaves 14 item lines
// once the frame and blank rows are taken.
TEST_F(MenuTest, TwentyItemsScrollWithDown)
{
    items it(20);
    // Thirteen Downs move the selection from index 0 to 13, which is the 14th and last line, so
    // the view does not scroll yet.
    for (int i = 0; i < 13; ++i)
        plat_mem_push_key(KEY_DOWN);
    run_out_of_keys([&] { it.menu(); });
    // 18 rows (4 to 21), 14 item lines (6 to 19), rows 5 and 20 blank.
    EXPECT_EQ(uint8_t(ch(4, 33)), TOP_LEFT);
    EXPECT_EQ(uint8_t(ch(21, 33)), BOTTOM_LEFT);
    EXPECT_EQ(item_on(5), "       ");
    EXPECT_EQ(item_on(20), "       ");
    EXPECT_EQ(item_on(6), "Item 01");
    EXPECT_EQ(item_on(19), "Item 14");
    expect_selected_row(19, 6, 19);

    // Starting at index 13, one more Down passes the last line and the view scrolls by exactly one
    // item.
    keys({KEY_DOWN});
    run_out_of_keys([&] { it.menu(13); });
    EXPECT_EQ(item_on(6), "Item 02");
    EXPECT_EQ(item_on(19), "Item 15");
    expect_selected_row(19, 6, 19);
}

TEST_F(MenuTest, ScrollingKeys)
{
    struct scroll_case {
        const char *name;
        int n;
        int selection;
        std::vector<int> keys;
        int selected_row;    // on screen, rows 6 to 19 hold the item lines
        const char *first;   // the item on row 6
    };
    const scroll_case cases[] = {
        {"up on the first", 20, 0, {KEY_UP}, 6, "Item 01"},
        {"down on the last", 20, 19, {KEY_DOWN}, 19, "Item 07"},
        {"initial selection below the lines", 20, 17, {}, 19, "Item 05"},
        {"up from the first line scrolls", 20, 17, {KEY_HOME, KEY_END, KEY_PGUP, KEY_UP}, 6, "Item 06"},
        {"end", 20, 0, {KEY_END}, 19, "Item 07"},
        {"home after end", 20, 0, {KEY_END, KEY_HOME}, 6, "Item 01"},
        {"page down to the last line", 40, 0, {KEY_PGDN}, 19, "Item 01"},
        {"page down again scrolls by lines - 1", 40, 0, {KEY_PGDN, KEY_PGDN}, 19, "Item 14"},
        {"page down near the end", 20, 0, {KEY_PGDN, KEY_PGDN}, 19, "Item 07"},
        {"page up to the first line", 20, 0, {KEY_END, KEY_PGUP}, 6, "Item 07"},
        {"page up again scrolls", 20, 0, {KEY_END, KEY_PGUP, KEY_PGUP}, 6, "Item 01"},
        {"page up again scrolls by lines - 1", 40, 0, {KEY_END, KEY_PGUP, KEY_PGUP}, 6, "Item 14"},
        {"other keys do nothing", 20, 3, {'x', KEY_LEFT, KEY_TAB}, 9, "Item 01"},
    };
    for (const scroll_case &c : cases) {
        SCOPED_TRACE(c.name);
        items it(c.n);
        for (int k : c.keys)
            plat_mem_push_key(k);
        run_out_of_keys([&] { it.menu(c.selection); });
        EXPECT_EQ(item_on(6), c.first);
        expect_selected_row(c.selected_row, 6, 19);
        // Each case starts again on a fresh 25x80 memory screen with margins 4 and 3, so no case
        // inherits the previous case's screen.
        disp_reset();
        plat_screen_open_memory(25, 80);
        disp_init(DISP_MODE_DIRECT);
        disp_screen.top_margin = 4;
        disp_screen.bottom_margin = 3;
    }
}

// The result is the chosen index or one of the DISP_MENU codes. End then Down stays on index 2,
// because Down on the last item does nothing.
TEST_F(MenuTest, ChosenIndexAndTheEndKeys)
{
    struct end_case {
        std::vector<int> keys;
        int result;
    };
    const end_case cases[] = {
        {{KEY_ENTER}, 0},
        {{KEY_DOWN, KEY_DOWN, KEY_ENTER}, 2},
        {{KEY_END, KEY_DOWN, KEY_ENTER}, 2},
        {{KEY_DOWN, KEY_ESC}, DISP_MENU_ESC},
        {{KEY_F9}, DISP_MENU_F9},
        {{KEY_F10}, DISP_MENU_F10},
    };
    fill_pattern();
    const std::string before = cells();
    for (const end_case &c : cases) {
        // A non-default attribute makes visible whether the menu restores the caller's colour as
        // well as the cells.
        disp_setattr(0x1F);
        for (int k : c.keys)
            plat_mem_push_key(k);
        EXPECT_EQ(disp_menu(3, THREE, -1, -1, -1, -1, 0, DISP_MENU_STYLE1, nullptr), c.result);
        expect_cells(before);
        EXPECT_EQ(disp_getattr(), 0x1F);
    }
}

struct handler_call {
    int index = -1, row = -1, column = -1;
    int calls = 0;
};
// The record is global because the handler is a plain function with no context argument; calls
// counts across menu runs.
handler_call last_call;

// The handler writes over the item line it is given, so the test can see whether the menu draws
// everything again afterwards.
void scribble_handler(int index, int row, int column)
{
    last_call = {index, row, column, last_call.calls + 1};
    disp_setcursor(row, column);
    disp_puts("#######");
}

// Down then Enter calls the handler with index 1 and the bar's screen position. The menu then
// keeps waiting for keys instead of returning, so only running out of keys ends it.
TEST_F(MenuTest, EnterHandlerIsCalledAndTheMenuGoesOn)
{
    last_call = {};
    keys({KEY_DOWN, KEY_ENTER});
    run_out_of_keys([] { disp_menu(3, THREE, -1, -1, -1, -1, 0, DISP_MENU_STYLE1, scribble_handler); });
    EXPECT_EQ(last_call.calls, 1);
    EXPECT_EQ(last_call.index, 1);
    EXPECT_EQ(last_call.row, 13);
    EXPECT_EQ(last_call.column, 36);
    // Everything is drawn again after the handler.
    EXPECT_EQ(text_at(13, 36, 7), " Two   ");
    EXPECT_EQ(attr(13, 36), 0x70);

    // Enter calls the handler a second time and only Esc ends the menu; the count goes from 1 to
    // 2.
    keys({KEY_ENTER, KEY_ESC});
    EXPECT_EQ(disp_menu(3, THREE, -1, -1, -1, -1, 0, DISP_MENU_STYLE1, scribble_handler), DISP_MENU_ESC);
    EXPECT_EQ(last_call.calls, 2);
}

// An explicit width of 12 leaves 12 - 6 = 6 text cells, so "abcdefghijkl" shows as "abcdef". The
// bar stays 6 + 2 = 8 cells wide for every item.
TEST_F(MenuTest, LongItemIsCutAndTheBarKeepsItsWidth)
{
    const char *const list[] = {"abcdefghijkl", "x"};
    run_out_of_keys([&] { disp_menu(2, list, -1, -1, -1, 12, 0, DISP_MENU_STYLE1, nullptr); });
    // Width 12 at 34, rows 11 to 16: item lines of 8 cells from column 36.
    EXPECT_EQ(text_at(13, 35, 10), "  abcdef  ");
    EXPECT_EQ(text_at(14, 35, 10), "  x       ");
    for (int c = 36; c < 44; ++c)
        EXPECT_EQ(attr(13, c), 0x70) << c;
    EXPECT_EQ(attr(13, 44), 0x07);
}

// With a title, the width is 8 + 6 = 14, centred at (80 - 14) / 2 = 33. The title sits on the top
// frame row in colour 0x0E, while the header lines use 0x07.
TEST_F(MenuTest, TitleAndHeaderLines)
{
    const char *const header[] = {"Choose", "one", nullptr};
    run_out_of_keys([&] {
        disp_menu(3, THREE, -1, -1, -1, -1, 0, DISP_MENU_STYLE1 | DISP_MENU_TITLE | DISP_MENU_HEADER, nullptr,
                  "Language", header);
    });
    // Width: the title (8) + 6; height 5 + 3 header rows, + 2: rows 9 to 18.
    EXPECT_EQ(uint8_t(ch(9, 33)), TOP_LEFT);
    EXPECT_EQ(uint8_t(ch(18, 33)), BOTTOM_LEFT);
    EXPECT_EQ(text_at(9, 36, 8), "Language");
    EXPECT_EQ(attr(9, 36), 0x0E);
    EXPECT_EQ(text_at(11, 35, 10), "  Choose  ");
    EXPECT_EQ(text_at(12, 35, 10), "   one    ");
    EXPECT_EQ(attr(11, 37), 0x07);
    EXPECT_EQ(text_at(13, 35, 10), std::string(10, ' '));
    EXPECT_EQ(text_at(14, 35, 10), " One      ");
    EXPECT_EQ(attr(14, 35), 0x70);
    EXPECT_EQ(text_at(16, 35, 10), " Three    ");
    EXPECT_EQ(text_at(17, 35, 10), std::string(10, ' '));
}

// Without DISP_MENU_TITLE and DISP_MENU_HEADER in the options, the title and header arguments are
// ignored and the layout matches the plain three-item menu.
TEST_F(MenuTest, TitleAndHeaderNeedTheirOptionBits)
{
    const char *const header[] = {"Choose", nullptr};
    run_out_of_keys([&] { disp_menu(3, THREE, -1, -1, -1, -1, 0, DISP_MENU_STYLE1, nullptr, "Language", header); });
    EXPECT_EQ(uint8_t(ch(10, 34)), TOP_LEFT);
    EXPECT_EQ(text_at(12, 35, 9), "  One    ");
}

// When the window has more lines than items, PgDn stops on the last item and Down past it changes
// nothing, so Enter returns 2.
TEST_F(MenuTest, ExplicitHeightWithMoreLinesThanItems)
{
    keys({KEY_PGDN, KEY_PGDN, KEY_DOWN, KEY_ENTER});
    EXPECT_EQ(disp_menu(3, THREE, 5, 10, 10, 20, 0, DISP_MENU_STYLE1, nullptr), 2);
}

// Thirty header lines and 20 items exceed the screen, so the window is cut to all 25 rows, margins
// included. Its width is "header line" (11) + 6 = 17, at column 31. Nineteen header rows (2 to 20)
// fit, leaving one item line at row 22, where End puts Item 20.
TEST_F(MenuTest, WindowLargerThanTheScreenIsCutToIt)
{
    items it(20);
    std::vector<std::string> head_texts(30, "header line");
    std::vector<const char *> header;
    for (const std::string &h : head_texts)
        header.push_back(h.c_str());
    header.push_back(nullptr);
    keys({KEY_END});
    run_out_of_keys([&] {
        disp_menu(20, it.list.data(), -1, -1, -1, -1, 0, DISP_MENU_STYLE1 | DISP_MENU_HEADER, nullptr, nullptr,
                  header.data());
    });
    // The whole screen (17 columns at 31); of the header lines only as many
    // are shown as leave one item line.
    EXPECT_EQ(uint8_t(ch(0, 31)), TOP_LEFT);
    EXPECT_EQ(uint8_t(ch(24, 31)), BOTTOM_LEFT);
    EXPECT_EQ(text_at(1, 32, 15), std::string(15, ' '));
    EXPECT_EQ(text_at(2, 34, 11), "header line");
    EXPECT_EQ(text_at(20, 34, 11), "header line");
    EXPECT_EQ(text_at(21, 32, 15), std::string(15, ' '));
    EXPECT_EQ(text_at(22, 34, 7), "Item 20");
    EXPECT_EQ(attr(22, 33), 0x70);
    EXPECT_EQ(text_at(23, 32, 15), std::string(15, ' '));
}

// With no items, every movement key is ignored and even Enter gives DISP_MENU_ESC, since there is
// nothing to choose.
TEST_F(MenuTest, MenuWithoutItems)
{
    keys({KEY_DOWN, KEY_END, KEY_PGDN, KEY_PGUP, KEY_ENTER});
    EXPECT_EQ(disp_menu(0, nullptr, -1, -1, -1, -1, 0, DISP_MENU_STYLE1, nullptr), DISP_MENU_ESC);
}

// Style 2 is not accepted; disp_menu ends the program with status 255, which the test platform
// turns into a plat_exit_called exception.
TEST_F(MenuTest, UnknownLayoutStyleStops)
{
    try {
        disp_menu(3, THREE, -1, -1, -1, -1, 0, 2, nullptr);
        ADD_FAILURE() << "no stop";
    } catch (const plat_exit_called &e) {
        EXPECT_EQ(e.status, 255);
    }
}

}  // namespace
