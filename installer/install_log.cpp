// The run's record (--log) and what must be settled before the run starts:
// the log opened, the medium mounted and found to be one.
#include "installer/install.h"
#include "installer/install_desc.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/stuff.h"
#include "util/util.h"
#include "platform/platform.h"

namespace {

// The run's record: one per process, as the log is.
struct log_record {
    int handle = -1;
    // The errno of the first write or close the log refused; the log takes
    // no more lines after it, and the run's status becomes a failure.
    int failed = 0;
    bool failure_said = false;
    // Reports not yet in the log: those that come before a failed member's
    // end are its reason; any others get lines of their own before the next
    // line.
    std::vector<std::string> pending_reports;
    // The medium as a host folder, and the destination as settled (its DOS
    // path, member paths are logged relative to it; its host folder).
    std::string medium;
    std::string dest_dos;
    std::string dest_host;
    std::string language;  // as --lang takes it: the name in UTF-8, else the number
    bool installed = false;
    bool recipe_written = false;
};
log_record record;

// One line of the log: code page 437 becomes UTF-8, control bytes (line
// ends of a report among them) a caret form, so that one call is one line.
std::string log_line(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    // Two columns at most for each byte, and the NUL.
    std::string visible(2 * text.size() + 1, '\0');
    stuff_shown_bytes(text.data(), text.size(), visible.data(), visible.size());
    return plat_cp437_to_utf8(visible.c_str()) + "\n";
}

// The message of a log that cannot be written, on standard error: at once
// without a screen, else once the terminal is given back at the end.
void say_log_failure()
{
    if (record.failed == 0 || record.failure_said)
        return;
    record.failure_said = true;
    std::string text = INSTALL_PROGRAM ": error: cannot write the log " + install_opts.log + ": " +
                       plat_strerror(record.failed) + "\n";
    plat_stderr_write(text.data(), text.size());
}

// Bytes as they are: the caller made them the log's UTF-8 line.
void write_raw(std::string_view bytes)
{
    if (record.handle < 0 || record.failed != 0)
        return;
    // A log that stops taking lines (a full disk) must not stop the
    // installation it records; the run ends as failed and says why.
    if (plat_host_append(record.handle, bytes) != 0) {
        record.failed = plat_errno;
        if (install_opts.unattended)
            say_log_failure();
    }
}

void write_line(std::string_view text)
{
    write_raw(log_line(text));
}

void flush_reports()
{
    for (const std::string &report : record.pending_reports)
        write_line(report);
    record.pending_reports.clear();
}

void log_report(char letter, std::string_view, std::string_view text)
{
    const char *word = util_severity_word(letter);
    if (!word)  // a letter no severity has is logged as an error
        word = "error";
    record.pending_reports.push_back(std::string(word) + ": " + std::string(text));
}

// The log's tee beside the screen or the console: it takes the reports (a
// failed member's reason among them), not the output.
const util_sink LOG_TEE = {log_report, nullptr};

// A path under the destination as relative to it: the destination's DOS
// form depends on the drives of the run, its members' places do not.
std::string below_destination(const std::string &path)
{
    const std::string &dest = record.dest_dos;
    if (!dest.empty() && path.size() > dest.size() && path.compare(0, dest.size(), dest) == 0)
        return path.substr(dest.size());
    return path;
}

// A value for a POSIX shell that stays one word and runs nothing: in single
// quotes; a value with control bytes in bash's $'...' with those bytes as
// \xHH, so the line stays one line.
std::string shell_quoted(std::string_view value)
{
    bool control = false;
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        control = control || c < 0x20 || c == 0x7F;
    }
    std::string out = control ? "$'" : "'";
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        if (!control) {
            out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        } else if (c < 0x20 || c == 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            if (ch == '\\' || ch == '\'')
                out += '\\';
            out += ch;
        }
    }
    return out + "'";
}

// The last lines of a completed installation: the unattended command line
// that repeats it on another machine (the medium, the language, the
// destination as a host folder, the answers), after a comment that says so.
void write_recipe(bool run_config)
{
    if (!record.installed || record.recipe_written || record.dest_host.empty() || record.language.empty())
        return;
    record.recipe_written = true;
    const std::string &language = record.language;
    std::string command = INSTALL_PROGRAM " --unattended --accept-licence --medium " +
                          shell_quoted(record.medium) + " --lang " + shell_quoted(language) + " --dest " +
                          shell_quoted(record.dest_host);
    if (run_config)
        command += " --run-config";
    flush_reports();
    write_raw("# the unattended command line that repeats this installation:\n" + command + "\n");
}

// The log's end: the status, the recipe of a completed installation, the
// close. A log that could not be written makes a run that went well a
// failure; a failure keeps its own status.
int log_exit_status(int status)
{
    install_log("exit status %d", status);
    write_recipe(install_opts.unattended && install_opts.run_config);
    plat_signal_record(-1, {});
    if (plat_host_close(record.handle) != 0 && record.failed == 0)
        record.failed = plat_errno;
    record.handle = -1;
    say_log_failure();
    return record.failed != 0 && status == INSTALL_OK ? INSTALL_FAILED : status;
}

// The header: when, what, from which medium, with which options; then the
// drives in force (none when they could not be set up).
void write_header()
{
    record.medium = install_opts.medium;
    if (record.medium.empty()) {
        // The program's own folder, as the host names it.
        std::string program = plat_program_path();
        std::size_t cut = program.find_last_of("\\:");
        program.resize(cut == std::string::npos ? 0 : cut + 1);
        if (program.empty() || plat_host_path(program.c_str(), &record.medium) != 0)
            record.medium = program.empty() ? "the installer's own folder" : program;
    }
    install_log("%s %s %s: medium %s; options: %s", plat_utc_now_text().c_str(), INSTALL_PROGRAM,
                INSTALL_VERSION, record.medium.c_str(),
                install_opts.given.empty() ? "none" : install_opts.given.c_str());
    std::string drives;
    for (char letter = 'A'; letter <= 'Z'; letter++) {
        const char root[] = {letter, ':', '\\', '\0'};
        std::string host;
        if (plat_host_path(root, &host) == 0)
            drives += (drives.empty() ? "" : ", ") + std::string(root, 2) + " " + host;
    }
    install_log("drives: %s", drives.empty() ? "none" : drives.c_str());
}

// From the log's open on: the exit status at every end, a signal's too.
void watch_the_run()
{
    plat_on_exit(log_exit_status);
    plat_signal_record(record.handle, "exit status: ended by signal ");
    util_set_tee(&LOG_TEE);
}

}  // namespace

void install_log(const char *fmt, ...)
{
    if (record.handle < 0 || record.failed != 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::string text = util_vformat(fmt, ap);
    va_end(ap);
    flush_reports();
    write_line(text);
}

int install_log_open(std::string *why)
{
    if (install_opts.log.empty() || record.handle >= 0)
        return 0;
    record.handle = plat_host_append_open(install_opts.log.c_str());
    if (record.handle < 0) {
        *why = "cannot open the log " + install_opts.log + ": " + plat_strerror(plat_errno);
        return INSTALL_FAILED;
    }
    return 0;
}

void install_log_failed_start(const std::string &why)
{
    if (record.handle < 0)
        return;
    write_header();
    install_log("%s", why.c_str());
    watch_the_run();
}

int install_prepare(std::string *why)
{
    int status = install_log_open(why);
    if (status != 0)
        return status;
    if (record.handle >= 0)
        watch_the_run();
    // The medium is a folder, or a bundle (an installer with its medium).
    const char *medium = install_opts.medium.c_str();
    if (!install_opts.medium.empty() && plat_mount('A', medium) != 0 &&
        (plat_errno != ENOTDIR || plat_mount_bundle('A', medium, stuff_crc32) != 0)) {
        *why = "the medium " + install_opts.medium + " cannot be used: " + plat_strerror(plat_errno);
        if (record.handle >= 0)
            write_header();
        install_log("%s", why->c_str());
        return INSTALL_FAILED;
    }
    if (record.handle >= 0)
        write_header();
    // A medium holds at least the archive, the language file or a
    // description (which may name the other two otherwise); a folder with
    // none (the installed program's own, say) is no medium at all.
    std::string dir = install_program_path();
    dir.resize(dir.find_last_of("\\:") + 1);
    if (!plat_exists((dir + "DRALDATA.ZUB").c_str()) && !plat_exists((dir + "install.ml").c_str()) &&
        !plat_exists((dir + INSTALL_DESC_FILE).c_str())) {
        std::string host;
        if (plat_host_path(dir.c_str(), &host) != 0)
            host = dir;
        *why = "no installation medium (DRALDATA.ZUB, install.ml) in " + host;
        *why += install_opts.medium.empty() ? ", the installer's own folder; name one with --medium DIR" : "";
        install_log("%s", why->c_str());
        return INSTALL_FAILED;
    }
    return 0;
}

void install_log_language(int number, const char *name)
{
    record.language = name && *name ? plat_cp437_to_utf8(name) : std::to_string(number);
    install_log("language: %d %s", number, name ? name : "");
}

void install_log_destination(const char *dest_dir, const char *state)
{
    record.dest_dos = dest_dir;
    if (plat_host_path(dest_dir, &record.dest_host) != 0)
        record.dest_host.clear();
    // Trailing separator dropped: the host folder as a person names it.
    while (record.dest_host.size() > 1 && record.dest_host.back() == '/')
        record.dest_host.pop_back();
    if (record.dest_host.empty())
        install_log("destination %s: %s", dest_dir, state);
    else
        install_log("destination %s: %s; host folder %s", dest_dir, state, record.dest_host.c_str());
}

void install_log_member_start()
{
    flush_reports();
}

void install_log_member(stuff_mode mode, const stuff_member_result &r)
{
    const std::string shown = below_destination(r.shown);
    if (r.outcome != stuff_outcome::failed) {
        if (mode != stuff_mode::extract)
            return;
        flush_reports();
        install_log("extracted %s, %lu bytes: ok", shown.c_str(), static_cast<unsigned long>(r.size));
        return;
    }
    // The member's reports are its reason, said once on its line. Failures
    // begin with their own word: a count of "extracted" lines is a count of
    // members in place.
    record.pending_reports.clear();
    install_log("failed to %s %s, %lu bytes: %s", mode == stuff_mode::extract ? "extract" : "test",
                shown.c_str(), static_cast<unsigned long>(r.size), r.reason[0] ? r.reason : "unknown");
}

void install_log_installed(const char *dest_dir)
{
    record.installed = true;
    install_log("installed into %s", dest_dir);
}

void install_log_before_program()
{
    write_recipe(true);
}

const char *install_program_path()
{
    // The medium's root, where the installer finds its files; the name
    // after the last '\' is never used.
    return install_opts.medium.empty() ? plat_program_path() : "A:\\";
}

void install_log_close()
{
    plat_on_exit(nullptr);
    plat_signal_record(-1, {});
    util_set_tee(nullptr);
    plat_host_close(record.handle);
    record = log_record{};
}
