// Start-up of the installer: the screen with its title, the installer's own
// directory and the paths of the archive and the language file beside it,
// the argument vector of the archive reader, and the language.
#include "installer/install.h"

#include <cstring>

#include "archive/stuff.h"
#include "display/disp.h"
#include "installer/util.h"
#include "installer/util_dest.h"
#include "ml/ml.h"
#include "platform/platform.h"

char install_dir[INSTALL_PATH_SIZE];
char install_archive[INSTALL_PATH_SIZE];

int arc_argc;
char **arc_argv;

namespace {

enum : int {
    ARC_ARGV_SLOTS = 32,
    LANGUAGE_FILE_SIZE = 81,  // ml_language_file, its NUL included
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
    console("INSTALL: the installer's own path is too long: ");
    console(program_path);
    console("\n");
    console("Installation aborted\n");
    plat_exit(INSTALL_FAILED);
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
    plat_critical_error_policy();
    // Standard output needs no switch: the platform writes it at once, in
    // order with the screen.
    disp_screen.top_margin = TITLE_ROWS;
    disp_screen.bottom_margin = BOTTOM_ROWS;
    disp_init(DISP_MODE_DIRECT);
    draw_title();
    // Every start-up message, a failed allocation's report among them, lands
    // below the title.
    disp_setcursor(MESSAGE_ROW, 0);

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

    auto *language_file = static_cast<char *>(util_alloc(LANGUAGE_FILE_SIZE, ALLOC_FATAL));
    util_path_join(language_file, LANGUAGE_FILE_SIZE, install_dir, LANGUAGE_NAME);
    ml_language_file = language_file;

    if (ml_init() < 0) {
        console("Installation aborted\n");
        plat_exit(INSTALL_FAILED);
    }
    install_sequence();
}
