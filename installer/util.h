// Message reporting, formatted output into the installer's output stream,
// the multilingual module's diagnostics, and guarded allocation.
#pragma once

#include <cstdarg>
#include <cstddef>

struct disp_stream;

enum : int { ALLOC_TRY = 1, ALLOC_FATAL = 2 };

// The installer's one output stream; bound to the output window by the
// installation sequence while the archive work runs.
extern disp_stream out_stream;
extern bool out_stream_bound;

// msg begins with a severity letter: e error, w warning, f abend.
void util_report(const char *msg, ...) __attribute__((format(printf, 1, 2)));
void util_vreport(const char *msg, va_list ap);
// Reports a finished text (severity letter first) with no further formatting:
// for language texts already formatted with ml_format.
void util_report_text(const char *text);
int out_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int ml_printf(long msg_class, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// size is a 16-bit count on the original machine; here any size_t. A request
// for 0 bytes takes the failure path of its mode.
void *util_alloc(std::size_t size, int mode);
void util_free(void *block);
void *util_realloc(void *block, std::size_t size);

// Test seam: the n-th util_alloc from now fails as an exhausted heap would
// (1 = the next one); 0 turns the seam off.
void util_alloc_fail_at(long n);
