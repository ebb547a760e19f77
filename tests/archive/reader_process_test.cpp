// One reader call: the archive path, member selection, the counters, the
// bad-file summary, the destination and the names that must not leave it.
#include "archive/wild.h"
#include "tests/archive/reader_fixture.h"
#include "tests/archive/zub_image.h"

using namespace zub_image;

// Each row gives a pattern, a name and the exact code wild_match must return. A failure's code
// tells what ran out or differed: the name ended first, the pattern ended first, a set or a plain
// character missed, or the pattern itself is malformed. Matching ignores case both ways, as "A?C"
// against "abc" and "license.doc" against "LICENSE.DOC" show.
TEST(WildMatch, Table)
{
    struct row {
        const char *pattern;
        const char *name;
        int result;
    };
    // Worked cases worth keeping in mind: "*" matches the empty name. A reversed range "[c-a]"
    // still takes "b". A star crosses a backslash, so "*.TXT" matches "DOC\README.TXT". An empty
    // set, a set ending in a dash and a pattern ending in a lone backslash are all
    // WILD_BAD_PATTERN.
    const row rows[] = {
        {"*", "README.TXT", WILD_MATCH},
        {"*", "", WILD_MATCH},
        {"*.DOC", "README", WILD_TEXT_SHORT},
        {"A?C", "abc", WILD_MATCH},
        {"[!a-c]X", "BX", WILD_SET_MISS},
        {"[c-a]X", "bx", WILD_MATCH},
        {"AB", "ABC", WILD_TEXT_LEFT},
        {"A[", "AB", WILD_BAD_PATTERN},
        {"*A", "xa", WILD_MATCH},
        // beyond the table
        {"license.doc", "LICENSE.DOC", WILD_MATCH},
        {"ABD", "ABC", WILD_CHAR_MISS},
        {"ABC", "AB", WILD_TEXT_SHORT},
        {"AB*", "AB", WILD_MATCH},
        {"AB**", "AB", WILD_TEXT_SHORT},
        {"*.TXT", "DOC\\README.TXT", WILD_MATCH},
        {"*X*Y", "AXBXCY", WILD_MATCH},
        {"*?", "", WILD_TEXT_SHORT},
        {"[^A]B", "AB", WILD_SET_MISS},
        {"[]", "A", WILD_BAD_PATTERN},
        {"[A-]", "A", WILD_BAD_PATTERN},
        {"[A-C", "B", WILD_BAD_PATTERN},
        {"[\\]]", "]", WILD_MATCH},
        {"\\*", "*", WILD_MATCH},
        {"\\*", "A", WILD_CHAR_MISS},
        {"A\\", "AB", WILD_BAD_PATTERN},
        {"*\\", "AB", WILD_BAD_PATTERN},
        {"*[B-C]", "AAC", WILD_MATCH},
        {"[XYZ]?", "Y1", WILD_MATCH},
    };
    // The pattern and the name go into the failure message, so a broken row can be found without
    // counting rows.
    for (const row &r : rows)
        EXPECT_EQ(wild_match(r.pattern, r.name), r.result) << r.pattern << " / " << r.name;
}

// The archive name is upper-cased, forward slashes become backslashes, and ".ZUB" is appended
// unless the last component already ends in it. So "A:\SETUP.V2\DATA" still gets the extension,
// because the dot lies in a folder name.
TEST_F(ReaderTest, ArchivePathIsNormalised)
{
    struct row {
        const char *given;
        const char *shown;
    };
    const row rows[] = {
        {"c:/inst/draldata", "C:\\INST\\DRALDATA.ZUB"},
        {"A:\\SETUP.V2\\DATA", "A:\\SETUP.V2\\DATA.ZUB"},
        {"data.zub", "DATA.ZUB"},
        {".\\data", ".\\DATA.ZUB"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.given);
        // None of these archives exists, so the call fails. The message shows the normalised name,
        // which must equal what stuff_normalise_path produces from the same input.
        EXPECT_EQ(run('t', r.given), STUFF_NO_ARCHIVE);
        EXPECT_EQ(console(), std::string("archive ") + r.shown + " does not exist\n");
        char out[STUFF_PATH_SIZE];
        EXPECT_EQ(stuff_normalise_path(r.given, true, out), 0);
        EXPECT_STREQ(out, r.shown);
    }
}

TEST_F(ReaderTest, ArchivePathThatDoesNotFitIsRefused)
{
    std::string path = "D:\\" + std::string(72, 'A');  // 75 characters, 79 with ".ZUB"
    EXPECT_EQ(run('t', path), STUFF_NO_ARCHIVE);
    EXPECT_EQ(console(), "archive " + path + ".ZUB does not exist\n");

    // One character more, 80 with the extension, no longer fits. The refusal names the path as
    // given, without ".ZUB", and never reaches the existence check.
    path += "A";
    EXPECT_EQ(run('t', path), STUFF_NO_ARCHIVE);
    EXPECT_EQ(console(), "archive path too long: " + path + "\n");
}

TEST_F(ReaderTest, ArchiveThatCannotBeOpened)
{
    // A directory under the archive's name exists but cannot be opened as a file. The platform's
    // error text is appended after the name.
    std::filesystem::create_directory(host("T.ZUB"));
    EXPECT_EQ(run('t', "D:\\T.ZUB"), STUFF_NO_ARCHIVE);
    EXPECT_EQ(console(), "could not open archive D:\\T.ZUB: Is a directory\n");
}

// A caller's open archive is read by every call, from its start, even after
// another file was put under its name; the calls leave it open.
TEST_F(ReaderTest, AHeldArchiveIsReadByEveryCall)
{
    write_host("T.ZUB", build({{.name = "A.TXT", .data = "tested"}}).image);
    // An open handle placed in how.archive_handle is used instead of the name for every following
    // call.
    how.archive_handle = plat_open("D:\\T.ZUB", PLAT_O_RDONLY);
    ASSERT_GE(how.archive_handle, 0);
    EXPECT_EQ(run('t', "D:\\T.ZUB"), STUFF_OK);
    // The replacement under the same name has other bytes and a wrong CRC. Extracting its member
    // would either write "swapped" or fail, so only the held handle can explain the outcome below.
    write_host("NEW.ZUB", build({{.name = "A.TXT", .data = "swapped", .crc = 1}}).image);
    std::filesystem::rename(host("NEW.ZUB"), host("T.ZUB"));
    EXPECT_EQ(run('x', "D:\\T.ZUB"), STUFF_OK);
    EXPECT_EQ(read_host("OUT/A.TXT"), "tested");
    // A second extraction over the first one's output still succeeds silently, so each call starts
    // reading the held archive from its beginning.
    EXPECT_EQ(run('x', "D:\\T.ZUB"), STUFF_OK);
    EXPECT_EQ(console(), "");
    // Closing succeeds only if no call closed the caller's handle.
    EXPECT_EQ(plat_close(how.archive_handle), 0);
}

// An empty pattern list is not "all members": it selects none and the call still returns STUFF_OK.
TEST_F(ReaderTest, NoPatternSelectsNothing)
{
    write_host("T.ZUB", build({{.name = "A.TXT", .data = "a"}}).image);
    EXPECT_EQ(run('x', "D:\\T.ZUB", {}), STUFF_OK);
    EXPECT_EQ(last.matched, 0u);
    EXPECT_FALSE(exists("OUT/A.TXT"));
}

TEST_F(ReaderTest, PatternsSelectInDirectoryOrder)
{
    write_host("T.ZUB", build({{.name = "B.DOC", .data = "b"},
                               {.name = "A.TXT", .data = "a"},
                               {.name = "LICENSE.DOC", .data = "l"},
                               {.name = "C.BIN", .data = "c"}})
                            .image);
    // Members are taken in directory order, not pattern order, and a member counts once however
    // many patterns it matches. C.BIN matches none and gets no line.
    EXPECT_EQ(run('t', "D:\\T.ZUB", {"*.TXT", "license.doc", "[ab].doc"}), STUFF_OK);
    EXPECT_EQ(last.matched, 3u);
    EXPECT_EQ(window(), "Processing D:\\T.ZUB\n"
                        "Testing: B.DOC  Done.\n"
                        "Testing: A.TXT  Done.\n"
                        "Testing: LICENSE.DOC  Done.");
    EXPECT_FALSE(exists("OUT/A.TXT"));  // testing writes nothing
}

TEST_F(ReaderTest, BadFileSummary)
{
    member bad{.name = "BAD.TXT", .data = "bad", .crc = 1};
    member good{.name = "GOOD.TXT", .data = "good"};
    EXPECT_EQ(run_image('t', build({bad, good}).image), STUFF_BAD_FILES);
    EXPECT_EQ(last.failed, 1u);
    EXPECT_EQ(last.matched, 2u);
    EXPECT_EQ(console(), "crc error\n1 bad file detected\n");

    // bad1 is a copy of bad, so it keeps the forced CRC; only its name changes.
    bad.name = "BAD2.TXT";
    member bad1 = bad;
    bad1.name = "BAD1.TXT";
    // Two bad members switch the summary to the plural form, and each CRC failure prints its own
    // console line.
    EXPECT_EQ(run_image('t', build({bad1, good, bad}).image), STUFF_BAD_FILES);
    EXPECT_EQ(last.failed, 2u);
    EXPECT_EQ(console(), "crc error\ncrc error\n2 bad files detected\n");
    // The window also carries the error text, not only the console.
    EXPECT_NE(window().find("INSTALL: error: "), std::string::npos);
}

TEST_F(ReaderTest, CutShortKeepsItsResultOverBadFiles)
{
    layout l = build({{.name = "BAD.TXT", .data = "bad", .crc = 1},
                      {.name = "CUT.TXT", .data = "cut"},
                      {.name = "LATER.TXT", .data = "later"}});
    // The second member's header claims a body that runs past the file's end.
    l.image[l.local_at[1] + 4] = static_cast<char>(0x00);
    l.image[l.local_at[1] + 5] = static_cast<char>(0x70);
    // The cut-short status wins over the bad-file status, yet the summary for BAD.TXT is still
    // printed. LATER.TXT is never reached, so matched stays 2.
    EXPECT_EQ(run_image('x', l.image), STUFF_CUT_SHORT);
    EXPECT_EQ(console(), "crc error\narchive ends within a member header\n1 bad file detected\n");
    EXPECT_EQ(last.failed, 1u);
    EXPECT_EQ(last.matched, 2u);
    // The member cut short is not in place: it failed, though the call ends
    // with it rather than counting it.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].outcome, stuff_outcome::failed);
    EXPECT_EQ(seen[1].reason, "archive ends within a member header");
    EXPECT_FALSE(exists("OUT/BAD.TXT"));
    EXPECT_FALSE(exists("OUT/CUT.TXT"));
    EXPECT_FALSE(exists("OUT/LATER.TXT"));
}

// Each selected member is told once it is done: its path, its size as the
// directory gives it, what became of it and, when it failed, why; the
// reason never repeats the name the report put in front of it.
TEST_F(ReaderTest, EachMemberIsToldWhatBecameOfIt)
{
    using enum stuff_outcome;
    // OLD.TXT already exists and keep_existing is set, so that member is skipped and its old
    // contents stay.
    write_host("OUT/OLD.TXT", "old");
    const std::string image = build({{.name = "GOOD.TXT", .data = "good"},
                                     {.name = "BAD.TXT", .data = "bad", .crc = 1},
                                     {.name = "..\\UP.TXT", .data = "up"},
                                     {.name = "OLD.TXT", .data = "new"},
                                     {.name = "CTL\x01.TXT", .data = "ctl"}})
                                  .image;
    how.keep_existing = true;
    EXPECT_EQ(run_image('x', image), STUFF_BAD_FILES);
    // Fields per member: the path, its printable form, the directory size, the outcome and the
    // reason. Only the control character differs between the two paths, shown in caret form in the
    // second. The unsafe-name reasons give the member's own name, without the destination.
    const std::vector<member_seen> extracted = {
        {"D:\\OUT\\GOOD.TXT", "D:\\OUT\\GOOD.TXT", 4, ok, ""},
        {"D:\\OUT\\BAD.TXT", "D:\\OUT\\BAD.TXT", 3, failed, "crc error"},
        {"D:\\OUT\\..\\UP.TXT", "D:\\OUT\\..\\UP.TXT", 2, failed,
         "member ..\\UP.TXT has an unsafe name (root, drive or ..); skipped"},
        {"D:\\OUT\\OLD.TXT", "D:\\OUT\\OLD.TXT", 3, skipped, ""},
        {"D:\\OUT\\CTL\x01.TXT", "D:\\OUT\\CTL^A.TXT", 3, failed,
         "member CTL^A.TXT has a character no DOS name may hold; skipped"},
    };
    EXPECT_EQ(seen, extracted);
    // started counts members begun. Every one of the five is begun, refused ones included.
    EXPECT_EQ(started, 5);
    EXPECT_EQ(last.matched, 5u);
    EXPECT_EQ(last.failed, 3u);
    EXPECT_EQ(last.skipped, 1u);
    EXPECT_EQ(read_host("OUT/OLD.TXT"), "old");

    // With name_in_reports, paths are the bare member names and the console line is prefixed with
    // the name. The reason itself stays "crc error".
    how.name_in_reports = true;
    EXPECT_EQ(run_image('t', image, {"B*"}), STUFF_BAD_FILES);
    EXPECT_EQ(seen, (std::vector<member_seen>{{"BAD.TXT", "BAD.TXT", 3, failed, "crc error"}}));
    EXPECT_EQ(console(), "BAD.TXT: crc error\n1 bad file detected\n");
}

// 76 + 4 = 80 characters is accepted and 81 is refused. An empty destination adds nothing in front
// of the name.
TEST_F(ReaderTest, NameLengthLimit)
{
    std::string n80 = std::string(76, 'N') + ".TXT";
    std::string n81 = "X" + n80;
    dest = "";
    EXPECT_EQ(run_image('t', build({{.name = n80, .data = "80"}, {.name = n81, .data = "81"}}).image),
              STUFF_BAD_FILES);
    // The over-long name counts as failed but not as matched, and it gets no window line.
    EXPECT_EQ(last.matched, 1u);
    EXPECT_EQ(last.failed, 1u);
    EXPECT_EQ(console(), "member name too long\n1 bad file detected\n");
    EXPECT_EQ(window().find(n81), std::string::npos);  // no line for it
}

TEST_F(ReaderTest, DestinationAndNameThatDoNotFitTogether)
{
    // D:\OUT\ (7) + 74 characters is 81: one more than out_name holds.
    std::string n73 = std::string(69, 'N') + ".TXT";
    // The first name fits exactly with the destination in front, so it must be written in full.
    // The second is refused before anything is created.
    EXPECT_EQ(run_image('x', build({{.name = n73, .data = "fits"}, {.name = "L" + n73, .data = "no"}}).image),
              STUFF_BAD_FILES);
    EXPECT_EQ(console(), "member name too long\n1 bad file detected\n");
    EXPECT_EQ(read_host("OUT/" + n73), "fits");
}

// A bare drive, or no destination at all: the members go to the current
// directory of that drive, or of the current drive.
TEST_F(ReaderTest, ADestinationWithoutFoldersIsTheCurrentDirectory)
{
    const std::string image = build({{.name = "A.TXT", .data = "a"}}).image;
    // These make D:\OUT the current directory and fix the current drive, so a bare "D:" and an
    // empty destination must both put A.TXT into OUT.
    ASSERT_EQ(plat_chdir("D:\\OUT"), 0);
    ASSERT_EQ(plat_setdrive(3), 0);
    for (const char *d : {"D:", ""}) {
        SCOPED_TRACE(d);
        dest = d;
        // The file is removed first, so each pass proves its own write.
        std::filesystem::remove(host("OUT/A.TXT"));
        EXPECT_EQ(run_image('x', image), STUFF_OK);
        EXPECT_EQ(read_host("OUT/A.TXT"), "a");
    }
}

// Both separators are accepted, and the intermediate folders, even nested ones, are created under
// the destination.
TEST_F(ReaderTest, NamesWithFoldersCreateThemInsideTheDestination)
{
    EXPECT_EQ(run_image('x', build({{.name = "DOC\\README.TXT", .data = "read me"},
                                    {.name = "DOC/SUB/DEEP.TXT", .data = "deep"}})
                                 .image),
              STUFF_OK);
    EXPECT_EQ(read_host("OUT/DOC/README.TXT"), "read me");
    EXPECT_EQ(read_host("OUT/DOC/SUB/DEEP.TXT"), "deep");
}

TEST_F(ReaderTest, NamesThatWouldLeaveTheDestinationAreRefused)
{
    // Refused forms: a ".." segment, even after a folder; a leading separator of either kind; a
    // drive letter with or without a root; a bare ".."; and "..." as a segment.
    const char *names[] = {"..\\ESCAPE.TXT", "DOC\\..\\..\\ESCAPE.TXT", "DOC/../../ESCAPE.TXT",
                           "\\ESCAPE.TXT",  "/ESCAPE.TXT",             "D:ESCAPE.TXT",
                           "D:\\ESCAPE.TXT", "...\\ESCAPE.TXT",        ".."};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        std::string image = build({{.name = name, .data = "outside"}, {.name = "OK.TXT", .data = "ok"}}).image;
        // The name check runs in test mode as well as in extraction. Only extraction writes the
        // safe OK.TXT.
        for (char mode : {'t', 'x'}) {
            std::filesystem::remove(host("OUT/OK.TXT"));
            EXPECT_EQ(run_image(mode, image), STUFF_BAD_FILES);
            EXPECT_EQ(last.failed, 1u);
            EXPECT_EQ(last.matched, 2u);
            EXPECT_EQ(console(), std::string("member ") + name
                                     + " has an unsafe name (root, drive or ..); skipped\n1 bad file detected\n");
            EXPECT_FALSE(exists("ESCAPE.TXT"));
            EXPECT_FALSE(exists("OUT/ESCAPE.TXT"));
            EXPECT_EQ(exists("OUT/OK.TXT"), mode == 'x');
        }
    }
    // Only the archive and the destination are in the drive.
    std::vector<std::string> left;
    // Nothing outside OUT may appear, not even a folder made while resolving a refused name.
    for (auto &e : std::filesystem::directory_iterator(root))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"OUT", "T.ZUB"}));
}

// A name with a control character or a character DOS keeps out of names is
// refused like an unsafe one, in test mode too; it is shown in caret form.
TEST_F(ReaderTest, NamesNoDosFileCouldHaveAreRefused)
{
    // Control characters are shown as a caret plus a letter: ESC as ^[, DEL as ^?, newline as ^J,
    // tab as ^I. Characters like '*', '?', '<', '>', '|' and '"' are shown unchanged. The
    // backslash in "DOC\TAB" stays a separator.
    const struct {
        std::string name;
        const char *shown;
    } rows[] = {
        {"A\x1b[2J\x7f.TXT", "A^[[2J^?.TXT"},
        {"LINE\nFEED.TXT", "LINE^JFEED.TXT"},
        {"DOC\\TAB\t.TXT", "DOC\\TAB^I.TXT"},
        {"STAR*.TXT", "STAR*.TXT"},
        {"WHAT?.TXT", "WHAT?.TXT"},
        {"A<B.TXT", "A<B.TXT"},
        {"A>B.TXT", "A>B.TXT"},
        {"A|B.TXT", "A|B.TXT"},
        {"\"Q\".TXT", "\"Q\".TXT"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.shown);
        std::string image = build({{.name = r.name, .data = "bad"}, {.name = "OK.TXT", .data = "ok"}}).image;
        for (char mode : {'t', 'x'}) {
            // OUT is recreated each pass, so the recursive listing below holds only what this pass
            // made. That includes any DOC folder a refused name might have caused.
            std::filesystem::remove_all(host("OUT"));
            std::filesystem::create_directory(host("OUT"));
            EXPECT_EQ(run_image(mode, image), STUFF_BAD_FILES);
            EXPECT_EQ(last.failed, 1u);
            EXPECT_EQ(console(), std::string("member ") + r.shown +
                                     " has a character no DOS name may hold; skipped\n1 bad file detected\n");
            // The caret form also reaches the window, so the raw control bytes are never written
            // there.
            EXPECT_NE(window().find(r.shown), std::string::npos);
            std::vector<std::string> made;
            for (auto &e : std::filesystem::recursive_directory_iterator(host("OUT")))
                made.push_back(e.path().filename().string());
            EXPECT_EQ(made, mode == 'x' ? std::vector<std::string>{"OK.TXT"} : std::vector<std::string>{});
        }
    }
}
