// The reporter's sink on the screen: out_printf's text goes into out_stream,
// and so does a report's head once the stream has a window. Before that the
// head goes through the screen driver at the visible cursor, where the
// console text that follows continues it; either way it only ever lands on
// the screen.
#include "display/disp.h"

#include "platform/platform.h"
#include "util/util.h"

disp_stream out_stream;
bool out_stream_bound = false;

namespace {

__attribute__((format(printf, 1, 0))) int out_vprintf(const char *fmt, va_list ap)
{
    return disp_stream_vprintf(&out_stream, fmt, ap);
}

void report_head(const char *head)
{
    if (out_stream_bound) {
        disp_stream_printf(&out_stream, "%s", head);
        return;
    }
    if (!disp_screen.buffer)
        return;
    int row = 0;
    int col = 0;
    plat_cursor_get(&row, &col);
    disp_setcursor(row, col);
    disp_printf("%s", head);
    disp_synccursor();
}

const util_sink SCREEN_SINK = {out_vprintf, report_head};

}  // namespace

void disp_report_on_screen()
{
    util_set_sink(&SCREEN_SINK);
}
