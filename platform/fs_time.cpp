// Local time and the DOS date and time fields.
//
// The C library reads the zone from TZ. When TZ is unset the layer puts its
// default "EST5EDT" into the environment (the library has no other way to be
// told a zone); plat_exec_overlay leaves that default out of a started
// program's environment again.
#include "platform/fs_internal.h"
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

static const char default_zone[] = "EST5EDT";

static void use_zone()
{
    const char *tz = std::getenv("TZ");
    if (!tz) {
        setenv("TZ", default_zone, 1);
        fs.tz_defaulted = true;
    } else if (std::strcmp(tz, default_zone) != 0) {
        fs.tz_defaulted = false;
    }
    tzset();
}

void plat_localtime(int64_t seconds, plat_tm *out)
{
    use_zone();
    time_t t = time_t(seconds);
    struct tm tm;
    if (!localtime_r(&t, &tm)) {
        *out = plat_tm{1980, 1, 1, 0, 0, 0};
        return;
    }
    *out = plat_tm{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

int64_t plat_mktime(const plat_tm *in)
{
    use_zone();
    struct tm tm {};
    tm.tm_year = in->year - 1900;
    tm.tm_mon = in->mon - 1;
    tm.tm_mday = in->mday;
    tm.tm_hour = in->hour;
    tm.tm_min = in->min;
    tm.tm_sec = in->sec;
    tm.tm_isdst = -1;
    return int64_t(mktime(&tm));
}

// DOS dates run from 1980 to 2107. A time outside that range is held at the
// nearest end instead of wrapping into a wrong year.
uint16_t plat_dos_date(const plat_tm *tm)
{
    if (tm->year < 1980)
        return (1 << 5) | 1;
    if (tm->year > 2107)
        return uint16_t((127 << 9) | (12 << 5) | 31);
    return uint16_t(((tm->year - 1980) << 9) | (tm->mon << 5) | tm->mday);
}

uint16_t plat_dos_time(const plat_tm *tm)
{
    if (tm->year < 1980)
        return 0;
    if (tm->year > 2107)
        return uint16_t((23 << 11) | (59 << 5) | 29);
    return uint16_t((tm->hour << 11) | (tm->min << 5) | (tm->sec / 2));
}

plat_tm plat_dos_tm(uint16_t date, uint16_t time)
{
    return plat_tm{1980 + (date >> 9), (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2};
}
