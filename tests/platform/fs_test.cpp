// The DOS name space, files by handle, text files, local time and program
// start of the platform layer, against scratch folders on the host.
#include "platform/platform.h"
#include "tests/common/scratch_drive.h"
#include "tests/common/whole_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fsys = std::filesystem;

namespace {

// The process environment as the tests found it, put back afterwards.
class env_guard {
public:
    env_guard()
    {
        names_ = {"HOME", "TZ"};
        for (char l = 'A'; l <= 'Z'; l++)
            names_.push_back(std::string("DRAL_DRIVE_") + l);
        for (const std::string &n : names_) {
            const char *v = std::getenv(n.c_str());
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
            if (n.rfind("DRAL_DRIVE_", 0) == 0)
                unsetenv(n.c_str());
        }
    }
    ~env_guard()
    {
        for (std::size_t i = 0; i < names_.size(); i++) {
            if (saved_[i])
                setenv(names_[i].c_str(), saved_[i]->c_str(), 1);
            else
                unsetenv(names_[i].c_str());
        }
    }

private:
    std::vector<std::string> names_;
    std::vector<std::optional<std::string>> saved_;
};

// A scratch folder per test with drives C: and D: mapped to its "c" and "d"
// folders; removed at the end, with the host working directory put back.
class Fs : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(drive.mount('C', "c"));
        ASSERT_NO_FATAL_FAILURE(drive.mount('D', "d"));
        tmp = drive.root().string();
    }
    void TearDown() override { drive.remove(); }
    std::string c(const std::string &rel) const { return tmp + "/c/" + rel; }
    std::string d(const std::string &rel) const { return tmp + "/d/" + rel; }

    env_guard env;
    scratch_drive drive;
    std::string tmp;
};

// The host path a DOS path resolves to, or "error <text>".
std::string host_of(const char *dos)
{
    std::string host;
    if (plat_host_path(dos, &host) != 0)
        return std::string("error ") + plat_strerror(plat_errno);
    return host;
}

std::string cwd_of(int drive)
{
    char buf[PLAT_PATH_MAX + 1];
    if (plat_getcwd(drive, buf, sizeof buf) != 0)
        return std::string("error ") + plat_strerror(plat_errno);
    return buf;
}

std::string read_all(const char *dos)
{
    int h = plat_open(dos, PLAT_O_RDONLY);
    if (h < 0)
        return std::string("error ") + plat_strerror(plat_errno);
    std::string out;
    char buf[512];
    long n;
    while ((n = plat_read(h, buf, sizeof buf)) > 0)
        out.append(buf, std::size_t(n));
    plat_close(h);
    return out;
}

}  // namespace

// ---- mapping and the start ----------------------------------------------------

TEST_F(Fs, SettingsMapDrivesAndTheProgramFolderIsA)
{
    std::string exe = fsys::read_symlink("/proc/self/exe").string();
    std::string exe_dir = fsys::path(exe).parent_path().string();
    std::string exe_name = fsys::path(exe).filename().string();
    setenv("DRAL_DRIVE_C", (tmp + "/c").c_str(), 1);
    setenv("DRAL_DRIVE_D", (tmp + "/d/../d").c_str(), 1);
    setenv("DRAL_DRIVE_E", "", 1);  // left unmapped on purpose
    // Outside every drive: the start folder becomes a drive of its own, at
    // the first letter from D: that is neither mapped nor left unmapped.
    fsys::current_path(tmp);

    std::string why;
    ASSERT_EQ(plat_fs_init("ignored", &why), 0) << why;
    EXPECT_EQ(host_of("C:\\"), tmp + "/c");
    EXPECT_EQ(host_of("D:\\X"), tmp + "/d/X");  // the setting's path is made real
    EXPECT_EQ(host_of("A:\\"), exe_dir);
    EXPECT_EQ(plat_program_path(), "A:\\" + exe_name);
    EXPECT_EQ(plat_drive_exists(0), 1);
    EXPECT_EQ(plat_drive_exists(1), 0);
    EXPECT_EQ(plat_getdrive(), 5);
    EXPECT_EQ(host_of("F:\\"), tmp);
    EXPECT_EQ(cwd_of(-1), "\\");
    EXPECT_EQ(host_of("X.TXT"), tmp + "/X.TXT");
    // The host working directory stays until the program changes drives.
    EXPECT_EQ(fsys::current_path().string(), tmp);
    ASSERT_EQ(plat_setdrive(2), 0);
    EXPECT_EQ(fsys::current_path().string(), tmp + "/c");
}

// Relative settings mean folders seen from where the program was started,
// whichever drive was mapped before them.
TEST_F(Fs, RelativeSettingsAreTakenFromTheStartFolder)
{
    fsys::create_directories(tmp + "/start/x");
    fsys::create_directories(tmp + "/start/y");
    fsys::create_directories(tmp + "/x");
    fsys::create_directories(tmp + "/x/x");
    fsys::current_path(tmp + "/start");
    setenv("DRAL_DRIVE_B", "x", 1);
    setenv("DRAL_DRIVE_C", "y", 1);
    setenv("DRAL_DRIVE_D", "../x", 1);
    std::string why;
    ASSERT_EQ(plat_fs_init("ignored", &why), 0) << why;
    EXPECT_EQ(host_of("B:\\"), tmp + "/start/x");
    EXPECT_EQ(host_of("C:\\"), tmp + "/start/y");
    EXPECT_EQ(host_of("D:\\"), tmp + "/x");
    EXPECT_EQ(fsys::current_path().string(), tmp + "/start");
}

TEST_F(Fs, ProgramFolderTakesTheFirstFreeLetterOrItsDrive)
{
    std::string exe = fsys::read_symlink("/proc/self/exe").string();
    fsys::path exe_dir = fsys::path(exe).parent_path();
    std::string exe_name = fsys::path(exe).filename().string();
    std::string why;

    // A: is set to a folder that does not hold the program: B: is free.
    setenv("DRAL_DRIVE_A", (tmp + "/d").c_str(), 1);
    setenv("DRAL_DRIVE_C", (tmp + "/c").c_str(), 1);
    ASSERT_EQ(plat_fs_init("ignored", &why), 0) << why;
    EXPECT_EQ(plat_program_path(), "B:\\" + exe_name);
    EXPECT_EQ(host_of("A:\\"), tmp + "/d");

    // A: holds the program one level down: its path is on A:.
    setenv("DRAL_DRIVE_A", exe_dir.parent_path().c_str(), 1);
    ASSERT_EQ(plat_fs_init("ignored", &why), 0) << why;
    EXPECT_EQ(plat_program_path(), "A:\\" + exe_dir.filename().string() + "\\" + exe_name);
    EXPECT_EQ(plat_drive_exists(1), 0);
}

TEST_F(Fs, HomeIsCAndTheWorkingDirectoryChoosesTheDrive)
{
    fsys::create_directories(tmp + "/home/sub/deep");
    setenv("HOME", (tmp + "/home").c_str(), 1);
    fsys::current_path(tmp + "/home/sub/deep");
    std::string why;
    ASSERT_EQ(plat_fs_init("ignored", &why), 0) << why;
    EXPECT_EQ(host_of("C:\\"), tmp + "/home");
    EXPECT_EQ(plat_getdrive(), 2);
    EXPECT_EQ(cwd_of(2), "\\sub\\deep");
    EXPECT_EQ(host_of("X.TXT"), tmp + "/home/sub/deep/X.TXT");

    // Of two drives that hold it, the one with the deeper folder wins.
    setenv("DRAL_DRIVE_D", (tmp + "/home/sub").c_str(), 1);
    ASSERT_EQ(plat_fs_init("ignored", &why), 0) << why;
    EXPECT_EQ(plat_getdrive(), 3);
    EXPECT_EQ(cwd_of(3), "\\deep");
    EXPECT_EQ(cwd_of(2), "\\");
}

// A host path given by a person is walked as the kernel walks it: a ".."
// after a link climbs from where the link leads, not back over the link.
// Missing levels are new; a ".." among them takes back the one before it.
TEST_F(Fs, HostPathsAreWalkedAsTheKernelWalksThem)
{
    fsys::create_directories(c("dv"));
    fsys::create_directories(c("t/target"));
    fsys::create_symlink(c("t/target"), c("dv/lnk"));
    fsys::create_directories(tmp + "/out/side");
    const struct {
        std::string host;
        const char *dos;
    } cases[] = {
        {c("dv/lnk/../x"), "C:\\t\\x"},
        {c("dv/lnk/../../dv/./y"), "C:\\dv\\y"},
        {c("dv/lnk//sub/"), "C:\\t\\target\\sub"},
        {c("dv/missing/../z"), "C:\\dv\\z"},
        {c("dv/new/deeper/../lnk/w"), "C:\\dv\\new\\lnk\\w"},
        {c("dv/new/../lnk/w"), "C:\\t\\target\\w"},
        {d("."), "D:\\"},
    };
    for (const auto &k : cases) {
        std::string dos;
        EXPECT_EQ(plat_dos_path_of_host(k.host.c_str(), &dos), 0) << k.host;
        EXPECT_EQ(dos, k.dos) << k.host;
    }

    // Outside every drive: the deepest existing folder, reached through the
    // link's target, becomes the next free drive.
    fsys::create_symlink(tmp + "/out/side", c("dv/away"));
    std::string dos;
    EXPECT_EQ(plat_dos_path_of_host(c("dv/away/../new").c_str(), &dos), 0);
    EXPECT_EQ(dos, "E:\\new");
    EXPECT_EQ(host_of("E:\\"), tmp + "/out");

    // Made absolute, its levels are kept for that walk.
    fsys::current_path(c("dv"));
    EXPECT_EQ(plat_host_absolute("lnk/../x"), c("dv") + "/lnk/../x");
}

TEST_F(Fs, UnsetHomeLeavesCUnmappedWithAClearText)
{
    unsetenv("HOME");
    fsys::current_path(tmp);
    std::string why;
    ASSERT_EQ(plat_fs_init("ignored", &why), 0) << why;
    EXPECT_EQ(plat_drive_exists(2), 0);
    // The start folder lies on no drive: it is the first free one.
    EXPECT_EQ(plat_getdrive(), 3);
    EXPECT_EQ(host_of("D:\\"), tmp);
    EXPECT_EQ(host_of("C:\\DRAL"),
              "error Drive not mapped (set DRAL_DRIVE_<letter> to a folder; C: is $HOME)");
    EXPECT_EQ(plat_mkdir("C:\\DRAL"), -1);
    EXPECT_EQ(plat_errno, PLAT_ENODRIVE);
}

TEST_F(Fs, MissingMountFolderFailsTheStart)
{
    setenv("DRAL_DRIVE_C", (tmp + "/missing").c_str(), 1);
    std::string why;
    EXPECT_EQ(plat_fs_init("ignored", &why), -1);
    EXPECT_EQ(why, "DRAL_DRIVE_C: " + tmp + "/missing: No such file or directory");

    spill(tmp + "/file", "x");
    setenv("DRAL_DRIVE_C", (tmp + "/file").c_str(), 1);
    EXPECT_EQ(plat_fs_init("ignored", &why), -1);
    EXPECT_EQ(why, "DRAL_DRIVE_C: " + tmp + "/file: Not a directory");

    // An empty setting leaves the letter unmapped, even C: with HOME set.
    setenv("DRAL_DRIVE_C", "", 1);
    setenv("HOME", tmp.c_str(), 1);
    ASSERT_EQ(plat_fs_init("ignored", &why), 0) << why;
    EXPECT_EQ(plat_drive_exists(2), 0);
}

// ---- current directories -------------------------------------------------------

TEST_F(Fs, EachDriveKeepsItsOwnCurrentDirectory)
{
    fsys::create_directories(c("one/two"));
    fsys::create_directories(d("other"));
    ASSERT_EQ(plat_getdrive(), 2);

    ASSERT_EQ(plat_chdir("\\ONE\\TWO"), 0);
    EXPECT_EQ(cwd_of(-1), "\\one\\two");
    EXPECT_EQ(fsys::current_path().string(), c("one/two"));
    ASSERT_EQ(plat_chdir(".."), 0);
    EXPECT_EQ(cwd_of(2), "\\one");

    // Another drive's directory changes without selecting the drive.
    ASSERT_EQ(plat_chdir("D:\\OTHER"), 0);
    EXPECT_EQ(plat_getdrive(), 2);
    EXPECT_EQ(cwd_of(3), "\\other");
    EXPECT_EQ(fsys::current_path().string(), c("one"));
    EXPECT_EQ(host_of("D:NEW.TXT"), d("other/NEW.TXT"));
    EXPECT_EQ(host_of("NEW.TXT"), c("one/NEW.TXT"));

    ASSERT_EQ(plat_setdrive(3), 0);
    EXPECT_EQ(plat_getdrive(), 3);
    EXPECT_EQ(fsys::current_path().string(), d("other"));
    EXPECT_EQ(host_of("C:TWO"), c("one/two"));

    EXPECT_EQ(plat_setdrive(16), -1);
    EXPECT_EQ(plat_errno, PLAT_ENODRIVE);
    EXPECT_EQ(plat_chdir("C:\\NOPE"), -1);
    spill(c("file"), "x");
    EXPECT_EQ(plat_chdir("C:\\FILE"), -1);
    EXPECT_EQ(plat_errno, ENOTDIR);
    EXPECT_EQ(cwd_of(2), "\\one");
}

// ---- resolution ------------------------------------------------------------------

TEST_F(Fs, PathsResolveLevelByLevel)
{
    fsys::create_directories(c("dral"));
    spill(c("dral/draldata.zub"), "z");
    fsys::create_directories(c("case"));
    for (const char *n : {"File", "FILE", "file"})
        spill(c(std::string("case/") + n), n);
    fsys::create_directories(c("ci/SUB"));
    spill(c("ci/Only"), "o");

    struct {
        const char *dos;
        std::string host;  // below the C: folder, or "error <text>"
    } cases[] = {
        {"C:\\DRAL\\DRALDATA.ZUB", "dral/draldata.zub"},
        {"c:/dral/DralData.Zub", "dral/draldata.zub"},
        {"\\dral\\draldata.zub", "dral/draldata.zub"},
        {"DRAL\\DRALDATA.ZUB", "dral/draldata.zub"},
        {"C:DRAL\\.\\DRALDATA.ZUB", "dral/draldata.zub"},
        {"C:\\CASE\\FILE", "case/FILE"},     // exact wins
        {"C:\\CASE\\file", "case/file"},
        {"C:\\CASE\\File", "case/File"},
        {"C:\\CASE\\fILE", "case/FILE"},     // else the first in byte order
        {"C:\\CI\\ONLY", "ci/Only"},
        {"C:\\ci\\sub\\New.Txt", "ci/SUB/New.Txt"},  // a new name keeps its case
        {"C:\\..\\..\\DRAL", "dral"},        // ".." stops at the root
        {"C:\\DRAL\\..\\..\\..\\x", "x"},
        {"C:\\DRAL\\..", ""},
        {"C:\\NOPE\\X", "error No such file or directory"},
        {"C:\\DRAL\\DRALDATA.ZUB\\X", "error Not a directory"},
        {"", "error No such file or directory"},
        {"Q:\\X", "error Drive not mapped (set DRAL_DRIVE_<letter> to a folder; C: is $HOME)"},
        {"1:\\X", "error Drive not mapped (set DRAL_DRIVE_<letter> to a folder; C: is $HOME)"},
    };
    for (const auto &k : cases) {
        std::string want = k.host.rfind("error ", 0) == 0 ? k.host
                           : k.host.empty()               ? tmp + "/c"
                                                          : c(k.host);
        EXPECT_EQ(host_of(k.dos), want) << k.dos;
    }
    EXPECT_EQ(plat_exists("C:\\dral\\DRALDATA.ZUB"), 1);
    EXPECT_EQ(plat_exists("C:\\dral\\missing"), 0);
    EXPECT_EQ(read_all("C:\\CASE\\FiLe"), "FILE");
}

TEST_F(Fs, SymbolicLinksStayInsideTheDrive)
{
    fsys::create_directories(tmp + "/outside");
    spill(tmp + "/outside/secret", "s");
    fsys::create_directories(c("dral"));
    spill(c("dral/inside.txt"), "i");
    fsys::create_directory_symlink(tmp + "/outside", c("out"));
    fsys::create_symlink(tmp + "/outside/secret", c("secret"));
    fsys::create_directory_symlink("..", c("up"));
    fsys::create_symlink(tmp + "/nothing", c("dangling"));
    fsys::create_directory_symlink("dral", c("in"));

    const std::string bad = "error Link leads outside its drive or to nothing";
    EXPECT_EQ(host_of("C:\\OUT\\SECRET"), bad);
    EXPECT_EQ(host_of("C:\\UP\\OUTSIDE"), bad);
    EXPECT_EQ(host_of("C:\\SECRET"), bad);
    EXPECT_EQ(read_all("C:\\SECRET"), bad);
    EXPECT_EQ(plat_exists("C:\\OUT"), 0);
    EXPECT_EQ(plat_chdir("C:\\OUT"), -1);
    EXPECT_EQ(plat_create("C:\\DANGLING", false), -1);
    EXPECT_EQ(plat_errno, PLAT_EBADLINK);
    EXPECT_FALSE(fsys::exists(tmp + "/nothing"));
    EXPECT_EQ(plat_create("C:\\OUT\\NEW", false), -1);
    EXPECT_FALSE(fsys::exists(tmp + "/outside/NEW"));
    plat_findrec rec;
    EXPECT_EQ(plat_findfirst("C:\\OU*", 0x16, &rec), -1);

    // A link that stays inside is followed, also one that names the drive's
    // folder by its absolute path, whether openat2 follows it or the levels
    // are walked.
    fsys::create_directory_symlink(c("dral"), c("abs"));
    fsys::create_symlink(c("abs/inside.txt"), c("file"));
    for (bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "levels walked" : "openat2");
        plat_fs_walk_levels(walk);
        EXPECT_EQ(read_all("C:\\IN\\INSIDE.TXT"), "i");
        EXPECT_EQ(read_all("C:\\ABS\\INSIDE.TXT"), "i");
        EXPECT_EQ(read_all("C:\\FILE"), "i");
        EXPECT_EQ(read_all("C:\\OUT\\SECRET"), bad);
        EXPECT_EQ(read_all("C:\\UP\\OUTSIDE\\SECRET"), bad);
    }
    plat_fs_walk_levels(false);
    ASSERT_EQ(plat_chdir("C:\\IN"), 0);
    EXPECT_EQ(host_of("..\\DRAL"), c("dral"));
}

// Paths that share their folders resolve as if each were the first, whatever
// changed in between, through the layer or behind its back.
TEST_F(Fs, SharedFoldersResolveAfreshAfterChanges)
{
    fsys::create_directories(c("a/b"));
    fsys::create_directories(tmp + "/outside/b");
    spill(c("a/b/x"), "old b");
    spill(tmp + "/outside/b/x", "outside");
    ASSERT_EQ(read_all("C:\\a\\b\\x"), "old b");

    // The folder replaced behind the layer's back by another one...
    fsys::rename(c("a/b"), c("a/old"));
    fsys::create_directory(c("a/b"));
    spill(c("a/b/x"), "new b");
    EXPECT_EQ(read_all("C:\\a\\b\\x"), "new b");
    // ... by a link that leads outside the drive ...
    fsys::rename(c("a/b"), c("a/new"));
    fsys::create_directory_symlink(tmp + "/outside/b", c("a/b"));
    EXPECT_EQ(read_all("C:\\a\\b\\x"), "error Link leads outside its drive or to nothing");
    fsys::remove(c("a/b"));
    fsys::rename(c("a/new"), c("a/b"));
    ASSERT_EQ(read_all("C:\\a\\b\\x"), "new b");
    // ... or an exact name put beside the case variant that answered.
    fsys::create_directory(c("a/b/sub"));
    spill(c("a/b/sub/y"), "sub");
    EXPECT_EQ(read_all("C:\\a\\b\\SUB\\y"), "sub");
    fsys::create_directory(c("a/b/SUB"));
    spill(c("a/b/SUB/y"), "SUB");
    EXPECT_EQ(read_all("C:\\a\\b\\SUB\\y"), "SUB");

    // The layer's own changes: a folder renamed, removed, made anew.
    ASSERT_EQ(plat_rename("C:\\a\\b", "C:\\a\\c"), 0);
    EXPECT_EQ(host_of("C:\\a\\b\\x"), "error No such file or directory");
    EXPECT_EQ(read_all("C:\\a\\c\\x"), "new b");
    ASSERT_EQ(plat_unlink("C:\\a\\c\\x"), 0);
    ASSERT_EQ(plat_unlink("C:\\a\\c\\sub\\y"), 0);
    ASSERT_EQ(plat_rmdir("C:\\a\\c\\sub"), 0);
    EXPECT_EQ(host_of("C:\\a\\c\\sub\\y"), c("a/c/SUB/y"));
    ASSERT_EQ(plat_unlink("C:\\a\\c\\sub\\y"), 0);
    ASSERT_EQ(plat_rmdir("C:\\a\\c\\sub"), 0);
    EXPECT_EQ(host_of("C:\\a\\c\\SUB\\y"), "error No such file or directory");
    ASSERT_EQ(plat_mkdir("C:\\a\\c\\Sub"), 0);
    EXPECT_EQ(host_of("C:\\a\\c\\SUB\\z"), c("a/c/Sub/z"));
    EXPECT_EQ(host_of("C:\\a\\c\\sub\\z"), c("a/c/Sub/z"));

    // Relative paths and ".." from inside the shared folders.
    ASSERT_EQ(plat_chdir("C:\\a\\c"), 0);
    EXPECT_EQ(host_of("Sub\\..\\SUB\\w"), c("a/c/Sub/w"));
    EXPECT_EQ(host_of("C:..\\c\\Sub"), c("a/c/Sub"));
    // The same folder names on another drive are another folder.
    fsys::create_directories(d("a/c"));
    EXPECT_EQ(host_of("D:\\a\\c\\Sub"), d("a/c/Sub"));
    ASSERT_EQ(plat_mount('C', (tmp + "/outside").c_str()), 0);
    EXPECT_EQ(host_of("C:\\a\\c"), "error No such file or directory");
}

// A level of a folder in use swapped for a link to the very folder, moved
// out of the drive: neither a remembered path nor a current directory
// leads there any more.
TEST_F(Fs, AFolderLevelSwappedForALinkOutOfTheDriveIsRefused)
{
    const std::string bad = "error Link leads outside its drive or to nothing";
    auto create = [](const char *dos) {
        int h = plat_create(dos, true);
        if (h < 0)
            return std::string("error ") + plat_strerror(plat_errno);
        plat_close(h);
        return std::string("made");
    };
    auto swap_out = [this](const std::string &level) {
        fsys::rename(c(level), tmp + "/moved");
        fsys::create_directory_symlink(tmp + "/moved", c(level));
    };
    auto swap_back = [this](const std::string &level) {
        fsys::remove(c(level));
        fsys::rename(tmp + "/moved", c(level));
    };
    fsys::create_directories(c("a/b/c"));

    // Between two writes, through the remembered folders: the top level, a
    // middle one, the deepest one.
    for (const char *level : {"a", "a/b", "a/b/c"}) {
        SCOPED_TRACE(level);
        ASSERT_EQ(create("C:\\A\\B\\C\\ONE"), "made");
        swap_out(level);
        EXPECT_EQ(create("C:\\A\\B\\C\\TWO"), bad);
        EXPECT_EQ(read_all("C:\\A\\B\\C\\ONE"), bad);
        swap_back(level);
        EXPECT_EQ(create("C:\\A\\B\\C\\TWO"), "made");
        fsys::remove(c("a/b/c/ONE"));
        fsys::remove(c("a/b/c/TWO"));
    }
    EXPECT_TRUE(fsys::is_empty(c("a/b/c")));

    // Relative names, after the folder became current.
    spill(c("a/b/secret.txt"), "inside");
    ASSERT_EQ(plat_chdir("C:\\A\\B"), 0);
    ASSERT_EQ(read_all("SECRET.TXT"), "inside");
    for (const char *level : {"a", "a/b"}) {
        SCOPED_TRACE(level);
        swap_out(level);
        EXPECT_EQ(read_all("SECRET.TXT"), bad);
        EXPECT_EQ(create("NEW"), bad);
        EXPECT_EQ(host_of("."), bad);
        EXPECT_EQ(plat_mkdir("DRAL"), -1);
        EXPECT_EQ(plat_setdrive(2), -1);
        swap_back(level);
    }
    EXPECT_FALSE(fsys::exists(tmp + "/moved/NEW"));
    EXPECT_FALSE(fsys::exists(tmp + "/moved/DRAL"));
    EXPECT_EQ(read_all("SECRET.TXT"), "inside");
}

// The drive's root and a level below it swapped again and again for links
// to a folder outside, by another process, while files and folders are
// made: whatever fails, nothing lands outside.
TEST_F(Fs, LevelsSwappedForLinksInALoopNeverLeadOutside)
{
    const std::string outside = tmp + "/outside";
    fsys::create_directories(c("a/b"));
    fsys::create_directories(outside + "/a/b");
    fsys::create_directory_symlink(outside + "/a/b", c("a/lnk"));
    fsys::create_directory_symlink(outside, tmp + "/c-lnk");
    int top = open(tmp.c_str(), O_RDONLY | O_DIRECTORY);
    int a = open(c("a").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(top, 0);
    ASSERT_GE(a, 0);
    // Puts the real folders back in place.
    auto settle = [&] {
        if (fsys::is_symlink(tmp + "/c"))
            renameat2(top, "c", top, "c-lnk", RENAME_EXCHANGE);
        if (fsys::is_symlink(c("a/b")))
            renameat2(a, "b", a, "lnk", RENAME_EXCHANGE);
    };

    for (bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "levels walked" : "openat2");
        plat_fs_walk_levels(walk);
        pid_t swapper = fork();
        ASSERT_GE(swapper, 0);
        if (swapper == 0) {
            for (unsigned n = 0;; n++) {
                if (n % 4 < 2)
                    renameat2(a, "b", a, "lnk", RENAME_EXCHANGE);
                else
                    renameat2(top, "c", top, "c-lnk", RENAME_EXCHANGE);
            }
        }
        int made = 0;
        for (int i = 0; i < 1000; i++) {
            const std::string n = std::to_string(i) + (walk ? "W" : "O");
            plat_newfile f;
            if (plat_newfile_open(("C:\\A\\B\\N" + n).c_str(), i % 2 == 0, &f) == 0 &&
                plat_write(f.handle, "x", 1) == 1 && plat_newfile_commit(&f) == 0)
                made++;
            int h = plat_create(("C:\\A\\B\\P" + n).c_str(), false);
            if (h >= 0) {
                plat_close(h);
                made++;
            }
            if (plat_mkdir(("C:\\A\\B\\D" + n).c_str()) == 0)
                made++;
        }
        kill(swapper, SIGKILL);
        waitpid(swapper, nullptr, 0);
        settle();
        plat_fs_walk_levels(false);
        EXPECT_GT(made, 0);
        std::vector<std::string> out;
        for (const auto &e : fsys::recursive_directory_iterator(outside))
            out.push_back(fsys::relative(e.path(), outside).string());
        std::sort(out.begin(), out.end());
        EXPECT_EQ(out, (std::vector<std::string>{"a", "a/b"})) << out.size() << " entries outside";
    }
    close(a);
    close(top);
}

// Files written whole one after another into one folder, as an archive's
// members are, go on into the folder the first one went into while it lies
// inside the drive, wherever it was moved there; once it or a level above
// it is moved out of the drive (a link to it in its place), or removed, the
// path is resolved afresh, and nothing lands outside.
TEST_F(Fs, FolderOfNewFilesMovedBetweenTwoFiles)
{
    const std::string bad = "error Link leads outside its drive or to nothing";
    const std::string outside = tmp + "/outside";
    auto commit_new = [](const char *dos) {
        plat_newfile f;
        if (plat_newfile_open(dos, false, &f) != 0 || plat_write(f.handle, "x", 1) != 1 ||
            plat_newfile_commit(&f) != 0)
            return std::string("error ") + plat_strerror(plat_errno);
        return std::string("made");
    };
    struct change {
        const char *what;
        std::function<void()> act;
        const char *second;  // where the second file lands (below C:), or "" for refused
    };
    const std::vector<change> changes = {
        {"moved out, a link in its place",
         [&] {
             fsys::rename(c("a/b"), outside);
             fsys::create_directory_symlink(outside, c("a/b"));
         },
         ""},
        {"the level above moved out, a link in its place",
         [&] {
             fsys::rename(c("a"), outside);
             fsys::create_directory_symlink(outside, c("a"));
         },
         ""},
        {"renamed inside, a link out in its place",
         [&] {
             fsys::rename(c("a/b"), c("a/old"));
             fsys::create_directory(outside);
             fsys::create_directory_symlink(outside, c("a/b"));
         },
         "a/old/TWO"},
        {"removed and made anew",
         [&] {
             fsys::remove_all(c("a/b"));
             fsys::create_directory(c("a/b"));
         },
         "a/b/TWO"},
    };
    for (const change &ch : changes) {
        SCOPED_TRACE(ch.what);
        fsys::create_directories(c("a/b"));
        ASSERT_EQ(commit_new("C:\\A\\B\\ONE"), "made");
        ch.act();
        const bool refused = *ch.second == '\0';
        EXPECT_EQ(commit_new("C:\\A\\B\\TWO"), refused ? bad : "made");
        EXPECT_EQ(plat_mkdir("C:\\A\\B\\SUB"), refused ? -1 : 0);
        if (!refused) {
            EXPECT_TRUE(fsys::exists(c(ch.second)));
        }
        EXPECT_FALSE(fsys::exists(outside + "/TWO"));
        EXPECT_FALSE(fsys::exists(outside + "/b/TWO"));
        EXPECT_FALSE(fsys::exists(outside + "/SUB"));
        EXPECT_FALSE(fsys::exists(outside + "/b/SUB"));
        fsys::remove_all(c("a"));
        fsys::remove_all(outside);
    }
}

// Names made one after another in one folder find their case variants as
// if the folder were read each time, whoever made them.
TEST_F(Fs, CaseVariantsOfAFolderBeingFilled)
{
    fsys::create_directories(c("f"));
    for (int i = 0; i < 50; i++) {
        int h = plat_create(("C:\\F\\N" + std::to_string(i)).c_str(), true);
        ASSERT_GE(h, 0);
        plat_close(h);
    }
    EXPECT_EQ(plat_create("C:\\F\\n7", true), -1);  // made by the layer
    EXPECT_EQ(plat_errno, EEXIST);
    EXPECT_EQ(host_of("C:\\F\\n49"), c("f/N49"));
    spill(c("f/other"), "o");  // by someone else
    EXPECT_EQ(host_of("C:\\F\\OTHER"), c("f/other"));
    fsys::remove(c("f/N3"));
    EXPECT_EQ(host_of("C:\\F\\n3"), c("f/n3"));
    ASSERT_EQ(plat_mkdir("C:\\F\\Sub"), 0);
    EXPECT_EQ(host_of("C:\\F\\SUB\\x"), c("f/Sub/x"));
    fsys::rename(c("f/N10"), c("f/m10"));
    EXPECT_EQ(host_of("C:\\F\\M10"), c("f/m10"));
    EXPECT_EQ(host_of("C:\\F\\n10"), c("f/n10"));
}

// Files written whole beside their target and renamed into place, as the
// reader writes members: each folder is read once, not once a file, and the
// names put in place are still found in any case.
TEST_F(Fs, AFolderFilledWithWholeFilesIsReadOnce)
{
    fsys::create_directories(c("g"));
    spill(c("g/first"), "1");
    unsigned long before = plat_folder_readings();
    for (int i = 0; i < 200; i++) {
        plat_newfile f;
        ASSERT_EQ(plat_newfile_open(("C:\\G\\N" + std::to_string(i)).c_str(), false, &f), 0);
        ASSERT_EQ(plat_newfile_commit(&f), 0);
    }
    EXPECT_LE(plat_folder_readings() - before, 2u);  // the drive root and G, once each
    EXPECT_EQ(host_of("C:\\G\\n199"), c("g/N199"));
    EXPECT_EQ(host_of("C:\\G\\FIRST"), c("g/first"));
    spill(c("g/other"), "o");  // by someone else: read again
    EXPECT_EQ(host_of("C:\\G\\OTHER"), c("g/other"));
}

TEST_F(Fs, OverlongPathsAreRefused)
{
    std::string longest = "C:\\" + std::string(PLAT_PATH_MAX - 3, 'A');
    EXPECT_EQ(host_of(longest.c_str()), c(std::string(PLAT_PATH_MAX - 3, 'A')));
    std::string over = longest + "A";
    const std::string too_long = "error Path or name too long";
    EXPECT_EQ(host_of(over.c_str()), too_long);
    EXPECT_EQ(plat_create(over.c_str(), false), -1);
    EXPECT_EQ(plat_errno, PLAT_ENAMETOOLONG);
    EXPECT_EQ(plat_exists(over.c_str()), 0);
    EXPECT_EQ(plat_errno, PLAT_ENAMETOOLONG);

    // A level within the DOS limit whose UTF-8 form is longer than the
    // host's longest name (0xB0 takes three bytes).
    std::string wide = "C:\\" + std::string(100, '\xB0');
    EXPECT_EQ(host_of(wide.c_str()), too_long);

    // The current directory does not fit a small field.
    fsys::create_directories(c("abcdef"));
    ASSERT_EQ(plat_chdir("C:\\ABCDEF"), 0);
    char small[7];
    EXPECT_EQ(plat_getcwd(2, small, sizeof small), -1);
    EXPECT_EQ(plat_errno, PLAT_ENAMETOOLONG);
    char fits[8];
    EXPECT_EQ(plat_getcwd(2, fits, sizeof fits), 0);
    EXPECT_STREQ(fits, "\\abcdef");
}

TEST_F(Fs, CodePage437NamesAreUtf8OnTheHost)
{
    // 0x82 e-acute, 0x8B i-diaeresis, 0xB0 light shade, 0xE1 sharp s.
    int h = plat_create("C:\\caf\x82.txt", true);
    ASSERT_GE(h, 0);
    plat_close(h);
    EXPECT_TRUE(fsys::exists(c("caf\xC3\xA9.txt")));
    ASSERT_EQ(plat_mkdir("C:\\\xB0\xE1"), 0);
    EXPECT_TRUE(fsys::is_directory(c("\xE2\x96\x91\xC3\x9F")));
    ASSERT_EQ(plat_chdir("C:\\\xB0\xE1"), 0);
    EXPECT_EQ(cwd_of(2), "\\\xB0\xE1");

    spill(c("na\xC3\xAFve"), "n");
    spill(c("\xE6\x97\xA5.txt"), "no code page 437 form");
    spill(c("\xFF.txt"), "not UTF-8");
    spill(c("e\xCC\x81.txt"), "combining accent");
    spill(c("a\\b.txt"), "a separator in a DOS path");
    plat_findrec rec;
    ASSERT_EQ(plat_findfirst("C:\\NA*", 0x16, &rec), 0);
    EXPECT_STREQ(rec.name, "na\x8Bve");
    EXPECT_EQ(plat_findfirst("C:\\?.TXT", 0x16, &rec), -1);
    EXPECT_EQ(plat_findfirst("C:\\??.TXT", 0x16, &rec), -1);
    EXPECT_EQ(plat_findfirst("C:\\A*", 0x16, &rec), -1);
    ASSERT_EQ(plat_findfirst("C:\\*.TXT", 0x16, &rec), 0);
    EXPECT_STREQ(rec.name, "caf\x82.txt");
    // ASCII case is ignored, other letters are not.
    EXPECT_EQ(plat_exists("C:\\CAF\x82.TXT"), 1);
    EXPECT_EQ(plat_exists("C:\\CAF\x90.TXT"), 0);
}

// ---- files by handle --------------------------------------------------------------

TEST_F(Fs, FilesReadWriteSeekAndExclusiveCreate)
{
    int h = plat_create("C:\\DATA.BIN", true);
    ASSERT_GE(h, 0);
    EXPECT_EQ(plat_write(h, "hello world", 11), 11);
    EXPECT_EQ(plat_seek(h, 6, PLAT_SEEK_SET), 6);
    char buf[16] = {};
    EXPECT_EQ(plat_read(h, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(plat_read(h, buf, sizeof buf), 0);
    EXPECT_EQ(plat_seek(h, -5, PLAT_SEEK_END), 6);
    EXPECT_EQ(plat_seek(h, -10, PLAT_SEEK_CUR), -1);
    EXPECT_EQ(plat_close(h), 0);
    EXPECT_EQ(slurp(c("DATA.BIN")), "hello world");

    EXPECT_EQ(plat_create("C:\\data.bin", true), -1);  // the same file by DOS rules
    EXPECT_EQ(plat_errno, EEXIST);
    h = plat_create("C:\\data.bin", false);
    ASSERT_GE(h, 0);
    plat_close(h);
    EXPECT_EQ(slurp(c("DATA.BIN")), "");
    EXPECT_FALSE(fsys::exists(c("data.bin")));

    EXPECT_EQ(plat_open("C:\\MISSING", PLAT_O_RDONLY), -1);
    EXPECT_EQ(plat_errno, ENOENT);
    EXPECT_STREQ(plat_strerror(plat_errno), "No such file or directory");
    EXPECT_EQ(plat_open("C:\\", PLAT_O_RDONLY), -1);
    EXPECT_EQ(plat_errno, EISDIR);
}

// A program of the layer outlives the file size limit: the write fails with
// EFBIG instead of the signal ending it. Run in a child, whose signal and
// limit do not reach the tests.
TEST_F(Fs, FileSizeLimitIsAWriteError)
{
    std::string dir = tmp + "/d";
    auto child = [&dir] {
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit small{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &small);
        plat_unmount_all();
        if (plat_mount('E', dir.c_str()) != 0)
            _exit(2);
        int h = plat_create("E:\\BIG.BIN", true);
        std::string block(4096, 'x');
        long n = plat_write(h, block.data(), block.size());
        long again = plat_write(h, block.data(), block.size());
        _exit(n == 1024 && again == -1 && plat_errno == EFBIG ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(Fs, ProgramNamesAreCreatedExecutable)
{
    struct {
        const char *name;
        bool exec;
    } cases[] = {
        {"A.EXE", true}, {"b.com", true}, {"c.Bat", true},
        {"d.txt", false}, {"exe", false}, {"e.exe.txt", false},
    };
    for (const auto &k : cases) {
        int h = plat_create((std::string("C:\\") + k.name).c_str(), true);
        ASSERT_GE(h, 0) << k.name;
        plat_close(h);
        struct stat st;
        ASSERT_EQ(stat(c(k.name).c_str(), &st), 0);
        EXPECT_EQ((st.st_mode & S_IXUSR) != 0, k.exec) << k.name;
    }
}

TEST_F(Fs, ReadOnlyAttributeRoundTrip)
{
    spill(c("ro.txt"), "keep");
    unsigned attr = 0xFF;
    ASSERT_EQ(plat_getattr("C:\\RO.TXT", &attr), 0);
    EXPECT_EQ(attr & (PLAT_A_RDONLY | PLAT_A_DIR), 0u);

    ASSERT_EQ(plat_setattr("C:\\RO.TXT", PLAT_A_RDONLY | PLAT_A_ARCH), 0);
    ASSERT_EQ(plat_getattr("C:\\RO.TXT", &attr), 0);
    EXPECT_EQ(attr & (PLAT_A_RDONLY | PLAT_A_DIR), unsigned(PLAT_A_RDONLY));
    struct stat st;
    ASSERT_EQ(stat(c("ro.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    // DOS refuses to change a read-only file, whoever runs the program.
    EXPECT_EQ(plat_open("C:\\RO.TXT", PLAT_O_WRONLY), -1);
    EXPECT_EQ(plat_errno, EACCES);
    EXPECT_EQ(plat_create("C:\\RO.TXT", false), -1);
    EXPECT_EQ(plat_unlink("C:\\RO.TXT"), -1);
    EXPECT_EQ(slurp(c("ro.txt")), "keep");
    int h = plat_open("C:\\RO.TXT", PLAT_O_RDONLY);
    EXPECT_GE(h, 0);
    plat_close(h);

    ASSERT_EQ(plat_setattr("C:\\RO.TXT", PLAT_A_ARCH), 0);
    ASSERT_EQ(plat_getattr("C:\\RO.TXT", &attr), 0);
    EXPECT_EQ(attr & PLAT_A_RDONLY, 0u);
    h = plat_open("C:\\RO.TXT", PLAT_O_RDWR);
    EXPECT_GE(h, 0);
    plat_close(h);
    EXPECT_EQ(plat_unlink("C:\\RO.TXT"), 0);

    // A folder keeps its write permission: files can still be made in it.
    fsys::create_directories(c("dir"));
    ASSERT_EQ(plat_setattr("C:\\DIR", PLAT_A_RDONLY), 0);
    ASSERT_EQ(plat_getattr("C:\\DIR", &attr), 0);
    EXPECT_EQ(attr & PLAT_A_DIR, unsigned(PLAT_A_DIR));
    h = plat_create("C:\\DIR\\NEW", true);
    EXPECT_GE(h, 0);
    plat_close(h);
}

TEST_F(Fs, FindFirstHonoursTheDirectoryBit)
{
    fsys::create_directories(c("dral"));
    spill(c("dralx.txt"), "12345");
    spill(c("readme"), "r");

    plat_findrec rec;
    ASSERT_EQ(plat_findfirst("C:\\DRAL", 0x16, &rec), 0);
    EXPECT_EQ(rec.attr & PLAT_A_DIR, unsigned(PLAT_A_DIR));
    EXPECT_STREQ(rec.name, "dral");
    EXPECT_EQ(plat_findfirst("C:\\DRAL", 0, &rec), -1);  // folders only when asked for

    ASSERT_EQ(plat_findfirst("C:\\D*", 0x16, &rec), 0);  // first in byte order
    EXPECT_STREQ(rec.name, "dral");
    ASSERT_EQ(plat_findfirst("C:\\D*", 0, &rec), 0);
    EXPECT_STREQ(rec.name, "dralx.txt");
    EXPECT_EQ(rec.attr & PLAT_A_DIR, 0u);
    EXPECT_EQ(rec.size, 5u);
    ASSERT_EQ(plat_findfirst("C:\\R*.*", 0, &rec), 0);  // "*.*" takes names without a dot
    EXPECT_STREQ(rec.name, "readme");
    ASSERT_EQ(plat_findfirst("C:\\DRAL\\.", 0x16, &rec), 0);
    EXPECT_EQ(rec.attr & PLAT_A_DIR, unsigned(PLAT_A_DIR));
    EXPECT_EQ(plat_findfirst("C:\\", 0x16, &rec), -1);  // the root has no entry
    EXPECT_EQ(plat_findfirst("C:\\Z*", 0x16, &rec), -1);
    EXPECT_EQ(plat_errno, ENOENT);
}

TEST_F(Fs, RenameNeverReplacesAndStaysOnItsDrive)
{
    spill(c("a"), "a");
    spill(c("b"), "b");
    EXPECT_EQ(plat_rename("C:\\A", "C:\\B"), -1);
    EXPECT_EQ(plat_errno, EEXIST);
    EXPECT_EQ(slurp(c("b")), "b");
    EXPECT_EQ(plat_rename("C:\\A", "D:\\A"), -1);
    EXPECT_EQ(plat_errno, EXDEV);
    ASSERT_EQ(plat_rename("C:\\A", "C:\\dr592316"), 0);
    ASSERT_EQ(plat_rename("C:\\DR592316", "C:\\a"), 0);
    EXPECT_EQ(slurp(c("a")), "a");
    ASSERT_EQ(plat_rename("C:\\A", "C:\\A"), 0);  // a case change of one entry
    EXPECT_TRUE(fsys::exists(c("A")));
    EXPECT_FALSE(fsys::exists(c("a")));

    fsys::create_directories(c("sub"));
    EXPECT_EQ(plat_unlink("C:\\SUB"), -1);
    EXPECT_EQ(plat_errno, EISDIR);
    EXPECT_EQ(plat_mkdir("C:\\SUB"), -1);
    EXPECT_EQ(plat_errno, EEXIST);
    EXPECT_EQ(plat_rmdir("C:\\SUB"), 0);
    EXPECT_FALSE(fsys::exists(c("sub")));
}

// The way back of a file renamed away, beside a twin that differs only in
// case: by DOS rules the name is taken; as written it is free.
TEST_F(Fs, RenameAsWrittenReachesANameBesideItsCaseTwin)
{
    spill(c("dral.drv"), "lower");
    spill(c("DRAL.DRV"), "upper");
    ASSERT_EQ(plat_rename("C:\\dral.drv", "C:\\dr592316"), 0);
    EXPECT_EQ(slurp(c("dr592316")), "lower");
    EXPECT_EQ(plat_rename("C:\\dr592316", "C:\\dral.drv"), -1);
    EXPECT_EQ(plat_errno, EEXIST);
    ASSERT_EQ(plat_rename_as_written("C:\\dr592316", "C:\\dral.drv"), 0);
    EXPECT_EQ(slurp(c("dral.drv")), "lower");
    EXPECT_EQ(slurp(c("DRAL.DRV")), "upper");
    EXPECT_EQ(plat_rename_as_written("C:\\dral.drv", "C:\\DRAL.DRV"), -1);  // never replaces
    EXPECT_EQ(plat_errno, EEXIST);
}

// Only a regular file opens; a FIFO or a device fails at once instead of
// waiting for a writer.
TEST_F(Fs, OnlyRegularFilesOpen)
{
    ASSERT_EQ(mkfifo(c("PIPE").c_str(), 0666), 0);
    ASSERT_EQ(plat_mount('E', "/dev"), 0);
    for (const char *path : {"C:\\PIPE", "E:\\null"}) {
        for (int mode : {PLAT_O_RDONLY, PLAT_O_RDWR}) {
            EXPECT_EQ(plat_open(path, mode), -1) << path;
            EXPECT_EQ(plat_errno, PLAT_ENOTREG) << path;
        }
        EXPECT_EQ(plat_topen(path), nullptr);
        EXPECT_EQ(plat_errno, PLAT_ENOTREG);
    }
    EXPECT_STREQ(plat_strerror(PLAT_ENOTREG), "Not a regular file");
    // Asked for, a stream opens (a device here, which needs no writer).
    int h = plat_open("E:\\null", PLAT_O_RDONLY | PLAT_O_STREAM);
    EXPECT_GE(h, 0);
    plat_close(h);
}

namespace {

// The entries of a host folder, sorted.
std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> out;
    for (const auto &e : fsys::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

int write_new(plat_newfile *f, const char *path, const std::string &bytes, bool exclusive = false)
{
    if (plat_newfile_open(path, exclusive, f) != 0)
        return -1;
    return plat_write(f->handle, bytes.data(), bytes.size()) == long(bytes.size()) ? 0 : -1;
}

}  // namespace

// Every way the layer makes a name refuses one no DOS name could be, and
// leaves nothing on the host; entries that already have such names (made by
// a host program) are still found and read.
TEST_F(Fs, NewNamesMustBeDosNames)
{
    struct name_case {
        const char *name;  // code page 437
        bool ok;
    };
    const name_case cases[] = {
        {"DRAL\x01\x15\x17", false},  // Ctrl+A, Ctrl+U, Ctrl+W
        {"a*b?c", false},
        {"a<b", false},
        {"a>b", false},
        {"a|b", false},
        {"a\"b", false},
        {"a\x7F", false},
        {"YC:", false},
        {" ", false},
        {"DRAL ", false},
        {"DRAL.", false},
        {"...", false},
        {"READ ME.TXT", true},
        {".profile", true},
        {"\x9Akoda", true},  // code page 437 letters
        {"a+b,c;d=e[f]", true},
    };
    spill(c("ok"), "ok");
    for (const name_case &t : cases) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(plat_dos_name_ok(t.name), t.ok);
        const std::string path = std::string("C:\\") + t.name;
        const std::string sub = std::string("C:\\SUB\\") + t.name;
        const int want = t.ok ? 0 : -1;
        EXPECT_EQ(plat_mkdir(path.c_str()), want);
        if (!t.ok) {
            EXPECT_EQ(plat_errno, PLAT_EBADNAME);
        }
        EXPECT_EQ(plat_rmdir(path.c_str()), want);
        const int h = plat_create(path.c_str(), true);
        EXPECT_EQ(h >= 0, t.ok);
        if (h >= 0)
            plat_close(h);
        EXPECT_EQ(plat_unlink(path.c_str()), want);
        {
            plat_newfile f;
            EXPECT_EQ(plat_newfile_open(path.c_str(), true, &f), want);
        }
        EXPECT_EQ(plat_rename("C:\\OK", path.c_str()), want);
        if (t.ok) {
            EXPECT_EQ(plat_rename_as_written(path.c_str(), "C:\\ok"), 0);
        }
        EXPECT_EQ(plat_rename_as_written("C:\\OK", path.c_str()), want);
        if (t.ok) {
            EXPECT_EQ(plat_rename_as_written(path.c_str(), "C:\\ok"), 0);
        }
        EXPECT_EQ(names_in(tmp + "/c"), std::vector<std::string>{"ok"});
        // Below a level that is missing the path fails as ever.
        EXPECT_EQ(plat_mkdir(sub.c_str()), -1);
        EXPECT_EQ(plat_errno, ENOENT);
    }
    // What a host program named so is found, read and replaced as before;
    // a case change would give it a new name, which must be a DOS name.
    spill(c("x*y. "), "made on the host");
    EXPECT_EQ(plat_rename("C:\\x*y. ", "C:\\X*Y. "), -1);
    EXPECT_EQ(plat_errno, PLAT_EBADNAME);
    EXPECT_EQ(plat_exists("C:\\X*Y. "), 1);
    EXPECT_EQ(read_all("C:\\x*y. "), "made on the host");
    const int h = plat_create("C:\\X*Y. ", false);
    ASSERT_GE(h, 0);
    plat_close(h);
    EXPECT_EQ(slurp(c("x*y. ")), "");
    EXPECT_EQ(plat_mkdir("C:\\x*y. "), -1);
    EXPECT_EQ(plat_errno, EEXIST);
}

// A new file goes in place whole by one rename: the old entry stays as it
// was until then, a hard link keeps its content, and no mode bit of the old
// file carries over.
TEST_F(Fs, NewFileReplacesTheOldOneWhole)
{
    const mode_t umask_now = umask(022);
    spill(c("A.TXT"), "old");
    ASSERT_EQ(link(c("A.TXT").c_str(), (tmp + "/outside.txt").c_str()), 0);
    ASSERT_EQ(chmod(c("A.TXT").c_str(), 04777), 0);
    {
        plat_newfile f;
        ASSERT_EQ(write_new(&f, "C:\\a.txt", "new"), 0);
        EXPECT_EQ(slurp(c("A.TXT")), "old");
        EXPECT_EQ(names_in(tmp + "/c").size(), 2u) << "the temporary file beside its target";
        ASSERT_EQ(plat_newfile_commit(&f), 0);
    }
    EXPECT_EQ(names_in(tmp + "/c"), std::vector<std::string>{"A.TXT"});
    EXPECT_EQ(slurp(c("A.TXT")), "new");
    EXPECT_EQ(slurp(tmp + "/outside.txt"), "old");
    struct stat st;
    ASSERT_EQ(stat(c("A.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // Read-only old file, program name, attributes set on the handle.
    ASSERT_EQ(chmod(c("A.TXT").c_str(), 0444), 0);
    {
        plat_newfile f;
        ASSERT_EQ(write_new(&f, "C:\\A.TXT", "newer"), 0);
        ASSERT_EQ(plat_set_fattr(f.handle, PLAT_A_RDONLY), 0);
        ASSERT_EQ(plat_newfile_commit(&f), 0);
        ASSERT_EQ(write_new(&f, "C:\\RUN.EXE", "program"), 0);
        ASSERT_EQ(plat_newfile_commit(&f), 0);
    }
    ASSERT_EQ(stat(c("A.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(slurp(c("A.TXT")), "newer");
    ASSERT_EQ(stat(c("RUN.EXE").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    umask(umask_now);
}

// A file given up (discarded, or left without a commit) leaves nothing and
// the old file as it was; an entry that is no regular file is never opened.
TEST_F(Fs, NewFileGivenUpLeavesTheOldOne)
{
    spill(c("A.TXT"), "old");
    {
        plat_newfile f;
        ASSERT_EQ(write_new(&f, "C:\\A.TXT", "half"), 0);
        plat_newfile_discard(&f);
        ASSERT_EQ(write_new(&f, "C:\\A.TXT", "half again"), 0);
    }
    EXPECT_EQ(names_in(tmp + "/c"), std::vector<std::string>{"A.TXT"});
    EXPECT_EQ(slurp(c("A.TXT")), "old");

    fsys::create_directory(c("DIR"));
    ASSERT_EQ(mkfifo(c("PIPE").c_str(), 0666), 0);
    plat_newfile f;
    EXPECT_EQ(plat_newfile_open("C:\\DIR", false, &f), -1);
    EXPECT_EQ(plat_errno, EISDIR);
    EXPECT_EQ(plat_newfile_open("C:\\PIPE", false, &f), -1);
    EXPECT_EQ(plat_errno, PLAT_ENOTREG);
    EXPECT_EQ(plat_newfile_open("C:\\A.TXT", true, &f), -1);
    EXPECT_EQ(plat_errno, EEXIST);

    // Exclusive: a name someone else takes (in any case) before the commit
    // is theirs; the file written is given up.
    for (const char *theirs : {"B.TXT", "b.txt"}) {
        ASSERT_EQ(write_new(&f, "C:\\B.TXT", "mine", true), 0);
        spill(c(theirs), "theirs");
        EXPECT_EQ(plat_newfile_commit(&f), -1);
        EXPECT_EQ(plat_errno, EEXIST);
        EXPECT_EQ(slurp(c(theirs)), "theirs");
        std::vector<std::string> want{"A.TXT", "DIR", "PIPE", theirs};
        std::sort(want.begin(), want.end());
        EXPECT_EQ(names_in(tmp + "/c"), want);
        fsys::remove(c(theirs));
    }
}

// Under a name no entry holds in any case the file is made without a name
// and linked under it at the commit, with no temporary file: until then,
// and when given up or its write failed, nothing shows. A name held by an entry in another case still goes through a
// temporary file and replaces that entry under its own spelling, never
// making a case twin beside it, also when someone else made it after the
// folder's names were read.
TEST_F(Fs, NewFileUnderAFreeNameShowsOnlyWhenComplete)
{
    const mode_t umask_now = umask(022);
    {
        plat_newfile f;
        ASSERT_EQ(write_new(&f, "C:\\New.txt", "new"), 0);
        EXPECT_TRUE(f.temp.empty());
        EXPECT_EQ(names_in(tmp + "/c"), std::vector<std::string>{});
        ASSERT_EQ(plat_newfile_commit(&f), 0);
        EXPECT_EQ(names_in(tmp + "/c"), std::vector<std::string>{"New.txt"});
        ASSERT_EQ(write_new(&f, "C:\\RUN.EXE", "program"), 0);
        ASSERT_EQ(plat_newfile_commit(&f), 0);
    }
    EXPECT_EQ(slurp(c("New.txt")), "new");
    struct stat st;
    ASSERT_EQ(stat(c("New.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(stat(c("RUN.EXE").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    umask(umask_now);

    {
        plat_newfile f;
        ASSERT_EQ(write_new(&f, "C:\\GONE.TXT", "half"), 0);
        plat_newfile_discard(&f);
        ASSERT_EQ(write_new(&f, "C:\\GONE.TXT", "half again"), 0);
    }
    EXPECT_EQ(names_in(tmp + "/c"), (std::vector<std::string>{"New.txt", "RUN.EXE"}));

    // A write the host refuses part way (the file size limit), in a child.
    std::string dir = tmp + "/c";
    auto child = [&dir] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit small{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &small);
        plat_newfile f;
        bool cut = write_new(&f, "C:\\BIG.BIN", std::string(4096, 'x')) != 0;
        plat_newfile_discard(&f);
        _exit(cut && names_in(dir) == std::vector<std::string>{"New.txt", "RUN.EXE"} ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");

    for (bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive);
        plat_newfile f;
        spill(c("twin.txt"), "old");  // after the folder's names were read
        int r = write_new(&f, "C:\\TWIN.TXT", "new", exclusive);
        if (exclusive) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(plat_errno, EEXIST);
            EXPECT_EQ(slurp(c("twin.txt")), "old");
        } else {
            ASSERT_EQ(r, 0);
            EXPECT_FALSE(f.temp.empty());
            EXPECT_EQ(slurp(c("twin.txt")), "old");
            ASSERT_EQ(plat_newfile_commit(&f), 0);
            EXPECT_EQ(slurp(c("twin.txt")), "new");
        }
        EXPECT_EQ(names_in(tmp + "/c"), (std::vector<std::string>{"New.txt", "RUN.EXE", "twin.txt"}));
        fsys::remove(c("twin.txt"));
    }
}

// A case twin another process makes in a folder being filled, within the
// tick of the folder's time (put back here, as a coarse clock leaves it),
// is seen all the same: no name is ever made beside it.
TEST_F(Fs, ACaseTwinMadeWithinTheFoldersTickIsSeen)
{
    fsys::create_directories(c("f"));
    auto twin_behind_the_back = [this](const std::string &name) {
        struct stat st;
        ASSERT_EQ(stat(c("f").c_str(), &st), 0);
        spill(c("f/" + name), "theirs");
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, c("f").c_str(), times, 0), 0);
    };
    plat_newfile f;
    ASSERT_EQ(write_new(&f, "C:\\F\\FIRST", "1"), 0);
    ASSERT_EQ(plat_newfile_commit(&f), 0);

    // Before the open, and between the open and the commit.
    twin_behind_the_back("twin1");
    ASSERT_EQ(write_new(&f, "C:\\F\\TWIN1", "mine"), 0);
    ASSERT_EQ(plat_newfile_commit(&f), 0);
    ASSERT_EQ(write_new(&f, "C:\\F\\TWIN2", "mine"), 0);
    twin_behind_the_back("twin2");
    ASSERT_EQ(plat_newfile_commit(&f), 0);
    ASSERT_EQ(write_new(&f, "C:\\F\\TWIN3", "mine", true), 0);
    twin_behind_the_back("twin3");
    EXPECT_EQ(plat_newfile_commit(&f), -1);
    EXPECT_EQ(plat_errno, EEXIST);
    twin_behind_the_back("twin4");
    EXPECT_EQ(plat_create("C:\\F\\TWIN4", true), -1);
    EXPECT_EQ(plat_errno, EEXIST);
    twin_behind_the_back("twin5");
    EXPECT_EQ(plat_mkdir("C:\\F\\TWIN5"), -1);
    EXPECT_EQ(plat_errno, EEXIST);

    EXPECT_EQ(names_in(c("f")), (std::vector<std::string>{"FIRST", "twin1", "twin2", "twin3", "twin4", "twin5"}));
    EXPECT_EQ(slurp(c("f/twin1")), "mine");
    EXPECT_EQ(slurp(c("f/twin2")), "mine");
    EXPECT_EQ(slurp(c("f/twin3")), "theirs");
}

// A signal that ends the program while a file is written removes the new
// file, unnamed or beside an old one: the old one stays whole. SIGPIPE
// (a reader that went away) is one of them; SIGKILL leaves nothing under
// a free name either. Run in a child, which the signal ends.
TEST_F(Fs, FatalSignalRemovesTheFileBeingWritten)
{
    spill(c("A.TXT"), "old");
    for (const char *name : {"C:\\A.TXT", "C:\\NEW.TXT"}) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGKILL}) {
            if (sig == SIGKILL && std::strcmp(name, "C:\\A.TXT") == 0)
                continue;  // the temporary file beside an old one stays
            auto child = [sig, name] {
                plat_newfile f;
                if (write_new(&f, name, std::string(100000, 'n')) == 0)
                    raise(sig);
                _exit(1);
            };
            EXPECT_EXIT(child(), ::testing::KilledBySignal(sig), "") << name << " " << sig;
            EXPECT_EQ(names_in(tmp + "/c"), std::vector<std::string>{"A.TXT"}) << name << " " << sig;
            EXPECT_EQ(slurp(c("A.TXT")), "old");
        }
    }
}

// A record registered for it takes its closing line when a signal ends the
// program, the signal's number in it, once; a record forgotten takes none.
TEST_F(Fs, AnEndingSignalClosesTheRecord)
{
    const std::string log = tmp + "/run.log";
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        for (bool forgotten : {false, true}) {
            std::remove(log.c_str());
            auto child = [&] {
                int h = plat_host_append_open(log.c_str());
                if (h < 0 || plat_host_append(h, "a line\n") != 0)
                    _exit(1);
                plat_signal_record(h, "ended by signal ");
                if (forgotten)
                    plat_signal_record(-1, {});
                raise(sig);
                _exit(1);
            };
            EXPECT_EXIT(child(), ::testing::KilledBySignal(sig), "") << sig;
            EXPECT_EQ(slurp(log), forgotten ? "a line\n" : "a line\nended by signal " + std::to_string(sig) + "\n")
                << sig;
        }
    }
}

// ---- text files -------------------------------------------------------------------

TEST_F(Fs, TextFilesDropCarriageReturnsAndEndAtCtrlZ)
{
    spill(c("t.txt"), std::string("one\r\ntwo\r\nth\rree\x1A" "after\n", 21));
    plat_text *f = plat_topen("C:\\T.TXT");
    ASSERT_NE(f, nullptr);
    char line[64];
    ASSERT_NE(plat_tgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "one\n");
    long second = plat_ttell(f);
    EXPECT_EQ(second, 5);
    ASSERT_NE(plat_tgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "two\n");
    ASSERT_NE(plat_tgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "three");
    EXPECT_EQ(plat_tgets(line, sizeof line, f), nullptr);
    EXPECT_EQ(plat_tgetc(f), -1);

    ASSERT_EQ(plat_tseek(f, second), 0);
    ASSERT_NE(plat_tgets(line, 3, f), nullptr);  // a short field splits the line
    EXPECT_STREQ(line, "tw");
    EXPECT_EQ(plat_tgetc(f), 'o');
    ASSERT_EQ(plat_tseek(f, 0), 0);
    std::string all;
    for (int ch; (ch = plat_tgetc(f)) >= 0;)
        all += char(ch);
    EXPECT_EQ(all, "one\ntwo\nthree");  // the Ctrl-Z ends the file again
    EXPECT_EQ(plat_terror(f), 0);
    plat_tclose(f);

    EXPECT_EQ(plat_topen("C:\\MISSING.TXT"), nullptr);
    EXPECT_EQ(plat_errno, ENOENT);
}

TEST_F(Fs, LongTextFileSeeksBackAcrossTheBuffer)
{
    std::string text;
    for (int i = 0; i < 100000; i++)
        text += "line " + std::to_string(i) + "\r\n";
    spill(c("big.txt"), text);
    plat_text *f = plat_topen("C:\\BIG.TXT");
    ASSERT_NE(f, nullptr);
    char line[64];
    std::vector<long> marks;
    int count = 0;
    for (;; count++) {
        long at = plat_ttell(f);
        if (!plat_tgets(line, sizeof line, f))
            break;
        if (count == 10 || count == 70000 || count == 99999)
            marks.push_back(at);
        if (count == 70000) {
            EXPECT_STREQ(line, "line 70000\n");
        }
    }
    EXPECT_EQ(count, 100000);
    EXPECT_EQ(plat_ttell(f), long(text.size()));
    ASSERT_EQ(marks.size(), 3u);
    const char *want[] = {"line 10\n", "line 70000\n", "line 99999\n"};
    for (int k : {1, 0, 2}) {
        ASSERT_EQ(plat_tseek(f, marks[std::size_t(k)]), 0);
        ASSERT_NE(plat_tgets(line, sizeof line, f), nullptr);
        EXPECT_STREQ(line, want[k]);
    }
    plat_tclose(f);
}

// ---- dates and times ---------------------------------------------------------------

TEST_F(Fs, DosDateAndTimeRoundTripThroughTheZone)
{
    struct {
        const char *tz;  // nullptr: unset, the default zone applies
        int64_t seconds;
        plat_tm local;
    } cases[] = {
        {"UTC", 1700000001, {2023, 11, 14, 22, 13, 21}},
        {nullptr, 1700000001, {2023, 11, 14, 17, 13, 21}},  // EST
        {nullptr, 1690000000, {2023, 7, 22, 0, 26, 40}},    // EDT
        {"UTC", 315532800, {1980, 1, 1, 0, 0, 0}},
        {"UTC", 4354819198, {2107, 12, 31, 23, 59, 58}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.tz ? k.tz : "unset") + " " + std::to_string(k.seconds));
        if (k.tz)
            setenv("TZ", k.tz, 1);
        else
            unsetenv("TZ");
        plat_tm tm;
        plat_localtime(k.seconds, &tm);
        EXPECT_EQ(tm.year, k.local.year);
        EXPECT_EQ(tm.mon, k.local.mon);
        EXPECT_EQ(tm.mday, k.local.mday);
        EXPECT_EQ(tm.hour, k.local.hour);
        EXPECT_EQ(tm.min, k.local.min);
        EXPECT_EQ(tm.sec, k.local.sec);
        uint16_t date = plat_dos_date(&tm), time = plat_dos_time(&tm);
        EXPECT_EQ(date, ((tm.year - 1980) << 9) | (tm.mon << 5) | tm.mday);
        EXPECT_EQ(time, (tm.hour << 11) | (tm.min << 5) | (tm.sec / 2));

        int h = plat_create("C:\\STAMP", false);
        ASSERT_GE(h, 0);
        ASSERT_EQ(plat_set_ftime(h, date, time), 0);
        uint16_t d2 = 0, t2 = 0;
        ASSERT_EQ(plat_get_ftime(h, &d2, &t2), 0);
        plat_close(h);
        EXPECT_EQ(d2, date);
        EXPECT_EQ(t2, time);
        struct stat st;
        ASSERT_EQ(stat(c("STAMP").c_str(), &st), 0);
        EXPECT_EQ(int64_t(st.st_mtime), k.seconds - k.seconds % 2);  // two-second steps
    }
}

TEST_F(Fs, DosDateHoldsTimesOutsideItsRange)
{
    plat_tm early{1970, 1, 1, 0, 0, 0};
    EXPECT_EQ(plat_dos_date(&early), (1 << 5) | 1);
    EXPECT_EQ(plat_dos_time(&early), 0);
    plat_tm late{2200, 6, 1, 12, 0, 0};
    EXPECT_EQ(plat_dos_date(&late), (127 << 9) | (12 << 5) | 31);
    EXPECT_EQ(plat_dos_time(&late), (23 << 11) | (59 << 5) | 29);
}

// ---- programs --------------------------------------------------------------------

// Runs plat_exec_overlay in a child process and answers the child's exit
// status: 99 when the start failed and returned, with plat_errno in *err.
static int run_child(const char *dos, const char *const argv[], int *err)
{
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        plat_exec_overlay(dos, argv);
        int e = plat_errno;
        if (write(pipefd[1], &e, sizeof e) != sizeof e) {
        }
        _exit(99);
    }
    close(pipefd[1]);
    *err = 0;
    if (read(pipefd[0], err, sizeof *err) != sizeof *err)
        *err = 0;
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Fs, OverlayStartsTheProgramInTheCurrentDirectory)
{
    fsys::create_directories(c("dral"));
    ASSERT_EQ(plat_chdir("C:\\DRAL"), 0);
    const char script[] = "#!/bin/sh\n"
                          "printf '%s|%s|%s|%s' \"$1\" \"$2\" \"${TZ-unset}\" \"$(pwd)\" > out.txt\n";
    int h = plat_create("C:\\DRAL\\DRALCFG.BAT", true);
    ASSERT_GE(h, 0);
    plat_write(h, script, sizeof script - 1);
    plat_close(h);

    unsetenv("TZ");
    plat_tm tm;
    plat_localtime(0, &tm);  // the layer's zone default is in force now
    const char *argv[] = {"dralcfg", "one two", "$HOME;", nullptr};
    int err = 0;
    EXPECT_EQ(run_child("dralcfg.bat", argv, &err), 0);
    EXPECT_EQ(slurp(c("dral/out.txt")), "one two|$HOME;|unset|" + c("dral"));

    EXPECT_EQ(run_child("C:\\DRAL\\NONE.EXE", argv, &err), 99);
    EXPECT_EQ(err, ENOENT);
    spill(c("dral/plain.exe"), "not a program");
    EXPECT_EQ(run_child("PLAIN.EXE", argv, &err), 99);
    EXPECT_EQ(err, EACCES);
    int g = plat_create("C:\\DRAL\\JUNK.EXE", true);
    plat_write(g, "\x7f" "ELF junk", 9);
    plat_close(g);
    EXPECT_EQ(run_child("JUNK.EXE", argv, &err), 99);
    EXPECT_EQ(err, ENOEXEC);
}
