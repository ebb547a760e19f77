// The zub tool as a user runs it: a folder tree through zub c and zub x comes
// back byte for byte with its times and read-only bits; every failure ends
// with the reader's result code.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct result {
    int status;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void spill(const fs::path &p, const std::string &data)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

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

    // Runs zub with args (a shell word list) in the test folder.
    result zub(const std::string &args) const
    {
        std::string cmd = "cd '" + dir.string() + "' && TZ=UTC0 '" ZUB_BIN "' " + args + " >zub.out 2>zub.err </dev/null";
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

    EXPECT_EQ(zub("t missing.zub").status, 2);
    spill(dir / "junk.zub", std::string(1000, 'j'));
    EXPECT_EQ(zub("t junk.zub").status, 3);

    // One byte of a stored member changed: its CRC fails, the rest is fine.
    std::string bad = good;
    std::size_t at = bad.find("line 10 of");
    ASSERT_NE(at, std::string::npos);
    bad[at] = 'L';
    spill(dir / "bad.zub", bad);
    EXPECT_EQ(zub("t bad.zub").status, 10);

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
    EXPECT_NE(said.find("could not write tree\\DOC\\SUB\\NUMS.TXT: File too large"), std::string::npos) << said;
    EXPECT_NE(said.find("1 bad file detected"), std::string::npos) << said;
    EXPECT_EQ(slurp(dir / "out/tree/DOC/RAND.BIN"), slurp(dir / "tree/DOC/RAND.BIN"));
}

TEST_F(ZubTest, CommandLineMistakesGoToStandardError)
{
    for (const char *args : {"", "q a.zub", "x", "x a.zub -d", "x a.zub -d no-such-folder", "t a.zub -z", "c a.zub"}) {
        SCOPED_TRACE(args);
        result r = zub(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, 5), "zub: ");
    }
}

TEST_F(ZubTest, HelpDocumentsTheExitStatus)
{
    result r = zub("--help");
    EXPECT_EQ(r.status, 0);
    for (const char *code : {"  0  ", "  2  ", "  3  ", "  4  ", "  9  ", " 10  ", "127  "})
        EXPECT_NE(r.out.find(code), std::string::npos) << code;
    EXPECT_NE(r.out.find("zub x ARCHIVE [-d DIR] [PATTERN...]"), std::string::npos);
}
