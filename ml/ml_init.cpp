// The choice of the language at start-up: the file's default, else the
// user's pick from a menu of the languages the file offers.
#include <array>

#include "util/util.h"
#include "ml/ml.h"

int ml_init(ml_chooser choose)
{
    if (ml_scanlanguages() < 0) {
        ml_printf(1, "fatal error in multilingual support\n");
        return -1;
    }
    int def = ml_default_language;
    if (def >= 1 && def <= 255 && ml_language_names[def]) {
        ml_language = static_cast<int16_t>(def);
        return def;
    }

    // The names of the languages present, in ascending number.
    std::array<const char *, 256> items{};
    std::array<int, 256> numbers{};
    int n = 0;
    for (int language = 1; language <= 255; language++) {
        if (!ml_language_names[language])
            continue;
        items[n] = ml_language_names[language];
        numbers[n] = language;
        n++;
    }
    // A file without a language section has nothing to choose and no text to
    // show: it is treated like a file that cannot be read.
    if (n == 0) {
        ml_printf(1, "ml: no language in language file '%s'\n", ml_language_file ? ml_language_file : "");
        ml_printf(1, "fatal error in multilingual support\n");
        return -1;
    }

    int chosen = choose(n, items.data());
    if (chosen < 0 || chosen >= n)
        return -1;
    ml_language = static_cast<int16_t>(numbers[chosen]);
    return ml_language;
}
