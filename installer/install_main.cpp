// Start-up of the installer: the screen with its title, the installer's own
// directory and the paths of the archive and the language file beside it,
// the argument vector of the archive reader, and the language.
#include "installer/install.h"
#include "installer/install_front.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/stuff.h"
#include "display/disp.h"
#include "display/disp_dialog.h"
#include "util/util.h"
#include "installer/util_dest.h"
#include "ml/ml.h"
#include "platform/platform.h"

char install_dir[UTIL_PATH_SIZE];
char install_archive[UTIL_PATH_SIZE];

int arc_argc;
char **arc_argv;

namespace {

enum : int {
    ARC_ARGV_SLOTS = 32,
};

const char ARCHIVE_NAME[] = "DRALDATA.ZUB";
const char LANGUAGE_NAME[] = "install.ml";

void console(const char *text)
{
    util_stdout_text(text);
}

// A program path whose folder is too long for the fields that the archive
// path and the language file path are built in: nothing would be found
// under a cut path, so the installer says so and stops.
[[noreturn]] void path_too_long(const char *program_path)
{
    install_log("the installer's own path is too long: %s", program_path);
    if (!install_front_for_run().on_screen()) {
        util_report("ethe installer's own path is too long: %s\n", program_path);
        plat_exit(INSTALL_FAILED);
    }
    console("INSTALL: the installer's own path is too long: ");
    console(program_path);
    console("\n");
    console("Installation aborted\n");
    plat_exit(INSTALL_FAILED);
}

}  // namespace

bool install_medium_paths(const char *program_path)
{
    // install_dir: the program's path up to and including its last '\' or ':'.
    std::size_t n = std::strlen(program_path);
    while (n > 0 && program_path[n - 1] != '\\' && program_path[n - 1] != ':')
        n--;
    // The archive path must fit the reader's archive_path field, the
    // longest path built from install_dir.
    if (n + sizeof ARCHIVE_NAME > STUFF_PATH_SIZE)
        return false;
    std::memcpy(install_dir, program_path, n);
    install_dir[n] = '\0';
    util_path_join(install_archive, sizeof install_archive, install_dir, ARCHIVE_NAME);
    return true;
}

void install_start(const char *program_path)
{
    install_front &front = install_front_for_run();
    plat_critical_error_policy();
    front.begin();

    arc_argv = static_cast<char **>(util_alloc(ARC_ARGV_SLOTS * sizeof(char *), ALLOC_FATAL));
    std::memset(arc_argv, 0, ARC_ARGV_SLOTS * sizeof(char *));

    if (!install_medium_paths(program_path))
        path_too_long(program_path);
    arc_argv[1] = install_archive;

    auto *language_file = static_cast<char *>(util_alloc(UTIL_PATH_SIZE, ALLOC_FATAL));
    util_path_join(language_file, UTIL_PATH_SIZE, install_dir, LANGUAGE_NAME);
    ml_language_file = language_file;

    if (front.ask_language() < 0) {
        install_log("language: none chosen");
        front.fail(install_place::console, "Installation aborted\n");
        plat_exit(INSTALL_FAILED);
    }
    install_log_language(ml_language, ml_language_names[ml_language]);
    install_sequence();
}

void install_reset()
{
    install_log_close();
    install_opts = install_options{};
    util_console_mode(nullptr);
    util_free(arc_argv);
    arc_argv = nullptr;
    util_free(const_cast<char *>(ml_language_file));
    ml_language_file = nullptr;
    install_watch_members(nullptr);
    install_front_reset();
}
