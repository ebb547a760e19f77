// The installer program: the host side is made ready (drives, terminal),
// then the installer starts from its own path in DOS form.
#include <string>

#include "installer/install.h"
#include "platform/platform.h"

int main(int argc, char **argv)
{
    (void)argc;
    std::string why;
    if (plat_fs_init(argv[0], &why) != 0) {
        why = "INSTALL: " + why + "\n";
        plat_stderr_write(why.data(), why.size());
        return INSTALL_FAILED;
    }
    plat_screen_open();
    install_start(plat_program_path());
}
