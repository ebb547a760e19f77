// Writer benchmark over the benchmark corpus (bench/make-corpus):
//
//   writer_bench [CORPUS_DIR] [--gzip] [--archive] [--no-verify]
//                [--depth=N] [--nice=N] [--range=N] [--sym-cost=N]
//                (writer effort and what a symbol costs the parse, for tuning)
//
// Compresses every file of CORPUS_DIR/files with the lzo2 writer, reads each
// stream back through the reader's block loop and compares it byte for
// byte, and reports the total size, the compression speed (writer time only)
// and the members that needed another coding or were stored for want of a
// safe one, and the symbols the reader will decode per KiB of output.
// --gzip also runs "gzip -9 -n" on every file and reports the
// ratio of the sizes. --archive writes the whole folder as one archive with
// zub_write_archive, reads every member back through the archive reader's
// decoder and reports its size (and the ratio to gzip with --gzip).
//
// CORPUS_DIR defaults to $DRAL_SOURCE_DIR/corpus, then ./corpus.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decompress/crc32.h"
#include "platform/platform.h"
#include "tests/common/member_loop.h"
#include "writer/lzo2_encode.h"
#include "writer/zub_write.h"

namespace fs = std::filesystem;

namespace {

using clock_type = std::chrono::steady_clock;

// Processor time of this thread: the machine may be shared.
double cpu_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::vector<uint8_t> slurp(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

uint64_t gzip_size(const fs::path &p)
{
    std::string cmd = "gzip -9 -n -c '" + p.string() + "' | wc -c";
    FILE *f = popen(cmd.c_str(), "r");
    if (!f)
        return 0;
    unsigned long long n = 0;
    if (std::fscanf(f, "%llu", &n) != 1)
        n = 0;
    pclose(f);
    return n;
}

double mib(uint64_t n)
{
    return static_cast<double>(n) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char **argv)
{
    fs::path corpus;
    bool gzip = false, archive = false, verify = true;
    lzo2_enc_params params;
    for (int i = 1; i < argc; i++) {
        if (!std::strncmp(argv[i], "--depth=", 8))
            params.depth = static_cast<unsigned>(std::atoi(argv[i] + 8));
        else if (!std::strncmp(argv[i], "--nice=", 7))
            params.nice_len = static_cast<unsigned>(std::atoi(argv[i] + 7));
        else if (!std::strncmp(argv[i], "--range=", 8))
            params.range = static_cast<unsigned>(std::atoi(argv[i] + 8));
        else if (!std::strncmp(argv[i], "--sym-cost=", 11))
            params.sym_cost = static_cast<unsigned>(std::atoi(argv[i] + 11));
        else if (!std::strncmp(argv[i], "--swap-cost=", 12))
            params.swap_cost = static_cast<unsigned>(std::atoi(argv[i] + 12));
        else if (!std::strcmp(argv[i], "--gzip"))
            gzip = true;
        else if (!std::strcmp(argv[i], "--archive"))
            archive = true;
        else if (!std::strcmp(argv[i], "--no-verify"))
            verify = false;
        else
            corpus = argv[i];
    }
    if (corpus.empty()) {
        const char *src = std::getenv("DRAL_SOURCE_DIR");
        corpus = src ? fs::path(src) / "corpus" : fs::path("corpus");
    }
    const fs::path files = corpus / "files";
    if (!fs::is_directory(files)) {
        std::fprintf(stderr, "writer_bench: no corpus at %s (run bench/make-corpus)\n", files.c_str());
        return 2;
    }
    std::vector<fs::path> list;
    for (const auto &e : fs::recursive_directory_iterator(files))
        if (e.is_regular_file() && !e.is_symlink())
            list.push_back(e.path());
    std::sort(list.begin(), list.end());

    lzo2_enc_totals totals{};
    uint64_t in = 0, out = 0, gz = 0, bad = 0;
    // By the corpus's parts (the first two levels below files/).
    std::vector<std::pair<std::string, std::array<uint64_t, 2>>> parts;
    double secs = 0, cpu = 0;
    std::vector<uint8_t> stream;
    for (const fs::path &p : list) {
        const std::vector<uint8_t> data = slurp(p);
        lzo2_enc_result r{};
        const auto t0 = clock_type::now();
        const double c0 = cpu_seconds();
        const int e = lzo2_encode(data.data(), data.size(), &stream, &r, params);
        lzo2_enc_count(&totals, r);
        cpu += cpu_seconds() - c0;
        secs += std::chrono::duration<double>(clock_type::now() - t0).count();
        in += data.size();
        // As the archive writer chooses: stored unless compression shrinks it.
        const uint64_t o = e == LZO2_ENC_OK && stream.size() < data.size() ? stream.size() : data.size();
        out += o;
        const fs::path rel = fs::relative(p, files);
        auto it = rel.begin();
        std::string part = it->string();
        if (++it != rel.end() && std::next(it) != rel.end())
            part += "/" + it->string();
        auto pit = std::find_if(parts.begin(), parts.end(), [&](const auto &x) { return x.first == part; });
        if (pit == parts.end())
            pit = parts.insert(parts.end(), {part, {0, 0}});
        pit->second[0] += data.size();
        pit->second[1] += o;
        if (verify && e == LZO2_ENC_OK) {
            const decode_result back = decode_member(stream, static_cast<uint32_t>(data.size()));
            if (back.error || back.out != data) {
                bad++;
                std::printf("MISMATCH %s\n", p.c_str());
            }
        }
        if (gzip)
            gz += gzip_size(p);
    }
    std::printf("files %zu, %llu bytes (%.1f MiB)\n", list.size(), static_cast<unsigned long long>(in), mib(in));
    std::printf("lzo2 streams: %llu bytes, %.4f of the input\n", static_cast<unsigned long long>(out),
                static_cast<double>(out) / static_cast<double>(in));
    for (const auto &pp : parts)
        std::printf("  %-12s %10llu -> %10llu\n", pp.first.c_str(), static_cast<unsigned long long>(pp.second[0]),
                    static_cast<unsigned long long>(pp.second[1]));
    std::printf("writer speed: %.2f MiB/s of processor time (%.1f s), %.2f MiB/s elapsed (%.1f s)\n",
                mib(in) / cpu, cpu, mib(in) / secs, secs);
    std::printf(
        "members needing another coding: %llu (refusals %llu), stored for want of a safe coding: %llu\n",
        static_cast<unsigned long long>(totals.another_coding),
        static_cast<unsigned long long>(totals.recodings), static_cast<unsigned long long>(totals.unsafe));
    {
        const lzo2_enc_totals &t = totals;
        const double kib = static_cast<double>(in) / 1024.0;
        const auto per_kib = [&](uint64_t n) { return static_cast<double>(n) / kib; };
        std::printf("symbols per KiB of output: %.1f (literals %.1f, run counts %.1f, matches %.1f x 2); "
                    "bytes per match %.1f\n",
                    per_kib(t.literals + t.run_syms + 2 * t.matches), per_kib(t.literals), per_kib(t.run_syms),
                    per_kib(t.matches),
                    t.matches ? static_cast<double>(in - t.literals) / static_cast<double>(t.matches) : 0.0);
    }
    if (verify)
        std::printf("round trips: %llu of %zu differ\n", static_cast<unsigned long long>(bad), list.size());
    if (gzip)
        std::printf("gzip -9: %llu bytes; lzo2 / gzip = %.4f\n", static_cast<unsigned long long>(gz),
                    static_cast<double>(out) / static_cast<double>(gz));

    if (archive) {
        std::string why;
        plat_fs_init(argv[0], &why);
        const fs::path tmp = fs::temp_directory_path() / "dral-writer-bench";
        fs::create_directories(tmp);
        if (plat_mount('Y', tmp.c_str()) != 0 || plat_mount('Z', corpus.c_str()) != 0) {
            std::fprintf(stderr, "writer_bench: cannot mount the folders\n");
            return 2;
        }
        const char *src[] = {"Z:\\files"};
        zub_write_stats st;
        const auto t0 = clock_type::now();
        const int r = zub_write_archive("Y:\\CORPUS.ZUB", src, 1, false, &st);
        const double as = std::chrono::duration<double>(clock_type::now() - t0).count();
        if (r != ZUB_W_OK) {
            std::fprintf(stderr, "writer_bench: archive: %s\n", st.why.c_str());
            return 1;
        }
        std::printf("archive: %u members (%u compressed, %u stored), %llu bytes, %.2f MiB/s (%.1f s)\n",
                    static_cast<unsigned>(st.members.size()), st.compressed, st.stored,
                    static_cast<unsigned long long>(st.out_bytes), mib(st.in_bytes) / as, as);
        std::printf("archive members needing another coding: %u, stored for want of a safe coding: %u\n",
                    st.another_coding, st.stored_unsafe);
        std::printf("archive round-trip check: %u compressed members decoded back, %u stored after a failed check\n",
                    st.roundtrip_checked, st.roundtrip_failed);
        if (gzip)
            std::printf("archive / gzip = %.4f\n", static_cast<double>(st.out_bytes) / static_cast<double>(gz));
        fs::remove_all(tmp);
    }
    return bad == 0 ? 0 : 1;
}
