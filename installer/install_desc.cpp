// The medium description (install_desc.h), read with libinih: the parser
// gets the file a line at a time from a reader here, which counts the lines,
// so every problem is named with the line it is on.
#include "installer/install_desc.h"

#include <ini.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "installer/install_front.h"
#include "installer/util_dest.h"
#include "platform/platform.h"

namespace {

const char SECTION[] = "product";

// What the parse of one file holds.
struct desc_parse {
    std::string_view text;
    std::size_t pos = 0;
    int line = 0;  // lines handed to the parser so far: the current one
    install_desc *desc;
    std::vector<install_desc_problem> *problems;
    std::set<std::string> seen;

    void problem(std::string key, std::string what)
    {
        problems->push_back({line, std::move(key), std::move(what)});
    }
};

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The next line for the parser (at most num - 1 bytes, the line end kept). A
// longer line is cut there and its rest dropped, and said to be too long,
// so that line numbers stay those of the file. A section header is checked
// here, where an empty unknown section is seen too.
char *next_line(char *str, int num, void *stream)
{
    auto *p = static_cast<desc_parse *>(stream);
    if (p->pos >= p->text.size())
        return nullptr;
    std::size_t end = p->text.find('\n', p->pos);
    end = end == std::string_view::npos ? p->text.size() : end + 1;
    std::string_view line = p->text.substr(p->pos, end - p->pos);
    p->pos = end;
    p->line++;
    const std::size_t room = static_cast<std::size_t>(num) - 1;
    if (line.size() > room) {
        p->problem("", "line longer than " + std::to_string(room - 1) + " characters");
        line = line.substr(0, room);
    }
    std::memcpy(str, line.data(), line.size());
    str[line.size()] = '\0';

    const std::string_view body = trimmed(line);
    if (body.starts_with('[')) {
        const std::size_t close = body.find(']');
        if (close != std::string_view::npos && body.substr(1, close - 1) != SECTION)
            p->problem(std::string(body.substr(0, close + 1)),
                       "unknown section (the description has only [product])");
    }
    return str;
}

// Text of the file (UTF-8) as code page 437: false when a character has no
// form there, or the text is no UTF-8.
bool as_cp437(std::string_view utf8, std::string *out)
{
    *out = plat_utf8_to_cp437_shown(utf8);
    return plat_cp437_to_utf8(*out) == utf8;
}

bool has_control(std::string_view s)
{
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// A name of the description: one DOS level. Names joined to the destination
// must leave every path built from it in its field (LONGEST_DEST_NAME).
bool take_name(desc_parse *p, const char *key, std::string_view value, bool in_destination, std::string *out)
{
    std::string name;
    if (!as_cp437(value, &name)) {
        p->problem(key, "'" + std::string(value) + "' has a character without a code page 437 form");
        return false;
    }
    if (!plat_dos_name_ok(name)) {
        p->problem(key, "'" + std::string(value) + "' is not a DOS name");
        return false;
    }
    if (in_destination && name.size() > LONGEST_DEST_NAME) {
        p->problem(key, "'" + std::string(value) + "' is longer than " + std::to_string(LONGEST_DEST_NAME) +
                            " characters");
        return false;
    }
    *out = name;
    return true;
}

void take_list(desc_parse *p, const char *key, std::string_view value, std::vector<std::string> *out)
{
    std::vector<std::string> names;
    if (!value.empty()) {
        for (std::size_t from = 0;;) {
            const std::size_t comma = std::min(value.find(',', from), value.size());
            const std::string_view item = trimmed(value.substr(from, comma - from));
            std::string name;
            if (item.empty()) {
                p->problem(key, "an empty name in the list");
                return;
            }
            if (!take_name(p, key, item, true, &name))
                return;
            names.push_back(name);
            if (comma == value.size())
                break;
            from = comma + 1;
        }
    }
    *out = names;
}

// Absolute: a drive letter, ":\" and DOS names between '\', short enough
// for the destination field that proposes it.
bool is_dos_folder_path(std::string_view path)
{
    if (path.size() < 3 || !((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) ||
        path[1] != ':' || path[2] != '\\' || path.size() > INSTALL_DEST_WIDTH)
        return false;
    std::string_view rest = path.substr(3);
    if (!rest.empty() && rest.back() == '\\')
        rest.remove_suffix(1);
    // Each level up to its '\': an empty one (two separators) is no name.
    while (!rest.empty()) {
        const std::size_t sep = std::min(rest.find('\\'), rest.size());
        if (!plat_dos_name_ok(rest.substr(0, sep)) || sep + 1 == rest.size())
            return false;
        rest.remove_prefix(std::min(sep + 1, rest.size()));
    }
    return true;
}

void take_value(desc_parse *p, const char *key, std::string_view value)
{
    install_desc &d = *p->desc;
    const std::string_view k = key;
    std::string text;
    if (k == "title") {
        if (!as_cp437(value, &text))
            p->problem(key, "has a character without a code page 437 form");
        else if (has_control(text))
            p->problem(key, "has a control character");
        else if (text.size() > INSTALL_TITLE_WIDTH)
            p->problem(key, std::to_string(text.size()) + " columns wide, at most " +
                                std::to_string(INSTALL_TITLE_WIDTH) + " fit");
        else
            d.title = text;
    } else if (k == "destination") {
        if (!as_cp437(value, &text) || has_control(text) || !is_dos_folder_path(text))
            p->problem(key, "'" + std::string(value) + "' is not a DOS path such as C:\\ACME (at most " +
                                std::to_string(INSTALL_DEST_WIDTH) + " characters)");
        else
            d.destination = text;
    } else if (k == "archive" || k == "languages") {
        take_name(p, key, value, false, k == "archive" ? &d.archive : &d.languages);
    } else if (k == "licence" || k == "config_program") {
        std::string *field = k == "licence" ? &d.licence : &d.config_program;
        if (value.empty())
            field->clear();
        else
            take_name(p, key, value, true, field);
    } else if (k == "supplied" || k == "drivers") {
        take_list(p, key, value, k == "supplied" ? &d.supplied : &d.drivers);
    } else if (k == "version") {
        if (has_control(value))
            p->problem(key, "has a control character");
        else
            d.version = value;
    } else {
        p->problem(key, "unknown key");
    }
}

int on_value(void *user, const char *section, const char *name, const char *value)
{
    auto *p = static_cast<desc_parse *>(user);
    if (std::strcmp(section, SECTION) != 0) {
        // An unknown section's keys: its header is the problem, said once.
        if (section[0] == '\0')
            p->problem(name, "key outside the section [product]");
        return 1;
    }
    // A second value (an indented line continues the one before it) would
    // silently replace the first.
    if (!p->seen.insert(name).second) {
        p->problem(name, "given twice (an indented line continues the value before it)");
        return 1;
    }
    take_value(p, name, value);
    return 1;
}

}  // namespace

bool install_desc_parse(std::string_view text, install_desc *desc,
                        std::vector<install_desc_problem> *problems)
{
    const std::size_t before = problems->size();
    desc_parse p{text, 0, 0, desc, problems, {}};
    // Every call of on_value answers 1: the line the parser returns is that
    // of its first syntax error.
    const int syntax = ini_parse_stream(next_line, &p, on_value, &p);
    if (syntax > 0) {
        auto at = std::find_if(problems->begin() + static_cast<std::ptrdiff_t>(before), problems->end(),
                               [&](const install_desc_problem &q) { return q.line > syntax; });
        problems->insert(at, {syntax, "", "syntax error: expected [section], key = value or a comment"});
    }
    return problems->size() == before;
}

std::string install_desc_message(const install_desc_problem &p)
{
    std::string text = INSTALL_DESC_FILE ":" + std::to_string(p.line) + ": ";
    if (!p.key.empty())
        text += p.key + ": ";
    return text + p.text;
}

int install_read_file(const char *path, std::string *out)
{
    out->clear();
    const int h = plat_open(path, PLAT_O_RDONLY);
    if (h < 0)
        return -1;
    char block[4096];
    for (;;) {
        const long got = plat_read(h, block, sizeof block);
        if (got == 0)
            break;
        if (got < 0) {
            const int err = plat_errno;
            plat_close(h);
            plat_errno = err;
            return -1;
        }
        out->append(block, static_cast<std::size_t>(got));
    }
    plat_close(h);
    return 0;
}

int install_desc_load(const char *dir, install_desc *desc, std::string *why)
{
    *desc = install_desc{};
    const std::string path = std::string(dir) + INSTALL_DESC_FILE;
    std::string text;
    if (install_read_file(path.c_str(), &text) != 0) {
        if (plat_errno == ENOENT)
            return 0;
        *why = std::string(INSTALL_DESC_FILE ": cannot be read: ") + plat_strerror(plat_errno);
        return -1;
    }
    std::vector<install_desc_problem> problems;
    if (install_desc_parse(text, desc, &problems))
        return 0;
    *why = install_desc_message(problems.front());
    return -1;
}
