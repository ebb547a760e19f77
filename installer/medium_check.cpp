// The checks of a medium's texts (medium_check.h). The language file is
// loaded language by language with the installer's own loader, its messages
// taken from the reporter, and every text the installer uses is then looked
// up as the installer looks it up; a light scan of the file's lines finds
// the line each finding points at.
#include "installer/medium_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

#include "display/disp_dialog.h"
#include "installer/install_desc.h"
#include "installer/install_texts.h"
#include "ml/ml.h"
#include "ml/ml_format.h"
#include "platform/platform.h"
#include "util/util.h"

namespace {

// The screen the dialogue is drawn on, and what its boxes leave of it.
enum : int {
    SCREEN_ROWS = 25,
    SCREEN_COLUMNS = 80,
    MARGIN_ROWS = 4 + 3,                            // the title above, the bottom rows below
    MESSAGE_COLUMNS = SCREEN_COLUMNS - 4,           // disp_message: frame and a blank each side
    MESSAGE_ROWS = SCREEN_ROWS - MARGIN_ROWS - 2,   // ... and its frame
    QUESTION_COLUMNS = SCREEN_COLUMNS - 6,          // disp_ask: frame and two blanks each side
    QUESTION_ROWS = SCREEN_ROWS - MARGIN_ROWS - 4,  // ... frame and a blank row each side
    AGREEMENT_WIDTH = 19,                           // the agreement answer's field
};

// What the arguments of a types string are, for a finding.
std::string types_said(const char *types)
{
    if (!*types)
        return "no arguments";
    std::string said;
    for (const char *t = types; *t; t++) {
        said += said.empty() ? "" : ", ";
        switch (*t) {
        case 's':
            said += "a text (%s)";
            break;
        case 'd':
            said += "an int (%d)";
            break;
        case 'u':
            said += "an unsigned (%u)";
            break;
        case 'l':
            said += "a long (%ld)";
            break;
        case 'L':
            said += "an unsigned long (%lu)";
            break;
        default:
            said += "a character (%c)";
            break;
        }
    }
    return said;
}

// ---- the lines of the language file ----------------------------------------

// Where each language's texts are in the file, found by reading its lines
// as the loader reads items (a statement's key at a line's start).
struct section_lines {
    int first = 0;  // the line of its first #language directive
    int fallback = 0;
    std::map<std::string, int> keys;  // the first statement of each key
};

bool key_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::map<int, section_lines> scan_lines(std::string_view text)
{
    std::map<int, section_lines> sections;
    int current = -1;
    int line = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = std::min(text.find('\n', pos), text.size());
        std::string_view l = text.substr(pos, end - pos);
        pos = end + 1;
        line++;
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t'))
            l.remove_prefix(1);
        if (l.starts_with('#')) {
            const std::string word(l.substr(1, std::min(l.find_first_of(" \t\r", 1), l.size()) - 1));
            const int n = std::atoi(std::string(l.substr(1 + word.size())).c_str());
            if (word == "language") {
                current = std::clamp(n, 1, 255);
                if (sections[current].first == 0)
                    sections[current].first = line;
            } else if (word == "fallback" && current >= 1) {
                sections[current].fallback = std::clamp(n, 0, 255);
            }
            continue;
        }
        std::size_t k = 0;
        while (k < l.size() && key_char(l[k]))
            k++;
        std::size_t eq = k;
        while (eq < l.size() && (l[eq] == ' ' || l[eq] == '\t'))
            eq++;
        if (k > 0 && current >= 1 && eq < l.size() && l[eq] == '=')
            sections[current].keys.emplace(std::string(l.substr(0, k)), line);
    }
    return sections;
}

// The line of key's text for language, through its fallbacks as the loader
// follows them; else the language's first line.
int line_of(const std::map<int, section_lines> &sections, int language, const char *key)
{
    std::set<int> seen;
    for (int l = language; l != 0 && seen.insert(l).second;) {
        auto s = sections.find(l);
        if (s == sections.end())
            break;
        auto k = s->second.keys.find(key);
        if (k != s->second.keys.end())
            return k->second;
        l = s->second.fallback;
    }
    auto s = sections.find(language);
    return s == sections.end() ? 0 : s->second.first;
}

// The first line with a multi-byte UTF-8 sequence when the file is UTF-8 and
// has one (code page 437 text would show such a pair as two signs); 0 when
// not.
int utf8_line(std::string_view text)
{
    int first = 0;
    int line = 1;
    for (std::size_t i = 0; i < text.size(); i++) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n')
            line++;
        if (c < 0x80)
            continue;
        const std::size_t n = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        if (n == 0 || n > text.size() - i)
            return 0;
        for (std::size_t k = 1; k < n; k++) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return 0;
        }
        if (first == 0)
            first = line;
        i += n - 1;
    }
    return first;
}

// ---- the loader's messages -------------------------------------------------

// The reporter is one per process: so is the text it gives a check.
std::string *captured;

int capture(util_output_kind kind, std::string_view text)
{
    if (captured && kind == UTIL_OUT_DIAGNOSTIC)
        captured->append(text);
    return static_cast<int>(text.size());
}

void capture_report(char, std::string_view, std::string_view text)
{
    if (captured)
        captured->append(text);
}

const util_sink CAPTURE_SINK = {capture_report, capture};

// Takes the reporter for the check, and the language module's table; gives
// both back however the check ends.
struct check_scope {
    const util_sink *sink;
    const char *program;
    std::string text;
    check_scope()
    {
        util_bound_sink(&sink, &program);
        util_set_sink(&CAPTURE_SINK, program);
        captured = &text;
        ml_reset();
    }
    check_scope(const check_scope &) = delete;
    check_scope &operator=(const check_scope &) = delete;
    ~check_scope()
    {
        ml_reset();
        captured = nullptr;
        util_set_sink(sink, program);
    }
};

// The loader's messages as findings, each once (every pass repeats them):
// "ml: NAME(LINE): what".
void take_messages(const std::string &file, std::string &text, std::set<std::string> &said,
                   std::vector<medium_diag> &out)
{
    const std::string head = "ml: " + file + "(";
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = std::min(text.find('\n', pos), text.size());
        const std::string message = text.substr(pos, end - pos);
        pos = end + 1;
        if (message.empty() || !said.insert(message).second)
            continue;
        int line = 0;
        std::string what = message;
        if (message.starts_with(head)) {
            const std::size_t close = message.find("): ", head.size());
            if (close != std::string::npos) {
                line = std::atoi(message.c_str() + head.size());
                what = message.substr(close + 3);
            }
        }
        out.push_back({file, line, true, what});
    }
    text.clear();
}

// ---- the checks of one language --------------------------------------------

struct language_check {
    const std::string &file;
    const std::map<int, section_lines> &sections;
    int language;
    std::vector<medium_diag> &out;

    void error(const char *key, const std::string &what)
    {
        out.push_back({file, line_of(sections, language, key), true,
                       "language " + std::to_string(language) + ": " + key + ": " + what});
    }

    void lines_fit(const char *key, int columns, int rows, const char *box)
    {
        const char *const *lines = ml_getstrlist(key);
        int n = 0;
        for (; lines[n]; n++) {
            const std::size_t width = std::strlen(lines[n]);
            if (width > static_cast<std::size_t>(columns))
                error(key, "line " + std::to_string(n + 1) + " is " + std::to_string(width) +
                               " columns wide; the " + box + " shows " + std::to_string(columns));
        }
        if (n > rows)
            error(key, std::to_string(n) + " lines; the " + box + " shows " + std::to_string(rows));
    }

    void text(const install_text &t)
    {
        if (ml_strmissing(t.key)) {
            std::string what =
                "missing (in the language and its fallbacks): the installer would show \"" ML_NOT_FOUND "\"";
            if (t.id == TEXT_LIC_IAGREE)
                what += "; agreeing to the licence would be impossible";
            error(t.key, what);
            return;
        }
        const char *s = ml_getstr(t.key);
        switch (t.how) {
        case install_text_use::format:
            if (s && !ml_format_fits(s, t.types))
                error(t.key, "its conversions do not fit what the installer passes (" + types_said(t.types) +
                                 "): it would be shown as it stands");
            break;
        case install_text_use::report:
            if (!s)
                break;
            if (!util_severity_word(s[0]))
                error(t.key, "does not begin with its severity letter (e, w or f)");
            else if (!ml_format_fits(s + 1, t.types))
                error(t.key, "its conversions do not fit what the reader passes (" + types_said(t.types) +
                                 "): it would be shown as it stands");
            break;
        case install_text_use::message:
            lines_fit(t.key, MESSAGE_COLUMNS, MESSAGE_ROWS, "message box");
            break;
        case install_text_use::question:
            lines_fit(t.key, QUESTION_COLUMNS, QUESTION_ROWS, "question box");
            break;
        case install_text_use::plain:
            break;
        }
    }

    // The answer letters of the question whether to install into an
    // existing folder: the first is yes, and each must be told apart.
    void answers()
    {
        const char *key = install_key(TEXT_YESNOESC);
        if (ml_strmissing(key))
            return;
        const char *s = ml_getstr(key);
        if (!s || !*s) {
            error(key, "no answer letters: an existing folder could never be chosen");
            return;
        }
        std::set<int> letters;
        for (const char *c = s; *c; c++) {
            if (!letters.insert(disp_upper(static_cast<unsigned char>(*c))).second) {
                error(key, std::string("the answer letter '") + *c + "' is there twice");
                return;
            }
        }
    }

    // The phrase typed to agree must fit its field, and be typable.
    void agreement()
    {
        const char *key = install_key(TEXT_LIC_IAGREE);
        if (ml_strmissing(key))
            return;
        const char *s = ml_getstr(key);
        const std::size_t n = s ? std::strlen(s) : 0;
        if (n == 0)
            error(key, "empty: agreeing to the licence would be impossible");
        else if (n > AGREEMENT_WIDTH)
            error(key, std::to_string(n) + " characters; the agreement field holds " +
                           std::to_string(AGREEMENT_WIDTH) + ", the phrase cannot be typed whole");
        else if (std::any_of(s, s + n, [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
            error(key, "has a control character, which cannot be typed");
    }

    void steps()
    {
        for (const install_step &s : install_steps) {
            const char *t = ml_strmissing(s.key) ? nullptr : ml_getstr(s.key);
            if (t && !ml_format_fits(t, s.types))
                error(s.key, "its conversions do not fit what the installer passes (" + types_said(s.types) +
                                 "): it would be shown as it stands");
        }
    }

    void run()
    {
        for (const install_text &t : install_texts)
            text(t);
        answers();
        agreement();
        steps();
    }
};

void check_languages(const std::string &file, const std::string &text, std::vector<medium_diag> &out)
{
    if (const int line = utf8_line(text)) {
        out.push_back(
            {file, line, true,
             "looks like UTF-8: the installer reads the language file as code page 437 (write other "
             "letters as \\x escapes)"});
    }
    const std::map<int, section_lines> sections = scan_lines(text);
    std::set<std::string> said;
    check_scope scope;

    ml_load_from_text(file.c_str(), text.c_str(), 1);
    ml_scanlanguages();
    std::vector<int> languages;
    for (int l = 1; l <= 255; l++) {
        if (ml_language_names[l])
            languages.push_back(l);
    }
    take_messages(file, scope.text, said, out);
    if (languages.empty()) {
        out.push_back({file, 0, true, "no language section (#language N): the installer cannot start"});
        return;
    }
    for (int l : languages) {
        ml_reset();
        ml_load_from_text(file.c_str(), text.c_str(), l);
        take_messages(file, scope.text, said, out);
        language_check{file, sections, l, out}.run();
        take_messages(file, scope.text, said, out);
    }
}

}  // namespace

void medium_check_texts(const char *dir, std::vector<medium_diag> &out)
{
    const std::string_view given = dir;
    const bool dos = given.size() >= 2 && given[1] == ':';
    std::string folder(given);
    if (!dos && plat_dos_path_of_host(plat_host_absolute(given).c_str(), &folder) != 0) {
        out.push_back(
            {std::string(given), 0, true, std::string("cannot be read: ") + plat_strerror(plat_errno)});
        return;
    }
    if (!folder.empty() && folder.back() != '\\' && folder.back() != ':')
        folder += '\\';
    const char sep = dos ? '\\' : '/';
    auto shown = [&](const std::string &name) {
        return given.empty() || given.back() == sep || given.back() == ':' ? std::string(given) + name
                                                                           : std::string(given) + sep + name;
    };

    install_desc desc;
    std::string text;
    const std::string desc_file = shown(INSTALL_DESC_FILE);
    if (install_read_file((folder + INSTALL_DESC_FILE).c_str(), &text) == 0) {
        std::vector<install_desc_problem> problems;
        install_desc_parse(text, &desc, &problems);
        for (const install_desc_problem &p : problems)
            out.push_back({desc_file, p.line, true, (p.key.empty() ? "" : p.key + ": ") + p.text});
    } else if (plat_errno != ENOENT) {
        out.push_back({desc_file, 0, true, std::string("cannot be read: ") + plat_strerror(plat_errno)});
    }

    const std::string ml_file = shown(desc.languages);
    if (install_read_file((folder + desc.languages).c_str(), &text) != 0) {
        out.push_back({ml_file, 0, true, std::string("cannot be read: ") + plat_strerror(plat_errno)});
        return;
    }
    check_languages(ml_file, text, out);
}
