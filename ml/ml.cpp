// The language file loader and the string table behind the lookups.
//
// A language file is a sequence of items: comments ("/" to the end of the
// line), directives ("#name argument", one line) and statements
// (key = value, value, ... ;) where a value is a quoted string, possibly in
// adjacent pieces, or 0 for "no text". Directives divide the file into
// numbered language sections and link a language to its fallback. The same
// character-driven parser serves two kinds of pass: the scan pass, which only
// notes the language names and the default language, and the load pass, which
// gathers the statements and fallbacks of the languages it may need. The
// string table is then built from the chosen language and its chain of
// fallbacks in order, so the file is read once however long the chain.
//
// Syntax errors are reported with file and line and the pass carries on, so
// a file with errors still gives every entry that could be read.
#include "ml/ml.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <limits>

#include "util/util.h"
#include "platform/platform.h"

char *ml_language_names[256];
const char *ml_language_file = nullptr;
int16_t ml_default_language = 0;
int16_t ml_language = 0;

namespace {

constexpr int KEY_MAX = 32;     // significant characters of a key
constexpr int NAME_MAX = 15;    // ... of a directive name
constexpr int ARG_MAX = 32;     // ... of a directive argument
constexpr int TEXT_MAX = 4095;  // bytes of one text
constexpr int GROW = 128;       // table slots added at a time
// The file sets no bound on the number of texts; the table's only one is its
// int count, which a file of some gigabytes could pass.
constexpr int MAX_ENTRIES = std::numeric_limits<int>::max() - GROW - 1;
constexpr const char *PLACEHOLDER_NAME = "unknown language";

const char *const not_found_list[2] = {ML_NOT_FOUND, nullptr};

// The module's own record besides the named globals of ml.h.
struct ml_module {
    ml_table table;
    ml_table *strtab;          // &table once a load has built it; none before
    const char *builtin_text;  // ml_load_from_text: read this, not the file
    ml_work_count work;        // test seam, see ml_work
};
ml_module ml_mod{};

// ---- allocation -----------------------------------------------------------

void say_alloc_failed(const char *call, std::size_t size)
{
    ml_printf(1, "ml: %s(%u) failed\n", call, static_cast<unsigned>(size));
}

const util_alloc_policy ML_MEMORY = {1, say_alloc_failed};

char *copy_text(const char *s)
{
    std::size_t n = std::strlen(s) + 1;
    char *p = static_cast<char *>(ml_malloc(n));
    std::memcpy(p, s, n);
    return p;
}

void set_language_name(int language, const char *name)
{
    char *copy = copy_text(name);
    util_free(ml_language_names[language]);
    ml_language_names[language] = copy;
}

// Bytes for a slot list of `slots` entries plus the closing none; 0, which
// ml_realloc refuses, for an empty list.
std::size_t slot_bytes(int slots)
{
    if (slots <= 0)
        return 0;
    return (static_cast<std::size_t>(slots) + 1) * sizeof(char *);
}

void resize_table(ml_table *t, int slots)
{
    std::size_t bytes = slot_bytes(slots);
    t->keys = static_cast<char **>(ml_realloc(t->keys, bytes));
    t->texts = static_cast<char **>(ml_realloc(t->texts, bytes));
    for (int i = t->count; i <= slots; i++) {
        t->keys[i] = nullptr;
        t->texts[i] = nullptr;
    }
    t->capacity = slots;
}

// A growing list in memory of the module's allocator; freed however the
// load ends (also when an allocation failure stops the program).
template <class T>
struct grow_list {
    T *data = nullptr;
    std::size_t len = 0;
    std::size_t cap = 0;

    grow_list() = default;
    grow_list(const grow_list &) = delete;
    grow_list &operator=(const grow_list &) = delete;
    ~grow_list() { util_free(data); }

    // Room for n more; the new items are left for the caller to fill.
    T *extend(std::size_t n)
    {
        if (len + n > cap) {
            std::size_t want = cap ? cap : 256;
            while (want < len + n)
                want *= 2;
            data = static_cast<T *>(ml_realloc(data, want * sizeof(T)));
            cap = want;
        }
        T *at = data + len;
        len += n;
        return at;
    }
};

}  // namespace

// The statements of each language as the load pass read them, in file order,
// with their texts in one block; the fallback each language names; the
// syntax messages of the pass, which are printed again for each further
// language of the chain, as reading the file once per language would.
struct ml_gathered {
    static constexpr std::size_t NONE = SIZE_MAX;
    struct entry {
        std::size_t key;   // offset in text, or NONE for a further value
        std::size_t text;  // offset in text, or NONE for a 0 value
        std::size_t next;  // the language's next entry, or NONE
    };
    int language = 0;  // the language loaded
    bool all = false;  // gather every language, not only `language`
    grow_list<entry> entries;
    grow_list<char> text;
    grow_list<char> messages;
    std::array<std::size_t, 256> first{};
    std::array<std::size_t, 256> last{};
    std::array<int16_t, 256> fallback{};

    ml_gathered()
    {
        first.fill(NONE);
        last.fill(NONE);
    }
    bool wanted(int l) const { return l >= 1 && l <= 255 && (all || l == language); }
    std::size_t keep(const char *s)
    {
        std::size_t n = std::strlen(s) + 1;
        char *at = text.extend(n);
        std::memcpy(at, s, n);
        return static_cast<std::size_t>(at - text.data);
    }
    void add(int l, const char *key, const char *value)
    {
        // Kept before the entry is taken: keep() may move the text block.
        std::size_t k = key ? keep(key) : NONE;
        std::size_t v = value ? keep(value) : NONE;
        std::size_t i = entries.len;
        *entries.extend(1) = entry{k, v, NONE};
        if (last[l] == NONE)
            first[l] = i;
        else
            entries.data[last[l]].next = i;
        last[l] = i;
    }
};

namespace {

// ---- the character source -------------------------------------------------

bool source_open(ml_source *src)
{
    *src = ml_source{nullptr, nullptr, 0, 0};
    if (ml_mod.builtin_text) {
        src->text = ml_mod.builtin_text;
        return true;
    }
    if (!ml_language_file)
        return false;
    src->file = plat_topen(ml_language_file);
    return src->file != nullptr;
}

void source_close(ml_source *src)
{
    if (src->file)
        plat_tclose(src->file);
    src->file = nullptr;
    src->text = nullptr;
}

void source_rewind(ml_source *src)
{
    if (src->file)
        plat_tseek(src->file, 0);
    else
        src->pos = 0;
}

// Closes the source however the pass ends (also when an allocation failure
// stops the program from inside it).
struct source_guard {
    ml_source *src;
    ~source_guard() { source_close(src); }
};

// ---- character classes ----------------------------------------------------

bool is_blank(int c)
{
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}
bool is_letter(int c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(int c)
{
    return c >= '0' && c <= '9';
}
bool is_key_start(int c)
{
    return is_letter(c) || c == '_' || c == '-';
}
bool is_key_char(int c)
{
    return is_key_start(c) || is_digit(c);
}

int hex_value(int c)
{
    if (is_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The byte an escape stands for; -1 for none (backslash-line feed), -2 for
// an unknown escape.
int escape_value(int c)
{
    switch (c) {
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    case 'v':
        return '\v';
    case 'f':
        return '\f';
    case 'b':
        return '\b';
    case 'a':
        return '\a';
    case '\\':
        return '\\';
    case '\'':
        return '\'';
    case '"':
        return '"';
    case '\n':
        return -1;
    default:
        return -2;
    }
}

// ---- one pass -------------------------------------------------------------

// The parser's states. A pass starts in ST_LINE and must be back in ST_LINE
// or ST_SKIP at the end of the file, or the last item was cut short.
enum ml_state : int {
    ST_LINE = 0,          // between items: waiting for a key, '#' or '/'
    ST_SKIP = 1,          // in a comment or after an error: up to the line feed
    ST_DIRNAME = 2,       // after '#': the directive's name
    ST_DIRARGS = 3,       // after the name and one blank: the argument up to the line feed
    ST_KEY = 4,           // in a statement's key
    ST_BEFORE_EQ = 5,     // after the key: blanks up to '='
    ST_VALUE = 6,         // waiting for a value: a quoted string or 0
    ST_STRING = 7,        // inside quotes
    ST_ESCAPE = 8,        // after a backslash inside quotes
    ST_AFTER_STRING = 9,  // after a closing quote: another piece, ',' or ';'
    ST_HEX = 10,          // in the digits of an \x escape
    // 11 is not used
    ST_AFTER_ZERO = 12,  // after a 0 value: ',' or ';'
};

// Working storage of one pass.
struct ml_pass {
    ml_source *src;
    int language;       // requested: -1 scan pass, else the language loaded
    ml_gathered *into;  // load pass: what it gathers
    int16_t *deflang;   // scan pass: the default language
    int current;        // the section being read: -1 global, else 1..255
    int state;

    char key[KEY_MAX + 1];
    int key_len;
    char name[NAME_MAX + 1];
    int name_len;
    // The argument list has room for the one argument the directives read;
    // further arguments of the line (a second word, a trailing blank) are
    // read over and dropped.
    char arg[ARG_MAX + 1];  // the current argument as it is being read
    int arg_len;
    char first_arg[ARG_MAX + 1];
    int nargs;
    char *text;  // TEXT_MAX + 1 bytes
    int text_len;
    bool no_key;   // the value is not the statement's first
    bool no_text;  // the value is 0
    uint16_t hex;  // \x accumulator
};

// Prints a syntax message; a load pass also keeps it for the languages
// after the first.
__attribute__((format(printf, 2, 3))) void report(ml_pass *p, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text = util_vformat(fmt, ap);
    va_end(ap);
    if (text.empty())
        return;
    ml_printf(6, "%s", text.c_str());
    if (p->into)
        std::memcpy(p->into->messages.extend(text.size()), text.data(), text.size());
}

void syntax_error(ml_pass *p, const char *what)
{
    const char *file = ml_language_file ? ml_language_file : "";
    report(p, "ml: %s(%i): %s\n", file, p->src->line, what);
}

// Reports an error and drops what was read of the item. An error found at a
// line feed has already reached the end of its line.
void fail_item(ml_pass *p, const char *what, int c)
{
    syntax_error(p, what);
    p->state = c == '\n' ? ST_LINE : ST_SKIP;
}

void append_text(ml_pass *p, int c)
{
    if (p->text_len < TEXT_MAX)
        p->text[p->text_len++] = static_cast<char>(c);
}

void append_arg(ml_pass *p, int c)
{
    if (p->arg_len < ARG_MAX)
        p->arg[p->arg_len++] = static_cast<char>(c);
}

void close_arg(ml_pass *p)
{
    if (p->arg_len == 0)
        return;
    p->arg[p->arg_len] = '\0';
    if (p->nargs == 0)
        std::memcpy(p->first_arg, p->arg, sizeof p->arg);
    p->nargs++;
    p->arg_len = 0;
}

// A directive's number: blanks skipped, an optional sign, decimal digits up
// to the first other character; no digits give 0. Held to 16 bits, signed.
int directive_number(const char *s)
{
    while (is_blank(static_cast<unsigned char>(*s)))
        s++;
    bool negative = false;
    if (*s == '+' || *s == '-')
        negative = *s++ == '-';
    long v = 0;
    while (is_digit(*s)) {
        v = v * 10 + (*s++ - '0');
        if (v > 32768)
            v = 32768;
    }
    if (negative)
        v = -v;
    if (v > 32767)
        v = 32767;
    return static_cast<int>(v);
}

int clamp(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

void ml_directive(ml_pass *p)
{
    bool has_arg = p->nargs > 0;
    int n = has_arg ? directive_number(p->first_arg) : 0;
    if (std::strcmp(p->name, "language") == 0) {
        p->current = clamp(has_arg ? n : p->current, 1, 255);
        set_language_name(p->current, PLACEHOLDER_NAME);
    } else if (std::strcmp(p->name, "fallback") == 0) {
        // Each section's own fallback; the last directive of a language counts.
        if (p->into && has_arg && p->current >= 1)
            p->into->fallback[p->current] = static_cast<int16_t>(clamp(n, 0, 255));
    } else if (std::strcmp(p->name, "default") == 0) {
        if (p->deflang && has_arg && p->current == p->language)
            *p->deflang = static_cast<int16_t>(n);
    } else {
        const char *file = ml_language_file ? ml_language_file : "";
        report(p, "ml: %s(%i): unknown directive '#%s'\n", file, p->src->line, p->name);
    }
}

// Takes one value of a statement: the key with the first value only, the
// text unless the value is 0.
void ml_addstr(ml_pass *p, const char *key, const char *text)
{
    if (p->language == -1) {
        // A 0 value gives the language no name: it keeps the one it has.
        if (key && text && std::strcmp(key, "select_language") == 0 && p->current >= 1 && p->current <= 255)
            set_language_name(p->current, text);
        return;
    }
    if (p->into && p->into->wanted(p->current))
        p->into->add(p->current, key, text);
}

void store_value(ml_pass *p)
{
    p->text[p->text_len] = '\0';
    ml_addstr(p, p->no_key ? nullptr : p->key, p->no_text ? nullptr : p->text);
}

// ST_AFTER_STRING and ST_AFTER_ZERO: what may follow a value.
void after_value(ml_pass *p, int c, bool after_string)
{
    if (is_blank(c))
        return;
    if (c == '"' && after_string) {
        p->state = ST_STRING;
    } else if (c == ';') {
        store_value(p);
        p->state = ST_LINE;
    } else if (c == ',') {
        store_value(p);
        p->no_key = true;
        p->state = ST_VALUE;
    } else {
        fail_item(p, "expected ';', ',' or '\"'", c);
    }
}

void step(ml_pass *p, int c)
{
    switch (p->state) {
    case ST_LINE:
        if (is_blank(c)) {
        } else if (c == '/') {
            p->state = ST_SKIP;
        } else if (c == '#') {
            p->name_len = 0;
            p->state = ST_DIRNAME;
        } else if (is_key_start(c)) {
            p->key[0] = static_cast<char>(c);
            p->key_len = 1;
            p->state = ST_KEY;
        } else {
            fail_item(p, "expected identifier, '#' or '/'", c);
        }
        break;
    case ST_SKIP:
        if (c == '\n')
            p->state = ST_LINE;
        break;
    case ST_DIRNAME:
        if (is_letter(c)) {
            if (p->name_len < NAME_MAX)
                p->name[p->name_len++] = static_cast<char>(c);
        } else if (is_blank(c) && c != '\n') {
            p->name[p->name_len] = '\0';
            p->nargs = 0;
            p->arg_len = 0;
            p->state = ST_DIRARGS;
        } else {
            fail_item(p, "expected space", c);
        }
        break;
    case ST_DIRARGS:
        if (c == '\n') {
            close_arg(p);
            ml_directive(p);
            p->state = ST_LINE;
        } else if (is_blank(c)) {
            // A blank after a non-blank character ends the argument and
            // begins the next; blanks in a row stay together, so leading
            // blanks are only part of the argument the number reader skips.
            if (p->arg_len > 0 && !is_blank(static_cast<unsigned char>(p->arg[p->arg_len - 1])))
                close_arg(p);
            append_arg(p, c);
        } else {
            append_arg(p, c);
        }
        break;
    case ST_KEY:
        if (is_key_char(c)) {
            if (p->key_len < KEY_MAX)
                p->key[p->key_len++] = static_cast<char>(c);
        } else if (is_blank(c)) {
            p->key[p->key_len] = '\0';
            p->state = ST_BEFORE_EQ;
        } else if (c == '=') {
            p->key[p->key_len] = '\0';
            p->no_key = p->no_text = false;
            p->state = ST_VALUE;
        } else {
            fail_item(p, "expected space or '='", c);
        }
        break;
    case ST_BEFORE_EQ:
        if (is_blank(c)) {
        } else if (c == '=') {
            p->no_key = p->no_text = false;
            p->state = ST_VALUE;
        } else {
            fail_item(p, "expected '='", c);
        }
        break;
    case ST_VALUE:
        if (is_blank(c)) {
        } else if (c == '"') {
            p->text_len = 0;
            p->no_text = false;
            p->state = ST_STRING;
        } else if (c == '0') {
            p->no_text = true;
            p->state = ST_AFTER_ZERO;
        } else {
            fail_item(p, "expected '\"' or '0'", c);
        }
        break;
    case ST_STRING:
        if (c == '\\') {
            p->state = ST_ESCAPE;
        } else if (c == '\n') {
            syntax_error(p, "forgotten '\"'?");
            p->state = ST_AFTER_STRING;
        } else if (c == '"') {
            p->state = ST_AFTER_STRING;
        } else {
            append_text(p, c);
        }
        break;
    case ST_ESCAPE:
        if (c == 'x') {
            p->hex = 0;
            p->state = ST_HEX;
            break;
        }
        if (int v = escape_value(c); v >= 0) {
            append_text(p, v);
        } else if (v == -2) {
            syntax_error(p, "unknown escape char");
            append_text(p, '?');
        }
        p->state = ST_STRING;
        break;
    case ST_HEX:
        if (int v = hex_value(c); v >= 0) {
            p->hex = static_cast<uint16_t>(p->hex * 16 + v);
        } else {
            // The digits end here; this character belongs to the string.
            append_text(p, p->hex & 0xFF);
            p->state = ST_STRING;
            step(p, c);
        }
        break;
    case ST_AFTER_STRING:
        after_value(p, c, true);
        break;
    case ST_AFTER_ZERO:
        after_value(p, c, false);
        break;
    default:
        ml_printf(1, "ml_loadstrtab_inc: unknown state %i\n", p->state);
        plat_exit(1);
    }
}

// Releases the pass's text buffer however the pass ends.
struct text_guard {
    char *text;
    ~text_guard() { util_free(text); }
};

}  // namespace

// ---- allocation -------------------------------------------------------------

void *ml_malloc(std::size_t size)
{
    return util_mem_alloc(size, &ML_MEMORY);
}

void *ml_realloc(void *block, std::size_t size)
{
    // A request for 0 bytes never yields a block: the trim of an empty
    // table and the step past the largest table both end here.
    return util_mem_realloc(block, size, &ML_MEMORY);
}

// ---- the parser -------------------------------------------------------------

int ml_getc(ml_source *src)
{
    int c;
    if (src->file) {
        c = plat_tgetc(src->file);
        if (c < 0)
            return ML_EOF;
    } else {
        // The same convention as the platform's text files.
        do {
            c = static_cast<unsigned char>(src->text[src->pos]);
            if (c == 0 || c == 0x1A)
                return ML_EOF;
            src->pos++;
        } while (c == '\r');
    }
    if (c == '\n')
        src->line++;
    ml_mod.work.chars++;
    return c;
}

void ml_loadstrtab_inc(ml_source *src, int language, ml_gathered *into, int16_t *deflang)
{
    ml_pass p{};
    p.src = src;
    p.language = language;
    p.into = language == -1 ? nullptr : into;
    p.deflang = deflang;
    p.current = -1;
    p.state = ST_LINE;
    p.text = static_cast<char *>(ml_malloc(TEXT_MAX + 1));
    text_guard guard{p.text};

    source_rewind(src);
    src->line = 1;
    for (int c; (c = ml_getc(src)) != ML_EOF;)
        step(&p, c);
    if (p.state != ST_LINE && p.state != ST_SKIP)
        syntax_error(&p, "file short?");
}

// ---- passes over the file -----------------------------------------------------

int ml_scanlanguages()
{
    ml_source src;
    if (!source_open(&src)) {
        const char *name = ml_language_file ? ml_language_file : "";
        if (!ml_language_file || plat_errno == ENOENT)
            ml_printf(1, "ml: language file '%s' not found\n", name);
        else  // a folder, a FIFO, a device, no permission: said with the reason
            ml_printf(1, "ml: language file '%s' cannot be read: %s\n", name, plat_strerror(plat_errno));
        return -1;
    }
    source_guard guard{&src};
    ml_loadstrtab_inc(&src, -1, nullptr, &ml_default_language);
    return 0;
}

namespace {

// The keys stored in the table, hashed: a load finds out whether a
// statement's key is already there without going through the table. Sized
// for at least twice the entries the table can get from the load, so it is
// never more than half full.
struct key_index {
    struct slot {
        uint32_t hash;
        int32_t entry;  // table index, -1 for a free slot
    };
    std::size_t mask;
    slot *slots;

    static std::size_t size_for(std::size_t entries)
    {
        std::size_t n = 16;
        while (n < 2 * entries)
            n *= 2;
        return n;
    }
    explicit key_index(std::size_t entries)
        : mask(size_for(entries) - 1), slots(static_cast<slot *>(ml_malloc((mask + 1) * sizeof(slot))))
    {
        // All bits set: entry -1 in every slot.
        std::memset(slots, 0xFF, (mask + 1) * sizeof(slot));
    }
    key_index(const key_index &) = delete;
    key_index &operator=(const key_index &) = delete;
    ~key_index() { util_free(slots); }

    static uint32_t hash_of(const char *key)
    {
        uint32_t h = 2166136261u;  // FNV-1a
        for (const unsigned char *k = reinterpret_cast<const unsigned char *>(key); *k; k++)
            h = (h ^ *k) * 16777619u;
        return h;
    }
    // The slot of key: the one holding it, or the free slot where it belongs.
    slot *find(const char *key, uint32_t h)
    {
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            slot *s = &slots[i];
            if (s->entry < 0)
                return s;
            if (s->hash == h) {
                ml_mod.work.key_compares++;
                if (std::strcmp(ml_mod.strtab->keys[s->entry], key) == 0)
                    return s;
            }
        }
    }
};

// Adds a language's gathered statements to the table. The first definition
// of a key wins, with all its values: a statement whose key the table holds
// (from this language or one before it in the chain) is dropped whole.
void add_language(ml_table *t, ml_gathered *g, int language, key_index *index)
{
    if (language < 1 || language > 255)
        return;
    bool dropped = false;
    for (std::size_t i = g->first[language]; i != ml_gathered::NONE; i = g->entries.data[i].next) {
        const ml_gathered::entry &e = g->entries.data[i];
        key_index::slot *at = nullptr;
        uint32_t h = 0;
        if (e.key != ml_gathered::NONE) {
            h = key_index::hash_of(g->text.data + e.key);
            at = index->find(g->text.data + e.key, h);
            dropped = at->entry >= 0;
        }
        if (dropped)
            continue;
        if (t->count == MAX_ENTRIES) {
            ml_printf(1, "ml: %s: more than %d texts to load\n", ml_language_file ? ml_language_file : "",
                      MAX_ENTRIES);
            plat_exit(1);
        }
        if (t->count == t->capacity)
            resize_table(t, t->capacity + GROW);
        // Each copy goes into its slot at once, so nothing is lost if the next
        // allocation stops the program.
        t->keys[t->count] = e.key != ml_gathered::NONE ? copy_text(g->text.data + e.key) : nullptr;
        t->texts[t->count] = e.text != ml_gathered::NONE ? copy_text(g->text.data + e.text) : nullptr;
        if (at)
            *at = key_index::slot{h, t->count};
        t->count++;
    }
}

}  // namespace

int ml_loadstrtab(int follow_fallbacks)
{
    if (ml_mod.strtab)
        return ml_mod.strtab->count;
    ml_source src;
    if (!source_open(&src))
        return 0;
    source_guard guard{&src};

    ml_table *t = &ml_mod.table;
    *t = ml_table{nullptr, nullptr, 0, 0};
    ml_mod.strtab = t;
    resize_table(t, GROW);

    ml_gathered gathered;
    gathered.language = ml_language;
    gathered.all = follow_fallbacks != 0;
    ml_loadstrtab_inc(&src, ml_language, &gathered, nullptr);

    // The chain of fallbacks from the chosen language. A language is read
    // once per load: a chain that comes back to a language already read ends
    // there (a language that names itself is taken twice, the second time
    // adding nothing).
    std::array<bool, 256> visited{};
    std::array<int, 257> chain{};
    int length = 0;
    int language = ml_language;
    chain[length++] = language;
    for (;;) {
        int fallback = language >= 1 && language <= 255 ? gathered.fallback[language] : 0;
        if (!follow_fallbacks || fallback == 0 || visited[fallback])
            break;
        visited[clamp(language, 0, 255)] = true;
        language = fallback;
        chain[length++] = language;
    }

    // The pass printed its messages once; each further language of the
    // chain prints them again, as a pass of its own over the file would.
    *gathered.messages.extend(1) = '\0';
    key_index index(gathered.entries.len);
    for (int i = 0; i < length; i++) {
        if (i > 0 && gathered.messages.len > 1)
            ml_printf(6, "%s", gathered.messages.data);
        add_language(t, &gathered, chain[i], &index);
    }
    resize_table(t, t->count);
    return t->count;
}

int ml_findstr(const char *key)
{
    if (!key || !ml_mod.strtab)
        return -1;
    for (int i = 0; i < ml_mod.strtab->count; i++) {
        const char *k = ml_mod.strtab->keys[i];
        if (!k)
            continue;
        ml_mod.work.key_compares++;
        if (std::strcmp(k, key) == 0)
            return i;
    }
    return -1;
}

// ---- lookups ------------------------------------------------------------------

const char *ml_getstr(const char *key)
{
    if (!ml_mod.strtab)
        ml_loadstrtab(1);
    int i = ml_findstr(key);
    return i < 0 ? ML_NOT_FOUND : ml_mod.strtab->texts[i];
}

const char *const *ml_getstrlist(const char *key)
{
    if (!ml_mod.strtab)
        ml_loadstrtab(1);
    int i = ml_findstr(key);
    return i < 0 ? not_found_list : ml_mod.strtab->texts + i;
}

int ml_strmissing(const char *key)
{
    if (!ml_mod.strtab)
        ml_loadstrtab(1);
    return ml_findstr(key) < 0 ? 1 : 0;
}

int ml_load_from_text(const char *name, const char *text, int language)
{
    if (ml_mod.strtab)
        return ml_mod.strtab->count;
    ml_mod.builtin_text = text;
    ml_language_file = name;
    ml_language = static_cast<int16_t>(language);
    return ml_loadstrtab(1);
}

// ---- tests ----------------------------------------------------------------------

void ml_reset()
{
    // Slot `count` exists in both lists whatever step a load stopped at; it
    // may hold a copy stored just before an allocation failure.
    ml_table *t = &ml_mod.table;
    if (t->keys && t->texts) {
        for (int i = 0; i <= t->count; i++) {
            util_free(t->keys[i]);
            util_free(t->texts[i]);
        }
    }
    util_free(ml_mod.table.keys);
    util_free(ml_mod.table.texts);
    for (char *&name : ml_language_names) {
        util_free(name);
        name = nullptr;
    }
    ml_mod = ml_module{};
    ml_language_file = nullptr;
    ml_default_language = 0;
    ml_language = 0;
}

const ml_table *ml_string_table()
{
    return ml_mod.strtab;
}

ml_work_count ml_work()
{
    return ml_mod.work;
}
