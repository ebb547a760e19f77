// The text viewer on files of a temporary drive C:, in the installer's
// window (rows 4 to 24 of a 25-row screen, full width).
#include "tests/display/dialog_test_util.h"
#include "tests/common/scratch_drive.h"
#include "tests/common/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Each test mounts a scratch drive as C: and removes it afterwards; write puts a file in the
// drive's root.
class ViewTest : public DialogTest {
protected:
    scratch_drive drive;
    fs::path dir;

    void SetUp() override
    {
        DialogTest::SetUp();
        // A failed mount ends SetUp here, before dir is read from a drive that does not exist.
        ASSERT_NO_FATAL_FAILURE(drive.mount('C'));
        dir = drive.root();
    }
    void TearDown() override
    {
        drive.remove();
        DialogTest::TearDown();
    }
    // Files are written as license.doc, yet every test opens C:\LICENSE.DOC and expects its
    // contents.
    void write(const char *name, const std::string &content) { spill(dir / name, content); }
    // "line 000\n" ... with n lines.
    static std::string numbered(int n, const char *head = "line ")
    {
        std::string s;
        for (int i = 0; i < n; ++i) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%s%03d\n", head, i);
            s += buf;
        }
        return s;
    }
    // The window starts at row 4, column 0, with height 21 and width 80, so its frame runs from
    // row 4 to row 24.
    static void view() { disp_view("C:\\LICENSE.DOC", 4, 0, 21, 80); }
    // The 76 text columns of a window row.
    static std::string shown(int r) { return text_at(r, 2, 76); }
    // This assumes s has at most 76 characters; a longer s would make the subtraction wrap.
    static std::string padded(const std::string &s) { return s + std::string(76 - s.size(), ' '); }
};

TEST_F(ViewTest, NineteenLinesInAWindowOfHeight21)
{
    write("license.doc", numbered(300));
    run_out_of_keys(view);
    EXPECT_EQ(uint8_t(ch(4, 0)), 0xD5);
    EXPECT_EQ(uint8_t(ch(24, 79)), 0xBE);
    for (int r = 5; r <= 23; ++r) {
        char want[32];
        std::snprintf(want, sizeof want, "line %03d", r - 5);
        EXPECT_EQ(shown(r), padded(want)) << r;
        EXPECT_EQ(attr(r, 2), 0x07);
    }
    EXPECT_EQ(ch(11, 1), ' ');  // the please-wait box is gone
}

TEST_F(ViewTest, PagingKeys)
{
    struct page_case {
        const char *name;
        std::vector<int> keys;
        const char *row5;   // the first line shown
        const char *row23;  // the last row of the window
    };
    // A page is 19 rows, and PgDn moves by 18 so the last line of a page becomes the first of the
    // next. End puts the last 18 lines (282 to 299) on rows 5 to 22 and leaves row 23 blank.
    const page_case cases[] = {
        {"page down moves by 18", {KEY_PGDN}, "line 018", "line 036"},
        {"page down twice", {KEY_PGDN, KEY_PGDN}, "line 036", "line 054"},
        {"page up back", {KEY_PGDN, KEY_PGDN, KEY_PGUP}, "line 018", "line 036"},
        {"page up stops at the top", {KEY_PGDN, KEY_PGUP, KEY_PGUP}, "line 000", "line 018"},
        {"end shows the last 18 and a blank line", {KEY_END}, "line 282", ""},
        {"page down stops where end does", {KEY_END, KEY_UP, KEY_PGDN, KEY_PGDN}, "line 282", ""},
        {"home", {KEY_END, KEY_HOME}, "line 000", "line 018"},
        {"up at the top", {KEY_UP}, "line 000", "line 018"},
        {"down and up", {KEY_DOWN, KEY_DOWN, KEY_UP}, "line 001", "line 019"},
        {"other keys redraw only", {'a', KEY_LEFT, KEY_ENTER}, "line 000", "line 018"},
    };
    write("license.doc", numbered(300));
    for (const page_case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int k : c.keys)
            plat_mem_push_key(k);
        run_out_of_keys(view);
        EXPECT_EQ(shown(5), padded(c.row5));
        EXPECT_EQ(shown(23), padded(c.row23));
        // The file stays in place; only the display is restarted, so each case opens the file
        // afresh.
        disp_reset();
        disp_init(DISP_MODE_DIRECT);
    }
}

// Down scrolls beyond where End stops, but no further than the last line at the top: twenty Downs
// from 282 would reach 302, yet the view stops at 299.
TEST_F(ViewTest, DownGoesFurtherThanEnd)
{
    write("license.doc", numbered(300));
    plat_mem_push_key(KEY_END);
    for (int i = 0; i < 20; ++i)
        plat_mem_push_key(KEY_DOWN);
    run_out_of_keys(view);
    EXPECT_EQ(shown(5), padded("line 299"));
    EXPECT_EQ(shown(6), padded(""));
}

// A 150-character line becomes two display lines of 99 and 51 characters. Only 76 of the first 99
// are visible, and cell 78 stays blank next to the frame at 79.
TEST_F(ViewTest, LongLineIsShownAs99And51)
{
    std::string line;
    for (int i = 0; i < 150; ++i)
        line += char('0' + i % 10);
    write("license.doc", "first\n" + line + "\nlast\n");
    run_out_of_keys(view);
    EXPECT_EQ(shown(5), padded("first"));
    EXPECT_EQ(shown(6), line.substr(0, 76));            // 99 characters, cut at 76
    EXPECT_EQ(shown(7), padded(line.substr(99, 51)));   // the other 51
    EXPECT_EQ(shown(8), padded("last"));
    EXPECT_EQ(ch(6, 78), ' ');
    EXPECT_EQ(uint8_t(ch(6, 79)), 0xB3);
}

TEST_F(ViewTest, OnlyThe1014FirstDisplayLinesAreShown)
{
    write("license.doc", numbered(1100, "L"));
    keys({KEY_END});
    run_out_of_keys(view);
    // 1014 lines: End shows lines 996 to 1013, then a blank row.
    EXPECT_EQ(shown(5), padded("L996"));
    EXPECT_EQ(shown(22), padded("L1013"));
    EXPECT_EQ(shown(23), padded(""));
}

TEST_F(ViewTest, EmptyFileShowsAnEmptyWindow)
{
    write("license.doc", "");
    fill_pattern();
    const std::string before = cells();
    keys({KEY_PGDN, KEY_END, KEY_DOWN, KEY_UP, KEY_PGUP});
    run_out_of_keys(view);
    EXPECT_EQ(uint8_t(ch(4, 0)), 0xD5);
    for (int r = 5; r <= 23; ++r)
        EXPECT_EQ(text_at(r, 1, 78), std::string(78, ' ')) << r;

    // The second run checks that Esc on an empty file gives back every cell of the patterned
    // screen.
    disp_reset();
    disp_init(DISP_MODE_DIRECT);
    fill_pattern();
    keys({KEY_END, KEY_ESC});
    view();
    expect_cells(before);
}

TEST_F(ViewTest, FileThatCannotBeOpenedShowsNothing)
{
    fill_pattern();
    const std::string before = cells();
    // The missing file returns -1 and sets plat_errno to ENOENT without drawing anything.
    EXPECT_EQ(disp_view("C:\\NOFILE.DOC", 4, 0, 21, 80), -1);  // no key queued: must not wait
    EXPECT_EQ(plat_errno, ENOENT);
    expect_cells(before);
}

TEST_F(ViewTest, EscGivesBackTheScreenAndTheCursor)
{
    write("license.doc", numbered(40));
    fill_pattern();
    const std::string before = cells();
    disp_setcursor(2, 7);
    keys({KEY_PGDN, KEY_ESC});
    view();
    expect_cells(before);
    expect_cursor(2, 7);
}

// Tabs are measured on the screen: 'a' lands in column 2, so the tab goes to column 8, text column
// 6. The backspace then steps back onto 'c', and 'd' replaces it.
TEST_F(ViewTest, ControlCharactersStayInTheLine)
{
    write("license.doc", "a\tb\fc\bd\n" + std::string(75, 'x') + "\tY\n\f\nend\n");
    fill_pattern();
    const std::string before = cells();
    run_out_of_keys(view);
    // Tab to the next multiple of 8 on the screen; a form feed shows nothing;
    // a backspace steps back within the line.
    EXPECT_EQ(shown(5), padded("a     bd"));
    // A tab past the text columns fills them and stops there.
    EXPECT_EQ(shown(6), std::string(75, 'x') + " ");
    EXPECT_EQ(ch(6, 78), ' ');
    EXPECT_EQ(uint8_t(ch(6, 79)), 0xB3);
    EXPECT_EQ(shown(7), padded(""));
    EXPECT_EQ(shown(8), padded("end"));
    const std::string now = cells();
    // The four rows above the window must stay untouched, even by the control characters.
    EXPECT_EQ(now.substr(0, 4 * 160), before.substr(0, 4 * 160));
}

TEST_F(ViewTest, NarrowWindowAndAWindowLargerThanTheScreen)
{
    write("license.doc", numbered(30));
    run_out_of_keys([] { disp_view("C:\\LICENSE.DOC", 10, 30, 5, 10); });
    // Height 5: three lines; width 10: six text columns.
    for (int r = 11; r <= 13; ++r)
        EXPECT_EQ(text_at(r, 31, 8), " line 0 ") << r;
    EXPECT_EQ(uint8_t(ch(14, 30)), 0xD4);

    disp_reset();
    disp_init(DISP_MODE_DIRECT);
    run_out_of_keys([] { disp_view("C:\\LICENSE.DOC", 4, 0, 40, 200); });
    EXPECT_EQ(uint8_t(ch(0, 0)), 0xD5);
    EXPECT_EQ(uint8_t(ch(24, 79)), 0xBE);
    EXPECT_EQ(shown(1), padded("line 000"));
}

}  // namespace
