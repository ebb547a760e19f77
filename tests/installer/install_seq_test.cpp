// The whole installation in-process on the memory screen: the dialogue driven
// by a queue of keys, and the unattended run driven by its options, side by
// side on one medium. Each run ends through the test exit (plat_exit throws);
// install_reset then releases what the run kept.
#include "installer/install.h"

#include "archive/stuff.h"
#include "display/disp.h"
#include "util/util.h"
#include "ml/ml.h"
#include "platform/platform.h"
#include "writer/zub_write.h"
#include "tests/common/file_holder.h"
#include "tests/common/file_size_limit.h"
#include "tests/common/read_only_folder.h"
#include "tests/common/whole_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const int KEY_ENTER = 13;
const int KEY_ESCAPE = 27;

// The product: name, content; notes.txt is archived read-only.
const struct {
    const char *name;
    const char *text;
} PRODUCT[] = {
    {"license.doc", "LICENCE AGREEMENT\nUse it well.\n"},
    {"readme.txt", "Read me first.\n"},
    {"notes.txt", "Notes, read-only.\n"},
    {"dral.drv", "DRIVER\n"},
};
const long STAGED_TIME = 946782246;  // 2000-01-02, an even second

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Called after each member the reader handled, with the call's mode and
// the member's output path: the moment another process may change the
// destination or the medium.
std::function<void(stuff_mode mode, const std::string &path)> after_member;

void member_done(stuff_mode mode, const stuff_member_result &r)
{
    if (after_member)
        after_member(mode, r.path);
}

bool ends_with(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class SequenceTest : public ::testing::Test {
protected:
    fs::path root, medium, drive_c, log, start_dir;
    std::string out, err;
    // The current directory of C: the run starts in, as plat_fs_init leaves
    // the folder the program was started from.
    std::string start_folder = "C:\\";

    void SetUp() override
    {
        start_dir = fs::current_path();
        char templ[] = "/tmp/dral-seq-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root = templ;
        medium = root / "medium";
        drive_c = root / "c";
        log = root / "run.log";
        fs::create_directories(drive_c);
        make_medium();
        reset_all();
    }

    void TearDown() override
    {
        after_member = nullptr;
        reset_all();
        fs::current_path(start_dir);
        fs::permissions(medium, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(root);
    }

    static void reset_all()
    {
        install_reset();
        ml_reset();
        disp_reset();
        plat_unmount_all();
    }

    // The demo's language file, a small product archived by the project's
    // writer (with the extra files given), profile and factory; then the
    // folder is made read-only.
    void make_medium(const std::vector<std::pair<std::string, std::string>> &extra = {})
    {
        fs::path stage = root / ("stage-" + medium.filename().string());
        std::vector<std::string> dos;
        for (const auto &f : PRODUCT) {
            spill(stage / f.name, f.text);
            dos.push_back(std::string("S:\\") + f.name);
        }
        for (const auto &[name, text] : extra) {
            spill(stage / name, text);
            dos.push_back("S:\\" + name);
        }
        fs::permissions(stage / "notes.txt", fs::perms::owner_read | fs::perms::group_read);
        for (const auto &f : PRODUCT) {
            struct utimbuf t = {STAGED_TIME, STAGED_TIME};
            ASSERT_EQ(utime((stage / f.name).c_str(), &t), 0);
        }
        fs::create_directories(medium);
        plat_unmount_all();
        ASSERT_EQ(plat_mount('S', stage.c_str()), 0);
        ASSERT_EQ(plat_mount('M', medium.c_str()), 0);
        std::vector<const char *> files;
        for (const std::string &d : dos)
            files.push_back(d.c_str());
        ASSERT_EQ(zub_write_archive("M:\\DRALDATA.ZUB", files.data(), static_cast<int>(files.size()),
                                    false, nullptr),
                  0);
        plat_unmount_all();
        const char *source = std::getenv("DRAL_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        fs::copy_file(fs::path(source) / "examples" / "install.ml", medium / "install.ml");
        spill(medium / "profile", "profile of the medium\n");
        spill(medium / "factory", "factory settings\n");
        fs::permissions(medium, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }

    // One run as the program makes it (drives as plat_fs_init would leave
    // them, the medium on A:), with the given options and keys; the status.
    int run(std::vector<std::string> args, const std::vector<int> &keys = {})
    {
        args.insert(args.begin(), "dral-install");
        args.insert(args.begin() + 1, {"--medium", medium.string()});
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        std::string why;
        int status = install_parse_options(static_cast<int>(argv.size()), argv.data(), &install_opts, &why);
        EXPECT_EQ(status, 0) << why;
        EXPECT_EQ(plat_mount('C', drive_c.c_str()), 0);
        EXPECT_EQ(plat_chdir(start_folder.c_str()), 0);
        plat_screen_open_memory(25, 80);
        for (int k : keys)
            plat_mem_push_key(k);
        status = -2;
        try {
            status = install_prepare(&why);
            if (status != 0)
                plat_exit(status);
            install_watch_members(member_done);
            install_start(install_program_path());
        } catch (const plat_exit_called &e) {
            status = e.status;
        }
        out = plat_mem_stdout();
        err = plat_mem_stderr();
        return status;
    }

    // One run in a child process, for runs that may end in another program
    // (the program then runs in place of the child): the child's exit
    // status, the program's or the installer's. The child's standard output
    // is left in child.out.
    int run_in_child(const std::vector<std::string> &args, const std::vector<int> &keys = {})
    {
        pid_t pid = fork();
        if (pid == 0) {
            int status = run(args, keys);
            spill(root / "child.out", out);
            _exit(status);
        }
        int ws = 0;
        EXPECT_EQ(waitpid(pid, &ws, 0), pid);
        EXPECT_TRUE(WIFEXITED(ws)) << ws;
        out = slurp(root / "child.out");
        return WEXITSTATUS(ws);
    }

    // One run of the plain dialogue (--plain added) with input as its
    // standard input, a pipe that ends after it.
    int run_plain(std::vector<std::string> args, const std::string &input)
    {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        close(fds[1]);
        const int saved = dup(0);
        dup2(fds[0], 0);
        close(fds[0]);
        args.insert(args.begin(), "--plain");
        const int status = run(args);
        dup2(saved, 0);
        close(saved);
        return status;
    }

    // The keys of a whole dialogue: English, past the welcome, Enter on the
    // proposed destination, a key for the licence, Esc out of the viewer,
    // the phrase.
    static std::vector<int> whole_dialogue(bool existing = false)
    {
        std::vector<int> keys = {KEY_ENTER, KEY_ENTER, KEY_ENTER};
        if (existing)
            keys.push_back('y');
        keys.insert(keys.end(), {' ', KEY_ESCAPE});
        for (char c : std::string("I agree"))
            keys.push_back(c);
        keys.push_back(KEY_ENTER);
        return keys;
    }

    // A whole dialogue with the destination typed in place of the proposed
    // one; existing: it is there, to be confirmed.
    static std::vector<int> typed_dialogue(const std::string &dest, bool existing = false)
    {
        std::vector<int> keys = {KEY_ENTER, KEY_ENTER};
        keys.insert(keys.end(), dest.begin(), dest.end());
        std::vector<int> rest = whole_dialogue(existing);
        keys.insert(keys.end(), rest.begin() + 2, rest.end());
        return keys;
    }

    void expect_installed(const fs::path &dir)
    {
        for (const auto &f : PRODUCT) {
            EXPECT_EQ(slurp(dir / f.name), f.text) << f.name;
            struct stat st {};
            ASSERT_EQ(stat((dir / f.name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mtime, STAGED_TIME) << f.name;
            EXPECT_EQ((st.st_mode & 0222) == 0, std::string(f.name) == "notes.txt") << f.name;
        }
        EXPECT_EQ(slurp(dir / "profile"), "profile of the medium\n");
        EXPECT_EQ(slurp(dir / "factory"), "factory settings\n");
    }

    // The log without its first lines (date and time, the drives), the
    // scratch folder shown as $ROOT.
    std::vector<std::string> log_lines()
    {
        std::vector<std::string> lines = lines_of(slurp(log));
        EXPECT_GE(lines.size(), 2u);
        if (lines.size() >= 2) {
            EXPECT_EQ(lines[1].substr(0, 8), "drives: ") << lines[1];
            lines.erase(lines.begin(), lines.begin() + 2);
        }
        for (std::string &line : lines) {
            for (std::size_t at; (at = line.find(root.string())) != std::string::npos;)
                line.replace(at, root.string().size(), "$ROOT");
            // The figures are those of the file system the test runs on.
            if (line.starts_with("space: needs ") && line.ends_with(" free"))
                line = "space: needs (figures) free";
        }
        return lines;
    }
};

const std::vector<std::string> INSTALLED_LOG = {
    "language: 1 English",
    "destination C:\\DRAL\\: created; host folder $ROOT/c/DRAL",
    "archive test: ok",
    "space: needs (figures) free",
    "extracted license.doc, 31 bytes: ok",
    "licence: accepted",
    "licence: deleted",
    "extracted license.doc, 31 bytes: ok",
    "extracted readme.txt, 15 bytes: ok",
    "extracted notes.txt, 18 bytes: ok",
    "extracted dral.drv, 7 bytes: ok",
    "unpacking: ok",
    "supplied file profile: copied",
    "supplied file factory: copied",
    "manifest: dral-install.json, 6 files",
    "installed into C:\\DRAL\\",
    "configuration program: none",
    "exit status 0",
    "# the unattended command line that repeats this installation:",
    "dral-install --unattended --accept-licence --medium '$ROOT/medium' --lang 'English' --dest "
    "'$ROOT/c/DRAL'",
};

TEST_F(SequenceTest, TheDialogueInstallsFromAMediumFolderAndLogsEachStep)
{
    EXPECT_EQ(run({"--log", log.string()}, whole_dialogue()), 0);
    expect_installed(drive_c / "DRAL");
    EXPECT_EQ(plat_mem_row(9).substr(0, 24), "Dral has been installed.");
    EXPECT_EQ(out, "Dral has been installed.\n") << "no configuration program, no offer";
    EXPECT_EQ(log_lines(), INSTALLED_LOG);

    std::string first = lines_of(slurp(log))[0];
    EXPECT_NE(first.find(" dral-install " INSTALL_VERSION ": medium " + medium.string() +
                         "; options: --medium " + medium.string() + " --log " + log.string()),
              std::string::npos)
        << first;
    EXPECT_EQ(first.find_first_not_of("0123456789-:TZ"), 20u) << first;
}

// Where the queue of keys runs out the run ends (status 250), leaving the
// screen of the step that waits.
TEST_F(SequenceTest, TheDialogueShowsEachStepWhereItWaits)
{
    const std::vector<int> to_destination = {KEY_ENTER, KEY_ENTER};
    std::vector<int> to_licence = to_destination;
    to_licence.push_back(KEY_ENTER);
    std::vector<int> to_viewer = to_licence;
    to_viewer.push_back(' ');
    std::vector<int> to_agreement = to_viewer;
    to_agreement.push_back(KEY_ESCAPE);
    const struct {
        std::vector<int> keys;
        int row;
        const char *text;
    } steps[] = {
        {{}, -1, "English"},
        {{KEY_ENTER}, -1, "Welcome to the installation of Dral."},
        {to_destination, 6, "     Into which directory shall Dral be installed?"},
        {to_destination, 7, "     C:\\DRAL"},
        {to_licence, 9, "\xd5"},
        {to_licence, -1, "The installation archive is intact."},
        {to_licence, -1, "Please read the licence agreement."},
        {to_viewer, -1, "LICENCE AGREEMENT"},
        {to_agreement, -1, "If you accept the licence, type 'I agree': "},
    };
    for (const auto &step : steps) {
        EXPECT_EQ(run({}, step.keys), 250) << step.text;
        std::string screen;
        for (int r = 0; r < 25; r++)
            screen += plat_mem_row(r) + "\n";
        if (step.row < 0) {
            EXPECT_NE(screen.find(step.text), std::string::npos) << step.text << "\n" << screen;
        } else {
            EXPECT_EQ(plat_mem_row(step.row).substr(0, std::string(step.text).size()), step.text);
        }
        if (step.keys.size() < to_viewer.size()) {
            EXPECT_EQ(plat_mem_row(1).substr(0, 24), "\xb3 Dral (R) Installation ") << step.text;
        }
        reset_all();
        fs::remove_all(drive_c / "DRAL");
    }
}

// The row between the destination field and the output window shows the
// host folder the destination stands for: at the question over an existing
// folder, through the archive work, and at the end; going back to the field
// empties it. A long path is cut at its start within the field's width;
// bytes that cannot be shown as they are get a visible form.
TEST_F(SequenceTest, TheDialogueShowsTheHostFolderBelowTheDestination)
{
    auto padded = [](const std::string &text) { return text + std::string(80 - text.size(), ' '); };
    const std::string blank(80, ' ');
    // Language, welcome, Enter on C:\DRAL: the question over an existing
    // folder, else the licence's first prompt.
    const std::vector<int> destination = {KEY_ENTER, KEY_ENTER, KEY_ENTER};
    std::vector<int> back_to_field = destination;
    back_to_field.push_back('n');
    const std::string deep = std::string(60, 'd') + "/" + std::string(30, 'e');
    const struct {
        const char *what;
        std::string folder;  // of C:, below the test's root
        bool existing;
        std::vector<int> keys;
        int status;
        std::string shown;   // after the root's real path; "" for an empty row
    } cases[] = {
        {"created, while the archive is worked on", "c", false, destination, 250, "/c/DRAL"},
        {"existing, at the question", "c", true, destination, 250, "/c/DRAL"},
        {"the field given back", "c", true, back_to_field, 250, ""},
        {"the end", "c", false, whole_dialogue(), 0, "/c/DRAL"},
        {"a control byte and a byte that is no UTF-8", "c\x01\xff", false, whole_dialogue(), 0, "/c^A\\xFF/DRAL"},
        {"a long path", deep, false, whole_dialogue(), 0, "/" + deep + "/DRAL"},
    };
    const std::string real_root = fs::canonical(root).string();
    for (const auto &c : cases) {
        drive_c = root / c.folder;
        fs::create_directories(drive_c);
        if (c.existing)
            fs::create_directories(drive_c / "DRAL");
        EXPECT_EQ(run({}, c.keys), c.status) << c.what;
        std::string shown = c.shown.empty() ? "" : real_root + c.shown;
        // Within the field's 68 columns, after "= ".
        if (shown.size() > 66)
            shown = "..." + shown.substr(shown.size() - 63);
        EXPECT_EQ(plat_mem_row(8), shown.empty() ? blank : padded("     = " + shown)) << c.what;
        for (int col = 5; col < 75; col++)
            EXPECT_EQ(plat_mem_attr(8, col), plat_mem_attr(8, 0)) << c.what << ": the row's own colour, column " << col;
        EXPECT_EQ(plat_mem_row(7).substr(0, 12), "     C:\\DRAL") << c.what;
        if (c.status == 0) {
            EXPECT_EQ(plat_mem_row(9), padded("Dral has been installed.")) << c.what;
            EXPECT_EQ(plat_mem_row(10), blank) << c.what;
        }
        reset_all();
        fs::remove_all(drive_c / "DRAL");
    }
}

TEST_F(SequenceTest, TheUnattendedRunTakesTheSameStepsWithoutScreenOrKeys)
{
    EXPECT_EQ(run({"--unattended", "--accept-licence", "--log", log.string()}), 0);
    expect_installed(drive_c / "DRAL");
    EXPECT_EQ(err, "");
    // Plain lines: no form feed, no drawing; the reader's member lines.
    EXPECT_EQ(out.find('\f'), std::string::npos);
    EXPECT_NE(out.find("Extracting: C:\\DRAL\\readme.txt  Done."), std::string::npos);
    EXPECT_NE(out.find("The installation archive is intact.\n"), std::string::npos);
    // The closing line says which host folder the destination stands for.
    const std::string closing =
        "\nDral has been installed. C:\\DRAL\\ = " + (fs::canonical(drive_c) / "DRAL").string() + "\n";
    EXPECT_TRUE(ends_with(out, closing)) << out;
    EXPECT_EQ(plat_mem_row(1).find("Dral (R) Installation"), std::string::npos) << "no title drawn";

    std::vector<std::string> expected = INSTALLED_LOG;
    expected[5] = "licence: unpacked, accepted with --accept-licence";
    EXPECT_EQ(log_lines(), expected);
}

TEST_F(SequenceTest, UnattendedChoicesOfLanguageDestinationAndOutput)
{
    // By name in any case, a DOS path with missing levels, only the closing line.
    EXPECT_EQ(run({"--unattended", "--accept-licence", "--lang", "DEUTSCH", "--dest", "C:\\APPS\\DRAL",
                   "--quiet"}),
              0);
    expect_installed(drive_c / "APPS" / "DRAL");
    EXPECT_EQ(out, "Dral ist installiert. C:\\APPS\\DRAL\\ = " + (fs::canonical(drive_c) / "APPS" / "DRAL").string() +
                       "\n");
    EXPECT_EQ(err, "");
    reset_all();

    // By number, into a host path outside every drive: it gets a drive of its own.
    fs::path elsewhere = root / "elsewhere";
    fs::create_directories(elsewhere);
    EXPECT_EQ(run({"--unattended", "--accept-licence", "--lang", "1", "--dest",
                   (elsewhere / "Dral").string(), "--log", log.string()}),
              0);
    expect_installed(elsewhere / "Dral");
    EXPECT_NE(out.find("Extracting: D:\\Dral\\readme.txt"), std::string::npos) << out;
    EXPECT_TRUE(ends_with(out, " D:\\Dral\\ = " + (fs::canonical(elsewhere) / "Dral").string() + "\n")) << out;
    EXPECT_EQ(log_lines()[1], "destination $ROOT/elsewhere/Dral is D:\\Dral\\");
    reset_all();

    // An existing destination is used as if confirmed; the user's profile
    // stays, the medium's goes beside it.
    spill(drive_c / "DRAL" / "profile", "mine\n");
    std::remove(log.c_str());
    EXPECT_EQ(run({"--unattended", "--accept-licence", "--log", log.string()}), 0);
    EXPECT_EQ(slurp(drive_c / "DRAL" / "profile"), "mine\n");
    EXPECT_EQ(slurp(drive_c / "DRAL" / "profile.new"), slurp(medium / "profile"));
    std::vector<std::string> lines = log_lines();
    EXPECT_EQ(lines[1], "destination C:\\DRAL\\: exists, used; host folder $ROOT/c/DRAL");
    EXPECT_EQ(lines[lines.size() - 8],
              "supplied file profile: kept, the destination has its own; the medium's is profile.new");
}

// Unattended, the control bytes of language texts reach standard output and
// standard error in caret form, as member names do; their line ends stay.
TEST_F(SequenceTest, UnattendedOutputShowsControlBytesOfTextsInCaretForm)
{
    fs::path texts = root / "texts";
    fs::copy(medium, texts);
    fs::permissions(texts, fs::perms::owner_all, fs::perm_options::add);
    std::string ml = slurp(texts / "install.ml");
    const std::pair<std::string, std::string> swaps[] = {
        {"\"English\"", "\"Eng\\tlish\""},
        {"\"The installation archive is intact.\"", "\"Intact\\x1b[2J\\a.\""},
        {"\"The installation archive is damaged; nothing was installed.\"", "\"Damaged\\a\""},
        {"\"Dral has been installed.\\n\"", "\"Done\\x1b]0;t\\a\\n\""},
        {"\"eCRC-32 check failed\\n\"", "\"eCRC\\x1b[31m\\r\\n\""},
    };
    for (const auto &[from, to] : swaps) {
        std::size_t at = ml.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        ml.replace(at, from.size(), to);
    }
    fs::permissions(texts / "install.ml", fs::perms::owner_write, fs::perm_options::add);
    spill(texts / "install.ml", ml);
    fs::path damaged = root / "texts-damaged";
    fs::copy(texts, damaged);
    fs::permissions(damaged / "DRALDATA.ZUB", fs::perms::owner_write, fs::perm_options::add);
    std::string image = slurp(damaged / "DRALDATA.ZUB");
    image[image.find("Read me first.")] = 'X';
    spill(damaged / "DRALDATA.ZUB", image);

    const std::string host = (fs::canonical(drive_c) / "DRAL").string();
    const struct {
        fs::path medium;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> out, err;  // parts of each
    } cases[] = {
        {texts, {}, 0, {"\nIntact^[[2J^G.\n", "\nDone^[]0;t^G C:\\DRAL\\ = " + host + "\n"}, {}},
        {texts, {"--lang", "7"}, 1, {}, {"offers: 1 Eng^Ilish, 2 Deutsch\n"}},
        {damaged, {}, 1, {}, {"dral-install: error: readme.txt: CRC^[[31m^M\n", "dral-install: error: Damaged^G\n"}},
    };
    for (const auto &c : cases) {
        medium = c.medium;
        std::vector<std::string> args = {"--unattended", "--accept-licence"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(run(args), c.status) << err;
        for (const std::string &part : c.out)
            EXPECT_NE(out.find(part), std::string::npos) << part << " in " << out;
        for (const std::string &part : c.err)
            EXPECT_NE(err.find(part), std::string::npos) << part << " in " << err;
        for (char control : {'\x1b', '\a', '\t', '\r'}) {
            EXPECT_EQ(out.find(control), std::string::npos) << int(control) << " in " << out;
            EXPECT_EQ(err.find(control), std::string::npos) << int(control) << " in " << err;
        }
        reset_all();
        fs::remove_all(drive_c / "DRAL");
    }
}

// A destination means the same typed or given: a host path names that host
// folder, a relative one is below the folder the run started in, levels are
// made whichever separator was used. The log shows the one absolute DOS
// form the run works in.
TEST_F(SequenceTest, ADestinationTypedOrGivenIsTheFolderTheUserMeans)
{
    fs::create_directories(drive_c / "START" / "HERE");
    fs::create_directories(root / "elsewhere");
    fs::create_directories(root / "home");
    start_folder = "C:\\START\\HERE";
    const char *home = std::getenv("HOME");
    const std::string saved_home = home ? home : "";
    setenv("HOME", (root / "home").c_str(), 1);
    const std::string outside = (root / "elsewhere" / "Dral").string();
    const struct {
        std::string dest;
        fs::path installed;
        const char *dos;     // dest_dir as logged
        bool existing;
        bool host;           // else the field completes it with '\\'
    } cases[] = {
        {outside, root / "elsewhere" / "Dral", "D:\\Dral\\", false, true},
        {"~/dral", root / "home" / "dral", "D:\\dral\\", false, true},
        {"C:/x/y", drive_c / "x" / "y", "C:\\x\\y\\", false, false},
        {"opt/dral", drive_c / "START" / "HERE" / "opt" / "dral", "C:\\START\\HERE\\opt\\dral\\", false, false},
        {"./sub", drive_c / "START" / "HERE" / "sub", "C:\\START\\HERE\\sub\\", false, true},
        {".", drive_c / "START" / "HERE", "C:\\START\\HERE\\", true, true},
        {"..", drive_c / "START", "C:\\START\\", true, true},
    };
    for (bool dialogue : {false, true}) {
        for (const auto &c : cases) {
            const std::string what = c.dest + (dialogue ? " typed" : " given");
            std::remove(log.c_str());
            EXPECT_EQ(dialogue ? run({"--log", log.string()}, typed_dialogue(c.dest, c.existing))
                               : run({"--unattended", "--accept-licence", "--dest", c.dest, "--log", log.string()}),
                      0)
                << what << ": " << err;
            expect_installed(c.installed);
            std::vector<std::string> lines = log_lines();
            ASSERT_GE(lines.size(), 4u) << what;
            std::string given = c.dest + (dialogue && !c.host ? "\\" : "");
            if (given.starts_with(root.string()))
                given.replace(0, root.string().size(), "$ROOT");
            EXPECT_EQ(lines[1], "destination " + given + " is " + c.dos) << what;
            // Before the configuration program's line, the status and the repeat command.
            EXPECT_EQ(lines[lines.size() - 5], std::string("installed into ") + c.dos) << what;
            reset_all();
            for (const auto &f : PRODUCT)
                fs::remove(c.installed / f.name);
            fs::remove(c.installed / "profile");
            fs::remove(c.installed / "factory");
            if (!c.existing)
                fs::remove_all(c.installed);
        }
    }
    setenv("HOME", saved_home.c_str(), 1);
}

// The field takes as many characters as a destination can hold, and rings
// for each one past them: what it shows can be installed into.
TEST_F(SequenceTest, TheDestinationFieldTakesWhatCanBeUsed)
{
    const std::string longest = "C:\\" + std::string(65, 'A');
    EXPECT_EQ(run({"--log", log.string()}, typed_dialogue(longest + "BC")), 0) << out;
    EXPECT_EQ(plat_mem_bells(), 2);
    expect_installed(drive_c / std::string(65, 'A'));
    EXPECT_EQ(log_lines()[1], "destination " + longest + "\\: created; host folder $ROOT/c/" + std::string(65, 'A'));
    reset_all();

    // The field as it waits: 68 cells from column 5, the rest of the row blank.
    EXPECT_EQ(run({}, {KEY_ENTER, KEY_ENTER, 0x4F00}), 250);
    const std::string row = plat_mem_row(7);
    EXPECT_EQ(row.substr(0, 12), "     C:\\DRAL");
    EXPECT_EQ(row.substr(12, 61), std::string(61, '\xB0'));
    EXPECT_EQ(row.substr(73), std::string(7, ' '));
}

// Every error names the destination as the user gave it, in its own form.
TEST_F(SequenceTest, ErrorsNameTheDestinationAsGiven)
{
    const fs::path file = root / "afile";
    spill(file, "a file, not a folder\n");
    EXPECT_EQ(run({"--unattended", "--accept-licence", "--dest", file.string()}), 1);
    EXPECT_EQ(err, "dral-install: error: The directory cannot be created: " + file.string() + ": File exists\n");
    reset_all();

    EXPECT_EQ(run({}, typed_dialogue(file.string())), 1);
    EXPECT_EQ(plat_mem_row(9).substr(0, 38 + file.string().size()),
              "     The directory cannot be created: " + file.string());
    reset_all();

    // A path below the destination: as the user wrote the destination.
    const fs::path elsewhere = root / "elsewhere";
    fs::create_directories(elsewhere);
    after_member = [&](stuff_mode mode, const std::string &path) {
        if (mode == stuff_mode::extract && ends_with(path, "license.doc"))
            fs::remove(elsewhere / "Dral" / "license.doc");
    };
    EXPECT_EQ(run({"--unattended", "--accept-licence", "--dest", (elsewhere / "Dral").string()}), 1);
    EXPECT_NE(err.find("error: " + (elsewhere / "Dral").string() +
                       "/license.doc was unpacked but can no longer be read: No such file or directory\n"),
              std::string::npos)
        << err;
}

TEST_F(SequenceTest, UnattendedFailuresWriteNothingAndSaySoOnStandardError)
{
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--unattended"},
         "dral-install: error: the licence must be accepted with --accept-licence; read it first with: zub x -p '"},
        {{"--unattended", "--accept-licence", "--lang", "7"},
         "dral-install: error: unknown language '7'; the language file offers: 1 English, 2 Deutsch\n"},
        {{"--unattended", "--accept-licence", "--lang", "Klingon"},
         "dral-install: error: unknown language 'Klingon'; the language file offers: 1 English, 2 Deutsch\n"},
        {{"--unattended", "--accept-licence", "--dest", "Q:\\DRAL"},
         "dral-install: error: The directory cannot be created: "},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.args), 1) << c.message;
        EXPECT_EQ(err.substr(0, std::string(c.message).size()), c.message);
        EXPECT_TRUE(fs::is_empty(drive_c)) << c.message;
        reset_all();
    }
}

TEST_F(SequenceTest, ADamagedArchiveInstallsNothingInEitherMode)
{
    fs::path damaged = root / "damaged";
    fs::copy(medium, damaged);
    fs::permissions(damaged, fs::perms::owner_all, fs::perm_options::add);
    fs::permissions(damaged / "DRALDATA.ZUB", fs::perms::owner_all, fs::perm_options::add);
    std::string image = slurp(damaged / "DRALDATA.ZUB");
    std::size_t at = image.find("Read me first.");
    ASSERT_NE(at, std::string::npos);
    image[at] = 'X';
    spill(damaged / "DRALDATA.ZUB", image);
    medium = damaged;

    EXPECT_EQ(run({"--unattended", "--accept-licence", "--log", log.string()}), 1);
    EXPECT_EQ(fs::directory_iterator(drive_c / "DRAL"), fs::directory_iterator());
    EXPECT_NE(err.find("dral-install: error: The installation archive is damaged; nothing was installed.\n"),
              std::string::npos)
        << err;
    // The failed member is named where its report goes, and is never "Done.".
    EXPECT_NE(err.find("dral-install: error: readme.txt: "), std::string::npos) << err;
    EXPECT_EQ(out.find("readme.txt  Done."), std::string::npos) << out;
    std::vector<std::string> lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "failed to test readme.txt, 15 bytes: CRC-32 check failed"),
              lines.end());
    EXPECT_EQ(lines[lines.size() - 3], "archive test: failed");
    EXPECT_EQ(lines.back(), "exit status 1");
    reset_all();
    fs::remove_all(drive_c / "DRAL");

    EXPECT_EQ(run({}, {KEY_ENTER, KEY_ENTER, KEY_ENTER}), 1);
    EXPECT_EQ(fs::directory_iterator(drive_c / "DRAL"), fs::directory_iterator());
    EXPECT_NE(out.find("CRC-32 check failed"), std::string::npos);
}

// Over an existing installation: the archive on the medium is swapped for a
// damaged copy after the test. The unpack reads the archive that was
// tested.
TEST_F(SequenceTest, TheUnpackReadsTheArchiveThatWasTested)
{
    EXPECT_EQ(run({"--unattended", "--accept-licence"}), 0);
    reset_all();
    std::string image = slurp(medium / "DRALDATA.ZUB");
    std::size_t at = image.find("Read me first.");
    ASSERT_NE(at, std::string::npos);
    image[at] = 'X';
    fs::permissions(medium, fs::perms::owner_write, fs::perm_options::add);
    spill(medium / "damaged", image);
    // Once the licence is unpacked, after the test and before the unpack,
    // the damaged copy is put under the archive's name.
    bool swapped = false;
    after_member = [&](stuff_mode mode, const std::string &path) {
        if (mode == stuff_mode::extract && ends_with(path, "license.doc") && !swapped) {
            fs::rename(medium / "damaged", medium / "DRALDATA.ZUB");
            swapped = true;
        }
    };

    EXPECT_EQ(run({"--unattended", "--accept-licence"}), 0) << err;
    EXPECT_TRUE(swapped);
    EXPECT_EQ(slurp(medium / "DRALDATA.ZUB"), image);
    expect_installed(drive_c / "DRAL");
}

// Another process holds a driver file open, as the running product does:
// the dialogue says so and asks for the destination again; the unattended
// run ends. The file stays as it was, under its own name.
TEST_F(SequenceTest, ADriverFileInUseSendsTheDialogueBackAndStopsTheUnattendedRun)
{
    spill(drive_c / "DRAL" / "dral.drv", "running driver");
    file_holder holder;
    ASSERT_TRUE(holder.start(drive_c / "DRAL" / "dral.drv", file_holder::OPEN_READ));

    const std::vector<int> to_question = {KEY_ENTER, KEY_ENTER, KEY_ENTER, 'y'};
    EXPECT_EQ(run({}, to_question), 250);
    std::string screen;
    for (int r = 0; r < 25; r++)
        screen += plat_mem_row(r) + "\n";
    EXPECT_NE(screen.find("Dral is running from this directory:"), std::string::npos) << screen;
    reset_all();
    std::vector<int> keys = to_question;
    keys.push_back(KEY_ENTER);
    EXPECT_EQ(run({}, keys), 250);
    EXPECT_EQ(plat_mem_row(7).substr(0, 14), "     C:\\DRAL\\\xb0");
    reset_all();

    EXPECT_EQ(run({"--unattended", "--accept-licence"}), 1);
    EXPECT_EQ(err.substr(0, 58), "dral-install: error: Dral is running from this directory: ");
    EXPECT_EQ(slurp(drive_c / "DRAL" / "dral.drv"), "running driver");
    EXPECT_FALSE(fs::exists(drive_c / "DRAL" / "readme.txt"));
    EXPECT_EQ(std::distance(fs::directory_iterator(drive_c / "DRAL"), {}), 1);
}

// An existing destination that takes no new files (a read-only file
// system, or no permission) is said to be so, with the host's reason: the
// dialogue shows it under the field and asks again; the unattended run ends
// with it on standard error. No driver file is blamed.
TEST_F(SequenceTest, ADestinationThatTakesNoFilesIsSaidToBeSo)
{
    fs::create_directories(drive_c / "DRAL");
    read_only_folder ro;
    if (!ro.make(drive_c / "DRAL"))
        GTEST_SKIP() << "no folder could be made read-only: " << ro.why();
    const std::string reason = std::string("The destination C:\\DRAL\\ cannot be written: ") + plat_strerror(ro.err());

    EXPECT_EQ(run({"--unattended", "--accept-licence", "--log", log.string()}), 1);
    EXPECT_EQ(err, "dral-install: error: " + reason + "\n");
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"language: 1 English",
                                                     std::string("destination C:\\DRAL\\: cannot be written: ") +
                                                         plat_strerror(ro.err()),
                                                     "error: " + reason, "exit status 1"}));
    reset_all();

    const std::vector<int> to_field = {KEY_ENTER, KEY_ENTER, KEY_ENTER, 'y'};
    EXPECT_EQ(run({}, to_field), 250);
    EXPECT_EQ(plat_mem_row(9), ("     " + reason).append(80 - 5 - reason.size(), ' '));
    EXPECT_EQ(plat_mem_row(7).substr(0, 14), "     C:\\DRAL\\\xb0");
    EXPECT_EQ(plat_mem_row(10), std::string(80, ' '));
    reset_all();

    // Given up there, the reason makes way for the closing text.
    std::vector<int> keys = to_field;
    keys.push_back(KEY_ESCAPE);
    EXPECT_EQ(run({}, keys), 0);
    EXPECT_EQ(plat_mem_row(9), std::string("Installation aborted.").append(80 - 21, ' '));
    EXPECT_TRUE(fs::is_empty(drive_c / "DRAL"));
}

TEST_F(SequenceTest, TheDialogueKeepsItsWaysOut)
{
    // Esc at the destination: nothing created, status 0, logged.
    EXPECT_EQ(run({"--log", log.string()}, {KEY_ENTER, KEY_ENTER, KEY_ESCAPE}), 0);
    EXPECT_EQ(plat_mem_row(9).substr(0, 22), "Installation aborted. ");
    EXPECT_TRUE(fs::is_empty(drive_c));
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"language: 1 English", "destination: given up",
                                                     "exit status 0"}));
    reset_all();

    // Esc at the agreement: the licence stays unpacked, the rest does not come.
    std::vector<int> keys = {KEY_ENTER, KEY_ENTER, KEY_ENTER, ' ', KEY_ESCAPE, KEY_ESCAPE};
    EXPECT_EQ(run({}, keys), 0);
    EXPECT_EQ(out, "Installation aborted.\n");
    EXPECT_TRUE(fs::exists(drive_c / "DRAL" / "license.doc"));
    EXPECT_FALSE(fs::exists(drive_c / "DRAL" / "readme.txt"));
}

TEST_F(SequenceTest, AMediumOrLogThatCannotBeUsedEndsBeforeAnything)
{
    medium = root / "nowhere";
    EXPECT_EQ(run({"--unattended", "--accept-licence", "--log", log.string()}), 1);
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{"the medium $ROOT/nowhere cannot be used: No such file or directory",
                                        "exit status 1"}));
    reset_all();

    medium = root / "medium";
    EXPECT_EQ(run({"--unattended", "--accept-licence", "--log", (root / "no" / "log").string()}), 1);
    EXPECT_TRUE(fs::is_empty(drive_c));
}

// A log that stops taking lines, from its first line or part way: the
// installation goes on, the run ends as a failure and says so once (in the
// dialogue after the screen, unattended at once).
TEST_F(SequenceTest, ALogThatCannotBeWrittenFailsTheRunWithAMessage)
{
    const rlim_t limit = 8192;
    const struct {
        bool dialogue;
        rlim_t room;  // bytes the log still takes
    } cases[] = {{false, 0}, {false, 300}, {true, 0}, {true, 300}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.dialogue) + " " + std::to_string(c.room));
        spill(log, std::string(limit - c.room, '-'));
        int status;
        {
            FileSizeLimit full(limit);
            status = c.dialogue ? run({"--log", log.string()}, whole_dialogue())
                                : run({"--unattended", "--accept-licence", "--log", log.string()});
        }
        EXPECT_EQ(status, 1);
        expect_installed(drive_c / "DRAL");
        EXPECT_EQ(err, "dral-install: error: cannot write the log " + log.string() + ": File too large\n");
        EXPECT_EQ(fs::file_size(log), limit);
        reset_all();
        fs::remove_all(drive_c / "DRAL");
    }
}

// The command line at the log's end repeats the installation: every value
// quoted for the shell, one that holds control bytes in bash's $'...'.
TEST_F(SequenceTest, TheLogEndsWithTheCommandLineThatRepeatsTheInstallation)
{
    fs::path odd = root / "it's\n$(x)";
    fs::copy(medium, odd);
    medium = odd;
    EXPECT_EQ(run({"--unattended", "--accept-licence", "--lang", "deutsch", "--run-config", "--dest",
                   (root / "dest").string(), "--log", log.string()}),
              0)
        << err;
    std::vector<std::string> lines = log_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "# the unattended command line that repeats this installation:");
    EXPECT_EQ(lines.back(), "dral-install --unattended --accept-licence --medium $'$ROOT/it\\'s\\x0A$(x)' --lang "
                            "'Deutsch' --dest '$ROOT/dest' --run-config");
    reset_all();

    // Nothing to repeat where nothing was installed.
    EXPECT_EQ(run({"--log", log.string()}, {KEY_ENTER, KEY_ENTER, KEY_ESCAPE}), 0);
    EXPECT_EQ(log_lines().back(), "exit status 0");
}

TEST_F(SequenceTest, TheLogIsARegularFileReachedWithoutALinkAndNeverWaitedFor)
{
    fs::path target = root / "root-only";
    spill(target, "root's own file\n");
    fs::create_symlink(target, root / "link.log");
    fs::create_symlink(root / "nowhere", root / "dangling.log");
    ASSERT_EQ(mkfifo((root / "lonely.fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((root / "read.fifo").c_str(), 0600), 0);
    int reader = open((root / "read.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const struct {
        fs::path log;
        const char *reason;
    } refused[] = {
        {root / "link.log", "Is a symbolic link, which is not followed here"},
        {root / "dangling.log", "Is a symbolic link, which is not followed here"},
        {root / "lonely.fifo", "Not a regular file"},  // no reader: the open must not wait for one
        {root / "read.fifo", "Not a regular file"},
        {"/dev/null", "Not a regular file"},
        {root, "Is a directory"},
    };
    for (const auto &c : refused) {
        install_opts.log = c.log.string();
        std::string why;
        EXPECT_EQ(install_prepare(&why), 1) << c.log;
        EXPECT_EQ(why, "cannot open the log " + c.log.string() + ": " + c.reason);
        reset_all();
    }
    close(reader);
    EXPECT_EQ(slurp(target), "root's own file\n");
    EXPECT_FALSE(fs::exists(root / "nowhere"));
    EXPECT_EQ(run({"--unattended", "--accept-licence", "--log", (root / "link.log").string()}), 1);
    EXPECT_TRUE(fs::is_empty(drive_c));
    reset_all();

    // A new log is made with 0666 less the umask, an existing one appended to.
    mode_t old_mask = umask(027);
    EXPECT_EQ(run({"--unattended", "--accept-licence", "--log", log.string()}), 0);
    umask(old_mask);
    struct stat st {};
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    reset_all();
    EXPECT_EQ(run({"--unattended", "--accept-licence", "--log", log.string()}), 0);
    std::string both = slurp(log);
    EXPECT_EQ(std::count(both.begin(), both.end(), '\n'), 2 * static_cast<long>(INSTALLED_LOG.size() + 2));
}

// Another process takes the licence away between its unpack and its display
// (the dialogue) or its check (unattended): no licence was agreed to.
TEST_F(SequenceTest, ALicenceGoneAfterItsUnpackFailsTheRunAndSaysWhy)
{
    fs::path licence = drive_c / "DRAL" / "license.doc";
    const std::string missing = "The licence agreement is missing. Installation aborted.\n";
    const std::string gone = "C:\\DRAL\\license.doc was unpacked but can no longer be read: ";
    const struct {
        bool dialogue;
        bool folder;  // replaced by a folder of that name, else removed
        const char *reason;
    } cases[] = {
        {false, false, "No such file or directory"},
        {true, false, "No such file or directory"},
        {false, true, "Is a directory"},
        {true, true, "Is a directory"},
    };
    for (const auto &c : cases) {
        after_member = [&](stuff_mode mode, const std::string &path) {
            if (mode != stuff_mode::extract || !ends_with(path, "license.doc"))
                return;
            fs::remove(licence);
            if (c.folder)
                fs::create_directory(licence);
        };
        std::remove(log.c_str());
        if (c.dialogue) {
            EXPECT_EQ(run({"--log", log.string()}, whole_dialogue()), 1) << c.reason;
            EXPECT_EQ(out, missing + gone + c.reason + "\n");
        } else {
            EXPECT_EQ(run({"--unattended", "--accept-licence", "--log", log.string()}), 1) << c.reason;
            EXPECT_EQ(err, "dral-install: error: " + missing + "dral-install: error: " + gone + c.reason + "\n");
        }
        EXPECT_FALSE(fs::exists(drive_c / "DRAL" / "readme.txt")) << c.reason;
        std::vector<std::string> lines = log_lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            std::string("licence: C:\\DRAL\\license.doc can no longer be read after its unpack: ") +
                                c.reason),
                  lines.end());
        EXPECT_EQ(lines.back(), "exit status 1");
        reset_all();
        fs::remove_all(drive_c / "DRAL");
    }
}

// The configuration program is started only as the file this run unpacked:
// by its handle, in the destination, with its host path as argv[0]. A file
// another user put under its name after the unpack (by a rename or as a
// link) is not started. Each run goes in a child, which a started program
// replaces.
TEST_F(SequenceTest, TheConfigurationProgramStartedIsTheFileThisRunUnpacked)
{
    const std::string probe = slurp(DRAL_CONFIG_PROBE);
    ASSERT_FALSE(probe.empty());
    const std::string script = "#!/bin/sh\npwd -P >\"$DRAL_PROBE_OUT\"\nexit 8\n";
    const std::string planted = "#!/bin/sh\necho planted >\"$DRAL_PROBE_OUT\"\nexit 9\n";
    const fs::path dest = drive_c / "DRAL";
    const fs::path report = root / "probe.out";
    setenv("DRAL_PROBE_OUT", report.c_str(), 1);
    const fs::path probe_medium = root / "medium-probe", script_medium = root / "medium-script";
    fs::path plain = medium;
    medium = probe_medium;
    make_medium({{"dralcfg.exe", probe}});
    medium = script_medium;
    make_medium({{"dralcfg.exe", script}});

    auto plant = [&](const char *name) {
        spill(dest / name, planted);
        fs::permissions(dest / name, fs::perms::owner_all);
    };
    const std::string refused =
        "The configuration program C:\\DRAL\\dralcfg.exe could not be started: "
        "Not the file that was written: replaced since\n";
    const std::string installed = "Dral has been installed. C:\\DRAL\\ = " + fs::canonical(drive_c).string() + "/DRAL\n";
    const struct {
        const char *what;
        fs::path medium;
        std::function<void()> swap;  // after the unpack of dralcfg.exe
        int status;
        const char *said;  // the end of standard output; nullptr: the program ran
        bool dialogue = false;  // else unattended with --run-config
        const char *dest = "C:\\DRAL";
    } cases[] = {
        {"the program unpacked", probe_medium, nullptr, 7, nullptr},
        {"the program unpacked, a destination relative to C:\\", probe_medium, nullptr, 7, nullptr, false, "DRAL"},
        {"the program unpacked, started from the dialogue", probe_medium, nullptr, 7, nullptr, true},
        {"a script unpacked", script_medium, nullptr, 8, nullptr},
        {"replaced by another file", probe_medium,
         [&] {
             plant("new.exe");
             fs::rename(dest / "new.exe", dest / "dralcfg.exe");
         },
         0, refused.c_str()},
        {"replaced by a link", script_medium,
         [&] {
             plant("planted.exe");
             fs::remove(dest / "dralcfg.exe");
             fs::create_symlink("planted.exe", dest / "dralcfg.exe");
         },
         0, refused.c_str()},
        {"replaced while the dialogue offers it", script_medium,
         [&] {
             plant("new.exe");
             fs::rename(dest / "new.exe", dest / "dralcfg.exe");
         },
         0, refused.c_str(), true},
        {"not in the archive, planted before", plain, nullptr, 0, installed.c_str()},
    };
    for (const auto &c : cases) {
        fs::remove_all(dest);
        std::remove(report.c_str());
        std::remove(log.c_str());
        if (c.medium == plain)
            plant("dralcfg.exe");
        after_member = [&](stuff_mode mode, const std::string &path) {
            if (c.swap && mode == stuff_mode::extract && ends_with(path, "dralcfg.exe"))
                c.swap();
        };
        medium = c.medium;
        std::vector<int> keys = whole_dialogue();
        keys.push_back(KEY_ENTER);  // start it
        EXPECT_EQ(c.dialogue ? run_in_child({"--log", log.string()}, keys)
                             : run_in_child({"--unattended", "--accept-licence", "--run-config", "--dest", c.dest,
                                             "--log", log.string()}),
                  c.status)
            << c.what;
        const std::string host = (fs::canonical(drive_c) / "DRAL").string();
        std::vector<std::string> lines = log_lines();
        // Whether the program ran or not, the recipe repeats the answer
        // that asked for it.
        auto comment = std::find(lines.begin(), lines.end(),
                                 "# the unattended command line that repeats this installation:");
        ASSERT_TRUE(comment + 1 < lines.end()) << c.what;
        EXPECT_TRUE(ends_with(comment[1], " --run-config")) << c.what << ": " << comment[1];
        lines.erase(comment, comment + 2);
        if (c.status == 7) {
            EXPECT_EQ(slurp(report), host + "/dralcfg.exe\n1\n" + host + "\n") << c.what;
        } else if (c.status == 8) {
            EXPECT_EQ(slurp(report), host + "\n") << c.what;
        } else {
            EXPECT_FALSE(fs::exists(report)) << c.what << ": " << slurp(report);
        }
        if (c.said) {
            EXPECT_TRUE(ends_with(out, c.said)) << c.what << ": " << out;
            EXPECT_EQ(lines.back(), "exit status 0") << c.what;
        }
        if (c.said == refused.c_str()) {
            EXPECT_EQ(lines[lines.size() - 2],
                      "configuration program: could not be started: Not the file that was written: replaced since");
        }
        if (c.medium == plain) {
            EXPECT_EQ(lines[lines.size() - 2], "configuration program: not started, this run did not unpack it");
        }
    }
    unsetenv("DRAL_PROBE_OUT");
}

}  // namespace

// ---- the plain line dialogue ----------------------------------------------------

// Enter takes the marked language, goes past the welcome, keeps the proposed
// destination and shows the licence; the phrase is typed as a line. The
// steps and the log are the dialogue's; the output has no escape sequence.
TEST_F(SequenceTest, ThePlainDialogueInstallsWithAnswersReadAsLines)
{
    unsetenv("PAGER");
    EXPECT_EQ(run_plain({"--log", log.string()}, "\n\n\n\nI agree\n"), 0) << err;
    expect_installed(drive_c / "DRAL");
    EXPECT_EQ(err, "");
    EXPECT_EQ(log_lines(), INSTALLED_LOG);
    for (const char *shown :
         {"  1  English  (default)\n  2  Deutsch\nLanguage [1]: ", "Welcome to the installation of Dral.\n",
          "Into which directory shall Dral be installed? [C:\\DRAL] ", "= ",
          "LICENCE AGREEMENT\nUse it well.\n",
          "If you accept the licence, type 'I agree': ", "Extracting: C:\\DRAL\\readme.txt  Done."})
        EXPECT_NE(out.find(shown), std::string::npos) << shown << "\n" << out;
    const std::string closing =
        "Dral has been installed. C:\\DRAL\\ = " + fs::canonical(drive_c).string() + "/DRAL\n";
    EXPECT_TRUE(ends_with(out, closing)) << out;
    EXPECT_EQ(out.find_first_of("\x1b\f"), std::string::npos) << out;
}

// Each answer as a line: a number or a name picks the language, a typed
// destination replaces the proposed one, the answer letters are the
// language's, and a line the question cannot take asks again. The end of
// input gives up where Esc does in the dialogue.
TEST_F(SequenceTest, ThePlainDialogueReadsEachAnswerAsALine)
{
    unsetenv("PAGER");
    fs::create_directories(drive_c / "OLD");
    const struct {
        const char *what;
        std::string input;
        int status;
        const char *shown;      // in standard output
        const char *installed;  // below C:, or nullptr: nothing installed
    } cases[] = {
        {"a language by number", "2\n\n\n\nIch stimme zu\n", 0, "Willkommen zur Installation von Dral.",
         "DRAL"},
        {"a language by name", "deutsch\n\n\n\nIch stimme zu\n", 0, "Willkommen", "DRAL"},
        {"no such language, asked again", "7\n1\n\n\n\nI agree\n", 0, "Type a number from 1 to 2", "DRAL"},
        {"a typed destination", "\n\nC:\\APPS\\DRAL\n\nI agree\n", 0, "[C:\\DRAL] ", "APPS/DRAL"},
        {"an existing one, Y in any case", "\n\nC:\\OLD\ny\n\nI agree\n", 0, "(Y)es / (N)o\n[Y/N] ", "OLD"},
        {"an existing one, no: asked again, the typed one proposed",
         "\n\nC:\\OLD\nx\nn\nC:\\NEW\n\nI agree\n", 0, "[C:\\OLD\\] ", "NEW"},
        {"a character no DOS path holds", "\n\nC:\\a*b\n\n\nI agree\n", 0, "cannot hold the character *",
         "DRAL"},
        {"a wrong phrase, then the right one", "\n\n\n\nI disagree\nI agree\n", 0,
         "That is not the phrase 'I agree'.", "DRAL"},
        {"end of input at the language menu", "", 1, "Language [1]: ", nullptr},
        {"end of input at the destination", "\n\n", 0, "Installation aborted.\n", nullptr},
        {"end of input at the existing destination's question", "\n\nC:\\OLD\n", 0, "Installation aborted.\n",
         nullptr},
        {"end of input before the licence", "\n\n\n", 0, "Installation aborted.\n", nullptr},
        {"end of input at the agreement", "\n\n\n\n", 0, "Installation aborted.\n", nullptr},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run_plain({}, c.input), c.status) << c.what << "\n" << out << err;
        EXPECT_NE(out.find(c.shown), std::string::npos) << c.what << "\n" << out;
        if (c.installed) {
            EXPECT_EQ(slurp(drive_c / c.installed / "readme.txt"), "Read me first.\n") << c.what;
        } else {
            EXPECT_FALSE(fs::exists(drive_c / "DRAL" / "readme.txt")) << c.what;
            EXPECT_FALSE(fs::exists(drive_c / "OLD" / "readme.txt")) << c.what;
        }
        if (c.status == 1) {
            EXPECT_EQ(err, "dral-install: error: Installation aborted\n") << c.what;
        }
        reset_all();
        for (const char *d : {"DRAL", "APPS", "NEW"})
            fs::remove_all(drive_c / d);
        fs::remove_all(drive_c / "OLD");
        fs::create_directories(drive_c / "OLD");
    }
}
