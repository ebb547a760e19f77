// The language file parser: small language files against the table they
// give and the exact messages, with their line numbers, that they print.
#include "tests/ml/ml_fixture.h"

#include <string>

namespace {

// The start of every expected message: the tag and the language file name. Literal concatenation
// adds the line and the text, so M "(2): expected '='\n" reads "ml: L:T.ML(2): expected '='" with
// a line feed.
#define M "ml: L:T.ML"

// One case: a language file, the language asked of it, and the exact table and output the load
// must give.
struct parse_case {
    // Shown in failure output through PrintTo below; the instance names use the case's position
    // instead.
    const char *name;
    // Given to the loader byte for byte, so CR LF, Ctrl-Z, bytes above 127 and a missing last line
    // feed are all part of a case.
    std::string file;
    // Language numbers in the cases run from 1 to 255.
    int language;
    // In the rows, each entry is key="text"; a value continuing a list has "-" as its key; a 0
    // value stands bare; other bytes are written as \xNN. Entries are separated by one blank.
    std::string table;      // as MlTest::dump writes it
    // Empty when the load prints nothing; otherwise the messages in printed order, each ending in
    // a line feed.
    std::string messages;   // everything printed by the load
};

// Instances are named by index, so a case put in the middle renames every case after it.
const parse_case parse_cases[] = {
    {"statements, lists, comments and items sharing a line",
     "/ texts of the test\n"
     "#language 1\n"
     "select_language = \"English\";\n"
     "hello=\"Hello\"; / greeting\n"
     "list = \"a\",\n"
     "  \"b\" ,0 ;  a2 = \"x\"; #language 2\n"
     "two = \"2\";\n",
     1, "select_language=\"English\" hello=\"Hello\" list=\"a\" -=\"b\" -=0 a2=\"x\"", ""},
    {"the global section and other languages are not loaded",
     "g = \"global\";\n#language 2\nx = \"two\";\n#language 1\nx = \"one\";\n", 1, "x=\"one\"", ""},
    {"a section in several parts",
     "#language 1\na=\"1\";\n#language 2\nb=\"2\";\n#language 1\nc=\"3\";\n", 1, "a=\"1\" c=\"3\"", ""},
    {"adjacent quoted pieces make one text",
     "#language 1\na = \"one\"\n   \"two\" \"three\";\n", 1, "a=\"onetwothree\"", ""},
    {"a backslash at the end of a line joins it with the next, blanks kept",
     "#language 1\na = \"one\\\n  two\";\nb = \"3\";\n", 1, "a=\"one  two\" b=\"3\"", ""},
    {"escapes",
     "#language 1\na = \"\\n\\r\\t\\v\\f\\b\\a\\\\\\'\\\"\";\n", 1,
     "a=\"\\x0a\\x0d\\x09\\x0b\\x0c\\x08\\x07\\x5c'\\x22\"", ""},
    {"hex escapes take any number of digits; a zero byte ends the text",
     "#language 1\na = \"\\x41\\x141\\x4g\\x0000000042\";\nb = \"x\\xy\";\nc = \"\\x\";\n", 1,
     "a=\"AA\\x04gB\" b=\"x\" c=\"\"", ""},
    {"unknown escape", "#language 1\na = \"x\\qy\";\n", 1, "a=\"x?y\"", M "(2): unknown escape char\n"},
    {"forgotten quote, then a semicolon on the next line",
     "#language 1\na = \"abc\n;\nb = \"x\";\n", 1, "a=\"abc\" b=\"x\"", M "(3): forgotten '\"'?\n"},
    {"forgotten quote, then a statement on the next line",
     "#language 1\na = \"abc\nb = \"x\";\nc = \"y\";\n", 1, "c=\"y\"",
     M "(3): forgotten '\"'?\n" M "(3): expected ';', ',' or '\"'\n"},
    {"an item beginning with a digit", "#language 1\n1abc = \"x\";\nd = \"y\";\n", 1, "d=\"y\"",
     M "(2): expected identifier, '#' or '/'\n"},
    {"bytes above 127 outside quotes", "#language 1\n\x84 = \"x\";\nd = \"\x84\x94\"; / \xe9t\xe9\n", 1,
     "d=\"\\x84\\x94\"", M "(2): expected identifier, '#' or '/'\n"},
    // The error is found at the line feed: the message names the next line,
    // which is then read as usual.
    {"a directive without its blank", "#language 1\n#fallback\na = \"x\";\n", 1, "a=\"x\"",
     M "(3): expected space\n"},
    {"a directive name with a digit", "#lang2 1\n#language 1\na=\"x\";\n", 1, "a=\"x\"", M "(1): expected space\n"},
    {"a key followed by another character", "#language 1\na! = \"x\";\nb = \"y\";\n", 1, "b=\"y\"",
     M "(2): expected space or '='\n"},
    {"two words before '='", "#language 1\na b = \"x\";\nc = \"y\";\n", 1, "c=\"y\"", M "(2): expected '='\n"},
    {"values that are neither quoted nor 0", "#language 1\na = x;\nb = 1;\nc = \"y\";\n", 1, "c=\"y\"",
     M "(2): expected '\"' or '0'\n" M "(3): expected '\"' or '0'\n"},
    {"what may follow a value", "#language 1\na = \"x\" y;\nb = 0 \"z\";\nc = \"ok\";\n", 1, "c=\"ok\"",
     M "(2): expected ';', ',' or '\"'\n" M "(3): expected ';', ',' or '\"'\n"},
    {"unknown directives, with a capital letter or a long name",
     "#language 1\n#Language 2\na = \"x\";\n#languagelanguagelanguage 3\nb = \"y\";\n", 1, "a=\"x\" b=\"y\"",
     M "(3): unknown directive '#Language'\n" M "(5): unknown directive '#languagelanguag'\n"},
    {"a statement open at the end keeps the values closed by ','", "#language 1\na = \"x\", \"y\"", 1,
     "a=\"x\"", M "(2): file short?\n"},
    {"the end inside quotes", "#language 1\na = \"x\";\nb = \"open", 1, "a=\"x\"", M "(3): file short?\n"},
    {"the end inside a hex escape", "#language 1\na = \"x\";\nb = \"\\x4", 1, "a=\"x\"", M "(3): file short?\n"},
    {"the first definition of a key wins, whole",
     "#language 1\na = \"1\", \"2\", 0;\nb = \"3\";\na = \"4\", \"5\";\n", 1, "a=\"1\" -=\"2\" -=0 b=\"3\"", ""},
    {"language numbers are held to 1..255; a word is 1",
     "#language 0\na=\"one\";\n#language 300\nb=\"max\";\n#language abc\nc=\"one again\";\n"
     "#language -5\nd=\"neg\";\n#language +2\ne=\"two\";\n",
     1, "a=\"one\" c=\"one again\" d=\"neg\"", ""},
    {"language 255", "#language 0\na=\"one\";\n#language 300\nb=\"max\";\n", 255, "b=\"max\"", ""},
    {"a directive reads only its first argument", "#language 2 3\na=\"two\";\n#language 3 \nb=\"three\";\n", 2,
     "a=\"two\"", ""},
    {"a trailing blank after the argument", "#language 2 3\na=\"two\";\n#language 3 \nb=\"three\";\n", 3,
     "b=\"three\"", ""},
    {"a language directive without argument keeps the section, held to 1",
     "#language \na = \"x\";\n#language 4\n#language \nb = \"y\";\n", 1, "a=\"x\"", ""},
    {"leading blanks before the argument", "#language   7\na = \"x\";\n", 7, "a=\"x\"", ""},
    {"CR LF line ends read as LF",
     "/ texts\r\n#language 1\r\nhello = \"Hello\",\r\n  \"there\", 0;\r\nx = \"a\\\r\nb\";\r\n", 1,
     "hello=\"Hello\" -=\"there\" -=0 x=\"ab\"", ""},
    {"CR LF in a broken file keeps the line numbers",
     "#language 1\r\n\r\n1bad\r\na = \"ok\";\r\n", 1, "a=\"ok\"", M "(3): expected identifier, '#' or '/'\n"},
    {"Ctrl-Z ends the file", "#language 1\na = \"1\";\n\x1a b = \"2\";\n", 1, "a=\"1\"", ""},
    {"Ctrl-Z inside a statement", "#language 1\na = \"1\";\nb = \"2\x1a\";\n", 1, "a=\"1\"", M "(3): file short?\n"},
    // Fallbacks
    {"a fallback adds the keys the language lacks",
     "#language 1\n#fallback 2\na = \"1\";\n#language 2\na = \"2a\";\nb = \"2b\", \"2c\";\n", 1,
     "a=\"1\" b=\"2b\" -=\"2c\"", ""},
    {"a chain 1 -> 2 -> 3",
     "#language 3\nc = \"3\";\nb = \"3\";\n#language 1\n#fallback 2\na = \"1\";\n"
     "#language 2\n#fallback 3\nb = \"2\";\na = \"2\";\n",
     1, "a=\"1\" b=\"2\" c=\"3\"", ""},
    {"a chain 2 -> 3 -> 2 reads each language once",
     "!\n#language 2\n#fallback 3\na = \"2\";\n#language 3\n#fallback 2\na = \"3\";\nb = \"3\";\n", 2,
     "a=\"2\" b=\"3\"", M "(1): expected identifier, '#' or '/'\n" M "(1): expected identifier, '#' or '/'\n"},
    {"a language that names itself is read twice",
     "!\n#language 2\n#fallback 2\na = \"2\";\n", 2, "a=\"2\"",
     M "(1): expected identifier, '#' or '/'\n" M "(1): expected identifier, '#' or '/'\n"},
    {"a fallback directive elsewhere has no effect",
     "#fallback 3\n#language 2\n#fallback 3\n#language 1\na = \"1\";\n#language 3\nb = \"3\";\n", 1, "a=\"1\"", ""},
    {"the last fallback directive counts",
     "#language 1\n#fallback 2\n#fallback 3\na=\"1\";\n#language 2\nb=\"2\";\n#language 3\nc=\"3\";\n", 1,
     "a=\"1\" c=\"3\"", ""},
    {"fallback 0 means none; above 255 is 255",
     "#language 1\n#fallback 300\na=\"1\";\n#language 255\n#fallback 0\nb=\"z\";\n#language 2\nc=\"2\";\n", 1,
     "a=\"1\" b=\"z\"", ""},
};

// gtest finds this PrintTo by argument-dependent lookup, so a failing case is shown by its name
// and not by its bytes.
void PrintTo(const parse_case &c, std::ostream *os) { *os << c.name; }

// Each case runs in a fresh MlTest fixture, which provides load and dump.
class MlParse : public MlTest, public ::testing::WithParamInterface<parse_case> {};

TEST_P(MlParse, TableAndMessages) {
    const parse_case &c = GetParam();
    // load answers with everything the load printed.
    std::string printed = load(c.file, c.language);
    EXPECT_EQ(dump(), c.table);
    EXPECT_EQ(printed, c.messages);
    // Asserted first because the next line dereferences the table.
    ASSERT_NE(ml_string_table(), nullptr);
    // The table's slot capacity must equal its entry count, so no slot is left spare after
    // loading.
    EXPECT_EQ(ml_string_table()->capacity, ml_string_table()->count) << "the table is trimmed after the load";
}

INSTANTIATE_TEST_SUITE_P(Files, MlParse, ::testing::ValuesIn(parse_cases),
                         [](const ::testing::TestParamInfo<parse_case> &param) {
                             // The descriptions contain blanks and quotes, which gtest does not
                             // accept in test names, so names are built from the case position:
                             // case0, case1, and so on.
                             return "case" + std::to_string(param.index);
                         });

// Keys and texts are cut rather than refused. key40 is stored under its first 32 characters.
// key32+"zzz" cuts to the same 32 characters, and the first definition wins. That leaves three
// entries: the key, "long" and "after".
TEST_F(MlTest, KeysCountTo32CharactersAndTextsTo4095Bytes) {
    std::string key40(40, 'k'), key32(32, 'k');
    std::string long_text(5000, 't');
    load("#language 1\n" + key40 + " = \"first\";\n" + key32 + "zzz = \"second\";\n" +
             "long = \"" + long_text + "\\x41\";\nafter = \"ok\";\n",
         1);
    ASSERT_EQ(ml_string_table()->count, 3) << "the second key is the same 32 characters";
    EXPECT_STREQ(ml_string_table()->keys[0], key32.c_str());
    EXPECT_STREQ(ml_string_table()->texts[0], "first");
    EXPECT_EQ(ml_findstr(key32.c_str()), 0);
    // Lookup compares the whole key it is given, so the 40-character name finds nothing, though
    // its first 32 characters are stored.
    EXPECT_EQ(ml_findstr(key40.c_str()), -1);
    int i = ml_findstr("long");
    ASSERT_EQ(i, 1);
    // The text keeps 4095 of its 5000 't's. The escaped 'A' after them is dropped as well.
    EXPECT_EQ(std::string(ml_string_table()->texts[i]), std::string(4095, 't'));
    // Parsing goes on normally after a cut text.
    EXPECT_STREQ(ml_string_table()->texts[2], "ok");
}

// Language 2 has no statements, and its fallback 3 has no section, so the table stays empty.
// Trimming it to zero slots is reported as a failed realloc, and the load stops with status 1.
TEST_F(MlTest, LoadWithoutEntriesStopsWithStatus1) {
    int status = 0;
    std::string printed = load("#language 1\na = \"x\";\n#language 2\n#fallback 3\n", 2, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(printed, "ml: realloc(0) failed\n");
}

TEST_F(MlTest, AllocationFailureStopsWithStatus1) {
    // The table's two slot lists come first, then the pass's text buffer.
    util_alloc_fail_at(3);
    // load's third argument receives the status the failed load stops with.
    int status = 0;
    std::string printed = load("#language 1\na = \"x\";\n", 1, &status);
    EXPECT_EQ(status, 1);
    // The third allocation is the 4096-byte text buffer: 4095 text bytes, as cut in the test
    // above, plus the terminator.
    EXPECT_EQ(printed, "ml: malloc(4096) failed\n");

    // A second load from an empty state. The file name is given again, so any message would carry
    // the same prefix.
    ml_reset();
    ml_language_file = "L:T.ML";
    // With the first allocation failing, the failure hits a slot list. Only the message's start is
    // checked, not the size it names.
    util_alloc_fail_at(1);
    printed = load("#language 1\na = \"x\";\n", 1, &status);
    EXPECT_EQ(status, 1);
    // rfind with position 0 tests for a prefix.
    EXPECT_EQ(printed.rfind("ml: realloc(", 0), 0u) << printed;
}

// Builds n statements k0 to k(n-1), all with the text "v". Each key is new, so key ki lands in
// slot i.
std::string many_statements(int n) {
    std::string s = "#language 1\n";
    for (int i = 0; i < n; i++) {
        s += 'k';
        s += std::to_string(i);
        s += " = \"v\";\n";
    }
    return s;
}

// The file sets no bound on the number of texts: a table past what 16-bit
// slot lists of four bytes a slot could hold (16,256), and past a signed
// 16-bit count, loads whole, with lists and keys found at both ends.
TEST_F(MlTest, ALanguageWithManyTextsLoadsWhole) {
    // 40000 keys, plus "list" with its two continuation entries, make n + 3 slots. The checks sit
    // at 16256 and past 32767.
    const int n = 40000;
    std::string file = many_statements(n) + "list = \"a\", \"b\", 0;\n";
    load(file, 1);
    ASSERT_NE(ml_string_table(), nullptr);
    EXPECT_EQ(ml_string_table()->count, n + 3);
    EXPECT_EQ(ml_findstr("k0"), 0);
    EXPECT_EQ(ml_findstr("k16256"), 16256);
    EXPECT_EQ(ml_findstr("k39999"), 39999);
    EXPECT_STREQ(ml_getstr("k32768"), "v");
    // The 0 ending the list comes back as a null pointer after the texts.
    const char *const *list = ml_getstrlist("list");
    EXPECT_STREQ(list[0], "a");
    EXPECT_STREQ(list[1], "b");
    EXPECT_EQ(list[2], nullptr);
}

TEST_F(MlTest, BuiltInTextLoadsWithoutAFile) {
    ml_language_file = nullptr;
    // Clears the captured standard output, so only this load's message is compared.
    plat_mem_clear_output();
    int n = ml_load_from_text("built-in", "#language 1\nfileshort = \"efile short\";\n!\n", 1);
    EXPECT_EQ(n, 1);
    EXPECT_STREQ(ml_getstr("fileshort"), "efile short");
    EXPECT_EQ(plat_mem_stdout(), "ml: built-in(3): expected identifier, '#' or '/'\n");
    // The second call also answers 1, and the first table stays, as the message on the check says.
    EXPECT_EQ(ml_load_from_text("other", "#language 1\nx = \"y\";\n", 1), 1) << "a table is built once";
}

// A load grows with the file, however the file is made: a fallback chain
// through every language reads the file once, and a statement whose key is
// already stored is found without going through the whole table.
TEST_F(MlTest, LoadWorkIsLinearInTheFileSize) {
    // 255 sections, each falling back to the next, and each defining its own key and "shared".
    // Language 1 yields k1 and shared; every later language adds only its own key. That gives 256
    // entries, with k255 in slot 255.
    std::string chain;
    for (int l = 1; l <= 255; l++) {
        chain += "#language " + std::to_string(l) + "\n";
        if (l < 255) chain += "#fallback " + std::to_string(l + 1) + "\n";
        chain += "k" + std::to_string(l) + " = \"" + std::to_string(l) + "\";\n";
        chain += "shared = \"" + std::to_string(l) + "\";\n";
    }
    // ml_work's counters run on across loads, so each check uses the difference from before the
    // load.
    ml_work_count before = ml_work();
    load(chain, 1);
    // Characters read may not exceed the file's size, so the 255-step chain costs one pass over
    // the file.
    EXPECT_LE(ml_work().chars - before.chars, static_cast<long>(chain.size()));
    ASSERT_EQ(ml_string_table()->count, 256);
    EXPECT_STREQ(ml_string_table()->keys[0], "k1");
    EXPECT_STREQ(ml_getstr("shared"), "1") << "the chosen language's text";
    EXPECT_STREQ(ml_string_table()->keys[255], "k255");

    ml_reset();
    ml_language_file = "L:T.ML";
    // 3000 distinct keys followed by 3000 repeats of k1 make 6000 statements. Allowing two key
    // comparisons per statement rules out scanning the table for each repeat.
    std::string repeated = many_statements(3000);
    for (int i = 0; i < 3000; i++) repeated += "k1 = \"again\";\n";
    const long statements = 6000;
    before = ml_work();
    load(repeated, 1);
    EXPECT_LE(ml_work().key_compares - before.key_compares, 2 * statements);
    EXPECT_EQ(ml_string_table()->count, 3000);
    // The first definition wins, so k1 keeps "v" despite the 3000 later "again" lines.
    EXPECT_STREQ(ml_getstr("k1"), "v");
}

} // namespace
