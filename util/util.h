// The base every module above the platform uses: message reporting,
// formatted progress output, the multilingual module's diagnostics, and
// guarded allocation. Where the output shows is decided by the program: a
// screen sink (the installer binds one to its output window) or the console
// mode of a command-line tool.
#pragma once

#include <cstdarg>
#include <cstddef>

enum : int { ALLOC_TRY = 1, ALLOC_FATAL = 2 };

// Where out_printf's text and a report's head ("INSTALL: error: ") go when
// the console mode is off; a report's own text always goes to standard
// output after its head. Without a sink both are dropped.
struct util_sink {
    int (*out_vprintf)(const char *fmt, va_list ap);  // returns what out_printf returns
    void (*report_head)(const char *head);
};

// The sink stays bound until the next call; nullptr unbinds it. The record
// must outlive the binding.
void util_set_sink(const util_sink *sink);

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
int ml_printf(long msg_class, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// For a program with no screen (a command-line tool): from now on out_printf
// writes to standard output, a report goes whole to standard error as
// "<program_name>: <word>: <message>", and ml_printf's diagnostics go to
// standard error too; all text leaves as UTF-8 when utf8 is set, else in the
// locale's character set (plat_cp437_to_host). A report that comes while a line of output is
// still open ends that line first, and the line end the caller then writes
// for it is not repeated. nullptr returns to the installer's own behaviour
// (tests).
void util_console_mode(const char *program_name, bool utf8 = true);
// In console mode: out_printf writes nothing while mute is set (a quiet run,
// or standard output carrying data); reports still go to standard error.
void util_console_mute(bool mute);
// Text bound for standard output itself rather than the output stream; in
// console mode it is console output like out_printf's (nothing while muted).
void util_stdout_text(const char *text);

// Every report is also handed to observer, as its severity letter and its
// finished text (line end included), in either mode; nullptr for none.
void util_report_observer(void (*observer)(char letter, const char *text));

// size is a 16-bit count on the original machine; here any size_t. A request
// for 0 bytes takes the failure path of its mode.
void *util_alloc(std::size_t size, int mode);
void util_free(void *block);
void *util_realloc(void *block, std::size_t size);

// Test seam: the n-th util_alloc from now fails as an exhausted heap would
// (1 = the next one); 0 turns the seam off.
void util_alloc_fail_at(long n);
