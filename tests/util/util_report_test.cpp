// Message reporting, the output stream and guarded allocation on the memory
// screen.
#include "util/util.h"

#include "display/disp.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// The tables below give util_report its format from a row, each row
// checked by the output it makes; the compiler cannot see through that.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

namespace {

class UtilTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat_screen_open_memory(25, 80);
        disp_reset();
        disp_report_on_screen("INSTALL");
        disp_init(DISP_MODE_DIRECT);
        util_set_tee(nullptr);
        util_alloc_fail_at(0);
    }
    void TearDown() override
    {
        util_alloc_fail_at(0);
        util_set_tee(nullptr);
        disp_reset();
    }
    // The installer's output window: rows 9 to the bottom, full width.
    void bind_output_window() { disp_report_window(disp_window_open(9, 0, 16, 80, 0)); }
    static std::string row(int r) { return plat_mem_row(r); }
};

TEST_F(UtilTest, SeverityLetterChoosesTheWord)
{
    struct {
        const char *msg;
        const char *head;
        const char *text;
    } cases[] = {
        {"wlow on %s\n", "INSTALL: warning: ", "low on disk\n"},
        {"earchive %s does not exist\n", "INSTALL: error: ", "archive disk does not exist\n"},
        {"fgiving up on %s\n", "INSTALL: abend: ", "giving up on disk\n"},
        // Upper case is no severity letter: the first character is lost.
        {"Ewhat %s\n", "INSTALL: \a???: ", "what disk\n"},
        {"xtext %s\n", "INSTALL: \a???: ", "text disk\n"},
    };
    for (const auto &c : cases) {
        SetUp();
        bind_output_window();
        util_report(c.msg, "disk");  // returns, whatever the severity
        EXPECT_EQ(row(10).substr(2, std::string(c.head).size()), c.head) << c.msg;
        EXPECT_EQ(plat_mem_stdout(), c.text) << c.msg;
        TearDown();
    }
}

TEST_F(UtilTest, HeadInTheWindowTextOnTheConsole)
{
    bind_output_window();
    disp_setcolour(13);
    util_report("earchive %s does not exist\n", "A:\\DRALDATA.ZUB");
    EXPECT_EQ(row(10).substr(2, 16), "INSTALL: error: ");
    // The console text follows at the visible cursor, which the stream left
    // after the head.
    EXPECT_EQ(row(10).substr(18, 37), "archive A:\\DRALDATA.ZUB does not exis");
    int r = 0;
    int c = 0;
    plat_cursor_get(&r, &c);
    EXPECT_EQ(r, 11);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(plat_mem_stdout(), "archive A:\\DRALDATA.ZUB does not exist\n");
}

TEST_F(UtilTest, ReportTextIsNotFormattedAgain)
{
    bind_output_window();
    util_report_text("wfile 100% done, %s stays\n");
    EXPECT_EQ(row(10).substr(2, 18), "INSTALL: warning: ");
    EXPECT_EQ(plat_mem_stdout(), "file 100% done, %s stays\n");
}

TEST_F(UtilTest, HeadBeforeTheStreamIsBoundGoesToTheVisibleCursor)
{
    disp_setcursor(6, 0);
    util_report("ffailed to allocate %li bytes\n", 12L);
    EXPECT_EQ(row(6).substr(0, 39), "INSTALL: abend: failed to allocate 12 b");
    EXPECT_EQ(plat_mem_stdout(), "failed to allocate 12 bytes\n");
    int r = 0;
    int c = 0;
    plat_cursor_get(&r, &c);
    EXPECT_EQ(r, 7);
    EXPECT_EQ(c, 0);
}

TEST_F(UtilTest, HeadWithNoScreenIsDropped)
{
    disp_reset();  // no screen driver: nowhere on the screen to put it
    util_report("wnothing %d\n", 1);
    EXPECT_EQ(plat_mem_stdout(), "nothing 1\n");
}

TEST_F(UtilTest, FatalAllocationOfZeroBytesEndsWith126)
{
    bind_output_window();
    try {
        util_alloc(0, ALLOC_FATAL);
        FAIL() << "returned";
    } catch (const plat_exit_called &e) {
        EXPECT_EQ(e.status, 126);
    }
    EXPECT_EQ(row(10).substr(2, 16), "INSTALL: abend: ");
    EXPECT_EQ(plat_mem_stdout(), "failed to allocate 0 bytes\n");
}

TEST_F(UtilTest, TriedAllocationOfZeroBytesWarnsAndReturnsNone)
{
    bind_output_window();
    EXPECT_EQ(util_alloc(0, ALLOC_TRY), nullptr);
    EXPECT_EQ(row(10).substr(2, 18), "INSTALL: warning: ");
    EXPECT_EQ(plat_mem_stdout(), "failed to allocate 0 bytes; continued\n");
}

TEST_F(UtilTest, ExhaustedHeapTakesTheFailurePathOfTheMode)
{
    bind_output_window();
    util_alloc_fail_at(2);
    void *first = util_alloc(16, ALLOC_FATAL);
    ASSERT_NE(first, nullptr);
    try {
        util_alloc(31744, ALLOC_FATAL);
        FAIL() << "returned";
    } catch (const plat_exit_called &e) {
        EXPECT_EQ(e.status, 126);
    }
    EXPECT_EQ(plat_mem_stdout(), "failed to allocate 31744 bytes\n");
    plat_mem_clear_output();
    util_alloc_fail_at(1);
    EXPECT_EQ(util_alloc(31744, ALLOC_TRY), nullptr);
    EXPECT_EQ(plat_mem_stdout(), "failed to allocate 31744 bytes; continued\n");
    void *again = util_alloc(8, ALLOC_TRY);  // the seam fired once
    EXPECT_NE(again, nullptr);
    util_free(first);
    util_free(again);
}

TEST_F(UtilTest, FreeOfNoBlockAndRealloc)
{
    util_free(nullptr);
    char *p = static_cast<char *>(util_alloc(4, ALLOC_FATAL));
    p[3] = 'z';
    p = static_cast<char *>(util_realloc(p, 4096));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[3], 'z');
    util_free(p);
    EXPECT_EQ(plat_mem_stdout(), "");
}

TEST_F(UtilTest, OutPrintfWritesIntoTheStreamAndCuts)
{
    bind_output_window();
    EXPECT_EQ(out_printf("%s: %s", "Extracting", "C:\\DRAL\\A.TXT"), 25);
    EXPECT_EQ(row(10).substr(2, 25), "Extracting: C:\\DRAL\\A.TXT");
    std::string big(5000, 'k');
    EXPECT_EQ(out_printf("%s", big.c_str()), 2047);
}

TEST_F(UtilTest, OutPrintfBeforeBindingShowsNothing)
{
    std::string before = row(0);
    EXPECT_EQ(out_printf("lost %d", 1), 6);
    EXPECT_EQ(row(0), before);
}

TEST_F(UtilTest, MlPrintfWritesToTheConsoleAndIgnoresTheClass)
{
    disp_setcursor(6, 0);
    disp_synccursor();
    EXPECT_EQ(ml_printf(6, "ml: %s(%d): syntax error\n", "install.ml", 12), 33);
    EXPECT_EQ(ml_printf(1, "%s", ""), 0);
    EXPECT_EQ(plat_mem_stdout(), "ml: install.ml(12): syntax error\n");
    EXPECT_EQ(row(6).substr(0, 32), "ml: install.ml(12): syntax error");
}

// The base on its own: whatever sink a program binds gets every report,
// under the name the program gave, and every output; the tee beside it gets
// them too, first. With no sink bound, heads and the stream's output are
// dropped and the rest reaches standard output.
TEST_F(UtilTest, ReportsAndOutputGoToTheBoundSinkAndTheTee)
{
    static std::string seen;
    static const util_sink capture = {
        [](char letter, std::string_view head, std::string_view text) {
            seen +=
                "[report " + std::string(1, letter) + " " + std::string(head) + "|" + std::string(text) + "]";
        },
        [](util_output_kind kind, std::string_view text) {
            seen += "[out " + std::to_string(kind) + ":" + std::string(text) + "]";
            return 1;
        },
    };
    static const util_sink tee = {
        [](char letter, std::string_view, std::string_view text) {
            seen += "[tee " + std::string(1, letter) + ":" + std::string(text) + "]";
        },
        nullptr,  // output is not the tee's
    };
    seen.clear();
    util_set_sink(&capture, "SETUP");
    util_set_tee(&tee);
    EXPECT_EQ(out_printf("%d files", 3), 1);  // what the sink says it took
    util_report("wlow on %s\n", "disk");
    util_report_text("Xodd\n");
    util_stdout_text("  ");
    EXPECT_EQ(ml_printf(6, "ml: %s", "x"), 5);
    EXPECT_EQ(seen, "[out 0:3 files]"
                    "[tee w:low on disk\n][report w SETUP: warning: |low on disk\n]"
                    "[tee X:odd\n][report X SETUP: \a???: |odd\n]"
                    "[out 1:  ][out 2:ml: x]");
    EXPECT_EQ(plat_mem_stdout(), "");

    seen.clear();
    util_set_sink(nullptr, nullptr);
    EXPECT_EQ(out_printf("%d files", 3), 7);
    util_report("eno %s\n", "sink");
    util_stdout_text("  ");
    ml_printf(1, "ml: y\n");
    EXPECT_EQ(seen, "[tee e:no sink\n]");
    EXPECT_EQ(plat_mem_stdout(), "no sink\n  ml: y\n");
    std::string screen_rows;
    for (int r = 0; r < 25; ++r)
        screen_rows += row(r);
    EXPECT_EQ(screen_rows.find("INSTALL"), std::string::npos);
}

// A tool with no screen: console mode.
class ConsoleTest : public UtilTest {
protected:
    void SetUp() override
    {
        UtilTest::SetUp();
        util_console_mode("zub");
    }
    void TearDown() override
    {
        util_console_mode(nullptr);
        UtilTest::TearDown();
    }
};

TEST_F(ConsoleTest, ReportGoesWholeToStandardErrorUnderTheProgramName)
{
    bind_output_window();  // a bound stream is not used either
    std::string window_before = row(10);
    struct {
        const char *msg;
        const char *err;
    } cases[] = {
        {"earchive %s does not exist\n", "zub: error: archive A:\\X.ZUB does not exist\n"},
        {"wlow on %s\n", "zub: warning: low on A:\\X.ZUB\n"},
        {"fgiving up on %s\n", "zub: abend: giving up on A:\\X.ZUB\n"},
    };
    for (const auto &c : cases) {
        plat_mem_clear_output();
        util_report(c.msg, "A:\\X.ZUB");
        EXPECT_EQ(plat_mem_stderr(), c.err) << c.msg;
        EXPECT_EQ(plat_mem_stdout(), "") << c.msg;
    }
    plat_mem_clear_output();
    util_report_text("wfile 100% done, %s stays\n");
    EXPECT_EQ(plat_mem_stderr(), "zub: warning: file 100% done, %s stays\n");
    EXPECT_EQ(row(10), window_before);

    // Back to the installer: the head goes into the window again.
    util_console_mode(nullptr);
    disp_report_on_screen("INSTALL");
    plat_mem_clear_output();
    util_report("eagain\n");
    EXPECT_EQ(row(10).substr(2, 16), "INSTALL: error: ");
    EXPECT_EQ(plat_mem_stdout(), "again\n");
    EXPECT_EQ(plat_mem_stderr(), "");
}

TEST_F(ConsoleTest, OutPrintfWritesUtf8ToStandardOutputUncut)
{
    // Code page 437 letters and signs become UTF-8; controls stay.
    EXPECT_EQ(out_printf("%s\t%s\n", "\x9a" "BER \x80\xe1", "\xb0\xff|\xfe"), 13);
    EXPECT_EQ(plat_mem_stdout(), "\xc3\x9c" "BER \xc3\x87\xc3\x9f\t\xe2\x96\x91\xc2\xa0|\xe2\x96\xa0\n");
    EXPECT_EQ(plat_mem_stderr(), "");
    plat_mem_clear_output();
    std::string big(5000, 'k');
    EXPECT_EQ(out_printf("%s", big.c_str()), 5000);
    EXPECT_EQ(plat_mem_stdout(), big);
}

TEST_F(ConsoleTest, ReportEndsTheOpenLineOnce)
{
    out_printf("Testing: %s", "A.TXT");
    out_printf("  ");
    util_report("ecrc error\n");
    util_report("e%s\n", "second");  // the line is already ended
    out_printf("\n");                // the reader's own end of that line
    out_printf("Testing: B.TXT  Done.  \n");
    out_printf("\n");                // a blank line asked for stays
    util_report("e1 bad file detected\n");
    EXPECT_EQ(plat_mem_stdout(), "Testing: A.TXT  \nTesting: B.TXT  Done.  \n\n");
    EXPECT_EQ(plat_mem_stderr(), "zub: error: crc error\nzub: error: second\nzub: error: 1 bad file detected\n");
}

TEST_F(ConsoleTest, MlDiagnosticsGoToStandardError)
{
    EXPECT_EQ(ml_printf(6, "ml: %s(%d): syntax error\n", "zub", 3), 25);
    EXPECT_EQ(plat_mem_stderr(), "ml: zub(3): syntax error\n");
    EXPECT_EQ(plat_mem_stdout(), "");
}

}  // namespace
