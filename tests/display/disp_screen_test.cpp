// The screen driver on the memory screen, cell by cell.
#include "disp_test_util.h"

#include <cstdint>
#include <cstring>

// Under AddressSanitizer an impossible allocation must come back empty, as
// it does from the plain heap, so that the out-of-memory path can be tried.
extern "C" const char *__asan_default_options();
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {

using ScreenTest = DispTest;

TEST_F(ScreenTest, InitTakesTheCursorOfThePreviousProgramAndNormalColour)
{
    plat_cursor_set(6, 12);
    disp_setattr(0x4F);
    disp_init(DISP_MODE_DIRECT);
    EXPECT_EQ(disp_screen.rows, 25);
    EXPECT_EQ(disp_screen.columns, 80);
    EXPECT_EQ(disp_screen.screen_size, 4000);
    EXPECT_EQ(disp_screen.buffer, plat_screen_cells());
    EXPECT_EQ(disp_getattr(), 0x07);
    expect_cursor(6, 12);
    disp_putc('x');
    EXPECT_EQ(ch(6, 12), 'x');
}

TEST_F(ScreenTest, InitTakesTallScreensAndKeepsMargins)
{
    plat_screen_open_memory(43, 80);
    disp_screen.top_margin = 4;
    disp_screen.bottom_margin = 3;
    disp_init(DISP_MODE_DIRECT);
    EXPECT_EQ(disp_screen.rows, 43);
    EXPECT_EQ(disp_screen.top_margin, 4);
    EXPECT_EQ(disp_screen.bottom_margin, 3);
}

TEST_F(ScreenTest, InitWithoutASupportedKindIsFatal)
{
    for (int modes : {0, 4, 8}) {
        plat_mem_clear_output();
        try {
            disp_init(modes);
            FAIL() << "returned for modes " << modes;
        } catch (const plat_exit_called &e) {
            EXPECT_EQ(e.status, 255);
        }
        EXPECT_EQ(plat_mem_stderr(), "disp2: display mode not supported (program aborted)\n");
    }
}

TEST_F(ScreenTest, BackspaceMovesBackWithoutErasing)
{
    disp_puts("abc\b");
    EXPECT_EQ(row(0).substr(0, 4), "abc ");
    expect_cursor(0, 2);
    expect_visible(0, 2);
}

TEST_F(ScreenTest, BackspaceAtColumnZeroChangesNothing)
{
    disp_setcursor(3, 0);
    plat_cursor_set(10, 10);  // where a stray move would show
    disp_putc('\b');
    expect_cursor(3, 0);
    expect_visible(10, 10);
}

TEST_F(ScreenTest, TabWritesBlanksToTheNextStopWithoutMovingTheVisibleCursor)
{
    disp_puts("xxxxxxxxxxxxxxxxxxxx");
    disp_setcursor(0, 0);
    disp_puts("ab\tc");
    EXPECT_EQ(row(0).substr(0, 10), "ab      cx");
    expect_cursor(0, 9);
    disp_setcursor(1, 8);
    disp_setattr(0x1F);
    disp_putc('\t');
    expect_cursor(1, 16);
    EXPECT_EQ(attr(1, 8), 0x1F);
    EXPECT_EQ(attr(1, 15), 0x1F);
    EXPECT_EQ(attr(1, 16), 0x07);
    expect_visible(1, 8);
}

TEST_F(ScreenTest, TabInTheLastStopEndsAtTheRightEdge)
{
    disp_setcursor(2, 75);
    disp_putc('\t');
    expect_cursor(2, 79);
    EXPECT_EQ(ch(3, 0), ' ');
    EXPECT_EQ(row(0), std::string(80, ' '));
}

TEST_F(ScreenTest, LineFeedOnTheBottomRowScrollsTheWholeScreen)
{
    fill_pattern();
    std::string before = cells();
    disp_setattr(0x1E);
    disp_setcursor(24, 5);
    disp_putc('\n');
    std::string after = cells();
    EXPECT_EQ(after.substr(0, 24 * 160), before.substr(160, 24 * 160));
    for (int c = 0; c < 80; c++) {
        EXPECT_EQ(ch(24, c), ' ');
        EXPECT_EQ(attr(24, c), 0x1E);
    }
    expect_cursor(24, 0);
    expect_visible(24, 0);
}

TEST_F(ScreenTest, LineFeedAndCarriageReturnReposition)
{
    disp_setcursor(3, 10);
    disp_putc('\n');
    expect_cursor(4, 0);
    expect_visible(4, 0);
    disp_puts("abc\r");
    expect_cursor(4, 0);
    expect_visible(4, 0);
}

TEST_F(ScreenTest, FormFeedBlanksEveryCellAndHomes)
{
    fill_pattern();
    disp_setattr(0x3A);
    disp_setcursor(9, 9);
    disp_putc('\f');
    for (int r = 0; r < 25; r++)
        for (int c = 0; c < 80; c++) {
            ASSERT_EQ(ch(r, c), ' ');
            ASSERT_EQ(attr(r, c), 0x3A);
        }
    expect_cursor(0, 0);
    expect_visible(0, 0);
}

TEST_F(ScreenTest, OtherControlCodesAreStoredAsCharacters)
{
    const char codes[] = {0, 1, 7, 11, 14, 27, 31, 127};
    for (char code : codes)
        disp_putc(static_cast<uint8_t>(code));
    EXPECT_EQ(row(0).substr(0, sizeof codes), std::string(codes, sizeof codes));
    expect_cursor(0, static_cast<int>(sizeof codes));
}

TEST_F(ScreenTest, BottomRightCellIsWrittenWithoutScrolling)
{
    fill_pattern();
    std::string top = row(0);
    disp_setcursor(24, 79);
    disp_putc('Z');
    EXPECT_EQ(ch(24, 79), 'Z');
    EXPECT_EQ(row(0), top);
    expect_cursor(24, 79);
    // A further character would lie past the last cell: it is dropped.
    std::string before = cells();
    disp_putc('Q');
    disp_puts("more text past the end");
    expect_cells(before);
    expect_cursor(24, 79);
    // A carriage return brings cursor and cell together again.
    disp_putc('\r');
    disp_putc('R');
    EXPECT_EQ(ch(24, 0), 'R');
}

TEST_F(ScreenTest, RightEdgeHoldsTheColumnWhileTheCellRunsOn)
{
    disp_setcursor(3, 79);
    disp_puts("AB");
    EXPECT_EQ(ch(3, 79), 'A');
    EXPECT_EQ(ch(4, 0), 'B');
    expect_cursor(3, 79);
    disp_putc('\n');
    expect_cursor(4, 0);
    disp_putc('C');
    EXPECT_EQ(ch(4, 0), 'C');
}

TEST_F(ScreenTest, PositionsOffTheScreenWriteNothing)
{
    std::string before = cells();
    disp_setcursor(30, 5);
    disp_puts("xyz");
    disp_setcursor(-3, 0);
    disp_puts("xyz");
    disp_setcursor(0, -200);
    disp_puts("xyz");
    expect_cells(before);
    // The visible cursor cannot leave the screen.
    disp_setcursor(40, 100);
    expect_visible(24, 79);
    // A line feed below the screen scrolls once and lands on the bottom row.
    disp_putc('\n');
    expect_cursor(24, 0);
}

TEST_F(ScreenTest, ColourTable)
{
    const uint8_t expected[16] = {0x07, 0x70, 0x01, 0x0E, 0x70, 0x0E, 0x70, 0x07,
                                  0x70, 0x0E, 0x70, 0x0E, 0x07, 0x07, 0x0E, 0x07};
    for (int i = 0; i < 16; i++) {
        disp_setcolour(i);
        EXPECT_EQ(disp_getattr(), expected[i]) << i;
        disp_setcolour(i + 16);
        EXPECT_EQ(disp_getattr(), expected[i]) << i + 16;
    }
    disp_setcolour(10);
    disp_putc('s');
    EXPECT_EQ(attr(0, 0), 0x70);
    disp_setattr(0x5C);
    EXPECT_EQ(disp_getattr(), 0x5C);
}

TEST_F(ScreenTest, PutsNRepeatsAndIgnoresCountsBelowOne)
{
    disp_puts_n("ab", 0);
    disp_puts_n("ab", -4);
    expect_cursor(0, 0);
    EXPECT_EQ(row(0), std::string(80, ' '));
    disp_puts_n("ab", 3);
    EXPECT_EQ(row(0).substr(0, 7), "ababab ");
}

TEST_F(ScreenTest, PrintfWritesControlCharactersAndCounts)
{
    EXPECT_EQ(disp_printf("%s %d\n%c|", "ab", 42, 0), 8);
    EXPECT_EQ(row(0).substr(0, 6), "ab 42 ");
    EXPECT_EQ(row(1).substr(0, 2), std::string("\0|", 2));
}

TEST_F(ScreenTest, PrintfCutsAt4095Characters)
{
    std::string text;
    for (int i = 0; i < 5000; i++)
        text.push_back(static_cast<char>('a' + i % 26));
    disp_setcursor(24, 0);
    EXPECT_EQ(disp_printf("%s", text.c_str()), 4095);
    expect_cursor(24, 79);
    disp_setcursor(0, 0);
    std::string nl(4100, '\n');
    EXPECT_EQ(disp_printf("%sX", nl.c_str()), 4095);
    // Every line feed ran on the bottom row: the X was cut.
    EXPECT_EQ(row(24).find('X'), std::string::npos);
}

// The keys as the platform's queue hands them over (its order, and the end of
// the run once it is empty, are tests/platform's), split and rejoined here.
TEST_F(ScreenTest, KeysComeAsAsciiOrScanCodeTimes256)
{
    plat_mem_push_key(0x4800);  // Up: ASCII 0, scan 0x48
    plat_mem_push_key(0x1E61);  // a with its scan code
    plat_mem_push_key(0x011B);  // Esc
    plat_mem_push_key(KEY_CTRL_END);
    plat_mem_push_text("\r\t");
    EXPECT_EQ(disp_getkey(), KEY_UP);
    EXPECT_EQ(disp_getkey(), 97);
    EXPECT_EQ(disp_getkey(), KEY_ESC);
    EXPECT_EQ(disp_getkey(), 0x7500);
    EXPECT_EQ(disp_getkey(), KEY_ENTER);
    EXPECT_EQ(disp_getkey(), KEY_TAB);
}

TEST_F(ScreenTest, FatalWritesItsLineToStandardErrorAndExits255)
{
    try {
        disp_fatal("out of windows");
        FAIL();
    } catch (const plat_exit_called &e) {
        EXPECT_EQ(e.status, 255);
    }
    EXPECT_EQ(plat_mem_stderr(), "disp2: out of windows (program aborted)\n");
    EXPECT_EQ(plat_mem_stdout(), "");
}

TEST_F(ScreenTest, FatalWithAVeryLongTextStillEndsTheLine)
{
    std::string text(2000, 'x');
    EXPECT_THROW(disp_fatal(text.c_str()), plat_exit_called);
    std::string err = plat_mem_stderr();
    EXPECT_EQ(err.substr(0, 7), "disp2: ");
    EXPECT_EQ(err.back(), '\n');
}

TEST_F(ScreenTest, AllocationFailureEndsWith255)
{
    try {
        disp_alloc(SIZE_MAX / 2);
        FAIL();
    } catch (const plat_exit_called &e) {
        EXPECT_EQ(e.status, 255);
    }
    EXPECT_EQ(plat_mem_stderr(), "Not enough memory");
}

// Every allocation the display makes on its own behalf ends the run the same
// way when the heap is exhausted, the first one and the later ones alike.
TEST_F(ScreenTest, EveryDisplayAllocationEndsWith255WhenTheHeapIsExhausted)
{
    disp_stream s;
    const struct {
        const char *what;
        long fail_at;
        void (*run)(disp_stream *s);
    } cases[] = {
        {"window record", 1, [](disp_stream *) { disp_window_open(2, 2, 5, 20, 0); }},
        {"window's saved cells", 2, [](disp_stream *) { disp_window_open(2, 2, 5, 20, 0); }},
        {"format buffer", 1, [](disp_stream *) { disp_printf("%d", 1); }},
        {"stream text", 1, [](disp_stream *st) { disp_stream_printf(st, "%s", "x"); }},
    };
    for (const auto &c : cases) {
        SetUp();
        plat_mem_clear_output();
        util_alloc_fail_at(c.fail_at);
        try {
            c.run(&s);
            ADD_FAILURE() << c.what << ": returned";
        } catch (const plat_exit_called &e) {
            EXPECT_EQ(e.status, 255) << c.what;
        }
        EXPECT_EQ(plat_mem_stderr(), "Not enough memory") << c.what;
        TearDown();
    }
}

// The base's one seam counts every module's allocations: one made by the
// base itself comes first, the display's next one ends the run the
// display's way, and the base's own end is its 126 with its report.
TEST_F(ScreenTest, OneSeamCountsEveryModulesAllocations)
{
    util_set_sink(nullptr, nullptr);  // the base's report on standard output
    util_alloc_fail_at(2);
    void *first = util_alloc(16, ALLOC_FATAL);
    try {
        disp_window_open(2, 2, 5, 20, 0);
        ADD_FAILURE() << "returned";
    } catch (const plat_exit_called &e) {
        EXPECT_EQ(e.status, 255);
    }
    util_free(first);
    EXPECT_EQ(plat_mem_stderr(), "Not enough memory");

    plat_mem_clear_output();
    util_alloc_fail_at(1);
    try {
        util_alloc(16, ALLOC_FATAL);
        ADD_FAILURE() << "returned";
    } catch (const plat_exit_called &e) {
        EXPECT_EQ(e.status, 126);
    }
    EXPECT_EQ(plat_mem_stdout(), "failed to allocate 16 bytes\n");
    EXPECT_EQ(plat_mem_stderr(), "");
}

TEST_F(ScreenTest, BiosKindWritesThroughTheTeletype)
{
    disp_init(DISP_MODE_BIOS);
    disp_setcursor(2, 0);
    disp_setattr(0x1E);
    disp_puts("ab\ncd\tx");
    EXPECT_EQ(row(2).substr(0, 2), "ab");
    EXPECT_EQ(attr(2, 0), 0x1E);
    EXPECT_EQ(row(3).substr(0, 9), "cd      x");
    expect_cursor(3, 9);
    EXPECT_EQ(attr(3, 4), 0x1E);  // a tab's blanks take the attribute too
    disp_setcursor(5, 76);
    disp_puts("\tw");
    EXPECT_EQ(row(5).substr(76, 4), "    ");
    EXPECT_EQ(ch(6, 0), 'w');
    disp_putc('\f');
    EXPECT_EQ(row(2), std::string(80, ' '));
    expect_cursor(0, 0);
}

}  // namespace
