// Terminal back end (being written): refuses for now.
#include "platform/platform.h"
#include "platform/screen_internal.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

void term_open()
{
    const char *msg = "No terminal back end yet\n";
    (void)!::write(2, msg, std::strlen(msg));
    std::exit(1);
}
void term_present(bool) {}
void term_present_soon() {}
int term_key_read() { return 0x011B; }
void term_restore() {}
void term_resume() {}
void term_bell() {}
