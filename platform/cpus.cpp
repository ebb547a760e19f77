// The host's processors.
#include "platform/platform.h"

#include <unistd.h>

int plat_cpu_count()
{
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    // Clamped to 1..1024, so a failing call (-1) counts one processor.
    return n < 1 ? 1 : n > 1024 ? 1024 : static_cast<int>(n);
}
