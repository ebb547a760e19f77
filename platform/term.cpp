// Terminal back end of the screen: shows the cell buffer through ncursesw,
// reads keys as BIOS codes, and gives the terminal back on every way out.
#define NCURSES_WIDECHAR 1
#include <curses.h>

#include "platform/platform.h"
#include "platform/screen_internal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum : int {
    PRESENT_INTERVAL_MS = 50,  // progress output is shown at most this often
    ESC_DELAY_MS = 25,         // Esc alone versus the start of a sequence
    FIRST_TABLE_KEY = KEY_MAX + 1,
};

// PC colour number (blue = 1, green = 2, red = 4) -> curses colour number.
constexpr short PC_TO_CURSES[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

struct term_state {
    SCREEN *scr = nullptr;
    FILE *tty = nullptr;      // /dev/tty, when standard input or output is not the terminal
    int out_fd = -1;          // where the terminal's output goes
    bool taken = false;       // curses owns the terminal
    bool utf8 = false;
    bool colour = false;
    bool colours16 = false;   // bright colours of their own, not bold
    int ctrl_end_code = -1;   // curses code of Ctrl+End from terminfo, if any
    short pair_of[256];       // attribute -> colour pair, -1 not made yet
    short next_pair = 1;
    std::vector<uint8_t> shown;  // cells as the terminal shows them
    bool shown_valid = false;
    timespec last_present{};
    // What the last screen is written with when the terminal is given back:
    // made at start, so that giving back needs no allocation (it also runs
    // in signal handlers).
    std::string sgr[256];
    std::string sgr_reset;
    std::vector<char> dump;
};

term_state tstate;

sigset_t exit_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// Curses is never interrupted half-way by the exit signals: they wait while
// a frame is drawn.
struct signals_held {
    sigset_t old;
    signals_held()
    {
        sigset_t set = exit_signals();
        sigprocmask(SIG_BLOCK, &set, &old);
    }
    ~signals_held() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

[[noreturn]] void refuse(const char *text)
{
    plat_stderr_write(text, std::strlen(text));
    plat_exit(1);
}

void on_exit_signal(int sig)
{
    plat_remove_pending_file();
    term_restore();
    _exit(128 + sig);
}

void restore_at_exit()
{
    term_restore();
}

long ms_since(const timespec &t)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - t.tv_sec) * 1000 + (now.tv_nsec - t.tv_nsec) / 1000000;
}

short curses_colour(int pc, bool bright)
{
    return static_cast<short>(PC_TO_CURSES[pc & 7] + (bright ? 8 : 0));
}

// The look of one attribute: curses attributes and colour pair.
void look_of(uint8_t a, attr_t *attrs, short *pair)
{
    *attrs = A_NORMAL;
    *pair = 0;
    int fg = a & 0x0F;
    int bg = (a >> 4) & 0x0F;
    if (!tstate.colour) {
        // The monochrome adapter's reading.
        if ((bg & 7) == 7)
            *attrs |= A_REVERSE;
        if (fg & 8)
            *attrs |= A_BOLD;
        if ((fg & 7) == 1 && (bg & 7) == 0)
            *attrs |= A_UNDERLINE;
        return;
    }
    short cfg;
    short cbg;
    if (tstate.colours16) {
        cfg = curses_colour(fg, fg & 8);
        cbg = curses_colour(bg, bg & 8);  // the blink bit shows as bright background
    } else {
        cfg = curses_colour(fg, false);
        cbg = curses_colour(bg, false);
        if (fg & 8)
            *attrs |= A_BOLD;
    }
    if (cfg == COLOR_WHITE && cbg == COLOR_BLACK)
        return;  // pair 0 is white on black
    uint8_t key = static_cast<uint8_t>((cbg & 15) << 4 | (cfg & 15));
    if (tstate.pair_of[key] < 0) {
        if (tstate.next_pair >= COLOR_PAIRS)
            return;  // out of pairs: the default colours are still readable
        init_pair(tstate.next_pair, cfg, cbg);
        tstate.pair_of[key] = tstate.next_pair++;
    }
    *pair = tstate.pair_of[key];
}

void draw_cell(int row, int col)
{
    const uint8_t *cell = &screen.cells[(static_cast<std::size_t>(row) * screen.cols + col) * 2];
    attr_t attrs;
    short pair;
    look_of(cell[1], &attrs, &pair);
    if (tstate.utf8) {
        wchar_t text[2] = {static_cast<wchar_t>(screen_cp437_unicode(cell[0])), 0};
        cchar_t cc;
        setcchar(&cc, text, attrs, pair, nullptr);
        mvadd_wch(row, col, &cc);
    } else {
        chtype ch = static_cast<unsigned char>(screen_cp437_ascii(cell[0]));
        mvaddch(row, col, ch | attrs | COLOR_PAIR(pair));
    }
}

void append(std::vector<char> &out, const std::string &s)
{
    out.insert(out.end(), s.begin(), s.end());
}

void put_utf8(std::vector<char> &out, char32_t u)
{
    if (u < 0x80) {
        out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (u >> 6)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (u >> 12)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
}

// A cell that shows nothing: a blank on a black background.
bool blank_cell(const uint8_t *cell)
{
    return (cell[0] == 0 || cell[0] == ' ' || cell[0] == 0xFF) && (cell[1] & 0x70) == 0;
}

// Terminfo strings for the dump of the last screen, one per attribute.
void make_sgr()
{
    auto cap = [](const char *name) -> const char * {
        char *s = tigetstr(name);
        return (s && s != reinterpret_cast<char *>(-1)) ? s : nullptr;
    };
    const char *reset = cap("sgr0");
    const char *setaf = cap("setaf");
    const char *setab = cap("setab");
    const char *bold = cap("bold");
    const char *rev = cap("rev");
    const char *smul = cap("smul");
    tstate.sgr_reset = reset ? reset : "";
    for (int a = 0; a < 256; a++) {
        attr_t attrs;
        short pair = 0;
        std::string s = tstate.sgr_reset;
        int fg = a & 0x0F;
        int bg = (a >> 4) & 0x0F;
        if (tstate.colour && setaf && setab) {
            bool bright_fg = tstate.colours16 && (fg & 8);
            bool bright_bg = tstate.colours16 && (bg & 8);
            s += tiparm(setaf, curses_colour(fg, bright_fg));
            s += tiparm(setab, curses_colour(bg, bright_bg));
            if (!tstate.colours16 && (fg & 8) && bold)
                s += bold;
        } else {
            bool saved = tstate.colour;
            tstate.colour = false;
            look_of(static_cast<uint8_t>(a), &attrs, &pair);
            tstate.colour = saved;
            if ((attrs & A_REVERSE) && rev)
                s += rev;
            if ((attrs & A_BOLD) && bold)
                s += bold;
            if ((attrs & A_UNDERLINE) && smul)
                s += smul;
        }
        tstate.sgr[a] = s;
    }
    std::size_t longest = 0;
    for (const std::string &s : tstate.sgr)
        longest = std::max(longest, s.size());
    std::size_t per_row = static_cast<std::size_t>(screen.cols) * (longest + 4) + tstate.sgr_reset.size() + 2;
    tstate.dump.reserve(per_row * static_cast<std::size_t>(screen.rows) + 16);
}

// Writes the last screen into the terminal's normal text, so that it stays
// visible with the shell prompt below it, as on a PC.
void dump_last_screen()
{
    std::vector<char> &out = tstate.dump;
    out.clear();
    int last = -1;
    for (int r = 0; r < screen.rows; r++)
        for (int c = 0; c < screen.cols; c++)
            if (!blank_cell(&screen.cells[(static_cast<std::size_t>(r) * screen.cols + c) * 2]))
                last = r;
    last = std::max(last, screen.cursor_col > 0 ? screen.cursor_row : screen.cursor_row - 1);
    for (int r = 0; r <= last; r++) {
        const uint8_t *row = &screen.cells[static_cast<std::size_t>(r) * screen.cols * 2];
        int end = screen.cols;
        while (end > 0 && blank_cell(row + (end - 1) * 2))
            end--;
        int current = -1;
        for (int c = 0; c < end; c++) {
            uint8_t code = row[c * 2];
            uint8_t attr = row[c * 2 + 1];
            if (attr != current) {
                append(out, tstate.sgr[attr]);
                current = attr;
            }
            if (tstate.utf8)
                put_utf8(out, screen_cp437_unicode(code));
            else
                out.push_back(screen_cp437_ascii(code));
        }
        append(out, tstate.sgr_reset);
        out.push_back('\r');
        out.push_back('\n');
    }
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t w = ::write(tstate.out_fd, out.data() + done, out.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        done += static_cast<std::size_t>(w);
    }
}

// The extended key of a curses key code, or 0.
int bios_of_curses_key(int code)
{
    switch (code) {
    case KEY_UP: return BIOS_UP;
    case KEY_DOWN: return BIOS_DOWN;
    case KEY_LEFT: return BIOS_LEFT;
    case KEY_RIGHT: return BIOS_RIGHT;
    case KEY_HOME:
    case KEY_A1: return BIOS_HOME;  // keypad corners
    case KEY_END:
    case KEY_C1: return BIOS_END;
    case KEY_PPAGE:
    case KEY_A3: return BIOS_PGUP;
    case KEY_NPAGE:
    case KEY_C3: return BIOS_PGDN;
    case KEY_IC: return BIOS_INSERT;
    case KEY_DC: return BIOS_DELETE;
    case KEY_BTAB: return BIOS_SHIFT_TAB;
    case KEY_BACKSPACE: return '\b';
    case KEY_ENTER: return '\r';
    default: break;
    }
    if (code == KEY_F(9))
        return BIOS_F9;
    if (code == KEY_F(10))
        return BIOS_F10;
    if (code == tstate.ctrl_end_code)
        return BIOS_CTRL_END;
    if (code >= FIRST_TABLE_KEY && code < FIRST_TABLE_KEY + static_cast<int>(keys_sequence_count))
        return keys_sequences[code - FIRST_TABLE_KEY].bios;
    return 0;
}

// After a lone Esc from curses: the rest of a sequence curses did not know
// may already be waiting. Returns the key, or 0 when nothing is delivered.
int finish_escape()
{
    std::string seq = "\x1b";
    wint_t ch = 0;
    nodelay(stdscr, TRUE);
    int r = wget_wch(stdscr, &ch);
    if (r == OK && (ch == '[' || ch == 'O')) {
        seq.push_back(static_cast<char>(ch));
        // Parameters and intermediates up to the final byte.
        while (wget_wch(stdscr, &ch) == OK && ch < 0x80 && seq.size() < 16) {
            seq.push_back(static_cast<char>(ch));
            if (ch >= 0x40 && ch <= 0x7E && !(seq.size() == 3 && seq[1] == 'O' && ch >= '0' && ch <= '9'))
                break;
        }
        nodelay(stdscr, FALSE);
        return keys_from_sequence(seq);
    }
    nodelay(stdscr, FALSE);
    if (r == OK)
        unget_wch(static_cast<wchar_t>(ch));  // Alt+key: Esc, then the key
    else if (r == KEY_CODE_YES)
        ungetch(static_cast<int>(ch));
    return 27;
}

void redraw_all()
{
    tstate.shown_valid = false;
    clearok(curscr, TRUE);
}

}  // namespace

void term_open()
{
    bool out_tty = isatty(1);
    bool in_tty = isatty(0);
    if (!out_tty || !in_tty) {
        int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (fd < 0 || !(tstate.tty = fdopen(fd, "r+"))) {
            if (fd >= 0)
                ::close(fd);
            refuse("This program needs a terminal: standard input or output is not one, "
                   "and there is no controlling terminal to draw on.\n");
        }
    }
    FILE *out = out_tty ? stdout : tstate.tty;
    FILE *in = (out_tty && in_tty) ? stdin : tstate.tty;
    tstate.out_fd = fileno(out);

    winsize ws{};
    if (ioctl(tstate.out_fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
        refuse("This program needs a terminal whose size can be read.\n");
    if (ws.ws_col < PLAT_COLS || ws.ws_row < PLAT_MIN_ROWS) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "The terminal has %d columns and %d rows; this program needs at least %d columns "
                      "and %d rows.\n",
                      ws.ws_col, ws.ws_row, static_cast<int>(PLAT_COLS), static_cast<int>(PLAT_MIN_ROWS));
        refuse(text);
    }

    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");  // formatted numbers keep the C form
    tstate.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

    tstate.scr = newterm(nullptr, out, in);
    if (tstate.scr) {
        // A terminal that cannot place its cursor (TERM=dumb) cannot show
        // a screen.
        const char *cup = tigetstr("cup");
        if (!cup || cup == reinterpret_cast<char *>(-1)) {
            endwin();
            delscreen(tstate.scr);
            tstate.scr = nullptr;
        }
    }
    if (!tstate.scr) {
        const char *name = std::getenv("TERM");
        char text[200];
        std::snprintf(text, sizeof text, "This program cannot use the terminal type \"%s\".\n",
                      name ? name : "(none)");
        refuse(text);
    }
    set_term(tstate.scr);
    tstate.taken = true;
    screen.backend = screen_backend::terminal;
    screen.stdout_is_screen = out_tty;
    screen_reset_cells(std::min<int>(ws.ws_row, PLAT_MAX_ROWS), PLAT_COLS);

    cbreak();  // Ctrl+C stays a signal
    noecho();
    nonl();    // Enter comes as CR
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    meta(stdscr, TRUE);
    leaveok(stdscr, FALSE);
    curs_set(1);
    if (!std::getenv("ESCDELAY"))
        set_escdelay(ESC_DELAY_MS);
    const char *no_color = std::getenv("NO_COLOR");
    if (has_colors() && !(no_color && *no_color)) {
        start_color();
        tstate.colour = true;
        tstate.colours16 = COLORS >= 16;
    }
    std::fill(std::begin(tstate.pair_of), std::end(tstate.pair_of), static_cast<short>(-1));
    for (std::size_t i = 0; i < keys_sequence_count; i++)
        if (key_defined(keys_sequences[i].seq) == 0)
            define_key(keys_sequences[i].seq, FIRST_TABLE_KEY + static_cast<int>(i));
    const char *kend5 = tigetstr("kEND5");
    if (kend5 && kend5 != reinterpret_cast<char *>(-1))
        tstate.ctrl_end_code = key_defined(kend5);
    make_sgr();

    struct sigaction sa {};
    sa.sa_handler = on_exit_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_mask = exit_signals();
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    std::atexit(restore_at_exit);

    tstate.shown.assign(screen.cells.size(), 0);
    redraw_all();
    term_present(true);
}

void term_present(bool force)
{
    if (!tstate.taken)
        return;
    signals_held held;
    if (force || !tstate.shown_valid || tstate.shown.size() != screen.cells.size()) {
        tstate.shown.assign(screen.cells.size(), 0);
        erase();
        for (int r = 0; r < screen.rows && r < LINES; r++)
            for (int c = 0; c < screen.cols && c < COLS; c++)
                draw_cell(r, c);
        tstate.shown_valid = true;
    } else {
        for (int r = 0; r < screen.rows && r < LINES; r++) {
            std::size_t base = static_cast<std::size_t>(r) * screen.cols * 2;
            for (int c = 0; c < screen.cols && c < COLS; c++) {
                std::size_t at = base + static_cast<std::size_t>(c) * 2;
                if (screen.cells[at] != tstate.shown[at] || screen.cells[at + 1] != tstate.shown[at + 1])
                    draw_cell(r, c);
            }
        }
    }
    tstate.shown = screen.cells;
    move(std::min(screen.cursor_row, LINES - 1), std::min(screen.cursor_col, COLS - 1));
    refresh();
    clock_gettime(CLOCK_MONOTONIC, &tstate.last_present);
}

void term_present_soon()
{
    if (tstate.taken && ms_since(tstate.last_present) >= PRESENT_INTERVAL_MS)
        term_present(false);
}

int term_key_read()
{
    int failures = 0;
    for (;;) {
        term_present(false);
        wint_t ch = 0;
        int r = wget_wch(stdscr, &ch);
        if (r == ERR) {
            // A terminal that answers nothing any more is gone, like a hangup.
            if (errno != EINTR && ++failures > 100) {
                term_restore();
                _exit(128 + SIGHUP);
            }
            continue;
        }
        failures = 0;
        if (r == KEY_CODE_YES) {
            if (ch == KEY_RESIZE) {
                redraw_all();
                continue;
            }
            int key = bios_of_curses_key(static_cast<int>(ch));
            if (key)
                return key;
            continue;
        }
        int key = ch == 27 ? finish_escape() : keys_from_char(static_cast<char32_t>(ch));
        if (key)
            return key;
    }
}

void term_restore()
{
    if (!tstate.taken)
        return;
    tstate.taken = false;
    endwin();
    dump_last_screen();
}

void term_resume()
{
    if (tstate.taken || !tstate.scr)
        return;
    tstate.taken = true;
    redraw_all();
    term_present(true);
}

void term_bell()
{
    if (tstate.taken)
        beep();
}
