// Set-up of the dialog tests: the display tests' 25 x 80 memory screen, the
// installer's margins (4 at the top, 3 at the bottom) and a small language
// table for the texts the dialogs take by key.
#pragma once

#include "display/disp_dialog.h"
#include "ml/ml.h"
#include "tests/display/disp_test_util.h"

#include <initializer_list>

inline constexpr char TEST_TEXTS[] =
    "#language 1\n"
    "select_language = \"English\";\n"
    "please_wait = \"Please wait...\";\n"
    "press_enter = \" Press Enter \";\n"
    "five = \"abcde\", 0;\n"
    "two = \"first line\", \"second\", 0;\n";

class DialogTest : public DispTest {
protected:
    void SetUp() override
    {
        DispTest::SetUp();
        disp_screen.top_margin = 4;
        disp_screen.bottom_margin = 3;
        load_texts(TEST_TEXTS);
    }
    void TearDown() override
    {
        ml_reset();
        DispTest::TearDown();
    }
    static void load_texts(const char *text)
    {
        ml_reset();
        ml_load_from_text("test.ml", text, 1);
    }
    static void keys(std::initializer_list<int> list)
    {
        for (int k : list)
            plat_mem_push_key(k);
    }
    // Runs a dialog until the queued keys are used up: the memory screen then
    // ends the run, and the test looks at the screen as the dialog left it.
    template <class F>
    static void run_out_of_keys(F dialog)
    {
        EXPECT_THROW(dialog(), plat_exit_called);
    }
    static std::string text_at(int r, int c, std::size_t n) { return row(r).substr(static_cast<std::size_t>(c), n); }
};
