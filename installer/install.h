// The installer program: start-up (screen, title, its own directory, the
// language) and the installation sequence that follows it and ends the run.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/util_path.h"

struct disp_window;
struct install_desc;
struct stuff_member_result;
enum class stuff_mode : char;

enum : int {
    // Exit statuses of the installer.
    INSTALL_OK = 0,           // installed, or an abort the user chose
    INSTALL_FAILED = 1,       // a failure
    INSTALL_USAGE = 2,        // a command line the installer cannot use
    INSTALL_NO_MEMORY = 126,  // a must-succeed allocation failed (util_alloc)
};

// The name and version that --version shows and the log records.
#define INSTALL_PROGRAM "dral-install"
#define INSTALL_VERSION DRAL_VERSION
// The name a report's head gives on the screen ("INSTALL: error: "), the
// original program's.
#define INSTALL_SCREEN_NAME "INSTALL"

// How this run goes, from the command line. Without options: the dialogue on
// the screen, the medium in the program's own folder, no log.
struct install_options {
    bool unattended = false;      // no screen, no keys: the options decide
    bool plain = false;           // the dialogue as plain lines, no screen
    bool accept_licence = false;
    bool run_config = false;      // start the configuration program at the end
    bool quiet = false;           // only errors and the closing line
    bool help = false;
    bool version = false;
    std::string medium;           // host folder, absolute; empty: the program's own
    std::string log;              // host file, absolute; empty: no log
    std::string dest;             // a DOS path or a host path, as given
    bool dest_is_host = false;    // install_is_host_form(dest)
    std::string lang;             // a language number or name; empty: the default
    std::string given;            // the options as given, for the log
};
extern install_options install_opts;

// Reads the command line into *out (--medium and --log made absolute against
// the working directory now, --dest kept as given). Arguments that are not options are ignored, "--"
// ends the options. Returns 0, or INSTALL_USAGE with a one-line reason.
int install_parse_options(int argc, char **argv, install_options *out, std::string *why);
// A destination, typed or given with --dest, that names a host folder rather
// than a DOS path: it begins with "/", "~", "./" or "../", or is "." or "..".
bool install_is_host_form(std::string_view path);
// The text of --help.
extern const char install_usage_text[];

// Opens the log (when asked) and nothing more; with a one-line reason and
// the status to end with when it cannot be done. Called before the drives
// are set up, so that a failure there is logged too.
int install_log_open(std::string *why);
// The log's record of a start that failed before the drives were set up:
// its first lines, the reason; the exit status follows at plat_exit.
void install_log_failed_start(const std::string &why);
// Opens the log (when asked and not yet open), records the start and the
// drives, mounts the medium (when given) as A: and checks that the medium
// holds the archive or the language file; with a one-line reason and the
// status to end with when any of it cannot be done. From here the log ends
// with the exit status, after a signal too; a log that cannot be written
// makes the run a failure (status 1 where it would be 0), said on standard
// error.
int install_prepare(std::string *why);
// The program path the installer starts from: the program's own, or a path
// on the medium given with --medium.
const char *install_program_path();

// The run's record (--log): plain lines, each written whole and at once.
// Without a log they go nowhere. Code page 437 text becomes UTF-8, control
// bytes a visible form.
void install_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The language chosen, by number and name (code page 437; nullptr: none).
void install_log_language(int number, const char *name);
// The destination settled (state: "created", "exists, used"), with its host
// folder; member paths below it are logged relative to it from here.
void install_log_destination(const char *dest_dir, const char *state);
// The archive reader's members, as a reader call goes (stuff_call's
// member_start and member_done): each one extracted, or failed with its
// reason; the reports that came before a member get lines of their own.
void install_log_member_start();
void install_log_member(stuff_mode mode, const stuff_member_result &r);
// The installation is complete: the log will end with the unattended
// command line that repeats it.
void install_log_installed(const char *dest_dir);
// The configuration program is about to run in place of the installer: the
// command line that repeats the installation (with --run-config) is written
// now, as no exit status will follow.
void install_log_before_program();
void install_log_close();

// Tests: watch is called after each member a reader call of the sequence
// handled, once the log took it: the moment another process may change the
// destination or the medium. nullptr: none.
void install_watch_members(void (*watch)(stuff_mode mode, const stuff_member_result &r));

// Tests: closes the log, forgets the options, frees what a run keeps, and
// unhooks the observers a run sets.
void install_reset();

// The folder of a program path: the path up to and including its last '\'
// or ':', empty when it has neither.
std::string install_folder_of(const char *program_path);

// The program's own directory: its path up to and including the last '\' or
// ':', empty when the path has neither. The archive and the language file,
// and the supplied configuration files, are looked for there.
extern char install_dir[UTIL_PATH_SIZE];
// install_dir + "DRALDATA.ZUB"
extern char install_archive[UTIL_PATH_SIZE];

// The archive reader's argument vector (32 slots): entry 1 is
// install_archive, entry 2 the name pattern of the current call; arc_argc is
// 3 for every call.
extern int arc_argc;
extern char **arc_argv;

// Start-up from the program's own path in DOS form (the host side - drives,
// terminal - is ready; in the unattended mode no terminal is used): the
// medium's description (install_desc) is read from the program's folder
// once, here, and handed on. Never returns: it runs the installation
// sequence.
[[noreturn]] void install_start(const char *program_path);

// The installation sequence, from the welcome box to the end of the program.
// The steps meet the user through the run's front end (install_front.h):
// with install_opts.unattended the same steps run without a screen, the
// options answering where the dialogue asks, texts on standard output and
// errors on standard error as plain lines; with install_opts.plain the
// dialogue asks its questions as plain lines.
[[noreturn]] void install_sequence(const install_desc &desc);
