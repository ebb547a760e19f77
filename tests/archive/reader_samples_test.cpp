// Archives written by an independent implementation of the format: every
// member comes out with the digest, attributes and time its manifest gives.
#include "tests/archive/reader_fixture.h"
#include "tests/archive/sha256.h"
#include "tests/common/manifest.h"

class SampleTest : public ReaderTest {
protected:
    void copy_sample(const std::string &name) { write_host(name, slurp(fixture(name))); }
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
