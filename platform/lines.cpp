// A dialogue of lines, for a program that asks without a screen: lines read
// from standard input as the terminal's own line editing gives them, typed
// text in code page 437, and a long text handed to the user's pager.
#include "platform/platform.h"
#include "platform/screen_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

// The terminal's modes switched to canonical input with echo for one read,
// and put back as they were when the read is over (also when a test exit
// unwinds through it).
struct canonical_input {
    termios before{};
    bool changed = false;

    canonical_input()
    {
        if (!isatty(0) || tcgetattr(0, &before) != 0)
            return;
        termios modes = before;
        modes.c_lflag |= ICANON | ECHO | ECHOE | ECHOK;
        modes.c_iflag |= ICRNL;
        if (modes.c_lflag == before.c_lflag && modes.c_iflag == before.c_iflag)
            return;
        changed = tcsetattr(0, TCSADRAIN, &modes) == 0;
    }
    ~canonical_input()
    {
        if (changed)
            tcsetattr(0, TCSADRAIN, &before);
    }
    canonical_input(const canonical_input &) = delete;
    canonical_input &operator=(const canonical_input &) = delete;
};

}  // namespace

int plat_line_read(std::string *line)
{
    line->clear();
    // What was asked is out before the answer is waited for.
    screen_stdout_flush();
    canonical_input modes;
    bool any = false;
    for (;;) {
        // One byte at a time: nothing beyond the line is taken from a pipe,
        // so a program started later reads on from where this one stopped.
        char c;
        ssize_t n = ::read(0, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            plat_errno = errno;
            return -1;
        }
        if (n == 0)
            return any ? 1 : 0;
        any = true;
        if (c == '\n')
            break;
        line->push_back(c);
    }
    if (!line->empty() && line->back() == '\r')
        line->pop_back();
    return 1;
}

int plat_host_to_cp437(std::string_view text, std::string *out)
{
    out->clear();
    const screen_charset &cs = screen_host_charset();
    if (cs.ascii && !cs.utf8) {
        // The C locale writes the codes as they are: they are read so too.
        out->assign(text);
        return 0;
    }
    locale_t loc = newlocale(LC_CTYPE_MASK, "", nullptr);
    if (!loc) {
        plat_errno = errno;
        return -1;
    }
    locale_t before = uselocale(loc);
    mbstate_t state{};
    int result = 0;
    for (std::size_t at = 0; at < text.size();) {
        wchar_t wc = 0;
        std::size_t n = mbrtowc(&wc, text.data() + at, text.size() - at, &state);
        if (n == 0)
            n = 1;  // a NUL byte: a control character as any other
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
            result = -1;
            plat_errno = PLAT_ENOTDOS;
            break;
        }
        const char32_t ch = static_cast<char32_t>(wc);
        // Control characters keep their codes; what reads the line judges them.
        const int code = ch < 0x20 || ch == 0x7F ? static_cast<int>(ch) : screen_unicode_cp437(ch);
        if (code < 0) {
            result = -1;
            plat_errno = PLAT_ENOTDOS;
            break;
        }
        out->push_back(static_cast<char>(code));
        at += n;
    }
    uselocale(before);
    freelocale(loc);
    return result;
}

int plat_page_text(std::string_view text)
{
    const char *pager = std::getenv("PAGER");
    if (!pager || !*pager || !isatty(1))
        return 0;
    screen_stdout_flush();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        plat_errno = errno;
        return -1;
    }
    // As system(3) does: Ctrl+C and Ctrl+\ are the pager's while it runs.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction int_before {};
    struct sigaction quit_before {};
    sigaction(SIGINT, &ignore, &int_before);
    sigaction(SIGQUIT, &ignore, &quit_before);
    int status = 0;
    const pid_t pid = fork();
    if (pid == 0) {
        sigaction(SIGINT, &int_before, nullptr);
        sigaction(SIGQUIT, &quit_before, nullptr);
        signal(SIGPIPE, SIG_DFL);
        if (dup2(fds[0], 0) < 0)
            _exit(127);
        // The text comes on standard input: no name reaches the shell, which
        // reads PAGER as a command line (options included), as git and man do.
        execl("/bin/sh", "sh", "-c", pager, static_cast<char *>(nullptr));
        _exit(127);
    }
    const int fork_err = errno;
    ::close(fds[0]);
    if (pid > 0) {
        // A pager left before the end (q in less) closes its side: the rest
        // is not wanted, and the write fails instead of ending this program.
        struct sigaction pipe_before {};
        sigaction(SIGPIPE, &ignore, &pipe_before);
        for (std::size_t at = 0; at < text.size();) {
            ssize_t n = ::write(fds[1], text.data() + at, text.size() - at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            at += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        sigaction(SIGPIPE, &pipe_before, nullptr);
    } else {
        ::close(fds[1]);
    }
    sigaction(SIGINT, &int_before, nullptr);
    sigaction(SIGQUIT, &quit_before, nullptr);
    if (pid < 0) {
        plat_errno = fork_err;
        return -1;
    }
    // The shell found no such command: nothing was shown.
    return WIFEXITED(status) && WEXITSTATUS(status) == 127 ? 0 : 1;
}
