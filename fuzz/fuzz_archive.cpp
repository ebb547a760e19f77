// libFuzzer target: the whole archive reader on one archive image, listed,
// tested and extracted, as the zub tool and the installer drive it. Whatever
// the image holds, the reader must stay inside its buffers, end, and leave
// nothing outside the destination.
#include "fuzz/fuzz_target.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "archive/stuff.h"
#include "display/disp.h"
#include "fuzz/fuzz_scratch.h"
#include "util/util.h"
#include "ml/ml.h"
#include "platform/platform.h"

namespace {

std::string root;  // host folder of drive D:

bool set_up()
{
    root = fuzz_scratch("archive");
    if (plat_mount('D', root.c_str()) != 0)
        std::abort();
    // The memory screen keeps the console and the output window off the
    // fuzzer's own output.
    plat_screen_open_memory(25, 80);
    disp_report_on_screen("INSTALL");
    disp_init(DISP_MODE_DIRECT);
    disp_report_window(disp_window_open(9, 0, 16, 80, 0));
    ml_load_from_text("fuzz", stuff_default_texts, 1);
    return true;
}

void run(stuff_mode mode, const char *pattern)
{
    stuff_call call;
    call.mode = mode;
    call.archive = "D:\\F.ZUB";
    call.patterns = &pattern;
    call.pattern_count = 1;
    call.dest = "D:\\OUT\\";
    stuff_run(call);
    plat_mem_clear_output();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    static bool ready = set_up();
    (void)ready;
    std::error_code ec;
    std::filesystem::create_directory(root + "/OUT", ec);
    std::ofstream(root + "/F.ZUB", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));

    run(stuff_mode::list, "*");
    run(stuff_mode::test, "*");
    run(stuff_mode::extract, "*");

    // Members land in OUT only: anything else beside the archive is a fault.
    for (const auto &e : std::filesystem::directory_iterator(root, ec)) {
        std::string name = e.path().filename().string();
        if (name != "F.ZUB" && name != "OUT")
            std::abort();
    }
    // Read-only members must be writable again before they can go.
    for (const auto &e : std::filesystem::recursive_directory_iterator(root + "/OUT", ec))
        std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root + "/OUT", ec);
    return 0;
}
