// The reader's entry: one call over one archive, the per-member loop, the
// counters and the reports.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/stuff_internal.h"
#include "archive/wild.h"
#include "decompress/crc32.h"
#include "decompress/lzo2.h"
#include "ml/ml.h"
#include "ml/ml_format.h"
#include "platform/platform.h"
#include "util/util.h"
#include "util/util_path.h"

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

int stuff_normalise_path(const char *arg, bool default_extension, char *out)
{
    std::size_t n = std::strlen(arg);
    std::size_t last_sep = 0;
    bool has_sep = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (is_separator(arg[i])) {
            last_sep = i;
            has_sep = true;
        }
    }
    // A '.' as the very first character (".\DATA") is no extension.
    std::size_t level = has_sep ? last_sep + 1 : 1;
    bool has_ext = level < n && std::strchr(arg + level, '.');
    const char *ext = has_ext || !default_extension ? "" : ".ZUB";
    if (n + std::strlen(ext) >= STUFF_PATH_SIZE) {
        out[0] = '\0';
        return -1;
    }
    for (std::size_t i = 0; i < n; ++i)
        out[i] = is_separator(arg[i]) ? '\\' : static_cast<char>(plat_upper(arg[i]));
    std::strcpy(out + n, ext);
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
void stuff_make_member_folders(stuff_state &s, const char *path)
{
    const char *last = nullptr;
    for (const char *p = path + std::strlen(s.call->dest); *p; ++p) {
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
    if (std::strncmp(folder, s.made_folder, n) == 0 &&
        (s.made_folder[n] == '\0' || is_separator(s.made_folder[n])))
        return;
    // Mostly the parent is there and one mkdir makes the folder or finds it;
    // else util_mkpath makes every missing level.
    if (plat_mkdir(folder) == 0 || plat_errno == EEXIST || util_mkpath(folder) == 0)
        std::memcpy(s.made_folder, folder, n + 1);
}

// The first pattern that matches selects the member; when the caller
// counts what each pattern matched, every pattern is tried.
bool stuff_selected(const stuff_call &call, const char *name, bool count)
{
    bool any = false;
    for (int i = 0; i < call.pattern_count; ++i) {
        if (wild_match(call.patterns[i], name) == WILD_MATCH) {
            any = true;
            if (!count || !call.pattern_hits)
                break;
            ++call.pattern_hits[i];
        }
    }
    return any;
}

namespace {

// The reports of a member that was refused before anything of it was read.
void refuse_member(stuff_state &s, const char *why, const char *shown)
{
    stuff_report_own(s, "emember %s %s; skipped\n", shown, why);
    s.count_bad();
    out_printf("\n");
}

void process_entry(stuff_state &s, stuff_dir_entry *e, int *result)
{
    const stuff_call &call = *s.call;
    uint16_t n = stuff_entry_name_length(e);
    if (n > STUFF_MAX_NAME) {
        stuff_report_key(s, "filename2long", "");
        s.count_bad();
        return;
    }
    char name[STUFF_MAX_NAME + 1];
    std::memcpy(name, stuff_entry_name(e), n);
    name[n] = '\0';
    if (!stuff_selected(call, name, true))
        return;

    ++s.result.matched;
    char shown[SHOWN_SIZE];
    // A NUL byte would end the name early in every text made of it: it is
    // shown as ^@, and no DOS name may hold it.
    const bool holds_nul = std::memchr(stuff_entry_name(e), '\0', n) != nullptr;
    char whole[SHOWN_SIZE];
    stuff_shown_bytes(stuff_entry_name(e), n, whole, sizeof whole);
    if (call.mode == stuff_mode::list) {
        if (stuff_list_member(s, e, whole) == STUFF_CUT_SHORT)
            *result = STUFF_CUT_SHORT;
        return;
    }
    char *out_name = s.buf->out_name;
    const char *dir = s.extracting ? call.dest : "";
    if (util_path_join(out_name, STUFF_NAME_SIZE, dir, name) != 0) {
        stuff_report_key(s, "filename2long", "");
        s.count_bad();
        return;
    }
    if (call.member_start)
        call.member_start(call.context);
    const uint32_t bad_before = s.result.failed;
    const uint32_t skipped_before = s.result.skipped;
    s.in_member = true;
    s.reason.clear();
    int r = 0;
    if (holds_nul)
        out_printf("%s: %s", s.extracting ? "Extracting" : "Testing", whole);
    else if (s.extracting)
        out_printf("%s: %s", "Extracting", stuff_shown_output(s, out_name, shown, sizeof shown));
    else
        out_printf("%s: %s", "Testing", stuff_shown_name(out_name, shown, sizeof shown));
    if (holds_nul) {
        refuse_member(s, "has a character no DOS name may hold", whole);
    } else if (!name_is_safe(name)) {
        refuse_member(s, "has an unsafe name (root, drive or ..)",
                      stuff_shown_name(name, shown, sizeof shown));
    } else if (zub_name_has_no_dos_form(name)) {
        refuse_member(s, "has a character no DOS name may hold", stuff_shown_name(name, shown, sizeof shown));
    } else {
        // The line just printed shows the member as shown[] holds it.
        if (call.name_in_reports)
            s.subject = shown;
        r = stuff_unpack_member(s, e, out_name);
        s.subject = nullptr;
        if (r == STUFF_CUT_SHORT)
            *result = STUFF_CUT_SHORT;
        else
            out_printf("\n");
    }
    s.in_member = false;
    if (call.member_done) {
        stuff_member_result m;
        m.path = out_name;
        m.shown = stuff_shown_name(out_name, shown, sizeof shown);
        m.size = stuff_entry_size(e);
        m.outcome = r == STUFF_CUT_SHORT || s.result.failed != bad_before ? stuff_outcome::failed
                    : s.result.skipped != skipped_before                  ? stuff_outcome::skipped
                                                                          : stuff_outcome::ok;
        m.reason = m.outcome == stuff_outcome::failed ? s.reason.c_str() : "";
        call.member_done(call.context, m);
    }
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

char *stuff_shown_output(const stuff_state &s, const char *path, char *out, std::size_t size)
{
    const char *dest_name = s.call->dest_name;
    if (!dest_name)
        return stuff_shown_name(path, out, size);
    const char *dest = s.call->dest;
    std::size_t skip = std::strlen(dest);
    if (std::strncmp(path, dest, skip) != 0)
        skip = 0;
    char host[STUFF_PATH_SIZE + STUFF_NAME_SIZE];
    std::size_t n = std::strlen(dest_name);
    if (n + 1 + std::strlen(path + skip) >= sizeof host)
        return stuff_shown_name(path, out, size);
    std::memcpy(host, dest_name, n);
    if (n > 0 && host[n - 1] != '/')
        host[n++] = '/';
    for (const char *p = path + skip; *p; ++p)
        host[n++] = *p == '\\' ? '/' : *p;
    host[n] = '\0';
    return stuff_shown_name(host, out, size);
}

namespace {

// text: a finished report, severity letter first. about: the member being
// processed is named first, when the call asks for it.
void report_text(stuff_state &s, const char *text, bool about)
{
    if (s.in_member && text[0]) {
        std::string_view said = text + 1;
        while (!said.empty() && said.back() == '\n')
            said.remove_suffix(1);
        if (!s.reason.empty())
            s.reason += "; ";
        s.reason += said;
    }
    if (!about || !s.subject || !text[0]) {
        util_report_text(text);
        return;
    }
    const std::string named = text[0] + std::string(s.subject) + ": " + (text + 1);
    util_report_text(named.c_str());
}

__attribute__((format(printf, 3, 0))) void vreport(stuff_state &s, bool about, const char *msg, va_list ap)
{
    char buf[REPORT_SIZE];
    std::vsnprintf(buf, sizeof buf, msg, ap);
    report_text(s, buf, about);
}

}  // namespace

void stuff_report_key(stuff_state &s, const char *key, const char *types, ...)
{
    const char *text = ml_getstr(key);
    if (!text)  // the language silenced this message with a 0 value
        return;
    char buf[REPORT_SIZE];
    va_list ap;
    va_start(ap, types);
    ml_vformat(buf, sizeof buf, text, types, ap);
    va_end(ap);
    if (s.call->texts_shown)
        report_text(s, stuff_shown_lines(buf).c_str(), true);
    else
        report_text(s, buf, true);
}

void stuff_report(stuff_state &s, const char *msg, ...)
{
    va_list ap;
    va_start(ap, msg);
    vreport(s, true, msg, ap);
    va_end(ap);
}

void stuff_report_own(stuff_state &s, const char *msg, ...)
{
    va_list ap;
    va_start(ap, msg);
    vreport(s, false, msg, ap);
    va_end(ap);
}

uint32_t stuff_crc32(const void *data, std::size_t n)
{
    return stuff_crc32_more(0, data, n);
}

uint32_t stuff_crc32_more(uint32_t crc, const void *data, std::size_t n)
{
    crc = ~crc;
    const auto *p = static_cast<const uint8_t *>(data);
    // crc32_update takes 32-bit lengths.
    for (std::size_t done = 0; done < n;) {
        const auto part = uint32_t(std::min<std::size_t>(n - done, 1u << 30));
        crc = crc32_update(p + done, part, crc);
        done += part;
    }
    return ~crc;
}

int stuff_open_archive(stuff_state &s)
{
    const stuff_call &call = *s.call;
    const char *archive_path = s.buf->archive_path;
    char shown[SHOWN_SIZE];
    stuff_shown_name(call.archive_name ? call.archive_name : archive_path, shown, sizeof shown);
    if (call.archive_handle >= 0) {
        s.archive = call.archive_handle;
    } else {
        if (plat_exists(archive_path) != 1) {
            stuff_report_own(s, "earchive %s does not exist\n", shown);
            return STUFF_NO_ARCHIVE;
        }
        // Only a regular file is an archive: a FIFO or a device is refused
        // here rather than waited on.
        s.archive = plat_open(archive_path, PLAT_O_RDONLY);
        // An installer that carries its medium: the archive inside it is
        // read as the file it would be on a medium.
        const int inside =
            s.archive < 0 ? -1 : plat_bundle_open(s.archive, STUFF_BUNDLE_ARCHIVE, stuff_crc32);
        if (inside >= 0) {
            plat_close(s.archive);
            s.archive = inside;
        }
    }
    s.pos = 0;
    s.ahead_at = s.ahead_end = 0;
    // Members are checked against the archive's length before anything of
    // them is written; a held archive is read again from its start.
    const long size = s.archive < 0 ? -1 : plat_seek(s.archive, 0, PLAT_SEEK_END);
    if (size < 0 || plat_seek(s.archive, 0, PLAT_SEEK_SET) != 0) {
        stuff_report_own(s, "ecould not open archive %s: %s\n", shown, plat_strerror(plat_errno));
        return STUFF_NO_ARCHIVE;
    }
    s.archive_size = static_cast<uint64_t>(size);
    if (call.heading)
        out_printf("%s %s\n", "Processing", shown);
    int r = stuff_read_start_record(s);
    if (r == STUFF_NOT_FOUND) {
        stuff_report_own(s, "efile corrupt or not a ZUBfile\n");
        return STUFF_DAMAGED;
    }
    return r;
}

int stuff_process_members(stuff_state &s)
{
    if (int r = stuff_open_archive(s))
        return r;
    if (int r = stuff_read_central_dir(s))
        return r;
    stuff_shrink_dir_table(s);
    stuff_measure_room(s);
    s.result.members = s.dir_count;

    if (s.call->mode == stuff_mode::list)
        stuff_list_header(s);
    const stuff_ahead_owner ahead(s);
    int result = STUFF_OK;
    for (uint16_t i = 0; i < s.dir_count && result == STUFF_OK; ++i) {
        s.entry_index = i;
        process_entry(s, s.dir_table[i], &result);
        stuff_ahead_release(s);
    }
    return result;
}

namespace {

// Releases what a call holds, also when a fatal allocation's test exit
// unwinds through it.
struct call_owner {
    stuff_state &s;
    stuff_buffers *own = nullptr;
    ~call_owner()
    {
        stuff_free_dir_table(s);
        if (s.archive >= 0 && s.archive != s.call->archive_handle)
            plat_close(s.archive);
        s.archive = -1;
        util_free(s.in_buffer);
        lzo2_close(s.decoder);
        util_free(own);
    }
};

}  // namespace

stuff_result stuff_run(const stuff_call &call)
{
    stuff_state s;
    s.call = &call;
    s.extracting = call.mode == stuff_mode::extract;
    call_owner owner{s};
    s.buf = call.buffers;
    if (!s.buf) {
        owner.own = static_cast<stuff_buffers *>(util_alloc(sizeof(stuff_buffers), ALLOC_FATAL));
        s.buf = owner.own;
    }
    int r = STUFF_NO_ARCHIVE;
    if (!call.archive) {
        stuff_report_own(s, "eno archive named\n");
    } else if (stuff_normalise_path(call.archive, call.default_extension, s.buf->archive_path) != 0) {
        char shown[SHOWN_SIZE];
        stuff_report_own(
            s, "earchive path too long: %s\n",
            stuff_shown_name(call.archive_name ? call.archive_name : call.archive, shown, sizeof shown));
    } else {
        s.in_buffer = static_cast<uint8_t *>(util_alloc(STUFF_BLOCK, ALLOC_FATAL));
        r = stuff_process_members(s);
    }
    if (s.result.failed > 0) {
        out_printf("\n");
        stuff_report_own(s, "e%lu bad file%s detected\n", static_cast<unsigned long>(s.result.failed),
                         s.result.failed == 1 ? "" : "s");
        if (r == STUFF_OK)
            r = STUFF_BAD_FILES;
    }
    s.result.status = r;
    return s.result;
}
