// Shared set-up of the display tests: a fresh 25 x 80 memory screen.
#pragma once

#include "display/disp.h"
#include "platform/platform.h"
#include "util/util.h"

#include <gtest/gtest.h>

#include <string>

// Each test gets a fresh 25 x 80 memory screen. The memory screen is opened before disp_init, and
// the screen test expects the display's buffer to be those cells afterwards. The
// allocation-failure setting is reset on both ends of a test, so a count set by one test does not
// carry into the next.
class DispTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat_screen_open_memory(25, 80);
        disp_reset();
        util_alloc_fail_at(0);
        disp_init(DISP_MODE_DIRECT);
    }
    void TearDown() override
    {
        util_alloc_fail_at(0);
        disp_reset();
    }

    static std::string row(int r) { return plat_mem_row(r); }
    // Returns a plain char, so glyphs above 0x7F come back negative; the tests cast them to
    // uint8_t before comparing.
    static char ch(int r, int c) { return plat_mem_row(r)[static_cast<std::size_t>(c)]; }
    static uint8_t attr(int r, int c) { return plat_mem_attr(r, c); }
    static std::string cells()
    {
        const uint8_t *p = plat_screen_cells();
        // Two bytes per cell, character then attribute, sized for the default 25 x 80 screen only.
        return std::string(reinterpret_cast<const char *>(p), 25 * 80 * 2);
    }
    // Names the first cell that differs instead of printing whole screens.
    static void expect_cells(const std::string &expected)
    {
        std::string now = cells();
        for (std::size_t i = 0; i < now.size(); i++)
            if (now[i] != expected[i]) {
                // Byte index i is cell i / 2; for example i = 321 is cell 160, row 2, column 0,
                // attribute byte. Only the first difference is reported.
                ADD_FAILURE() << "cell " << i / 2 / 80 << "," << i / 2 % 80 << (i % 2 ? " attribute" : " character")
                              << " is " << int(uint8_t(now[i])) << ", expected " << int(uint8_t(expected[i]));
                return;
            }
    }
    // The display's own cursor, which can differ from the one the platform shows.
    static void expect_cursor(int row, int col)
    {
        EXPECT_EQ(disp_screen.cursor_row, row);
        EXPECT_EQ(disp_screen.cursor_col, col);
    }
    // Reads the cursor the platform shows; -1 stays if nothing is read back.
    static void expect_visible(int row, int col)
    {
        int r = -1;
        int c = -1;
        plat_cursor_get(&r, &c);
        EXPECT_EQ(r, row);
        EXPECT_EQ(c, col);
    }
    // Every cell a different character and attribute, to see any cell move.
    static void fill_pattern()
    {
        // Characters repeat every 26 cells and attributes (i * 7 mod 256) every 256. Together the
        // pairs first repeat after 3328 cells, so every one of the 2000 cells holds a distinct
        // pair. For example, cell 27 is 'B' with attribute 189.
        uint8_t *p = plat_screen_cells();
        for (int i = 0; i < 25 * 80; i++) {
            p[i * 2] = static_cast<uint8_t>('A' + i % 26);
            p[i * 2 + 1] = static_cast<uint8_t>(i * 7);
        }
    }
};
