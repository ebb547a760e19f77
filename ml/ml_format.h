// Language texts used as printf formats. A language file is data, so a text is
// only ever formatted against the argument types its caller really passes;
// a text whose conversions do not fit them, or that has more conversions than
// arguments, is shown as it stands, with "%%" turned into "%". Fewer
// conversions than arguments are fine: the rest are not used.
#pragma once

#include <cstdarg>
#include <cstddef>

// types: one letter per argument that follows, in order:
//   's' const char *, 'd' int, 'u' unsigned, 'l' long, 'L' unsigned long,
//   'c' int used as a character.
// Writes at most size - 1 characters and a terminating NUL into out (size > 0);
// returns the length of the full result (like snprintf), never negative.
int ml_format(char *out, std::size_t size, const char *text, const char *types, ...);
int ml_vformat(char *out, std::size_t size, const char *text, const char *types, va_list ap);
// Whether text's conversions fit types (as above): false when ml_vformat would
// show it as it stands. For checking a language file before it ships.
bool ml_format_fits(const char *text, const char *types);
