// The installer's command line, case by case.
#include "installer/install.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

namespace {

// Puts the program name in argv[0]; argv points into the by-value copy args, which lives until the
// parse returns.
int parse(std::vector<std::string> args, install_options *out, std::string *why)
{
    args.insert(args.begin(), "dral-install");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    return install_parse_options(static_cast<int>(argv.size()), argv.data(), out, why);
}

// The first offending word is reported. A value after '=' does not hide an unknown option, and in
// "-ux" it is the first letter that is unknown. "--de" is the unique prefix of --dest, so it is
// named in full, while "--d" and "--l" match several options. Every option that only applies to an
// unattended run is refused without --unattended.
TEST(InstallOptions, CommandLinesThatAreRefusedWithStatusTwo)
{
    const struct {
        std::vector<std::string> args;
        const char *why;
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--bogus=1", "--unattended"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"-ux"}, "unknown option '-u'"},
        {{"--l", "x"}, "option '--l' is ambiguous"},
        {{"--unattended", "--de"}, "option '--dest' needs a value"},
        {{"--unattended", "--d"}, "option '--d' is ambiguous"},
        {{"--log"}, "option '--log' needs a value"},
        {{"--medium="}, "option '--medium' needs a value"},
        {{"--unattended", "--dest"}, "option '--dest' needs a value"},
        {{"--quiet=yes", "--unattended"}, "option '--quiet' takes no value"},
        {{"--accept-licence"}, "option '--accept-licence' needs --unattended"},
        {{"--dest", "C:\\X"}, "option '--dest' needs --unattended"},
        {{"--lang", "2", "--medium", "m"}, "option '--lang' needs --unattended"},
        {{"--run-config"}, "option '--run-config' needs --unattended"},
        {{"--quiet"}, "option '--quiet' needs --unattended"},
        {{"--plain", "--unattended", "--accept-licence"},
         "options '--plain' and '--unattended' exclude each other"},
    };
    for (const auto &c : cases) {
        // A fresh install_options for each case, so no value from an earlier parse is carried
        // over.
        install_options o;
        std::string why;
        EXPECT_EQ(parse(c.args, &o, &why), INSTALL_USAGE) << c.why;
        EXPECT_EQ(why, c.why);
    }
}

TEST(InstallOptions, ValuesHostPathsAndWhatIsIgnored)
{
    install_options o;
    std::string why;
    // Operands are ignored as before; "--" ends the options.
    ASSERT_EQ(parse({"file", "-", "--", "--bogus"}, &o, &why), 0);
    EXPECT_FALSE(o.unattended);
    EXPECT_EQ(o.given, "");

    // --medium and --log are made absolute against the current folder, while --dest stays as
    // typed.
    std::string here = std::filesystem::current_path().string();
    ASSERT_EQ(parse({"--unattended", "--accept-licence", "--dest=./a/../dral", "--lang", "Deutsch",
                     "--medium", "disc", "--log=run.log", "--quiet", "--run-config"},
                    &o, &why),
              0);
    EXPECT_TRUE(o.unattended && o.accept_licence && o.quiet && o.run_config);
    EXPECT_TRUE(o.dest_is_host);
    EXPECT_EQ(o.dest, "./a/../dral");  // kept as given, walked as the kernel walks it once drives exist
    EXPECT_EQ(o.medium, here + "/disc");
    EXPECT_EQ(o.log, here + "/run.log");
    EXPECT_EQ(o.lang, "Deutsch");
    EXPECT_EQ(o.given, "--unattended --accept-licence --dest ./a/../dral --lang Deutsch --medium disc "
                       "--log run.log --quiet --run-config");

    // A destination counts as a host path when it starts with "/", "~/", "./" or "../", or is "."
    // or "..". ".dral" and "..\dral" stay DOS forms.
    const struct {
        const char *dest;
        bool host;
    } forms[] = {
        {"C:\\DRAL", false}, {"D:/APPS/DRAL", false}, {"DRAL", false}, {"\\DRAL", false},
        {"/opt/dral", true}, {"~/dral", true},        {"./dral", true}, {"../dral", true},
        {".", true},         {"..", true},            {".dral", false}, {"..\\dral", false},
    };
    for (const auto &f : forms) {
        ASSERT_EQ(parse({"--unattended", "--dest", f.dest}, &o, &why), 0);
        EXPECT_EQ(o.dest_is_host, f.host) << f.dest;
        EXPECT_EQ(o.dest, f.dest);
    }

    // Long options shortened as far as they stay unambiguous, with their
    // values after a blank or '='; the record names them in full.
    ASSERT_EQ(parse({"--unatt", "--acc", "--de=D:\\X", "--la", "2", "--q"}, &o, &why), 0) << why;
    EXPECT_TRUE(o.unattended && o.accept_licence && o.quiet);
    EXPECT_EQ(o.dest, "D:\\X");
    EXPECT_EQ(o.lang, "2");
    EXPECT_EQ(o.given, "--unattended --accept-licence --dest D:\\X --lang 2 --quiet");

    // --help and --version answer whatever else is given.
    ASSERT_EQ(parse({"--dest", "x", "--help"}, &o, &why), 0);
    EXPECT_TRUE(o.help);
    ASSERT_EQ(parse({"--version"}, &o, &why), 0);
    EXPECT_TRUE(o.version);
}

}  // namespace
