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
#include "fuzz/fuzz_reader.h"
#include "util/util.h"
#include "ml/ml.h"
#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    static const std::string root = fuzz_reader_setup("archive");  // host folder of D:
    std::error_code ec;
    std::filesystem::create_directory(root + "/OUT", ec);
    std::ofstream(root + "/F.ZUB", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));

    fuzz_read(stuff_mode::list, "D:\\F.ZUB");
    fuzz_read(stuff_mode::test, "D:\\F.ZUB");
    fuzz_read(stuff_mode::extract, "D:\\F.ZUB");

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
