// zub: lists, tests, extracts and creates ZUB archives from the command line,
// with the installer's own reader and the archive writer. Host paths are
// reached through the platform layer: the archive's folder is mounted as A:
// and the destination as D:, so the reader and the writer see DOS paths; c
// walks its files and folders by their host paths. What the user reads
// names host files as the user wrote them, never by those drive letters.
#include <getopt.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/stuff.h"
#include "util/util.h"
#include "ml/ml.h"
#include "platform/platform.h"
#include "writer/zub_write.h"

namespace fs = std::filesystem;

namespace {

// Exit statuses of the tool beyond the reader's result codes (archive/stuff.h).
enum : int {
    ZUB_USAGE = 1,      // a command line or folder zub cannot use; c wrote nothing
    ZUB_UNMATCHED = 11, // a pattern matched no member (and no member failed)
    ZUB_LEFT_OUT = 12,  // c wrote the archive, but some files were left out
    ZUB_NO_OUTPUT = 13, // standard output could not be written (and nothing worse happened)
    ZUB_NO_MEMORY = 126,
};

const char HELP[] =
    "Usage: zub l [--json] ARCHIVE [PATTERN...]   list members\n"
    "       zub t [-q] ARCHIVE [PATTERN...]       test members (decode and check, write nothing)\n"
    "       zub x [-q] [-n] [-d DIR] ARCHIVE [PATTERN...]\n"
    "                                             extract members into DIR (default: .)\n"
    "       zub x -p ARCHIVE [PATTERN...]         write members' data to standard output\n"
    "       zub c [-0] ARCHIVE FILE...            create ARCHIVE from files and folders\n"
    "       zub --help | --version\n"
    "\n"
    "Options may stand before or after the archive; -- ends them.\n"
    "  -d DIR   extract into DIR, made with its missing parents when needed\n"
    "  -n       never overwrite: an existing file is skipped (default: replace)\n"
    "  -p       write the selected members' data to standard output, nothing else\n"
    "  -q       only errors and the closing summary\n"
    "  -j N, --jobs=N\n"
    "           t, x and c: work on N members at once (default: one per online\n"
    "           processor; 1: one at a time); what is shown and written is the same\n"
    "  -0       store members without compressing\n"
    "  --json   list as one JSON document\n"
    "\n"
    "PATTERN selects members by name, without regard to case: ? one character,\n"
    "* any characters, [a-z] [!a-z] sets, \\ makes the next character literal;\n"
    "a / stands for the \\ between folder levels (DOC/*.TXT).\n"
    "Without a pattern every member is selected. For l, t and x an ARCHIVE\n"
    "name without an extension is opened as given, else with .ZUB or .zub.\n"
    "Member names are shown with control characters in caret form (^A).\n"
    "c stores each FILE under the path given\n"
    "(relative, without a leading ./, / or ..), a folder with all below it:\n"
    "regular files only, through links only inside the folder given (for a\n"
    "file, the folder holding it). Each file left out is named with its reason.\n"
    "\n"
    "Exit status:\n"
    "    0  every selected member was processed and none failed; c wrote every file\n"
    "    1  a command line or folder zub cannot use; c could write nothing\n"
    "    2  the archive does not exist or cannot be opened\n"
    "    3  not a ZUB archive, or its start record or directory is damaged\n"
    "    4  the start record has an unknown header type\n"
    "    9  a member header or the archive was cut short; the run stopped there\n"
    "   10  every selected member was processed, but at least one failed\n"
    "   11  a pattern matched no member (none failed)\n"
    "   12  c wrote the archive, but some files could not be archived\n"
    "   13  standard output could not be written (a full disk): it is cut short\n"
    "  126  memory ran out (c left an existing archive as it was)\n"
    "  127  the directory holds more than 4096 members\n";

// The working directory the user started zub in: mounting a drive moves the
// host's, so every path the user wrote is taken relative to this one.
fs::path start_dir;

fs::path at_start(const std::string &p)
{
    return (start_dir / p).lexically_normal();
}

void err(const std::string &text)
{
    std::string line = "zub: " + text + "\n";
    plat_stderr_write(line.data(), line.size());
}

int usage(const std::string &why)
{
    err(why);
    const char more[] = "Try 'zub --help'.\n";
    plat_stderr_write(more, sizeof more - 1);
    return ZUB_USAGE;
}

void say(const std::string &text)
{
    plat_stdout_write(text.data(), text.size());
}

std::string reason(int e)
{
    return e == PLAT_EBADLINK ? "a link leads outside the folder" : plat_strerror(e);
}

// The drives the tool mounts.
enum : char {
    DRIVE_ARCHIVE = 'A',
    DRIVE_DEST = 'D',
};

// The DOS name of the host entry `base` in the folder mounted as `letter`.
// Plain ASCII names are their own DOS names; any other is looked up among
// the folder's entries, or (may_be_new) converted for a file to be made.
// False when it has no DOS form.
bool dos_name(const std::string &dos_dir, const std::string &base, bool may_be_new, std::string *dos)
{
    bool plain = !base.empty();
    for (unsigned char c : base)
        plain = plain && c >= 0x20 && c < 0x7F && c != '\\';
    if (plain) {
        *dos = base;
        return true;
    }
    std::string want;
    std::vector<plat_findrec> entries;
    if (plat_host_path(dos_dir.c_str(), &want) == 0
        && plat_listdir(dos_dir.c_str(), PLAT_A_HIDDEN | PLAT_A_SYSTEM | PLAT_A_DIR, &entries) == 0) {
        want = (fs::path(want) / base).string();
        std::string sep = dos_dir.back() == '\\' ? "" : "\\";
        for (const plat_findrec &e : entries) {
            std::string host;
            if (plat_host_path((dos_dir + sep + e.name).c_str(), &host) == 0 && host == want) {
                *dos = e.name;
                return true;
            }
        }
    }
    if (!may_be_new)
        return false;
    std::string converted = plat_utf8_to_cp437_shown(base);
    if (converted.find('?') != std::string::npos || plat_cp437_to_utf8(converted) != base)
        return false;
    *dos = converted;
    return true;
}

// Mounts the real folder of host path dir as letter; false with a message.
bool mount(char letter, const fs::path &dir, const std::string &shown)
{
    std::error_code ec;
    fs::path real = fs::canonical(dir, ec);
    if (ec) {
        err(shown + ": " + ec.message());
        return false;
    }
    if (plat_mount(letter, real.c_str()) != 0) {
        err(shown + ": " + reason(plat_errno));
        return false;
    }
    return true;
}

// The archive (a host path as the user wrote it) as a DOS path on drive A:;
// empty with a message when that cannot be.
std::string archive_dos_path(const std::string &arg, bool may_be_new)
{
    fs::path p = at_start(arg);
    std::string base = p.filename().string();
    if (base.empty() || base == "." || base == "..") {
        err(arg + ": needs a file name");
        return {};
    }
    if (!mount(DRIVE_ARCHIVE, p.parent_path(), arg))
        return {};
    std::string dos;
    if (!dos_name(std::string(1, DRIVE_ARCHIVE) + ":\\", base, may_be_new, &dos)) {
        err(arg + ": the name has no DOS (code page 437) form");
        return {};
    }
    return std::string(1, DRIVE_ARCHIVE) + ":\\" + dos;
}

// ---- what the user chose ------------------------------------------------

struct options {
    char command = 0;
    std::string archive;
    std::vector<std::string> rest;  // patterns, or c's files
    std::string dir;                // -d
    bool dir_given = false;
    bool store_only = false;        // -0
    bool quiet = false;             // -q
    bool keep_existing = false;     // -n
    bool to_stdout = false;         // -p
    bool json = false;              // --json
    int jobs = 0;                   // -j: threads that decode members; 0: one per online processor
};

// The options: a short letter, a long name, or both. key is the letter,
// or past every character for a long-only option; getopt_long returns it.
enum : int { OPT_JSON = 256 };

struct option_row {
    int key;
    const char *long_name;  // without "--"; nullptr: a letter only
    const char *value;      // what it takes ("a folder"), nullptr: nothing
    const char *commands;   // the commands it goes with; nullptr: it answers at once
};

const option_row OPTIONS[] = {
    {'d', nullptr, "a folder", "x"},
    {'n', nullptr, nullptr, "x"},
    {'p', nullptr, nullptr, "x"},
    {'q', nullptr, nullptr, "tx"},
    {'0', nullptr, nullptr, "c"},
    {OPT_JSON, "json", nullptr, "l"},
    {'j', "jobs", "a count from 1 to 64", "txc"},
    {'h', "help", nullptr, nullptr},
    {'V', "version", nullptr, nullptr},
};

const option_row *row_of(int key)
{
    for (const option_row &row : OPTIONS)
        if (key != 0 && row.key == key)
            return &row;
    return nullptr;
}

// The option as the help names it (-d, --json), or by its long name.
std::string shown(const option_row &row, bool as_long = false)
{
    return row.key < OPT_JSON && !(as_long && row.long_name) ? std::string("-") + static_cast<char>(row.key)
                                                             : std::string("--") + row.long_name;
}

// The most threads -j takes: each holds about a megabyte while it works.
constexpr int ZUB_MAX_JOBS = 64;

bool parse_jobs(const std::string &text, options *o)
{
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    o->jobs = std::stoi(text);
    return o->jobs >= 1 && o->jobs <= ZUB_MAX_JOBS;
}

// 0 and the choice in *o, or the exit status of a command line that cannot
// be used (or of --help and --version, which answer at once: -1 then means 0).
int parse(int argc, char **argv, options *o)
{
    // getopt_long's tables from OPTIONS. '-' first: operands come back in
    // place (as 1), so options count before and after the archive whatever
    // POSIXLY_CORRECT says; ':' tells a missing value apart. Its own messages
    // are off (opterr): zub words its own.
    std::string letters = "-:";
    std::vector<option> longs;
    for (const option_row &row : OPTIONS) {
        if (row.key < OPT_JSON)
            letters += std::string(1, static_cast<char>(row.key)) + (row.value ? ":" : "");
        if (row.long_name)
            longs.push_back({row.long_name, row.value ? required_argument : no_argument, nullptr, row.key});
    }
    longs.push_back({});
    opterr = 0;
    optind = 0;  // glibc: start afresh

    std::vector<std::string> operands;
    std::vector<const option_row *> given;  // checked once the command is known
    for (;;) {
        const int got = getopt_long(argc, argv, letters.c_str(), longs.data(), nullptr);
        if (got == -1)
            break;
        if (got == 1) {
            operands.emplace_back(optarg);
            continue;
        }
        const option_row *row = row_of(got);
        if (got == ':' || got == '?') {
            const option_row *refused = row_of(optopt);
            if (refused && got == ':')
                return usage(shown(*refused) + " needs " + refused->value);
            if (refused)  // only a long option can be given a value it does not take
                return usage(shown(*refused, true) + " takes no value");
            if (optopt != 0)
                return usage(std::string("unknown option -") + static_cast<char>(optopt));
            // A long option it does not know: the argument is behind optind.
            return usage(std::string("unknown option ") + argv[optind - 1]);
        }
        given.push_back(row);
        switch (got) {
        case 'h':
            say(HELP);
            return -1;
        case 'V':
            say("zub " DRAL_VERSION "\n");
            return -1;
        case 'd':
            o->dir = optarg;
            o->dir_given = true;
            break;
        case 'n':
            o->keep_existing = true;
            break;
        case 'p':
            o->to_stdout = true;
            break;
        case 'q':
            o->quiet = true;
            break;
        case '0':
            o->store_only = true;
            break;
        case OPT_JSON:
            o->json = true;
            break;
        case 'j':
            if (!parse_jobs(optarg, o))
                return usage("-j needs a count from 1 to " + std::to_string(ZUB_MAX_JOBS));
            break;
        }
    }
    // What "--" left.
    operands.insert(operands.end(), argv + optind, argv + argc);
    if (operands.empty())
        return usage("no command given");
    const std::string &cmd = operands[0];
    if (cmd.size() != 1 || !std::strchr("ltxc", cmd[0]))
        return usage("unknown command '" + cmd + "': use l, t, x or c");
    o->command = cmd[0];
    for (const option_row *row : given) {
        if (!std::strchr(row->commands, o->command))
            return usage(shown(*row) + " does not go with " + o->command);
    }
    if (o->to_stdout && (o->dir_given || o->keep_existing))
        return usage("-p writes to standard output: it takes no -d or -n");
    if (operands.size() < 2)
        return usage(std::string(1, o->command) + " needs an archive");
    o->archive = operands[1];
    o->rest.assign(operands.begin() + 2, operands.end());
    if (o->command == 'c' && o->rest.empty())
        return usage("c needs at least one FILE");
    return 0;
}

// ---- progress on a terminal ---------------------------------------------

struct progress_state {
    uint32_t members = 0;
    uint64_t bytes = 0;
    bool shown = false;  // the line is on the terminal now
};

progress_state progress;

void progress_erase()
{
    if (progress.shown) {
        const char erase[] = "\r\033[K";
        plat_stderr_write(erase, sizeof erase - 1);
        progress.shown = false;
    }
}

// Drawn after each member and taken away before the next, so that a
// report for a member never lands on the progress line.
void progress_step(bool done, uint32_t bytes)
{
    progress_erase();
    if (!done)
        return;
    ++progress.members;
    progress.bytes += bytes;
    char line[96];
    std::snprintf(line, sizeof line, "%" PRIu32 " member%s, %.1f MiB", progress.members,
                  progress.members == 1 ? "" : "s", static_cast<double>(progress.bytes) / (1 << 20));
    plat_stderr_write(line, std::strlen(line));
    progress.shown = true;
}

// ---- l --json -------------------------------------------------------------

// ordered_json keeps the fields in the order written, for people reading it.
nlohmann::ordered_json json_members = nlohmann::ordered_json::array();

// Local time as ISO 8601 with the zone's offset, as the listing shows it.
std::string iso_local(uint32_t seconds)
{
    plat_tm tm;
    plat_host_localtime(seconds, &tm);
    // Days since 1970 of the civil date (proleptic Gregorian), for the offset.
    int y = tm.year - (tm.mon <= 2);
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    long doy = (153 * (tm.mon + (tm.mon > 2 ? -3 : 9)) + 2) / 5 + tm.mday - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    long long days = era * 146097LL + doe - 719468;
    long long local = days * 86400 + tm.hour * 3600 + tm.min * 60 + tm.sec;
    long long offset = (local - static_cast<long long>(seconds)) / 60;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02lld:%02lld", tm.year, tm.mon, tm.mday,
                  tm.hour, tm.min, tm.sec, offset < 0 ? '-' : '+', std::llabs(offset) / 60,
                  std::llabs(offset) % 60);
    return buf;
}

std::string attr_letters(unsigned attr)
{
    return {(attr & PLAT_A_RDONLY) ? 'R' : '-', (attr & PLAT_A_HIDDEN) ? 'H' : '-',
            (attr & PLAT_A_SYSTEM) ? 'S' : '-', (attr & PLAT_A_ARCH) ? 'A' : '-'};
}

void json_member(void *, stuff_dir_entry *e, const char *, const stuff_local_header *lh)
{
    // The name's bytes from the directory: a NUL among them stays.
    const std::string_view name(stuff_entry_name(e), stuff_entry_name_length(e));
    std::string hex;
    char two[3];
    for (const char *p = name.data(); p < name.data() + name.size(); ++p) {
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(*p));
        hex += two;
    }
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08" PRIx32, lh->crc);
    const char *method = lh->method == METHOD_STORED ? "stored" : lh->method == METHOD_LZO2 ? "lzo2" : "unknown";
    json_members.push_back({
        {"name", plat_cp437_to_utf8(name)},
        {"name_hex", hex},
        {"size", lh->size},
        {"stored_size", lh->csize},
        {"method", {{"number", lh->method}, {"name", method}}},
        {"time", iso_local(lh->mtime)},
        {"attributes", {{"letters", attr_letters(lh->attr)}, {"number", lh->attr}}},
        {"crc32", crc},
        {"local_header", stuff_entry_local_pos(e)},
    });
}

// ---- l, t and x -------------------------------------------------------------

// The archive as the user named it: with the file's own name when it was
// found (the reader looks it up as dos, without regard to case).
std::string archive_shown(const std::string &arg, const char *dos)
{
    std::string host;
    std::error_code ec;
    if (dos[0] && plat_host_path(dos, &host) == 0 && fs::exists(host, ec)) {
        fs::path as_written(arg);
        return (as_written.has_parent_path() ? as_written.parent_path() / fs::path(host).filename()
                                             : fs::path(host).filename())
            .string();
    }
    return arg;
}

// What zub keeps of the members a call handled.
struct member_tally {
    uint32_t whole = 0;     // tested whole, or extracted and in place
    bool progress = false;  // drawn on standard error
};

void member_start(void *)
{
    progress_erase();
}

void member_done(void *context, const stuff_member_result &r)
{
    auto *tally = static_cast<member_tally *>(context);
    if (r.outcome == stuff_outcome::ok)
        ++tally->whole;
    if (tally->progress)
        progress_step(true, r.size);
}

// The archive the user named, as a DOS path in *dos and as named in *arg:
// the name as given; for a name without an extension, failing that, with
// ".ZUB" and then ".zub" (a folder of the bare name is passed over for
// them). 0, ZUB_USAGE after a message, or STUFF_NO_ARCHIVE after naming
// every name tried.
int find_archive(const std::string &given, std::string *arg, std::string *dos)
{
    std::vector<std::string> names = {given};
    const std::string base = fs::path(given).filename().string();
    if (!base.empty() && base.find('.', 1) == std::string::npos) {
        names.push_back(given + ".ZUB");
        names.push_back(given + ".zub");
    }
    std::string folder;
    for (const std::string &name : names) {
        const std::string d = archive_dos_path(name, false);
        if (d.empty())
            return ZUB_USAGE;
        unsigned attr = 0;
        if (plat_getattr(d.c_str(), &attr) != 0)
            continue;
        if (attr & PLAT_A_DIR) {
            if (folder.empty())
                folder = d;
            continue;
        }
        *arg = name;
        *dos = d;
        return 0;
    }
    // The one name tried, or a folder under it: the reader says what it is.
    *arg = given;
    *dos = folder.empty() ? archive_dos_path(given, false) : folder;
    if (names.size() == 1 || !folder.empty())
        return 0;
    err("error: archive not found: tried " + names[0] + ", " + names[1] + " and " + names[2]);
    return STUFF_NO_ARCHIVE;
}

int reader_command(const options &o)
{
    std::string named;
    std::string arc;
    if (int r = find_archive(o.archive, &named, &arc))
        return r;
    stuff_call call;
    // Found under its name as given: the reader adds no extension to it.
    call.default_extension = false;
    std::string dest_shown;
    if (o.command == 'x' && !o.to_stdout) {
        std::string shown = o.dir_given ? o.dir : ".";
        fs::path dir = at_start(shown);
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (!fs::is_directory(dir, ec)) {
            err(shown + ": " + (ec ? "could not create the folder: " + ec.message() : "not a folder"));
            return ZUB_USAGE;
        }
        if (!mount(DRIVE_DEST, dir, shown) || plat_setdrive(DRIVE_DEST - 'A') != 0 || plat_chdir("\\") != 0)
            return ZUB_USAGE;
        // Members go to the current directory of the destination's drive
        // (the call's empty dest): with no drive in front, a name may use all
        // the 80 bytes of the reader's output path.
        dest_shown = o.dir_given ? plat_utf8_to_cp437_shown(o.dir) : "";
    }
    std::vector<std::string> patterns = o.rest;
    if (patterns.empty())
        patterns.push_back("*");
    // Names use '\' between levels, which patterns write as "\\"; a '/'
    // is taken for it, as a Linux user writes paths.
    for (std::string &p : patterns) {
        std::string q;
        for (char c : p)
            q += c == '/' ? std::string("\\\\") : std::string(1, c);
        p = q;
    }

    ml_load_from_text("zub", stuff_default_texts, 1);

    // The reader looks the archive up by its upper-case name, and on this host
    // that can be another file whose name differs only in letter case.
    char opened[STUFF_PATH_SIZE];
    std::string host;
    std::error_code ec;
    auto folded = [](std::string s) {
        for (char &c : s)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return s;
    };
    const fs::path given = at_start(named);
    if (stuff_normalise_path(arc.c_str(), false, opened) == 0 && plat_host_path(opened, &host) == 0 &&
        fs::exists(host, ec) && fs::exists(given, ec) &&
        folded(fs::path(host).filename()) == folded(given.filename()) && !fs::equivalent(given, host, ec) &&
        !ec) {
        err(named + ": another file here differs from it only in letter case; rename one of them");
        return STUFF_NO_ARCHIVE;
    }
    const std::string shown = archive_shown(named, opened);
    const std::string shown_dos = plat_utf8_to_cp437_shown(shown);

    std::vector<const char *> pattern_texts;
    for (const std::string &p : patterns)
        pattern_texts.push_back(p.c_str());
    std::vector<uint32_t> hits(patterns.size());
    call.mode = o.to_stdout ? stuff_mode::test : static_cast<stuff_mode>(o.command);
    call.archive = arc.c_str();
    call.patterns = pattern_texts.data();
    call.pattern_count = static_cast<int>(pattern_texts.size());
    call.archive_name = shown_dos.c_str();
    call.dest_name = o.command == 'x' && !o.to_stdout ? dest_shown.c_str() : nullptr;
    call.pattern_hits = hits.data();
    call.keep_existing = o.keep_existing;
    call.jobs = o.jobs > 0 ? o.jobs : plat_online_processors();
    const bool data_out = o.to_stdout;
    call.heading = !o.json && !o.quiet && !data_out;
    call.name_in_reports = true;
    if (data_out)
        call.data_out = plat_stdout_handle();
    if (o.json)
        call.list = json_member;
    // The members that came out whole, for the summary.
    member_tally tally;
    call.context = &tally;
    call.member_done = member_done;
    // Progress on a terminal, when the member lines are not shown there.
    if (o.command != 'l' && plat_stderr_is_terminal() && (o.quiet || !plat_stdout_is_terminal())) {
        tally.progress = true;
        call.member_start = member_start;
    }
    util_console_mute(o.quiet || data_out || o.json);
    const stuff_result done = stuff_run(call);
    int r = done.status;
    progress_erase();
    util_console_mute(false);

    if (o.json && r != STUFF_NO_ARCHIVE && r != STUFF_DAMAGED && r != STUFF_HDRTYPE && r != STUFF_TOO_MANY) {
        nlohmann::ordered_json doc = {
            {"archive", {{"path", shown}, {"time", iso_local(done.archive_time)}, {"members", done.members}}},
            {"members", json_members},
        };
        say(doc.dump(2) + "\n");
    }
    bool unmatched = false;
    if (!o.rest.empty() && r != STUFF_NO_ARCHIVE && r != STUFF_DAMAGED && r != STUFF_HDRTYPE
        && r != STUFF_TOO_MANY) {
        for (std::size_t i = 0; i < o.rest.size(); ++i) {
            if (hits[i] == 0) {
                err("pattern " + o.rest[i] + " matched no member");
                unmatched = true;
            }
        }
    }
    if ((r == STUFF_OK || r == STUFF_BAD_FILES) && o.command != 'l' && !data_out) {
        char line[160];
        if (o.command == 't')
            std::snprintf(line, sizeof line,
                          "%" PRIu32 " member%s tested, %" PRIu32 " fine, %" PRIu32 " failed\n", done.matched,
                          done.matched == 1 ? "" : "s", tally.whole, done.failed);
        else
            std::snprintf(line, sizeof line,
                          "%" PRIu32 " member%s extracted, %" PRIu32 " failed, %" PRIu32
                          " skipped as existing\n",
                          tally.whole, tally.whole == 1 ? "" : "s", done.failed, done.skipped);
        say(line);
    }
    if (r == STUFF_OK && unmatched)
        r = ZUB_UNMATCHED;
    return r;
}

// ---- c -------------------------------------------------------------------

// A path or a report for the terminal: bytes that are no UTF-8 as \xNN,
// control bytes in caret form.
std::string shown_host(const std::string &text)
{
    const std::string utf8 = plat_host_name_shown(text);
    std::vector<char> shown(2 * utf8.size() + 3);
    return stuff_shown_name(utf8.c_str(), shown.data(), shown.size());
}

// Each file left out is named as it is met, on a line of its own.
void report_left_out(void *, const zub_write_skip &s)
{
    progress_erase();
    err(shown_host(s.path + ": " + s.why) + "; left out");
}

// The member name of a FILE argument: the path as given, without a leading
// "/", "./" or "../" (as every archiver stores it), so "../src/a.c" is stored
// as "src\a.c"; "." and "/" put a folder's files at the top. Empty with why
// set when a level has no DOS form.
std::string member_name(const std::string &arg, std::string *why)
{
    std::string name;
    bool leading = true;
    for (const fs::path &part : fs::path(arg).lexically_normal().relative_path()) {
        const std::string s = part.string();
        if (s.empty() || s == "." || (leading && s == ".."))
            continue;
        leading = false;
        std::string dos;
        *why = zub_write_dos_level(s, &dos);
        if (!why->empty())
            return {};
        name += (name.empty() ? "" : "\\") + dos;
    }
    return name;
}

int create_command(const options &o)
{
    std::string arc = archive_dos_path(o.archive, true);
    if (arc.empty())
        return ZUB_USAGE;
    // The archive's name is looked up without regard to case: a file whose
    // name differs only in case is another file, never replaced.
    std::string host;
    std::error_code ec;
    if (plat_host_path(arc.c_str(), &host) == 0 && fs::exists(fs::symlink_status(host, ec))
        && fs::path(host).filename() != at_start(o.archive).filename()) {
        err(o.archive + ": another file here differs from it only in letter case; rename one of them");
        return ZUB_USAGE;
    }
    // The writer names the archive by its DOS path on A:.
    auto as_given = [&](std::string why) {
        return why.compare(0, arc.size(), arc) == 0 ? o.archive + why.substr(arc.size()) : why;
    };
    zub_write_list list;
    list.report = report_left_out;
    // c shows no line per member: its progress is drawn on any terminal.
    if (plat_stderr_is_terminal())
        list.progress = progress_step;
    list.jobs = o.jobs > 0 ? o.jobs : plat_online_processors();
    if (zub_write_begin(&list, arc.c_str(), true, o.store_only) != ZUB_W_OK) {
        err(as_given(list.why));
        return ZUB_USAGE;
    }
    for (const std::string &f : o.rest) {
        std::string why;
        const std::string name = member_name(f, &why);
        if (f.empty())
            zub_write_leave_out(&list, f, "no such file or folder");
        else if (!why.empty())
            zub_write_leave_out(&list, f, why);
        else if (zub_write_add(&list, (start_dir / f).string(), f, name) != ZUB_W_OK)
            break;  // the archive cannot be written: nothing more is read
    }
    zub_write_stats stats;
    const int r = zub_write_finish(&list, &stats);
    progress_erase();
    const uint32_t left = stats.left_out_files;
    if (r == ZUB_W_NOTHING) {
        err(o.archive + ": not written, no file could be archived (" + std::to_string(left) + " left out)");
        return ZUB_USAGE;
    }
    if (r != ZUB_W_OK && r != ZUB_W_LEFT_OUT) {
        err(as_given(stats.why));
        return ZUB_USAGE;
    }
    char line[200];
    std::snprintf(line, sizeof line, "%zu member%s (%lu compressed, %lu stored), %llu bytes in %llu bytes\n",
                  stats.members.size(), stats.members.size() == 1 ? "" : "s",
                  static_cast<unsigned long>(stats.compressed), static_cast<unsigned long>(stats.stored),
                  static_cast<unsigned long long>(stats.in_bytes), static_cast<unsigned long long>(stats.out_bytes));
    say(line);
    // Rare enough to say only when it happened; the check itself ran on
    // every compressed member.
    if (stats.roundtrip_failed > 0) {
        std::snprintf(line, sizeof line, "%lu stored after their compressed form did not decode back\n",
                      static_cast<unsigned long>(stats.roundtrip_failed));
        say(line);
    }
    if (r == ZUB_W_LEFT_OUT) {
        err(o.archive + ": written, but " + std::to_string(left) + (left == 1 ? " file was" : " files were")
            + " left out");
        return ZUB_LEFT_OUT;
    }
    return 0;
}

// The status of a run once its standard output is out: output that could
// not be written (gathered lines go out at the end too) fails a run that
// went well, as a failed member's status tells more than the output's.
int with_output_written(int status)
{
    const int e = plat_stdout_flush();
    if (e == 0)
        return status;
    err(std::string("could not write standard output: ") + plat_strerror(e));
    return status == 0 || status == ZUB_UNMATCHED ? ZUB_NO_OUTPUT : status;
}

int run(int argc, char **argv)
{
    // No screen: the reader's lines go to standard output, its reports to
    // standard error under this program's name.
    util_console_mode("zub");
    std::error_code ec;
    start_dir = fs::current_path(ec);
    if (ec) {
        err("the working folder cannot be read: " + ec.message());
        return ZUB_USAGE;
    }
    options o;
    int r = parse(argc, argv, &o);
    if (r != 0)
        return r < 0 ? 0 : r;
    plat_unmount_all();
    try {
        return o.command == 'c' ? create_command(o) : reader_command(o);
    } catch (const std::bad_alloc &) {
        // Unwound: a new archive was discarded on the way, the old one kept.
        progress_erase();
        const char text[] = "zub: memory ran out\n";
        plat_stderr_write(text, sizeof text - 1);
        return ZUB_NO_MEMORY;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    return with_output_written(run(argc, argv));
}
