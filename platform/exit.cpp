// The one way out of the program.
#include "platform/platform.h"
#include "platform/screen_internal.h"

#include <cstdlib>

[[noreturn]] void plat_exit(int status)
{
    // The process status is one byte: -1 arrives as 255, as on the original
    // system.
    int code = status & 0xFF;
    if (screen.backend == screen_backend::memory)
        throw plat_exit_called{code};
    if (screen.backend == screen_backend::terminal) {
        screen.term->present(false);
        screen.term->restore();
    }
    std::exit(code);
}
