// The base every module above the platform uses: message reporting,
// formatted output, the multilingual module's diagnostics, and the one
// allocator. Where reports and output show is decided by the program: it
// binds a sink (the screen's, the console's) and may add a tee beside it
// (the installer's log).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

enum : int { ALLOC_TRY = 1, ALLOC_FATAL = 2 };

// printf into a string, whole (no length limit).
std::string util_vformat(const char *fmt, va_list ap) __attribute__((format(printf, 1, 0)));

// ---- the reporter and its sinks -------------------------------------------

// The kinds of plain output, which programs route differently.
enum util_output_kind : int {
    UTIL_OUT_STREAM,      // out_printf: progress and member lines (the output window)
    UTIL_OUT_STDOUT,      // util_stdout_text: standard output itself
    UTIL_OUT_DIAGNOSTIC,  // ml_printf: the language module's diagnostics
};

// Where reports and plain output go. A null member drops that kind.
struct util_sink {
    // A report: its severity letter as the message had it, its head
    // ("<program>: <word>: ") and its text after the letter, formatted, with
    // the message's own line end.
    void (*report)(char letter, std::string_view head, std::string_view text);
    // Plain output; returns what out_printf returns (the characters taken).
    int (*output)(util_output_kind kind, std::string_view text);
};

// Binds the program's sink and the name its report heads begin with; both
// must outlive the binding. nullptr binds the bare output: a report's text
// and every output but the stream's on standard output, heads and the
// stream's output dropped.
void util_set_sink(const util_sink *sink, const char *program);
// The sink and program name bound now, for a caller that binds its own for
// a while and then puts them back.
void util_bound_sink(const util_sink **sink, const char **program);
// A second sink beside the bound one (the run's log): it gets every report
// and output first; nullptr for none.
void util_set_tee(const util_sink *tee);

// msg begins with a severity letter: e error, w warning, f abend.
// The word a severity letter stands for in a report's head ("error",
// "warning", "abend"); nullptr for any other letter.
const char *util_severity_word(char letter);
void util_report(const char *msg, ...) __attribute__((format(printf, 1, 2)));
void util_vreport(const char *msg, va_list ap);
// Reports a finished text (severity letter first) with no further formatting:
// for language texts already formatted with ml_format.
void util_report_text(const char *text);
int out_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Returns the length of the formatted diagnostic, wherever it went.
int ml_printf(long msg_class, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Text bound for standard output itself rather than the output stream.
void util_stdout_text(const char *text);

// The console's sink, for a program with no screen (a command-line tool, an
// unattended run), bound under program_name: out_printf and standard output
// text go to standard output, a report goes whole to standard error as
// "<program_name>: <word>: <message>", and ml_printf's diagnostics go to
// standard error too; all text leaves as UTF-8 when utf8 is set, else in
// the locale's character set (plat_cp437_to_host). A report that comes while
// a line of output is still open ends that line first, and the line end the
// caller then writes for it is not repeated. nullptr forgets the console's
// state and, when it is bound, binds the bare output (tests).
void util_console_mode(const char *program_name, bool utf8 = true);
// In console mode: output writes nothing while mute is set (a quiet run, or
// standard output carrying data); reports still go to standard error.
void util_console_mute(bool mute);

// ---- the one allocator ----------------------------------------------------

// How a module ends when memory runs out: say tells the user (call is
// "malloc" or "realloc", size what was asked for), then the program ends
// with exit_status.
struct util_alloc_policy {
    int exit_status;
    void (*say)(const char *call, std::size_t size);
};

// The allocator of every module above the platform. A request for 0 bytes,
// an exhausted heap and the test seam fail alike: with a policy the program
// ends by it, without one (nullptr) the call returns nullptr (a failed
// realloc leaves the block as it was). Blocks are released with util_free.
void *util_mem_alloc(std::size_t size, const util_alloc_policy *policy);
void *util_mem_realloc(void *block, std::size_t size, const util_alloc_policy *policy);

// size is a 16-bit count on the original machine; here any size_t.
// ALLOC_FATAL ends the program with status 126 after the report "abend:
// failed to allocate N bytes"; ALLOC_TRY reports a warning and returns
// nullptr.
void *util_alloc(std::size_t size, int mode);
void util_free(void *block);
// nullptr when it fails, the block left as it was (the caller says so).
void *util_realloc(void *block, std::size_t size);

// Test seam: the n-th allocation from now through util_mem_alloc or
// util_mem_realloc (so of every module: util, display, ml) fails as an
// exhausted heap would (1 = the next one); 0 turns the seam off.
void util_alloc_fail_at(long n);
