// Host-side services for command-line tools: a file opened by its host path,
// the host's own time zone, standard output as a handle, whether a standard
// stream is a terminal, whether the locale writes UTF-8, and UTF-8 text in
// code page 437 for messages.
#include "platform/fs_internal.h"
#include "platform/platform.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

int plat_open_host(const char *host_path)
{
    struct stat st;
    if (stat(host_path, &st) != 0)
        return fs_fail(errno);
    if (S_ISDIR(st.st_mode))
        return fs_fail(EISDIR);
    int fd = open(host_path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return fs_fail(errno);
    return fd;
}

int plat_stdout_handle()
{
    return 1;  // a handle is the host file descriptor
}

bool plat_locale_utf8()
{
    const char *now = std::setlocale(LC_CTYPE, nullptr);
    const std::string kept = now ? now : "C";
    std::setlocale(LC_CTYPE, "");
    const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    std::setlocale(LC_CTYPE, kept.c_str());
    return utf8;
}

bool plat_stdout_is_terminal()
{
    return isatty(1) == 1;
}

bool plat_stderr_is_terminal()
{
    return isatty(2) == 1;
}

// The layer's zone stands in for an unset TZ everywhere else (fs_time.cpp);
// here it is taken away for the one conversion, so the C library falls back
// to the system zone, and put back afterwards.
void plat_host_localtime(int64_t seconds, plat_tm *out)
{
    plat_localtime(seconds, out);  // sets the layer's default when TZ is unset
    if (!fs.tz_defaulted)
        return;
    std::string zone = std::getenv("TZ") ? std::getenv("TZ") : "";
    unsetenv("TZ");
    tzset();
    time_t t = time_t(seconds);
    struct tm tm;
    if (localtime_r(&t, &tm))
        *out = plat_tm{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    setenv("TZ", zone.c_str(), 1);
    tzset();
}

std::string plat_utf8_to_cp437_shown(std::string_view text)
{
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (n > text.size() - i)
            n = text.size() - i;
        std::string dos;
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (fs_name_from_host(text.substr(i, n), &dos))
            out += dos;
        else
            out += '?';
        i += n;
    }
    return out;
}
