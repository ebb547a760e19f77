// The scan pass (language names and the default), the lookups by key, and
// language files that are broken, binary or very large.
#include "tests/ml/ml_fixture.h"

#include <random>
#include <string>
#include <vector>

namespace {

class MlScan : public MlTest {
protected:
    // Writes the file and runs only the scan pass, which must return 0; the result is whatever
    // that pass printed, so a test can compare it with the messages it expects.
    std::string scan(const std::string &content) {
        write_file(content);
        plat_mem_clear_output();
        EXPECT_EQ(ml_scanlanguages(), 0);
        return plat_mem_stdout();
    }
    static std::string name(int language) {
        return ml_language_names[language] ? ml_language_names[language] : "<none>";
    }
};

TEST_F(MlScan, NamesAndDefault) {
    std::string printed = scan("#default 3\n"
                               "select_language = \"global\";\n"
                               "#language 1\nselect_language = \"English\";\n"
                               "#language 3\n"
                               "#language 7\nselect_language = \"Deutsch\";\nselect_language = \"Deutsch 2\";\n"
                               "#language 9\nselect_language = 0;\n"
                               "#language 1\n"
                               "#default 7\n"
                               "bad line\n"
                               "#language 4");
    EXPECT_EQ(ml_default_language, 3) << "a default after the first language directive has no effect";
    EXPECT_EQ(name(1), "unknown language") << "every language directive sets the placeholder again";
    EXPECT_EQ(name(3), "unknown language");
    EXPECT_EQ(name(7), "Deutsch 2");
    EXPECT_EQ(name(9), "unknown language") << "a 0 value gives no name";
    EXPECT_EQ(name(4), "<none>") << "a directive without its line feed is not run";
    // Counts the filled slots over the whole array: languages 1, 3, 7 and 9, so 4 is expected.
    int present = 0;
    for (char *n : ml_language_names) present += n != nullptr;
    EXPECT_EQ(present, 4);
    EXPECT_EQ(printed, "ml: L:T.ML(13): expected '='\nml: L:T.ML(14): file short?\n");
    // Scanning only collects names and the default, so no table exists yet.
    EXPECT_EQ(ml_string_table(), nullptr) << "the scan pass stores no entries";
}

// The default is stored as written, even when it is out of range or negative.
TEST_F(MlScan, DefaultIsNotHeldToLanguageNumbers) {
    scan("#default 300\n#language 1\n");
    EXPECT_EQ(ml_default_language, 300);
    // The test puts the default back to 0 before each scan, so each check sees only the effect of
    // its own file; a directive with no number leaves 0 in place.
    ml_default_language = 0;
    scan("#default -2\n");
    EXPECT_EQ(ml_default_language, -2);
    ml_default_language = 0;
    scan("#default\n#default \n");
    EXPECT_EQ(ml_default_language, 0);
}

// With no file the scan returns -1 and prints the single not-found line, without the fatal-error
// line that ml_init adds.
TEST_F(MlScan, MissingFile) {
    ml_language_file = "L:\\NONE.ML";
    plat_mem_clear_output();
    EXPECT_EQ(ml_scanlanguages(), -1);
    EXPECT_EQ(plat_mem_stdout(), "ml: language file 'L:\\NONE.ML' not found\n");
}

// Language 1 falls back to language 2. "hello" exists in both, "only2" only in the fallback, and
// "empty" and the trailing 0 of "multi" are entries without text.
const char *const lookup_file = "#language 1\n"
                                "#fallback 2\n"
                                "select_language = \"English\";\n"
                                "hello = \"Hello\";\n"
                                "empty = 0;\n"
                                "multi = \"line 1\", \"line 2\", 0;\n"
                                "single = \"one\";\n"
                                "after = \"two\";\n"
                                "#language 2\n"
                                "hello = \"Hallo\";\n"
                                "only2 = \"nur zwei\";\n"
                                "last = \"x\", \"y\";\n";

// Copies a list of texts ending in a null pointer; an empty list gives an empty vector.
std::vector<std::string> lines(const char *const *list) {
    std::vector<std::string> v;
    for (; *list; list++) v.push_back(*list);
    return v;
}

// The table is built only on the first lookup, never before.
TEST_F(MlTest, LookupsBuildTheTableOnFirstUse) {
    write_file(lookup_file);
    ml_language = 1;
    EXPECT_EQ(ml_string_table(), nullptr);
    EXPECT_STREQ(ml_getstr("hello"), "Hello");
    ASSERT_NE(ml_string_table(), nullptr);
    int count = ml_string_table()->count;

    EXPECT_STREQ(ml_getstr("only2"), "nur zwei") << "a key of the fallback only";
    EXPECT_STREQ(ml_getstr("Hello"), ML_NOT_FOUND) << "keys differ by case";
    EXPECT_STREQ(ml_getstr("nope"), ML_NOT_FOUND);
    EXPECT_EQ(ml_strmissing("nope"), 1);
    EXPECT_EQ(ml_strmissing("hello"), 0);
    EXPECT_EQ(ml_getstr("empty"), nullptr);
    EXPECT_EQ(ml_strmissing("empty"), 0) << "a 0 value is present";
    EXPECT_EQ(ml_getstr(nullptr), std::string(ML_NOT_FOUND));

    EXPECT_EQ(lines(ml_getstrlist("nope")), std::vector<std::string>{ML_NOT_FOUND});
    EXPECT_EQ(lines(ml_getstrlist("multi")), (std::vector<std::string>{"line 1", "line 2"}));
    EXPECT_EQ(lines(ml_getstrlist("empty")), std::vector<std::string>{});
    // The table holds language 1's entries first, then the fallback's keys that are not yet
    // present. The list from "single" therefore runs through "after", "only2" and "last" and stops
    // at the end of the table.
    EXPECT_EQ(lines(ml_getstrlist("single")), (std::vector<std::string>{"one", "two", "nur zwei", "x", "y"}))
        << "a single text read as a list runs on to the next entry without text or the end";
    EXPECT_EQ(lines(ml_getstrlist("last")), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(ml_string_table()->count, count) << "the table is built once";
}

// With no file every lookup reports a missing key, prints nothing and keeps no table, so a later
// lookup tries the load again.
TEST_F(MlTest, AVanishedFileLeavesEveryKeyMissingUntilItIsBack) {
    ml_language = 1;
    plat_mem_clear_output();
    EXPECT_STREQ(ml_getstr("hello"), ML_NOT_FOUND);
    EXPECT_EQ(lines(ml_getstrlist("hello")), std::vector<std::string>{ML_NOT_FOUND});
    EXPECT_EQ(ml_strmissing("hello"), 1);
    EXPECT_EQ(ml_string_table(), nullptr);
    EXPECT_EQ(plat_mem_stdout(), "") << "nothing is printed";
    write_file(lookup_file);
    EXPECT_STREQ(ml_getstr("hello"), "Hello");
}

// One of each syntax error between good statements: each is printed once by
// the scan pass and once by each load pass, and every good statement loads.
TEST_F(MlTest, EverySyntaxErrorOncePerPass) {
    write_file("#language 1\n"
               "#fallback 2\n"
               "a = \"1\";\n"
               "9 = \"x\";\n"                     // expected identifier
               "#lang9 1\n"                       // expected space
               "b! = \"x\";\n"                    // expected space or '='
               "c d = \"x\";\n"                   // expected '='
               "e = x;\n"                         // expected '"' or '0'
               "f = \"x\\q\";\n"                  // unknown escape char (stored)
               "g = \"x\" y;\n"                   // expected ';', ',' or '"'
               "#nothing 1\n"                     // unknown directive
               "h = \"open\n;\n"                  // forgotten '"'? (stored)
               "#language 2\n"
               "i = \"2\";\n"
               "j = \"never closed\"");           // file short?
    const char *errors[] = {
        "ml: L:T.ML(4): expected identifier, '#' or '/'\n", "ml: L:T.ML(5): expected space\n",
        "ml: L:T.ML(6): expected space or '='\n",           "ml: L:T.ML(7): expected '='\n",
        "ml: L:T.ML(8): expected '\"' or '0'\n",            "ml: L:T.ML(9): unknown escape char\n",
        "ml: L:T.ML(10): expected ';', ',' or '\"'\n",      "ml: L:T.ML(12): unknown directive '#nothing'\n",
        "ml: L:T.ML(13): forgotten '\"'?\n",                "ml: L:T.ML(16): file short?\n",
    };
    std::string one_pass;
    for (const char *e : errors) one_pass += e;

    plat_mem_clear_output();
    ASSERT_EQ(ml_scanlanguages(), 0);
    EXPECT_EQ(plat_mem_stdout(), one_pass);
    plat_mem_clear_output();
    ml_language = 1;
    // Loading reads the file once for language 1 and once for its fallback 2, so every message
    // appears twice.
    ml_loadstrtab(1);
    EXPECT_EQ(plat_mem_stdout(), one_pass + one_pass);
    // The unknown escape in f is stored as '?', and h keeps its text up to the line end. Every
    // other broken statement leaves no entry.
    EXPECT_EQ(dump(), "a=\"1\" f=\"x?\" h=\"open\" i=\"2\"");
}

// 256 KiB of seeded random bytes; the scan must survive them and return 0, and it prints at least
// one message.
TEST_F(MlTest, BinaryFileIsReadWithoutHarm) {
    std::mt19937 rng(7);
    std::string bytes(256 * 1024, '\0');
    for (char &b : bytes) b = static_cast<char>(rng());
    write_file(bytes);
    plat_mem_clear_output();
    EXPECT_EQ(ml_scanlanguages(), 0);
    EXPECT_FALSE(plat_mem_stdout().empty());
    // Whatever random bytes define, the load either gives a table or stops
    // with status 1 because language 1 has no entries.
    ml_language = 1;
    try {
        ml_loadstrtab(1);
        ASSERT_NE(ml_string_table(), nullptr);
        // After a successful load the table's storage is exactly as large as its entry count.
        EXPECT_EQ(ml_string_table()->capacity, ml_string_table()->count);
    } catch (const plat_exit_called &e) {
        EXPECT_EQ(e.status, 1);
    }
}

TEST_F(MlTest, HundredThousandLinesAndLongTexts) {
    std::string file = "#language 1\nfirst = \"" + std::string(10000, 'x') + "\";\n";
    file += "#language 2\n";
    for (int i = 0; i < 100000; i++) file += "key" + std::to_string(i) + " = \"a text in language two\";\n";
    file += "#language 1\nselect_language = \"One\";\nlast = \"end\";\n!\n";
    write_file(file);
    plat_mem_clear_output();
    ASSERT_EQ(ml_scanlanguages(), 0);
    EXPECT_EQ(plat_mem_stdout(), "ml: L:T.ML(100007): expected identifier, '#' or '/'\n");
    EXPECT_STREQ(ml_language_names[1], "One");
    ml_language = 1;
    // Language 1 has "first", "select_language" and "last"; language 2 is not its fallback, so 3
    // entries are loaded.
    EXPECT_EQ(ml_loadstrtab(1), 3);
    // The 10000-character text is kept as its first 4095 characters.
    EXPECT_EQ(std::string(ml_getstr("first")), std::string(4095, 'x'));
    EXPECT_STREQ(ml_getstr("last"), "end");
}

} // namespace

namespace {

// The language file shipped on the demo medium parses without a message and
// gives every key the program asks for, in each of its languages.
TEST_F(MlTest, ShippedLanguageFileIsCompleteInEveryLanguage) {
    // Needs DRAL_SOURCE_DIR to point at the source tree, whose examples folder is mounted as drive
    // S.
    const char *source = std::getenv("DRAL_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(plat_mount('S', (std::string(source) + "/examples").c_str()), 0);
    ml_language_file = "S:install.ml";
    plat_mem_clear_output();
    ASSERT_EQ(ml_scanlanguages(), 0);
    EXPECT_EQ(plat_mem_stdout(), "");
    std::vector<int> languages;
    // Language numbers run from 1 to 255; only languages with a name are checked.
    for (int language = 1; language <= 255; language++) {
        if (!ml_language_names[language]) continue;
        EXPECT_STRNE(ml_language_names[language], "unknown language") << language;
        languages.push_back(language);
    }
    EXPECT_FALSE(languages.empty());

    const char *keys[] = {"zub_openerror", "dir_askdir",     "inst_abort",    "yesnoesc",    "dir_create_error",
                          "zub_arcok",     "zub_testbad",    "zub_arcbad",    "lic_bad",     "lic_preread",
                          "lic_postread",  "lic_iagree",     "lic_badagree",  "press_enter", "inst_end",
                          "startcfg",      "direxists",      "draldrv_inuse", "welcome",     "filename2long",
                          "method_unsupp", "badcreat",       "fileshort",     "badlhsig",    "lh2long",
                          "unknhdrtype",   "decomp_invdata", "lhbadcrc",      "file2long",   "filebadcrc",
                          "please_wait"};
    for (int language : languages) {
        // The reset drops the previous table, so each language is loaded fresh; the file name is
        // set again after the reset, as elsewhere in these tests.
        ml_reset();
        ml_language_file = "S:install.ml";
        ml_language = static_cast<int16_t>(language);
        ml_loadstrtab(1);
        EXPECT_EQ(plat_mem_stdout(), "");
        for (const char *key : keys) {
            EXPECT_EQ(ml_strmissing(key), 0) << key << " in language " << language;
            // Each key must have a text, since a key given as 0 counts as present but returns
            // null.
            EXPECT_NE(ml_getstr(key), nullptr) << key << " in language " << language;
        }
    }
}

} // namespace
