// The mount table: drive letters mapped to host folders, from the settings,
// $HOME and the folder of the running program.
#include "platform/fs_internal.h"
#include "platform/platform.h"

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

fs_state fs;

// A write beyond the file size limit (ulimit -f) then fails with EFBIG and is
// reported like a full disk, instead of the signal ending the program with
// its files half written. Every program's name space starts with a mount
// (plat_fs_init mounts too), so this is where the host is made ready.
static void ignore_file_size_signal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

int plat_mount(char letter, const char *host_dir)
{
    ignore_file_size_signal();
    int drive = fs_drive_of_letter(letter);
    if (drive < 0)
        return fs_fail(PLAT_ENODRIVE);
    // The folder is taken by its handle once: from here on its name is only
    // shown, and links that name it are read by it.
    fs_fd dir(open(host_dir, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid())
        return fs_fail(errno);
    struct stat st;
    if (fstat(dir.get(), &st) != 0)
        return fs_fail(errno);
    char *real = realpath(host_dir, nullptr);
    if (!real)
        return fs_fail(errno);
    std::string root = real;
    std::free(real);
    fs_memo_forget();
    fs_drive &d = fs.drives[drive];
    d = fs_drive{};
    d.mapped = true;
    d.root = std::move(root);
    d.dir = std::move(dir);
    d.dev = st.st_dev;
    d.ino = st.st_ino;
    if (fs.current < 0)
        fs.current = drive;
    return 0;
}

int plat_mount_bundle(char letter, const char *host_file, plat_crc_fn crc)
{
    ignore_file_size_signal();
    int drive = fs_drive_of_letter(letter);
    if (drive < 0)
        return fs_fail(PLAT_ENODRIVE);
    // Not blocking: a FIFO under the name must not make the open wait.
    int fd = open(host_file, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fs_fail(errno);
    char *real = realpath(host_file, nullptr);
    if (!real) {
        int err = errno;
        close(fd);
        return fs_fail(err);
    }
    std::string root = real;
    std::free(real);
    return fs_mount_bundle(drive, fd, root, crc);
}

void plat_unmount_all()
{
    fs_memo_forget();
    for (fs_drive &d : fs.drives)
        d = fs_drive{};
    fs.current = -1;
}

// The levels of the real path p below the drive's root, when every one of
// them has a DOS name.
static bool levels_below(const fs_drive &d, const std::string &p, std::vector<std::string> *levels)
{
    if (!d.mapped || d.bundle || !fs_within(d.root, p))
        return false;
    levels->clear();
    std::string_view rest = std::string_view(p).substr(d.root == "/" ? 0 : d.root.size());
    while (!rest.empty()) {
        std::size_t sep = rest.find('/');
        std::string_view level = rest.substr(0, sep);
        std::string dos;
        if (!level.empty()) {
            if (!fs_name_from_host(level, &dos))
                return false;
            levels->emplace_back(level);
        }
        rest.remove_prefix(sep == std::string_view::npos ? rest.size() : sep + 1);
    }
    return true;
}

// The real path of the running program.
static std::string program_file(const char *argv0)
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0)
        return std::string(buf, std::size_t(n));
    if (argv0 && std::strchr(argv0, '/')) {
        if (char *real = realpath(argv0, nullptr)) {
            std::string s = real;
            std::free(real);
            return s;
        }
    }
    return {};
}

static int place_program(const char *argv0, const std::array<bool, 26> &set, plat_crc_fn own_medium,
                         std::string *why)
{
    std::string exe = program_file(argv0);
    if (exe.empty()) {
        *why = "cannot find the path of the running program";
        return -1;
    }
    std::size_t slash = exe.rfind('/');
    std::string dir = slash == 0 ? "/" : exe.substr(0, slash);
    std::string name = exe.substr(slash + 1);

    // A program that carries its medium: A: is that medium, read from the
    // running program's own file (opened once, whatever its name becomes).
    if (own_medium && !set[0]) {
        // Without /proc (a bare chroot) the program's path is all there is.
        int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            fd = open(exe.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && fs_mount_bundle(0, fd, exe, own_medium) == 0) {
            fs.program_path = "A:\\" + fs_name_lossy(name);
            return 0;
        }
        if (fd >= 0 && plat_errno != PLAT_ENOTBUNDLE) {
            *why = exe + ": the medium inside the program cannot be read: " + plat_strerror(plat_errno);
            return -1;
        }
    }

    int drive = -1;
    if (!set[0]) {
        if (plat_mount('A', dir.c_str()) != 0) {
            *why = dir + ": " + plat_strerror(plat_errno);
            return -1;
        }
        drive = 0;
    } else if (fs.drives[0].mapped && fs_within(fs.drives[0].root, dir)) {
        drive = 0;
    } else {
        for (int i = 0; i < 26 && drive < 0; i++) {
            if (!set[i] && !fs.drives[i].mapped && plat_mount(char('A' + i), dir.c_str()) == 0)
                drive = i;
        }
        for (int i = 0; i < 26 && drive < 0; i++) {
            if (fs.drives[i].mapped && fs_within(fs.drives[i].root, dir))
                drive = i;
        }
        if (drive < 0) {
            *why = dir + ": no free drive letter for the program's folder";
            return -1;
        }
    }

    std::vector<std::string> levels;
    if (!levels_below(fs.drives[drive], dir, &levels)) {
        *why = dir + ": the program's folder has a name with no code page 437 form";
        return -1;
    }
    std::string path = std::string(1, char('A' + drive)) + ":";
    for (const std::string &level : levels) {
        std::string dos;
        fs_name_from_host(level, &dos);
        path += '\\' + dos;
    }
    fs.program_path = path + '\\' + fs_name_lossy(name);
    return 0;
}

int plat_fs_init(const char *argv0, std::string *why, plat_crc_fn own_medium)
{
    // The folder the program was started from: the current drive is the
    // one that holds it.
    std::string here;
    if (char *cwd = getcwd(nullptr, 0)) {
        here = cwd;
        std::free(cwd);
    }
    plat_unmount_all();

    // A setting with an empty value leaves its letter unmapped (even C:).
    std::array<bool, 26> set{};
    for (int i = 0; i < 26; i++) {
        std::string var = std::string("DRAL_DRIVE_") + char('A' + i);
        const char *value = std::getenv(var.c_str());
        if (!value)
            continue;
        set[i] = true;
        if (*value && plat_mount(char('A' + i), value) != 0) {
            *why = var + ": " + value + ": " + plat_strerror(plat_errno);
            plat_unmount_all();
            return -1;
        }
    }
    // Without a usable $HOME the C: drive is simply absent; a path on it then
    // fails with the PLAT_ENODRIVE text, which tells how to map it.
    const char *home = std::getenv("HOME");
    if (!set[2] && home && *home)
        plat_mount('C', home);
    if (place_program(argv0, set, own_medium, why) != 0) {
        plat_unmount_all();
        return -1;
    }

    // The current drive and directory: the folder the program was started
    // in, as a DOS program inherits the shell's. Through the most specific
    // drive that holds it; else it becomes a drive of its own at the first
    // free letter from D:, as a host path given on the command line would;
    // only when that cannot be, C: at its root, else the first mapped drive.
    int best = -1;
    std::vector<std::string> best_levels;
    for (int i = 0; i < 26 && !here.empty(); i++) {
        std::vector<std::string> levels;
        if (levels_below(fs.drives[i], here, &levels) &&
            (best < 0 || fs.drives[i].root.size() > fs.drives[best].root.size())) {
            best = i;
            best_levels = std::move(levels);
        }
    }
    for (int i = 3; i < 26 && best < 0 && !here.empty(); i++) {
        if (!set[i] && !fs.drives[i].mapped && plat_mount(char('A' + i), here.c_str()) == 0)
            best = i;
    }
    if (best >= 0) {
        fs.drives[best].cwd = std::move(best_levels);
    } else if (fs.drives[2].mapped) {
        best = 2;
    } else {
        for (best = 0; !fs.drives[best].mapped; best++) {
        }
    }
    // The host working directory stays where the user left it: relative
    // settings and paths given on a command line mean what they meant
    // there. It follows the current drive once the program changes it.
    fs.current = best;
    return 0;
}

const char *plat_program_path()
{
    return fs.program_path.c_str();
}
