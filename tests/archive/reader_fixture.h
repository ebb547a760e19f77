// Set-up of the reader's tests: a scratch folder mounted as drive D:,
// a memory screen with the output window over its whole height, the reader's
// English texts, and the buffers the installer would hand over.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/stuff.h"
#include "display/disp.h"
#include "util/util.h"
#include "ml/ml.h"
#include "platform/platform.h"
#include "tests/common/scratch_drive.h"

class ReaderTest : public ::testing::Test {
protected:
    static constexpr int ROWS = 60;

    scratch_drive drive;
    std::string root;  // host folder of D:
    std::vector<char> path_buf = std::vector<char>(STUFF_PATH_SIZE);
    std::vector<uint8_t> io_buf = std::vector<uint8_t>(STUFF_BLOCK);
    std::vector<char> name_buf = std::vector<char>(STUFF_NAME_SIZE);
    std::vector<char> dest_buf = std::vector<char>(STUFF_PATH_SIZE);
    std::string arg;  // argv[1], changed in place by the reader

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(drive.mount('D'));
        root = drive.root().string();
        std::filesystem::create_directory(root + "/OUT");
        plat_screen_open_memory(ROWS, 80);
        disp_reset();
        disp_report_on_screen("INSTALL");
        disp_init(DISP_MODE_DIRECT);
        disp_window *w = disp_window_open(0, 0, ROWS, 80, DISP_WIN_NOFRAME);
        disp_report_window(w);
        ml_reset();
        ml_load_from_text("reader", stuff_default_texts, 1);
        stuff_reset();
        archive_path = path_buf.data();
        io_buffer = io_buf.data();
        out_name = name_buf.data();
        stuff_dest = dest_buf.data();
        set_dest("D:\\OUT\\");
    }

    void TearDown() override
    {
        stuff_reset();
        disp_report_window(nullptr);
        disp_reset();
        ml_reset();
        drive.remove();
    }

    static void set_dest(const char *dir)
    {
        std::snprintf(stuff_dest, STUFF_PATH_SIZE, "%s", dir);
    }

    std::string host(const std::string &rel) const { return root + "/" + rel; }

    void write_host(const std::string &rel, const std::string &data) const
    {
        std::ofstream(host(rel), std::ios::binary) << data;
    }

    std::string read_host(const std::string &rel) const
    {
        std::ifstream f(host(rel), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    bool exists(const std::string &rel) const { return std::filesystem::exists(host(rel)); }

    // The DOS date and time the host keeps for a file are those of seconds
    // since 1970 in local time.
    static void expect_dos_time(const char *dos, int64_t seconds)
    {
        SCOPED_TRACE(dos);
        int h = plat_open(dos, PLAT_O_RDONLY);
        ASSERT_GE(h, 0);
        uint16_t date = 0;
        uint16_t time = 0;
        plat_get_ftime(h, &date, &time);
        plat_close(h);
        plat_tm tm;
        plat_localtime(seconds, &tm);
        EXPECT_EQ(date, plat_dos_date(&tm));
        EXPECT_EQ(time, plat_dos_time(&tm));
    }

    // One reader call with the archive D:\<archive> (or any path) and the
    // patterns; the console and window start empty.
    int run(char mode, const std::string &archive, std::vector<std::string> patterns = {"*"})
    {
        plat_mem_clear_output();
        disp_stream_putc(disp_report_stream(), '\f');
        arg = archive;
        std::vector<std::string> pats = std::move(patterns);
        std::vector<char *> argv = {nullptr, arg.data()};
        for (std::string &p : pats)
            argv.push_back(p.data());
        stuff_mode = mode;
        return stuff_main(static_cast<int>(argv.size()), argv.data());
    }

    // Writes the image to D:\T.ZUB and runs the reader on it.
    int run_image(char mode, const std::string &image, std::vector<std::string> patterns = {"*"})
    {
        write_host("T.ZUB", image);
        return run(mode, "D:\\T.ZUB", std::move(patterns));
    }

    // Message texts, as the reporter writes them to the console.
    static std::string console() { return plat_mem_stdout(); }

    // The output window, one line per row, blanks at the right cut off.
    static std::string window()
    {
        std::string text;
        for (int r = 0; r < ROWS; ++r) {
            std::string row = plat_mem_row(r);
            row.erase(row.find_last_not_of(' ') + 1);
            text += row + "\n";
        }
        text.erase(text.find_last_not_of('\n') + 1);
        return text;
    }
};
