// Start-up of the installer: the screen with its title, the installer's own
// directory and the paths of the archive and the language file beside it,
// the argument vector of the archive reader, and the language.
#include "installer/install.h"
#include "installer/install_desc.h"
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

// The medium's description cannot be used: said as a start-up failure is,
// and the run ends.
[[noreturn]] void description_unusable(const std::string &why)
{
    install_log("medium description: %s", why.c_str());
    if (!install_front_for_run().on_screen()) {
        util_report("e%s\n", why.c_str());
        plat_exit(INSTALL_FAILED);
    }
    console("INSTALL: ");
    console(why.c_str());
    console("\n");
    console("Installation aborted\n");
    plat_exit(INSTALL_FAILED);
}

}  // namespace

std::string install_folder_of(const char *program_path)
{
    std::string_view path = program_path;
    const std::size_t last = path.find_last_of("\\:");
    return std::string(path.substr(0, last == std::string_view::npos ? 0 : last + 1));
}

void install_start(const char *program_path)
{
    install_front &front = install_front_for_run();
    plat_critical_error_policy();
    const std::string dir = install_folder_of(program_path);
    install_desc desc;
    std::string unusable;
    // A folder too long for the archive's path even under its default name
    // ends the start below, whatever a description would say.
    const bool folder_fits = dir.size() + desc.archive.size() + 1 <= STUFF_PATH_SIZE;
    const bool described = !folder_fits || install_desc_load(dir.c_str(), &desc, &unusable) == 0;
    front.begin(desc.title);
    if (!described)
        description_unusable(unusable);
    if (!desc.version.empty())
        install_log("product version: %s", plat_utf8_to_cp437_shown(desc.version).c_str());

    arc_argv = static_cast<char **>(util_alloc(ARC_ARGV_SLOTS * sizeof(char *), ALLOC_FATAL));
    std::memset(arc_argv, 0, ARC_ARGV_SLOTS * sizeof(char *));

    // The archive path must fit the reader's archive_path field, the
    // longest path built from install_dir; the language file's path a
    // path field.
    if (dir.size() + desc.archive.size() + 1 > STUFF_PATH_SIZE ||
        dir.size() + desc.languages.size() + 1 > UTIL_PATH_SIZE)
        path_too_long(program_path);
    std::memcpy(install_dir, dir.c_str(), dir.size() + 1);
    util_path_join(install_archive, sizeof install_archive, install_dir, desc.archive.c_str());
    arc_argv[1] = install_archive;

    auto *language_file = static_cast<char *>(util_alloc(UTIL_PATH_SIZE, ALLOC_FATAL));
    util_path_join(language_file, UTIL_PATH_SIZE, install_dir, desc.languages.c_str());
    ml_language_file = language_file;

    if (front.ask_language() < 0) {
        install_log("language: none chosen");
        front.fail(install_place::console, "Installation aborted\n");
        plat_exit(INSTALL_FAILED);
    }
    install_log_language(ml_language, ml_language_names[ml_language]);
    install_sequence(desc);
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
