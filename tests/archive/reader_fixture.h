// Set-up of the reader's tests: a scratch folder mounted as drive D:,
// a memory screen with the output window over its whole height, the reader's
// English texts, and a call as the installer makes it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/stuff.h"
#include "display/disp.h"
#include "util/util.h"
#include "ml/ml.h"
#include "platform/platform.h"
#include "tests/common/scratch_drive.h"
#include "tests/common/whole_file.h"

class ReaderTest : public ::testing::Test {
protected:
    static constexpr int ROWS = 60;

    scratch_drive drive;
    std::string root;  // host folder of D:
    std::string dest = "D:\\OUT\\";
    // The call each run makes, but for its mode, archive and patterns.
    stuff_call how;
    stuff_result last;  // of the last run
    // What the last run told of each member, in order.
    struct member_seen {
        std::string path, shown;
        uint32_t size;
        stuff_outcome outcome;
        std::string reason;
        bool operator==(const member_seen &) const = default;
        friend void PrintTo(const member_seen &m, std::ostream *os)
        {
            *os << "{" << m.path << ", " << m.shown << ", " << m.size << ", " << static_cast<int>(m.outcome)
                << ", " << m.reason << "}";
        }
    };
    std::vector<member_seen> seen;
    int started = 0;  // member_start calls of the last run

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
        how.context = this;
        how.member_start = [](void *t) { ++static_cast<ReaderTest *>(t)->started; };
        how.member_done = [](void *t, const stuff_member_result &r) {
            static_cast<ReaderTest *>(t)->seen.push_back({r.path, r.shown, r.size, r.outcome, r.reason});
        };
    }

    void TearDown() override
    {
        disp_report_window(nullptr);
        disp_reset();
        ml_reset();
        drive.remove();
    }

    std::string host(const std::string &rel) const { return root + "/" + rel; }

    void write_host(const std::string &rel, const std::string &data) const { spill(host(rel), data); }

    std::string read_host(const std::string &rel) const { return slurp(host(rel)); }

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
    int run(char mode, const std::string &archive, const std::vector<std::string> &patterns = {"*"})
    {
        plat_mem_clear_output();
        disp_stream_putc(disp_report_stream(), '\f');
        std::vector<const char *> pats;
        for (const std::string &p : patterns)
            pats.push_back(p.c_str());
        seen.clear();
        started = 0;
        stuff_call call = how;
        call.mode = static_cast<stuff_mode>(mode);
        call.archive = archive.c_str();
        call.patterns = pats.data();
        call.pattern_count = static_cast<int>(pats.size());
        call.dest = dest.c_str();
        last = stuff_run(call);
        return last.status;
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
