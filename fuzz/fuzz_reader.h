// The archive reader as the fuzz targets drive it: a scratch folder mapped as
// drive D:, the reader's screen and texts in memory, and one call per mode
// with D:\OUT\ as the destination.
#pragma once

#include <cstdlib>
#include <string>

#include "archive/stuff.h"
#include "display/disp.h"
#include "fuzz/fuzz_scratch.h"
#include "ml/ml.h"
#include "platform/platform.h"

// Maps the target's scratch folder as D: and returns its host path; aborts
// when it cannot. The memory screen keeps the console and the output window
// off the fuzzer's own output.
inline std::string fuzz_reader_setup(const char *target)
{
    std::string root = fuzz_scratch(target);
    if (plat_mount('D', root.c_str()) != 0)
        std::abort();
    plat_screen_open_memory(25, 80);
    disp_report_on_screen("INSTALL");
    disp_init(DISP_MODE_DIRECT);
    disp_report_window(disp_window_open(9, 0, 16, 80, 0));
    ml_load_from_text("fuzz", stuff_default_texts, 1);
    return root;
}

// One reader call on the DOS path archive; its screen output is dropped.
inline int fuzz_read(stuff_mode mode, const char *archive, const char *pattern = "*")
{
    stuff_call call;
    call.mode = mode;
    call.archive = archive;
    call.patterns = &pattern;
    call.pattern_count = 1;
    call.dest = "D:\\OUT\\";
    const int status = stuff_run(call).status;
    plat_mem_clear_output();
    return status;
}
