// The archive writer: the records it writes, read byte by byte and compared
// with the independent sample archives, and archives that the reader tests
// and extracts with every member's bytes, time and attributes.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "archive/zub_format.h"
#include "decompress/crc32.h"
#include "tests/archive/reader_fixture.h"
#include "tests/common/stream_support.h"
#include "writer/zub_write.h"

namespace {

struct parsed_member {
    std::string name;
    uint32_t local_pos = 0;
    uint32_t mtime = 0, crc = 0, size = 0, csize = 0;
    unsigned attr = 0;
    int method = -1;
    std::string stored;  // the bytes behind the local_header
};

struct parsed_archive {
    std::string why;  // empty when every record was sound
    uint32_t ctime = 0, cdirofs = 0;
    std::string origname;
    std::vector<parsed_member> members;
};

uint16_t get16(const std::string &a, std::size_t at)
{
    return zub_get16(reinterpret_cast<const uint8_t *>(a.data()) + at);
}
uint32_t get32(const std::string &a, std::size_t at)
{
    return zub_get32(reinterpret_cast<const uint8_t *>(a.data()) + at);
}

// The record of the given kind at `at`: its body length, or 0 (why set) when
// the head, the length or the check is wrong.
uint16_t record_at(const std::string &a, std::size_t at, uint16_t kind, std::string *why)
{
    if (at + ZUB_HEAD > a.size()
        || !zub_is_record(reinterpret_cast<const uint8_t *>(a.data()) + at, kind)) {
        *why = "no record of kind " + std::to_string(kind) + " at " + std::to_string(at);
        return 0;
    }
    const uint16_t L = get16(a, at + 4);
    if (L < 2 || at + ZUB_HEAD + L > a.size()) {
        *why = "bad length at " + std::to_string(at);
        return 0;
    }
    if (hdr_check(a.data() + at + ZUB_HEAD, static_cast<uint16_t>(L - 2)) != get16(a, at + L + 4)) {
        *why = "bad check at " + std::to_string(at);
        return 0;
    }
    return L;
}

// Reads an archive whose start_of_archive is at offset 0. strict: the
// central_dir records must repeat every field of their local_header (our
// writer does; the samples leave the fields the reader skips at 0).
parsed_archive parse(const std::string &a, bool strict)
{
    parsed_archive r;
    const uint16_t L = record_at(a, 0, ZUB_START, &r.why);
    if (!L)
        return r;
    if (a[SOA_HDRTYPE] != 1)
        return r.why = "start hdrtype", r;
    const std::size_t var = static_cast<uint8_t>(a[SOA_VAROFS]);
    r.ctime = get32(a, SOA_CTIME);
    r.cdirofs = get32(a, SOA_CDIROFS);
    const std::size_t n = static_cast<uint8_t>(a[var]);
    r.origname = a.substr(var + 1, n);
    if (var + 1 + n + 4 + 2 != static_cast<std::size_t>(L) + ZUB_HEAD)
        return r.why = "start record: variable part", r;
    std::size_t p = r.cdirofs;
    for (;;) {
        if (p + ZUB_HEAD <= a.size()
            && zub_is_record(reinterpret_cast<const uint8_t *>(a.data()) + p, ZUB_CENTRAL_END)) {
            if (get16(a, p + 4) != 2 || get16(a, p + 6) != 0 || p + 8 != a.size())
                r.why = "central_dir_end";
            return r;
        }
        const uint16_t cl = record_at(a, p, ZUB_CENTRAL_DIR, &r.why);
        if (!cl)
            return r;
        parsed_member m;
        const std::size_t cvar = static_cast<uint8_t>(a[p + CD_VAROFS]);
        m.local_pos = static_cast<uint32_t>(p - get32(a, p + CD_LHDIST));
        m.csize = get32(a, p + CD_CSIZE);
        m.method = static_cast<uint8_t>(a[p + CD_METHOD]);
        m.name = a.substr(p + cvar + 2, get16(a, p + cvar));
        if (cvar + 2 + m.name.size() + 2 != static_cast<std::size_t>(cl) + ZUB_HEAD)
            return r.why = "central_dir: variable part of " + m.name, r;

        const std::size_t lp = m.local_pos;
        const uint16_t ll = record_at(a, lp, ZUB_LOCAL_HEADER, &r.why);
        if (!ll)
            return r;
        const std::size_t lvar = static_cast<uint8_t>(a[lp + LH_VAROFS]);
        if (a[lp + LH_HDRTYPE] != 1 || lvar != 30 || a.substr(lp + lvar + 2, get16(a, lp + lvar)) != m.name
            || get32(a, lp + LH_CSIZE) != m.csize || static_cast<uint8_t>(a[lp + LH_METHOD]) != m.method)
            return r.why = "local_header of " + m.name + " disagrees", r;
        m.mtime = get32(a, lp + LH_MTIME);
        m.crc = get32(a, lp + LH_CRC);
        m.size = get32(a, lp + LH_SIZE);
        m.attr = get16(a, lp + LH_ATTR);
        if (strict
            && (a[p + CD_HDRTYPE] != 1 || cvar != 34 || get32(a, p + CD_MTIME) != m.mtime
                || get32(a, p + CD_CRC) != m.crc || get32(a, p + CD_SIZE) != m.size
                || get16(a, p + CD_ATTR) != m.attr
                || a.compare(lp + 26, 3, std::string(3, '\0')) != 0
                || a.compare(p + 30, 3, std::string(3, '\0')) != 0))
            return r.why = "central_dir of " + m.name + " does not repeat its local_header", r;
        m.stored = a.substr(lp + ll + ZUB_HEAD, m.csize);
        if (m.stored.size() != m.csize)
            return r.why = "data of " + m.name + " cut short", r;
        r.members.push_back(m);
        p += cl + ZUB_HEAD;
    }
}

std::string fixture(const std::string &name)
{
    const bytes b = read_fixture(name);
    return std::string(b.begin(), b.end());
}

std::string random_text(std::size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n)
        s += rng() % 5 ? "installing the product files; " : std::to_string(rng()) + "\r\n";
    s.resize(n);
    return s;
}

std::string random_bytes(std::size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = static_cast<char>(rng());
    return s;
}

// A file time the host keeps, from seconds since 1970.
std::filesystem::file_time_type host_time(int64_t t)
{
    return std::filesystem::file_time_type::clock::from_sys(
        std::chrono::sys_seconds(std::chrono::seconds(t)));
}

uint32_t crc_of(const std::string &s)
{
    return ~crc32_update(s.data(), static_cast<uint32_t>(s.size()), CRC32_PRESET);
}

}  // namespace

class WriterTest : public ReaderTest {
protected:
    int write(const std::vector<std::string> &inputs, bool store_only, zub_write_stats *st,
              const std::string &archive = "D:\\T.ZUB")
    {
        std::vector<const char *> p;
        for (const std::string &s : inputs)
            p.push_back(s.c_str());
        return zub_write_archive(archive.c_str(), p.data(), static_cast<int>(p.size()), store_only, st);
    }

    void make_dir(const std::string &rel) const { std::filesystem::create_directories(host(rel)); }
};

// Our reading of the record layout, tried on the independent samples first:
// the same parser then judges what the writer makes.
TEST_F(WriterTest, SamplesReadAsTheLayoutSays)
{
    const parsed_archive a = parse(fixture("mixed.zub"), false);
    ASSERT_EQ(a.why, "");
    EXPECT_EQ(a.origname, "DRALDATA.ZUB");
    ASSERT_EQ(a.members.size(), 11u);
    EXPECT_EQ(a.members[0].name, "README.TXT");
    EXPECT_EQ(a.members[0].size, 5000u);
    EXPECT_EQ(a.members[0].method, METHOD_LZO2);
    EXPECT_EQ(a.members[1].method, METHOD_STORED);
    EXPECT_EQ(a.members[1].csize, 40000u);
    EXPECT_EQ(a.members[1].crc, crc_of(a.members[1].stored));
    EXPECT_EQ(a.members[10].attr, 0x27u);
    EXPECT_EQ(a.members[10].mtime, 946989316u);
}

TEST_F(WriterTest, FolderRoundTrip)
{
    const std::vector<std::pair<std::string, std::string>> files = {
        {"SRC/EMPTY.DAT", ""},
        {"SRC/ONE.DAT", "A"},
        {"SRC/BLOCK.DAT", random_text(31744, 1)},
        {"SRC/FORTY.DAT", random_text(40000, 2)},
        {"SRC/WRAP.TXT", random_text(100000, 3)},
        {"SRC/NOISE.BIN", random_bytes(50000, 4)},
        {"SRC/SUB/ZEROS.BIN", std::string(200000, '\0')},
    };
    make_dir("SRC/SUB");
    for (const auto &f : files)
        write_host(f.first, f.second);
    zub_write_stats st;
    ASSERT_EQ(write({"D:\\SRC"}, false, &st), ZUB_W_OK) << st.why;

    const std::string image = read_host("T.ZUB");
    const parsed_archive a = parse(image, true);
    ASSERT_EQ(a.why, "");
    EXPECT_EQ(a.origname, "T.ZUB");
    EXPECT_EQ(st.out_bytes, image.size());
    // Byte order of the names within each folder, a folder's files where
    // the folder falls.
    const std::vector<std::string> names = {"SRC\\BLOCK.DAT", "SRC\\EMPTY.DAT", "SRC\\FORTY.DAT",
                                            "SRC\\NOISE.BIN", "SRC\\ONE.DAT", "SRC\\SUB\\ZEROS.BIN",
                                            "SRC\\WRAP.TXT"};
    ASSERT_EQ(a.members.size(), names.size());
    for (std::size_t i = 0; i < names.size(); i++) {
        SCOPED_TRACE(names[i]);
        const parsed_member &m = a.members[i];
        EXPECT_EQ(m.name, names[i]);
        std::string rel = names[i];
        std::replace(rel.begin(), rel.end(), '\\', '/');
        const std::string data = read_host(rel);
        EXPECT_EQ(m.size, data.size());
        EXPECT_EQ(m.crc, crc_of(data));
        // Stored when compression would not make it smaller.
        const bool stored = data.empty() || names[i] == "SRC\\NOISE.BIN" || names[i] == "SRC\\ONE.DAT";
        EXPECT_EQ(m.method, stored ? METHOD_STORED : METHOD_LZO2);
        if (stored)
            EXPECT_EQ(m.stored, data);
        else
            EXPECT_LT(m.csize, m.size);
        EXPECT_EQ(st.members[i].csize, m.csize);
    }
    EXPECT_EQ(st.compressed + st.stored, names.size());
    // Every compressed member was decoded back before it was written.
    EXPECT_EQ(st.roundtrip_checked, 4u);
    EXPECT_EQ(st.roundtrip_failed, 0u);

    EXPECT_EQ(run('t', "D:\\T.ZUB"), STUFF_OK) << console();
    EXPECT_EQ(last.failed, 0u);
    EXPECT_EQ(run('x', "D:\\T.ZUB"), STUFF_OK) << console();
    for (const auto &f : files)
        EXPECT_EQ(read_host("OUT/" + f.first), f.second) << f.first;
}

TEST_F(WriterTest, StoreOnlyStoresEveryMember)
{
    write_host("A.TXT", random_text(20000, 5));
    write_host("B.TXT", random_text(3000, 6));
    zub_write_stats st;
    ASSERT_EQ(write({"D:\\A.TXT", "D:\\B.TXT"}, true, &st), ZUB_W_OK) << st.why;
    const parsed_archive a = parse(read_host("T.ZUB"), true);
    ASSERT_EQ(a.why, "");
    ASSERT_EQ(a.members.size(), 2u);
    EXPECT_EQ(a.members[0].name, "A.TXT");
    for (const parsed_member &m : a.members)
        EXPECT_EQ(m.method, METHOD_STORED);
    EXPECT_EQ(a.members[1].stored, read_host("B.TXT"));
    EXPECT_EQ(run('x', "D:\\T.ZUB"), STUFF_OK) << console();
    EXPECT_EQ(read_host("OUT/A.TXT"), read_host("A.TXT"));
}

// A compressed form that does not decode back is never written: the member
// is stored and counted, and the archive reads back whole.
TEST_F(WriterTest, FailedRoundTripStoresTheMember)
{
    write_host("A.TXT", random_text(20000, 5));
    write_host("B.TXT", random_text(3000, 6));
    zub_write_set_tamper([](std::vector<uint8_t> *packed) { packed->resize(packed->size() / 2); });
    zub_write_stats st;
    const int r = write({"D:\\A.TXT", "D:\\B.TXT"}, false, &st);
    zub_write_set_tamper(nullptr);
    ASSERT_EQ(r, ZUB_W_OK) << st.why;
    EXPECT_EQ(st.roundtrip_checked, 2u);
    EXPECT_EQ(st.roundtrip_failed, 2u);
    EXPECT_EQ(st.stored, 2u);
    const parsed_archive a = parse(read_host("T.ZUB"), true);
    ASSERT_EQ(a.why, "");
    for (const parsed_member &m : a.members)
        EXPECT_EQ(m.method, METHOD_STORED);
    EXPECT_EQ(run('x', "D:\\T.ZUB"), STUFF_OK) << console();
    EXPECT_EQ(read_host("OUT/A.TXT"), read_host("A.TXT"));
    EXPECT_EQ(read_host("OUT/B.TXT"), read_host("B.TXT"));
}

// A member keeps its file's time (DOS resolution: even seconds) and its
// read-only bit; the archive's own time is its newest member's.
TEST_F(WriterTest, TimesAndAttributesSurvive)
{
    write_host("OLD.TXT", random_text(5000, 7));
    write_host("RO.TXT", random_text(6000, 8));
    std::filesystem::last_write_time(host("OLD.TXT"), host_time(946989297));  // odd: rounds down
    std::filesystem::last_write_time(host("RO.TXT"), host_time(1234567890));
    ASSERT_EQ(plat_setattr("D:\\RO.TXT", PLAT_A_RDONLY), 0);
    zub_write_stats st;
    ASSERT_EQ(write({"D:\\OLD.TXT", "D:\\RO.TXT"}, false, &st), ZUB_W_OK) << st.why;
    const parsed_archive a = parse(read_host("T.ZUB"), true);
    ASSERT_EQ(a.why, "");
    ASSERT_EQ(a.members.size(), 2u);
    EXPECT_EQ(a.members[0].mtime, 946989296u);
    EXPECT_EQ(a.members[1].mtime, 1234567890u);
    EXPECT_EQ(a.members[0].attr & PLAT_A_RDONLY, 0u);
    EXPECT_EQ(a.members[1].attr & PLAT_A_RDONLY, static_cast<unsigned>(PLAT_A_RDONLY));
    EXPECT_EQ(a.ctime, 1234567890u);

    ASSERT_EQ(run('x', "D:\\T.ZUB"), STUFF_OK) << console();
    struct stat sb;
    ASSERT_EQ(stat(host("OUT/OLD.TXT").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mtime, 946989296);
    unsigned attr = 0;
    ASSERT_EQ(plat_getattr("D:\\OUT\\RO.TXT", &attr), 0);
    EXPECT_TRUE(attr & PLAT_A_RDONLY);
}

// The same files give the same archive, byte for byte: whenever it is
// written, over an older one or anew, and whatever order the host lists the
// folder's entries in (the second copy is made in the opposite order).
TEST_F(WriterTest, SameFilesGiveTheSameArchive)
{
    const std::vector<std::pair<std::string, std::string>> files = {
        {"SRC/A.TXT", random_text(20000, 9)},
        {"SRC/B.BIN", random_bytes(3000, 10)},
        {"SRC/EMPTY", ""},
        {"SRC/SUB/C.TXT", random_text(7000, 11)},
        {"SRC/SUB/D.TXT", random_text(50, 12)},
        {"LOOSE.TXT", random_text(900, 13)},
    };
    const auto lay_out = [&](const std::string &top, bool reversed) {
        make_dir(top + "/SRC/SUB");
        std::vector<std::pair<std::string, std::string>> order = files;
        if (reversed)
            std::reverse(order.begin(), order.end());
        for (std::size_t i = 0; i < order.size(); i++)
            write_host(top + "/" + order[i].first, order[i].second);
        for (std::size_t i = 0; i < files.size(); i++)
            std::filesystem::last_write_time(host(top + "/" + files[i].first),
                                             host_time(1234567890 + 3600 * static_cast<int64_t>(i)));
    };
    lay_out("ONE", false);
    lay_out("TWO", true);
    zub_write_stats st;
    ASSERT_EQ(write({"D:\\ONE\\SRC", "D:\\ONE\\LOOSE.TXT"}, false, &st, "D:\\ONE\\T.ZUB"), ZUB_W_OK)
        << st.why;
    const std::string first = read_host("ONE/T.ZUB");
    ASSERT_EQ(parse(first, true).why, "");
    ASSERT_EQ(st.members.size(), files.size());
    EXPECT_GT(st.compressed, 0u);
    EXPECT_GT(st.stored, 0u);

    ASSERT_EQ(write({"D:\\ONE\\SRC", "D:\\ONE\\LOOSE.TXT"}, false, &st, "D:\\ONE\\T.ZUB"), ZUB_W_OK)
        << st.why;
    EXPECT_TRUE(read_host("ONE/T.ZUB") == first) << "written again over the first";
    ASSERT_EQ(write({"D:\\TWO\\SRC", "D:\\TWO\\LOOSE.TXT"}, false, &st, "D:\\TWO\\T.ZUB"), ZUB_W_OK)
        << st.why;
    EXPECT_TRUE(read_host("TWO/T.ZUB") == first) << "from a copy made in the opposite order";
}

// The sample's members, unpacked and written again, come back with the
// names, sizes, times, attributes and CRCs the independent writer gave them.
TEST_F(WriterTest, SampleMembersRepackedAgree)
{
    write_host("MIXED.ZUB", fixture("mixed.zub"));
    const parsed_archive sample = parse(read_host("MIXED.ZUB"), false);
    ASSERT_EQ(sample.why, "");
    dest = "D:\\OUT\\";
    ASSERT_EQ(run('x', "D:\\MIXED.ZUB"), STUFF_OK) << console();
    std::vector<std::string> inputs;
    for (const parsed_member &m : sample.members)
        inputs.push_back("D:\\OUT\\" + m.name);
    zub_write_stats st;
    ASSERT_EQ(write(inputs, false, &st), ZUB_W_OK) << st.why;
    const parsed_archive ours = parse(read_host("T.ZUB"), true);
    ASSERT_EQ(ours.why, "");
    ASSERT_EQ(ours.members.size(), sample.members.size());
    for (std::size_t i = 0; i < ours.members.size(); i++) {
        const parsed_member &o = ours.members[i], &s = sample.members[i];
        SCOPED_TRACE(s.name);
        EXPECT_EQ(o.name, s.name);
        EXPECT_EQ(o.size, s.size);
        EXPECT_EQ(o.crc, s.crc);
        EXPECT_EQ(o.mtime, s.mtime);
        // Extraction sets the archive bit; hidden and system bits live only
        // on FAT volumes.
        EXPECT_EQ(o.attr & PLAT_A_RDONLY, s.attr & PLAT_A_RDONLY);
    }
    std::filesystem::remove_all(host("OUT"));
    std::filesystem::create_directory(host("OUT"));
    EXPECT_EQ(run('t', "D:\\T.ZUB"), STUFF_OK) << console();
}

TEST_F(WriterTest, FailuresLeaveNoArchive)
{
    const std::string long_name(81, 'N');
    write_host(long_name, "x");
    write_host("OK.TXT", "fine");
    struct {
        const char *what;
        std::vector<std::string> inputs;
        std::string archive;
        int result;
    } cases[] = {
        {"missing input", {"D:\\OK.TXT", "D:\\NONE.TXT"}, "D:\\T.ZUB", ZUB_W_READ},
        {"name of 81 bytes", {"D:\\" + long_name}, "D:\\T.ZUB", ZUB_W_NAME},
        {"archive on a drive that is not there", {"D:\\OK.TXT"}, "Q:\\T.ZUB", ZUB_W_CREATE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        zub_write_stats st;
        EXPECT_EQ(write(c.inputs, false, &st, c.archive), c.result);
        EXPECT_FALSE(st.why.empty());
        EXPECT_FALSE(exists("T.ZUB"));
    }
}

TEST_F(WriterTest, MoreMembersThanTheReaderTakesAreRefused)
{
    // 64 folders of 64 files (small folders keep the name lookups quick),
    // and one file more.
    for (unsigned d = 0; d < 64; d++) {
        make_dir("MANY/D" + std::to_string(d));
        for (unsigned i = 0; i < 64; i++)
            write_host("MANY/D" + std::to_string(d) + "/F" + std::to_string(i), "");
    }
    write_host("MANY/X", "");
    zub_write_stats st;
    EXPECT_EQ(write({"D:\\MANY"}, false, &st), ZUB_W_TOO_MANY);
    EXPECT_FALSE(exists("T.ZUB"));
    std::filesystem::remove(host("MANY/X"));
    ASSERT_EQ(write({"D:\\MANY"}, false, &st), ZUB_W_OK) << st.why;
    EXPECT_EQ(st.members.size(), ZUB_MAX_MEMBERS);
    EXPECT_EQ(run('t', "D:\\T.ZUB"), STUFF_OK);
}

// A folder that holds the archive being written does not take it in.
TEST_F(WriterTest, ArchiveInsideAnAddedFolderIsLeftOut)
{
    make_dir("SRC");
    write_host("SRC/A.TXT", "alpha");
    write_host("SRC/T.ZUB", "an older archive");
    zub_write_stats st;
    ASSERT_EQ(write({"D:\\SRC"}, false, &st, "D:\\SRC\\T.ZUB"), ZUB_W_OK) << st.why;
    ASSERT_EQ(st.members.size(), 1u);
    EXPECT_EQ(st.members[0].name, "SRC\\A.TXT");
}

// Added in steps with keep_going: a file that cannot be archived is left out
// by name as it is met, the rest is written. With every file left out there
// is no archive, and an archive that was there stays as it was.
TEST_F(WriterTest, StepsLeaveOutWhatCannotBeArchived)
{
    write_host("A.TXT", "alpha");
    write_host(std::string(81, 'N'), "x");
    zub_write_list list;
    std::vector<std::string> said;
    list.report = [](void *ctx, const zub_write_skip &s) {
        static_cast<std::vector<std::string> *>(ctx)->push_back(s.path + ": " + s.why);
    };
    list.report_ctx = &said;
    ASSERT_EQ(zub_write_begin(&list, "D:\\T.ZUB", true), ZUB_W_OK);
    EXPECT_EQ(zub_write_add(&list, host("A.TXT"), "a", "DOC\\A.TXT"), ZUB_W_OK);
    EXPECT_EQ(zub_write_add(&list, host("GONE.TXT"), "gone", "GONE.TXT"), ZUB_W_OK);
    EXPECT_EQ(zub_write_add(&list, host(std::string(81, 'N')), "long", std::string(81, 'N')), ZUB_W_OK);
    EXPECT_EQ(said, (std::vector<std::string>{"gone: no such file or folder", "long: member name longer than 80 bytes"}));
    zub_write_stats st;
    ASSERT_EQ(zub_write_finish(&list, &st), ZUB_W_LEFT_OUT) << st.why;
    ASSERT_EQ(st.members.size(), 1u);
    EXPECT_EQ(st.members[0].name, "DOC\\A.TXT");
    ASSERT_EQ(st.left_out.size(), 2u);
    EXPECT_EQ(st.left_out_files, 2u);
    EXPECT_EQ(run('t', "D:\\T.ZUB"), STUFF_OK) << console();

    const std::string before = read_host("T.ZUB");
    ASSERT_EQ(zub_write_begin(&list, "D:\\T.ZUB", true), ZUB_W_OK);
    EXPECT_EQ(zub_write_add(&list, host("NONE.TXT"), "none", "NONE.TXT"), ZUB_W_OK);
    EXPECT_EQ(zub_write_finish(&list, &st), ZUB_W_NOTHING);
    EXPECT_EQ(read_host("T.ZUB"), before);
}

// What the walk lists is what is read: a file replaced by a link (to a file
// outside) or by a FIFO after the listing is not read, and a folder swapped
// for a link before it is entered is not entered.
TEST_F(WriterTest, WalkReadsOnlyWhatItListed)
{
    make_dir("SRC/SUB");
    write_host("SRC/A.TXT", "alpha");
    write_host("SRC/B.TXT", "beta");
    write_host("SRC/SUB/C.TXT", "gamma");
    write_host("SECRET", "not in the tree");
    plat_tree t;
    ASSERT_EQ(plat_tree_open(host("SRC").c_str(), &t), 0);
    plat_tree_entry e;
    ASSERT_EQ(plat_tree_next(&t, &e), 1);
    ASSERT_EQ(e.kind, PLAT_TREE_FOLDER);
    ASSERT_EQ(plat_tree_enter(&t), 0);
    ASSERT_EQ(plat_tree_next(&t, &e), 1);
    ASSERT_EQ(e.path, "A.TXT");
    ASSERT_EQ(e.kind, PLAT_TREE_FILE);
    std::filesystem::remove(host("SRC/A.TXT"));
    std::filesystem::create_symlink(host("SECRET"), host("SRC/A.TXT"));
    EXPECT_EQ(plat_tree_open_file(&t), -1);
    EXPECT_EQ(plat_errno, PLAT_ECHANGED);

    ASSERT_EQ(plat_tree_next(&t, &e), 1);
    ASSERT_EQ(e.path, "B.TXT");
    std::filesystem::remove(host("SRC/B.TXT"));
    ASSERT_EQ(mkfifo(host("SRC/B.TXT").c_str(), 0666), 0);
    EXPECT_EQ(plat_tree_open_file(&t), -1);
    EXPECT_EQ(plat_errno, PLAT_ECHANGED);

    ASSERT_EQ(plat_tree_next(&t, &e), 1);
    ASSERT_EQ(e.path, "SUB");
    ASSERT_EQ(e.kind, PLAT_TREE_FOLDER);
    std::filesystem::rename(host("SRC/SUB"), host("ELSEWHERE"));
    std::filesystem::create_directory_symlink(host("ELSEWHERE"), host("SRC/SUB"));
    EXPECT_EQ(plat_tree_enter(&t), -1);
    EXPECT_EQ(plat_errno, PLAT_ECHANGED);
    EXPECT_EQ(plat_tree_next(&t, &e), 0);
}
