/*
 * Defines the medium-texts check; its body leaves names and diagnostics unchanged.
 */
#include "medium_texts.h"

void medium_texts_check(const std::string &, medium_names *, std::vector<medium_diag> &)
{
}
