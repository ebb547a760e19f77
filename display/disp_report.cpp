// The reporter's sink on the screen: out_printf's text goes into the
// reporter's stream, and so does a report's head once the stream has a
// window. Before that the head goes through the screen driver at the visible
// cursor, where the report's text (written to standard output, as every
// console text is) continues it; either way the head only ever lands on the
// screen.
#include "display/disp.h"

#include "platform/platform.h"
#include "util/util.h"

namespace {

// One per process, as the screen is.
struct screen_sink_state {
    disp_stream stream;
    bool bound = false;  // the stream has a window: heads go into it
};
screen_sink_state screen_sink;

void console_text(std::string_view text)
{
    plat_stdout_write(text.data(), text.size());
}

void report(char, std::string_view head, std::string_view text)
{
    if (screen_sink.bound) {
        disp_stream_write(&screen_sink.stream, head);
    } else if (disp_screen.buffer) {
        int row = 0;
        int col = 0;
        plat_cursor_get(&row, &col);
        disp_setcursor(row, col);
        for (char ch : head)
            disp_putc(static_cast<uint8_t>(ch));
        disp_synccursor();
    }
    console_text(text);
}

int output(util_output_kind kind, std::string_view text)
{
    if (kind == UTIL_OUT_STREAM)
        return disp_stream_write(&screen_sink.stream, text);
    console_text(text);
    return static_cast<int>(text.size());
}

const util_sink SCREEN_SINK = {report, output};

}  // namespace

void disp_report_on_screen(const char *program)
{
    util_set_sink(&SCREEN_SINK, program);
}

void disp_report_window(disp_window *w)
{
    if (w)
        disp_stream_bind(&screen_sink.stream, w);
    screen_sink.bound = w != nullptr;
}

disp_stream *disp_report_stream()
{
    return &screen_sink.stream;
}

void disp_reset_report()
{
    screen_sink = screen_sink_state{};
}
