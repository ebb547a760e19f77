// Terminal back end of the screen: shows the cell buffer through ncursesw,
// reads keys as BIOS codes, and gives the terminal back on every way out.
#define NCURSES_WIDECHAR 1
#include <curses.h>

#include "platform/platform.h"
#include "platform/screen_internal.h"
#include "platform/term_builtin.h"

#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

// Last: its capability macros (bell, lines, ...) would rename members above.
#include <term.h>

namespace {

enum : int {
    PRESENT_INTERVAL_MS = 50,  // progress output is shown at most this often
    ESC_DELAY_MS = 25,         // Esc alone versus the start of a sequence
};

// PC colour number (blue = 1, green = 2, red = 4) -> curses colour number.
constexpr short PC_TO_CURSES[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

struct term_state {
    SCREEN *scr = nullptr;
    FILE *tty = nullptr;      // /dev/tty, when standard input or output is not the terminal
    int out_fd = -1;          // where the terminal's output goes
    int in_fd = -1;           // where its keys come from
    volatile sig_atomic_t taken = 0;  // curses owns the terminal (read by signal handlers)
    const screen_charset *charset = nullptr;  // the locale's: how each code is written
    bool colour = false;
    bool colours16 = false;   // bright colours of their own, not bold
    // Keys are read and assembled here, not by curses: every byte is
    // accounted for (see keys_decoder).
    keys_decoder keys;
    std::vector<int> ready;   // keys assembled and not yet taken
    std::size_t next_ready = 0;
    int esc_delay_ms = ESC_DELAY_MS;
    short pair_of[256];       // attribute -> colour pair, -1 not made yet
    short next_pair = 1;
    std::vector<uint8_t> shown;  // cells as the terminal shows them
    bool shown_valid = false;
    timespec last_present{};
    // What the terminal is given back with: made at start (and after a
    // resize), so that giving it back in a signal handler needs neither
    // curses nor allocation (see on_ending_signal).
    std::string sgr[256];       // the last screen's attributes
    std::string sgr_reset;
    std::unique_ptr<char[]> dump;  // room for the whole last screen
    std::size_t dump_size = 0;
    char leave[512];            // what endwin sends: cursor to the bottom row, attributes off, cursor shown, normal screen
    std::size_t leave_len = 0;
    termios shell_modes{};      // the terminal's modes before curses took it
    bool have_shell_modes = false;
    struct sigaction pipe_before {};  // SIGPIPE's action before it was ignored
};

term_state tstate;

// Signals that end the program: the terminal is given back, then the signal
// ends the process as it would have without the handler. The exit signals
// are those a person or another process sends; the crash signals come from a
// fault or a failed assertion.
constexpr int EXIT_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr int CRASH_SIGNALS[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// True while a handler gives the terminal back: a fault inside it does not
// start over.
volatile sig_atomic_t ending = 0;

// Set when the terminal reports a new size (SIGWINCH): the next frame
// presented, whether the program waits for a key or works, learns the size
// and redraws everything.
volatile sig_atomic_t resized = 0;

void on_resize(int)
{
    resized = 1;
}

sigset_t exit_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : EXIT_SIGNALS)
        sigaddset(&set, sig);
    return set;
}

// Curses is never interrupted half-way by the exit signals: they wait while
// a frame is drawn and while the terminal is given back or taken.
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

void write_fd(int fd, const char *data, std::size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Ends the process by sig with its default action, so that the parent sees
// it ended by that signal (a shell shows 128 + sig).
[[noreturn]] void end_by_signal(int sig)
{
    signal(sig, SIG_DFL);
    raise(sig);
    // Inside a handler the signal waits until it is let through here.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    _exit(128 + sig);  // not reached: the default action of every caught signal ends the process
}

void dump_last_screen();

// Gives the terminal back as endwin would, then lets the signal end the
// process. Only async-signal-safe calls: the byte strings and the modes
// were made at start, and the last screen is written from the cells (a
// frame being drawn when a crash signal comes may show half-drawn).
void on_ending_signal(int sig)
{
    plat_signal_ending(sig);  // a file half written is never left behind; a record is closed
    if (tstate.taken && !ending) {
        ending = 1;
        tstate.taken = 0;
        write_fd(tstate.out_fd, tstate.leave, tstate.leave_len);
        if (tstate.have_shell_modes)
            tcsetattr(tstate.out_fd, TCSANOW, &tstate.shell_modes);
        dump_last_screen();
    }
    end_by_signal(sig);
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

// The curses cell that shows a screen cell.
cchar_t curses_cell(const uint8_t *cell)
{
    attr_t attrs;
    short pair;
    look_of(cell[1], &attrs, &pair);
    // Curses writes an own character in the locale's charset; the others
    // are their nearest ASCII. Neither is ever L'\0', which would end the
    // row that wadd_wchnstr copies.
    const wchar_t ch = tstate.charset->own[cell[0]] ? static_cast<wchar_t>(screen_cp437_unicode(cell[0]))
                                                    : static_cast<wchar_t>(screen_cp437_ascii(cell[0]));
    const wchar_t text[2] = {ch, 0};
    cchar_t cc;
    setcchar(&cc, text, attrs, pair, nullptr);
    return cc;
}

// Cells from..to-1 of a row into curses' screen in one call: no cursor
// moves or wrapping per cell, and a run of equal cells (a blank area, a
// frame's line) is made into a curses cell once.
void draw_cells(int row, int from, int to)
{
    cchar_t line[PLAT_COLS];
    const uint8_t *cells = &screen.cells[static_cast<std::size_t>(row) * screen.cols * 2];
    int made_for = -1;  // code and attribute of the curses cell last made
    cchar_t made{};
    for (int c = from; c < to; c++) {
        const int key = cells[c * 2] | cells[c * 2 + 1] << 8;
        if (key != made_for) {
            made = curses_cell(&cells[c * 2]);
            made_for = key;
        }
        line[c - from] = made;
    }
    mvadd_wchnstr(row, from, line, to - from);
}

// Bytes into a buffer of fixed size, cut at its end; no allocation, so it
// serves signal handlers.
struct fixed_out {
    char *data;
    std::size_t size;
    std::size_t n = 0;

    void put(char c)
    {
        if (n < size)
            data[n++] = c;
    }
    void put(const std::string &s)
    {
        std::size_t len = std::min(s.size(), size - n);
        std::memcpy(data + n, s.data(), len);
        n += len;
    }
};

// A cell that shows nothing: a blank on a black background.
bool blank_cell(const uint8_t *cell)
{
    return (cell[0] == 0 || cell[0] == ' ' || cell[0] == 0xFF) && (cell[1] & 0x70) == 0;
}

// The bytes tputs hands out, while padded() gathers them.
std::string *padded_into = nullptr;

int put_padded(int c)
{
    padded_into->push_back(static_cast<char>(c));
    return c;
}

// A terminfo string as tputs sends it: its padding ($<5>) done as the
// terminal's description asks (filler bytes or nothing), never as text. The
// strings written outside curses are made with it ahead of time, so a
// signal handler only writes bytes.
std::string padded(const char *cap)
{
    std::string text;
    if (!cap)
        return text;
    padded_into = &text;
    tputs(cap, 1, put_padded);
    padded_into = nullptr;
    return text;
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
    tstate.sgr_reset = padded(reset);
    // Each of the 16 colours once as foreground and once as background: the
    // 256 attributes are made of them (expanding a string with parameters
    // is what start-up spent most on here).
    std::string fg_of[16], bg_of[16];
    if (tstate.colour && setaf && setab) {
        for (int c = 0; c < 16; c++) {
            const bool bright = tstate.colours16 && (c & 8);
            fg_of[c] = padded(tiparm(setaf, curses_colour(c, bright)));
            bg_of[c] = padded(tiparm(setab, curses_colour(c, bright)));
        }
    }
    for (int a = 0; a < 256; a++) {
        attr_t attrs;
        short pair = 0;
        std::string s = tstate.sgr_reset;
        int fg = a & 0x0F;
        int bg = (a >> 4) & 0x0F;
        if (tstate.colour && setaf && setab) {
            s += fg_of[fg];
            s += bg_of[bg];
            if (!tstate.colours16 && (fg & 8))
                s += padded(bold);
        } else {
            bool saved = tstate.colour;
            tstate.colour = false;
            look_of(static_cast<uint8_t>(a), &attrs, &pair);
            tstate.colour = saved;
            if (attrs & A_REVERSE)
                s += padded(rev);
            if (attrs & A_BOLD)
                s += padded(bold);
            if (attrs & A_UNDERLINE)
                s += padded(smul);
        }
        tstate.sgr[a] = s;
    }
    std::size_t longest = 0;
    for (const std::string &s : tstate.sgr)
        longest = std::max(longest, s.size());
    std::size_t per_row = static_cast<std::size_t>(screen.cols) * (longest + screen_charset::MAX_BYTES) + tstate.sgr_reset.size() + 2;
    tstate.dump_size = per_row * static_cast<std::size_t>(screen.rows) + 16;
    tstate.dump.reset(new char[tstate.dump_size]);
}

// What endwin sends to leave the screen, for the signal handlers; LINES
// decides the bottom row, so a resize makes it again.
void make_leave()
{
    auto cap = [](const char *name) -> const char * {
        char *s = tigetstr(name);
        return (s && s != reinterpret_cast<char *>(-1)) ? s : nullptr;
    };
    std::string leave;
    if (const char *cup = cap("cup"))
        leave += padded(tiparm(cup, LINES - 1, 0));
    for (const char *name : {"op", "sgr0", "cnorm", "rmcup"})
        leave += padded(cap(name));
    signals_held held;
    tstate.leave_len = std::min(leave.size(), sizeof tstate.leave);
    std::memcpy(tstate.leave, leave.data(), tstate.leave_len);
}

// Writes the last screen into the terminal's normal text, so that it stays
// visible with the shell prompt below it, as on a PC.
void dump_last_screen()
{
    fixed_out out{tstate.dump.get(), tstate.dump_size};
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
                out.put(tstate.sgr[attr]);
                current = attr;
            }
            for (int i = 0; i < tstate.charset->len[code]; i++)
                out.put(tstate.charset->bytes[code][i]);
        }
        out.put(tstate.sgr_reset);
        out.put('\r');
        out.put('\n');
    }
    write_fd(tstate.out_fd, out.data, out.n);
}

// The key sequences the terminal's description names, for the decoder.
void read_terminal_keys()
{
    static const struct {
        const char *cap;
        int bios;
    } caps[] = {
        {"kcuu1", BIOS_UP},     {"kcud1", BIOS_DOWN},   {"kcub1", BIOS_LEFT},  {"kcuf1", BIOS_RIGHT},
        {"khome", BIOS_HOME},   {"ka1", BIOS_HOME},     {"kend", BIOS_END},    {"kc1", BIOS_END},
        {"kpp", BIOS_PGUP},     {"ka3", BIOS_PGUP},     {"knp", BIOS_PGDN},    {"kc3", BIOS_PGDN},
        {"kich1", BIOS_INSERT}, {"kdch1", BIOS_DELETE}, {"kcbt", BIOS_SHIFT_TAB}, {"kf9", BIOS_F9},
        {"kf10", BIOS_F10},     {"kEND5", BIOS_CTRL_END}, {"kent", '\r'},
    };
    for (const auto &c : caps) {
        const char *seq = tigetstr(c.cap);
        if (seq && seq != reinterpret_cast<char *>(-1) && seq[0] == 0x1B)
            tstate.keys.terminal_keys.emplace_back(seq, c.bios);
    }
}

// The characters of a single-byte locale's upper half, for the decoder.
void read_single_byte_charset()
{
    for (int b = 0x80; b <= 0xFF; b++) {
        wint_t w = btowc(b);
        tstate.keys.single_byte[b - 0x80] = w == WEOF ? 0 : static_cast<char32_t>(w);
    }
}

void redraw_all()
{
    tstate.shown_valid = false;
    clearok(curscr, TRUE);
}

// After a resize of the terminal: curses learns the new size, and the screen
// is drawn again (the program's rows stay as they are).
void check_resize()
{
    winsize ws{};
    if (ioctl(tstate.out_fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0)
        return;
    if (ws.ws_row != LINES || ws.ws_col != COLS) {
        {
            signals_held held;
            resizeterm(ws.ws_row, ws.ws_col);
        }
        make_leave();
    }
    redraw_all();
}

// Ctrl+S and Ctrl+Q are keys while the program holds the terminal, not
// flow control that would freeze the screen. Curses keeps these modes as the
// program's own (def_prog_mode) and takes them again after Ctrl+Z and after
// a start of another program that failed; the shell's modes, saved before,
// come back at every way out.
void take_flow_control()
{
    termios modes;
    if (tcgetattr(tstate.out_fd, &modes) != 0)
        return;
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON);
    tcsetattr(tstate.out_fd, TCSADRAIN, &modes);
    def_prog_mode();
}

[[noreturn]] void lost_terminal()
{
    term_restore();
    end_by_signal(SIGHUP);
}

// A terminal type this host has no description of, but the program has
// (a bare chroot, a minimal container): ncurses takes it from TERMINFO
// (hex:, the compiled entry itself), for this program and what it starts.
// err is what setupterm said of the host's description; true when the
// program's own is now in TERMINFO.
bool use_builtin_description(int err)
{
    const char *name = std::getenv("TERM");
    if (!name || !*name || err == 1)  // found, but a hard-copy terminal: not ours to replace
        return false;
    for (const term_builtin *b = TERM_BUILTIN; b->name; b++) {
        if (std::strcmp(b->name, name) == 0) {
            setenv("TERMINFO", b->data, 1);
            return true;
        }
    }
    return false;
}

// Whether the terminal type's description can place the cursor (TERM=dumb
// cannot), read without taking the terminal: 1, 0, or -1 when no
// description of the type is found. The description is read once: the
// program's own only when the host has none.
int type_places_cursor(int fd)
{
    TERMINAL *before = cur_term;
    int err = 0;
    int read = setupterm(nullptr, fd, &err);
    if (read != OK) {
        set_curterm(before);
        if (use_builtin_description(err))
            read = setupterm(nullptr, fd, &err);
    }
    if (read != OK)
        return -1;
    const char *cup = tigetstr("cup");
    const bool places = cup && cup != reinterpret_cast<char *>(-1);
    del_curterm(cur_term);
    set_curterm(before);
    return places ? 1 : 0;
}

}  // namespace

const screen_terminal TERMINAL_BACKEND = {term_present, term_present_soon, term_key_read,
                                          term_restore,  term_resume,       term_bell};

void plat_screen_open()
{
    term_open();
}

int plat_screen_check(std::string *why)
{
    int fd = -1;
    bool own = false;
    if (isatty(1) && isatty(0)) {
        fd = 1;
    } else {
        fd = isatty(1) ? 1 : ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
        own = fd != 1;
    }
    if (fd < 0) {
        *why = "there is no terminal";
        return -1;
    }
    winsize ws{};
    const bool sized = ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col != 0 && ws.ws_row != 0;
    const int places = sized ? type_places_cursor(fd) : 0;
    if (own)
        ::close(fd);
    const char *name = std::getenv("TERM");
    if (!sized)
        *why = "the terminal's size cannot be read";
    else if (ws.ws_col < PLAT_COLS || ws.ws_row < PLAT_MIN_ROWS)
        *why = "the terminal has " + std::to_string(ws.ws_col) + " columns and " + std::to_string(ws.ws_row) +
               " rows, fewer than " + std::to_string(PLAT_COLS) + " x " + std::to_string(PLAT_MIN_ROWS);
    else if (!name || !*name)
        *why = "TERM is not set";
    else if (places < 0)
        *why = std::string("the terminal type \"") + name + "\" is unknown";
    else if (places == 0)
        *why = std::string("the terminal type \"") + name + "\" cannot place its cursor";
    else
        return 0;
    return -1;
}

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
    tstate.in_fd = fileno(in);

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

    // The screen is written and keys are read in the locale's charset, and
    // a system error is said in its language; nothing is formatted or
    // compared by the other categories (numbers keep the C form), which
    // would cost a file each to load before the first screen.
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    tstate.charset = &screen_host_charset();

    tstate.have_shell_modes = tcgetattr(tstate.out_fd, &tstate.shell_modes) == 0;

    // The check before found the description (and put the program's own in
    // TERMINFO when the host has none); without a check, the program's own
    // is tried after the host's.
    tstate.scr = newterm(nullptr, out, in);
    if (!tstate.scr) {
        TERMINAL *before = cur_term;
        int err = 0;
        if (setupterm(nullptr, fileno(out), &err) == OK)
            del_curterm(cur_term);
        set_curterm(before);
        if (use_builtin_description(err))
            tstate.scr = newterm(nullptr, out, in);
    }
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
    tstate.taken = 1;
    screen.term = &TERMINAL_BACKEND;
    screen.backend = screen_backend::terminal;
    screen.stdout_is_screen = out_tty;
    screen.stdout_host = !out_tty;
    screen_reset_cells(std::min<int>(ws.ws_row, PLAT_MAX_ROWS), PLAT_COLS);

    cbreak();  // Ctrl+C stays a signal
    noecho();
    nonl();    // Enter comes as CR
    take_flow_control();
    intrflush(stdscr, FALSE);
    // The meta mode (smm) is not switched on: it makes Alt set the eighth
    // bit, so Alt+letter would arrive as a typed character. Alt stays an Esc
    // prefix, which the key decoder reads.
    leaveok(stdscr, FALSE);
    curs_set(1);
    if (const char *delay = std::getenv("ESCDELAY"); delay && *delay)
        tstate.esc_delay_ms = std::clamp(std::atoi(delay), 0, 10000);
    const char *no_color = std::getenv("NO_COLOR");
    if (has_colors() && !(no_color && *no_color)) {
        start_color();
        tstate.colour = true;
        tstate.colours16 = COLORS >= 16;
    }
    std::fill(std::begin(tstate.pair_of), std::end(tstate.pair_of), static_cast<short>(-1));
    tstate.keys.utf8 = tstate.charset->utf8;
    if (!tstate.charset->utf8 && MB_CUR_MAX == 1)
        read_single_byte_charset();
    else if (!tstate.charset->utf8)
        tstate.keys.multibyte = newlocale(LC_CTYPE_MASK, "", nullptr);  // held for the whole run
    read_terminal_keys();
    make_sgr();
    make_leave();

    struct sigaction sa {};
    sa.sa_handler = on_ending_signal;
    sa.sa_mask = exit_signals();
    for (int sig : CRASH_SIGNALS)
        sigaddset(&sa.sa_mask, sig);
    for (int sig : EXIT_SIGNALS) {
        // An exit signal ignored by whoever started the program (nohup)
        // stays ignored.
        struct sigaction before {};
        if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaction(sig, &sa, nullptr);
    }
    for (int sig : CRASH_SIGNALS)
        sigaction(sig, &sa, nullptr);
    // In place of curses' own handler, which looks for a new size only when
    // it reads keys. Restarted calls: a resize never fails a read.
    struct sigaction winch {};
    winch.sa_handler = on_resize;
    winch.sa_flags = SA_RESTART;
    sigemptyset(&winch.sa_mask);
    sigaction(SIGWINCH, &winch, nullptr);
    // A closed standard output (INSTALL | true) is a failed write, not the
    // end of the program.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &tstate.pipe_before);
    std::atexit(restore_at_exit);

    // The first present draws the whole screen (nothing is valid yet): the
    // program's first frame, with its first key read. A blank frame drawn
    // here first took a quarter of the time to the first screen.
    tstate.shown.assign(screen.cells.size(), 0);
    redraw_all();
}

void term_present(bool force)
{
    if (!tstate.taken)
        return;
    if (resized) {
        resized = 0;
        check_resize();
    }
    signals_held held;
    if (force || !tstate.shown_valid || tstate.shown.size() != screen.cells.size()) {
        tstate.shown.assign(screen.cells.size(), 0);
        erase();
        const int cols = std::min({screen.cols, COLS, static_cast<int>(PLAT_COLS)});
        for (int r = 0; r < screen.rows && r < LINES; r++)
            draw_cells(r, 0, cols);
        tstate.shown_valid = true;
    } else {
        // Each row from its first changed cell to its last: curses itself
        // sends only the cells that differ from what the terminal shows.
        const int cols = std::min({screen.cols, COLS, static_cast<int>(PLAT_COLS)});
        for (int r = 0; r < screen.rows && r < LINES; r++) {
            const std::size_t base = static_cast<std::size_t>(r) * screen.cols * 2;
            const uint8_t *now = &screen.cells[base];
            const uint8_t *was = &tstate.shown[base];
            auto same = [&](int c) { return std::memcmp(now + c * 2, was + c * 2, 2) == 0; };
            int first = 0;
            while (first < cols && same(first))
                first++;
            if (first == cols)
                continue;
            int end = cols;
            while (same(end - 1))
                end--;
            draw_cells(r, first, end);
        }
    }
    tstate.shown = screen.cells;
    move(std::min(screen.cursor_row, LINES - 1), std::min(screen.cursor_col, COLS - 1));
    refresh();
    clock_gettime(CLOCK_MONOTONIC, &tstate.last_present);
}

void term_present_soon()
{
    if (tstate.taken && (resized || ms_since(tstate.last_present) >= PRESENT_INTERVAL_MS))
        term_present(false);
}

int term_key_read()
{
    for (;;) {
        if (tstate.next_ready < tstate.ready.size())
            return tstate.ready[tstate.next_ready++];
        tstate.ready.clear();
        tstate.next_ready = 0;
        term_present(false);

        // A resize between the frame above and the wait would otherwise
        // wait for the next key: SIGWINCH is let through only inside ppoll.
        sigset_t winch;
        sigset_t before;
        sigemptyset(&winch);
        sigaddset(&winch, SIGWINCH);
        sigprocmask(SIG_BLOCK, &winch, &before);
        if (resized) {
            sigprocmask(SIG_SETMASK, &before, nullptr);
            continue;
        }
        pollfd in{tstate.in_fd, POLLIN, 0};
        timespec delay{tstate.esc_delay_ms / 1000, (tstate.esc_delay_ms % 1000) * 1000000L};
        int r = ppoll(&in, 1, keys_pending(tstate.keys) ? &delay : nullptr, &before);
        int poll_errno = errno;
        sigprocmask(SIG_SETMASK, &before, nullptr);
        errno = poll_errno;
        if (r < 0) {
            if (errno != EINTR && errno != EAGAIN)
                lost_terminal();
            continue;  // a resize interrupts the wait: the frame above is drawn again
        }
        if (r == 0) {
            keys_flush(&tstate.keys, &tstate.ready);
            continue;
        }
        uint8_t bytes[256];
        ssize_t n = ::read(tstate.in_fd, bytes, sizeof bytes);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // End of input or a failed read: the terminal is gone, as after a
        // hangup. What was typed never ends the program.
        if (n <= 0)
            lost_terminal();
        keys_feed(&tstate.keys, bytes, static_cast<std::size_t>(n), &tstate.ready);
    }
}

void term_restore()
{
    if (!tstate.taken)
        return;
    signals_held held;
    tstate.taken = 0;
    endwin();
    dump_last_screen();
    // A program started in place of this one gets SIGPIPE as it was.
    sigaction(SIGPIPE, &tstate.pipe_before, nullptr);
}

void term_resume()
{
    if (tstate.taken || !tstate.scr)
        return;
    {
        signals_held held;
        tstate.taken = 1;
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, nullptr);
    }
    redraw_all();
    term_present(true);
}

void term_bell()
{
    if (tstate.taken)
        beep();
}
