// The three front ends of the installation sequence: the screen dialogue,
// the unattended run and the plain line dialogue (install_front.h).
#include "installer/install_front.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/stuff.h"
#include "display/disp.h"
#include "display/disp_dialog.h"
#include "installer/install.h"
#include "installer/install_texts.h"
#include "ml/ml.h"
#include "platform/platform.h"
#include "util/util.h"

namespace {

// The output window of the archive work while it is open, else none: one per
// process, as the screen is.
disp_window *output_window;

// ---- shared by the front ends ---------------------------------------------

// The host folder a DOS path stands for, as code page 437 text to show: the
// absolute host path (a drive's folder is held by its real path), bytes that
// are no UTF-8 as \xNN, characters the code page lacks as '?', control bytes
// in caret form. Empty when the path's drive is not mapped.
std::string host_folder_shown(const char *dos)
{
    std::string host;
    if (plat_host_path(dos, &host) != 0)
        return {};
    const std::string text = plat_utf8_to_cp437_shown(plat_host_name_shown(host));
    std::string shown(2 * text.size() + 1, '\0');
    return stuff_shown_name(text.c_str(), shown.data(), shown.size());
}

// A text that is not a format but goes into one.
const char *plain(const char *key)
{
    const char *text = ml_getstr(key);
    return text ? text : "";
}

// ---- the screen dialogue ------------------------------------------------------

enum : int {
    TITLE_ROWS = 4,
    MESSAGE_ROW = 6,  // start-up messages begin here, below the title
    BOTTOM_ROWS = 3,
    TITLE_COLOUR = 6,
    WELCOME_TOP = 5,
    QUESTION_ROW = 6,  // the destination question, from DEST_COLUMN
    DEST_ROW = 7,      // the destination field, from DEST_COLUMN
    DEST_COLUMN = 5,
    // The row between the destination field and the output window, which
    // the dialogue leaves empty: the host folder the destination stands for.
    HOST_ROW = 8,
    OUTPUT_TOP = 9,
    // Rows OUTPUT_TOP and the one below: a destination that cannot be used
    // is said to be so there while the field asks again.
    REASON_ROWS = 2,
    SCREEN_WIDTH = 80,
};

// How a text reaches its place on the screen.
enum class shown_by {
    cells,    // drawn into the cells at the place (disp_puts)
    console,  // standard output, the teletype at the cursor
    stream,   // the output stream (out_printf), framed
};

// Each place of the sequence's texts on the screen, one row each; row -1:
// where the cursor stands.
const struct {
    install_place place;
    int row;
    int column;
    shown_by by;
    const char *before;  // stream texts: what frames the text
    const char *after;
    bool clear_reason;  // the reason rows are cleared first
} SCREEN_PLACES[] = {
    {install_place::top, MESSAGE_ROW, 0, shown_by::cells, nullptr, nullptr, false},
    {install_place::field_reason, OUTPUT_TOP, DEST_COLUMN, shown_by::cells, nullptr, nullptr, true},
    {install_place::field_error, OUTPUT_TOP, DEST_COLUMN, shown_by::cells, nullptr, nullptr, false},
    {install_place::end, OUTPUT_TOP, 0, shown_by::cells, nullptr, nullptr, false},
    {install_place::end_console, OUTPUT_TOP, 0, shown_by::console, nullptr, nullptr, false},
    {install_place::console, -1, 0, shown_by::console, nullptr, nullptr, false},
    {install_place::stream, -1, 0, shown_by::stream, "", "", false},
    {install_place::stream_line, -1, 0, shown_by::stream, "\n", "", false},
    {install_place::stream_block, -1, 0, shown_by::stream, "\n", "\n", false},
};

void clear_destination_reason()
{
    disp_box(OUTPUT_TOP, 0, REASON_ROWS, SCREEN_WIDTH, -1, 0);
}

class screen_front : public install_front {
public:
    bool asks() const override { return true; }
    bool on_screen() const override { return true; }

    void begin(const std::string &title) override
    {
        // Standard output needs no switch: the platform writes it at once, in
        // order with the screen.
        disp_screen.top_margin = TITLE_ROWS;
        disp_screen.bottom_margin = BOTTOM_ROWS;
        disp_report_on_screen(INSTALL_SCREEN_NAME);
        disp_init(DISP_MODE_DIRECT);
        disp_putc('\f');
        disp_box(0, 0, TITLE_ROWS, disp_screen.columns, TITLE_COLOUR, TITLE_COLOUR);
        disp_setcursor(1, 2);
        disp_puts(title.c_str());
        // Every start-up message, a failed allocation's report among them, lands
        // below the title.
        disp_setcursor(MESSAGE_ROW, 0);
    }

    int ask_language() override { return ml_init(disp_language_menu); }

    void show_box(const char *key) override
    {
        disp_message(key, WELCOME_TOP, -1);
        disp_setcolour(0);
    }

    void say(install_place where, const std::string &text) override
    {
        for (const auto &p : SCREEN_PLACES) {
            if (p.place != where)
                continue;
            if (p.clear_reason)
                clear_destination_reason();
            if (p.row >= 0)
                disp_setcursor(p.row, p.column);
            if (p.by == shown_by::cells)
                disp_puts(text.c_str());
            else if (p.by == shown_by::console)
                util_stdout_text(text.c_str());
            else
                out_printf("%s%s%s", p.before, text.c_str(), p.after);
            return;
        }
    }

    // On the screen a failure shows where any text does.
    void fail(install_place where, const std::string &text) override { say(where, text); }

    int ask(const char *const *lines, const char *answers) override { return disp_ask(lines, answers, 0); }

    install_answer read_line(install_field field, const std::string &question, char *value,
                             std::size_t value_size, int width) override
    {
        int r;
        if (field == install_field::destination) {
            disp_setcolour(0);
            disp_setcursor(QUESTION_ROW, DEST_COLUMN);
            disp_puts(question.c_str());
            disp_setcursor(DEST_ROW, DEST_COLUMN);
            r = disp_input("Ps", value, value_size, width);
            disp_setcolour(0);
            clear_destination_reason();
        } else {
            disp_setcolour(0);
            out_printf("%s", question.c_str());
            r = disp_input("s", value, value_size, width);
            disp_setcolour(0);
        }
        return r == DISP_INPUT_ENTER ? install_answer::entered : install_answer::given_up;
    }

    bool confirm(install_place where, const std::string &text) override
    {
        say(where, text);
        return disp_getkey() != KEY_ESC;
    }

    int show_licence(const char *path) override
    {
        return disp_view(path, disp_screen.top_margin, 0, disp_screen.rows - disp_screen.top_margin,
                         SCREEN_WIDTH);
    }

    // Below the destination field, within its width: "= " and the host
    // folder, its start cut off behind "..." when it is longer.
    void show_host_folder(const char *dest_dir) override
    {
        std::string host = host_folder_shown(dest_dir);
        if (host.empty())
            return;
        const std::size_t room = INSTALL_DEST_WIDTH - 2;
        if (host.size() > room)
            host = "..." + host.substr(host.size() - (room - 3));
        disp_setcursor(HOST_ROW, DEST_COLUMN);
        disp_puts(("= " + host).c_str());
    }

    void clear_host_folder() override
    {
        disp_setcursor(HOST_ROW, DEST_COLUMN);
        disp_puts_n(" ", INSTALL_DEST_WIDTH);
    }

    void begin_output() override
    {
        output_window = disp_window_open(OUTPUT_TOP, 0, disp_screen.rows - OUTPUT_TOP, SCREEN_WIDTH, 0);
        disp_setcolour(0);
        disp_report_window(output_window);
    }

    void end_output() override
    {
        disp_window_close(output_window);
        output_window = nullptr;
        disp_report_window(nullptr);
    }

    void pause_before_end() override
    {
        out_printf("%s", plain(install_key(TEXT_PRESS_ENTER)));
        disp_getkey();
    }

    void closing(const std::string &text, const char *dest_dir) override
    {
        show_host_folder(dest_dir);
        say(install_place::end_console, text);
    }
};

// ---- plain lines: the unattended run ----------------------------------------

// The unattended choice of the language: --lang by number or by name (ASCII
// letters without regard to case), else the file's default, else the first
// language. -1 after a message when there is none to take.
int choose_language_unattended()
{
    if (ml_scanlanguages() < 0) {
        ml_printf(1, "fatal error in multilingual support\n");
        return -1;
    }
    const std::string &want = install_opts.lang;
    int first = 0;
    std::string offered;
    for (int language = 1; language <= 255; language++) {
        if (!ml_language_names[language])
            continue;
        if (first == 0)
            first = language;
        // A name is shown on the one line of the message, as a member name is.
        const char *name = ml_language_names[language];
        std::string shown(2 * std::strlen(name) + 1, '\0');
        offered += (offered.empty() ? "" : ", ") + std::to_string(language) + " " +
                   stuff_shown_name(name, shown.data(), shown.size());
    }
    if (first == 0) {
        ml_printf(1, "ml: no language in language file '%s'\n", ml_language_file);
        ml_printf(1, "fatal error in multilingual support\n");
        return -1;
    }
    int chosen = 0;
    if (want.empty()) {
        int def = ml_default_language;
        chosen = def >= 1 && def <= 255 && ml_language_names[def] ? def : first;
    } else if (want.find_first_not_of("0123456789") == std::string::npos) {
        long n = want.size() <= 3 ? std::strtol(want.c_str(), nullptr, 10) : 0;
        if (n >= 1 && n <= 255 && ml_language_names[n])
            chosen = static_cast<int>(n);
    } else {
        auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
        for (int language = 1; language <= 255 && chosen == 0; language++) {
            if (!ml_language_names[language])
                continue;
            std::string name = plat_cp437_to_utf8(ml_language_names[language]);
            bool same = name.size() == want.size();
            for (std::size_t i = 0; same && i < name.size(); i++)
                same =
                    upper(static_cast<unsigned char>(name[i])) == upper(static_cast<unsigned char>(want[i]));
            if (same)
                chosen = language;
        }
    }
    if (chosen == 0) {
        util_report("eunknown language '%s'; the language file offers: %s\n", want.c_str(), offered.c_str());
        return -1;
    }
    ml_language = static_cast<int16_t>(chosen);
    return chosen;
}

// A language text as plain lines write it: control bytes in caret form, as
// in member names, so that none acts on the terminal or the program that
// reads them.
std::string as_line(const std::string &text)
{
    return stuff_shown_lines(text);
}

// Text in the console's character set, on standard output.
void write_line_text(const std::string &text)
{
    out_printf("%s", as_line(text).c_str());
}

class unattended_front : public install_front {
public:
    bool asks() const override { return false; }
    bool on_screen() const override { return false; }

    void begin(const std::string &) override
    {
        // As the screen's redirected output: in the locale's charset.
        util_console_mode(INSTALL_PROGRAM, false);
        util_console_mute(install_opts.quiet);
    }

    int ask_language() override { return choose_language_unattended(); }
    void show_box(const char *) override {}

    void say(install_place where, const std::string &text) override
    {
        switch (where) {
        case install_place::stream_line:
            write_line_text("\n" + text);
            break;
        case install_place::stream_block:
            write_line_text("\n" + text + "\n");
            break;
        case install_place::stream:
        case install_place::console:
        case install_place::end_console:
            write_line_text(text);
            break;
        default:
            // A place of its own on the screen: a line of its own here.
            write_line_text(!text.empty() && text.back() == '\n' ? text : text + "\n");
            break;
        }
    }

    // An error: on standard error, one line.
    void fail(install_place, const std::string &text) override
    {
        std::string line = "e" + as_line(text);
        if (line.back() != '\n')
            line += '\n';
        util_report_text(line.c_str());
    }

    // Nothing is asked: the options have answered.
    int ask(const char *const *, const char *) override { return KEY_ESC; }
    install_answer read_line(install_field, const std::string &, char *, std::size_t, int) override
    {
        return install_answer::given_up;
    }
    bool confirm(install_place, const std::string &) override { return false; }
    int show_licence(const char *) override { return 0; }
    void show_host_folder(const char *) override {}
    void clear_host_folder() override {}
    void begin_output() override {}
    void end_output() override {}
    void pause_before_end() override {}

    // The closing line stays with --quiet, and ends saying where the product
    // went.
    void closing(const std::string &text, const char *dest_dir) override
    {
        util_console_mute(false);
        std::string line = text;
        const std::string host = host_folder_shown(dest_dir);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        if (!host.empty())
            line += (line.empty() ? "" : " ") + std::string(dest_dir) + " = " + host;
        line += '\n';
        write_line_text(line);
    }
};

// ---- plain lines: the line dialogue -------------------------------------------

// A line typed, in code page 437: 1, 0 at the end of input (the user gives
// up, as with Esc), or -1 after saying why it cannot be taken (asked again).
int read_typed(std::string *typed)
{
    std::string line;
    const int r = plat_line_read(&line);
    if (r <= 0)
        return 0;  // a read that fails ends the dialogue as the end of input does
    if (plat_host_to_cp437(line, typed) != 0) {
        write_line_text("A character of that line has no form in the PC's character set; type it again.\n");
        return -1;
    }
    return 1;
}

// The letters of an answer list that can be typed ("YN\x1b" gives "Y/N").
std::string answer_letters(const char *answers)
{
    std::string letters;
    for (const char *a = answers; *a; a++) {
        if (static_cast<unsigned char>(*a) >= 0x20 && *a != 0x7F)
            letters += (letters.empty() ? "" : "/") + std::string(1, *a);
    }
    return letters;
}

// Why a line cannot be a path the destination field would take, or empty:
// the field refuses a character no DOS path holds, and a ':' anywhere but
// after a drive letter.
std::string path_refusal(const std::string &path, int width)
{
    if (path.size() > static_cast<std::size_t>(width))
        return "A destination takes at most " + std::to_string(width) + " characters; type it again.\n";
    for (std::size_t i = 0; i < path.size(); i++) {
        const auto c = static_cast<unsigned char>(path[i]);
        const bool drive_mark =
            c == ':' && i == 1 && plat_upper(path[0]) >= 'A' && plat_upper(path[0]) <= 'Z';
        if (!plat_dos_name_char(c) || (c == ':' && !drive_mark))
            return "A DOS path cannot hold the character " + as_line(std::string(1, static_cast<char>(c))) +
                   "; type it again.\n";
    }
    return {};
}

class plain_front : public unattended_front {
public:
    bool asks() const override { return true; }

    int ask_language() override { return ml_init(install_plain_language_menu); }

    // The box as a paragraph, then a line to go on, as the box waits for Enter.
    void show_box(const char *key) override
    {
        if (ml_strmissing(key))
            return;
        std::string text;
        for (const char *const *line = ml_getstrlist(key); *line; line++)
            text += std::string(*line) + "\n";
        write_line_text(text);
        std::string typed;
        while (read_typed(&typed) < 0) {
        }
    }

    int ask(const char *const *lines, const char *answers) override
    {
        std::string text;
        for (; *lines; lines++)
            text += std::string(*lines) + "\n";
        write_line_text(text);
        const std::string letters = answers ? answer_letters(answers) : std::string();
        for (;;) {
            if (!letters.empty())
                write_line_text("[" + letters + "] ");
            std::string typed;
            const int r = read_typed(&typed);
            if (r == 0) {
                write_line_text("\n");
                return KEY_ESC;
            }
            if (r < 0)
                continue;
            if (letters.empty() || !answers)  // no letters come without answers
                return KEY_ENTER;
            const std::size_t at = typed.find_first_not_of(' ');
            if (at == std::string::npos)
                continue;
            const int key = disp_upper(static_cast<unsigned char>(typed[at]));
            for (const char *a = answers; *a; a++) {
                if (disp_upper(static_cast<unsigned char>(*a)) == key && key >= 0x20)
                    return key;
            }
        }
    }

    install_answer read_line(install_field field, const std::string &question, char *value,
                             std::size_t value_size, int width) override
    {
        for (;;) {
            if (field == install_field::destination)
                write_line_text(question + " [" + value + "] ");
            else
                write_line_text(question);
            std::string typed;
            const int r = read_typed(&typed);
            if (r == 0) {
                write_line_text("\n");
                return install_answer::given_up;
            }
            if (r < 0)
                continue;
            if (field == install_field::destination) {
                // Enter keeps the proposed destination.
                if (typed.empty())
                    return install_answer::entered;
                const std::string refused = path_refusal(typed, width);
                if (!refused.empty()) {
                    write_line_text(refused);
                    continue;
                }
            } else if (typed.size() > static_cast<std::size_t>(width)) {
                // As the field takes no more than its width.
                typed.resize(static_cast<std::size_t>(width));
            }
            if (typed.size() >= value_size)
                typed.resize(value_size - 1);
            std::memcpy(value, typed.c_str(), typed.size() + 1);
            return install_answer::entered;
        }
    }

    bool confirm(install_place where, const std::string &text) override
    {
        say(where, text);
        std::string typed;
        int r;
        while ((r = read_typed(&typed)) < 0) {
        }
        return r > 0;
    }

    // The licence whole: through the user's pager when there is one, else
    // on standard output.
    int show_licence(const char *path) override
    {
        plat_text *f = plat_topen(path);
        if (!f)
            return -1;
        std::string text;
        for (int c; (c = plat_tgetc(f)) >= 0;)
            text += static_cast<char>(c);
        const bool failed = plat_terror(f) != 0;
        plat_tclose(f);
        if (failed)
            return -1;
        if (!text.empty() && text.back() != '\n')
            text += '\n';
        if (plat_page_text(plat_cp437_to_host(as_line(text))) <= 0)
            write_line_text(text);
        return 0;
    }

    void show_host_folder(const char *dest_dir) override
    {
        const std::string host = host_folder_shown(dest_dir);
        if (!host.empty())
            write_line_text("= " + host + "\n");
    }
};

}  // namespace

install_front &install_front_for_run()
{
    static screen_front screen;
    static unattended_front unattended;
    static plain_front plain;
    if (install_opts.unattended)
        return unattended;
    if (install_opts.plain)
        return plain;
    return screen;
}

int install_plain_language_menu(int count, const char *const *names)
{
    std::string list;
    for (int i = 0; i < count; i++)
        list += "  " + std::to_string(i + 1) + "  " + names[i] + (i == 0 ? "  (default)" : "") + "\n";
    write_line_text(list);
    for (;;) {
        write_line_text("Language [1]: ");
        std::string typed;
        const int r = read_typed(&typed);
        if (r == 0) {
            write_line_text("\n");
            return -1;
        }
        if (r < 0)
            continue;
        if (typed.empty())
            return 0;
        if (typed.find_first_not_of("0123456789") == std::string::npos && typed.size() <= 3) {
            const int n = std::atoi(typed.c_str());
            if (n >= 1 && n <= count)
                return n - 1;
        }
        for (int i = 0; i < count; i++) {
            bool same = std::strlen(names[i]) == typed.size();
            for (std::size_t k = 0; same && k < typed.size(); k++)
                same = plat_upper(static_cast<unsigned char>(names[i][k])) ==
                       plat_upper(static_cast<unsigned char>(typed[k]));
            if (same)
                return i;
        }
        write_line_text("Type a number from 1 to " + std::to_string(count) + ", or Enter for 1.\n");
    }
}

void install_front_reset()
{
    output_window = nullptr;
    disp_report_window(nullptr);
}
