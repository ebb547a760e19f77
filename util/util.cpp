// Message reporting and output through the bound sink and its tee, the
// console's sink, the language module's diagnostics, and the one allocator.
#include "util/util.h"

#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>

namespace {

long alloc_fail_countdown = 0;  // util_alloc_fail_at

// The reporter: one per process, as its standard output is.
struct reporter_state {
    const util_sink *sink = nullptr;  // nullptr: the bare output
    const util_sink *tee = nullptr;
    const char *program = "";
};
reporter_state reporter;

// util_console_mode
struct console_state {
    std::string program;
    bool line_open = false;     // standard output's last text did not end a line
    bool line_ended = false;    // a report ended it; the caller's "\n" is due
    bool muted = false;         // output writes nothing (util_console_mute)
    bool utf8 = true;           // text leaves as UTF-8, else in the locale's charset
};
console_state console;

// A report's head for its letter; a letter no severity has still gets a
// head, one that rings.
const char *severity_word(char letter)
{
    const char *word = util_severity_word(letter);
    return word ? word : "\a???";
}

void stdout_text(std::string_view text)
{
    plat_stdout_write(text.data(), text.size());
}

// ---- the bare output: no sink bound ----

void bare_report(char, std::string_view, std::string_view text)
{
    stdout_text(text);
}

int bare_output(util_output_kind kind, std::string_view text)
{
    if (kind != UTIL_OUT_STREAM)
        stdout_text(text);
    return static_cast<int>(text.size());
}

const util_sink BARE_SINK = {bare_report, bare_output};

// ---- the console ----

std::string console_text(std::string_view text)
{
    return console.utf8 ? plat_cp437_to_utf8(text) : plat_cp437_to_host(text);
}

void console_stderr(std::string_view text)
{
    std::string host = console_text(text);
    plat_stderr_write(host.data(), host.size());
}

// stdout and stderr may be one terminal, so a report never starts in the
// middle of a progress line ("Testing: A.TXT  ").
void console_stdout(std::string_view text)
{
    if (console.muted)
        return;
    if (console.line_ended && !text.empty() && text[0] == '\n')
        text.remove_prefix(1);
    console.line_ended = false;
    if (text.empty())
        return;
    std::string host = console_text(text);
    plat_stdout_write(host.data(), host.size());
    console.line_open = text.back() != '\n';
}

void console_report(char, std::string_view head, std::string_view text)
{
    if (console.line_open) {
        plat_stdout_write("\n", 1);
        console.line_open = false;
        console.line_ended = true;
    }
    std::string whole(head);
    whole += text;
    console_stderr(whole);
}

int console_output(util_output_kind kind, std::string_view text)
{
    if (kind == UTIL_OUT_DIAGNOSTIC)
        console_stderr(text);
    else
        console_stdout(text);
    return static_cast<int>(text.size());
}

const util_sink CONSOLE_SINK = {console_report, console_output};

// ---- one path for every report and output ----

const util_sink &bound()
{
    return reporter.sink ? *reporter.sink : BARE_SINK;
}

void emit_report(char letter, std::string_view text)
{
    std::string head = std::string(reporter.program) + ": " + severity_word(letter) + ": ";
    if (reporter.tee && reporter.tee->report)
        reporter.tee->report(letter, head, text);
    if (bound().report)
        bound().report(letter, head, text);
}

int emit_output(util_output_kind kind, std::string_view text)
{
    if (reporter.tee && reporter.tee->output)
        reporter.tee->output(kind, text);
    return bound().output ? bound().output(kind, text) : static_cast<int>(text.size());
}

// ---- the allocator ----

bool seam_fires()
{
    return alloc_fail_countdown > 0 && --alloc_fail_countdown == 0;
}

void *out_of_memory(const char *call, std::size_t size, const util_alloc_policy *policy)
{
    if (!policy)
        return nullptr;
    policy->say(call, size);
    plat_exit(policy->exit_status);
}

void say_util_abend(const char *, std::size_t size)
{
    util_report("ffailed to allocate %li bytes\n", static_cast<long>(size));
}

// The installer's own memory (and every tool's built on the base).
const util_alloc_policy UTIL_FATAL = {126, say_util_abend};

}  // namespace

std::string util_vformat(const char *fmt, va_list ap)
{
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), fmt, again);
        text.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return text;
}

void util_set_sink(const util_sink *sink, const char *program)
{
    reporter.sink = sink;
    reporter.program = program ? program : "";
}

void util_bound_sink(const util_sink **sink, const char **program)
{
    *sink = reporter.sink;
    *program = reporter.program;
}

void util_set_tee(const util_sink *tee)
{
    reporter.tee = tee;
}

void util_console_mode(const char *program_name, bool utf8)
{
    console = console_state{};
    if (program_name) {
        console.program = program_name;
        console.utf8 = utf8;
        util_set_sink(&CONSOLE_SINK, console.program.c_str());
    } else if (reporter.sink == &CONSOLE_SINK) {
        util_set_sink(nullptr, nullptr);
    }
}

void util_console_mute(bool mute)
{
    console.muted = mute;
}

const char *util_severity_word(char letter)
{
    switch (letter) {
    case 'e':
        return "error";
    case 'w':
        return "warning";
    case 'f':
        return "abend";
    default:
        return nullptr;
    }
}

void util_vreport(const char *msg, va_list ap)
{
    // The letter is stepped over whatever it was; an empty message is
    // never passed, but would only report the head.
    const char *rest = msg[0] ? msg + 1 : msg;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"  // msg's format, after its letter
    std::string text = util_vformat(rest, ap);
#pragma GCC diagnostic pop
    emit_report(msg[0], text);
}

void util_report(const char *msg, ...)
{
    va_list ap;
    va_start(ap, msg);
    util_vreport(msg, ap);
    va_end(ap);
}

void util_report_text(const char *text)
{
    emit_report(text[0], text[0] ? text + 1 : text);
}

void util_stdout_text(const char *text)
{
    emit_output(UTIL_OUT_STDOUT, text);
}

int out_printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text = util_vformat(fmt, ap);
    va_end(ap);
    return emit_output(UTIL_OUT_STREAM, text);
}

int ml_printf(long msg_class, const char *fmt, ...)
{
    (void)msg_class;  // the class tells nothing here
    va_list ap;
    va_start(ap, fmt);
    std::string text = util_vformat(fmt, ap);
    va_end(ap);
    emit_output(UTIL_OUT_DIAGNOSTIC, text);
    return static_cast<int>(text.size());
}

void util_alloc_fail_at(long n)
{
    alloc_fail_countdown = n > 0 ? n : 0;
}

void *util_mem_alloc(std::size_t size, const util_alloc_policy *policy)
{
    // The seam counts every request, one of 0 bytes too.
    bool forced_failure = seam_fires();
    void *block = size > 0 && !forced_failure ? std::malloc(size) : nullptr;
    return block ? block : out_of_memory("malloc", size, policy);
}

void *util_mem_realloc(void *block, std::size_t size, const util_alloc_policy *policy)
{
    bool forced_failure = seam_fires();
    void *moved = size > 0 && !forced_failure ? std::realloc(block, size) : nullptr;
    return moved ? moved : out_of_memory("realloc", size, policy);
}

void *util_alloc(std::size_t size, int mode)
{
    void *block = util_mem_alloc(size, mode == ALLOC_FATAL ? &UTIL_FATAL : nullptr);
    if (!block)
        util_report("wfailed to allocate %li bytes; continued\n", static_cast<long>(size));
    return block;
}

void util_free(void *block)
{
    std::free(block);
}

void *util_realloc(void *block, std::size_t size)
{
    return util_mem_realloc(block, size, nullptr);
}
