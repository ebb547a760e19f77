// The medium description (install.ini) and the language's progress lines, in
// whole runs on the memory screen: each key changes what the dialogue or the
// unattended run does; a description that cannot be used ends the start.
// Also the execute bit of unpacked programs found by their data.
#include "installer/install.h"

#include "display/disp.h"
#include "ml/ml.h"
#include "platform/platform.h"
#include "writer/zub_write.h"
#include "tests/common/file_holder.h"
#include "tests/common/whole_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The code the memory screen's key queue delivers for Enter; both dialogue runs below use it to
// get past the language menu and the welcome.
const int KEY_ENTER = 13;

// True only when stat succeeds and the owner execute bit is set, so a path that stat cannot reach
// also gives false.
bool executable(const fs::path &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
}

// Each test gets its own scratch folder under /tmp: the medium, the host folder of drive C: and
// the log. SetUp and TearDown both reset the installer, language, display and drive state, so no
// run inherits another's.
class DescriptionTest : public ::testing::Test {
protected:
    fs::path root, medium, drive_c, log;
    std::string out, err;

    void SetUp() override
    {
        // mkdtemp rewrites the six X's in place, which is why the template is a writable array and
        // not a string literal.
        char templ[] = "/tmp/dral-desc-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root = templ;
        medium = root / "medium";
        drive_c = root / "c";
        log = root / "run.log";
        fs::create_directories(drive_c);
        reset_all();
    }

    void TearDown() override
    {
        reset_all();
        fs::remove_all(root);
    }

    // Tests also call this between two runs of one test, because each run leaves the installer's
    // options, the loaded language, the screen and the mounts behind.
    static void reset_all()
    {
        install_reset();
        ml_reset();
        disp_reset();
        plat_unmount_all();
    }

    // A medium: the archive (named archive) of the given members, the demo's
    // language file with extra text after it, profile and factory, and the
    // description when given.
    void make_medium(const std::vector<std::pair<std::string, std::string>> &members, const std::string &ini,
                     const std::string &archive = "DRALDATA.ZUB")
    {
        // Members are written to a staging folder first, so that the archive writer can read them
        // through drive S: under DOS names.
        const fs::path stage = root / "stage";
        std::vector<std::string> dos;
        for (const auto &[name, data] : members) {
            spill(stage / name, data);
            dos.push_back("S:\\" + name);
        }
        fs::create_directories(medium);
        // Only S: and M: exist while the writer runs; they are unmounted again afterwards so that
        // they are not left in place for the run.
        plat_unmount_all();
        ASSERT_EQ(plat_mount('S', stage.c_str()), 0);
        ASSERT_EQ(plat_mount('M', medium.c_str()), 0);
        std::vector<const char *> files;
        // The c_str pointers stay valid because dos is not changed after this loop.
        for (const std::string &d : dos)
            files.push_back(d.c_str());
        ASSERT_EQ(zub_write_archive(("M:\\" + archive).c_str(), files.data(), static_cast<int>(files.size()),
                                    false, nullptr),
                  0);
        plat_unmount_all();
        // DRAL_SOURCE_DIR must be set in the test environment, or the test stops here; the demo's
        // language file is read from its examples folder.
        const char *source = std::getenv("DRAL_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        spill(medium / "install.ml", slurp(fs::path(source) / "examples" / "install.ml"));
        spill(medium / "profile", "profile of the medium\n");
        spill(medium / "factory", "factory settings\n");
        // An empty ini writes no install.ini at all, so the run uses the installer's defaults.
        if (!ini.empty())
            spill(medium / "install.ini", ini);
    }

    // The installer's own path through one run: options parsed into the global install_opts, C:
    // mounted, a 25 by 80 memory screen with the queued keys, then prepare and start. A failed
    // prepare goes through plat_exit, which throws here, so every ending yields its status through
    // the catch.
    int run(std::vector<std::string> args, const std::vector<int> &keys = {})
    {
        args.insert(args.begin(), {"dral-install", "--medium", medium.string()});
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        std::string why;
        int status = install_parse_options(static_cast<int>(argv.size()), argv.data(), &install_opts, &why);
        EXPECT_EQ(status, 0) << why;
        EXPECT_EQ(plat_mount('C', drive_c.c_str()), 0);
        plat_screen_open_memory(25, 80);
        plat_mem_clear_output();
        for (int k : keys)
            plat_mem_push_key(k);
        // -2 is left only if install_start returns without calling plat_exit.
        status = -2;
        try {
            status = install_prepare(&why);
            if (status != 0)
                plat_exit(status);
            install_start(install_program_path());
        } catch (const plat_exit_called &e) {
            status = e.status;
        }
        out = plat_mem_stdout();
        err = plat_mem_stderr();
        return status;
    }

    int run_unattended(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--unattended", "--log", log.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }
};

const std::vector<std::pair<std::string, std::string>> PRODUCT = {
    {"license.doc", "LICENCE AGREEMENT\n"},
    {"readme.txt", "Read me first.\n"},
};

// The dialogue run and the unattended run use the same medium, one after the other.
TEST_F(DescriptionTest, TheProposedDestinationIsTheDescriptions)
{
    // UTF-8 in the file, code page 437 on the screen.
    make_medium(PRODUCT,
                "; the Acme product\n[product]\ntitle = Acme Setup \xC3\xA4\ndestination = C:\\ACME\n");
    // English, past the welcome; the field waits (the key queue runs out).
    EXPECT_EQ(run({}, {KEY_ENTER, KEY_ENTER}), 250);
    EXPECT_EQ(plat_mem_row(1).substr(0, 15), "\xb3 Acme Setup \x84 ");
    EXPECT_EQ(plat_mem_row(7).substr(0, 12), "     C:\\ACME");
    // "     C:\ACME" is 5 + 7 = 12 columns wide, so column 12 is the first cell after the text: it
    // must hold the field's fill byte, not a blank.
    EXPECT_EQ(plat_mem_row(7)[12], '\xB0');
    reset_all();
    // The unattended run takes it when --dest is not given.
    EXPECT_EQ(run_unattended({"--accept-licence"}), 0) << err;
    // C:\ACME maps to drive_c/ACME, since C: is mounted on drive_c.
    EXPECT_EQ(slurp(drive_c / "ACME" / "readme.txt"), "Read me first.\n");
}

TEST_F(DescriptionTest, TheProductsFilesDecideTheUnattendedRun)
{
    // No licence: no step and no --accept-licence; setup.sh offered at the
    // end; acme.cfg supplied (profile on the medium is not the product's);
    // acme.drv the driver.
    make_medium({{"readme.txt", "Read me first.\n"}, {"setup.sh", "#!/bin/sh\nexit 0\n"}},
                "[product]\narchive = ACME.ZUB\nlicence =\nconfig_program = setup.sh\n"
                "supplied = acme.cfg\ndrivers = acme.drv, acme2.drv\nversion = 2.5 beta\n",
                "ACME.ZUB");
    // acme.cfg lies on the medium beside the archive, not inside it: supplied files are copied
    // from the medium.
    spill(medium / "acme.cfg", "acme settings\n");
    EXPECT_EQ(run_unattended({"--dest", "C:\\ACME"}), 0) << err;
    EXPECT_EQ(slurp(drive_c / "ACME" / "readme.txt"), "Read me first.\n");
    EXPECT_EQ(slurp(drive_c / "ACME" / "acme.cfg"), "acme settings\n");
    EXPECT_FALSE(fs::exists(drive_c / "ACME" / "profile"));
    const std::string logged = slurp(log);
    for (const char *line :
         {"product version: 2.5 beta\n", "licence: none\n", "supplied file acme.cfg: copied\n",
          "configuration program: not started (no --run-config)\n"})
        EXPECT_NE(logged.find(line), std::string::npos) << line << logged;
    EXPECT_EQ(logged.find("profile"), std::string::npos);
    // "Unpacking license" is the English progress line of the licence step; it is missing because
    // the step does not happen.
    EXPECT_EQ(out.find("Unpacking license"), std::string::npos) << out;
    EXPECT_NE(out.find("\nCopying ACME.CFG...\n"), std::string::npos) << out;

    // The product's driver in use: the existing destination is refused.
    reset_all();
    // acme2.drv is the second name in the drivers list, so the check covers every listed name and
    // not just the first.
    spill(drive_c / "ACME" / "acme2.drv", "DRIVER\n");
    file_holder holder;
    ASSERT_TRUE(holder.start(drive_c / "ACME" / "acme2.drv", file_holder::OPEN_WRITE));
    // The unattended run ends with status 1, and the log names the destination with a trailing
    // backslash.
    EXPECT_EQ(run_unattended({"--dest", "C:\\ACME"}), 1);
    EXPECT_NE(slurp(log).find("destination C:\\ACME\\: a driver file is in use"), std::string::npos);
}

TEST_F(DescriptionTest, ADescriptionThatCannotBeUsedEndsTheStart)
{
    const struct {
        std::string ini;
        std::string message;
    } cases[] = {
        {"[product]\ntitle = " + std::string(77, 'x') + "\n",
         "install.ini:2: title: 77 columns wide, at most 76 fit"},
        {"[product]\n\ntitle = Acme \xE2\x84\xA2\n",
         "install.ini:3: title: has a character without a code page 437 form"},
        {"[product]\ndestination = /opt/acme\n", "install.ini:2: destination: '/opt/acme' is not a DOS path"},
        {"[product]\ndestination = C:\\A\\\\B\n",
         "install.ini:2: destination: 'C:\\A\\\\B' is not a DOS path"},
        {"[product]\narchive = A*B.ZUB\n", "install.ini:2: archive: 'A*B.ZUB' is not a DOS name"},
        {"[product]\nconfig_program = bin\\setup\n",
         "install.ini:2: config_program: 'bin\\setup' is not a DOS name"},
        {"[product]\nsupplied = averylongname\n",
         "install.ini:2: supplied: 'averylongname' is longer than 11"},
        {"[product]\ndrivers = a.drv,,b.drv\n", "install.ini:2: drivers: an empty name in the list"},
        {"[product]\ncolour = red\n", "install.ini:2: colour: unknown key"},
        {"[product]\ntitle = A\ntitle = B\n", "install.ini:3: title: given twice"},
        {"[product]\ntitle = A\n  B\n", "install.ini:3: title: given twice"},
        {"[extra]\n", "install.ini:1: [extra]: unknown section"},
        {"title = Acme\n", "install.ini:1: title: key outside the section [product]"},
        {"[product]\nthis line is wrong\n", "install.ini:2: syntax error"},
        {"[product\n", "install.ini:1: syntax error"},
    };
    // The medium is removed and every state reset for each case, so no earlier description or
    // archive is reused.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ini);
        reset_all();
        fs::remove_all(medium);
        make_medium(PRODUCT, c.ini);
        EXPECT_EQ(run_unattended({"--accept-licence"}), 1);
        // rfind(..., 0) == 0 requires the message to be a prefix of err, since the error text may
        // go on after it.
        EXPECT_EQ(err.rfind("dral-install: error: " + c.message, 0), 0u) << err;
        EXPECT_NE(slurp(log).find("medium description: " + c.message), std::string::npos);
        // C:\DRAL, the default destination, is never created, because the run ends before it
        // touches C:.
        EXPECT_FALSE(fs::exists(drive_c / "DRAL"));
    }
    // On the screen: below the default title, as other start-up failures.
    reset_all();
    // The medium still holds the last case's "[product\n", so this dialogue run meets that syntax
    // error.
    EXPECT_EQ(run({}), 1);
    EXPECT_EQ(plat_mem_row(1).substr(0, 24), "\xb3 Dral (R) Installation ");
    // On the screen the message carries the "INSTALL:" prefix and the whole syntax error text,
    // followed by the abort line.
    EXPECT_EQ(out, "INSTALL: install.ini:1: syntax error: expected [section], key = value or a comment\n"
                   "Installation aborted\n");
}

TEST_F(DescriptionTest, TheLanguageGivesTheProgressLines)
{
    // Each %s in these texts takes a file name or the source and destination paths, as the
    // expected lines below show.
    const std::string steps = "\nstep_test = \"ARCHIVE TEST\";\n"
                              "step_licence = \"LICENCE OUT\";\n"
                              "step_unpack = \"ALL OUT\";\n"
                              "step_copy = \"COPY %s\";\n"
                              "step_copy_to = \"FROM %s TO %s\";\n";
    make_medium(PRODUCT, "");
    // In the English section, after its name.
    std::string ml = slurp(medium / "install.ml");
    const std::string english = "select_language = \"English\";";
    // The keys go right after the English name, so only the English section gets them and the
    // German section stays without them for the second run.
    ml.insert(ml.find(english) + english.size(), steps);
    spill(medium / "install.ml", ml);
    EXPECT_EQ(run_unattended({"--accept-licence"}), 0) << err;
    // The copy line shows the file name in upper case, and the source path shows the medium as A:.
    for (const char *line : {"ARCHIVE TEST\n", "\n\nLICENCE OUT\n", "\n\nALL OUT\n", "\nCOPY PROFILE\n",
                             "FROM A:\\profile TO C:\\DRAL\\profile\n", "\nCOPY FACTORY\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    EXPECT_EQ(out.find("Testing installation"), std::string::npos);

    // German has none of them: English.
    reset_all();
    // --lang 2 selects German, which has no step keys, so the English default texts appear; C:\D2
    // keeps this install apart from the first run's C:\DRAL.
    EXPECT_EQ(run_unattended({"--accept-licence", "--lang", "2", "--dest", "C:\\D2"}), 0) << err;
    for (const char *line : {"Testing installation archive...\n", "\n\nUnpacking license...\n",
                             "\n\nUnpacking Installation archive...\n", "\nCopying PROFILE...\n",
                             "Copying A:\\profile to C:\\D2\\profile\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
}

TEST_F(DescriptionTest, ProgramsByTheirDataGetTheExecuteBit)
{
    // The string is split into two literals because a hex escape takes every hex digit that
    // follows it; E and F would otherwise join \x7F. The length of 7 is given because the string
    // contains bytes of zero.
    const std::string elf("\x7F"
                          "ELF\x02\x01\x01",
                          7);
    // These members are made executable: a "#!" script, a file starting with the ELF header, and
    // one starting with "MZ". These are not: "#" without "!", the one-byte "#", and ELF text that
    // does not start the file.
    make_medium({{"license.doc", "LICENCE\n"},
                 {"setup.sh", "#!/bin/sh\necho hi\n"},
                 {"tool", elf + std::string(64, '\0')},
                 {"prog.exe", "MZ data\n"},
                 {"data.bin", "#just data\n"},
                 {"short", "#"},
                 {"ELFish.txt", "ELF, not at the start\n"}},
                "");
    EXPECT_EQ(run_unattended({"--accept-licence"}), 0) << err;
    const fs::path d = drive_c / "DRAL";
    EXPECT_TRUE(executable(d / "setup.sh"));
    EXPECT_TRUE(executable(d / "tool"));
    EXPECT_TRUE(executable(d / "prog.exe"));
    EXPECT_FALSE(executable(d / "data.bin"));
    EXPECT_FALSE(executable(d / "short"));
    EXPECT_FALSE(executable(d / "ELFish.txt"));
}

}  // namespace
