// Multilingual text: the language file parser, the string table, lookup of
// texts by key and the choice of the language.
//
// Every text the installer shows lives in one language file (install.ml)
// under short keys, in one or more numbered languages (1 to 255). At start-up
// ml_init reads which languages the file offers and chooses one; the first
// lookup then builds the string table from that language and its fallbacks.
// Texts handed out belong to the table (or are the constants below); callers
// read them and never change or free them.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- lookups --------------------------------------------------------------

// What a missing key yields, as a text and as a one-line list.
#define ML_NOT_FOUND "*** ml: String not found"

// The key's text; nullptr when the key was given the value 0; ML_NOT_FOUND
// when the key is missing. Builds the table on the first call.
const char *ml_getstr(const char *key);

// The texts from the key's entry on, in table order, up to (not including)
// the first entry without text or the end of the table: a list ended by
// nullptr. A missing key gives {ML_NOT_FOUND, nullptr}.
const char *const *ml_getstrlist(const char *key);

// 1 when the key is missing, 0 when present (also with the value 0).
int ml_strmissing(const char *key);

// ---- language choice ------------------------------------------------------

// Asks the user to pick one of count language names (count >= 1): the
// index of the pick, or -1 when none was made. The installer passes the
// display's menu (disp_language_menu), so this module needs no screen.
using ml_chooser = int (*)(int count, const char *const *names);

// Scans the language file and chooses the language: the file's default when
// it has a section, else the pick `choose` makes from the language names
// in ascending number. Returns the language (1..255), or -1 when the file
// cannot be read, holds no language section, or no pick was made (the menu
// was left with Esc, F9 or F10).
int ml_init(ml_chooser choose);

// ---- texts built into a program ------------------------------------------

// For programs that carry their texts built in (the zub tool): the string
// table is built from `text`, written exactly like a language file, instead
// of from ml_language_file, for `language` and its fallbacks. Syntax messages
// name `name` as the file. Returns the number of entries; the program stops
// with status 1 when the language has none (as with a file). Does nothing
// but return the count when a table already exists. `text` must stay valid
// for the rest of the run.
int ml_load_from_text(const char *name, const char *text, int language);

// ---- module state ---------------------------------------------------------

// The string table. keys[i] is none for the further values of a statement,
// texts[i] none for a 0 value. Both lists have one slot beyond `capacity`
// that always holds none, so texts + i reads as a list that stops at the
// table's end.
struct ml_table {
    char **keys;
    char **texts;
    int count;
    int capacity;
};

// The table as loaded; none until the first load (tests read it).
const ml_table *ml_string_table();

extern char *ml_language_names[256];  // menu name of each language; none without a section
extern const char *ml_language_file;  // set by the installer before ml_init
extern int16_t ml_default_language;   // from the default directive; 0 = none
extern int16_t ml_language;           // the chosen language; 0 until chosen

// ---- the loader (internal to the module, open for tests) -----------------

// An open language file: a text file of the platform, or a text in memory.
// Both are read in the DOS text convention (CR dropped, Ctrl-Z ends).
struct plat_text;
struct ml_source {
    plat_text *file;
    const char *text;  // used when file is none
    std::size_t pos;
    // The line being read: 1 at a pass's start, one more after each line feed.
    int line;
};

enum : int { ML_EOF = -1 };

// Next character (0..255) or ML_EOF; counts src->line on a line feed.
int ml_getc(ml_source *src);

// What a load pass gathers for ml_loadstrtab: the statements and fallback of
// each language it reads, and the syntax messages it printed.
struct ml_gathered;

// One pass over the whole file: language -1 is the scan pass (language names
// and, through deflang, the default), any other a load pass, which gathers
// into `into` the statements of that language, or of every language when
// into asks for all (a fallback chain is only known at the file's end).
void ml_loadstrtab_inc(ml_source *src, int language, ml_gathered *into, int16_t *deflang);

int ml_scanlanguages();                   // 0, or -1 when the file cannot be opened
int ml_loadstrtab(int follow_fallbacks);  // number of entries
int ml_findstr(const char *key);          // index of the key's entry, or -1

// Allocation of the module, through the base's one allocator (its seam is
// util_alloc_fail_at): stops the program with status 1 on failure.
void *ml_malloc(std::size_t size);
void *ml_realloc(void *block, std::size_t size);

// Tests: forget everything (table, names, state, built-in text).
void ml_reset();
// Tests: the work of the module since ml_reset, to show that a load grows
// with the file's size: characters read from the language file, and keys
// compared byte by byte (a load looking for a statement's key among those
// stored, and the lookups).
struct ml_work_count {
    long chars;
    long key_compares;
};
ml_work_count ml_work();
