// Helpers shared by the dialog files (disp_dialog*.cpp); not for other modules.
#pragma once

#include <cstddef>

// Cuts a rectangle so that it lies on the screen: a side longer than the
// screen becomes the screen's, then the rectangle is moved onto it.
void disp_dialog_clip(int *top, int *left, int *height, int *width);

// Writes at the screen cursor the first max_chars characters of text (up to
// its NUL), in at most max_cols columns, never further. A tab advances to the
// next screen column that is a multiple of 8 and a backspace steps back one
// column, both within those columns; line feed, carriage return and form
// feed are not shown (the screen writer would act on them outside the
// place). With pad, blanks fill the place up to max_cols. Returns the
// columns the text reached.
int disp_dialog_text(const char *text, std::size_t max_chars, int max_cols, bool pad);

// Number of entries of a list ended by nullptr; *longest gets the length of
// the longest (0 for none).
int disp_dialog_lines(const char *const *lines, int *longest);
