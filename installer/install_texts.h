// The installer's own progress lines, which a language may give under keys
// of its own (install_steps): the language's text when it has one, else the
// English one. The framing around each (a cleared window, blank lines) stays
// the sequence's.
#pragma once

#include <cstdarg>
#include <string>

struct install_step {
    const char *key;      // in the language file
    const char *types;    // what the line is formatted with (ml_format.h)
    const char *english;  // without a text of the language
};

enum : int {
    INSTALL_STEP_TEST,     // the archive test
    INSTALL_STEP_LICENCE,  // the licence's unpack
    INSTALL_STEP_UNPACK,   // the full unpack
    INSTALL_STEP_COPY,     // a supplied file: its name in upper case
    INSTALL_STEP_COPY_TO,  // a supplied file's copy: source, target
    INSTALL_STEP_COUNT,
};
extern const install_step install_steps[INSTALL_STEP_COUNT];

// text formatted against types (ml_vformat: a text whose conversions do not
// fit is shown as it stands), whole.
std::string install_vformat(const char *text, const char *types, va_list ap);

// The line of step (INSTALL_STEP_*) with its arguments, no line end.
std::string install_step_text(int step, ...);
