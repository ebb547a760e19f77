// The reader's entry: one call over one archive, the per-member loop and the
// counters.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/stuff_internal.h"
#include "archive/wild.h"
#include "ml/ml.h"
#include "ml/ml_format.h"
#include "platform/platform.h"
#include "util/util.h"
#include "util/util_path.h"

char stuff_mode = 't';
uint32_t matched_count = 0;
uint32_t bad_count = 0;
uint32_t skipped_count = 0;
char *archive_path = nullptr;
uint8_t *io_buffer = nullptr;
char *out_name = nullptr;

namespace {
char no_dest[STUFF_PATH_SIZE];  // stuff_dest until the caller hands one over
}  // namespace
char *stuff_dest = no_dest;

stuff_state stuff;
stuff_view_state stuff_view;

namespace {

enum : std::size_t {
    REPORT_SIZE = 1024,              // one formatted language text
    SHOWN_SIZE = 2 * STUFF_NAME_SIZE,  // a name with every byte in caret form
};

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

}  // namespace

int stuff_normalise_path(char *arg)
{
    std::size_t n = std::strlen(arg);
    std::size_t last_sep = 0;
    bool has_sep = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (is_separator(arg[i])) {
            arg[i] = '\\';
            last_sep = i;
            has_sep = true;
        }
    }
    // A '.' as the very first character (".\DATA") is no extension.
    std::size_t level = has_sep ? last_sep + 1 : 1;
    bool has_ext = level < n && std::strchr(arg + level, '.');
    const char *ext = has_ext || !stuff_view.default_extension ? "" : ".ZUB";
    if (n + std::strlen(ext) >= STUFF_PATH_SIZE) {
        archive_path[0] = '\0';
        return -1;
    }
    for (std::size_t i = 0; i < n; ++i) {
        archive_path[i] = static_cast<char>(plat_upper(arg[i]));
    }
    std::strcpy(archive_path + n, ext);
    return 0;
}

namespace {

// A member name must stay inside the destination: no root, no drive, no
// level made of dots only (".." climbs; "..." climbs two levels on some DOS
// versions).
bool name_is_safe(const char *name)
{
    if (is_separator(name[0]) || std::strchr(name, ':'))
        return false;
    const char *level = name;
    for (const char *p = name;; ++p) {
        if (*p == '\0' || is_separator(*p)) {
            std::size_t len = static_cast<std::size_t>(p - level);
            if (len >= 2 && std::strspn(level, ".") >= len)
                return false;
            if (*p == '\0')
                return true;
            level = p + 1;
        }
    }
}

}  // namespace

// Creates the folders of a member name with levels (DOC\README.TXT) inside
// the destination. A failure shows when the file cannot be created.
void stuff_make_member_folders(const char *path)
{
    const char *last = nullptr;
    for (const char *p = path + std::strlen(stuff_dest); *p; ++p) {
        if (is_separator(*p))
            last = p;
    }
    if (!last)
        return;
    char folder[STUFF_NAME_SIZE];
    std::size_t n = static_cast<std::size_t>(last - path);
    std::memcpy(folder, path, n);
    folder[n] = '\0';
    // Members of one folder usually follow each other, and those of a
    // folder's subfolders come between them: a folder made (or found) last,
    // and each folder above it, is there already.
    if (std::strncmp(folder, stuff.made_folder, n) == 0
        && (stuff.made_folder[n] == '\0' || is_separator(stuff.made_folder[n])))
        return;
    // Mostly the parent is there and one mkdir makes the folder or finds it;
    // else util_mkpath makes every missing level (with the final separator
    // it makes none that exists).
    bool made = plat_mkdir(folder) == 0 || plat_errno == EEXIST;
    if (!made) {
        folder[n] = '\\';
        folder[n + 1] = '\0';
        made = util_mkpath(folder) == 0;
        folder[n] = '\0';
    }
    if (made)
        std::memcpy(stuff.made_folder, folder, n + 1);
}

namespace {

// The first pattern that matches selects the member; when the caller
// counts what each pattern matched, every pattern is tried.
bool selected(const char *name, int argc, char **argv)
{
    bool any = false;
    for (int i = 2; i < argc; ++i) {
        if (wild_match(argv[i], name) == WILD_MATCH) {
            any = true;
            if (!stuff_view.pattern_hits)
                break;
            ++stuff_view.pattern_hits[i - 2];
        }
    }
    return any;
}

void process_entry(stuff_dir_entry *e, int argc, char **argv, int *result)
{
    uint16_t n = stuff_entry_name_length(e);
    if (n > STUFF_MAX_NAME) {
        stuff_report_key("filename2long", "");
        ++bad_count;
        return;
    }
    char name[STUFF_MAX_NAME + 1];
    std::memcpy(name, stuff_entry_name(e), n);
    name[n] = '\0';
    if (!selected(name, argc, argv))
        return;

    ++matched_count;
    char shown[SHOWN_SIZE];
    // A NUL byte would end the name early in every text made of it: it is
    // shown as ^@, and no DOS name may hold it.
    const bool holds_nul = std::memchr(stuff_entry_name(e), '\0', n) != nullptr;
    char whole[SHOWN_SIZE];
    stuff_shown_bytes(stuff_entry_name(e), n, whole, sizeof whole);
    if (stuff_mode == 'l') {
        if (stuff_list_member(e, whole) == STUFF_CUT_SHORT)
            *result = STUFF_CUT_SHORT;
        return;
    }
    const char *dir = stuff.extracting ? stuff_dest : "";
    if (util_path_join(out_name, STUFF_NAME_SIZE, dir, name) != 0) {
        stuff_report_key("filename2long", "");
        ++bad_count;
        return;
    }
    if (stuff_view.progress)
        stuff_view.progress(false, 0);
    if (holds_nul)
        out_printf("%s: %s", stuff.extracting ? "Extracting" : "Testing", whole);
    else if (stuff.extracting)
        out_printf("%s: %s", "Extracting", stuff_shown_output(out_name, shown, sizeof shown));
    else
        out_printf("%s: %s", "Testing", stuff_shown_name(out_name, shown, sizeof shown));
    if (holds_nul) {
        util_report("emember %s has a character no DOS name may hold; skipped\n", whole);
        ++bad_count;
        out_printf("\n");
    } else if (!name_is_safe(name)) {
        util_report("emember %s has an unsafe name (root, drive or ..); skipped\n",
                    stuff_shown_name(name, shown, sizeof shown));
        ++bad_count;
        out_printf("\n");
    } else if (zub_name_has_no_dos_form(name)) {
        util_report("emember %s has a character no DOS name may hold; skipped\n",
                    stuff_shown_name(name, shown, sizeof shown));
        ++bad_count;
        out_printf("\n");
    } else {
        // The line just printed shows the member as shown[] holds it.
        if (stuff_view.name_in_reports)
            stuff.subject = shown;
        const int r = stuff_unpack_member(e, out_name);
        stuff.subject = nullptr;
        if (r == STUFF_CUT_SHORT)
            *result = STUFF_CUT_SHORT;
        else
            out_printf("\n");
    }
    if (stuff_view.progress)
        stuff_view.progress(true, stuff_entry_size(e));
}

}  // namespace

char *stuff_shown_name(const char *name, char *out, std::size_t size)
{
    return stuff_shown_bytes(name, std::strlen(name), out, size);
}

char *stuff_shown_bytes(const char *name, std::size_t n, char *out, std::size_t size)
{
    std::size_t o = 0;
    for (const char *p = name; p < name + n && o + 3 <= size; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) {
            out[o++] = '^';
            out[o++] = c == 0x7F ? '?' : static_cast<char>(c + '@');
        } else {
            out[o++] = static_cast<char>(c);
        }
    }
    out[o] = '\0';
    return out;
}

std::string stuff_shown_lines(std::string_view text)
{
    std::string out;
    std::string line;
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        // Two columns at most for each byte, and the NUL.
        line.resize(2 * (end - at) + 1);
        out += stuff_shown_bytes(text.data() + at, end - at, line.data(), line.size());
        if (end < text.size())
            out += '\n';
        at = end + 1;
    }
    return out;
}

char *stuff_shown_output(const char *path, char *out, std::size_t size)
{
    if (!stuff_view.dest_name)
        return stuff_shown_name(path, out, size);
    std::size_t skip = std::strlen(stuff_dest);
    if (std::strncmp(path, stuff_dest, skip) != 0)
        skip = 0;
    char host[STUFF_PATH_SIZE + STUFF_NAME_SIZE];
    std::size_t n = std::strlen(stuff_view.dest_name);
    if (n + 1 + std::strlen(path + skip) >= sizeof host)
        return stuff_shown_name(path, out, size);
    std::memcpy(host, stuff_view.dest_name, n);
    if (n > 0 && host[n - 1] != '/')
        host[n++] = '/';
    for (const char *p = path + skip; *p; ++p)
        host[n++] = *p == '\\' ? '/' : *p;
    host[n] = '\0';
    return stuff_shown_name(host, out, size);
}

namespace {

// text: a finished report, severity letter first.
void report_about_member(const char *text)
{
    if (!stuff.subject || !text[0]) {
        util_report_text(text);
        return;
    }
    const std::string about = text[0] + std::string(stuff.subject) + ": " + (text + 1);
    util_report_text(about.c_str());
}

}  // namespace

void stuff_report_key(const char *key, const char *types, ...)
{
    const char *text = ml_getstr(key);
    if (!text)  // the language silenced this message with a 0 value
        return;
    char buf[REPORT_SIZE];
    va_list ap;
    va_start(ap, types);
    ml_vformat(buf, sizeof buf, text, types, ap);
    va_end(ap);
    if (stuff_view.texts_shown)
        report_about_member(stuff_shown_lines(buf).c_str());
    else
        report_about_member(buf);
}

void stuff_report(const char *msg, ...)
{
    char buf[REPORT_SIZE];
    va_list ap;
    va_start(ap, msg);
    std::vsnprintf(buf, sizeof buf, msg, ap);
    va_end(ap);
    report_about_member(buf);
}

int stuff_open_archive()
{
    char shown[SHOWN_SIZE];
    stuff_shown_name(stuff_view.archive_name ? stuff_view.archive_name : archive_path, shown, sizeof shown);
    if (stuff_view.archive >= 0) {
        stuff.archive = stuff_view.archive;
    } else {
        if (plat_exists(archive_path) != 1) {
            util_report("earchive %s does not exist\n", shown);
            return STUFF_NO_ARCHIVE;
        }
        // Only a regular file is an archive: a FIFO or a device is refused
        // here rather than waited on.
        stuff.archive = plat_open(archive_path, PLAT_O_RDONLY);
    }
    stuff.pos = 0;
    stuff.ahead_at = stuff.ahead_end = 0;
    // Members are checked against the archive's length before anything of
    // them is written; a held archive is read again from its start.
    const long size = stuff.archive < 0 ? -1 : plat_seek(stuff.archive, 0, PLAT_SEEK_END);
    if (size < 0 || plat_seek(stuff.archive, 0, PLAT_SEEK_SET) != 0) {
        util_report("ecould not open archive %s: %s\n", shown, plat_strerror(plat_errno));
        return STUFF_NO_ARCHIVE;
    }
    stuff.archive_size = static_cast<uint64_t>(size);
    if (stuff_view.heading)
        out_printf("%s %s\n", "Processing", shown);
    int r = stuff_read_start_record();
    if (r == STUFF_NOT_FOUND) {
        util_report("efile corrupt or not a ZUBfile\n");
        return STUFF_DAMAGED;
    }
    return r;
}

int stuff_process_members(int argc, char **argv)
{
    if (int r = stuff_open_archive())
        return r;
    if (int r = stuff_read_central_dir())
        return r;
    stuff_shrink_dir_table();
    stuff_measure_room();
    stuff.members = stuff.dir_count;

    std::size_t n = std::strlen(stuff_dest);
    if (n > 0 && stuff_dest[n - 1] != '\\' && stuff_dest[n - 1] != ':' && n < STUFF_PATH_SIZE - 1) {
        stuff_dest[n] = '\\';
        stuff_dest[n + 1] = '\0';
    }
    if (stuff_mode == 'l')
        stuff_list_header();
    int result = STUFF_OK;
    for (uint16_t i = 0; i < stuff.dir_count && result == STUFF_OK; ++i)
        process_entry(stuff.dir_table[i], argc, argv, &result);
    return result;
}

int stuff_main(int argc, char **argv)
{
    matched_count = 0;
    bad_count = 0;
    skipped_count = 0;
    stuff.ctime = 0;
    stuff.members = 0;
    stuff.extracting = stuff_mode == 'x';
    stuff.made_folder[0] = '\0';
    int r = STUFF_NO_ARCHIVE;
    if (argc < 2) {
        util_report("eno archive named\n");
    } else if (stuff_normalise_path(argv[1]) != 0) {
        char shown[SHOWN_SIZE];
        util_report("earchive path too long: %s\n",
                    stuff_shown_name(stuff_view.archive_name ? stuff_view.archive_name : argv[1], shown,
                                     sizeof shown));
    } else {
        stuff.in_buffer = static_cast<uint8_t *>(util_alloc(STUFF_BLOCK, ALLOC_FATAL));
        r = stuff_process_members(argc, argv);
        util_free(stuff.in_buffer);
        stuff.in_buffer = nullptr;
    }
    if (bad_count > 0) {
        out_printf("\n");
        util_report("e%lu bad file%s detected\n", static_cast<unsigned long>(bad_count),
                    bad_count == 1 ? "" : "s");
        if (r == STUFF_OK)
            r = STUFF_BAD_FILES;
    }
    stuff_free_dir_table();
    if (stuff.archive >= 0 && stuff.archive != stuff_view.archive)
        plat_close(stuff.archive);
    stuff.archive = -1;
    return r;
}

void stuff_reset()
{
    stuff_free_dir_table();
    if (stuff.archive >= 0 && stuff.archive != stuff_view.archive)
        plat_close(stuff.archive);
    util_free(stuff.in_buffer);
    stuff = stuff_state{};
    stuff_view = stuff_view_state{};
    stuff_mode = 't';
    no_dest[0] = '\0';
    stuff_dest = no_dest;
    matched_count = 0;
    bad_count = 0;
    skipped_count = 0;
}

uint32_t stuff_archive_time()
{
    return stuff.ctime;
}

uint16_t stuff_archive_members()
{
    return stuff.members;
}
