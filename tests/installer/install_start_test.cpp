// Start-up on the memory screen: the title, the installer's own directory
// and the paths derived from it, and the ways start-up ends the program.
#include "installer/install.h"

#include "display/disp.h"
#include "util/util.h"
#include "ml/ml.h"
#include "platform/platform.h"
#include "tests/common/scratch_drive.h"
#include "tests/common/whole_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// Two languages and no default: the menu is shown.
const char TWO_LANGUAGES[] =
    "#language 1\nselect_language = \"English\";\n"
    "#language 2\nselect_language = \"Deutsch\";\n";

class StartTest : public ::testing::Test {
protected:
    scratch_drive drive;
    fs::path root;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(drive.mount('A'));
        root = drive.root();
        plat_screen_open_memory(25, 80);
        disp_reset();
        ml_reset();
    }

    void TearDown() override
    {
        release();
        ml_reset();
        disp_reset();
        drive.remove();
    }

    // What start-up keeps for the whole run is never freed by the program.
    static void release()
    {
        util_free(arc_argv);
        arc_argv = nullptr;
        util_free(const_cast<char *>(ml_language_file));
        ml_language_file = nullptr;
    }

    // Runs start-up to its end; gives the exit status (-2 if it returned,
    // which it never may).
    static int start(const char *program_path)
    {
        try {
            install_start(program_path);
        } catch (const plat_exit_called &e) {
            return e.status;
        }
        return -2;
    }
};

TEST_F(StartTest, PathsComeFromTheProgramsOwnDirectory)
{
    const struct {
        const char *program;
        const char *dir;
    } cases[] = {
        {"A:\\SETUP\\INSTALL.EXE", "A:\\SETUP\\"},
        {"A:INSTALL.EXE", "A:"},
        {"INSTALL.EXE", ""},
        {"A:\\X\\Y\\INSTALL.EXE", "A:\\X\\Y\\"},
        {"A:\\INSTALL", "A:\\"},
    };
    for (const auto &c : cases) {
        // No language file anywhere: start-up ends right after the paths.
        EXPECT_EQ(start(c.program), INSTALL_FAILED) << c.program;
        EXPECT_STREQ(install_dir, c.dir);
        EXPECT_EQ(std::string(install_archive), std::string(c.dir) + "DRALDATA.ZUB");
        EXPECT_EQ(arc_argv[1], install_archive);
        EXPECT_EQ(std::string(ml_language_file), std::string(c.dir) + "install.ml");
        release();
    }
}

TEST_F(StartTest, AMissingLanguageFileAbortsWithStatusOne)
{
    plat_mem_clear_output();
    EXPECT_EQ(start("A:\\SETUP\\INSTALL.EXE"), 1);
    EXPECT_EQ(plat_mem_stdout(),
              "ml: language file 'A:\\SETUP\\install.ml' not found\n"
              "fatal error in multilingual support\n"
              "Installation aborted\n");
    // The title stays; the messages begin at row 6.
    EXPECT_EQ(plat_mem_row(1).substr(0, 24), "\xb3 Dral (R) Installation ");
    EXPECT_EQ(plat_mem_attr(1, 2), disp_colour_table[6]);
    EXPECT_EQ(plat_mem_row(6).substr(0, 23), "ml: language file 'A:\\S");
    EXPECT_EQ(plat_mem_row(8), "Installation aborted" + std::string(60, ' '));
}

TEST_F(StartTest, AFailedAllocationIsReportedBelowTheTitle)
{
    // The first allocation of start-up comes right after the title is drawn.
    util_alloc_fail_at(1);
    plat_mem_clear_output();
    EXPECT_EQ(start("A:\\INSTALL"), 126);
    util_alloc_fail_at(0);
    EXPECT_EQ(plat_mem_row(1).substr(0, 24), "\xb3 Dral (R) Installation ");
    EXPECT_EQ(plat_mem_row(1).substr(24), std::string(55, ' ') + "\xb3");
    for (int row : {0, 2, 3, 4, 5})
        EXPECT_EQ(plat_mem_row(row).find("INSTALL"), std::string::npos) << row;
    EXPECT_EQ(plat_mem_row(6).substr(0, 40), "INSTALL: abend: failed to allocate 256 b");
}

TEST_F(StartTest, EscInTheLanguageMenuAbortsWithStatusOne)
{
    spill(root / "install.ml", TWO_LANGUAGES);
    plat_mem_push_key(27);
    plat_mem_clear_output();
    EXPECT_EQ(start("A:\\INSTALL"), 1);
    EXPECT_EQ(plat_mem_stdout(), "Installation aborted\n");
}

// Start-up up to the language menu allocates through the base (126), the
// language module (1) and the display (255): failing each allocation in
// turn through the one seam ends the run by the policy of the module that
// asked, with that module's message.
TEST_F(StartTest, EachModuleRunningOutOfMemoryEndsItsOwnWay)
{
    spill(root / "install.ml", TWO_LANGUAGES);
    std::set<int> seen;
    int last = 0;
    for (long n = 1; n < 1000; n++) {
        release();
        ml_reset();
        disp_reset();
        plat_mem_clear_output();
        util_alloc_fail_at(n);
        int status = start("A:\\INSTALL");
        util_alloc_fail_at(0);
        if (status == 250)  // waiting for a key in the menu: every allocation passed
            break;
        seen.insert(status);
        last = status;
        const std::string out = plat_mem_stdout();
        const std::string err = plat_mem_stderr();
        switch (status) {
        case INSTALL_NO_MEMORY:
            EXPECT_EQ(out.rfind("failed to allocate ", 0), 0u) << n << ": " << out;
            break;
        case INSTALL_FAILED:
            EXPECT_TRUE(out.rfind("ml: malloc(", 0) == 0 || out.rfind("ml: realloc(", 0) == 0)
                << n << ": " << out;
            break;
        case 255:
            EXPECT_EQ(err, "Not enough memory") << n;
            break;
        default:
            ADD_FAILURE() << "allocation " << n << " ended with " << status;
        }
    }
    EXPECT_EQ(seen, (std::set<int>{INSTALL_FAILED, INSTALL_NO_MEMORY, 255}));
    EXPECT_EQ(last, 255) << "the menu's window is the last allocation before the first key";
}

TEST_F(StartTest, AnInstallerPathTooLongForItsFieldsIsRefused)
{
    // 67 characters of folder leave room for "DRALDATA.ZUB" in the reader's
    // 80-byte archive path; one more does not.
    std::string fits = "A:\\" + std::string(63, 'd') + "\\";
    ASSERT_EQ(fits.size(), 67u);
    EXPECT_EQ(start((fits + "INSTALL").c_str()), 1);
    EXPECT_EQ(std::string(install_archive), fits + "DRALDATA.ZUB");
    release();

    std::string too_long = "A:\\" + std::string(64, 'd') + "\\";
    plat_mem_clear_output();
    EXPECT_EQ(start((too_long + "INSTALL").c_str()), 1);
    EXPECT_EQ(plat_mem_stdout(), "INSTALL: the installer's own path is too long: " + too_long +
                                     "INSTALL\nInstallation aborted\n");
    EXPECT_EQ(arc_argv[1], nullptr) << "no cut archive path is handed on";
}

}  // namespace
