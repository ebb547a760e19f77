// The zub tool as a user runs it: a folder tree through zub c and zub x comes
// back byte for byte with its times and read-only bits; every failure ends
// with the reader's result code; listings and progress go to standard
// output in UTF-8, reports to standard error under the tool's name.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "decompress/crc32.h"
#include "tests/archive/zub_image.h"
#include "tests/common/manifest.h"
#include "tests/common/whole_file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct result {
    int status;
    std::string out;
    std::string err;
};

// Seconds since 1970 of a file's modification time.
long long mtime_of(const fs::path &p)
{
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return st.st_mtim.tv_sec;
}

void set_mtime(const fs::path &p, long long seconds)
{
    fs::last_write_time(p, fs::file_time_type::clock::from_sys(
                               std::chrono::system_clock::time_point(std::chrono::seconds(seconds))));
}

bool read_only(const fs::path &p)
{
    return (fs::status(p).permissions() & fs::perms::owner_write) == fs::perms::none;
}

class ZubTest : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        char tmpl[] = "/tmp/dral-zub-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }

    void TearDown() override { remove_tree(dir); }

    // Read-only files are made writable first so that the tree can go.
    static void remove_tree(const fs::path &root)
    {
        std::error_code ec;
        for (auto &e : fs::recursive_directory_iterator(root, ec))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root, ec);
    }

    // Runs zub with args (a shell word list) in the test folder, with the
    // environment settings env.
    result zub(const std::string &args, const std::string &env = "TZ=UTC0") const
    {
        std::string cmd = "cd '" + dir.string() + "' && " + env + " '" ZUB_BIN "' " + args + " >'" + dir.string()
                          + "/zub.out' 2>'" + dir.string() + "/zub.err' </dev/null";
        int raw = std::system(cmd.c_str());
        result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir / "zub.out"), slurp(dir / "zub.err")};
        fs::remove(dir / "zub.out");
        fs::remove(dir / "zub.err");
        return r;
    }

    // A tree with text, random and empty files, folders, names in lower case,
    // with blanks and with a letter beyond ASCII, one file read-only, all
    // with odd-second times.
    void make_tree(const fs::path &root) const
    {
        std::mt19937 rng(5);
        std::string random(70000, '\0');
        for (char &c : random)
            c = static_cast<char>(rng());
        std::string text;
        for (int i = 0; i < 4000; ++i)
            text += "line " + std::to_string(i) + " of a text that repeats itself\n";
        spill(root / "README.TXT", text.substr(0, 5000));
        spill(root / "DOC/SUB/NUMS.TXT", text);
        spill(root / "DOC/RAND.BIN", random);
        spill(root / "EMPTY", "");
        spill(root / "lower case name.txt", "lower\n");
        spill(root / "\xc3\x9c" "bersicht.txt", "U umlaut\n");  // code page 437 has it
        spill(root / "RO.TXT", "read only\n");
        long long t = 946989301;  // 2000-01-04 12:35:01
        for (auto &e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file())
                set_mtime(e.path(), t += 1001);
        fs::permissions(root / "RO.TXT", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }

    // Every file below a against the same below b: bytes, time (which the
    // format keeps to two seconds) and the read-only bit.
    static void expect_same_tree(const fs::path &a, const fs::path &b)
    {
        std::map<std::string, fs::path> want;
        for (auto &e : fs::recursive_directory_iterator(a))
            if (e.is_regular_file())
                want[fs::relative(e.path(), a).string()] = e.path();
        std::map<std::string, fs::path> got;
        for (auto &e : fs::recursive_directory_iterator(b))
            if (e.is_regular_file())
                got[fs::relative(e.path(), b).string()] = e.path();
        ASSERT_EQ(got.size(), want.size());
        for (auto &[rel, path] : want) {
            SCOPED_TRACE(rel);
            ASSERT_TRUE(got.count(rel));
            EXPECT_EQ(slurp(got[rel]), slurp(path));
            EXPECT_EQ(mtime_of(got[rel]), mtime_of(path) / 2 * 2);
            EXPECT_EQ(read_only(got[rel]), read_only(path));
        }
    }
};

}  // namespace

TEST_F(ZubTest, FolderTreeComesBackWhole)
{
    make_tree(dir / "tree");
    for (const char *store : {"", "-0 "}) {
        SCOPED_TRACE(*store ? "stored" : "compressed");
        fs::remove(dir / "a.zub");
        result c = zub(std::string("c a.zub ") + store + "tree");
        ASSERT_EQ(c.status, 0) << c.err;
        EXPECT_EQ(c.err, "");
        EXPECT_EQ(zub("t a.zub").status, 0);
        fs::create_directory(dir / "out");
        result x = zub("x a.zub -d out");
        ASSERT_EQ(x.status, 0) << x.out << x.err;
        expect_same_tree(dir / "tree", dir / "out/tree");
        remove_tree(dir / "out");
    }
}

TEST_F(ZubTest, PatternsSelectMembers)
{
    make_tree(dir / "tree");
    ASSERT_EQ(zub("c a.zub tree").status, 0);
    fs::create_directory(dir / "out");
    EXPECT_EQ(zub("x a.zub -d out '*.txt' 'tree/doc/rand.*'").status, 0);
    EXPECT_TRUE(fs::exists(dir / "out/tree/README.TXT"));
    EXPECT_TRUE(fs::exists(dir / "out/tree/DOC/SUB/NUMS.TXT"));
    EXPECT_TRUE(fs::exists(dir / "out/tree/DOC/RAND.BIN"));
    EXPECT_FALSE(fs::exists(dir / "out/tree/EMPTY"));
}

TEST_F(ZubTest, ExitStatusIsTheReadersResult)
{
    make_tree(dir / "tree");
    ASSERT_EQ(zub("c a.zub -0 tree").status, 0);
    std::string good = slurp(dir / "a.zub");

    result missing = zub("t missing.zub");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "zub: error: archive missing.zub does not exist\n");
    // Only a regular file is an archive: a FIFO is not waited on.
    ASSERT_EQ(mkfifo((dir / "pipe.zub").c_str(), 0666), 0);
    fs::create_directory(dir / "dir.zub");
    for (const char *name : {"pipe", "dir"}) {
        result r = zub(std::string("t ") + name + ".zub");
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_TRUE(std::regex_match(
            r.err, std::regex(R"(zub: error: could not open archive \S+: (Not a regular file|Is a directory)\n)")))
            << r.err;
    }
    spill(dir / "junk.zub", std::string(1000, 'j'));
    result junk = zub("t junk.zub");
    EXPECT_EQ(junk.status, 3);
    EXPECT_EQ(junk.err, "zub: error: file corrupt or not a ZUBfile\n");

    // One byte of a stored member changed: its CRC fails, the rest is fine.
    std::string bad = good;
    std::size_t at = bad.find("line 10 of");
    ASSERT_NE(at, std::string::npos);
    bad[at] = 'L';
    spill(dir / "bad.zub", bad);
    result t = zub("t bad.zub");
    EXPECT_EQ(t.status, 10);
    // Stored data is copied to its end before the check fails: the failed
    // member's line is ended, once, before its report.
    // A member that fails is never "Done.", and its report names it.
    EXPECT_NE(t.out.find("Testing: tree\\DOC\\SUB\\NUMS.TXT  \nTesting: tree\\EMPTY  Done.  \n"),
              std::string::npos)
        << t.out;
    EXPECT_EQ(t.out.find("zub:"), std::string::npos) << t.out;
    EXPECT_NE(t.err.find("zub: error: tree\\DOC\\SUB\\NUMS.TXT: crc error\n"), std::string::npos) << t.err;
    result q = zub("t -q bad.zub");
    EXPECT_EQ(q.out, "7 members tested, 6 fine, 1 failed\n");
    EXPECT_NE(q.err.find("zub: error: tree\\DOC\\SUB\\NUMS.TXT: crc error\n"), std::string::npos) << q.err;
    EXPECT_NE(t.err.find("zub: error: 1 bad file detected\n"), std::string::npos) << t.err;

    // A member header whose body would run past the end of the file.
    ASSERT_EQ(zub("c one.zub tree/RO.TXT").status, 0);
    std::string cut = slurp(dir / "one.zub");
    std::size_t lh = cut.find("YV\x01\x02");
    ASSERT_NE(lh, std::string::npos);
    cut[lh + 5] = 0x70;
    spill(dir / "cut.zub", cut);
    EXPECT_EQ(zub("t cut.zub").status, 9);
}

TEST_F(ZubTest, WriteBeyondTheFileSizeLimitIsABadMember)
{
    make_tree(dir / "tree");
    ASSERT_EQ(zub("c a.zub tree").status, 0);
    fs::create_directory(dir / "out");
    // 140 blocks is between 70000 and 155000 bytes whether the shell counts
    // 512 or 1024 bytes a block: the text of about 155000 bytes does not fit.
    std::string cmd = "cd '" + dir.string() + "' && (ulimit -f 140 && exec '" ZUB_BIN "' x a.zub -d out) >zub.out 2>&1";
    int raw = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 10);
    std::string said = slurp(dir / "zub.out");
    EXPECT_NE(said.find("could not write out/tree/DOC/SUB/NUMS.TXT: File too large"), std::string::npos) << said;
    EXPECT_NE(said.find("1 bad file detected"), std::string::npos) << said;
    EXPECT_EQ(slurp(dir / "out/tree/DOC/RAND.BIN"), slurp(dir / "tree/DOC/RAND.BIN"));
}

// A member whose CRC fails replaces nothing: over an earlier extraction its
// file stays as it was, into an empty folder it makes none; the others
// come out and the summary counts it.
TEST_F(ZubTest, ADamagedMemberLeavesTheFileAsItWas)
{
    make_tree(dir / "tree");
    ASSERT_EQ(zub("c a.zub -0 tree").status, 0);
    std::string bad = slurp(dir / "a.zub");
    std::size_t at = bad.find("line 10 of");
    ASSERT_NE(at, std::string::npos);
    bad[at] = 'L';
    spill(dir / "bad.zub", bad);
    ASSERT_EQ(zub("x a.zub -d old").status, 0);

    for (const char *into : {"old", "new"}) {
        SCOPED_TRACE(into);
        result x = zub(std::string("x bad.zub -d ") + into);
        EXPECT_EQ(x.status, 10);
        EXPECT_NE(x.err.find(std::string("zub: error: ") + into + "/tree/DOC/SUB/NUMS.TXT: crc error\n"),
                  std::string::npos)
            << x.err;
        EXPECT_NE(x.out.find("6 members extracted, 1 failed, 0 skipped as existing\n"), std::string::npos) << x.out;
        const fs::path nums = dir / into / "tree/DOC/SUB/NUMS.TXT";
        if (std::string(into) == "old")
            EXPECT_EQ(slurp(nums), slurp(dir / "tree/DOC/SUB/NUMS.TXT"));
        else
            EXPECT_FALSE(fs::exists(nums));
        EXPECT_EQ(std::distance(fs::directory_iterator(nums.parent_path()), {}), std::string(into) == "old")
            << "no temporary file left";
        EXPECT_EQ(slurp(dir / into / "tree/README.TXT"), slurp(dir / "tree/README.TXT"));
    }
}

// Many directory records of one member's bytes list gigabytes in a small
// archive: each of them is a bad member and nothing is extracted. An honest
// member of zeros (about 170:1) comes out whole: no limit on output.
TEST_F(ZubTest, MembersSharingTheirBytesAreBadButHighRatiosAreNot)
{
    const std::string data(1000, 'z');
    const std::size_t record = zub_image::local_header({.name = "M00.BIN"}, 1000, 1000, 0).size() + data.size();
    std::vector<zub_image::member> ms;
    for (int i = 0; i < 64; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "M%02d.BIN", i);
        ms.push_back({.name = name, .data = data, .local_shift = -static_cast<int64_t>(i * record)});
    }
    spill(dir / "many.zub", zub_image::build(ms).image);
    result t = zub("t many.zub");
    EXPECT_EQ(t.status, 10);
    EXPECT_NE(t.out.find("64 members tested, 0 fine, 64 failed\n"), std::string::npos) << t.out;
    EXPECT_NE(t.err.find(": member data overlap another member's or the directory\n"), std::string::npos) << t.err;
    EXPECT_EQ(zub("x many.zub -d out").status, 10);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), {}), 0);

    spill(dir / "ZEROS.BIN", std::string(8 << 20, '\0'));
    ASSERT_EQ(zub("c zeros.zub ZEROS.BIN").status, 0);
    EXPECT_GT((8u << 20) / fs::file_size(dir / "zeros.zub"), 170u);
    EXPECT_EQ(zub("x zeros.zub -d out").status, 0);
    EXPECT_EQ(slurp(dir / "out/ZEROS.BIN"), slurp(dir / "ZEROS.BIN"));
}

TEST_F(ZubTest, CommandLineMistakesGoToStandardError)
{
    spill(dir / "file", "");
    for (const char *args :
         {"", "q a.zub", "x", "x a.zub -d", "x a.zub -d file", "t a.zub -z", "c a.zub", "l a.zub -n",
          "t --json a.zub", "x -p -d out a.zub", "--bogus", "c -j 0 a.zub file", "c a.zub file -j",
          "c --jobs=2x a.zub file", "c -j 1025 a.zub file"}) {
        SCOPED_TRACE(args);
        result r = zub(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, 5), "zub: ");
    }
}

// The words of each mistake, on standard error with the pointer to --help.
TEST_F(ZubTest, CommandLineMistakesAreNamed)
{
    const struct {
        const char *args;
        const char *said;
    } cases[] = {
        {"x a.zub -d", "-d needs a folder"},
        {"t a.zub -qz", "unknown option -z"},
        {"--bogus=1 l a.zub", "unknown option --bogus=1"},
        {"l --json=yes a.zub", "--json takes no value"},
        {"--version=2", "--version takes no value"},
        {"t a.zub --js", "--json does not go with t"},
        {"c -q a.zub f", "-q does not go with c"},
    };
    for (const auto &c : cases) {
        result r = zub(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.err, std::string("zub: ") + c.said + "\nTry 'zub --help'.\n") << c.args;
    }
}

// Options before, between and after the operands, letters grouped, -d's
// folder joined or apart, long options shortened, and "--" before an
// archive whose name begins with '-' and patterns that do.
TEST_F(ZubTest, OptionsInEveryStandardForm)
{
    spill(dir / "A.TXT", "a\n");
    ASSERT_EQ(zub("c -- -a.zub A.TXT").status, 0);
    result x = zub("x -qnd out -- -a.zub");
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(slurp(dir / "out/A.TXT"), "a\n");
    EXPECT_EQ(zub("x -dout2 -- -a.zub A.TXT").status, 0);
    EXPECT_EQ(slurp(dir / "out2/A.TXT"), "a\n");
    result p = zub("x -- -a.zub -p");  // -p is a pattern here and matches nothing
    EXPECT_EQ(p.status, 11);
    result l = zub("--js l -- -a.zub");
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(nlohmann::json::parse(l.out)["members"][0]["name"], "A.TXT");
    EXPECT_EQ(zub("x -p -- -a.zub A.TXT").out, "a\n");
}

TEST_F(ZubTest, HelpDocumentsTheExitStatus)
{
    result r = zub("--help");
    EXPECT_EQ(r.status, 0);
    for (const char *code : {"  0  ", "  1  ", "  2  ", "  3  ", "  4  ", "  9  ", " 10  ", " 11  ", " 12  ", " 13  ", "126  ", "127  "})
        EXPECT_NE(r.out.find(code), std::string::npos) << code;
    EXPECT_NE(r.out.find("zub x [-q] [-n] [-d DIR] ARCHIVE [PATTERN...]"), std::string::npos);
    result v = zub("--version");
    EXPECT_EQ(v.status, 0);
    EXPECT_TRUE(std::regex_match(v.out, std::regex("zub [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << v.out;
}

TEST_F(ZubTest, ListingShowsEveryMemberOfTheSample)
{
    fs::copy_file(fixture("mixed.zub"), dir / "mixed.zub");
    result l = zub("l mixed.zub");
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(l.err, "");
    fs::create_directory(dir / "out");
    ASSERT_EQ(zub("x mixed.zub -d out").status, 0);

    std::vector<manifest_entry> want = manifest("mixed.zub");
    ASSERT_EQ(want.size(), 11u);
    std::istringstream lines(l.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line.substr(0, 11), "Processing ");
    std::getline(lines, line);
    EXPECT_EQ(line, "      Size     Stored Method Date and time       Attr CRC-32   Name");
    for (const manifest_entry &e : want) {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream fields(line);
        unsigned long size = 0;
        unsigned long stored = 0;
        std::string method, date, time, attr, crc, name;
        fields >> size >> stored >> method >> date >> time >> attr >> crc >> name;
        EXPECT_EQ(name, e.name);
        EXPECT_EQ(size, e.size);
        EXPECT_EQ(method, e.method == 0 ? "stored" : "lzo2");
        if (e.method == 0) {
            EXPECT_EQ(stored, e.size);
        }
        std::time_t t = static_cast<std::time_t>(e.mtime);
        std::tm tm{};
        gmtime_r(&t, &tm);  // the tool runs with TZ=UTC0
        char when[32];
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
        EXPECT_EQ(date + " " + time, when);
        std::string flags = {(e.attr & 1) ? 'R' : '-', (e.attr & 2) ? 'H' : '-', (e.attr & 4) ? 'S' : '-',
                             (e.attr & 0x20) ? 'A' : '-'};
        EXPECT_EQ(attr, flags);
        std::string data = slurp(dir / "out" / e.name);
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x",
                      ~crc32_update(data.data(), static_cast<uint32_t>(data.size()), CRC32_PRESET));
        EXPECT_EQ(crc, hex);
    }
    EXPECT_FALSE(std::getline(lines, line)) << line;
}

TEST_F(ZubTest, TestAndExtractShowOneProgressLinePerMember)
{
    fs::copy_file(fixture("mixed.zub"), dir / "mixed.zub");
    fs::create_directory(dir / "out");
    for (const char *run : {"t mixed.zub", "x mixed.zub -d out"}) {
        SCOPED_TRACE(run);
        result r = zub(run);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::string want = "Processing ";
        std::size_t head = r.out.find('\n');
        ASSERT_NE(head, std::string::npos);
        EXPECT_EQ(r.out.substr(0, want.size()), want);
        std::string lines;
        for (const manifest_entry &e : manifest("mixed.zub"))
            lines += (run[0] == 't' ? "Testing: " : "Extracting: out/") + e.name + "  Done.  \n";
        lines += run[0] == 't' ? "11 members tested, 11 fine, 0 failed\n"
                               : "11 members extracted, 0 failed, 0 skipped as existing\n";
        EXPECT_EQ(r.out.substr(head + 1), lines);
        // Progress is drawn on a terminal only: never into the file here.
        EXPECT_EQ(r.err.find('\r'), std::string::npos);
    }
}

TEST_F(ZubTest, NamesAreShownWithControlBytesInCaretFormAndLettersInUtf8)
{
    // zub c leaves such a name out: the archive is built by hand. 0x9A is
    // the U umlaut of code page 437.
    spill(dir / "a.zub", zub_image::build({{.name = "tree\\a\x01" "b.txt", .data = "x"},
                                           {.name = "tree\\\x9a" "ber.txt", .data = "y"}})
                             .image);
    result l = zub("l a.zub");
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_NE(l.out.find(" tree\\a^Ab.txt\n"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find(" tree\\\xc3\x9c" "ber.txt\n"), std::string::npos) << l.out;
    EXPECT_EQ(l.out.find('\x01'), std::string::npos);
    // No DOS file could have that name: testing refuses it too.
    result t = zub("t a.zub");
    EXPECT_EQ(t.status, 10) << t.err;
    EXPECT_NE(t.out.find("Testing: tree\\a^Ab.txt\n"), std::string::npos) << t.out;
    EXPECT_NE(t.err.find("member tree\\a^Ab.txt has a character no DOS name may hold; skipped\n"), std::string::npos)
        << t.err;
}

// No message or heading names a host file by a drive letter the tool
// mounted: each names it as the user wrote it.
TEST_F(ZubTest, MessagesNameTheUsersPaths)
{
    spill(dir / "src/M.BIN", "member");
    fs::create_directory(dir / "archives");
    ASSERT_EQ(zub("c archives/h.zub src").status, 0);
    fs::create_directories(dir / "blocked/src/M.BIN");  // a folder where the file goes
    fs::create_directories(dir / "ro");
    struct {
        const char *args;
        int status;
        const char *out;  // expected in standard output
        const char *err;  // expected in standard error
    } cases[] = {
        {"l archives/h", 0, "Processing archives/h.zub\n", ""},
        {"t archives/c16", 2, "",
         "zub: error: archive not found: tried archives/c16, archives/c16.ZUB and archives/c16.zub\n"},
        {"x -d blocked archives/h.zub", 10, "Extracting: blocked/src/M.BIN",
         "zub: error: could not create the file blocked/src/M.BIN: Is a directory\n"},
        {"x archives/h.zub -d made/on/demand", 0, "Extracting: made/on/demand/src/M.BIN  Done.", ""},
        {"c archives/h.zub missing.txt", 1, "", "zub: missing.txt: no such file or folder; left out\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        result r = zub(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        for (const char *drive : {"A:", "B:", "D:"}) {
            EXPECT_EQ(r.out.find(drive), std::string::npos) << r.out;
            EXPECT_EQ(r.err.find(drive), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(slurp(dir / "made/on/demand/src/M.BIN"), "member");
    // Quiet: the summary alone on standard output, though a file failed.
    result q = zub("x -q -d blocked archives/h.zub");
    EXPECT_EQ(q.status, 10);
    EXPECT_EQ(q.out, "0 members extracted, 1 failed, 0 skipped as existing\n");
}

// Standard output that is no terminal is written in pieces; what goes to
// standard error meanwhile still lands in its place when both share a file.
TEST_F(ZubTest, OutputAndErrorsKeepTheirOrderInOneFile)
{
    for (const char *name : {"A.TXT", "B.BIN", "C.TXT"})
        spill(dir / "src" / name, name);
    ASSERT_EQ(zub("c h.zub src").status, 0);
    fs::create_directories(dir / "blocked/src/B.BIN");
    const std::string cmd = "cd '" + dir.string() + "' && '" ZUB_BIN "' x -d blocked h.zub >both.txt 2>&1 </dev/null";
    const int raw = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 10);
    EXPECT_EQ(slurp(dir / "both.txt"),
              "Processing h.zub\n"
              "Extracting: blocked/src/A.TXT  Done.  \n"
              "Extracting: blocked/src/B.BIN  \n"
              "zub: error: could not create the file blocked/src/B.BIN: Is a directory\n"
              "Extracting: blocked/src/C.TXT  Done.  \n"
              "\n"
              "zub: error: 1 bad file detected\n"
              "2 members extracted, 1 failed, 0 skipped as existing\n");
}

// Files and folders keep the path as given, less a leading ./, / or ..; a
// "--" ends the options, so a file may be called -0.
TEST_F(ZubTest, CreateKeepsPathsAsGiven)
{
    spill(dir / "work/doc/guide.txt", "guide");
    spill(dir / "work/top.txt", "top");
    spill(dir / "work/-0", "dash");
    spill(dir / "other/o.txt", "other");
    result c = zub("c ../a.zub doc/guide.txt ./top.txt ../other/o.txt '" + (dir / "work/doc").string() + "' -- -0",
                   "cd work && TZ=UTC0");
    ASSERT_EQ(c.status, 0) << c.err;
    result l = zub("l --json a.zub");
    ASSERT_EQ(l.status, 0) << l.err;
    std::vector<std::string> names;
    const nlohmann::json doc = nlohmann::json::parse(l.out);
    for (const auto &m : doc["members"])
        names.push_back(m["name"]);
    std::string abs_doc = (dir / "work/doc").relative_path().string();
    for (char &ch : abs_doc)
        ch = ch == '/' ? '\\' : ch;
    EXPECT_EQ(names, (std::vector<std::string>{"doc\\guide.txt", "top.txt", "other\\o.txt",
                                               abs_doc + "\\guide.txt", "-0"}));
    ASSERT_EQ(zub("x a.zub -d out doc/* top.txt other/*").status, 0);
    EXPECT_EQ(slurp(dir / "out/doc/guide.txt"), "guide");
    EXPECT_EQ(slurp(dir / "out/top.txt"), "top");
    EXPECT_EQ(slurp(dir / "out/other/o.txt"), "other");
}

// Any number of folders; a file that cannot be archived is reported and
// left out, the rest is written, and the status says so. With nothing
// left to write there is no archive.
TEST_F(ZubTest, CreateLeavesOutWhatItCannotArchive)
{
    std::string files;
    for (int i = 0; i < 40; ++i) {
        std::string f = "src/d" + std::to_string(i) + "/f.h";
        spill(dir / f, "int x" + std::to_string(i) + ";\n");
        files += " " + f;
    }
    const std::string long_name = "src/" + std::string(81, 'n');
    spill(dir / long_name, "too long");
    result c = zub("c a.zub" + files + " " + long_name + " gone.h");
    EXPECT_EQ(c.status, 12);
    EXPECT_NE(c.err.find("zub: " + long_name + ": member name longer than 80 bytes; left out\n"), std::string::npos)
        << c.err;
    EXPECT_NE(c.err.find("zub: gone.h: no such file or folder; left out\n"), std::string::npos) << c.err;
    EXPECT_NE(c.err.find("zub: a.zub: written, but 2 files were left out\n"), std::string::npos) << c.err;
    result l = zub("l --json a.zub");
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(nlohmann::json::parse(l.out)["archive"]["members"], 40);
    EXPECT_EQ(zub("t a.zub src/d39/f.h").status, 0);

    result none = zub("c b.zub " + long_name + " gone.h");
    EXPECT_EQ(none.status, 1);
    EXPECT_FALSE(fs::exists(dir / "b.zub"));
}

// A file whose name the reader would refuse (a control byte or a character
// DOS keeps for wildcards, redirection and quoting) is left out by name, with
// control bytes in caret form; the rest is written and reads back clean.
TEST_F(ZubTest, CreateLeavesOutNamesNoDosFileCanHave)
{
    const struct {
        std::string name, shown;
    } refused[] = {
        {"star*.txt", "star*.txt"}, {"what?.txt", "what?.txt"}, {"in<.txt", "in<.txt"},
        {"out>.txt", "out>.txt"},   {"pipe|.txt", "pipe|.txt"}, {"quote\".txt", "quote\".txt"},
        {"tab\t.txt", "tab^I.txt"}, {"esc\x1b[31m.txt", "esc^[[31m.txt"}, {"del\x7f.txt", "del^?.txt"},
    };
    spill(dir / "in/ok [1] & 'x'.txt", "kept");
    spill(dir / "in/sub/fine.txt", "kept too");
    for (const auto &r : refused)
        spill(dir / "in/sub" / r.name, "refused");
    result c = zub("c a.zub in");
    EXPECT_EQ(c.status, 12) << c.err;
    for (const auto &r : refused)
        EXPECT_NE(c.err.find("zub: in/sub/" + r.shown + ": a character no DOS name may hold; left out\n"),
                  std::string::npos)
            << r.shown << "\n" << c.err;
    EXPECT_EQ(c.err.find('\x1b'), std::string::npos);
    result l = zub("l --json a.zub");
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(nlohmann::json::parse(l.out)["archive"]["members"], 2);
    result t = zub("t a.zub");
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.err, "");
}

TEST_F(ZubTest, ExtractKeepsExistingFilesWithN)
{
    make_tree(dir / "tree");
    ASSERT_EQ(zub("c a.zub tree").status, 0);
    spill(dir / "out/tree/README.TXT", "mine");
    result n = zub("x -n a.zub -d out");
    EXPECT_EQ(n.status, 0) << n.err;
    EXPECT_EQ(n.err, "");
    EXPECT_NE(n.out.find("Extracting: out/tree/README.TXT  exists, skipped\n"), std::string::npos) << n.out;
    EXPECT_NE(n.out.find("6 members extracted, 0 failed, 1 skipped as existing\n"), std::string::npos) << n.out;
    EXPECT_EQ(slurp(dir / "out/tree/README.TXT"), "mine");
    EXPECT_EQ(slurp(dir / "out/tree/DOC/RAND.BIN"), slurp(dir / "tree/DOC/RAND.BIN"));
    ASSERT_EQ(zub("x a.zub -d out -q").status, 0);
    EXPECT_EQ(slurp(dir / "out/tree/README.TXT"), slurp(dir / "tree/README.TXT"));
}

// Many small files, stored, for the extractions raced below.
static void make_many(const fs::path &root, int count)
{
    for (int i = 0; i < count; i++)
        spill(root / ("F" + std::to_string(i) + ".TXT"), std::string(std::size_t(100 + i % 700), char('a' + i % 26)));
}

// A level of the destination swapped again and again for a link to a
// folder outside, by another process, while zub x unpacks: members may
// fail, but none lands outside.
TEST_F(ZubTest, ExtractionNeverFollowsALevelSwappedForALinkOut)
{
    make_many(dir / "tree", 4000);
    ASSERT_EQ(zub("c -0 a.zub tree").status, 0);
    fs::create_directories(dir / "out/tree");
    fs::create_directories(dir / "outside/tree");
    fs::create_directory_symlink(dir / "outside/tree", dir / "out/lnk");
    int out = open((dir / "out").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(out, 0);
    pid_t swapper = fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        for (;;)
            renameat2(out, "tree", out, "lnk", RENAME_EXCHANGE);
    }
    result x;
    for (int run = 0; run < 4; run++)
        x = zub("x -q a.zub -d out");
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    if (fs::is_symlink(dir / "out/tree"))
        renameat2(out, "tree", out, "lnk", RENAME_EXCHANGE);
    close(out);
    EXPECT_TRUE(fs::is_empty(dir / "outside/tree")) << x.out << x.err;
}

// A reader that goes away (| head) ends zub x by SIGPIPE while it unpacks:
// every member's name holds its whole file or nothing, and no temporary
// file stays, for new files and for files replaced.
TEST_F(ZubTest, ExtractionEndedBySigpipeLeavesNoPartialFile)
{
    make_many(dir / "tree", 600);
    ASSERT_EQ(zub("c -0 a.zub tree").status, 0);
    for (const char *round : {"new", "replacing"}) {
        SCOPED_TRACE(round);
        std::string cmd = "cd '" + dir.string() + "' && '" ZUB_BIN "' x a.zub -d out | head -c 1 >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        int whole = 0;
        for (auto &e : fs::recursive_directory_iterator(dir / "out")) {
            const std::string name = e.path().filename().string();
            EXPECT_NE(name.rfind(".dral-", 0), 0u) << name;
            if (!e.is_regular_file())
                continue;
            const std::string now = slurp(e.path());
            if (now != "old") {
                EXPECT_EQ(now, slurp(dir / "tree" / name)) << name;
            }
            whole += now != "old";
        }
        EXPECT_LT(whole, 600) << "the pipe was to end the run early";
        for (int i = 0; i < 600; i++)  // the next round replaces files
            spill(dir / ("out/tree/F" + std::to_string(i) + ".TXT"), "old");
    }
}

// -p: the members' bytes and nothing else on standard output; -q: only the
// summary there.
TEST_F(ZubTest, DataToStandardOutputAndQuietRuns)
{
    make_tree(dir / "tree");
    ASSERT_EQ(zub("c a.zub tree").status, 0);
    result p = zub("x -p a.zub tree/doc/sub/nums.txt tree/readme.txt");
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.err, "");
    EXPECT_TRUE(p.out == slurp(dir / "tree/DOC/SUB/NUMS.TXT") + slurp(dir / "tree/README.TXT"));  // archive order
    EXPECT_FALSE(fs::exists(dir / "tree/tree"));
    result q = zub("t -q a.zub");
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.out, "7 members tested, 7 fine, 0 failed\n");
}

// A pattern that matches nothing is named and has a status of its own,
// unless a member failed, which weighs more.
TEST_F(ZubTest, PatternThatMatchesNothingIsReported)
{
    make_tree(dir / "tree");
    ASSERT_EQ(zub("c a.zub -0 tree").status, 0);
    result t = zub("t a.zub '*.txt' 'nothing*'");
    EXPECT_EQ(t.status, 11);
    EXPECT_EQ(t.err, "zub: pattern nothing* matched no member\n");
    std::string bad = slurp(dir / "a.zub");
    bad[bad.find("line 10 of")] = 'L';
    spill(dir / "bad.zub", bad);
    EXPECT_EQ(zub("t bad.zub '*' nothing").status, 10);
}

// The JSON document holds what the listing shows, and more.
TEST_F(ZubTest, JsonListingAgreesWithTheListing)
{
    make_tree(dir / "tree");
    ASSERT_EQ(zub("c a.zub tree").status, 0);
    result l = zub("l a.zub");
    result j = zub("l a.zub --json");
    ASSERT_EQ(j.status, 0) << j.err;
    nlohmann::json doc = nlohmann::json::parse(j.out);
    EXPECT_EQ(doc["archive"]["path"], "a.zub");
    EXPECT_EQ(doc["archive"]["members"], 7);
    std::istringstream lines(l.out);
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);
    for (const auto &m : doc["members"]) {
        ASSERT_TRUE(std::getline(lines, line));
        SCOPED_TRACE(line);
        std::istringstream f(line);
        unsigned long size = 0, stored = 0;
        std::string method, date, time, attr, crc, name;
        f >> size >> stored >> method >> date >> time >> attr >> crc;
        std::getline(f >> std::ws, name);
        EXPECT_EQ(m["name"], name);
        EXPECT_EQ(m["size"], size);
        EXPECT_EQ(m["stored_size"], stored);
        EXPECT_EQ(m["method"]["name"], method);
        EXPECT_EQ(m["method"]["number"], method == "lzo2" ? 3 : 0);
        EXPECT_EQ(m["time"], date + "T" + time + "+00:00");
        EXPECT_EQ(m["attributes"]["letters"], attr);
        EXPECT_EQ(m["crc32"], crc);
        std::string hex;
        char two[3];
        for (unsigned char c : std::string(m["name"]) == "tree\\\xc3\x9c" "bersicht.txt" ? std::string("tree\\\x9a" "bersicht.txt") : std::string(m["name"])) {
            std::snprintf(two, sizeof two, "%02x", c);
            hex += two;
        }
        EXPECT_EQ(m["name_hex"], hex);
        EXPECT_GT(m["local_header"], 0);
    }
    EXPECT_FALSE(std::getline(lines, line)) << line;
}

// The listing shows the host's local time, so it agrees with the extracted
// files as the host shows them, whatever the zone.
TEST_F(ZubTest, ListingTimesAreTheExtractedFilesLocalTimes)
{
    make_tree(dir / "tree");
    ASSERT_EQ(zub("c a.zub tree").status, 0);
    for (const char *zone : {"JST-9", "PST8PDT"}) {
        SCOPED_TRACE(zone);
        std::string env = std::string("TZ=") + zone;
        result l = zub("l a.zub", env);
        ASSERT_EQ(l.status, 0);
        remove_tree(dir / "out");
        ASSERT_EQ(zub("x a.zub -d out", env).status, 0);
        setenv("TZ", zone, 1);
        tzset();
        std::istringstream lines(l.out);
        std::string line;
        std::getline(lines, line);
        std::getline(lines, line);
        int seen = 0;
        while (std::getline(lines, line)) {
            std::istringstream f(line);
            std::string size, stored, method, date, time, attr, crc, name;
            f >> size >> stored >> method >> date >> time >> attr >> crc;
            std::getline(f >> std::ws, name);
            for (char &c : name)
                c = c == '\\' ? '/' : c;
            std::time_t t = static_cast<std::time_t>(mtime_of(dir / "out" / name));
            std::tm tm{};
            localtime_r(&t, &tm);
            char when[32];
            std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
            EXPECT_EQ(date + " " + time, when) << name;
            ++seen;
        }
        EXPECT_EQ(seen, 7);
        unsetenv("TZ");
        tzset();
    }
}

// On a terminal (script(1) gives the run one), a quiet run redraws its
// progress in place on standard error and takes it away before the summary.
TEST_F(ZubTest, ProgressIsRedrawnInPlaceOnATerminal)
{
    make_tree(dir / "tree");
    ASSERT_EQ(zub("c a.zub tree").status, 0);
    std::string cmd = "cd '" + dir.string() + "' && script -qec \"TZ=UTC0 '" ZUB_BIN
                      "' t -q a.zub\" /dev/null >tty.out 2>&1 </dev/null";
    if (std::system("command -v script >/dev/null") != 0)
        GTEST_SKIP() << "no script(1)";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string said = slurp(dir / "tty.out");
    EXPECT_NE(said.find(" MiB\r\033[K2 members, 0."), std::string::npos) << said;
    EXPECT_NE(said.find("7 members, 0.2 MiB\r\033[K7 members tested, 7 fine, 0 failed"), std::string::npos) << said;
}

// Every file of a folder that is not archived is named with its reason, the
// same whether the folder (by a relative or an absolute path) or the files
// themselves are given; the status is 12 and a last line counts them. A
// FIFO is not waited on, a link loop ends at once, a link is followed only
// while it stays inside the folder given (for a file: the folder holding it).
TEST_F(ZubTest, CreateNamesEveryFileItLeavesOut)
{
    spill(dir / "secret", "outside the tree");
    spill(dir / "tree/A.TXT", "kept");
    spill(dir / "tree/sub/b.txt", "kept too");
    const struct {
        std::string name, shown, why;
    } left[] = {
        {"a.txt", "a.txt", "the name of GIVEN/A.TXT but for letter case"},
        {"back\\slash", "back\\slash", "a character no DOS name may hold"},
        {"bad\xff.txt", "bad\\xFF.txt", "the name is not valid UTF-8"},
        {"dangling", "dangling", "a link that leads nowhere"},
        {"fifo", "fifo", "a FIFO, not a regular file"},
        {"out", "out", "a link that leads outside the folder"},
        {"sub/here", "sub/here", "a link to a folder that holds it"},
        {"sub/up", "sub/up", "a link to a folder that holds it"},
        {"\xe6\x97\xa5\xe6\x9c\xac.txt", "\xe6\x97\xa5\xe6\x9c\xac.txt", "the name has no DOS (code page 437) form"},
    };
    for (const auto &l : left) {
        if (l.name != "fifo" && l.name != "out" && l.name != "dangling" && l.name.rfind("sub/", 0) != 0)
            spill(dir / "tree" / l.name, "left out");
    }
    ASSERT_EQ(mkfifo((dir / "tree/fifo").c_str(), 0666), 0);
    fs::create_symlink("../secret", dir / "tree/out");
    fs::create_symlink("nowhere", dir / "tree/dangling");
    fs::create_symlink(".", dir / "tree/sub/here");
    fs::create_symlink("..", dir / "tree/sub/up");
    fs::create_symlink("sub/b.txt", dir / "tree/in");  // stays inside: followed

    const std::string abs = (dir / "tree").string();
    for (const std::string &given : {std::string("tree"), abs}) {
        SCOPED_TRACE(given);
        fs::remove(dir / "a.zub");
        result c = zub("c a.zub '" + given + "'");
        EXPECT_EQ(c.status, 12) << c.err;
        std::string want;
        for (const auto &l : left)
            want += "zub: " + given + "/" + l.shown + ": " + std::regex_replace(l.why, std::regex("GIVEN"), given)
                    + "; left out\n";
        want += "zub: a.zub: written, but 9 files were left out\n";
        EXPECT_EQ(c.err, want);
        result l = zub("l --json a.zub");
        ASSERT_EQ(l.status, 0) << l.err;
        std::vector<std::string> names;
        const nlohmann::json doc = nlohmann::json::parse(l.out);
        for (const auto &m : doc["members"])
            names.push_back(m["name"]);
        std::string top = fs::path(given).relative_path().string();
        for (char &ch : top)
            ch = ch == '/' ? '\\' : ch;
        EXPECT_EQ(names, (std::vector<std::string>{top + "\\A.TXT", top + "\\in", top + "\\sub\\b.txt"}));
    }

    // The same files as arguments: the same reports, the folder holding
    // each is its bound.
    std::string args;
    for (const auto &l : left) {
        if (l.name.rfind("sub/", 0) != 0)
            args += " 'tree/" + l.name + "'";
    }
    result c = zub("c b.zub tree/A.TXT tree/in" + args);
    EXPECT_EQ(c.status, 12) << c.err;
    for (const auto &l : left) {
        if (l.name.rfind("sub/", 0) == 0)
            continue;
        const std::string why = std::regex_replace(l.why, std::regex("GIVEN"), "tree");
        EXPECT_NE(c.err.find("zub: tree/" + l.shown + ": " + why + "; left out\n"), std::string::npos)
            << l.shown << "\n" << c.err;
    }
    EXPECT_NE(c.err.find("zub: b.zub: written, but 7 files were left out\n"), std::string::npos) << c.err;
    result l = zub("t b.zub");
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_NE(l.out.find("2 members tested"), std::string::npos) << l.out;
}

// Members are compressed on several threads, but the archive, the messages
// and their order are the same for any number of them: files left out are
// named between the members around them, and a run of many members or of
// one large one waits for room in the bounded queue.
TEST_F(ZubTest, CreateWritesTheSameArchiveWithAnyJobs)
{
    std::mt19937 rng(7);
    auto bytes = [&](std::size_t n, bool text) {
        std::string s(n, '\0');
        for (std::size_t i = 0; i < n; ++i)
            s[i] = text ? "the quick brown fox jumps\n"[rng() % 26] : static_cast<char>(rng());
        return s;
    };
    const struct {
        const char *what;
        const char *options;
        std::vector<std::pair<std::string, std::string>> files;
        bool with_left_out;
    } trees[] = {
        {"empty files", "", {{"a", ""}, {"b/c", ""}, {"d", ""}}, false},
        {"a big file among small ones",
         "",
         {{"big", bytes(1 << 19, true) + bytes(100000, false)}, {"s1", "x"}, {"s2", bytes(5000, true)}},
         true},
        {"many small files", "", {}, true},
        {"stored", "-0 ", {{"t", bytes(40000, true)}, {"r", bytes(9000, false)}, {"e", ""}}, true},
    };
    for (const auto &t : trees) {
        SCOPED_TRACE(t.what);
        const fs::path root = dir / "tree";
        remove_tree(root);
        auto files = t.files;
        if (files.empty()) {
            for (int i = 0; i < 200; ++i)
                files.emplace_back("m/f" + std::to_string(1000 + i), bytes(100 + rng() % 3000, i % 3 != 0));
        }
        for (const auto &[name, data] : files)
            spill(root / name, data);
        if (t.with_left_out) {
            spill(root / (std::string(90, 'n') + "1"), "left out: name too long");
            ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0666), 0);
        }
        const std::string want_archive = [&] {
            result r = zub(std::string("c -j 1 ") + t.options + "one.zub tree");
            EXPECT_EQ(r.status, t.with_left_out ? 12 : 0) << r.err;
            return slurp(dir / "one.zub") + "\n" + r.out + r.err;
        }();
        for (const char *jobs : {"-j 2 ", "-j3 ", "--jobs=8 ", ""}) {
            SCOPED_TRACE(jobs);
            result r = zub(std::string("c ") + jobs + t.options + "one.zub tree");
            EXPECT_TRUE(slurp(dir / "one.zub") + "\n" + r.out + r.err == want_archive) << r.out << r.err;
        }
        result x = zub("t -q one.zub");
        EXPECT_EQ(x.status, 0) << x.out << x.err;
    }
}

// Beyond the members the format holds, one line with the count, not one
// per file.
TEST_F(ZubTest, CreateCountsFilesBeyondTheLastMemberOnce)
{
    for (int d = 0; d < 41; ++d) {
        for (int i = 0; i < 100; ++i)
            spill(dir / "many" / ("d" + std::to_string(d)) / ("f" + std::to_string(i)), "");
    }
    result c = zub("c -0 a.zub many");
    EXPECT_EQ(c.status, 12);
    // 4100 files in byte order: d9/f96 is the 4097th.
    EXPECT_EQ(c.err, "zub: many/d9/f96 and 3 files after it: beyond the 4096 members an archive holds; left out\n"
                     "zub: a.zub: written, but 4 files were left out\n");
    EXPECT_EQ(zub("t -q a.zub").status, 0);
}

namespace {

// The archive a.zub of the test folder and what else lies beside it.
std::vector<std::string> entries_of(const fs::path &d)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(d))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A disk that fills, or memory that runs out, while the new archive is
// written leaves the old archive as it was and nothing beside it.
class ZubFailTest : public ZubTest {
protected:
    std::string old;
    std::vector<std::string> before;

    void SetUp() override
    {
        ZubTest::SetUp();
        make_tree(dir / "tree");
        spill(dir / "tree/BIG.BIN", std::string(300000, 'b'));
        ASSERT_EQ(zub("c a.zub tree/README.TXT").status, 0);
        old = slurp(dir / "a.zub");
        before = entries_of(dir);
    }

    // zub c of the tree under the shell limit given: its status and
    // standard error.
    result limited(const std::string &limit)
    {
        std::string cmd = "cd '" + dir.string() + "' && (" + limit + " && exec '" ZUB_BIN
                          "' c -0 a.zub tree) >zub.out 2>zub.err";
        int raw = std::system(cmd.c_str());
        result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir / "zub.out"), slurp(dir / "zub.err")};
        fs::remove(dir / "zub.out");
        fs::remove(dir / "zub.err");
        return r;
    }

    void expect_old_archive_kept()
    {
        EXPECT_TRUE(slurp(dir / "a.zub") == old) << "the old archive changed";
        EXPECT_EQ(entries_of(dir), before);
    }
};

TEST_F(ZubFailTest, FullDiskKeepsTheOldArchive)
{
    // 140 blocks is less than 155000 bytes whether the shell counts 512 or
    // 1024 bytes a block: the new archive does not fit.
    result r = limited("ulimit -f 140");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zub: writing the archive: File too large\n");
    expect_old_archive_kept();
}

TEST_F(ZubFailTest, MemoryRunningOutKeepsTheOldArchive)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit a small address space";
#endif
    // A file far larger than the address space the run may have.
    fs::resize_file(dir / "tree/BIG.BIN", 1ull << 30);
    result r = limited("ulimit -v 200000");
    EXPECT_EQ(r.status, 126);
    EXPECT_EQ(r.err, "zub: memory ran out\n");
    expect_old_archive_kept();
}

// Ended by a signal in the middle of writing over an archive: the old
// archive stays as it was and no file is left beside it. The run is held
// there deterministically: its reports go to a pipe of one page that the
// test never drains, and more of them come than the pipe holds, after the
// first member is written. Closing the pipe ends it by SIGPIPE.
TEST_F(ZubTest, CreateEndedByASignalKeepsTheOldArchive)
{
    spill(dir / "tree/a.bin", std::string(100000, 'a'));
    for (int i = 0; i < 40; ++i)
        spill(dir / "tree" / ("b" + std::to_string(i) + std::string(200, 'n')), "left out: name too long");
    spill(dir / "old.txt", "the old archive's only member");
    ASSERT_EQ(zub("c a.zub old.txt").status, 0);
    const std::string old = slurp(dir / "a.zub");
    const std::vector<std::string> before = entries_of(dir);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(strsignal(sig));
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        ASSERT_EQ(fcntl(p[1], F_SETPIPE_SZ, 4096), 4096);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
                signal(s, SIG_DFL);
            dup2(p[1], 2);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            close(p[0]);
            close(p[1]);
            if (chdir(dir.c_str()) == 0)
                execl(ZUB_BIN, "zub", "c", "a.zub", "tree", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(p[1]);
        // The first report comes after the first member is written.
        pollfd in{p[0], POLLIN, 0};
        ASSERT_EQ(poll(&in, 1, -1), 1);
        if (sig == SIGPIPE)
            close(p[0]);
        else
            kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (sig != SIGPIPE)
            close(p[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_TRUE(slurp(dir / "a.zub") == old) << "the old archive changed";
        EXPECT_EQ(entries_of(dir), before);
    }
}

// c replaces only the archive it is given: not a read-only one, and not
// another file whose name differs from it only in letter case.
TEST_F(ZubTest, CreateReplacesOnlyTheArchiveNamed)
{
    spill(dir / "in.txt", "new member");
    spill(dir / "A.ZUB", "another file");
    result twin = zub("c a.zub in.txt");
    EXPECT_EQ(twin.status, 1);
    EXPECT_EQ(twin.err, "zub: a.zub: another file here differs from it only in letter case; rename one of them\n");
    EXPECT_EQ(slurp(dir / "A.ZUB"), "another file");
    fs::remove(dir / "A.ZUB");
    spill(dir / "ro.zub", "kept");
    fs::permissions(dir / "ro.zub", fs::perms::all, fs::perm_options::remove);
    fs::permissions(dir / "ro.zub", fs::perms::owner_read, fs::perm_options::add);
    result ro = zub("c ro.zub in.txt");
    EXPECT_EQ(ro.status, 1);
    EXPECT_EQ(ro.err, "zub: ro.zub: Permission denied\n");
    EXPECT_EQ(slurp(dir / "ro.zub"), "kept");
    EXPECT_EQ(entries_of(dir), (std::vector<std::string>{"in.txt", "ro.zub"}));
}

// Standard output that cannot be written (a full disk) fails the run with a
// message: the lines of a short listing gathered to the end, and those of
// a long one, whose first 8 KiB already fail on the way.
TEST_F(ZubTest, OutputThatCannotBeWrittenIsAnError)
{
    make_many(dir / "many", 300);
    ASSERT_EQ(zub("c -0 many.zub many").status, 0);
    make_tree(dir / "tree");
    ASSERT_EQ(zub("c a.zub tree").status, 0);
    for (const char *args : {"l a.zub", "l many.zub", "l --json a.zub", "t a.zub", "t -q many.zub",
                             "x a.zub -d out", "c b.zub tree", "--help"}) {
        SCOPED_TRACE(args);
        std::string cmd = "cd '" + dir.string() + "' && '" ZUB_BIN "' " + args + " >/dev/full 2>zub.err";
        int raw = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), 13);
        EXPECT_EQ(slurp(dir / "zub.err"), "zub: could not write standard output: No space left on device\n");
    }
    // A member that failed keeps its status: it tells more.
    std::string bad = slurp(dir / "many.zub");
    bad[bad.find("aaaa")] = 'A';
    spill(dir / "bad.zub", bad);
    std::string cmd = "cd '" + dir.string() + "' && '" ZUB_BIN "' t bad.zub >/dev/full 2>/dev/null";
    int raw = std::system(cmd.c_str());
    EXPECT_EQ(WEXITSTATUS(raw), 10);
}

// An archive named without an extension is opened under the name as given,
// else with .ZUB, else with .zub; a folder of the bare name is passed over.
TEST_F(ZubTest, ArchiveNamesWithoutAnExtension)
{
    spill(dir / "f.txt", "f\n");
    ASSERT_EQ(zub("c backup f.txt").status, 0);
    ASSERT_TRUE(fs::is_regular_file(dir / "backup"));
    result l = zub("l backup");
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_NE(l.out.find("Processing backup\n"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find(" f.txt\n"), std::string::npos) << l.out;

    ASSERT_EQ(zub("c data.ZUB f.txt").status, 0);
    fs::create_directory(dir / "data");
    result t = zub("t data");
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_NE(t.out.find("Processing data.ZUB\n"), std::string::npos) << t.out;

    // The name as given comes first, though an extended one exists.
    fs::rename(dir / "backup", dir / "data.zub.x");
    ASSERT_EQ(zub("c both.zub f.txt").status, 0);
    spill(dir / "both", "no archive");
    EXPECT_EQ(zub("t both").status, 3);
}

// A NUL byte in a member name is shown, never taken for the name's end, and
// no DOS name may hold it.
TEST_F(ZubTest, ANulInAMemberNameIsShownAndRefused)
{
    spill(dir / "a.zub", zub_image::build({{.name = std::string("nul\0tail.txt", 12), .data = "x"}}).image);
    result l = zub("l a.zub");
    EXPECT_NE(l.out.find(" nul^@tail.txt\n"), std::string::npos) << l.out;
    nlohmann::json doc = nlohmann::json::parse(zub("l --json a.zub").out);
    EXPECT_EQ(doc["members"][0]["name"], std::string("nul\0tail.txt", 12));
    EXPECT_EQ(doc["members"][0]["name_hex"], "6e756c007461696c2e747874");
    for (const char *run : {"t a.zub", "x a.zub -d out"}) {
        result r = zub(run);
        EXPECT_EQ(r.status, 10) << run;
        EXPECT_NE(r.err.find("member nul^@tail.txt has a character no DOS name may hold; skipped\n"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "out/nul"));
}

// Every entry below root (folders too, so a temporary file left over
// shows): its kind, bytes, time and read-only bit.
static std::map<std::string, std::string> snapshot(const fs::path &root)
{
    std::map<std::string, std::string> entries;
    std::error_code ec;
    for (auto &e : fs::recursive_directory_iterator(root, ec)) {
        const std::string rel = fs::relative(e.path(), root).string();
        if (e.is_directory())
            entries[rel] = "folder";
        else
            entries[rel] = slurp(e.path()) + "|" + std::to_string(mtime_of(e.path())) + "|" +
                           (read_only(e.path()) ? "ro" : "rw");
    }
    return entries;
}

// Members decoded on four threads show and leave exactly what one thread
// does: the lines on standard output and error, the status, and every file,
// on archives whose members fail in the middle, share a name or differ in
// letter case only, hold more than a worker keeps in memory, or do not fit
// the disk. Extractions go over an earlier one, so that a member that fails
// must leave the old file.
TEST_F(ZubTest, ThreadsChangeNothingAUserSees)
{
    make_tree(dir / "tree");
    make_many(dir / "tree/MANY", 300);
    std::string big;
    for (int i = 0; big.size() < 900000; ++i)
        big += "record " + std::to_string(i * 7919 % 100003) + " of the large member\n";
    spill(dir / "tree/BIG.TXT", big);
    ASSERT_EQ(zub("c good.zub tree").status, 0);
    ASSERT_EQ(zub("c -0 stored.zub tree").status, 0);
    const std::string good = slurp(dir / "good.zub");

    // A CRC error in a stored text among the many small members.
    std::string bad_crc = slurp(dir / "stored.zub");
    const std::size_t at = bad_crc.find("line 10 of");
    ASSERT_NE(at, std::string::npos);
    bad_crc[at] = 'L';
    spill(dir / "bad-crc.zub", bad_crc);
    // Compressed members damaged in the middle of the archive and in the large one.
    std::string damaged = good;
    for (std::size_t k : {damaged.size() / 3, damaged.size() / 2, damaged.size() * 3 / 4})
        damaged[k] = static_cast<char>(damaged[k] ^ 0x55);
    spill(dir / "damaged.zub", damaged);
    // The last of the same name wins, a failing one replaces nothing, and
    // names in other letter cases are the same DOS file.
    spill(dir / "names.zub", zub_image::build({{.name = "DUP.TXT", .data = "first"},
                                               {.name = "Case.txt", .data = "mixed"},
                                               {.name = "DUP.TXT", .data = "second"},
                                               {.name = "CASE.TXT", .data = "upper"},
                                               {.name = "DUP.TXT", .data = "third", .crc = 1},
                                               {.name = "case.TXT", .data = "lower", .crc = 2},
                                               {.name = "SUB\\dup.txt", .data = "below"},
                                               {.name = "sub\\DUP.TXT", .data = "below again"}})
                                 .image);

    struct run_case {
        const char *archive;
        const char *env;  // before zub on its command line
    };
    const run_case cases[] = {
        {"good.zub", "TZ=UTC0"},
        {"bad-crc.zub", "TZ=UTC0"},
        {"damaged.zub", "TZ=UTC0"},
        {"names.zub", "TZ=UTC0"},
        // 400 blocks is between 200 and 410 KB whatever a shell's block: the
        // large member does not fit, the small ones do.
        {"good.zub", "ulimit -f 400 && TZ=UTC0"},
    };
    ASSERT_EQ(zub("x stored.zub -d before").status, 0);
    for (const run_case &c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " with " + c.env);
        for (const char *command : {"t", "x -d out", "x -n -d out"}) {
            SCOPED_TRACE(command);
            std::map<std::string, std::string> trees[2];
            result runs[2];
            for (int k = 0; k < 2; ++k) {
                remove_tree(dir / "out");
                ASSERT_EQ(
                    std::system(("cp -a '" + (dir / "before").string() + "' '" + (dir / "out").string() + "'")
                                    .c_str()),
                    0);
                runs[k] = zub(std::string(command) + (k == 0 ? " -j 1 " : " --jobs=4 ") + c.archive, c.env);
                trees[k] = snapshot(dir / "out");
            }
            EXPECT_EQ(runs[1].status, runs[0].status);
            EXPECT_EQ(runs[1].out, runs[0].out);
            EXPECT_EQ(runs[1].err, runs[0].err);
            EXPECT_TRUE(trees[1] == trees[0]);
        }
    }
    // The cases do what they are there for.
    EXPECT_EQ(zub("t -j 4 damaged.zub").status, 10);
    EXPECT_EQ(zub("x -j 4 names.zub -d names").status, 10);
    EXPECT_EQ(slurp(dir / "names/DUP.TXT"), "second");
    EXPECT_EQ(snapshot(dir / "names/SUB").size(), 1u);
    EXPECT_EQ(slurp(dir / "names/SUB/dup.txt"), "below again");
    EXPECT_EQ(zub("x -j 4 good.zub -d fine").status, 0);
    expect_same_tree(dir / "tree", dir / "fine/tree");
    const result cut = zub("x -j 4 good.zub -d full", "ulimit -f 400 && TZ=UTC0");
    EXPECT_EQ(cut.status, 10);
    EXPECT_NE(cut.err.find("could not write full/tree/BIG.TXT"), std::string::npos) << cut.err;
}

TEST_F(ZubTest, JobsTakeACountFromOneTo64)
{
    spill(dir / "f.txt", "x");
    ASSERT_EQ(zub("c a.zub f.txt").status, 0);
    for (const char *ok : {"t -j1 a.zub", "t -j 64 a.zub", "x --jobs=2 -d out a.zub", "t -qj 3 a.zub"})
        EXPECT_EQ(zub(ok).status, 0) << ok;
    for (const char *bad : {"t -j 0 a.zub", "t -j 65 a.zub", "t -j a.zub", "t --jobs= a.zub", "t -j -1 a.zub",
                            "l -j 2 a.zub"}) {
        const result r = zub(bad);
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_NE(r.err.find("Try 'zub --help'."), std::string::npos) << bad;
    }
}
