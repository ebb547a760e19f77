// zub: lists, tests, extracts and creates ZUB archives from the command line,
// with the installer's own reader and the archive writer. Host paths are
// reached through the platform layer: each folder the tool is given is
// mounted as a drive, and the reader and writer see DOS paths on it.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/stuff.h"
#include "installer/util.h"
#include "ml/ml.h"
#include "platform/platform.h"
#include "writer/zub_write.h"

namespace {

// Exit status of a command line or folder the tool cannot use, and of a
// failed c. l, t and x end with the reader's result code.
constexpr int ZUB_USAGE = 1;

const char HELP[] =
    "Usage: zub l ARCHIVE [PATTERN...]      list members\n"
    "       zub t ARCHIVE [PATTERN...]      test members (decode and check, write nothing)\n"
    "       zub x ARCHIVE [-d DIR] [PATTERN...]\n"
    "                                       extract members into DIR (default: .)\n"
    "       zub c ARCHIVE [-0] FILE...      create ARCHIVE from files and folders\n"
    "                                       (-0: store without compressing)\n"
    "\n"
    "PATTERN selects members by name, without regard to case: ? one character,\n"
    "* any characters, [a-z] [!a-z] sets, \\ makes the next character literal;\n"
    "a / stands for the \\ between folder levels (DOC/*.TXT).\n"
    "Without a pattern every member is selected. An ARCHIVE name without an\n"
    "extension gets .ZUB for l, t and x, as the installer's reader does. Member\n"
    "names are shown with control characters in caret form (^A).\n"
    "\n"
    "Exit status of l, t and x (the reader's result code):\n"
    "    0  every selected member was processed and none failed\n"
    "    2  the archive does not exist or cannot be opened\n"
    "    3  not a ZUB archive, or its start record or directory is damaged\n"
    "    4  the start record has an unknown header type\n"
    "    9  a member header or the archive was cut short; the run stopped there\n"
    "   10  every selected member was processed, but at least one failed\n"
    "  127  the directory holds more than 4096 members\n"
    "Exit status of c: 0 when the archive was written, 1 when not.\n"
    "Status 1 also means a command line or folder zub cannot use; 126 that\n"
    "memory ran out.\n";

void err(const std::string &text)
{
    std::string line = "zub: " + text + "\n";
    plat_stderr_write(line.data(), line.size());
}

int usage(const std::string &why)
{
    err(why);
    const char more[] = "Try 'zub --help'.\n";
    plat_stderr_write(more, sizeof more - 1);
    return ZUB_USAGE;
}

// The host folders the tool has mounted, each under one drive letter, so
// that every host file has one DOS path.
struct mounts {
    std::map<std::string, char> letter_of;  // real host folder -> drive
    char next = 'A';
};

mounts mounted;

// Mounts host folder dir (once); returns its drive letter, or 0 with a
// message.
char mount_folder(const std::string &dir)
{
    std::error_code ec;
    std::filesystem::path real = std::filesystem::canonical(dir.empty() ? "." : dir, ec);
    if (ec) {
        err(dir + ": " + ec.message());
        return 0;
    }
    auto it = mounted.letter_of.find(real.string());
    if (it != mounted.letter_of.end())
        return it->second;
    if (mounted.next > 'Z') {
        err(dir + ": no drive letter left for this folder");
        return 0;
    }
    char letter = mounted.next++;
    if (plat_mount(letter, real.c_str()) != 0) {
        err(dir + ": " + plat_strerror(plat_errno));
        return 0;
    }
    mounted.letter_of[real.string()] = letter;
    return letter;
}

// The DOS name of the host entry `base` in the folder mounted as `letter`.
// Plain ASCII names are their own DOS names; any other is looked up among
// the folder's entries, so it must exist. False when it has no DOS form.
bool dos_name(char letter, const std::string &base, std::string *dos)
{
    bool plain = !base.empty();
    for (unsigned char c : base)
        plain = plain && c >= 0x20 && c < 0x7F && c != '\\';
    if (plain) {
        *dos = base;
        return true;
    }
    std::string drive = std::string(1, letter) + ":\\";
    std::string want;
    std::vector<plat_findrec> entries;
    if (plat_host_path(drive.c_str(), &want) != 0
        || plat_listdir(drive.c_str(), PLAT_A_HIDDEN | PLAT_A_SYSTEM | PLAT_A_DIR, &entries) != 0)
        return false;
    want = (std::filesystem::path(want) / base).string();
    for (const plat_findrec &e : entries) {
        std::string host;
        if (plat_host_path((drive + e.name).c_str(), &host) == 0 && host == want) {
            *dos = e.name;
            return true;
        }
    }
    return false;
}

// A host path as a DOS path on the drive of its folder; empty with a message
// when that cannot be.
std::string dos_path(const std::string &host)
{
    std::filesystem::path p = std::filesystem::absolute(host).lexically_normal();
    if (!p.has_filename())
        p = p.parent_path();
    std::string base = p.filename().string();
    if (base.empty() || base == "." || base == "..") {
        err(host + ": needs a file or folder name");
        return {};
    }
    char letter = mount_folder(p.parent_path().string());
    if (!letter)
        return {};
    std::string dos;
    if (!dos_name(letter, base, &dos)) {
        err(host + ": the name has no DOS (code page 437) form");
        return {};
    }
    return std::string(1, letter) + ":\\" + dos;
}

int reader_command(char mode, const std::string &archive, const std::string &dir,
                   std::vector<std::string> patterns)
{
    std::string arc = dos_path(archive);
    if (arc.empty())
        return ZUB_USAGE;
    if (mode == 'x') {
        std::error_code ec;
        if (!std::filesystem::is_directory(dir, ec))
            return usage(dir + ": not a folder");
        char letter = mount_folder(dir);
        if (!letter || plat_setdrive(letter - 'A') != 0 || plat_chdir("\\") != 0)
            return ZUB_USAGE;
        // Members go to the current directory of the destination's drive: with
        // no drive in front, a name may use all the 80 bytes of the reader's
        // output path.
        dest_dir[0] = '\0';
    }
    if (patterns.empty())
        patterns.push_back("*");
    // Names use '\' between levels, which patterns write as "\\"; a '/'
    // is taken for it, as a Linux user writes paths.
    for (std::string &p : patterns) {
        std::string q;
        for (char c : p)
            q += c == '/' ? std::string("\\\\") : std::string(1, c);
        p = q;
    }

    archive_path = static_cast<char *>(util_alloc(STUFF_PATH_SIZE, ALLOC_FATAL));
    io_buffer = static_cast<uint8_t *>(util_alloc(STUFF_BLOCK, ALLOC_FATAL));
    out_name = static_cast<char *>(util_alloc(STUFF_NAME_SIZE, ALLOC_FATAL));
    ml_load_from_text("zub", stuff_default_texts, 1);

    // The reader looks the archive up by its upper-case name, and on this host
    // that can be another file whose name differs only in letter case.
    std::string copy = arc;
    std::string host;
    std::error_code ec;
    auto folded = [](std::string s) {
        for (char &c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    if (stuff_normalise_path(copy.data()) == 0 && plat_host_path(archive_path, &host) == 0
        && std::filesystem::exists(host, ec) && std::filesystem::exists(archive, ec)
        && folded(std::filesystem::path(host).filename()) == folded(std::filesystem::path(archive).filename())
        && !std::filesystem::equivalent(archive, host, ec) && !ec) {
        err(archive + ": another file here differs from it only in letter case; rename one of them");
        return STUFF_NO_ARCHIVE;
    }

    std::vector<char *> argv = {nullptr, arc.data()};
    for (std::string &p : patterns)
        argv.push_back(p.data());
    stuff_mode = mode;
    int r = stuff_main(static_cast<int>(argv.size()), argv.data());

    util_free(archive_path);
    util_free(io_buffer);
    util_free(out_name);
    return r;
}

int create_command(const std::string &archive, bool store_only, const std::vector<std::string> &files)
{
    if (files.empty())
        return usage("c needs at least one FILE");
    std::vector<std::string> dos_files;
    for (const std::string &f : files) {
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(f, ec))) {
            err(f + ": no such file or folder");
            return ZUB_USAGE;
        }
        std::string d = dos_path(f);
        if (d.empty())
            return ZUB_USAGE;
        dos_files.push_back(d);
    }
    std::string arc = dos_path(archive);
    if (arc.empty())
        return ZUB_USAGE;
    std::vector<const char *> list;
    for (const std::string &d : dos_files)
        list.push_back(d.c_str());

    zub_write_stats stats;
    int r = zub_write_archive(arc.c_str(), list.data(), static_cast<int>(list.size()), store_only, &stats);
    if (r != ZUB_W_OK) {
        err(stats.why);
        return ZUB_USAGE;
    }
    char line[160];
    std::snprintf(line, sizeof line, "%zu member%s (%lu compressed, %lu stored), %llu bytes in %llu bytes\n",
                  stats.members.size(), stats.members.size() == 1 ? "" : "s",
                  static_cast<unsigned long>(stats.compressed),
                  static_cast<unsigned long>(stats.stored), static_cast<unsigned long long>(stats.in_bytes),
                  static_cast<unsigned long long>(stats.out_bytes));
    plat_stdout_write(line, std::strlen(line));
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // No screen: the reader's lines go to standard output, its reports to
    // standard error under this program's name.
    util_console_mode("zub");
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        plat_stdout_write(HELP, sizeof HELP - 1);
        return 0;
    }
    if (args.size() < 2 || args[0].size() != 1 || !std::strchr("ltxc", args[0][0]))
        return usage(args.empty() ? "no command given" : "usage: zub l|t|x|c ARCHIVE ...");
    char command = args[0][0];
    // Host paths are made absolute first: mounting moves the working directory.
    auto absolute = [](const std::string &p) { return std::filesystem::absolute(p).string(); };
    const std::string archive = absolute(args[1]);

    std::string dir = ".";
    bool store_only = false;
    std::vector<std::string> rest;
    bool options = true;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (options && a == "--") {
            options = false;
        } else if (options && command == 'x' && a == "-d") {
            if (++i == args.size())
                return usage("-d needs a folder");
            dir = args[i];
        } else if (options && command == 'c' && a == "-0") {
            store_only = true;
        } else if (options && a.size() > 1 && a[0] == '-') {
            return usage("unknown option " + a);
        } else {
            options = false;
            rest.push_back(a);
        }
    }
    dir = absolute(dir);
    if (command == 'c') {
        for (std::string &f : rest)
            f = absolute(f);
    }
    plat_unmount_all();
    if (command == 'c')
        return create_command(archive, store_only, rest);
    return reader_command(command, archive, dir, rest);
}
