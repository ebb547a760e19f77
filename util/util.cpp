// Message reporting, formatted output through the bound sink, the language
// module's diagnostics, and guarded allocation.
#include "util/util.h"

#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

const char PROGRAM_NAME[] = "INSTALL";

long alloc_fail_countdown = 0;  // util_alloc_fail_at
const util_sink *sink = nullptr;  // util_set_sink

// util_console_mode
struct console_state {
    bool on = false;
    std::string program;
    bool line_open = false;     // standard output's last text did not end a line
    bool line_ended = false;    // a report ended it; the caller's "\n" is due
    bool muted = false;         // out_printf writes nothing (util_console_mute)
    bool utf8 = true;           // text leaves as UTF-8, else in the locale's charset
};
console_state console;

void (*report_observer)(char letter, const char *text);

// A report's head for its letter; a letter no severity has still gets a
// head, one that rings.
const char *severity_word(char letter)
{
    const char *word = util_severity_word(letter);
    return word ? word : "\a???";
}

void stdout_text(const std::string &text)
{
    plat_stdout_write(text.data(), text.size());
}

std::string console_text(std::string_view text)
{
    return console.utf8 ? plat_cp437_to_utf8(text) : plat_cp437_to_host(text);
}

void console_stderr(const std::string &text)
{
    std::string host = console_text(text);
    plat_stderr_write(host.data(), host.size());
}

// Console output: stdout and stderr may be one terminal, so a report never
// starts in the middle of a progress line ("Testing: A.TXT  ").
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

void console_report(char letter, const std::string &rest)
{
    if (console.line_open) {
        plat_stdout_write("\n", 1);
        console.line_open = false;
        console.line_ended = true;
    }
    console_stderr(console.program + ": " + severity_word(letter) + ": " + rest);
}

__attribute__((format(printf, 1, 0))) std::string vformat(const char *fmt, va_list ap)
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

void report_prefix(char letter)
{
    if (!sink)
        return;
    std::string head = std::string(PROGRAM_NAME) + ": " + severity_word(letter) + ": ";
    sink->report_head(head.c_str());
}

}  // namespace

void util_set_sink(const util_sink *bound)
{
    sink = bound;
}

void util_console_mode(const char *program_name, bool utf8)
{
    console = console_state{};
    if (program_name) {
        console.on = true;
        console.program = program_name;
        console.utf8 = utf8;
    }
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

void util_report_observer(void (*observer)(char letter, const char *text))
{
    report_observer = observer;
}

void util_vreport(const char *msg, va_list ap)
{
    // The letter is stepped over whatever it was; an empty message is
    // never passed, but would only report the head.
    const char *rest = msg[0] ? msg + 1 : msg;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"  // msg's format, after its letter
    std::string text = vformat(rest, ap);
#pragma GCC diagnostic pop
    if (report_observer)
        report_observer(msg[0], text.c_str());
    if (console.on) {
        console_report(msg[0], text);
        return;
    }
    report_prefix(msg[0]);
    stdout_text(text);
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
    const char *rest = text[0] ? text + 1 : text;
    if (report_observer)
        report_observer(text[0], rest);
    if (console.on) {
        console_report(text[0], rest);
        return;
    }
    report_prefix(text[0]);
    stdout_text(rest);
}

void util_console_mute(bool mute)
{
    console.muted = mute;
}

void util_stdout_text(const char *text)
{
    if (console.on)
        console_stdout(text);
    else
        stdout_text(text);
}

int out_printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = 0;
    if (console.on) {
        std::string text = vformat(fmt, ap);
        console_stdout(text);
        n = static_cast<int>(text.size());
    } else if (sink) {
        n = sink->out_vprintf(fmt, ap);
    } else {
        n = static_cast<int>(vformat(fmt, ap).size());
    }
    va_end(ap);
    return n;
}

int ml_printf(long msg_class, const char *fmt, ...)
{
    (void)msg_class;  // the class tells nothing here
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    if (console.on)
        console_stderr(text);
    else
        stdout_text(text);
    return static_cast<int>(text.size());
}

void util_alloc_fail_at(long n)
{
    alloc_fail_countdown = n > 0 ? n : 0;
}

void *util_alloc(std::size_t size, int mode)
{
    void *block = nullptr;
    bool forced_failure = alloc_fail_countdown > 0 && --alloc_fail_countdown == 0;
    if (size > 0 && !forced_failure)
        block = std::malloc(size);
    if (block)
        return block;
    long shown = static_cast<long>(size);
    if (mode == ALLOC_FATAL) {
        util_report("ffailed to allocate %li bytes\n", shown);
        plat_exit(126);
    }
    util_report("wfailed to allocate %li bytes; continued\n", shown);
    return nullptr;
}

void util_free(void *block)
{
    std::free(block);
}

void *util_realloc(void *block, std::size_t size)
{
    return std::realloc(block, size);
}
