// Boxes, windows and output streams on the memory screen, cell by cell.
#include "disp_test_util.h"

#include <cstdio>

namespace {

using WindowTest = DispTest;

// Frame glyphs by position: corners, horizontal edge and vertical edge.
enum : uint8_t { TL = 0xD5, HZ = 0xCD, TR = 0xB8, VT = 0xB3, BL = 0xD4, BR = 0xBE };

// Checks the frame of the rectangle: glyphs and one attribute, and an
// interior (when interior_attr >= 0) of blanks in interior_attr.
void expect_frame(int top, int left, int height, int width, uint8_t frame_attr, int interior_attr = -1)
{
    // Corner tests run after the edge choice, so they override the edge glyph. An ASSERT inside
    // this helper returns only from the helper, not from the calling test.
    for (int r = top; r < top + height; r++)
        for (int c = left; c < left + width; c++) {
            bool edge_row = r == top || r == top + height - 1;
            bool edge_col = c == left || c == left + width - 1;
            uint8_t glyph = plat_mem_row(r)[static_cast<std::size_t>(c)];
            if (edge_row || edge_col) {
                uint8_t want = edge_row ? HZ : VT;
                if (r == top && c == left)
                    want = TL;
                else if (r == top && c == left + width - 1)
                    want = TR;
                else if (r == top + height - 1 && c == left)
                    want = BL;
                else if (r == top + height - 1 && c == left + width - 1)
                    want = BR;
                ASSERT_EQ(glyph, want) << r << "," << c;
                ASSERT_EQ(plat_mem_attr(r, c), frame_attr) << r << "," << c;
            } else if (interior_attr >= 0) {
                ASSERT_EQ(glyph, ' ') << r << "," << c;
                ASSERT_EQ(plat_mem_attr(r, c), interior_attr) << r << "," << c;
            }
        }
}

// Colour 6 maps to attribute 0x70 in the colour table, 14 to 0x0E and 13 to 0x07.
TEST_F(WindowTest, BoxDrawsFrameAndInteriorAndLeavesTheFrameColour)
{
    disp_box(0, 0, 4, 80, 6, 6);
    expect_frame(0, 0, 4, 80, 0x70, 0x70);
    EXPECT_EQ(disp_getattr(), 0x70);
    // The bottom-right cell of the screen is reachable without a scroll.
    fill_pattern();
    std::string top = row(0);
    // Rows 20 to 24 and columns 60 to 79 include the bottom-right cell. An unchanged row 0 shows
    // that drawing it did not scroll.
    disp_box(20, 60, 5, 20, 14, 13);
    expect_frame(20, 60, 5, 20, 0x0E, 0x07);
    EXPECT_EQ(row(0), top);
}

TEST_F(WindowTest, BoxWithNegativeInteriorLeavesItAlone)
{
    fill_pattern();
    std::string inside = row(5).substr(11, 8);
    // Frame colour 15 gives 0x07. An interior of -1 keeps the pattern inside.
    disp_box(4, 10, 4, 10, 15, -1);
    expect_frame(4, 10, 4, 10, 0x07);
    EXPECT_EQ(row(5).substr(11, 8), inside);
}

TEST_F(WindowTest, BoxWithoutFrameIsBlanksInTheInteriorColour)
{
    fill_pattern();
    // With frame -1, the whole 2 x 6 rectangle is blanks in colour 6 (0x70). The cell just right
    // of it keeps its pattern character.
    disp_box(3, 5, 2, 6, -1, 6);
    for (int r = 3; r < 5; r++)
        for (int c = 5; c < 11; c++) {
            EXPECT_EQ(ch(r, c), ' ');
            EXPECT_EQ(attr(r, c), 0x70);
        }
    EXPECT_NE(ch(3, 11), ' ');
}

TEST_F(WindowTest, OpenThenCloseGivesBackEveryCellAndTheCursor)
{
    fill_pattern();
    std::string before = cells();
    disp_setcursor(7, 9);
    // With no flags, the frame is drawn in 0x0E and the interior blanked in 0x07. Closing restores
    // both the cells and the cursor saved at open.
    disp_window *w = disp_window_open(5, 10, 8, 30, 0);
    expect_frame(5, 10, 8, 30, 0x0E, 0x07);
    disp_setcursor(6, 12);
    disp_puts("inside");
    disp_window_close(w);
    expect_cells(before);
    expect_cursor(7, 9);
    expect_visible(7, 9);
    EXPECT_EQ(disp_window_top(), nullptr);
}

TEST_F(WindowTest, FirstWindowDimsNothingAndClosingItHighlightsNothing)
{
    // This frame is not in the window list, so opening and closing a window leaves it untouched.
    disp_box(2, 2, 6, 20, 15, 13);  // a frame drawn by hand is no window
    std::string before = cells();
    disp_window *w = disp_window_open(10, 10, 5, 20, 0);
    expect_frame(2, 2, 6, 20, 0x07);
    disp_window_close(w);
    expect_cells(before);
}

TEST_F(WindowTest, CoveredFrameIsDimmedAndHighlightedAgain)
{
    disp_window *a = disp_window_open(2, 2, 12, 40, 0);
    expect_frame(2, 2, 12, 40, 0x0E, 0x07);
    // Opening B dims A's frame to 0x07 and links B after A; B becomes the top window.
    disp_window *b = disp_window_open(6, 20, 5, 30, 0);
    EXPECT_EQ(attr(2, 2), 0x07);    // A's corner
    EXPECT_EQ(attr(13, 10), 0x07);  // A's bottom edge
    EXPECT_EQ(attr(6, 20), 0x0E);   // B's corner
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->prev, a);
    EXPECT_EQ(disp_window_top(), b);
    // Closing B unlinks it and redraws A's frame in 0x0E.
    disp_window_close(b);
    expect_frame(2, 2, 12, 40, 0x0E, 0x07);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(disp_window_top(), a);
    disp_window_close(a);
}

TEST_F(WindowTest, KeepBelowFlagLeavesTheFrameBelowAlone)
{
    disp_window *a = disp_window_open(2, 2, 12, 40, 0);
    // A keep-below window neither dims the frame below when opened nor highlights it when closed.
    disp_window *b = disp_window_open(6, 20, 5, 30, DISP_WIN_KEEPBELOW);
    EXPECT_EQ(attr(2, 2), 0x0E);
    disp_window_close(b);
    EXPECT_EQ(attr(2, 2), 0x0E);
    // Dimmed by a plain window, A stays dimmed across a keep-below one.
    disp_window *c = disp_window_open(6, 20, 5, 30, 0);
    // D leaves A dimmed from C. Only closing C brings A's highlight back.
    disp_window *d = disp_window_open(8, 22, 3, 10, DISP_WIN_KEEPBELOW);
    EXPECT_EQ(attr(2, 2), 0x07);
    disp_window_close(d);
    EXPECT_EQ(attr(2, 2), 0x07);
    disp_window_close(c);
    EXPECT_EQ(attr(2, 2), 0x0E);
    disp_window_close(a);
}

TEST_F(WindowTest, FramelessWindowBelowIsNotRedrawn)
{
    fill_pattern();
    // A frameless window blanks its whole rectangle in 0x07; the row above keeps its pattern.
    disp_window *a = disp_window_open(2, 2, 12, 40, DISP_WIN_NOFRAME);
    for (int r = 2; r < 14; r++)
        for (int c = 2; c < 42; c++) {
            ASSERT_EQ(ch(r, c), ' ');
            ASSERT_EQ(attr(r, c), 0x07);
        }
    EXPECT_NE(ch(1, 2), ' ');
    std::string with_a = cells();
    // Because A has no frame, B's close leaves A's cells exactly as they were.
    disp_window *b = disp_window_open(20, 50, 3, 10, 0);
    disp_window_close(b);
    expect_cells(with_a);
    disp_window_close(a);
}

TEST_F(WindowTest, StreamAreaOfAFramedWindow)
{
    // The area drops the frame row at top and bottom (16 - 2 = 14 rows). On each side it drops the
    // frame column and one blank column (80 - 4 = 76). origin_cell is the cell index 10 * 80 + 2 =
    // 802.
    disp_window *w = disp_window_open(9, 0, 16, 80, 0);
    disp_stream s;
    disp_stream_bind(&s, w);
    EXPECT_EQ(s.top, 10);
    EXPECT_EQ(s.left, 2);
    EXPECT_EQ(s.height, 14);
    EXPECT_EQ(s.width, 76);
    EXPECT_EQ(s.row, 0);
    EXPECT_EQ(s.column, 0);
    EXPECT_EQ(s.origin_cell, 10 * 80 + 2);
    EXPECT_EQ(s.cursor_cell, s.origin_cell);
    disp_window_close(w);
}

TEST_F(WindowTest, StreamOfAFramelessWindowUsesTheWholeRectangle)
{
    disp_window *w = disp_window_open(3, 4, 5, 6, DISP_WIN_NOFRAME);
    disp_stream s;
    disp_stream_bind(&s, w);
    EXPECT_EQ(s.top, 3);
    EXPECT_EQ(s.left, 4);
    EXPECT_EQ(s.height, 5);
    EXPECT_EQ(s.width, 6);
    // Eight characters in a width of 6 wrap after "abcdef".
    disp_stream_printf(&s, "abcdefgh");
    EXPECT_EQ(row(3).substr(4, 6), "abcdef");
    EXPECT_EQ(row(4).substr(4, 2), "gh");
    disp_window_close(w);
}

// The window covers rows 9 to 24 over the full width; its area is rows 10 to 23, columns 2 to 77.
// Colour 0 gives attribute 0x07. TearDown closes the window before the base resets the display.
class StreamTest : public DispTest {
protected:
    void SetUp() override
    {
        DispTest::SetUp();
        fill_pattern();
        w = disp_window_open(9, 0, 16, 80, 0);
        disp_stream_bind(&s, w);
        disp_setcolour(0);
    }
    void TearDown() override
    {
        disp_window_close(w);
        DispTest::TearDown();
    }
    disp_window *w = nullptr;
    disp_stream s;
};

TEST_F(StreamTest, FullRowWrapsToColumnZeroOfTheNextRow)
{
    std::string line(76, 'x');
    // 76 characters fill the row exactly. The cursor wraps at once to row 1, column 0, which is
    // cell 11 * 80 + 2.
    disp_stream_printf(&s, "%s", line.c_str());
    EXPECT_EQ(row(10).substr(2, 76), line);
    EXPECT_EQ(s.row, 1);
    EXPECT_EQ(s.column, 0);
    EXPECT_EQ(s.cursor_cell, 11 * 80 + 2);
    expect_cursor(11, 2);
    expect_visible(11, 2);
    disp_stream_putc(&s, 'y');
    EXPECT_EQ(ch(11, 2), 'y');
}

TEST_F(StreamTest, FullBottomRowScrollsAtOnce)
{
    for (int i = 0; i < 13; i++)
        disp_stream_printf(&s, "line %d\n", i);
    std::string line(76, 'z');
    disp_stream_printf(&s, "%s", line.c_str());
    EXPECT_EQ(s.row, 13);
    EXPECT_EQ(s.column, 0);
    EXPECT_EQ(row(22).substr(2, 76), line);
    EXPECT_EQ(row(23).substr(2, 76), std::string(76, ' '));
    EXPECT_EQ(row(10).substr(2, 6), "line 1");
    expect_cursor(23, 2);
}

TEST_F(StreamTest, LineFeedOnTheBottomRowScrollsOnlyTheArea)
{
    uint8_t *cells_p = plat_screen_cells();
    // Columns 0 and 79 are the frame columns. The scroll must leave these marks, and the blank
    // columns 1 and 78, in place.
    cells_p[(12 * 80 + 0) * 2] = '#';  // inside the window, outside the area
    cells_p[(12 * 80 + 79) * 2] = '#';
    std::string frame_top = row(9);
    std::string frame_bottom = row(24);
    std::string above = row(8);
    disp_stream_printf(&s, "first\n");
    for (int i = 0; i < 13; i++)
        disp_stream_printf(&s, "%d\n", i);
    EXPECT_EQ(row(10).substr(2, 2), "0 ");
    EXPECT_EQ(row(9), frame_top);
    EXPECT_EQ(row(24), frame_bottom);
    EXPECT_EQ(row(8), above);
    EXPECT_EQ(ch(12, 0), '#');
    EXPECT_EQ(ch(12, 1), ' ');
    EXPECT_EQ(ch(12, 79), '#');
    EXPECT_EQ(ch(12, 78), ' ');
    EXPECT_EQ(s.row, 13);
}

TEST_F(StreamTest, FormFeedClearsOnlyTheArea)
{
    disp_stream_printf(&s, "some text\nmore");
    disp_setattr(0x1F);
    // Only the area is blanked, in the current 0x1F. The frame stays 0x0E, the blank columns 1 and
    // 78 stay 0x07, and the cursor goes to the area's origin.
    disp_stream_printf(&s, "\f");
    for (int r = 10; r < 24; r++)
        for (int c = 2; c < 78; c++) {
            ASSERT_EQ(ch(r, c), ' ');
            ASSERT_EQ(attr(r, c), 0x1F);
        }
    expect_frame(9, 0, 16, 80, 0x0E);
    EXPECT_EQ(attr(10, 1), 0x07);
    EXPECT_EQ(attr(10, 78), 0x07);
    expect_cursor(10, 2);
}

TEST_F(StreamTest, TabsCountWithinTheArea)
{
    // Tab stops are multiples of 8 counted from the area's column 0. "ab" ends at 2, the tab
    // reaches 8 for 'c', and the next tab reaches 16 for 'd'.
    disp_stream_printf(&s, "ab\tc\td");
    EXPECT_EQ(row(10).substr(2, 18), "ab      c       d ");
    // A stop past the width ends where the blanks wrap.
    disp_stream_printf(&s, "\r%s\t", std::string(74, '-').c_str());
    EXPECT_EQ(s.row, 1);
    EXPECT_EQ(s.column, 0);
    EXPECT_EQ(row(10).substr(76, 2), "  ");
}

TEST_F(StreamTest, BackspaceAndCarriageReturnStayInTheRow)
{
    // The backspace moves column 3 to 2 without erasing. The visible cursor is area column 2 plus
    // the left of 2, giving screen column 4.
    disp_stream_printf(&s, "abc\b");
    EXPECT_EQ(s.column, 2);
    expect_visible(10, 4);
    // X overwrites 'c', the carriage return goes to column 0, and Y overwrites 'a'.
    disp_stream_printf(&s, "X\rY");
    EXPECT_EQ(row(10).substr(2, 3), "YbX");
    disp_stream_printf(&s, "\r\b");
    // A backspace at column 0 stays there.
    EXPECT_EQ(s.column, 0);
}

TEST_F(StreamTest, ScreenOutputContinuesAtTheStreamCursor)
{
    // 16 characters from column 2 put the screen cursor at column 18, where disp_printf then
    // continues.
    disp_stream_printf(&s, "INSTALL: error: ");
    expect_cursor(10, 18);
    expect_visible(10, 18);
    disp_printf("more");
    EXPECT_EQ(row(10).substr(2, 20), "INSTALL: error: more");
}

TEST_F(StreamTest, CharactersTakeTheCurrentAttribute)
{
    // Each character takes the attribute current when it is written.
    disp_setattr(0x1E);
    disp_stream_putc(&s, 'a');
    disp_setattr(0x4F);
    disp_stream_putc(&s, 'b');
    EXPECT_EQ(attr(10, 2), 0x1E);
    EXPECT_EQ(attr(10, 3), 0x4F);
}

TEST_F(StreamTest, PrintfCutsAt2047Characters)
{
    std::string text(3000, 'q');
    // Only 2047 of the characters are written and counted. 2047 is 26 rows of 76 (1976) plus 71.
    EXPECT_EQ(disp_stream_printf(&s, "%s", text.c_str()), 2047);
    // 2047 = 26 rows of 76 and 71 more: the area scrolled and the cursor
    // stands after the 71st character of its bottom row.
    EXPECT_EQ(s.row, 13);
    EXPECT_EQ(s.column, 71);
}

TEST_F(WindowTest, UnboundStreamWritesNothing)
{
    std::string before = cells();
    // A stream never bound to a window still counts its six characters but changes no cell.
    disp_stream s;
    EXPECT_EQ(disp_stream_printf(&s, "text\n\f"), 6);
    expect_cells(before);
}

TEST_F(WindowTest, WindowReachingOffTheScreenStaysInsideTheBuffer)
{
    fill_pattern();
    std::string before = cells();
    // The area is clipped to the screen: rows 21 to 24 (25 - 21 = 4) and columns 72 to 79 (80 - 72
    // = 8).
    disp_window *w = disp_window_open(20, 70, 10, 20, 0);
    disp_stream s;
    disp_stream_bind(&s, w);
    EXPECT_EQ(s.top, 21);
    EXPECT_EQ(s.left, 72);
    EXPECT_EQ(s.height, 4);
    EXPECT_EQ(s.width, 8);
    disp_stream_printf(&s, "%s", std::string(100, 'w').c_str());
    EXPECT_EQ(row(24).substr(72, 8), "wwww    ");  // 100 = 12 rows of 8, and 4
    // The frame ran on past the right edge into the rows below, as it
    // would on the PC; the rectangle itself comes back.
    disp_window_close(w);
    // Compares only the part of the window's rectangle that lies on the screen, rows 20 to 24 and
    // columns 70 to 79.
    std::string now = cells();
    for (int r = 20; r < 25; r++)
        for (int c = 70; c < 80; c++)
            for (int b = 0; b < 2; b++) {
                std::size_t at = static_cast<std::size_t>((r * 80 + c) * 2 + b);
                ASSERT_EQ(now[at], before[at]) << r << "," << c;
            }
}

}  // namespace
