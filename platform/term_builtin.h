// The terminal descriptions built into the program: the common types, for a
// host without a terminfo entry for its terminal.
#pragma once

struct term_builtin {
    const char *name;  // the TERM value
    const char *data;  // the compiled description as TERMINFO takes it ("hex:...")
};
// Ends with an entry whose name is nullptr.
extern const term_builtin TERM_BUILTIN[];
