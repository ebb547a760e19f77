// libFuzzer target: any bytes as the language file, read as the installer
// reads it: the scan for languages and the language menu of ml_init (answered
// with keys taken from the input's last byte), the load of the chosen
// language and its fallbacks, and every lookup the program makes, each text
// also used as a format the way the installer uses it. Whatever the file
// holds, the module must stay inside its buffers, end, and free what it took.
#include "fuzz/fuzz_target.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "display/disp.h"
#include "display/disp_dialog.h"
#include "fuzz/fuzz_scratch.h"
#include "ml/ml.h"
#include "ml/ml_format.h"
#include "platform/platform.h"

namespace {

std::string root;  // host folder of drive L:

bool set_up()
{
    root = fuzz_scratch("ml");
    if (plat_mount('L', root.c_str()) != 0)
        std::abort();
    return true;
}

// The keys the program asks for, and a few that no file is likely to hold.
const char *const KEYS[] = {
    "zub_openerror", "dir_askdir", "inst_abort", "yesnoesc", "dir_create_error", "zub_arcok",
    "zub_testbad", "zub_arcbad", "lic_bad", "lic_preread", "lic_postread", "lic_iagree",
    "lic_badagree", "press_enter", "inst_end", "startcfg", "direxists", "draldrv_inuse",
    "welcome", "filename2long", "method_unsupp", "badcreat", "fileshort", "badlhsig",
    "lh2long", "unknhdrtype", "lhbadcrc", "decomp_invdata", "file2long", "filebadcrc",
    "please_wait", "select_language", "a", "", "WELCOME",
};

void look_up_everything()
{
    char out[512];
    for (const char *key : KEYS) {
        const char *text = ml_getstr(key);
        ml_format(out, sizeof out, text, "ss", "A:\\DRALDATA.ZUB", "No such file");
        ml_format(out, sizeof out, text, "ld", 123456L, -7);
        for (const char *const *line = ml_getstrlist(key); *line; ++line)
            ml_format(out, sizeof out, *line, "s", "C:\\DRAL");
        ml_strmissing(key);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    static bool ready = set_up();
    (void)ready;
    std::ofstream(root + "/install.ml", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));

    // A fresh memory screen each time: no keys or output left from the last.
    disp_reset();
    plat_screen_open_memory(25, 80);
    disp_init(DISP_MODE_DIRECT);
    ml_reset();
    ml_language_file = "L:INSTALL.ML";
    // The menu (when the file has no usable default) is moved down 0 to 6
    // times and then chosen, or left with Esc.
    const uint8_t last = size > 0 ? data[size - 1] : 0;
    if ((last & 7) == 7) {
        plat_mem_push_key(0x011B);  // Esc
    } else {
        for (int i = 0; i < (last & 7); ++i)
            plat_mem_push_key(0x5000);  // Down
        plat_mem_push_key(0x1C0D);  // Enter
    }
    try {
        if (ml_init(disp_language_menu) > 0)
            look_up_everything();
    } catch (const plat_exit_called &) {
        // The module stopped the program (a language without entries):
        // an ordinary end for such a file.
    }
    ml_reset();
    return 0;
}
