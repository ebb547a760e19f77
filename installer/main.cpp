// The installer program: the command line is read, the host side is made
// ready (drives, the log, the medium, the terminal unless unattended), then
// the installer starts from its own path in DOS form.
#include <string>

#include "archive/stuff.h"
#include "installer/install.h"
#include "util/util.h"
#include "installer/install_desc.h"
#include "platform/platform.h"

namespace {

void say(void (*write)(const char *, std::size_t), const std::string &text)
{
    write(text.data(), text.size());
}

// --version: the product's version beside the installer's, when the medium's
// description gives one. A medium that cannot be reached has none to show; a
// description that cannot be used is said so (status 1).
int install_show_product_version(const char *argv0)
{
    std::string why;
    if (plat_fs_init(argv0, &why) != 0)
        return INSTALL_OK;
    if (!install_opts.medium.empty() && plat_mount('A', install_opts.medium.c_str()) != 0)
        return INSTALL_OK;
    install_desc desc;
    if (install_desc_load(install_folder_of(install_program_path()).c_str(), &desc, &why) != 0) {
        say(plat_stderr_write, INSTALL_PROGRAM ": " + why + "\n");
        return INSTALL_FAILED;
    }
    if (!desc.version.empty())
        say(plat_stdout_write, "product version " + desc.version + "\n");
    return INSTALL_OK;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string why;
    // Read first: host paths in the options are relative to the folder the
    // program was started in, which the drive set-up may leave.
    if (install_parse_options(argc, argv, &install_opts, &why) != 0) {
        say(plat_stderr_write, INSTALL_PROGRAM ": " + why + "\nTry '" INSTALL_PROGRAM " --help'\n");
        return INSTALL_USAGE;
    }
    if (install_opts.help) {
        say(plat_stdout_write, install_usage_text);
        return INSTALL_OK;
    }
    if (install_opts.version) {
        say(plat_stdout_write, INSTALL_PROGRAM " " INSTALL_VERSION "\n");
        return install_show_product_version(argv[0]);
    }
    // The log is opened before the drives are set up, so that a failure
    // there is in it too.
    int status = install_log_open(&why);
    if (status != 0) {
        say(plat_stderr_write, INSTALL_PROGRAM ": " + why + "\n");
        return status;
    }
    // A program that carries its medium in its own file reads it from there.
    if (plat_fs_init(argv[0], &why, stuff_crc32) != 0) {
        install_log_failed_start(why);
        say(plat_stderr_write, "INSTALL: " + why + "\n");
        plat_exit(INSTALL_FAILED);
    }
    // The installation after the fact: no archive is needed but for a
    // repair, no terminal but for the question of an uninstall.
    if (install_opts.maintain != install_options::maintenance::none) {
        const bool repair = install_opts.maintain == install_options::maintenance::repair;
        const bool asks =
            install_opts.maintain == install_options::maintenance::uninstall && !install_opts.unattended;
        // A medium is for the repair's archive; for the uninstall's question
        // its language file is welcome but not needed.
        if (repair || asks) {
            status = install_prepare(&why);
            if (status != 0 && repair) {
                say(plat_stderr_write, INSTALL_PROGRAM ": " + why + "\n");
                plat_exit(status);
            }
        }
        if (asks && !install_opts.plain && plat_screen_check(&why) != 0)
            install_opts.plain = true;
        if (asks && !install_opts.plain) {
            plat_screen_open();
        } else {
            plat_console_open();
            util_console_mode(INSTALL_PROGRAM, false);
        }
        plat_exit(install_maintain());
    }
    status = install_prepare(&why);
    if (status != 0) {
        say(plat_stderr_write, INSTALL_PROGRAM ": " + why + "\n");
        plat_exit(status);
    }
    // A terminal that cannot hold the full screen gets the same dialogue as
    // plain lines, and one line that says why.
    if (!install_opts.unattended && !install_opts.plain && plat_screen_check(&why) != 0) {
        install_opts.plain = true;
        install_log("dialogue: plain lines (%s)", why.c_str());
        say(plat_stdout_write,
            INSTALL_PROGRAM ": " + why +
                ": the full screen cannot be shown; the dialogue goes on as plain lines.\n");
    }
    if (install_opts.unattended || install_opts.plain)
        plat_console_open();
    else
        plat_screen_open();
    install_start(install_program_path());
}
