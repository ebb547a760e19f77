// The run's record (--log) and what must be settled before the run starts:
// the log opened, the medium mounted.
#include "installer/install.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/stuff.h"
#include "util/util.h"
#include "platform/platform.h"

namespace {

int log_handle = -1;

// Reports not yet in the log: those that come before a failed member's end
// are its reason; any others get lines of their own before the next line.
std::vector<std::string> pending_reports;

// One line of the log: code page 437 becomes UTF-8, control bytes (line
// ends of a report among them) a caret form, so that one call is one line.
std::string log_line(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    std::string visible;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            visible += '^';
            visible += c == 0x7F ? '?' : static_cast<char>(c + '@');
        } else {
            visible += ch;
        }
    }
    return plat_cp437_to_utf8(visible) + "\n";
}

void write_line(std::string_view text)
{
    // A log that stops taking lines (a full disk) must not stop the
    // installation it records.
    plat_host_append(log_handle, log_line(text));
}

void flush_reports()
{
    for (const std::string &report : pending_reports)
        write_line(report);
    pending_reports.clear();
}

void log_report(char letter, const char *text)
{
    const char *word = letter == 'w' ? "warning" : letter == 'f' ? "abend" : "error";
    pending_reports.push_back(std::string(word) + ": " + text);
}

// The reader's progress: before a member (done false) and after it, with
// out_name the path it was tested or written as; it came out whole when no
// failure was counted in between.
void log_member(bool done, uint32_t size)
{
    static uint32_t bad_before;
    if (!done) {
        bad_before = bad_count;
        return;
    }
    bool ok = bad_count == bad_before;
    char shown[STUFF_NAME_SIZE * 2];
    stuff_shown_name(out_name, shown, sizeof shown);
    const char *what = stuff_mode == 'x' ? "extracted" : "tested";
    if (ok) {
        if (stuff_mode != 'x')
            return;
        flush_reports();
        install_log("%s %s, %lu bytes: ok", what, shown, static_cast<unsigned long>(size));
        return;
    }
    // The line names the member once: a report that begins with its name
    // (as unattended reports do) gives only what it says of it.
    const std::string own = std::string(shown) + ": ";
    std::string reason;
    for (std::string &report : pending_reports) {
        std::string said = report.substr(report.find(": ") + 2);
        if (said.compare(0, own.size(), own) == 0)
            said.erase(0, own.size());
        reason += (reason.empty() ? "" : "; ") + said;
    }
    pending_reports.clear();
    while (!reason.empty() && reason.back() == '\n')
        reason.pop_back();
    install_log("%s %s, %lu bytes: failed: %s", what, shown, static_cast<unsigned long>(size),
                reason.empty() ? "unknown" : reason.c_str());
}

void log_exit_status(int status)
{
    install_log("exit status %d", status);
}

}  // namespace

void install_log(const char *fmt, ...)
{
    if (log_handle < 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    std::string text;
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    if (n > 0) {
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), fmt, again);
        text.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    va_end(ap);
    flush_reports();
    write_line(text);
}

int install_prepare(std::string *why)
{
    if (!install_opts.log.empty()) {
        log_handle = plat_host_append_open(install_opts.log.c_str());
        if (log_handle < 0) {
            *why = "cannot open the log " + install_opts.log + ": " + plat_strerror(plat_errno);
            return INSTALL_FAILED;
        }
        std::string medium = install_opts.medium;
        if (medium.empty()) {
            // The program's own folder, as the host names it.
            std::string program = plat_program_path();
            std::size_t cut = program.find_last_of("\\:");
            program.resize(cut == std::string::npos ? 0 : cut + 1);
            if (plat_host_path(program.c_str(), &medium) != 0)
                medium = program;
        }
        install_log("%s %s %s: medium %s; options: %s", plat_utc_now_text().c_str(),
                    INSTALL_PROGRAM, INSTALL_VERSION, medium.c_str(),
                    install_opts.given.empty() ? "none" : install_opts.given.c_str());
        plat_on_exit(log_exit_status);
        util_report_observer(log_report);
        stuff_view.progress = log_member;
    }
    if (!install_opts.medium.empty() && plat_mount('A', install_opts.medium.c_str()) != 0) {
        *why = "the medium " + install_opts.medium + " cannot be used: " + plat_strerror(plat_errno);
        install_log("%s", why->c_str());
        return INSTALL_FAILED;
    }
    return 0;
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
    util_report_observer(nullptr);
    stuff_view.progress = nullptr;
    pending_reports.clear();
    plat_host_close(log_handle);
    log_handle = -1;
}
