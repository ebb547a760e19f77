// One member: its local_header, the block loop, the size and CRC checks, the
// output file with its time and attributes, and writes that fail.
#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "decompress/hufman.h"
#include "decompress/lzo2.h"
#include "tests/archive/reader_fixture.h"
#include "tests/archive/zub_image.h"

using namespace zub_image;

namespace {

std::string pattern_bytes(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

void set16(std::string &s, std::size_t at, uint16_t v)
{
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}

}  // namespace

TEST_F(ReaderTest, StoredMemberAcrossBlocks)
{
    std::string data = pattern_bytes(40000);  // one block of 31744 and one of 8256
    EXPECT_EQ(run_image('x', build({{.name = "BIG.BIN", .data = data}}).image), STUFF_OK);
    EXPECT_EQ(read_host("OUT/BIG.BIN"), data);
    EXPECT_NE(window().find("Extracting: D:\\OUT\\BIG.BIN  Done."), std::string::npos);
}

// Records and small members are read ahead: members listed in any order of
// their data, before and after reads that go past the bytes read ahead,
// come out whole.
TEST_F(ReaderTest, MembersListedInAnyOrderOfTheirData)
{
    std::vector<member> ms = {{.name = "A.TXT", .data = "first"},
                              {.name = "BIG.BIN", .data = pattern_bytes(40000)},
                              {.name = "C.TXT", .data = pattern_bytes(3000)},
                              {.name = "D.TXT", .data = "last"}};
    std::vector<std::size_t> order = {0, 1, 2, 3};
    do {
        SCOPED_TRACE(::testing::PrintToString(order));
        std::filesystem::remove_all(host("OUT"));
        std::filesystem::create_directory(host("OUT"));
        options listed;
        listed.directory_order = order;
        EXPECT_EQ(run_image('x', build(ms, listed).image), STUFF_OK);
        for (const member &m : ms)
            EXPECT_EQ(read_host("OUT/" + m.name), m.data) << m.name;
    } while (std::next_permutation(order.begin(), order.end()));
}

// Bytes that two members share would come out twice (one member listed
// thousands of times extracts to gigabytes): every member whose local_header
// and stored bytes overlap another's, or reach into the directory, is bad
// and leaves nothing, in any order of the directory; its neighbours come out.
TEST_F(ReaderTest, OverlappingMembersAreBad)
{
    const std::string overlap = "member data overlap another member's or the directory\n";
    const member fine{.name = "FINE.TXT", .data = "fine"};
    const member a{.name = "A.TXT", .data = pattern_bytes(3000)};
    const auto bytes_of = [](const member &m) {
        return local_header(m, static_cast<uint32_t>(m.data.size()), static_cast<uint32_t>(m.data.size()),
                            crc32_of(m.data)) + m.data;
    };
    // A record that points at the member before it in the file.
    const auto again = [&](const member &before, member m) {
        m.local_shift = -static_cast<int64_t>(bytes_of(before).size());
        return m;
    };
    const member inner{.name = "IN.TXT", .data = "inner"};
    const member outer{.name = "OUT.BIN", .data = pattern_bytes(40000) + bytes_of(inner)};
    member other = a;
    other.name = "B.TXT";
    struct row {
        const char *what;
        std::vector<member> ms;
        std::vector<std::size_t> order;  // of the directory
        std::string said;
        std::vector<std::string> made;
    } rows[] = {
        {"one local_header listed twice", {fine, a, again(a, a)}, {2, 0, 1},
         overlap + overlap + "2 bad files detected\n", {"FINE.TXT"}},
        {"and under another name", {a, again(a, other), fine}, {0, 1, 2},
         overlap + "member header disagrees with the directory on the name\n2 bad files detected\n", {"FINE.TXT"}},
        {"a member inside another's data", {outer, again(inner, inner), fine}, {1, 2, 0},
         overlap + overlap + "2 bad files detected\n", {"FINE.TXT"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove_all(host("OUT"));
        std::filesystem::create_directory(host("OUT"));
        options listed;
        listed.directory_order = r.order;
        EXPECT_EQ(run_image('x', build(r.ms, listed).image), STUFF_BAD_FILES);
        EXPECT_EQ(console(), r.said);
        EXPECT_EQ(last.matched, 3u);
        std::vector<std::string> made;
        for (const auto &f : std::filesystem::directory_iterator(host("OUT")))
            made.push_back(f.path().filename().string());
        EXPECT_EQ(made, r.made);
    }

    // The last member's stored bytes run into the directory (not past the
    // archive's end).
    for (char mode : {'t', 'x'}) {
        layout l = build({fine, {.name = "M.BIN", .data = "0123456789", .csize = 18}});
        set32(l.image, l.central_at[1] + CD_CSIZE, 18);
        refresh_check(l.image, l.central_at[1]);
        std::filesystem::remove_all(host("OUT"));
        std::filesystem::create_directory(host("OUT"));
        EXPECT_EQ(run_image(mode, l.image), STUFF_BAD_FILES);
        EXPECT_EQ(console(), overlap + "1 bad file detected\n");
        EXPECT_FALSE(exists("OUT/M.BIN"));
        EXPECT_EQ(exists("OUT/FINE.TXT"), mode == 'x');
    }
}

TEST_F(ReaderTest, EmptyMember)
{
    EXPECT_EQ(run_image('x', build({{.name = "EMPTY", .data = ""}}).image), STUFF_OK);
    EXPECT_TRUE(exists("OUT/EMPTY"));
    EXPECT_EQ(read_host("OUT/EMPTY"), "");
    EXPECT_NE(window().find("EMPTY  Done."), std::string::npos);
}

TEST_F(ReaderTest, TimeAndAttributes)
{
    const uint32_t mtime = 1234567890;
    EXPECT_EQ(run_image('x', build({{.name = "RO.TXT", .data = "read only", .mtime = mtime, .attr = 0x01},
                                    {.name = "RW.TXT", .data = "writable", .mtime = mtime + 3}})
                                 .image),
              STUFF_OK);
    unsigned attr = 0;
    ASSERT_EQ(plat_getattr("D:\\OUT\\RO.TXT", &attr), 0);
    EXPECT_TRUE(attr & PLAT_A_RDONLY);
    ASSERT_EQ(plat_getattr("D:\\OUT\\RW.TXT", &attr), 0);
    EXPECT_FALSE(attr & PLAT_A_RDONLY);

    expect_dos_time("D:\\OUT\\RO.TXT", mtime);
    expect_dos_time("D:\\OUT\\RW.TXT", mtime + 3);
}

TEST_F(ReaderTest, ExistingFileIsReplaced)
{
    write_host("OUT/A.TXT", "an older and longer text");
    EXPECT_EQ(run_image('x', build({{.name = "A.TXT", .data = "new"}}).image), STUFF_OK);
    EXPECT_EQ(read_host("OUT/A.TXT"), "new");
}

// A second installation over the first: the read-only member is replaced too,
// and ends read-only again with the same bytes.
TEST_F(ReaderTest, ExtractingTwiceOverReadOnlyMembers)
{
    std::string image = build({{.name = "RO.TXT", .data = "read only", .attr = 0x01},
                               {.name = "SUB\\RW.TXT", .data = "writable"}})
                            .image;
    ASSERT_EQ(run_image('x', image), STUFF_OK);
    EXPECT_EQ(run_image('x', image), STUFF_OK);
    EXPECT_EQ(console(), "");
    EXPECT_EQ(read_host("OUT/RO.TXT"), "read only");
    EXPECT_EQ(read_host("OUT/SUB/RW.TXT"), "writable");
    unsigned attr = 0;
    ASSERT_EQ(plat_getattr("D:\\OUT\\RO.TXT", &attr), 0);
    EXPECT_TRUE(attr & PLAT_A_RDONLY);
}

// Every fault of a member, in test and in extract mode: the message, the
// count and the result; the call goes on with the next member. A member
// that fails leaves the file it would replace as it was, and no file where
// there was none.
TEST_F(ReaderTest, MemberFaults)
{
    struct row {
        const char *what;
        member m;
        const char *message;
        const char *window;  // what follows the name in its line
    };
    const std::string d = "member data";
    const row rows[] = {
        {"size one less than the stored bytes", {.name = "M.BIN", .data = d, .size = 10},
         "11 bytes decoded, 10 expected\n", "  INSTALL: error:"},
        {"bad crc", {.name = "M.BIN", .data = d, .crc = 7}, "crc error\n", "  INSTALL: error:"},
        {"method 1", {.name = "M.BIN", .data = d, .method = 1, .stored = d},
         "compression method not supported\n", "INSTALL: error:"},
        {"method 2 in the header only", {.name = "M.BIN", .data = d, .method = 2, .stored = d, .central_method = 0},
         "member header disagrees with the directory on the method\n", "  INSTALL: error:"},
        {"stored in the directory, lzo2 in the header",
         {.name = "M.BIN", .data = d, .method = METHOD_LZO2, .stored = d, .central_method = 0},
         "member header disagrees with the directory on the method\n", "  INSTALL: error:"},
        {"another name in the header", {.name = "M.BIN", .data = d, .local_name = "OTHER.BIN"},
         "member header disagrees with the directory on the name\n", "  INSTALL: error:"},
        {"a longer name in the header", {.name = "M.BIN", .data = d, .local_name = "M.BINX"},
         "member header disagrees with the directory on the name\n", "  INSTALL: error:"},
        {"another stored size in the header", {.name = "M.BIN", .data = d, .csize = 5},
         "member header disagrees with the directory on the stored size\n", "  INSTALL: error:"},
        {"header signature", {.name = "M.BIN", .data = d, .bad_lh_sig = true},
         "member header has a bad signature\n", "  INSTALL: error:"},
        {"header type", {.name = "M.BIN", .data = d, .hdrtype = 7}, "member header has unknown type 7\n",
         "  INSTALL: error:"},
        {"header check", {.name = "M.BIN", .data = d, .bad_lh_check = true}, "member header has a bad crc\n",
         "  INSTALL: error:"},
    };
    for (const row &r : rows) {
        for (const char *mode : {"t", "x", "x over a file"}) {
            SCOPED_TRACE(std::string(r.what) + " " + mode);
            std::filesystem::remove(host("OUT/M.BIN"));
            std::filesystem::remove(host("OUT/NEXT.TXT"));
            const bool old_file = mode[1] != '\0';
            if (old_file)
                write_host("OUT/M.BIN", "the old file");
            member next{.name = "NEXT.TXT", .data = "next"};
            EXPECT_EQ(run_image(mode[0], build({r.m, next}).image), STUFF_BAD_FILES);
            EXPECT_EQ(console(), std::string(r.message) + "1 bad file detected\n");
            EXPECT_EQ(last.failed, 1u);
            EXPECT_EQ(last.matched, 2u);
            std::string head = std::string(mode[0] == 'x' ? "Extracting: D:\\OUT\\" : "Testing: ") + "M.BIN";
            EXPECT_NE(window().find(head + r.window), std::string::npos) << window();
            if (old_file)
                EXPECT_EQ(read_host("OUT/M.BIN"), "the old file");
            else
                EXPECT_FALSE(exists("OUT/M.BIN"));
            EXPECT_EQ(exists("OUT/NEXT.TXT"), mode[0] == 'x');
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(host("OUT")), {}),
                      (mode[0] == 'x') + old_file)
                << "no temporary file left";
        }
    }
}

TEST_F(ReaderTest, HeaderTooLongForTheBuffer)
{
    layout l = build({{.name = "M.BIN", .data = "data"}, {.name = "NEXT.TXT", .data = "next"}});
    set16(l.image, l.local_at[0] + 4, STUFF_BLOCK + 1);
    EXPECT_EQ(run_image('x', l.image), STUFF_BAD_FILES);
    EXPECT_EQ(console(), "member header too long\n1 bad file detected\n");
    EXPECT_FALSE(exists("OUT/M.BIN"));
    EXPECT_EQ(read_host("OUT/NEXT.TXT"), "next");
}

TEST_F(ReaderTest, HeaderTooShortForItsFields)
{
    layout l = build({{.name = "M.BIN", .data = "data"}});
    set16(l.image, l.local_at[0] + 4, 20);
    refresh_check(l.image, l.local_at[0]);
    EXPECT_EQ(run_image('t', l.image), STUFF_BAD_FILES);
    EXPECT_EQ(console(), "local_header too short\n1 bad file detected\n");
}

TEST_F(ReaderTest, HeaderCutShort)
{
    // The directory points at the last four bytes of the file.
    layout l = build({{.name = "M.BIN", .data = "data"}, {.name = "NEXT.TXT", .data = "next"}});
    set32(l.image, l.central_at[0] + 8, static_cast<uint32_t>(l.central_at[0] - (l.image.size() - 4)));
    refresh_check(l.image, l.central_at[0]);
    for (char mode : {'t', 'x'}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(run_image(mode, l.image), STUFF_CUT_SHORT);
        EXPECT_EQ(console(), "archive ends within a member header\n");
        EXPECT_EQ(last.failed, 0u);
        EXPECT_EQ(last.matched, 1u);
        EXPECT_FALSE(exists("OUT/NEXT.TXT"));
    }
}

// A member that claims more stored bytes than the archive holds fails
// before anything of it is decoded or written: an old file stays, no new
// one is made.
TEST_F(ReaderTest, StoredBytesBeyondTheEndOfTheArchive)
{
    for (uint32_t claimed : {100000u, 0xFFFFFFFFu}) {
        for (bool old_file : {false, true}) {
            SCOPED_TRACE(std::to_string(claimed) + (old_file ? " over a file" : ""));
            std::filesystem::remove(host("OUT/M.BIN"));
            if (old_file)
                write_host("OUT/M.BIN", "the old file");
            layout l = build({{.name = "M.BIN", .data = "0123456789", .size = claimed, .csize = claimed}});
            set32(l.image, l.central_at[0] + CD_CSIZE, claimed);
            refresh_check(l.image, l.central_at[0]);
            for (char mode : {'t', 'x'}) {
                EXPECT_EQ(run_image(mode, l.image), STUFF_BAD_FILES);
                EXPECT_EQ(console(), "member data run past the end of the archive\n1 bad file detected\n");
                EXPECT_EQ(window().find("Done."), std::string::npos);
            }
            if (old_file)
                EXPECT_EQ(read_host("OUT/M.BIN"), "the old file");
            else
                EXPECT_FALSE(exists("OUT/M.BIN"));
        }
    }
}

// An entry of the member's name that is no file is never written into: the
// member is bad with the reason, and the entry stays as it was.
TEST_F(ReaderTest, ExistingEntryThatIsNoFileIsABadMember)
{
    const struct {
        const char *what;
        void (*make)(const std::string &path);
        const char *reason;
    } rows[] = {
        {"folder", [](const std::string &p) { std::filesystem::create_directory(p); }, "Is a directory"},
        {"FIFO", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); }, "Not a regular file"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove_all(host("OUT"));
        std::filesystem::create_directory(host("OUT"));
        r.make(host("OUT/M.BIN"));
        auto type = std::filesystem::symlink_status(host("OUT/M.BIN")).type();
        EXPECT_EQ(run_image('x', build({{.name = "M.BIN", .data = "data"}, {.name = "NEXT.TXT", .data = "next"}}).image),
                  STUFF_BAD_FILES);
        EXPECT_EQ(console(), std::string("  could not create the file D:\\OUT\\M.BIN: ") + r.reason +
                                 "\n1 bad file detected\n");
        EXPECT_EQ(std::filesystem::symlink_status(host("OUT/M.BIN")).type(), type);
        EXPECT_EQ(read_host("OUT/NEXT.TXT"), "next");
    }
}

// The member goes into a new file: a hard link to the old one elsewhere keeps
// its content, and the old file's mode bits (setuid, writable by all) do not
// carry over.
TEST_F(ReaderTest, ExistingFileIsReplacedByANewOne)
{
    write_host("OUT/A.TXT", "old");
    ASSERT_EQ(link(host("OUT/A.TXT").c_str(), host("ELSEWHERE.TXT").c_str()), 0);
    ASSERT_EQ(chmod(host("OUT/A.TXT").c_str(), 04777), 0);
    const mode_t mask = umask(022);
    int r = run_image('x', build({{.name = "A.TXT", .data = "new"}}).image);
    umask(mask);
    EXPECT_EQ(r, STUFF_OK);
    EXPECT_EQ(read_host("OUT/A.TXT"), "new");
    EXPECT_EQ(read_host("ELSEWHERE.TXT"), "old");
    struct stat st;
    ASSERT_EQ(stat(host("OUT/A.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(host("OUT")), {}), 1) << "no temporary file left";
}

// A first run count made of 400 escape symbols: reading it needs more than
// the block's bytes and its reserve.
static std::string endless_run_count()
{
    hufman_tree *run = hufman_create(LZO2_RUN_SYMS);
    std::string bytes;
    unsigned bit = 0;
    uint8_t code[2 * LZO2_RUN_SYMS];
    for (int i = 0; i < 400; ++i) {
        int n = hufman_code(run, LZO2_RUN_ESCAPE, code, sizeof code);
        for (int k = 0; k < n; ++k, ++bit) {
            if (bit % 8 == 0)
                bytes += '\0';
            if (code[k])
                bytes.back() = static_cast<char>(bytes.back() | 1 << (bit % 8));
        }
        hufman_update(run, LZO2_RUN_ESCAPE);
    }
    hufman_free(run);
    return bytes;
}

TEST_F(ReaderTest, DamagedCompressedStream)
{
    std::string stored = endless_run_count();
    ASSERT_GT(stored.size(), 40u);
    stored.resize(40);
    member m{.name = "M.BIN", .data = std::string(1000, 'x'), .method = METHOD_LZO2, .stored = stored};
    for (char mode : {'t', 'x'}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(run_image(mode, build({m}).image), STUFF_BAD_FILES);
        EXPECT_EQ(last.failed, 1u);
        std::string c = console();
        EXPECT_EQ(c.substr(0, 24), "compressed data invalid\n");
        EXPECT_NE(c.find(" bytes decoded, 1000 expected\n1 bad file detected\n"), std::string::npos) << c;
        EXPECT_EQ(window().find("Done."), std::string::npos);
    }
}

// A write that fails (here the file size limit) makes the member bad, said
// once with the reason, and never ends in "Done."; the file it would have
// replaced stays as it was, and nothing of the new one is left, whether it
// was written beside an old file or in place under a free name.
TEST_F(ReaderTest, FailedWriteIsReportedOnce)
{
    std::string data = pattern_bytes(100000);
    for (bool old_file : {true, false}) {
        SCOPED_TRACE(old_file);
        std::filesystem::remove_all(host("OUT"));
        std::filesystem::create_directory(host("OUT"));
        if (old_file)
            write_host("OUT/BIG.BIN", "the old file");
        write_host("T.ZUB", build({{.name = "BIG.BIN", .data = data}, {.name = "SMALL.TXT", .data = "small"}}).image);
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit small = old;
        small.rlim_cur = 50000;
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        int r = run('x', "D:\\T.ZUB");
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);

        EXPECT_EQ(r, STUFF_BAD_FILES);
        EXPECT_EQ(last.failed, 1u);
        EXPECT_EQ(console(), "could not write D:\\OUT\\BIG.BIN: File too large\n1 bad file detected\n");
        if (old_file)
            EXPECT_EQ(read_host("OUT/BIG.BIN"), "the old file");
        else
            EXPECT_FALSE(std::filesystem::exists(host("OUT/BIG.BIN")));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(host("OUT")), {}), old_file ? 2 : 1);
        EXPECT_EQ(window().find("BIG.BIN  Done."), std::string::npos);
        EXPECT_NE(window().find("SMALL.TXT  Done."), std::string::npos);
        EXPECT_EQ(read_host("OUT/SMALL.TXT"), "small");
    }
}
