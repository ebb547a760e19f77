// The installer program: start-up (screen, title, its own directory, the
// language) and the installation sequence that follows it and ends the run.
#pragma once

#include <cstddef>

struct disp_window;

enum : int {
    // install_dir and install_archive: up to 81 characters and their NUL.
    INSTALL_PATH_SIZE = 82,
    // Exit statuses of the installer.
    INSTALL_OK = 0,          // installed, or an abort the user chose
    INSTALL_FAILED = 1,      // a failure
    INSTALL_NO_MEMORY = 126, // a must-succeed allocation failed (util_alloc)
};

// The program's own directory: its path up to and including the last '\' or
// ':', empty when the path has neither. The archive and the language file,
// and the supplied configuration files, are looked for there.
extern char install_dir[INSTALL_PATH_SIZE];
// install_dir + "DRALDATA.ZUB"
extern char install_archive[INSTALL_PATH_SIZE];

// The archive reader's argument vector (32 slots): entry 1 is
// install_archive, entry 2 the name pattern of the current call; arc_argc is
// 3 for every call.
extern int arc_argc;
extern char **arc_argv;

// Start-up from the program's own path in DOS form (the host side - drives,
// terminal - is ready). Never returns: it runs the installation sequence.
[[noreturn]] void install_start(const char *program_path);

// The installation sequence, from the welcome box to the end of the program.
[[noreturn]] void install_sequence();

// The output window of the archive work while it is open, else none.
extern disp_window *output_window;
