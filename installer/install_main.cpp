// Start-up of the installer: the screen with its title, the installer's own
// directory and the paths of the archive and the language file beside it,
// the argument vector of the archive reader, and the language.
#include "installer/install.h"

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
    TITLE_ROWS = 4,
    MESSAGE_ROW = 6,  // start-up messages begin here, below the title
    BOTTOM_ROWS = 3,
    TITLE_COLOUR = 6,
};

const char ARCHIVE_NAME[] = "DRALDATA.ZUB";
const char LANGUAGE_NAME[] = "install.ml";

void console(const char *text)
{
    plat_stdout_write(text, std::strlen(text));
}

// A program path whose folder is too long for the fields that the archive
// path and the language file path are built in: nothing would be found
// under a cut path, so the installer says so and stops.
[[noreturn]] void path_too_long(const char *program_path)
{
    install_log("the installer's own path is too long: %s", program_path);
    if (install_opts.unattended) {
        util_report("ethe installer's own path is too long: %s\n", program_path);
        plat_exit(INSTALL_FAILED);
    }
    console("INSTALL: the installer's own path is too long: ");
    console(program_path);
    console("\n");
    console("Installation aborted\n");
    plat_exit(INSTALL_FAILED);
}

// The unattended choice of the language: --lang by number or by name (ASCII
// letters without regard to case), else the file's default, else the first
// language. -1 after a message when there is none to take.
int choose_language_unattended()
{
    if (ml_scanlanguages() < 0) {
        ml_printf(1, "fatal error in multilingual support\n");
        return -1;
    }
    const std::string &want = install_opts.lang;
    int first = 0;
    std::string offered;
    for (int language = 1; language <= 255; language++) {
        if (!ml_language_names[language])
            continue;
        if (first == 0)
            first = language;
        // A name is shown on the one line of the message, as a member name is.
        const char *name = ml_language_names[language];
        std::string shown(2 * std::strlen(name) + 1, '\0');
        offered += (offered.empty() ? "" : ", ") + std::to_string(language) + " " +
                   stuff_shown_name(name, shown.data(), shown.size());
    }
    if (first == 0) {
        ml_printf(1, "ml: no language in language file '%s'\n", ml_language_file);
        ml_printf(1, "fatal error in multilingual support\n");
        return -1;
    }
    int chosen = 0;
    if (want.empty()) {
        int def = ml_default_language;
        chosen = def >= 1 && def <= 255 && ml_language_names[def] ? def : first;
    } else if (want.find_first_not_of("0123456789") == std::string::npos) {
        long n = want.size() <= 3 ? std::strtol(want.c_str(), nullptr, 10) : 0;
        if (n >= 1 && n <= 255 && ml_language_names[n])
            chosen = static_cast<int>(n);
    } else {
        auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
        for (int language = 1; language <= 255 && chosen == 0; language++) {
            if (!ml_language_names[language])
                continue;
            std::string name = plat_cp437_to_utf8(ml_language_names[language]);
            bool same = name.size() == want.size();
            for (std::size_t i = 0; same && i < name.size(); i++)
                same = upper(static_cast<unsigned char>(name[i])) ==
                       upper(static_cast<unsigned char>(want[i]));
            if (same)
                chosen = language;
        }
    }
    if (chosen == 0) {
        util_report("eunknown language '%s'; the language file offers: %s\n", want.c_str(),
                    offered.c_str());
        return -1;
    }
    ml_language = static_cast<int16_t>(chosen);
    return chosen;
}

void draw_title()
{
    disp_putc('\f');
    disp_box(0, 0, TITLE_ROWS, disp_screen.columns, TITLE_COLOUR, TITLE_COLOUR);
    disp_setcursor(1, 2);
    disp_puts("Dral (R) Installation");
}

}  // namespace

void install_start(const char *program_path)
{
    bool unattended = install_opts.unattended;
    plat_critical_error_policy();
    if (unattended) {
        // As the screen's redirected output: in the locale's charset.
        util_console_mode(INSTALL_PROGRAM, false);
        util_console_mute(install_opts.quiet);
    } else {
        // Standard output needs no switch: the platform writes it at once, in
        // order with the screen.
        disp_screen.top_margin = TITLE_ROWS;
        disp_screen.bottom_margin = BOTTOM_ROWS;
        disp_report_on_screen();
        disp_init(DISP_MODE_DIRECT);
        draw_title();
        // Every start-up message, a failed allocation's report among them, lands
        // below the title.
        disp_setcursor(MESSAGE_ROW, 0);
    }

    arc_argv = static_cast<char **>(util_alloc(ARC_ARGV_SLOTS * sizeof(char *), ALLOC_FATAL));
    std::memset(arc_argv, 0, ARC_ARGV_SLOTS * sizeof(char *));

    // install_dir: the program's path up to and including its last '\' or ':'.
    std::size_t n = std::strlen(program_path);
    while (n > 0 && program_path[n - 1] != '\\' && program_path[n - 1] != ':')
        n--;
    // The archive path must fit the reader's archive_path field, the
    // longest path built from install_dir.
    if (n + sizeof ARCHIVE_NAME > STUFF_PATH_SIZE)
        path_too_long(program_path);
    std::memcpy(install_dir, program_path, n);
    install_dir[n] = '\0';
    util_path_join(install_archive, sizeof install_archive, install_dir, ARCHIVE_NAME);
    arc_argv[1] = install_archive;

    auto *language_file = static_cast<char *>(util_alloc(UTIL_PATH_SIZE, ALLOC_FATAL));
    util_path_join(language_file, UTIL_PATH_SIZE, install_dir, LANGUAGE_NAME);
    ml_language_file = language_file;

    if ((unattended ? choose_language_unattended() : ml_init(disp_language_menu)) < 0) {
        install_log("language: none chosen");
        if (unattended)
            util_report("eInstallation aborted\n");
        else
            console("Installation aborted\n");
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
    output_window = nullptr;
    out_stream_bound = false;
}
