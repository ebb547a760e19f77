// libFuzzer target: the archive writer on any file contents and parse
// settings, its archive read back by the reader. Whatever the bytes, the
// archive must test good and extract every file with exactly its bytes, and
// no compressed form may fail the writer's own round trip (the writer would
// store such a member and hide the encoder's fault).
//
// Input: an 8-byte head, then the files.
//   byte 0   bit 0: store every member; bits 1-2: files - 1 (1 to 4);
//            bit 3: the files lie in a folder SRC, which is archived whole
//   byte 1   depth: 1 to 64          byte 2   nice_len: 3 to 66
//   bytes 3-4 (little-endian) range: 256 to 8192
//   byte 5   sym_cost                byte 6   swap_cost (sixteenths of a bit)
//   byte 7   call_bytes: 3 to 16
// Each file but the last takes a 2-byte length (little-endian; at most
// what is left) and that many bytes; the last takes the rest.
#include "fuzz/fuzz_target.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/stuff.h"
#include "display/disp.h"
#include "fuzz/fuzz_reader.h"
#include "ml/ml.h"
#include "platform/platform.h"
#include "util/util.h"
#include "writer/lzo2_encode.h"
#include "writer/zub_write.h"

namespace {

constexpr std::size_t HEAD = 8;

std::string host_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        std::abort();
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    static const std::string root = fuzz_reader_setup("write");  // host folder of D:
    if (size < HEAD)
        return 0;
    const bool store_only = data[0] & 1;
    const int count = 1 + (data[0] >> 1 & 3);
    const bool in_folder = data[0] & 8;
    lzo2_enc_params params;
    params.depth = 1 + data[1] % 64;
    params.nice_len = 3 + data[2] % 64;
    params.range = 256 + (data[3] | data[4] << 8) % 7937;
    params.sym_cost = data[5];
    params.swap_cost = data[6];
    params.call_bytes = 3 + data[7] % 14;

    std::error_code ec;
    std::filesystem::remove_all(root + "/SRC", ec);
    std::filesystem::remove_all(root + "/OUT", ec);
    std::filesystem::create_directory(root + "/SRC", ec);
    std::filesystem::create_directory(root + "/OUT", ec);
    std::vector<std::string> contents;
    std::size_t at = HEAD;
    for (int i = 0; i < count; i++) {
        std::size_t n = size - at;
        if (i + 1 < count) {
            const std::size_t want = at + 2 <= size ? (data[at] | data[at + 1] << 8) : 0;
            at = std::min(at + 2, size);
            n = std::min(want, size - at);
        }
        contents.emplace_back(reinterpret_cast<const char *>(data + at), n);
        at += n;
        std::ofstream(root + "/SRC/F" + std::to_string(i) + ".DAT", std::ios::binary | std::ios::trunc)
            .write(contents.back().data(), static_cast<std::streamsize>(n));
    }

    std::vector<std::string> dos;
    if (in_folder) {
        dos.emplace_back("D:\\SRC");
    } else {
        for (int i = 0; i < count; i++)
            dos.push_back("D:\\SRC\\F" + std::to_string(i) + ".DAT");
    }
    std::vector<const char *> args;
    for (const std::string &d : dos)
        args.push_back(d.c_str());
    zub_write_set_params(&params);
    zub_write_stats st;
    const int w = zub_write_archive("D:\\T.ZUB", args.data(), static_cast<int>(args.size()), store_only, &st);
    zub_write_set_params(nullptr);
    if (w != ZUB_W_OK || st.members.size() != static_cast<std::size_t>(count) || st.roundtrip_failed != 0)
        std::abort();

    if (fuzz_read(stuff_mode::test, "D:\\T.ZUB") != STUFF_OK ||
        fuzz_read(stuff_mode::extract, "D:\\T.ZUB") != STUFF_OK)
        std::abort();
    const std::string out = root + (in_folder ? "/OUT/SRC/F" : "/OUT/F");
    for (int i = 0; i < count; i++)
        if (host_bytes(out + std::to_string(i) + ".DAT") != contents[i])
            std::abort();
    // Nothing but the files came out.
    int files = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root + "/OUT", ec))
        files += e.is_regular_file(ec);
    if (files != count)
        std::abort();
    return 0;
}
