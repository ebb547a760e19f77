// medium_check_texts over the demo's language file with one mistake put in
// at a time, and over broken descriptions: each mistake gives its finding
// at its line, and the demo medium as it ships gives none.
#include "installer/medium_check.h"

#include "ml/ml.h"
#include "platform/platform.h"
#include "util/util.h"
#include "tests/common/whole_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The 1-based line of the first occurrence of what in text.
int line_of(const std::string &text, const std::string &what)
{
    const std::size_t at = text.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    return 1 +
           static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

// Renders findings as "file:line: error: text" lines, one per finding, so no findings give "" and
// tests can compare or print the whole result at once.
std::string shown(const std::vector<medium_diag> &diags)
{
    std::string all;
    for (const medium_diag &d : diags)
        all += d.file + ":" + std::to_string(d.line) + ": " + (d.error ? "error: " : "warning: ") + d.text +
               "\n";
    return all;
}

// Each test gets its own folder under /tmp whose "medium" subfolder is mounted as drive A:, and
// `demo` holds the shipped language file from the source tree.
class MediumCheckTest : public ::testing::Test {
protected:
    fs::path root, medium;
    std::string demo;

    void SetUp() override
    {
        // mkdtemp replaces the six X's with a unique suffix and creates the folder, giving null on
        // failure.
        char templ[] = "/tmp/dral-check-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root = templ;
        medium = root / "medium";
        // DRAL_SOURCE_DIR must be set, since the demo language file is read relative to it.
        const char *source = std::getenv("DRAL_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        demo = slurp(fs::path(source) / "examples" / "install.ml");
        fs::create_directories(medium);
        // Any drive mappings left over are dropped first, so A: is the only drive the check can
        // reach.
        plat_unmount_all();
        ASSERT_EQ(plat_mount('A', medium.c_str()), 0);
    }

    void TearDown() override
    {
        // The mapping goes before the folder is deleted, and ml_reset clears the language module
        // that medium_check_texts used.
        plat_unmount_all();
        ml_reset();
        fs::remove_all(root);
    }

    // Every call empties the medium first, so an install.ini or a differently named language file
    // from an earlier call cannot affect this one; install.ini is written only when `ini` is
    // non-empty.
    std::vector<medium_diag> check(const std::string &ml, const std::string &ini = "",
                                   const std::string &ml_name = "install.ml")
    {
        for (const auto &e : fs::directory_iterator(medium))
            fs::remove(e.path());
        spill(medium / ml_name, ml);
        if (!ini.empty())
            spill(medium / "install.ini", ini);
        std::vector<medium_diag> out;
        medium_check_texts("A:\\", out);
        return out;
    }

    // The demo's text with the first `from` (counted from the language-2
    // section when german) replaced by `to`.
    std::string changed(const std::string &from, const std::string &to, bool german = false) const
    {
        std::string text = demo;
        // Searching from the language-2 header makes a German change hit the German copy of a key
        // instead of the English one before it.
        const std::size_t start = german ? text.find("#language 2") : 0;
        const std::size_t at = text.find(from, start);
        EXPECT_NE(at, std::string::npos) << from;
        // replace returns a reference to `text`, which is then returned as a copy.
        return text.replace(at, from.size(), to);
    }
};

TEST_F(MediumCheckTest, TheDemoMediumIsClean)
{
    // The shipped demo must give no findings at all, neither errors nor warnings.
    EXPECT_EQ(shown(check(demo)), "");
    // The sink it took for the check is put back.
    const util_sink *sink = nullptr;
    const char *program = nullptr;
    // util_bound_sink reports the sink bound now; null shows the check restored the earlier state.
    util_bound_sink(&sink, &program);
    EXPECT_EQ(sink, nullptr);
}

TEST_F(MediumCheckTest, EachMistakeOfTheLanguageFileIsFoundAtItsLine)
{
    // German findings are located relative to this header in the unchanged demo.
    const int german_start = line_of(demo, "#language 2");
    // The syntax-error case expects its finding on the line after the broken statement, where the
    // missing ';' is first noticed at the next key.
    const struct {
        std::string what;
        std::string text;  // the language file
        std::string at;    // the finding's line holds this (from the language-2 section when german)
        bool german;
        std::string finding;  // the finding's text holds this
    } cases[] = {
        {"a missing agreement phrase", changed("lic_iagree = \"I agree\";", ""), "#language 1", false,
         "language 1: lic_iagree: missing (in the language and its fallbacks): the installer would show "
         "\"*** ml: "
         "String not found\"; agreeing to the licence would be impossible"},
        {"a conversion the installer does not pass",
         changed("dir_create_error = \"The directory cannot be created: %s\\n\";",
                 "dir_create_error = \"Cannot create %d\\n\";"),
         "dir_create_error =", false,
         "language 1: dir_create_error: its conversions do not fit what the installer passes (a text (%s))"},
        {"too many conversions",
         changed("zub_openerror = \"Cannot read the installation archive %s: %s\\n\";",
                 "zub_openerror = \"%s: %s: %s\\n\";"),
         "zub_openerror =", false, "language 1: zub_openerror: its conversions do not fit"},
        {"the reader's message without its severity letter",
         changed("filebadcrc = \"eCRC-32 check failed\\n\";", "filebadcrc = \"CRC-32 check failed\\n\";"),
         "filebadcrc", false, "language 1: filebadcrc: does not begin with its severity letter"},
        {"a step text with a conversion too many",
         changed("select_language = \"English\";", "select_language = \"English\";\nstep_copy = \"%s %s\";"),
         "step_copy", false,
         "language 1: step_copy: its conversions do not fit what the installer passes (a text (%s))"},
        {"answer letters twice", changed("yesnoesc = \"YN\\x1b\";", "yesnoesc = \"YY\\x1b\";"), "yesnoesc",
         false, "language 1: yesnoesc: the answer letter 'Y' is there twice"},
        {"answer letters that differ only in case",
         changed("yesnoesc = \"YN\\x1b\";", "yesnoesc = \"Yy\\x1b\";"), "yesnoesc", false,
         "language 1: yesnoesc: the answer letter 'y' is there twice"},
        {"an agreement phrase longer than its field",
         changed("lic_iagree = \"I agree\";", "lic_iagree = \"I have read and I agree\";"), "lic_iagree",
         false, "language 1: lic_iagree: 23 characters; the agreement field holds 19"},
        {"a welcome line wider than its box",
         changed("\"Welcome to the installation of Dral.\"", "\"" + std::string(77, 'W') + "\""),
         "welcome =", false, "language 1: welcome: line 1 is 77 columns wide; the message box shows 76"},
        {"a question line wider than its box",
         changed("\"The directory already exists.\"", "\"" + std::string(75, 'D') + "\""), "direxists", false,
         "language 1: direxists: line 1 is 75 columns wide; the question box shows 74"},
        {"a syntax error",
         changed("inst_abort = \"Installation aborted.\\n\";", "inst_abort = \"Installation aborted.\\n\""),
         "direxists =", false, "expected ';', ',' or '\"'"},
        {"a German text missing, English not its fallback", changed("startcfg =", "startcfg_typo =", true),
         "#language 2", true, "language 2: startcfg: missing"},
        {"a German text in UTF-8", changed("\"Willkommen", "\"F\xC3\xBCr Sie: Willkommen", true),
         "Willkommen", true, "looks like UTF-8"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<medium_diag> found = check(c.text);
        bool hit = false;
        const int line = c.german
                             ? german_start - 1 + line_of(c.text.substr(c.text.find("#language 2")), c.at)
                             : line_of(c.text, c.at);
        // A finding counts only if it is an error, on exactly that line, naming the language file
        // on A:, with the wanted text inside it; warnings never satisfy a case.
        for (const medium_diag &d : found)
            hit = hit || (d.error && d.line == line && d.text.find(c.finding) != std::string::npos &&
                          d.file == "A:\\install.ml");
        EXPECT_TRUE(hit) << "wanted at line " << line << ": " << c.finding << "\ngot:\n" << shown(found);
    }
}

TEST_F(MediumCheckTest, TheDescriptionIsCheckedAndNamesTheLanguageFile)
{
    const struct {
        std::string ini;
        std::string finding;
    } cases[] = {
        {"[product]\ntitle = " + std::string(80, 'T') + "\n",
         "A:\\install.ini:2: error: title: 80 columns wide"},
        {"[product]\nversion = 1\nowner = me\n", "A:\\install.ini:3: error: owner: unknown key"},
        {"[product]\ndestination = ACME\n",
         "A:\\install.ini:2: error: destination: 'ACME' is not a DOS path"},
        // The language file it names is the one checked.
        {"[product]\nlanguages = acme.ml\n", "A:\\acme.ml:0: error: cannot be read: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ini);
        // The second check runs only when the expectation fails, to show everything that was
        // found.
        EXPECT_NE(shown(check(demo, c.ini)).find(c.finding), std::string::npos) << shown(check(demo, c.ini));
    }
    // The description names acme.ml and the file is written under that name, so the finding is
    // reported against A:\acme.ml; the exact match also proves the description itself raised
    // nothing.
    EXPECT_EQ(shown(check(changed("yesnoesc = \"YN\\x1b\";", "yesnoesc = \"YY\\x1b\";"),
                          "[product]\nlanguages = acme.ml\n", "acme.ml")),
              "A:\\acme.ml:" + std::to_string(line_of(demo, "yesnoesc")) +
                  ": error: language 1: yesnoesc: the answer letter 'Y' is there twice\n");
}

TEST_F(MediumCheckTest, AHostFolderIsCheckedToo)
{
    // The folder name contains a space and is handed over as a host path rather than a drive
    // letter; the only change is the emptied agreement phrase.
    spill(root / "host medium" / "install.ml", changed("lic_iagree = \"I agree\";", "lic_iagree = \"\";"));
    std::vector<medium_diag> out;
    medium_check_texts((root / "host medium").c_str(), out);
    // Exactly one finding is expected, and it is reported under the host path as given.
    ASSERT_EQ(out.size(), 1u) << shown(out);
    EXPECT_EQ(out[0].file, (root / "host medium" / "install.ml").string());
    // Replacing only the value keeps the demo's line numbering, so the demo's own line for
    // lic_iagree is the expected one.
    EXPECT_EQ(out[0].line, line_of(demo, "lic_iagree"));
    EXPECT_EQ(out[0].text, "language 1: lic_iagree: empty: agreeing to the licence would be impossible");
}

}  // namespace
