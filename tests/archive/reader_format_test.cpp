// Finding start_of_archive and loading the central directory: every way an
// archive can be foreign or damaged, with its message and result.
#include "tests/archive/reader_fixture.h"
#include "tests/archive/zub_image.h"

using namespace zub_image;

namespace {

// Two small members with distinct names and contents; each call builds a fresh list, so a test can
// alter its copy freely.
std::vector<member> two_members()
{
    return {{.name = "A.TXT", .data = "alpha\n"}, {.name = "B.TXT", .data = "beta\n"}};
}

}  // namespace

TEST(RecordCheck, KnownValues)
{
    // Fixed inputs pin the record check, so records built by zub_image and records tested by the
    // reader must agree; the zero-length case pins its starting value.
    EXPECT_EQ(hdr_check("123456789", 9), 0xF2D2);
    EXPECT_EQ(hdr_check("abc", 3), 0x74E6);
    EXPECT_EQ(hdr_check("", 0), 0);
}

TEST_F(ReaderTest, WellFormedArchiveExtracts)
{
    EXPECT_EQ(run_image('x', build(two_members()).image), STUFF_OK);
    EXPECT_EQ(last.matched, 2u);
    EXPECT_EQ(last.failed, 0u);
    EXPECT_EQ(read_host("OUT/A.TXT"), "alpha\n");
    EXPECT_EQ(read_host("OUT/B.TXT"), "beta\n");
    EXPECT_EQ(console(), "");
    // With nothing failing, the console stays empty and the window holds the archive line, then
    // one "Done." line per member in directory order.
    EXPECT_EQ(window(), "Processing D:\\T.ZUB\n"
                        "Extracting: D:\\OUT\\A.TXT  Done.\n"
                        "Extracting: D:\\OUT\\B.TXT  Done.");
}

TEST_F(ReaderTest, StartRecordFaults)
{
    layout good = build(two_members());
    struct row {
        const char *what;
        std::string image;
        int result;
        const char *message;
    };
    options bad_check;
    bad_check.bad_start_check = true;
    options type2;
    type2.start_hdrtype = 2;
    options beyond;
    beyond.before = std::string(STUFF_BLOCK, 'x');
    std::string long_body = good.image;
    // Sets the 16-bit little-endian length at offset 4 to 10; no refresh_check follows, so
    // expecting "bad length" rather than "bad crc" shows the length is tested before the check.
    long_body[4] = 10;  // too short for the start record's own fields
    long_body[5] = 0;
    // 25 bytes are refused outright as too short, while 26 bytes pass that test and fail the
    // signature search instead.
    const row rows[] = {
        {"25 bytes", good.image.substr(0, 25), STUFF_DAMAGED, "archive too short\n"},
        {"26 bytes", good.image.substr(0, 26), STUFF_DAMAGED, "file corrupt or not a ZUBfile\n"},
        {"no signature", std::string(200, 'Y'), STUFF_DAMAGED, "file corrupt or not a ZUBfile\n"},
        {"beyond the first block", build(two_members(), beyond).image, STUFF_DAMAGED,
         "file corrupt or not a ZUBfile\n"},
        {"bad check", build(two_members(), bad_check).image, STUFF_DAMAGED,
         "start_of_archive record has bad crc\n"},
        {"header type 2", build(two_members(), type2).image, STUFF_HDRTYPE,
         "start_of_archive record has unknown hdrtype\n"},
        {"body too short", long_body, STUFF_DAMAGED, "start_of_archive record has bad length\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(run_image('t', r.image), r.result);
        EXPECT_EQ(console(), r.message);
        // No member is reached when the start record fails, so both counts stay zero.
        EXPECT_EQ(last.matched, 0u);
        EXPECT_EQ(last.failed, 0u);
    }
}

TEST_F(ReaderTest, StartRecordBehindOtherData)
{
    options o;
    // 1000 bytes of filler still lie inside the first block, where the signature search looks.
    o.before = std::string(1000, 'z');
    EXPECT_EQ(run_image('x', build(two_members(), o).image), STUFF_OK);
    EXPECT_EQ(read_host("OUT/B.TXT"), "beta\n");
}

TEST_F(ReaderTest, StartRecordAcrossTheFirstBlockIsReadAgain)
{
    // The 31-byte record begins 29 bytes before the end of the first block,
    // the last place the search tries.
    options o;
    // With STUFF_BLOCK - 29 filler bytes, the last two bytes of the record fall past the first
    // block and must be read again.
    o.before = std::string(STUFF_BLOCK - 29, 'z');
    layout l = build(two_members(), o);
    EXPECT_EQ(run_image('x', l.image), STUFF_OK);
    EXPECT_EQ(read_host("OUT/A.TXT"), "alpha\n");
}

TEST_F(ReaderTest, CentralDirectoryFaults)
{
    options no_end;
    no_end.with_end = false;
    options bad_check;
    bad_check.bad_central_check = true;
    layout overlong = build(two_members());
    // Offset 34 holds the name length; refresh_check makes the check valid again, so only the
    // length fault remains.
    overlong.image[overlong.central_at[0] + 34] = 81;  // name length past the record
    refresh_check(overlong.image, overlong.central_at[0]);
    layout cut = build(two_members());
    // Cutting 20 bytes into the second record is reported as a bad check, not as a length or
    // end-of-file fault.
    cut.image.resize(cut.central_at[1] + 20);
    struct row {
        const char *what;
        std::string image;
        const char *message;
    };
    const row rows[] = {
        {"no central_dir_end", build(two_members(), no_end).image, "central_dir record has bad id\n"},
        {"bad check", build(two_members(), bad_check).image, "central_dir record has bad crc\n"},
        {"record cut by the end of the file", cut.image, "central_dir record has bad crc\n"},
        {"name beyond the record", overlong.image, "central_dir record has bad length\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(run_image('t', r.image), STUFF_DAMAGED);
        EXPECT_EQ(console(), r.message);
        EXPECT_EQ(last.matched, 0u);
    }
}

TEST_F(ReaderTest, CentralDirectoryHeaderTypeIsNotTested)
{
    options o;
    // Type 7 in every central record still gives STUFF_OK.
    o.central_hdrtype = 7;
    EXPECT_EQ(run_image('t', build(two_members(), o).image), STUFF_OK);
    EXPECT_EQ(last.matched, 2u);
}

TEST_F(ReaderTest, DirectoryOf4096RecordsIsTheLimit)
{
    std::vector<member> many;
    for (int i = 0; i < 4096; ++i)
        many.push_back({.name = std::string(1, 'F').append(std::to_string(i))});
    // Pattern "NONE" matches no member, so only the directory load is tested: F0 to F4095 all load
    // and are counted.
    EXPECT_EQ(run_image('t', build(many).image, {"NONE"}), STUFF_OK);
    EXPECT_EQ(last.members, 4096u);
    EXPECT_EQ(console(), "");

    many.push_back({.name = "ONE.MORE"});
    // One record more than 4096 fails the whole load, and the reporter writes an abend line under
    // the "INSTALL" name set in SetUp.
    EXPECT_EQ(run_image('t', build(many).image), STUFF_TOO_MANY);
    EXPECT_EQ(console(), "central directory of ZUBfile contains too many entrys\n");
    EXPECT_NE(window().find("INSTALL: abend: "), std::string::npos);
    EXPECT_EQ(last.matched, 0u);
}
