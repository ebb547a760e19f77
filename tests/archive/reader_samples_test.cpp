// Archives written by an independent implementation of the format: every
// member comes out with the digest, attributes and time its manifest gives.
#include "tests/archive/reader_fixture.h"
#include "tests/archive/sha256.h"
#include "tests/archive/zub_image.h"
#include "tests/common/manifest.h"

#include <algorithm>

class SampleTest : public ReaderTest {
protected:
    void copy_sample(const std::string &name) { write_host(name, slurp(fixture(name))); }

public:
    std::vector<std::string> committed_paths;  // committed calls, in order
};

TEST_F(SampleTest, MixedArchiveTests)
{
    copy_sample("mixed.zub");
    EXPECT_EQ(run('t', "D:\\mixed.zub"), STUFF_OK);
    EXPECT_EQ(last.matched, 11u);
    EXPECT_EQ(console(), "");
}

TEST_F(SampleTest, MixedArchiveExtractsAsItsManifestSays)
{
    std::vector<manifest_entry> entries = manifest("mixed.zub");
    ASSERT_EQ(entries.size(), 11u);
    copy_sample("mixed.zub");
    EXPECT_EQ(run('x', "D:\\MIXED"), STUFF_OK);
    EXPECT_EQ(last.matched, 11u);
    for (const manifest_entry &e : entries) {
        SCOPED_TRACE(e.name);
        std::string data = read_host("OUT/" + e.name);
        EXPECT_EQ(data.size(), e.size);
        EXPECT_EQ(sha256_hex(data), e.sha256);
        std::string dos = "D:\\OUT\\" + e.name;
        unsigned attr = 0;
        ASSERT_EQ(plat_getattr(dos.c_str(), &attr), 0);
        // This host keeps the read-only bit; hidden, system and archive only on FAT.
        EXPECT_EQ(attr & PLAT_A_RDONLY, e.attr & PLAT_A_RDONLY);
        expect_dos_time(dos.c_str(), e.mtime);
    }
}

TEST_F(SampleTest, SyntheticTextExtracts)
{
    std::vector<manifest_entry> entries = manifest("synth-text.zub");
    ASSERT_EQ(entries.size(), 1u);
    copy_sample("synth-text.zub");
    EXPECT_EQ(run('x', "D:\\synth-text.zub"), STUFF_OK);
    EXPECT_EQ(sha256_hex(read_host("OUT/SYNTH.TXT")), entries[0].sha256);
}

TEST_F(SampleTest, ListingShowsTheHeaderFields)
{
    copy_sample("mixed.zub");
    EXPECT_EQ(run('l', "D:\\mixed.zub", {"R*"}), STUFF_OK);
    EXPECT_EQ(last.matched, 3u);
    plat_tm tm;
    plat_host_localtime(946989314, &tm);
    char when[32];
    std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", tm.year, tm.mon, tm.mday, tm.hour, tm.min,
                  tm.sec);
    std::string w = window();
    EXPECT_NE(w.find("      Size     Stored Method Date and time       Attr CRC-32   Name"), std::string::npos) << w;
    EXPECT_NE(w.find("        20         22 lzo2   " + std::string(when) + " R--A fcbd0c30 RO.TXT"),
              std::string::npos)
        << w;
    EXPECT_NE(w.find("    453214       7732 lzo2"), std::string::npos);
    EXPECT_EQ(w.find("STORED.BIN"), std::string::npos);
}

namespace {

// Enough members that the workers run ahead of the calling thread: small
// ones, ones held in several chunks, and every twelfth one too large to be
// held, which the calling thread decodes itself while the workers go on.
// Each member's bytes are its own, so a chunk handed over out of its place
// shows in the files.
std::string many_members(bool bad_crc)
{
    std::vector<zub_image::member> members;
    uint32_t seed = 1;
    for (int i = 0; i < 48; ++i) {
        const std::size_t size = i % 12 == 0 ? 300000 : i % 3 == 0 ? 100000 + 997 * i : 200 + 31 * i;
        std::string data(size, '\0');
        for (char &c : data) {
            seed = seed * 1103515245 + 12345;
            c = static_cast<char>(seed >> 16);
        }
        members.push_back({.name = "M" + std::to_string(i) + ".BIN", .data = data});
    }
    if (bad_crc)
        members[27].crc = zub_image::crc32_of(members[27].data) ^ 1;  // held in four chunks
    return zub_image::build(members).image;
}

}  // namespace

// Decoding members on worker threads changes nothing a caller sees: the
// output window, the reports, each member's result (what the installer's
// log is made of), the files put in place and their order, the counts.
// The damaged copies fail in the middle: a compressed member's data, a
// stored member's CRC, and among the many members a held one's CRC.
TEST_F(SampleTest, ThreadsChangeNothingACallerSees)
{
    const std::string good = slurp(fixture("mixed.zub"));
    std::string invalid = good;
    const std::size_t at = invalid.find("README.TXT") + 10 + 200;  // inside its compressed data
    invalid[at] = static_cast<char>(invalid[at] ^ 0x5A);
    std::string bad_crc = good;
    const std::size_t stored = bad_crc.find("STORED.BIN") + 10 + 20000;
    bad_crc[stored] = static_cast<char>(bad_crc[stored] ^ 1);
    const struct {
        const char *name;
        std::string image;
        uint32_t failed;
    } images[] = {
        {"mixed", good, 0},
        {"mixed, invalid data", invalid, 1},
        {"mixed, bad CRC", bad_crc, 1},
        {"many", many_members(false), 0},
        {"many, bad CRC", many_members(true), 1},
    };

    struct outcome {
        int status;
        uint32_t matched, failed;
        std::string window, console;
        std::vector<member_seen> seen;
        std::vector<std::string> committed;
        std::vector<std::pair<std::string, std::string>> files;
    };
    how.committed = [](void *t, const char *path, const plat_file_id &) {
        static_cast<SampleTest *>(t)->committed_paths.push_back(path);
    };
    for (const auto &image : images) {
        for (char mode : {'t', 'x'}) {
            SCOPED_TRACE(std::string(1, mode) + " of " + image.name);
            outcome o[2];
            for (int k = 0; k < 2; ++k) {
                std::filesystem::remove_all(host("OUT"));
                std::filesystem::create_directory(host("OUT"));
                write_host("OUT/README.TXT", "old");
                write_host("OUT/STORED.BIN", "old");
                committed_paths.clear();
                how.jobs = k == 0 ? 1 : 4;
                o[k].status = run_image(mode, image.image);
                o[k].matched = last.matched;
                o[k].failed = last.failed;
                o[k].window = window();
                o[k].console = console();
                o[k].seen = seen;
                o[k].committed = committed_paths;
                for (auto &e : std::filesystem::directory_iterator(host("OUT")))
                    o[k].files.emplace_back(e.path().filename().string(),
                                            read_host("OUT/" + e.path().filename().string()));
                std::sort(o[k].files.begin(), o[k].files.end());
            }
            EXPECT_EQ(o[1].status, o[0].status);
            EXPECT_EQ(o[1].matched, o[0].matched);
            EXPECT_EQ(o[1].failed, o[0].failed);
            EXPECT_EQ(o[1].window, o[0].window);
            EXPECT_EQ(o[1].console, o[0].console);
            EXPECT_EQ(o[1].seen, o[0].seen);
            EXPECT_EQ(o[1].committed, o[0].committed);
            EXPECT_TRUE(o[1].files == o[0].files);
            EXPECT_EQ(o[0].failed, image.failed);
        }
    }
}
