// A small program for the real-terminal test: draws a title box, two framed
// windows and a stream with colours, puts console text through the
// teletype, places the cursor, then shows every key it receives (and
// appends it to the file named by DRAL_KEYLOG) until q is pressed.
//   term_demo          draw and read keys
//   term_demo fatal    draw, then end through the display's fatal path
//   term_demo abort    draw, then abort as a failed assertion does
//   term_demo busy F   draw, then count on row 21 without reading keys (as
//                      the installer does while it works) until file F
//                      exists, then read keys
#include "display/disp.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    plat_screen_open();
    disp_init(DISP_MODE_DIRECT);
    disp_putc('\f');
    disp_box(0, 0, 4, disp_screen.columns, 6, 6);
    disp_setcursor(1, 2);
    disp_puts("Terminal demo");

    disp_window_open(5, 2, 10, 40, 0);
    disp_setcolour(13);
    disp_setcursor(6, 4);
    disp_puts("first window");

    disp_window *w = disp_window_open(9, 30, 8, 40, 0);
    disp_stream s;
    disp_stream_bind(&s, w);
    disp_setcolour(3);
    disp_stream_printf(&s, "yellow line\n");
    disp_setattr(0x1F);
    disp_stream_printf(&s, "white on blue\n");
    disp_setcolour(0);
    disp_stream_printf(&s, "glyphs \x01 \xB0 \xDB \x82t\xE9\n");

    disp_setcursor(19, 0);
    disp_synccursor();
    const char console[] = "console text\n";
    plat_stdout_write(console, sizeof console - 1);

    if (argc > 1 && std::strcmp(argv[1], "fatal") == 0)
        disp_fatal("demo failure");
    if (argc > 1 && std::strcmp(argv[1], "abort") == 0) {
        plat_present();
        std::abort();
    }

    if (argc > 2 && std::strcmp(argv[1], "busy") == 0) {
        for (long n = 0; access(argv[2], F_OK) != 0; n++) {
            disp_setcursor(21, 10);
            disp_printf("BUSY %ld", n);
            plat_present_soon();
            const timespec pause = {0, 5000000};  // spares the processor, nothing waits on it
            nanosleep(&pause, nullptr);
        }
    }

    disp_setcursor(21, 10);
    disp_puts("READY     ");
    disp_setcursor(22, 33);

    const char *log_path = std::getenv("DRAL_KEYLOG");
    for (;;) {
        int key = disp_getkey();
        if (log_path) {
            if (FILE *log = std::fopen(log_path, "a")) {
                std::fprintf(log, "%04x\n", key);
                std::fclose(log);
            }
        }
        disp_setcursor(23, 0);
        disp_printf("KEY %04X", key);
        disp_setcursor(22, 33);
        if (key == 'q')
            plat_exit(0);
    }
}
