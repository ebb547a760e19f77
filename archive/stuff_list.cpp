// Mode 'l': one line per selected member, with the fields of its local_header.
#include <cstring>

#include "archive/stuff_internal.h"
#include "util/util.h"
#include "platform/platform.h"

void stuff_list_header(stuff_state &s)
{
    // With a list callback the caller formats the listing itself, so no column heads are printed.
    if (s.call->list)
        return;
    out_printf("%10s %10s %-6s %-19s %-4s %-8s %s\n", "Size", "Stored", "Method", "Date and time",
               "Attr", "CRC-32", "Name");
}

int stuff_list_member(stuff_state &s, stuff_dir_entry *e, const char *shown_name)
{
    stuff_local_header lh;
    int r = stuff_seek_local_header(s, e, &lh);
    // A header rejected by stuff_seek_local_header is already reported and counted, so only
    // STUFF_CUT_SHORT ends the call; -1 lists nothing and moves on.
    if (r != 0)
        return r == STUFF_CUT_SHORT ? r : 0;
    if (s.call->list) {
        char name[STUFF_MAX_NAME + 1];
        // The directory's name carries no NUL; process_entry has already refused names longer than
        // STUFF_MAX_NAME, so the copy and its terminator fit.
        std::memcpy(name, stuff_entry_name(e), stuff_entry_name_length(e));
        name[stuff_entry_name_length(e)] = '\0';
        s.call->list(s.call->context, e, name, &lh);
        return 0;
    }

    // The listing is read beside the host's own listings: the host's zone.
    plat_tm tm;
    plat_host_localtime(lh.mtime, &tm);
    // A method the reader cannot decode is still listed, shown as "?".
    const char *method = lh.method == METHOD_STORED ? "stored" : lh.method == METHOD_LZO2 ? "lzo2" : "?";
    out_printf("%10lu %10lu %-6s %04d-%02d-%02d %02d:%02d:%02d %c%c%c%c %08lx %s\n",
               static_cast<unsigned long>(lh.size), static_cast<unsigned long>(lh.csize), method,
               tm.year, tm.mon, tm.mday, tm.hour, tm.min, tm.sec,
               (lh.attr & PLAT_A_RDONLY) ? 'R' : '-', (lh.attr & PLAT_A_HIDDEN) ? 'H' : '-',
               (lh.attr & PLAT_A_SYSTEM) ? 'S' : '-', (lh.attr & PLAT_A_ARCH) ? 'A' : '-',
               static_cast<unsigned long>(lh.crc), shown_name);
    return 0;
}
