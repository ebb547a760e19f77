// Decoding speed of lzo2 and of CRC-32, each against zlib on the same bytes
// in the same run: inflate of the data compressed at level 9, and crc32().
//
// Usage: bench_decode [CORPUS_FILE [MIB]] [--kinds] [--only=text|bin] [--once]
//                    [--sym-cost=N] [--depth=N] [--nice=N]
//   CORPUS_FILE defaults to corpus/corpus.bin (made by make-corpus); the
//   first MIB mebibytes (default 16) are cut into members of 1 MiB, each
//   compressed by the lzo2 writer and by zlib once before the timing. When
//   tests/fixtures/synth.lzo2 is found, the sample stream is timed as well.
//   --kinds: the whole corpus is also split by kind along MANIFEST.tsv
//   beside the corpus file (text: doc and include; binaries: bin and lib),
//   and the first MIB of each kind timed. --only=KIND: only that kind. --once: every lzo2 member decoded
//   once and checked, nothing timed, no zlib (for callgrind: collect
//   decode_lzo2 and divide by the bytes printed; under callgrind with
//   --instr-atstart=no the writer runs uninstrumented, which is much
//   faster). --sym-cost, --depth, --nice: the writer's settings (see
//   lzo2_enc_params), for tuning the parse against decoding cost.
// Prints throughput in MB/s of output and the ratio to zlib (higher is better).
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#endif

#include "decompress/crc32.h"
#include "decompress/lzo2_member.h"
#include "writer/lzo2_encode.h"

namespace {

using bytes = std::vector<uint8_t>;
using clock_type = std::chrono::steady_clock;

constexpr unsigned IO_SIZE = LZO2_MEMBER_BLOCK;  // in_buffer and io_buffer of the reader

bytes read_file(const std::string &path, size_t limit)
{
    std::ifstream f(path, std::ios::binary);
    bytes b;
    if (!f)
        return b;
    b.resize(limit);
    f.read(reinterpret_cast<char *>(b.data()), static_cast<std::streamsize>(limit));
    b.resize(static_cast<size_t>(f.gcount()));
    return b;
}

struct member {
    bytes raw;
    bytes lzo2;
    bytes deflated;
};

// One member through the decoder's member loop, as the archive reader runs
// it. Returns the CRC-32 of the output (0 when the stream is invalid).
uint32_t decode_lzo2(const bytes &stream, size_t size, bytes &in_buffer, bytes &io, bytes *keep = nullptr)
{
    struct sink {
        const bytes &stream;
        size_t off;
        uint32_t crc;
        bytes *keep;
    } k{stream, 0, CRC32_PRESET, keep};
    auto read = [](void *ctx, uint8_t *dst, uint32_t n) -> long {
        auto *c = static_cast<sink *>(ctx);
        const size_t got = std::min<size_t>(n, c->stream.size() - c->off);
        std::memcpy(dst, c->stream.data() + c->off, got);
        c->off += got;
        return static_cast<long>(got);
    };
    auto write = [](void *ctx, const uint8_t *p, uint32_t n) {
        auto *c = static_cast<sink *>(ctx);
        c->crc = crc32_update(p, n, c->crc);
        if (c->keep)
            c->keep->insert(c->keep->end(), p, p + n);
        return true;
    };
    const lzo2_member_buffers buf{in_buffer.data(), IO_SIZE, io.data(), IO_SIZE};
    const lzo2_member_result r =
        lzo2_decode_member({read, write, &k}, static_cast<uint32_t>(stream.size()), static_cast<uint32_t>(size), buf);
    return r.status == LZO2_MEMBER_OK ? k.crc ^ CRC32_PRESET : 0;
}

uint32_t inflate_member(const bytes &deflated, size_t size, bytes &io)
{
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<Bytef *>(deflated.data());
    z.avail_in = static_cast<uInt>(deflated.size());
    uLong crc = crc32(0, nullptr, 0);
    size_t total = 0;
    int r = Z_OK;
    while (r == Z_OK) {
        z.next_out = io.data();
        z.avail_out = IO_SIZE;
        r = inflate(&z, Z_NO_FLUSH);
        const size_t n = IO_SIZE - z.avail_out;
        crc = crc32(crc, io.data(), static_cast<uInt>(n));
        total += n;
    }
    inflateEnd(&z);
    return total == size ? static_cast<uint32_t>(crc) : 0;
}

template <typename F>
double seconds(F &&f)
{
    const auto t0 = clock_type::now();
    f();
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// The best time of each of two jobs over runs rounds, the two taking turns
// within every round, so that a busy spell of the machine hits both alike.
template <typename F, typename G>
std::pair<double, double> best_seconds(int runs, F &&f, G &&g)
{
    double best_f = 1e30;
    double best_g = 1e30;
    for (int i = 0; i < runs; i++) {
        best_f = std::min(best_f, seconds(f));
        best_g = std::min(best_g, seconds(g));
    }
    return {best_f, best_g};
}

bool once = false;
lzo2_enc_params enc_params;

// Decoding in both formats includes the CRC-32 of the output, as extraction does.
void bench_members(const char *name, const std::vector<member> &members)
{
    if (once) {
        bytes in_buffer(IO_SIZE);
        bytes io(IO_SIZE);
        size_t raw = 0;
        CALLGRIND_START_INSTRUMENTATION;
        for (const member &m : members) {
            const uint32_t want = crc32_update(m.raw.data(), static_cast<uint32_t>(m.raw.size()), CRC32_PRESET) ^ CRC32_PRESET;
            if (decode_lzo2(m.lzo2, m.raw.size(), in_buffer, io) != want) {
                std::printf("%s: a member does not decode to its bytes\n", name);
                std::exit(1);
            }
            raw += m.raw.size();
        }
        std::printf("%-10s decoded once: %zu bytes\n", name, raw);
        return;
    }
    size_t raw = 0;
    size_t packed = 0;
    size_t deflated = 0;
    for (const member &m : members) {
        raw += m.raw.size();
        packed += m.lzo2.size();
        deflated += m.deflated.size();
    }
    bytes in_buffer(IO_SIZE);
    bytes io(IO_SIZE);
    for (const member &m : members) {
        const uint32_t want = crc32_update(m.raw.data(), static_cast<uint32_t>(m.raw.size()), CRC32_PRESET) ^ CRC32_PRESET;
        if (decode_lzo2(m.lzo2, m.raw.size(), in_buffer, io) != want ||
            inflate_member(m.deflated, m.raw.size(), io) != want) {
            std::printf("%s: a member does not decode to its bytes\n", name);
            std::exit(1);
        }
    }
    const auto [t_lzo2, t_zlib] = best_seconds(
        11,
        [&] {
            for (const member &m : members)
                decode_lzo2(m.lzo2, m.raw.size(), in_buffer, io);
        },
        [&] {
            for (const member &m : members)
                inflate_member(m.deflated, m.raw.size(), io);
        });
    const double mb = static_cast<double>(raw) / 1e6;
    std::printf("%-10s %7.1f MB  lzo2 %5.1f%%  deflate-9 %5.1f%%\n", name, mb, 100.0 * packed / raw,
                100.0 * deflated / raw);
    std::printf("  decode    lzo2 %7.1f MB/s   inflate %7.1f MB/s   ratio %.3f\n", mb / t_lzo2,
                mb / t_zlib, t_zlib / t_lzo2);
}

std::vector<member> make_members(const bytes &data, size_t member_size)
{
    std::vector<member> ms;
    for (size_t at = 0; at < data.size(); at += member_size) {
        member m;
        const size_t n = std::min(member_size, data.size() - at);
        m.raw.assign(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
        if (lzo2_encode(m.raw.data(), n, &m.lzo2, nullptr, enc_params) != LZO2_ENC_OK) {
            std::printf("the writer stored a member; left out\n");
            continue;
        }
        if (!once) {
            uLongf dn = compressBound(static_cast<uLong>(n));
            m.deflated.resize(dn);
            compress2(m.deflated.data(), &dn, m.raw.data(), static_cast<uLong>(n), 9);
            m.deflated.resize(dn);
        }
        ms.push_back(std::move(m));
    }
    return ms;
}

void bench_crc(const bytes &data)
{
    const auto n = static_cast<uint32_t>(data.size());
    volatile uint32_t sink = 0;
    const auto [t_ours, t_zlib] = best_seconds(
        5, [&] { sink = crc32_update(data.data(), n, CRC32_PRESET); },
        [&] { sink = static_cast<uint32_t>(crc32(0, data.data(), n)); });
    (void)sink;
    const double mb = n / 1e6;
    std::printf("crc32      %7.1f MB  ours %7.1f MB/s   zlib %7.1f MB/s   ratio %.3f\n", mb, mb / t_ours,
                mb / t_zlib, t_zlib / t_ours);
}

// The bytes of data split by kind along the manifest (kind, size, ...) of
// the files concatenated in it: text (doc, include) and binaries (bin, lib).
void split_kinds(const std::string &manifest, const bytes &data, bytes *text, bytes *bin)
{
    std::ifstream f(manifest);
    std::string kind, size, rest;
    size_t at = 0;
    while (at < data.size() && std::getline(f, kind, '\t') && std::getline(f, size, '\t') &&
           std::getline(f, rest)) {
        const size_t n = std::min<size_t>(std::strtoul(size.c_str(), nullptr, 10), data.size() - at);
        bytes *to = kind == "doc" || kind == "include" ? text : bin;
        to->insert(to->end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
        at += n;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> pos;
    bool kinds = false;
    std::string only;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--kinds")
            kinds = true;
        else if (a == "--once")
            once = true;
        else if (a.rfind("--sym-cost=", 0) == 0)
            enc_params.sym_cost = static_cast<unsigned>(std::strtoul(a.c_str() + 11, nullptr, 10));
        else if (a.rfind("--swap-cost=", 0) == 0)
            enc_params.swap_cost = static_cast<unsigned>(std::strtoul(a.c_str() + 12, nullptr, 10));
        else if (a.rfind("--depth=", 0) == 0)
            enc_params.depth = static_cast<unsigned>(std::strtoul(a.c_str() + 8, nullptr, 10));
        else if (a.rfind("--nice=", 0) == 0)
            enc_params.nice_len = static_cast<unsigned>(std::strtoul(a.c_str() + 7, nullptr, 10));
        else if (a.rfind("--only=", 0) == 0)
            only = a.substr(7);
        else
            pos.push_back(a);
    }
    const std::string corpus = !pos.empty() ? pos[0] : "corpus/corpus.bin";
    const size_t mib = pos.size() > 1 ? std::strtoul(pos[1].c_str(), nullptr, 10) : 16;
    const bytes data = read_file(corpus, mib << 20);
    if (data.empty()) {
        std::printf("no corpus at %s (make it with make-corpus)\n", corpus.c_str());
        return 1;
    }
    if (!once && only.empty())
        bench_crc(data);
    if (only.empty())
        bench_members("corpus", make_members(data, 1 << 20));
    if (kinds || !only.empty()) {
        // Each kind from the whole corpus, cut at MIB.
        const bytes all = read_file(corpus, size_t(1) << 32);
        bytes text, bin;
        const size_t slash = corpus.find_last_of('/');
        split_kinds((slash == std::string::npos ? std::string() : corpus.substr(0, slash + 1)) + "MANIFEST.tsv",
                    all, &text, &bin);
        text.resize(std::min(text.size(), mib << 20));
        bin.resize(std::min(bin.size(), mib << 20));
        if (only.empty() || only == "text")
            bench_members("text", make_members(text, 1 << 20));
        if (only.empty() || only == "bin")
            bench_members("binaries", make_members(bin, 1 << 20));
    }
    if (once || !only.empty())
        return 0;

    // The sample stream of an independent writer, when run from the source
    // tree; its text is what the decoder makes of it (the tests check that).
    const bytes sample = read_file("tests/fixtures/synth.lzo2", 1 << 24);
    if (!sample.empty()) {
        constexpr size_t SYNTH_SIZE = 2500000;
        std::vector<member> one(1);
        member &m = one[0];
        m.lzo2 = sample;
        bytes in_buffer(IO_SIZE);
        bytes io(IO_SIZE);
        decode_lzo2(sample, SYNTH_SIZE, in_buffer, io, &m.raw);
        uLongf dn = compressBound(static_cast<uLong>(m.raw.size()));
        m.deflated.resize(dn);
        compress2(m.deflated.data(), &dn, m.raw.data(), static_cast<uLong>(m.raw.size()), 9);
        m.deflated.resize(dn);
        bench_members("synth", one);
    }
    return 0;
}
