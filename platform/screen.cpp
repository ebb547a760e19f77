// The platform screen: the cell buffer every back end shares, the visible
// cursor, the console teletype, and the memory back end used by tests.
#include "platform/platform.h"
#include "platform/screen_internal.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

screen_state screen;

namespace {

// 0, or the host error number of the write that failed.
int write_all(int fd, const char *text, std::size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, text, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return w < 0 ? errno : EIO;
        text += w;
        n -= static_cast<std::size_t>(w);
    }
    return 0;
}

// Standard output that is no terminal, when no screen owns it: the text is
// gathered and written in pieces of STDOUT_PIECE bytes (a tool's line per
// file would otherwise cost system calls per file). It goes out before
// anything on standard error, before another program starts, and at exit.
constexpr std::size_t STDOUT_PIECE = 8192;
std::string stdout_gathered;
int stdout_gathers = -1;  // unknown yet
// The host error number of the first write to standard output that failed
// (a full disk, /dev/full, a reader gone): what comes after it is dropped,
// so the output stays a whole prefix of what was written.
int stdout_failed = 0;

void stdout_out(const char *text, std::size_t n)
{
    if (stdout_failed == 0)
        stdout_failed = write_all(1, text, n);
}

bool stdout_gathering()
{
    if (stdout_gathers < 0) {
        stdout_gathers = isatty(1) ? 0 : 1;
        if (stdout_gathers)
            std::atexit(screen_stdout_flush);
    }
    return stdout_gathers == 1;
}

uint8_t *cell(int row, int col)
{
    return &screen.cells[(static_cast<std::size_t>(row) * screen.cols + col) * 2];
}

// Scrolls the whole screen up one row; the new bottom row takes attr.
void scroll_up(uint8_t attr)
{
    std::size_t line = static_cast<std::size_t>(screen.cols) * 2;
    std::memmove(screen.cells.data(), screen.cells.data() + line, screen.cells.size() - line);
    uint8_t *bottom = cell(screen.rows - 1, 0);
    for (int c = 0; c < screen.cols; c++) {
        bottom[c * 2] = ' ';
        bottom[c * 2 + 1] = attr;
    }
}

void teletype_newline()
{
    if (screen.cursor_row + 1 < screen.rows) {
        screen.cursor_row++;
        return;
    }
    // The new line takes the attribute of the cell the cursor stands on, as
    // the BIOS teletype does.
    scroll_up(cell(screen.cursor_row, screen.cursor_col)[1]);
}

}  // namespace

int screen_teletype(const char *text, std::size_t n)
{
    int bells = 0;
    if (screen.rows <= 0 || screen.cols <= 0)
        return 0;
    for (std::size_t i = 0; i < n; i++) {
        uint8_t ch = static_cast<uint8_t>(text[i]);
        switch (ch) {
        case '\a':
            bells++;
            break;
        case '\b':
            if (screen.cursor_col > 0)
                screen.cursor_col--;
            break;
        case '\r':
            screen.cursor_col = 0;
            break;
        case '\n':
            // Programs write C line ends; the console of the original system
            // turned each into CR LF on the way out.
            teletype_newline();
            screen.cursor_col = 0;
            break;
        case '\t':
            do {
                cell(screen.cursor_row, screen.cursor_col)[0] = ' ';
                if (++screen.cursor_col == screen.cols) {
                    screen.cursor_col = 0;
                    teletype_newline();
                    break;
                }
            } while (screen.cursor_col % 8 != 0);
            break;
        default:
            cell(screen.cursor_row, screen.cursor_col)[0] = ch;
            if (++screen.cursor_col == screen.cols) {
                screen.cursor_col = 0;
                teletype_newline();
            }
            break;
        }
    }
    return bells;
}

void screen_reset_cells(int rows, int cols)
{
    screen.rows = rows;
    screen.cols = cols;
    screen.cells.assign(static_cast<std::size_t>(rows) * cols * 2, 0);
    for (std::size_t i = 0; i < screen.cells.size(); i += 2) {
        screen.cells[i] = ' ';
        screen.cells[i + 1] = 0x07;
    }
    screen.cursor_row = 0;
    screen.cursor_col = 0;
}

// ---- the screen API -------------------------------------------------------------

void plat_screen_open_memory(int rows, int cols)
{
    screen.backend = screen_backend::memory;
    screen_reset_cells(std::clamp(rows, 1, 255), std::clamp(cols, 1, 255));
    screen.stdout_is_screen = true;
    screen.keys.clear();
    screen.out.clear();
    screen.err.clear();
    screen.bells = 0;
}

bool plat_screen_is_open()
{
    return screen.backend != screen_backend::none;
}

int plat_screen_rows()
{
    return screen.rows;
}

int plat_screen_cols()
{
    return screen.cols;
}

uint8_t *plat_screen_cells()
{
    return screen.cells.empty() ? nullptr : screen.cells.data();
}

// Positions off the screen are held at its edge: the terminal cannot show a
// cursor anywhere else.
void plat_cursor_set(int row, int col)
{
    screen.cursor_row = std::clamp(row, 0, std::max(screen.rows - 1, 0));
    screen.cursor_col = std::clamp(col, 0, std::max(screen.cols - 1, 0));
}

void plat_cursor_get(int *row, int *col)
{
    *row = screen.cursor_row;
    *col = screen.cursor_col;
}

void plat_present()
{
    if (screen.backend == screen_backend::terminal)
        screen.term->present(false);
}

void plat_present_soon()
{
    if (screen.backend == screen_backend::terminal)
        screen.term->present_soon();
}

int plat_key_read()
{
    if (screen.backend == screen_backend::terminal)
        return screen.term->key_read();
    if (screen.backend == screen_backend::memory) {
        if (screen.keys.empty())
            plat_exit(250);
        int key = screen.keys.front();
        screen.keys.pop_front();
        return key;
    }
    return BIOS_ESC;  // no screen, nobody to type
}

void plat_bell()
{
    if (screen.backend == screen_backend::terminal)
        screen.term->bell();
    else if (screen.backend == screen_backend::memory)
        screen.bells++;
}

void plat_stdout_write(const char *text, std::size_t n)
{
    if (screen.backend == screen_backend::memory)
        screen.out.append(text, n);
    if (screen.backend != screen_backend::none && screen.stdout_is_screen) {
        int bells = screen_teletype(text, n);
        if (screen.backend == screen_backend::memory)
            screen.bells += bells;
        if (screen.backend == screen_backend::terminal) {
            if (bells > 0)
                screen.term->bell();
            screen.term->present_soon();
        }
        return;
    }
    if (screen.backend == screen_backend::memory)
        return;
    std::string host;
    if (screen.stdout_host) {
        host = plat_cp437_to_host(std::string_view(text, n));
        text = host.data();
        n = host.size();
    }
    if (screen.backend == screen_backend::none && stdout_gathering()) {
        stdout_gathered.append(text, n);
        if (stdout_gathered.size() >= STDOUT_PIECE)
            screen_stdout_flush();
        return;
    }
    stdout_out(text, n);
}

void screen_stdout_flush()
{
    if (stdout_gathered.empty())
        return;
    stdout_out(stdout_gathered.data(), stdout_gathered.size());
    stdout_gathered.clear();
}

int plat_stdout_flush()
{
    screen_stdout_flush();
    return stdout_failed;
}

void plat_stderr_write(const char *text, std::size_t n)
{
    if (screen.backend == screen_backend::memory) {
        screen.err.append(text, n);
        return;
    }
    screen_stdout_flush();
    plat_screen_restore();
    write_all(2, text, n);
}

void plat_screen_restore()
{
    if (screen.backend == screen_backend::terminal)
        screen.term->restore();
}

namespace {
struct sigaction console_pipe_before {};
bool console_pipe_saved = false;
}  // namespace

void plat_console_open()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    console_pipe_saved = sigaction(SIGPIPE, &ignore, &console_pipe_before) == 0;
}

void screen_console_pipe(bool ignored)
{
    if (!console_pipe_saved)
        return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, ignored ? &ignore : &console_pipe_before, nullptr);
}

void plat_screen_resume()
{
    if (screen.backend == screen_backend::terminal)
        screen.term->resume();
}

// ---- memory back end helpers ---------------------------------------------------

void plat_mem_push_key(int bios_key)
{
    screen.keys.push_back(bios_key);
}

void plat_mem_push_text(const char *ascii)
{
    for (; *ascii; ascii++)
        screen.keys.push_back(static_cast<uint8_t>(*ascii));
}

std::string plat_mem_stdout()
{
    return screen.out;
}

std::string plat_mem_stderr()
{
    return screen.err;
}

void plat_mem_clear_output()
{
    screen.out.clear();
    screen.err.clear();
    screen.bells = 0;
}

int plat_mem_bells()
{
    return screen.bells;
}

std::string plat_mem_row(int row)
{
    std::string text;
    if (row < 0 || row >= screen.rows)
        return text;
    for (int c = 0; c < screen.cols; c++)
        text.push_back(static_cast<char>(cell(row, c)[0]));
    return text;
}

uint8_t plat_mem_attr(int row, int col)
{
    if (row < 0 || row >= screen.rows || col < 0 || col >= screen.cols)
        return 0;
    return cell(row, col)[1];
}
