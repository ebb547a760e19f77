// A small program for the real-terminal test of the dialogs: the viewer on a
// file, then an input field, a question and a menu, each result written on
// the screen for the test to read.
//   dialogs_demo <DOS path of the text file>
#include "display/disp_dialog.h"
#include "ml/ml.h"
#include "platform/platform.h"

#include <string>

namespace {

const char TEXTS[] =
    "#language 1\n"
    "select_language = \"English\";\n"
    "please_wait = \"Please wait...\";\n"
    "press_enter = \" Press Enter \";\n"
    "question = \"Go on?\", \"(Y)es / (N)o\", 0;\n";

void status_line(const std::string &text)
{
    disp_setcolour(0);
    disp_setcursor(disp_screen.rows - 1, 0);
    disp_puts_n(" ", disp_screen.columns - 1);
    disp_setcursor(disp_screen.rows - 1, 0);
    disp_puts(text.c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    std::string why;
    if (plat_fs_init(argv[0], &why) != 0 || argc < 2) {
        const std::string msg = (argc < 2 ? std::string("usage: dialogs_demo PATH") : why) + "\n";
        plat_stderr_write(msg.data(), msg.size());
        return 1;
    }
    plat_screen_open();
    disp_screen.top_margin = 4;
    disp_screen.bottom_margin = 3;
    disp_init(DISP_MODE_DIRECT);
    ml_load_from_text("demo.ml", TEXTS, 1);
    disp_putc('\f');
    disp_box(0, 0, 4, disp_screen.columns, 6, 6);
    disp_setcursor(1, 2);
    disp_puts("Dialogs demo");

    disp_view(argv[1], 4, 0, disp_screen.rows - disp_screen.top_margin, 80);
    status_line("VIEWED 1");

    char value[80] = "C:\\DRAL";
    disp_setcolour(0);
    disp_setcursor(5, 2);
    disp_puts("Directory: ");
    const int r = disp_input("s", value, sizeof value, 40);
    status_line("INPUT " + std::to_string(r) + " [" + value + "]");

    const int key = disp_ask(ml_getstrlist("question"), "YN", 0);
    status_line("ASKED " + std::to_string(key));

    const char *const items[] = {"English", "Deutsch", "Fran\207ais"};
    const int chosen = disp_menu(3, items, -1, -1, -1, -1, 0, DISP_MENU_STYLE1, nullptr);
    status_line("MENU " + std::to_string(chosen) + " DONE");
    disp_getkey();
    plat_exit(0);
}
