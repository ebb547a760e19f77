// The installer's progress lines in the chosen language or in English
// (install_texts.h).
#include "installer/install_texts.h"

#include "ml/ml.h"
#include "ml/ml_format.h"

const install_step install_steps[INSTALL_STEP_COUNT] = {
    {"step_test", "", "Testing installation archive..."},
    {"step_licence", "", "Unpacking license..."},
    {"step_unpack", "", "Unpacking Installation archive..."},
    {"step_copy", "s", "Copying %s..."},
    {"step_copy_to", "ss", "Copying %s to %s"},
};

std::string install_vformat(const char *text, const char *types, va_list ap)
{
    va_list again;
    va_copy(again, ap);
    char small[256];
    const int n = ml_vformat(small, sizeof small, text, types, ap);
    std::string out;
    if (static_cast<std::size_t>(n) < sizeof small) {
        out = small;
    } else {
        out.resize(static_cast<std::size_t>(n) + 1);
        ml_vformat(out.data(), out.size(), text, types, again);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return out;
}

std::string install_step_text(int step, ...)
{
    const install_step &s = install_steps[step];
    // A missing key or a 0 value: the English line. ml_strmissing is asked
    // first, as ml_getstr would give its placeholder for a missing key.
    const char *text = ml_strmissing(s.key) ? nullptr : ml_getstr(s.key);
    va_list ap;
    va_start(ap, step);
    std::string out = install_vformat(text ? text : s.english, s.types, ap);
    va_end(ap);
    return out;
}
