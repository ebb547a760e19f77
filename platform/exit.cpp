// The one way out of the program.
#include "platform/platform.h"
#include "platform/screen_internal.h"

#include <cstdlib>

namespace {
int (*exit_hook)(int status);
}

void plat_on_exit(int (*hook)(int status))
{
    exit_hook = hook;
}

[[noreturn]] void plat_exit(int status)
{
    // The process status is one byte: -1 arrives as 255, as on the original
    // system.
    int code = status & 0xFF;
    // The terminal is given back before the hook, which may have a message
    // for standard error.
    if (screen.backend == screen_backend::terminal) {
        screen.term->present(false);
        screen.term->restore();
    }
    if (exit_hook) {
        // Once: a hook that ends the program itself comes back here.
        auto hook = exit_hook;
        exit_hook = nullptr;
        code = hook(code) & 0xFF;
    }
    if (screen.backend == screen_backend::memory)
        throw plat_exit_called{code};
    std::exit(code);
}
