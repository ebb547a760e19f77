// The installer's command line: the options of both modes and --help.
#include "installer/install.h"

#include <getopt.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "platform/platform.h"

// The parsed options for the run; install_front_for_run picks the unattended front end, the plain
// one or the screen by its unattended and plain fields.
install_options install_opts;

// Printed for --help. Nothing here builds this text from OPTIONS, so an option added to the table
// must be described here as well.
const char install_usage_text[] =
    "Usage: dral-install [--plain] [--medium DIR] [--log FILE]\n"
    "       dral-install --unattended --accept-licence [--dest PATH] [--lang N|NAME]\n"
    "                    [--run-config] [--medium DIR] [--log FILE] [--quiet]\n"
    "       dral-install --unattended --accept-licence --dry-run [--dest PATH] ...\n"
    "       dral-install --verify DEST [--json]\n"
    "       dral-install --repair DEST [--medium DIR] [--log FILE]\n"
    "       dral-install --uninstall DEST [--unattended | --plain] [--purge] [--log FILE]\n"
    "       dral-install --help | --version\n"
    "\n"
    "Installs Dral from its installation medium: the folder holding DRALDATA.ZUB,\n"
    "install.ml, profile and factory (by default the installer's own folder).\n"
    "Without --unattended the installation is a dialogue on the terminal: on the\n"
    "full screen, or as plain lines with --plain or where the terminal cannot hold\n"
    "the screen (TERM dumb, unset or unknown, smaller than 80 x 25).\n"
    "\n"
    "  --plain            ask the questions as plain lines, read answers as lines\n"
    "                     (screen readers, serial consoles, scripts); Ctrl+D gives up\n"
    "  --medium DIR       take the medium from DIR (may be read-only); it becomes drive A:\n"
    "  --log FILE         append a plain-text record of the run to FILE\n"
    "  --unattended       install with no terminal and no questions\n"
    "  --accept-licence   accept the licence agreement (required with --unattended;\n"
    "                     read it first: zub x -p DIR/DRALDATA.ZUB license.doc | less)\n"
    "  --dest PATH        destination: a DOS path (C:\\DRAL, D:\\APPS\\DRAL) or a host path\n"
    "                     (/opt/dral, ~/dral, ./dral); default C:\\DRAL; an existing\n"
    "                     directory is used, missing levels are created\n"
    "  --lang N|NAME      language by number or name (any case); default: the language\n"
    "                     file's default, else its first language\n"
    "  --run-config       start the configuration program after installing\n"
    "  --quiet            show only errors and the closing line\n"
    "  --no-space-check   install even where the free space looks too small (for file\n"
    "                     systems that misreport it); the space is still told\n"
    "  --dry-run          with --unattended: check the medium, the archive, the\n"
    "                     destination and the space, list each file as new, replaced\n"
    "                     or kept, and write nothing\n"
    "  --verify DEST      compare the installation in DEST with its manifest\n"
    "                     ("
    "dral-install.json"
    "); --json: as JSON\n"
    "  --repair DEST      unpack again from the medium what --verify finds missing or\n"
    "                     changed (supplied files are left as they are)\n"
    "  --uninstall DEST   remove the files the manifest lists that are unchanged, then\n"
    "                     the folders the installation made once empty, then the\n"
    "                     manifest; asks first unless --unattended; --purge: changed\n"
    "                     files too\n"
    "  --help             show this text\n"
    "  --version          show the name and version\n"
    "\n"
    "Drives: DRAL_DRIVE_<LETTER>=<folder> maps a letter; C: is $HOME by default.\n"
    "\n"
    "Exit status:\n"
    "  0    installed, or the user gave up\n"
    "  1    a failure (nothing installed, or the installation incomplete, or not\n"
    "       enough space), or the log could not be written; --verify: a file differs\n"
    "       from the manifest; --repair: the tree does not agree with it afterwards;\n"
    "       --uninstall: a file it set out to remove is still there\n"
    "  2    a command line the installer cannot use; --verify, --repair, --uninstall:\n"
    "       no manifest in DEST\n"
    "  126  out of memory\n"
    "  255  out of display memory\n"
    "  128+N  ended by signal N (Ctrl+C, SIGTERM, SIGHUP)\n";

namespace {

// Decides whether long_options gives getopt_long required_argument or no_argument for a row.
enum class takes { nothing, value };

struct option_row {
    const char *name;
    takes arg;
    // install_parse_options refuses such a row when --unattended is absent, naming the first such
    // option on the command line.
    bool unattended_only;
};

// A row's position fixes its getopt value (FIRST_ROW plus the index), and row_of maps that value
// back. Every name must begin with "--", which long_options strips.
const option_row OPTIONS[] = {
    {"--medium", takes::value, false},
    {"--log", takes::value, false},
    {"--unattended", takes::nothing, false},
    {"--plain", takes::nothing, false},
    {"--accept-licence", takes::nothing, true},
    {"--dest", takes::value, true},
    {"--lang", takes::value, true},
    {"--run-config", takes::nothing, true},
    {"--quiet", takes::nothing, true},
    {"--dry-run", takes::nothing, true},
    {"--no-space-check", takes::nothing, false},
    {"--verify", takes::value, false},
    {"--repair", takes::value, false},
    {"--uninstall", takes::value, false},
    {"--purge", takes::nothing, false},
    {"--json", takes::nothing, false},
    {"--help", takes::nothing, false},
    {"--version", takes::nothing, false},
};

// getopt_long's table, one entry per row of OPTIONS: the name without its
// "--", and as value the row's index past every character, so that the
// value and getopt's optopt both name the row.
constexpr int FIRST_ROW = 256;

// Builds the table with a null flag pointer, so getopt_long returns each row's val. For example,
// row 1, "--log", becomes {"log", required_argument, nullptr, 257}.
std::vector<option> long_options()
{
    std::vector<option> out;
    for (const option_row &row : OPTIONS)
        out.push_back({row.name + 2, row.arg == takes::value ? required_argument : no_argument, nullptr,
                       FIRST_ROW + static_cast<int>(out.size())});
    // The all-zero entry marks the table's end for getopt_long.
    out.push_back({});
    return out;
}

// The inverse of long_options. getopt's own returns (1, '?', ':') and plain letters lie below
// FIRST_ROW, so they give nullptr, as do values past the table.
const option_row *row_of(int value)
{
    // Below FIRST_ROW the subtraction wraps to a huge size_t. The value test comes first, so such
    // an index is never used.
    const std::size_t at = static_cast<std::size_t>(value - FIRST_ROW);
    return value >= FIRST_ROW && at < std::size(OPTIONS) ? &OPTIONS[at] : nullptr;
}

// Why getopt_long refused an argument (it returns ':' for a missing value, '?'
// for the rest), in the installer's own words: optopt_value is the row's
// value or the short option's letter, 0 for a long option it does not know,
// whose argument is arg.
std::string refusal(int got, int optopt_value, std::string_view arg)
{
    // A known row in optopt means getopt_long refused its value. With ':' the value is missing (a
    // trailing "--log"); with '?' one was given to a flag ("--quiet=x" gives "option '--quiet'
    // takes no value").
    if (const option_row *row = row_of(optopt_value))
        return "option '" + std::string(row->name) + (got == ':' ? "' needs a value" : "' takes no value");
    // The optstring "-:" declares no short options, so any "-x" lands here as "unknown option
    // '-x'".
    if (optopt_value != 0)
        return "unknown option '-" + std::string(1, static_cast<char>(optopt_value)) + "'";
    // optopt 0: an unknown or ambiguous long option. getopt_long takes unique abbreviations, so
    // counting the rows the typed name prefixes tells the two apart: "--d" matches both --dest and
    // --dry-run (ambiguous), while "--x=1" matches none (unknown option '--x').
    std::string_view name = arg.substr(0, arg.find('='));
    int matches = 0;
    for (const option_row &row : OPTIONS)
        matches += std::string_view(row.name).starts_with(name);
    return matches > 1 ? "option '" + std::string(name) + "' is ambiguous"
                       : "unknown option '" + std::string(name) + "'";
}

}  // namespace

// Chooses how --dest is read: host forms such as "/opt/dral", "~/dral" and "./dral" give true.
// Anything else, "dral" and "D:\APPS" included, counts as a DOS path.
bool install_is_host_form(std::string_view path)
{
    // "." and ".." alone too: the folder the program was started in and its
    // parent, which a drive's root cannot climb above.
    return path.starts_with('/') || path.starts_with('~') || path.starts_with("./") ||
           path.starts_with("../") || path == "." || path == "..";
}

// Resets *out, then fills it from argv. It returns 0, or INSTALL_USAGE with the reason in *why. A
// refusal inside the loop stops at the first bad option; the cross-checks after it run in a fixed
// order, and only the first failing one is reported.
int install_parse_options(int argc, char **argv, install_options *out, std::string *why)
{
    *out = install_options{};
    // Only the first unattended-only option is kept; later ones leave it as it is.
    const char *unattended_only = nullptr;
    // Must outlive the loop, because getopt_long reads the table on every call.
    const std::vector<option> longs = long_options();
    // '-': operands come back in place (as 1), so options count wherever they
    // stand whatever POSIXLY_CORRECT says; ':': a missing value is told apart.
    // getopt's own messages are off (opterr): the installer words its own.
    opterr = 0;
    optind = 0;  // glibc: start afresh, as for a new argument vector
    for (;;) {
        // No longindex is asked for: the return value names the row.
        const int got = getopt_long(argc, argv, "-:", longs.data(), nullptr);
        if (got == -1)
            break;
        // An operand is passed over without a message; only options set anything.
        if (got == 1)
            continue;  // an operand: the installer takes none
        // A null row means getopt_long returned '?' or ':'.
        const option_row *row = row_of(got);
        if (!row) {
            // A refused long option (the only kind whose argument is read)
            // is always behind optind.
            *why = refusal(got, optopt, argv[optind - 1]);
            return INSTALL_USAGE;
        }
        std::string_view name = row->name;
        // optarg is null for a flag, which leaves value empty.
        std::string_view value = optarg ? optarg : "";
        // "--dest=" gives an empty optarg, which getopt accepts. It is refused here just as a
        // missing value is.
        if (row->arg == takes::value && value.empty()) {
            *why = "option '" + std::string(name) + "' needs a value";
            return INSTALL_USAGE;
        }
        if (row->unattended_only && !unattended_only)
            unattended_only = row->name;

        // A record of the options in full spelling, with values as typed: "--unatt
        // --dest=/opt/dral" gives "--unattended --dest /opt/dral".
        out->given += out->given.empty() ? "" : " ";
        out->given += row->name;
        if (row->arg == takes::value)
            out->given += " " + std::string(value);

        // Only --medium and --log go through plat_host_absolute here. --dest and the maintenance
        // folders are kept as typed. A repeated value option keeps its last value.
        if (name == "--medium")
            out->medium = plat_host_absolute(value);
        else if (name == "--log")
            out->log = plat_host_absolute(value);
        else if (name == "--unattended")
            out->unattended = true;
        else if (name == "--plain")
            out->plain = true;
        else if (name == "--accept-licence")
            out->accept_licence = true;
        else if (name == "--dest") {
            // Decided here from the form alone, before the value is used.
            out->dest_is_host = install_is_host_form(value);
            out->dest = value;
        } else if (name == "--lang")
            out->lang = value;
        else if (name == "--run-config")
            out->run_config = true;
        else if (name == "--quiet")
            out->quiet = true;
        else if (name == "--dry-run")
            out->dry_run = true;
        else if (name == "--no-space-check")
            out->no_space_check = true;
        else if (name == "--verify" || name == "--repair" || name == "--uninstall") {
            // Any second maintenance option is refused, even the same one again ("--verify A
            // --verify B").
            if (out->maintain != install_options::maintenance::none) {
                *why = "options '--verify', '--repair' and '--uninstall' exclude each other";
                return INSTALL_USAGE;
            }
            // The option's name picks the mode; its value is the installation's folder.
            out->maintain = name == "--verify"   ? install_options::maintenance::verify
                            : name == "--repair" ? install_options::maintenance::repair
                                                 : install_options::maintenance::uninstall;
            out->maintain_dest = value;
        } else if (name == "--purge")
            out->purge = true;
        else if (name == "--json")
            out->json = true;
        else if (name == "--help")
            out->help = true;
        else if (name == "--version")
            out->version = true;
    }
    // --help and --version skip every cross-check, so "--help --plain --unattended" still returns
    // 0.
    if (out->help || out->version)
        return 0;
    // These checks run in order: "--plain --unattended --purge" reports the plain/unattended
    // conflict, not --purge.
    if (out->plain && out->unattended) {
        *why = "options '--plain' and '--unattended' exclude each other";
        return INSTALL_USAGE;
    }
    if (out->purge && out->maintain != install_options::maintenance::uninstall) {
        *why = "option '--purge' needs --uninstall";
        return INSTALL_USAGE;
    }
    if (out->json && out->maintain != install_options::maintenance::verify) {
        *why = "option '--json' needs --verify";
        return INSTALL_USAGE;
    }
    // --plain goes with an installation or with --uninstall, not with --verify or --repair.
    if (out->plain && out->maintain != install_options::maintenance::none &&
        out->maintain != install_options::maintenance::uninstall) {
        *why = "option '--plain' goes with --uninstall only";
        return INSTALL_USAGE;
    }
    // --dry-run is also unattended-only, but with --verify this check comes first and gives its
    // own message.
    if (out->maintain != install_options::maintenance::none && out->dry_run) {
        *why = "option '--dry-run' is for an installation";
        return INSTALL_USAGE;
    }
    // The example "--dest C:\X --quiet" without --unattended gives "option '--dest' needs
    // --unattended".
    if (unattended_only && !out->unattended) {
        *why = "option '" + std::string(unattended_only) + "' needs --unattended";
        return INSTALL_USAGE;
    }
    // Every combination that got past the checks above is usable.
    return 0;
}
