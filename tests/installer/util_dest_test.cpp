// The destination helpers against a scratch folder mounted as drive C:.
#include "installer/util_dest.h"

#include "archive/stuff.h"
#include "display/disp.h"
#include "util/util.h"
#include "platform/platform.h"
#include "tests/common/file_holder.h"
#include "tests/common/file_size_limit.h"
#include "tests/common/read_only_folder.h"
#include "tests/common/scratch_drive.h"
#include "tests/common/whole_file.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class DestTest : public ::testing::Test {
protected:
    fs::path root;
    scratch_drive drive;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(drive.mount('C'));
        root = drive.root();
        ASSERT_EQ(plat_chdir("C:\\"), 0);

        plat_screen_open_memory(25, 80);
        disp_reset();
        disp_report_on_screen("INSTALL");
        disp_init(DISP_MODE_DIRECT);
        window = disp_window_open(9, 0, 16, 80, 0);
        disp_report_window(window);
    }

    void TearDown() override
    {
        disp_report_window(nullptr);
        disp_reset();
        drive.remove();
    }

    // Everything the output window shows, row after row.
    static std::string window_text()
    {
        std::string all;
        for (int r = 10; r < 24; r++)
            all += plat_mem_row(r) + "\n";
        return all;
    }

    disp_window *window = nullptr;
};

int is_dir(const char *text)
{
    return util_isdir(text);
}

TEST_F(DestTest, IsDirAnswersForDrivesDirectoriesAndFiles)
{
    fs::create_directory(root / "DRAL");
    spill(root / "FILE.TXT", "x");
    ASSERT_EQ(plat_mount('D', (root / "DRAL").c_str()), 0);

    const struct {
        const char *path;
        int expected;
    } cases[] = {
        {"", 0},
        {".", 1},
        {".\\", 1},
        {"..\\", 1},
        {"C:", 1},
        {"c:", 1},
        {"C:\\", 1},
        {"C:.", 1},
        {"D:\\", 1},
        {"Q:", 0},
        {"Q:\\", 0},
        {"C:\\DRAL\\", 1},
        {"C:\\DRAL", 1},
        {"c:\\dral\\", 1},
        {"C:\\FILE.TXT", 0},
        {"C:\\FILE.TXT\\", 0},
        {"C:\\NONE\\", 0},
        {"C:\\D*\\", 1},
        {"DRAL\\", 1},
        // The root and the current directory in other spellings.
        {"\\", 1},
        {"/", 1},
        {"C:/", 1},
        {"\\.\\", 1},
        {"DRAL\\..\\", 1},
        {"C:\\DRAL/", 1},
        {"\\FILE.TXT\\", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_dir(c.path), c.expected) << c.path;
}

TEST_F(DestTest, IsDirAsksOnlyForTheDriveInDriveForms)
{
    // "C:." and "C:\" are drive tests: even a drive whose folder holds
    // nothing answers 1, while a drive whose folder vanished answers 0.
    fs::create_directory(root / "GONE");
    ASSERT_EQ(plat_mount('E', (root / "GONE").c_str()), 0);
    EXPECT_EQ(is_dir("E:."), 1);
    fs::remove(root / "GONE");
    EXPECT_EQ(is_dir("E:"), 0);
    EXPECT_EQ(is_dir("E:\\"), 0);
}

TEST_F(DestTest, MkpathCreatesTheMissingLevelsOnly)
{
    char path[] = "C:\\A\\B\\";
    EXPECT_EQ(util_mkpath(path), 0);
    EXPECT_STREQ(path, "C:\\A\\B\\");
    EXPECT_TRUE(fs::is_directory(root / "A" / "B"));

    char deeper[] = "C:\\A\\B\\C\\D";
    EXPECT_EQ(util_mkpath(deeper), 0);
    EXPECT_TRUE(fs::is_directory(root / "A" / "B" / "C" / "D"));

    // Every level there already: nothing to do.
    char again[] = "C:\\A\\B\\C\\D\\";
    EXPECT_EQ(util_mkpath(again), 0);

    // Relative to the current directory, and from the root of the drive.
    ASSERT_EQ(plat_chdir("C:\\A"), 0);
    char relative[] = "X\\Y\\";
    EXPECT_EQ(util_mkpath(relative), 0);
    EXPECT_TRUE(fs::is_directory(root / "A" / "X" / "Y"));
    char rooted[] = "\\R\\S\\";
    EXPECT_EQ(util_mkpath(rooted), 0);
    EXPECT_TRUE(fs::is_directory(root / "R" / "S"));

    // Levels cut at '/' as the layer reads them, alone or mixed with '\'.
    for (const char *text : {"C:/S1/S2", "C:\\M1/M2//M3/", "P/Q", "/T1/T2/"}) {
        char slashed[32];
        std::strcpy(slashed, text);
        EXPECT_EQ(util_mkpath(slashed), 0) << text;
        EXPECT_STREQ(slashed, text);
    }
    EXPECT_TRUE(fs::is_directory(root / "S1" / "S2"));
    EXPECT_TRUE(fs::is_directory(root / "M1" / "M2" / "M3"));
    EXPECT_TRUE(fs::is_directory(root / "A" / "P" / "Q"));
    EXPECT_TRUE(fs::is_directory(root / "T1" / "T2"));
}

// One absolute form for every spelling of a folder: drive, levels from the
// root, '\' after each; relative ones below the drive's current directory.
TEST_F(DestTest, QualifyGivesTheOneAbsoluteForm)
{
    fs::create_directories(root / "START" / "HERE");
    ASSERT_EQ(plat_chdir("C:\\START\\HERE"), 0);
    ASSERT_EQ(plat_mount('D', (root / "START").c_str()), 0);
    const struct {
        const char *path;
        const char *whole;
    } cases[] = {
        {"DRAL", "C:\\START\\HERE\\DRAL\\"},
        {"opt/dral", "C:\\START\\HERE\\opt\\dral\\"},
        {".", "C:\\START\\HERE\\"},
        {"..", "C:\\START\\"},
        {"..\\..\\..\\X", "C:\\X\\"},  // never above the drive's root
        {"C:", "C:\\START\\HERE\\"},
        {"c:x", "C:\\START\\HERE\\x\\"},
        {"\\DRAL", "C:\\DRAL\\"},
        {"C:/x//./y/../z/", "C:\\x\\z\\"},
        {"D:", "D:\\"},
        {"d:\\APPS\\DRAL", "D:\\APPS\\DRAL\\"},
        {"Q:\\DRAL", "Q:\\DRAL\\"},  // no drive to ask: the text alone decides
    };
    for (const auto &c : cases) {
        char whole[80] = "x";
        EXPECT_EQ(util_path_qualify(c.path, whole, sizeof whole), 0) << c.path;
        EXPECT_STREQ(whole, c.whole) << c.path;
    }

    char whole[12] = "x";
    EXPECT_EQ(util_path_qualify("C:\\ABCDEFG", whole, sizeof whole), 0);
    EXPECT_EQ(util_path_qualify("C:\\ABCDEFGH", whole, sizeof whole), -1);
    EXPECT_EQ(plat_errno, PLAT_ENAMETOOLONG);
    EXPECT_STREQ(whole, "");
    EXPECT_EQ(util_path_qualify("Q:DRAL", whole, sizeof whole), -1);
    EXPECT_EQ(plat_errno, PLAT_ENODRIVE);
    EXPECT_EQ(util_path_qualify("1:\\DRAL", whole, sizeof whole), -1);
    EXPECT_EQ(plat_errno, PLAT_ENODRIVE);
}

// The destination is made once, in the form every path of the run is built
// from, and never longer than leaves room for the names put into it.
TEST_F(DestTest, TheDestinationIsMadeOnceInItsOneForm)
{
    fs::create_directories(root / "START");
    ASSERT_EQ(plat_chdir("C:\\START"), 0);
    const std::string longest = "C:\\" + std::string(DEST_MAX - 4, 'L');  // and its closing '\'
    const struct {
        std::string dos;
        int result;
        const char *made;  // the destination, or the form a too long one has
        int err;
    } cases[] = {
        {"dral", 0, "C:\\START\\dral\\", 0},
        {"C:/x//y/", 0, "C:\\x\\y\\", 0},
        {"..\\DRAL", 0, "C:\\DRAL\\", 0},
        {longest, 0, nullptr, 0},
        {longest + "L", -1, nullptr, PLAT_ENAMETOOLONG},
        {"Q:DRAL", -1, "", PLAT_ENODRIVE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dos);
        dest_path dest;
        std::string form;
        plat_errno = 0;
        EXPECT_EQ(dest_path_make(c.dos.c_str(), &dest, &form), c.result);
        EXPECT_EQ(plat_errno, c.err);
        const std::string made = c.made ? c.made : c.dos + "\\";
        EXPECT_EQ(form, made);
        EXPECT_STREQ(dest.c_str(), c.result == 0 ? made.c_str() : "");
    }
    // Every name the installer appends fits beside the longest one.
    dest_path dest;
    std::string form;
    ASSERT_EQ(dest_path_make(longest.c_str(), &dest, &form), 0);
    char licence[UTIL_PATH_SIZE];
    EXPECT_EQ(util_path_join(licence, sizeof licence, dest.c_str(), "license.doc"), 0);
}

TEST_F(DestTest, MkpathStopsAtTheFirstLevelThatCannotBeCreated)
{
    spill(root / "A" / "F", "a file where a level should be");
    char path[] = "C:\\A\\F\\G\\H\\";
    plat_errno = 0;
    EXPECT_EQ(util_mkpath(path), -1);
    EXPECT_NE(plat_errno, 0);
    EXPECT_STREQ(path, "C:\\A\\F\\G\\H\\");
    EXPECT_TRUE(fs::is_regular_file(root / "A" / "F"));

    // A drive that does not exist is itself the level that fails.
    char missing[] = "Q:";
    EXPECT_EQ(util_mkpath(missing), -1);
    char below[] = "Q:\\DRAL\\";
    EXPECT_EQ(util_mkpath(below), -1);
}

TEST_F(DestTest, UniqueNamesFollowTheirSequence)
{
    fs::create_directory(root / "DRAL");
    char templ[] = "C:\\DRAL\\drXXXXXX";
    ASSERT_NE(make_unique_name(templ), nullptr);
    EXPECT_STREQ(templ, "C:\\DRAL\\dr592316");
    spill(root / "DRAL" / "dr592316", "");
    ASSERT_EQ(make_unique_name(templ), templ);
    EXPECT_STREQ(templ, "C:\\DRAL\\dr723387");

    // Taking every name as it is given: each is a free 8-character DOS name
    // beside the others in the template's folder, never one given before, and
    // after the 1000th there is none.
    std::set<std::string> given = {"dr592316"};
    std::vector<std::string> order = {"dr592316"};
    for (;;) {
        char name[] = "C:\\DRAL\\drXXXXXX";
        if (!make_unique_name(name))
            break;
        const std::string text = name;
        ASSERT_EQ(text.substr(0, 10), "C:\\DRAL\\dr");
        const std::string file = text.substr(8);
        ASSERT_EQ(file.find_first_not_of("0123456789", 2), std::string::npos) << text;
        ASSERT_FALSE(fs::exists(root / "DRAL" / file)) << text;
        ASSERT_TRUE(given.insert(file).second) << text;
        order.push_back(file);
        spill(root / "DRAL" / file, "");
    }
    ASSERT_EQ(order.size(), 1000u);
    const std::vector<std::string> first(order.begin(), order.begin() + 5);
    EXPECT_EQ(first, (std::vector<std::string>{"dr592316", "dr723387", "dr854458", "dr985529", "dr116600"}));
    EXPECT_EQ(order.back(), "dr532245");

    char too_short[] = "XXXXXXX";
    EXPECT_EQ(make_unique_name(too_short), nullptr);
    EXPECT_STREQ(too_short, "XXXXXXX");
    char eight[] = "dXXXXXXX";
    ASSERT_NE(make_unique_name(eight), nullptr);
    EXPECT_STREQ(eight, "dX592316");
}

TEST_F(DestTest, FileIsFreeLeavesTheFileUnderItsOwnName)
{
    fs::create_directory(root / "DRAL");
    EXPECT_EQ(file_is_free("C:\\DRAL\\", "dral.drv"), 1);
    EXPECT_FALSE(fs::exists(root / "DRAL" / "dral.drv"));

    spill(root / "DRAL" / "DRAL.DRV", "driver");
    EXPECT_EQ(file_is_free("C:\\DRAL\\", "dral.drv"), 1);
    EXPECT_EQ(slurp(root / "DRAL" / "DRAL.DRV"), "driver");
    int entries = 0;
    for (const auto &e : fs::directory_iterator(root / "DRAL")) {
        (void)e;
        entries++;
    }
    EXPECT_EQ(entries, 1) << "no temporary name stays behind";
}

// The probe renames nothing, so it needs no temporary name, and twins that
// differ only in case are two files like any others.
TEST_F(DestTest, FileIsFreeTouchesNoName)
{
    fs::create_directory(root / "DRAL");
    spill(root / "DRAL" / "dral.drv", "lower");
    spill(root / "DRAL" / "DRAL.DRV", "upper");
    for (unsigned n = 1; n <= 1000; n++) {
        char digits[12];
        std::snprintf(digits, sizeof digits, "%06u", (461245u + 131071u * n) % 1000000u);
        spill(root / "DRAL" / ("dr" + std::string(digits)), "");
    }
    for (const char *name : {"dral.drv", "DRAL.DRV", "Dral.Drv"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(file_is_free("C:\\DRAL\\", name), 1);
        EXPECT_EQ(slurp(root / "DRAL" / "dral.drv"), "lower");
        EXPECT_EQ(slurp(root / "DRAL" / "DRAL.DRV"), "upper");
        EXPECT_EQ(std::distance(fs::directory_iterator(root / "DRAL"), {}), 1002);
    }
}

// A driver file that another process holds, each way a running product
// holds its files, with and without the lease the host grants this process
// (without one, the running program shows by ETXTBSY and the others by the
// tables under /proc). The test's own handle on the file never counts.
TEST_F(DestTest, FileIsFreeAnswersNoWhileAnotherProcessHoldsTheFile)
{
    fs::create_directory(root / "DRAL");
    spill(root / "DRAL" / "dral.drv", "driver");
    fs::copy_file("/bin/cat", root / "DRAL" / "drald2.exe");
    fs::permissions(root / "DRAL" / "drald2.exe", fs::perms::owner_all);
    const struct {
        const char *name;
        file_holder::how way;
    } holds[] = {
        {"dral.drv", file_holder::OPEN_READ},
        {"dral.drv", file_holder::OPEN_WRITE},
        {"dral.drv", file_holder::MAPPED},
        {"drald2.exe", file_holder::RUNNING},
    };
    for (bool leases : {true, false}) {
        plat_fs_use_leases(leases);
        for (const auto &h : holds) {
            for (bool held_here : {false, true}) {
                SCOPED_TRACE(testing::Message() << h.name << " held as " << h.way << (leases ? "" : ", no lease")
                                                << (held_here ? ", and here" : ""));
                const fs::path file = root / "DRAL" / h.name;
                const std::string before = slurp(file);
                file_holder holder;
                ASSERT_TRUE(holder.start(file, h.way));
                // Opened after the fork, so that the child does not hold it too.
                int here = held_here ? plat_open((std::string("C:\\DRAL\\") + h.name).c_str(), PLAT_O_RDONLY) : -1;
                EXPECT_EQ(file_is_free("C:\\DRAL\\", h.name), 0);
                holder.release();
                EXPECT_EQ(file_is_free("C:\\DRAL\\", h.name), 1);
                if (here >= 0)
                    plat_close(here);
                EXPECT_EQ(slurp(file), before);
                EXPECT_EQ(std::distance(fs::directory_iterator(root / "DRAL"), {}), 2);
            }
        }
    }
    plat_fs_use_leases(true);
}

TEST_F(DestTest, DirTakesFilesLeavesNothingAndSaysWhyNot)
{
    fs::create_directory(root / "DRAL");
    spill(root / "DRAL" / "dral.drv", "driver");
    EXPECT_EQ(dir_takes_files("C:\\DRAL\\"), 0);
    EXPECT_EQ(dir_takes_files("C:"), 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "DRAL"), {}), 1);

    read_only_folder ro;
    if (!ro.make(root / "DRAL"))
        GTEST_SKIP() << "no folder could be made read-only: " << ro.why();
    // Mapped anew, as a run that starts now: the layer keeps the handles of
    // folders it looked at, which still reach the folder as it was.
    ASSERT_EQ(plat_mount('C', root.c_str()), 0);
    EXPECT_EQ(dir_takes_files("C:\\DRAL\\"), -1);
    EXPECT_EQ(plat_errno, ro.err());
    // Nothing in it is in use, and nothing in it changed.
    EXPECT_EQ(file_is_free("C:\\DRAL\\", "dral.drv"), 1);
    ro.undo();
    EXPECT_EQ(slurp(root / "DRAL" / "dral.drv"), "driver");
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "DRAL"), {}), 1);
}

TEST_F(DestTest, CopyFileMakesANewFileOnly)
{
    spill(root / "SRC" / "profile", "settings\n");
    copy_file("C:\\profile", "C:\\SRC\\profile");
    EXPECT_EQ(slurp(root / "profile"), "settings\n");
    EXPECT_NE(window_text().find("Copying C:\\SRC\\profile to C:\\profile"), std::string::npos);

    // An existing target is left exactly as it was, and nothing is shown.
    disp_stream_printf(disp_report_stream(), "\f");
    spill(root / "old", "mine");
    fs::last_write_time(root / "old", fs::file_time_type::clock::now() - std::chrono::hours(24));
    auto before = fs::last_write_time(root / "old");
    copy_file("C:\\old", "C:\\SRC\\profile");
    EXPECT_EQ(slurp(root / "old"), "mine");
    EXPECT_EQ(fs::last_write_time(root / "old"), before);
    EXPECT_EQ(window_text().find("Copying"), std::string::npos);

    // A missing source: nothing at all.
    copy_file("C:\\new", "C:\\SRC\\none");
    EXPECT_FALSE(fs::exists(root / "new"));
    EXPECT_EQ(window_text().find("Copying"), std::string::npos);
    EXPECT_EQ(plat_mem_stdout(), "");
}

TEST_F(DestTest, CopyFileRemovesATargetItCouldNotFinish)
{
    std::string big(10000, 'p');
    spill(root / "SRC" / "profile", big);
    spill(root / "keep", "mine");
    {
        FileSizeLimit limit(5000);
        copy_file("C:\\profile", "C:\\SRC\\profile");
        copy_file("C:\\keep", "C:\\SRC\\profile");
    }
    EXPECT_FALSE(fs::exists(root / "profile")) << "no partial file that looks complete";
    EXPECT_EQ(slurp(root / "keep"), "mine");
    std::string said = plat_mem_stdout();
    EXPECT_NE(said.find("could not copy C:\\SRC\\profile to C:\\profile"), std::string::npos) << said;
    EXPECT_NE(window_text().find("INSTALL: warning: "), std::string::npos);

    // With room again the same copy succeeds.
    copy_file("C:\\profile", "C:\\SRC\\profile");
    EXPECT_EQ(slurp(root / "profile"), big);
}

TEST_F(DestTest, CopyFileRemovesATargetWhoseSourceFailedToRead)
{
    // Reading a process's memory at address 0 fails with an I/O error.
    if (access("/proc/self/mem", R_OK) != 0)
        GTEST_SKIP() << "no /proc";
    ASSERT_EQ(plat_mount('P', "/proc/self"), 0);
    copy_file("C:\\mem", "P:\\mem");
    EXPECT_FALSE(fs::exists(root / "mem"));
    EXPECT_NE(plat_mem_stdout().find("could not copy P:\\mem to C:\\mem"), std::string::npos);
}

TEST_F(DestTest, SuppliedFilesAreCopiedUnlessPresent)
{
    spill(root / "MEDIUM" / "profile", "profile from the medium");
    spill(root / "MEDIUM" / "factory", "factory from the medium");
    fs::create_directory(root / "DRAL");
    spill(root / "DRAL" / "profile", "the user's profile");

    copy_supplied_files("C:\\MEDIUM\\", "C:\\DRAL\\");
    EXPECT_EQ(slurp(root / "DRAL" / "profile"), "the user's profile");
    EXPECT_EQ(slurp(root / "DRAL" / "factory"), "factory from the medium");
    std::string shown = window_text();
    EXPECT_NE(shown.find("Copying PROFILE..."), std::string::npos);
    EXPECT_NE(shown.find("Copying FACTORY..."), std::string::npos);
    EXPECT_EQ(shown.find("to C:\\DRAL\\profile"), std::string::npos);
    EXPECT_NE(shown.find("Copying C:\\MEDIUM\\factory to C:\\DRAL\\factory"), std::string::npos);

    // A name absent from the source is skipped without a word.
    disp_stream_printf(disp_report_stream(), "\f");
    fs::remove(root / "MEDIUM" / "profile");
    fs::remove(root / "DRAL" / "factory");
    copy_supplied_files("C:\\MEDIUM\\", "C:\\DRAL\\");
    shown = window_text();
    EXPECT_EQ(shown.find("PROFILE"), std::string::npos);
    EXPECT_NE(shown.find("Copying FACTORY..."), std::string::npos);
    EXPECT_EQ(slurp(root / "DRAL" / "factory"), "factory from the medium");
}

TEST_F(DestTest, ChangeDriveDirMakesTheDestinationCurrent)
{
    fs::create_directories(root / "DRAL");
    fs::create_directories(root / "OTHER" / "SUB");
    ASSERT_EQ(plat_mount('D', (root / "OTHER").c_str()), 0);
    ASSERT_EQ(plat_setdrive(3), 0);

    change_drive_dir("C:\\DRAL\\");
    EXPECT_EQ(plat_getdrive(), 2);
    char cwd[UTIL_PATH_SIZE];
    ASSERT_EQ(plat_getcwd(2, cwd, sizeof cwd), 0);
    EXPECT_STREQ(cwd, "\\DRAL");
    EXPECT_EQ(fs::current_path(), fs::canonical(root / "DRAL"));

    change_drive_dir("d:\\SUB\\");
    EXPECT_EQ(plat_getdrive(), 3);
    ASSERT_EQ(plat_getcwd(3, cwd, sizeof cwd), 0);
    EXPECT_STREQ(cwd, "\\SUB");

    change_drive_dir("C:");
    EXPECT_EQ(plat_getdrive(), 2);
}

TEST_F(DestTest, PathJoinNeverCutsAPath)
{
    char out[UTIL_PATH_SIZE];
    std::string dir(69, 'd');
    EXPECT_EQ(util_path_join(out, sizeof out, dir.c_str(), "license.doc"), 0);
    EXPECT_EQ(std::strlen(out), 80u);
    dir += 'd';
    EXPECT_EQ(util_path_join(out, sizeof out, dir.c_str(), "license.doc"), -1);
    EXPECT_EQ(plat_errno, PLAT_ENAMETOOLONG);
    EXPECT_STREQ(out, "");
}

}  // namespace
