// dral-medium: makes an installation medium from a product's folder, checks
// a medium before it ships, and bundles a medium into one installer file.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/stuff.h"
#include "installer/install_desc.h"
#include "installer/medium_check.h"
#include "ml/ml.h"
#include "platform/platform.h"
#include "util/util.h"
#include "writer/zub_write.h"

namespace fs = std::filesystem;

namespace {

// Exit statuses shared by every command: 1 means the medium has errors or could not be written,
// and 2 means the command line cannot be used.
enum : int { STATUS_OK = 0, STATUS_ERRORS = 1, STATUS_USAGE = 2 };

const char PROGRAM[] = "dral-medium";
const char INSTALLER[] = "INSTALL";
const char DESCRIPTION[] = "install.ini";

const char usage_text[] =
    "Usage: dral-medium build [--description FILE] [--languages FILE] [--supplied FILE]... [-0]\n"
    "                         PRODUCT_DIR MEDIUM_DIR\n"
    "       dral-medium check MEDIUM\n"
    "       dral-medium bundle MEDIUM_DIR OUTPUT\n"
    "       dral-medium --help | --version\n"
    "\n"
    "build   makes a complete medium in MEDIUM_DIR (new, or an empty folder): the\n"
    "        installation archive DRALDATA.ZUB from the files below PRODUCT_DIR, the\n"
    "        language file (install.ml), the description (install.ini), the supplied\n"
    "        files and the installer program as INSTALL; nothing is written unless the\n"
    "        medium passes the check. -0 stores the members uncompressed.\n"
    "check   prints each mistake of MEDIUM (a medium folder or a bundle) as\n"
    "        FILE:LINE: error: TEXT (or warning), then the count.\n"
    "bundle  writes OUTPUT: one program that installs from the medium inside it.\n"
    "\n"
    "The installer program is " DRAL_STATIC_INSTALLER " from this program's folder\n"
    "(or the file DRAL_MEDIUM_INSTALLER names).\n"
    "\n"
    "Exit status: 0 done (check: no errors), 1 the medium has errors or could not be\n"
    "written, 2 a command line that cannot be used.\n";

// Builds the whole line first, with the program's name in front and a newline at the end, so that
// it reaches standard error in one write.
void say_error(const std::string &text)
{
    const std::string line = std::string(PROGRAM) + ": " + text + "\n";
    plat_stderr_write(line.data(), line.size());
}

void say_out(const std::string &text)
{
    plat_stdout_write(text.data(), text.size());
}

// ---- what check found ----------------------------------------------------

// The diagnostics of one check, with the names the user knows the files by.
struct findings {
    std::vector<medium_diag> diags;
    void error(const std::string &file, const std::string &text) { diags.push_back({file, 0, true, text}); }
    void warning(const std::string &file, const std::string &text)
    {
        diags.push_back({file, 0, false, text});
    }
    // Only entries flagged as errors are counted. Every other entry is a warning, which is how
    // print_findings derives the warning count.
    int errors() const
    {
        return int(std::count_if(diags.begin(), diags.end(), [](const medium_diag &d) { return d.error; }));
    }
};

// Adds an "s" for any count but one: counted(1, "error") gives "1 error", and counted(0,
// "warning") gives "0 warnings".
std::string counted(int n, const char *word)
{
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Writes one line per diagnostic, in the order they were found, then a summary such as "2 errors,
// 1 warning". It all goes out in a single say_out call.
void print_findings(const findings &f)
{
    std::string out;
    for (const medium_diag &d : f.diags) {
        out += d.file + ":";
        if (d.line > 0)
            out += std::to_string(d.line) + ":";
        out += std::string(" ") + (d.error ? "error" : "warning") + ": " + d.text + "\n";
    }
    const int errors = f.errors();
    out += counted(errors, "error") + ", " + counted(int(f.diags.size()) - errors, "warning") + "\n";
    say_out(out);
}

// The reader's reports about the archive as a whole, caught while check
// runs it: the last one says why the archive cannot be read. The process
// has one reporter, so this is the one place its words are kept.
std::string caught_report;

// Each report replaces the one before, so only the last is kept. Trailing CR and LF are stripped
// so that the text can be placed inside a sentence. The kind and source arguments are not used.
void catch_report(char, std::string_view, std::string_view text)
{
    caught_report.assign(text);
    while (!caught_report.empty() && (caught_report.back() == '\n' || caught_report.back() == '\r'))
        caught_report.pop_back();
}

// Reports every byte as written while keeping none, so the reader's ordinary output is swallowed
// while check runs it.
int drop_output(util_output_kind, std::string_view text)
{
    return int(text.size());
}

// While this sink is set, reports go to catch_report and all other output goes to drop_output.
const util_sink quiet_sink = {catch_report, drop_output};

// The members and files a medium's description names.
struct medium_names {
    std::string archive;
    std::string licence;         // empty: none
    std::string config_program;  // empty: none
    bool config_named = false;   // by the description (else the installer's default)
};

struct failed_member {
    std::string name;
    std::string reason;
};

// Called for each member the reader handles. The context must point to a
// std::vector<failed_member>, and only failed members are kept, with the name as the reader shows
// it.
void note_member(void *context, const stuff_member_result &r)
{
    if (r.outcome == stuff_outcome::failed)
        static_cast<std::vector<failed_member> *>(context)->push_back({r.shown, r.reason});
}

// Used by the list pass. The context must point to a std::vector<std::string>, and each name is
// copied with its stored length.
void note_name(void *context, stuff_dir_entry *e, const char *, const stuff_local_header *)
{
    static_cast<std::vector<std::string> *>(context)->emplace_back(stuff_entry_name(e),
                                                                   stuff_entry_name_length(e));
}

// DOS names match without regard to ASCII case.
bool same_name(const std::string &a, const std::string &b)
{
    // Different lengths never match. "Install.ini" and "INSTALL.INI" do match, because each
    // character is compared after plat_upper.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return plat_upper(x) == plat_upper(y); });
}

bool has_member(const std::vector<std::string> &names, const std::string &want)
{
    return std::any_of(names.begin(), names.end(), [&](const std::string &n) { return same_name(n, want); });
}

// The archive of the medium on drive A: opens and every member tests whole
// under a name the reader takes; the members the description names exist.
void check_archive(const std::string &medium, const medium_names &names, findings *f)
{
    // The name shown to the user is in the medium's path with UTF-8 text, while the reader opens
    // the archive through drive A: by its DOS name.
    const std::string shown = medium + "/" + plat_cp437_to_utf8(names.archive);
    const std::string archive = "A:\\" + names.archive;
    // Any result other than 1 is taken as absent.
    if (plat_exists(archive.c_str()) != 1) {
        f->error(shown, "no installation archive on the medium");
        return;
    }
    // The quiet sink holds only while the reader runs. It is reset to none before any finding is
    // recorded.
    util_set_sink(&quiet_sink, PROGRAM);
    // The single pattern "*" selects every member, so the test pass reads all of them.
    const char *all[] = {"*"};
    std::vector<failed_member> failed;
    stuff_call test;
    test.mode = stuff_mode::test;
    test.archive = archive.c_str();
    test.patterns = all;
    test.pattern_count = 1;
    test.context = &failed;
    test.member_done = note_member;
    test.heading = false;
    // Cleared so that a report left from an earlier check is not given as the reason this time.
    caught_report.clear();
    const stuff_result tested = stuff_run(test);
    std::vector<std::string> members;
    // The names are listed only when the archive as a whole could be read. STUFF_BAD_FILES still
    // counts as readable: some members failed, but the directory was read.
    if (tested.status == STUFF_OK || tested.status == STUFF_BAD_FILES) {
        // Copied from the test call so that it uses the same archive and patterns. member_done is
        // cleared so that the list pass records no failures twice.
        stuff_call list = test;
        list.mode = stuff_mode::list;
        list.context = &members;
        list.member_done = nullptr;
        list.list = note_name;
        stuff_run(list);
    }
    util_set_sink(nullptr, PROGRAM);

    if (tested.status != STUFF_OK && tested.status != STUFF_BAD_FILES) {
        f->error(shown,
                 "the archive cannot be read: " +
                     (caught_report.empty() ? "status " + std::to_string(tested.status) : caught_report));
        return;
    }
    for (const failed_member &m : failed)
        f->error(shown, "member " + m.name + ": " + m.reason);
    // The reader's failure count can be larger than the number of failed members it reported. The
    // difference is put down to directory records: failed 3 with 2 members reported gives "1
    // directory record refused".
    if (tested.failed > failed.size())
        f->error(shown, counted(int(tested.failed - failed.size()), "directory record") + " refused");
    if (!names.licence.empty() && !has_member(members, names.licence))
        f->error(shown, "the licence " + names.licence + " is not a member of the archive");
    const std::string no_program =
        "the configuration program " + names.config_program + " is not a member of the archive";
    // A configuration program the description names must be there. The installer's default is only
    // warned about, because the installer passes over it when it is missing.
    if (!names.config_program.empty() && !has_member(members, names.config_program)) {
        if (names.config_named)
            f->error(shown, no_program);
        else
            f->warning(shown, no_program + " (none is offered to run)");
    }
}

// The files of a bundle as they were put in: each one's CRC-32.
void check_bundle_files(const std::string &shown, const std::vector<plat_bundle_file> &files, findings *f)
{
    // Each file is reread through the bundle mounted as drive A:, and its CRC-32 is computed again
    // to compare with the one stored in the bundle's table.
    for (const plat_bundle_file &b : files) {
        const int h = plat_open(("A:\\" + b.name).c_str(), PLAT_O_RDONLY);
        uint32_t crc = 0;
        std::vector<char> buf(65536);
        long got = 0;
        // The loop ends when the open failed, at end of file, or on a read error. A negative got
        // stays set, so the test below can see it.
        while (h >= 0 && (got = plat_read(h, buf.data(), buf.size())) > 0)
            crc = stuff_crc32_more(crc, buf.data(), std::size_t(got));
        if (h >= 0)
            plat_close(h);
        // A file that cannot be opened, a read error and a CRC mismatch are all reported as the
        // same damage.
        if (h < 0 || got < 0 || crc != b.crc)
            f->error(shown + "/" + plat_cp437_to_utf8(b.name), "damaged inside the bundle (CRC-32)");
    }
}

// A folder made for the run, removed with what it holds unless it was put
// in place (path cleared).
struct scratch_folder {
    fs::path path;
    // Removes the folder and everything in it unless path was cleared. Errors are collected in ec
    // and ignored, since a destructor cannot report them.
    ~scratch_folder()
    {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
};

// Every check of one medium: a folder, or a bundle (shown as if its files
// were a folder of that name).
findings check_medium(const std::string &medium)
{
    findings f;
    std::error_code ec;
    // Clears any earlier drive A: so that this check sees only this medium. Both build and bundle
    // call this function, and it unmounts again before it returns.
    plat_unmount_all();
    if (fs::is_directory(medium, ec)) {
        // The folder is mounted by its canonical path.
        if (plat_mount('A', fs::canonical(medium, ec).c_str()) != 0) {
            f.error(medium, plat_strerror(plat_errno));
            return f;
        }
    } else {
        // The bundle's table is read first through a plain descriptor, to tell a bundle from any
        // other file before it is mounted.
        const int h = ::open(medium.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (h < 0) {
            f.error(medium, std::strerror(errno));
            return f;
        }
        std::vector<plat_bundle_file> bundled;
        const int read = plat_bundle_read(h, stuff_crc32, &bundled);
        // plat_errno is taken before the descriptor is closed, so that the close cannot change the
        // error that gets reported.
        const int err = plat_errno;
        ::close(h);
        if (read != 0) {
            // PLAT_ENOTBUNDLE gets its own wording, so a plain file reads as "neither a medium
            // folder nor a bundle" rather than as an I/O error.
            f.error(medium,
                    err == PLAT_ENOTBUNDLE ? "neither a medium folder nor a bundle" : plat_strerror(err));
            return f;
        }
        if (plat_mount_bundle('A', medium.c_str(), stuff_crc32) != 0) {
            f.error(medium, plat_strerror(plat_errno));
            return f;
        }
        // Checked after mounting, because check_bundle_files reads the files back through drive
        // A:.
        check_bundle_files(medium, bundled, &f);
    }

    // The texts, read as the installer reads them: through drive A:.
    std::vector<medium_diag> texts;
    medium_check_texts("A:\\", texts);
    for (medium_diag &d : texts) {
        // Paths the text check reports on drive A: are rewritten into the user's path:
        // "A:\INSTALL.INI" becomes "<medium>/INSTALL.INI".
        if (d.file.compare(0, 3, "A:\\") == 0)
            d.file = medium + "/" + plat_cp437_to_utf8(d.file.substr(3));
        f.diags.push_back(d);
    }
    // The language module's table was the check's: the reader's texts again.
    ml_load_from_text(PROGRAM, stuff_default_texts, 1);
    // What the description names itself (its mistakes are reported above):
    // a name it gives must be there; a default the installer passes over
    // when missing is only worth a warning.
    const std::string unset = "\x01";
    install_desc named;
    // Both fields start as the marker. If one still holds it after parsing, the description did
    // not name it, which lets a name it gives be told apart from the installer's default.
    named.licence = named.config_program = unset;
    // Emptied so that only the files the description lists are checked as supplied.
    named.supplied = {};
    std::string text;
    std::vector<install_desc_problem> problems;
    // If the description cannot be read, parsing is skipped and every name keeps its default. The
    // parse problems are not reported again, since medium_check_texts has already shown them.
    if (install_read_file("A:\\install.ini", &text) == 0)
        install_desc_parse(text, &named, &problems);
    medium_names names;
    names.archive = named.archive;
    // A field left at the marker falls back to the value in a freshly constructed install_desc.
    names.licence = named.licence == unset ? install_desc{}.licence : named.licence;
    names.config_named = named.config_program != unset;
    names.config_program = names.config_named ? named.config_program : install_desc{}.config_program;
    check_archive(medium, names, &f);
    // Every supplied file the description lists must be on drive A:. A missing one is an error
    // reported under the medium's path.
    for (const std::string &s : named.supplied) {
        if (plat_exists(("A:\\" + s).c_str()) != 1)
            f.error(medium + "/" + plat_cp437_to_utf8(s), "the supplied file is not on the medium");
    }
    plat_unmount_all();
    return f;
}

// ---- build -----------------------------------------------------------------

// The diagnostics of a medium built in a scratch folder, with each file
// named as the user gave it.
void name_sources(findings *f, const std::string &scratch, const std::string &medium,
                  const std::vector<std::pair<std::string, std::string>> &sources)
{
    // The prefix includes the trailing slash, so only paths inside the scratch folder are
    // rewritten.
    const std::string prefix = scratch + "/";
    for (medium_diag &d : f->diags) {
        if (d.file.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string name = d.file.substr(prefix.size());
        d.file = medium + "/" + name;
        // Files that came from the user (the languages file, the description and the supplied
        // files) are shown by the path they were given as. Other files, such as the archive and
        // INSTALL, are shown under the medium's final path.
        for (const auto &[member, given] : sources) {
            if (same_name(member, name))
                d.file = given;
        }
    }
}

// The time a file put on the medium keeps: its own, or SOURCE_DATE_EPOCH
// when that is earlier, so that a rebuild from a fresh checkout gives the
// same bytes.
void keep_time(const fs::path &from, const fs::path &to)
{
    struct stat st;
    // If the source cannot be stat'ed, the copy keeps whatever time copying gave it.
    if (::stat(from.c_str(), &st) != 0)
        return;
    // The access time and the modification time are both set to the source's modification time.
    struct timespec times[2] = {st.st_mtim, st.st_mtim};
    if (const char *epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        char *end = nullptr;
        const long long e = std::strtoll(epoch, &end, 10);
        // The variable is used only when it is a whole decimal number, non-negative, and earlier
        // than the file's time. With a file time of 1700000000 and SOURCE_DATE_EPOCH=1600000000,
        // both times become 1600000000; with a larger value, the file's own time stays.
        if (end != epoch && *end == '\0' && e >= 0 && e < st.st_mtim.tv_sec)
            times[0] = times[1] = {time_t(e), 0};
    }
    // A failure here is ignored, so the file keeps the time the copy gave it.
    utimensat(AT_FDCWD, to.c_str(), times, 0);
}

// The folder this program is in.
fs::path own_folder()
{
    std::error_code ec;
    // Reads the Linux /proc link to this process's executable. If that fails, the path is empty
    // and so is its parent.
    return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

// The installer program a medium gets: linked statically, so that it runs
// on any x86-64 Linux. Installed, it is in a folder of its own
// (DRAL_STATIC_INSTALLER, relative to this program's); in the build tree it
// is in installer/.
std::string installer_program()
{
    // A non-empty DRAL_MEDIUM_INSTALLER wins without being checked here. If it names no file, the
    // copy in build_command fails.
    if (const char *given = std::getenv("DRAL_MEDIUM_INSTALLER"); given && *given)
        return given;
    std::error_code ec;
    const fs::path self = own_folder();
    // The installed location is tried first, then the build tree's location. Only regular files
    // count.
    for (const fs::path &p : {self / DRAL_STATIC_INSTALLER, self / "../../installer/dral-install-static"}) {
        if (fs::is_regular_file(p, ec))
            return p.lexically_normal().string();
    }
    // An empty result tells build_command that no installer program was found.
    return {};
}

// Filled from the command line by run: the three file options, -0 as store_only, and the two
// operands.
struct build_options {
    std::string description;
    std::string languages;
    std::vector<std::string> supplied;
    bool store_only = false;
    std::string product;
    std::string medium;
};

// A folder beside path (in the same file system, so that it can be renamed
// into place), made private; empty with why set when it cannot be.
fs::path scratch_beside(const fs::path &path, std::string *why)
{
    fs::path parent = path.parent_path();
    // For a bare name such as "disk1", the parent is empty, so "." is used.
    if (parent.empty())
        parent = ".";
    // For "out/disk1" the template is "out/.disk1.new-XXXXXX". mkdtemp replaces the X's, creates
    // the folder with mode 0700, and rewrites the buffer in place, which is why a writable copy is
    // made.
    std::string templ = (parent / ("." + path.filename().string() + ".new-XXXXXX")).string();
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
        *why = std::string(std::strerror(errno));
        return {};
    }
    return name.data();
}

int build_command(const build_options &o)
{
    std::error_code ec;
    if (!fs::is_directory(o.product, ec)) {
        say_error(o.product + ": not a folder");
        return STATUS_USAGE;
    }
    fs::path medium = fs::path(o.medium).lexically_normal();
    // lexically_normal leaves "disk1/" with an empty filename, so the trailing slash is dropped by
    // taking the parent, which gives "disk1".
    if (medium.filename().empty())
        medium = medium.parent_path();
    const bool replaces_empty = fs::is_directory(medium, ec) && fs::is_empty(medium, ec);
    // symlink_status is used so that a link, even a dangling one, counts as existing and is never
    // replaced.
    if (fs::exists(fs::symlink_status(medium, ec)) && !replaces_empty) {
        say_error(o.medium + ": exists and is not an empty folder; a medium is made new");
        return STATUS_USAGE;
    }
    const std::string program = installer_program();
    if (program.empty()) {
        say_error("the installer program " +
                  (own_folder() / DRAL_STATIC_INSTALLER).lexically_normal().string() +
                  " is not there; name it with DRAL_MEDIUM_INSTALLER");
        return STATUS_USAGE;
    }
    // The description may name the archive and the language file otherwise.
    install_desc desc;
    // The description is parsed only to learn the archive and language file names. Without one,
    // desc keeps its defaults.
    if (!o.description.empty()) {
        std::ifstream in(o.description, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<install_desc_problem> problems;
        install_desc_parse(text, &desc, &problems);  // its mistakes are for the check to show
    }
    // Every file given must exist before anything is made.
    std::vector<std::pair<std::string, std::string>> sources;  // name on the medium, as given
    if (!o.languages.empty())
        sources.emplace_back(desc.languages, o.languages);
    if (!o.description.empty())
        sources.emplace_back(DESCRIPTION, o.description);
    for (const std::string &s : o.supplied) {
        const std::string name = fs::path(s).filename().string();
        const bool taken = std::any_of(sources.begin(), sources.end(),
                                       [&](const auto &p) { return same_name(p.first, name); });
        // A supplied file goes on the medium by its base name, so a/X.DAT and b/x.dat clash: the
        // second is refused, as is any name that matches the archive or INSTALL, or that is no
        // valid DOS name.
        if (taken || same_name(name, desc.archive) || same_name(name, INSTALLER) || !plat_dos_name_ok(name)) {
            say_error(s + ": cannot be supplied under the name " + name + " (taken, or no DOS name)");
            return STATUS_USAGE;
        }
        sources.emplace_back(name, s);
    }
    // Every source is checked before the scratch folder is made, so a missing file leaves nothing
    // behind.
    for (const auto &[name, given] : sources) {
        if (!fs::is_regular_file(given, ec)) {
            say_error(given + ": not a file");
            return STATUS_USAGE;
        }
    }

    std::string why;
    scratch_folder scratch;
    // From here on, any early return removes the scratch folder through its destructor.
    scratch.path = scratch_beside(medium, &why);
    if (scratch.path.empty()) {
        say_error(o.medium + ": no folder can be made beside it: " + why);
        return STATUS_ERRORS;
    }

    // The archive: the product's files named from its folder down.
    plat_unmount_all();
    // The scratch folder is mounted as drive A: so that the archive writer can be given the DOS
    // path "A:\" followed by the archive name.
    if (plat_mount('A', scratch.path.c_str()) != 0) {
        say_error(scratch.path.string() + ": " + plat_strerror(plat_errno));
        return STATUS_ERRORS;
    }
    zub_write_list list;
    zub_write_stats stats;
    int w = zub_write_begin(&list, ("A:\\" + desc.archive).c_str(), false, o.store_only);
    if (w == ZUB_W_OK)
        w = zub_write_add(&list, fs::canonical(o.product, ec).string(), o.product, "");
    // Finishes the archive only if beginning and adding both succeeded. Otherwise the partial
    // archive is discarded and the earlier error code is kept.
    w = w == ZUB_W_OK ? zub_write_finish(&list, &stats) : (zub_write_discard(&list), w);
    plat_unmount_all();
    if (w != ZUB_W_OK) {
        // The reason from finishing is used when there is one, and the list's own reason
        // otherwise.
        const std::string text = !stats.why.empty() ? stats.why : list.why;
        say_error(o.product + ": the installation archive cannot be made: " + text);
        return STATUS_ERRORS;
    }

    for (const auto &[name, given] : sources) {
        const fs::path to = scratch.path / name;
        if (!fs::copy_file(given, to, ec)) {
            say_error(given + ": " + ec.message());
            return STATUS_ERRORS;
        }
        keep_time(given, to);
    }
    const fs::path install = scratch.path / INSTALLER;
    if (!fs::copy_file(program, install, ec)) {
        say_error(program + ": " + ec.message());
        return STATUS_ERRORS;
    }
    // Gives INSTALL mode 0755, so that anyone can run the installer program.
    fs::permissions(install,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);
    keep_time(program, install);

    // The scratch folder is checked just as a finished medium would be. name_sources then changes
    // each reported path into the name the user knows.
    findings f = check_medium(scratch.path.string());
    name_sources(&f, scratch.path.string(), medium.string(), sources);
    if (!f.diags.empty())
        print_findings(f);
    if (f.errors() > 0) {
        say_error(o.medium + ": not written, the medium has errors");
        return STATUS_ERRORS;
    }

    // The medium appears whole: the finished folder takes its name at once.
    const mode_t mask = umask(0);
    umask(mask);
    ::chmod(scratch.path.c_str(), 0777 & ~mask);
    // An empty folder that is already there is replaced by rename. Otherwise RENAME_NOREPLACE
    // makes the move fail if something took the name since the earlier test.
    const int moved = replaces_empty ? std::rename(scratch.path.c_str(), medium.c_str())
                                     : renameat2(AT_FDCWD, scratch.path.c_str(), AT_FDCWD, medium.c_str(),
                                                 RENAME_NOREPLACE);
    if (moved != 0) {
        say_error(o.medium + ": " + std::strerror(errno));
        return STATUS_ERRORS;
    }
    // Cleared so that the destructor leaves the finished medium in place.
    scratch.path.clear();
    say_out(o.medium + ": " + counted(int(stats.members.size()), "member") + " in " +
            plat_cp437_to_utf8(desc.archive) + ", " + std::to_string(sources.size() + 2) + " files\n");
    return STATUS_OK;
}

// ---- bundle ----------------------------------------------------------------

// Writes all of n bytes; false with errno set.
bool write_all(int fd, const void *data, std::size_t n)
{
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        const ssize_t put = ::write(fd, p, n);
        // A write cut short by a signal is tried again. Any other failure, or a return of 0, ends
        // with false.
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        p += put;
        n -= std::size_t(put);
    }
    return true;
}

// Copies what handle h (of the layer) holds to fd; its CRC-32 into *crc.
bool copy_handle(int h, int fd, uint64_t *size, uint32_t *crc)
{
    // Reads in 64 KiB pieces. The CRC-32 continues across pieces, and *size counts the bytes
    // copied.
    std::vector<char> buf(1 << 16);
    *size = 0;
    *crc = 0;
    for (;;) {
        const long got = plat_read(h, buf.data(), buf.size());
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        *crc = stuff_crc32_more(*crc, buf.data(), std::size_t(got));
        *size += uint64_t(got);
        if (!write_all(fd, buf.data(), std::size_t(got)))
            return false;
    }
}

// A file being written beside its name, removed unless it is put in place.
struct pending_output {
    // temp names the file being written and fd is its open descriptor. The destructor closes the
    // descriptor and unlinks the file unless each has been handed over.
    std::string temp;
    int fd = -1;
    ~pending_output()
    {
        if (fd >= 0)
            ::close(fd);
        if (!temp.empty())
            ::unlink(temp.c_str());
    }
};

int bundle_command(const std::string &medium, const std::string &output)
{
    std::error_code ec;
    if (!fs::is_directory(medium, ec)) {
        say_error(medium + ": not a medium folder");
        return STATUS_USAGE;
    }
    // A bundle is made only from a medium that passes the full check. The findings are printed
    // even when there are only warnings.
    findings f = check_medium(medium);
    if (!f.diags.empty())
        print_findings(f);
    if (f.errors() > 0) {
        say_error(output + ": not written, the medium has errors");
        return STATUS_ERRORS;
    }
    const fs::path program = fs::path(medium) / INSTALLER;
    if (!fs::is_regular_file(program, ec)) {
        say_error(program.string() + ": no installer program on the medium");
        return STATUS_ERRORS;
    }

    // check_medium unmounted drive A:, so the medium is mounted again to list and copy its files.
    plat_unmount_all();
    std::vector<plat_findrec> entries;
    // Hidden and system files are listed as well, along with folders, so that any folder on the
    // medium stops the bundle.
    if (plat_mount('A', fs::canonical(medium, ec).c_str()) != 0 ||
        plat_listdir("A:\\", PLAT_A_HIDDEN | PLAT_A_SYSTEM | PLAT_A_DIR, &entries) != 0) {
        say_error(medium + ": " + plat_strerror(plat_errno));
        return STATUS_ERRORS;
    }
    for (const plat_findrec &e : entries) {
        if (e.attr & PLAT_A_DIR) {
            say_error(medium + "/" + plat_cp437_to_utf8(e.name) + ": a folder; a medium holds files only");
            return STATUS_ERRORS;
        }
    }

    pending_output out;
    // The temporary file sits beside OUTPUT, so that the final rename stays within one file
    // system. mkstemp creates it with mode 0600; fchmod widens that later.
    std::string temp =
        (fs::path(output).parent_path().empty() ? fs::path(".") : fs::path(output).parent_path()) /
        ("." + fs::path(output).filename().string() + ".new-XXXXXX");
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    out.fd = mkstemp(name.data());
    if (out.fd < 0) {
        say_error(output + ": " + std::strerror(errno));
        return STATUS_ERRORS;
    }
    out.temp = name.data();

    // Prefers the platform layer's error. When plat_errno is 0, it falls back to errno, as for
    // writes to the output.
    auto fail = [&](const std::string &what) {
        say_error(what + ": " + (plat_errno ? plat_strerror(plat_errno) : std::strerror(errno)));
        return STATUS_ERRORS;
    };
    std::vector<plat_bundle_file> files;
    uint64_t at = 0;
    uint32_t crc = 0;
    // The installer program is copied first, so the output begins as that program. first records
    // the offset where the medium's files begin.
    const int prog = plat_open((std::string("A:\\") + INSTALLER).c_str(), PLAT_O_RDONLY);
    if (prog < 0 || !copy_handle(prog, out.fd, &at, &crc)) {
        if (prog >= 0)
            plat_close(prog);
        return fail(program.string());
    }
    plat_close(prog);
    const uint64_t first = at;
    for (const plat_findrec &e : entries) {
        // INSTALL is skipped here because its bytes already start the output.
        if (same_name(e.name, INSTALLER))
            continue;
        plat_bundle_file b;
        b.name = e.name;
        // Each file's offset is the running end of the output. For example, an installer of 1000
        // bytes followed by a 200-byte file puts the next file at 1200.
        b.offset = at;
        b.date = e.date;
        b.time = e.time;
        // Only the read-only, hidden, system and archive flags are carried into the table.
        b.attr = e.attr & (PLAT_A_RDONLY | PLAT_A_HIDDEN | PLAT_A_SYSTEM | PLAT_A_ARCH);
        // Cleared so that a failure of the plain write, which sets only errno, is reported through
        // errno.
        plat_errno = 0;
        const int h = plat_open((std::string("A:\\") + e.name).c_str(), PLAT_O_RDONLY);
        const bool copied = h >= 0 && copy_handle(h, out.fd, &b.size, &b.crc);
        if (h >= 0)
            plat_close(h);
        if (!copied)
            return fail(medium + "/" + plat_cp437_to_utf8(e.name));
        at += b.size;
        files.push_back(std::move(b));
    }
    plat_unmount_all();
    // The table of files, built from their list and from the start and end offsets, is appended as
    // the tail of the output.
    const std::string tail = plat_bundle_tail(files, first, at, stuff_crc32);
    const mode_t mask = umask(0);
    umask(mask);
    // The file is given the usual mode for new files and flushed to disk before the rename makes
    // it appear under OUTPUT.
    if (!write_all(out.fd, tail.data(), tail.size()) || ::fchmod(out.fd, 0777 & ~mask) != 0 ||
        ::fsync(out.fd) != 0)
        return fail(output);
    // The descriptor is taken out of the guard before closing, so the destructor cannot close it a
    // second time.
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0 || std::rename(out.temp.c_str(), output.c_str()) != 0)
        return fail(output);
    out.temp.clear();
    say_out(output + ": the installer with " + counted(int(files.size()), "file") + " of " + medium + "\n");
    return STATUS_OK;
}

// ---- the command line ------------------------------------------------------

int usage_error(const std::string &why)
{
    say_error(why + "\nTry 'dral-medium --help'");
    return STATUS_USAGE;
}

int run(int argc, char **argv)
{
    // The program's own name is left out, so args[0] is the command.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage_error("a command is needed: build, check or bundle");
    const std::string command = args[0];
    if (command == "--help") {
        say_out(usage_text);
        return STATUS_OK;
    }
    if (command == "--version") {
        say_out(std::string(PROGRAM) + " " DRAL_VERSION "\n");
        return STATUS_OK;
    }
    std::vector<std::string> rest;
    build_options b;
    for (std::size_t i = 1; i < args.size(); i++) {
        const std::string &a = args[i];
        // The three file options take a value and are accepted only for build. Given to another
        // command, they are unknown options.
        const bool takes = a == "--description" || a == "--languages" || a == "--supplied";
        if (command == "build" && takes) {
            if (i + 1 >= args.size())
                return usage_error(a + " needs a file");
            const std::string &v = args[++i];
            if (a == "--description")
                b.description = v;
            else if (a == "--languages")
                b.languages = v;
            else
                b.supplied.push_back(v);
        } else if (command == "build" && a == "-0") {
            b.store_only = true;
        } else if (a == "--") {
            rest.insert(rest.end(), args.begin() + long(i) + 1, args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error("unknown option " + a + " for " + command);
        } else {
            rest.push_back(a);
        }
    }
    if (command == "check") {
        if (rest.size() != 1)
            return usage_error("check takes one medium");
        // The summary line is printed even for a clean medium, as "0 errors, 0 warnings".
        const findings f = check_medium(rest[0]);
        print_findings(f);
        return f.errors() > 0 ? STATUS_ERRORS : STATUS_OK;
    }
    if (command == "build") {
        if (rest.size() != 2)
            return usage_error("build takes PRODUCT_DIR and MEDIUM_DIR");
        b.product = rest[0];
        b.medium = rest[1];
        return build_command(b);
    }
    if (command == "bundle") {
        if (rest.size() != 2)
            return usage_error("bundle takes MEDIUM_DIR and OUTPUT");
        return bundle_command(rest[0], rest[1]);
    }
    return usage_error("unknown command " + command);
}

}  // namespace

int main(int argc, char **argv)
{
    // Sets up the console and loads the reader's texts into the language module before any command
    // runs.
    util_console_mode(PROGRAM);
    ml_load_from_text(PROGRAM, stuff_default_texts, 1);
    // Only running out of memory is caught. It is turned into a message and status 1.
    try {
        const int status = run(argc, argv);
        plat_stdout_flush();
        return status;
    } catch (const std::bad_alloc &) {
        say_error("memory ran out");
        return STATUS_ERRORS;
    }
}
