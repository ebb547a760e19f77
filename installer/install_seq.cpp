// The installation sequence: welcome, destination dialogue, archive test,
// licence and typed agreement, full unpack, supplied files, closing texts,
// the configuration program, and the destination made current. The steps
// and their judgements are written here once; how each step meets the user
// (the screen, the options of an unattended run, plain lines) is the run's
// front end's (install_front.h).
//
// Exit statuses:
//   0  installed; or the user gave up (Esc at the destination, before or
//      after the licence, at the agreement)
//   1  archive missing or unreadable; destination cannot be created (or its
//      paths would not fit their fields); archive test, licence unpack or
//      full unpack failed; the licence unpacked but gone before it was shown
//      or checked; unattended: the licence not accepted, a driver file in
//      use, no usable destination
// (start-up adds 1 for the language file, util_alloc 126, the display 255).
#include "installer/install.h"
#include "installer/install_desc.h"
#include "installer/install_front.h"
#include "installer/install_manifest.h"
#include "installer/install_plan.h"
#include "installer/install_texts.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/stuff.h"
#include "display/disp.h"
#include "display/disp_dialog.h"
#include "util/util.h"
#include "installer/util_dest.h"
#include "ml/ml.h"
#include "ml/ml_format.h"
#include "platform/platform.h"

namespace {

enum : int {
    DEST_WIDTH = INSTALL_DEST_WIDTH,
    ANSWER_SIZE = 20,  // the agreement answer, its NUL included
};

// The front end of this run: how each step meets the user.
install_front *front;

// The reader takes patterns through a char* vector.
char pattern_all[] = "*";

// ---- language texts --------------------------------------------------------

// The text formatted against the arguments that follow, of the types
// install_texts gives it (see ml_format): a text whose conversions do not fit
// them is shown as it stands.
// The id comes as an int: an enum as va_start's last named parameter is
// undefined behaviour (it may be promoted), which clang rejects.
std::string text_of_id(int id, ...)
{
    const char *text = ml_getstr(install_key(install_text_id(id)));
    if (!text)
        return {};
    va_list ap;
    va_start(ap, id);
    std::string out = install_vformat(text, install_texts[id].types, ap);
    va_end(ap);
    return out;
}

template <typename... Args>
std::string text_of(install_text_id id, Args... args)
{
    return text_of_id(id, args...);
}

// The lines of a language list as one line.
std::string joined(const char *const *lines)
{
    std::string all;
    for (; *lines; lines++) {
        if (**lines)
            all += (all.empty() ? "" : " ") + std::string(*lines);
    }
    return all;
}

// A text that is not a format but goes into one.
const char *plain(install_text_id id)
{
    const char *text = ml_getstr(install_key(id));
    return text ? text : "";
}

// ---- pieces of the sequence ------------------------------------------------

// The destination as the user typed or gave it: what messages name. The run
// itself works in dir, the one absolute DOS form it settles to, which is
// also what the log records.
struct destination {
    std::string given;
    bool host = false;  // a host path (install_is_host_form), else a DOS path
    dest_path dir = {};  // empty until settled
    bool created = false;  // the folder is this run's (a dry run: would be)
};

// A path below the destination as the user would write it: the destination
// as given, then the rest with the given form's separator.
std::string as_given(const destination &dest, const std::string &path)
{
    const std::size_t n = std::strlen(dest.dir.c_str());
    if (n == 0 || path.compare(0, n, dest.dir.c_str()) != 0)
        return path;
    const char sep = dest.host ? '/' : '\\';
    std::string shown = dest.given;
    if (!shown.empty() && shown.back() != '/' && shown.back() != '\\' && shown.back() != ':')
        shown += sep;
    for (char c : path.substr(n))
        shown += c == '\\' ? sep : c;
    return shown;
}

std::string dest_licence_path(const destination &dest, const install_desc &desc)
{
    char licence[UTIL_PATH_SIZE];
    util_path_join(licence, sizeof licence, dest.dir.c_str(), desc.licence.c_str());
    return licence;
}

[[noreturn]] void finish(int status)
{
    plat_exit(status);
}

// A regular file that opens for reading (false with plat_errno set): only
// such a file is shown as the licence or offered as a program to start; a
// folder or a FIFO of that name is not one.
bool is_regular_file(const char *path)
{
    int h = plat_open(path, PLAT_O_RDONLY);
    if (h < 0)
        return false;
    plat_close(h);
    return true;
}

// The user gave up at the licence.
[[noreturn]] void licence_given_up()
{
    install_log("licence: not accepted");
    front->end_output();
    front->say(install_place::end_console, text_of(TEXT_INST_ABORT));
    finish(INSTALL_OK);
}

// The licence was unpacked, but its file is not there to be shown or
// checked (another process removed or replaced it, err says how): nothing
// was agreed to, so the run fails and says why.
[[noreturn]] void licence_gone(const destination &dest, const install_desc &desc, int err)
{
    const std::string licence = dest_licence_path(dest, desc);
    install_log("licence: %s can no longer be read after its unpack: %s", licence.c_str(),
                plat_strerror(err));
    front->end_output();
    const std::string why =
        as_given(dest, licence) + " was unpacked but can no longer be read: " + plat_strerror(err) + "\n";
    front->fail(install_place::end_console, text_of(TEXT_LIC_BAD));
    front->fail(install_place::console, why);
    finish(INSTALL_FAILED);
}

// The reader's side of the run: the archive opened once, so that every call
// reads this one file (what the test passed is what is unpacked, whatever
// is put under the archive's name meanwhile), and the buffers made once.
struct reader_session {
    int archive = -1;
    stuff_buffers *buffers = nullptr;
    reader_session() = default;
    reader_session(const reader_session &) = delete;
    reader_session &operator=(const reader_session &) = delete;
    ~reader_session() { release(); }
    void release()
    {
        if (archive >= 0)
            plat_close(archive);
        archive = -1;
        util_free(buffers);
        buffers = nullptr;
    }
};

// The tests' watch on the members (install_watch_members).
void (*member_watch)(stuff_mode mode, const stuff_member_result &r);

// A member as the test found it whole: its name and size.
struct tested_member {
    std::string name;
    uint32_t size;
};

// What a reader call's callbacks need of the call that made them.
struct call_context {
    stuff_mode mode;
    // 'x': told of each member's file in place (stuff_call::committed).
    void (*committed)(void *context, const char *path, const plat_file_id &id) = nullptr;
    void *committed_context = nullptr;
    // 't': the members that tested whole; 'x': the paths written.
    std::vector<tested_member> *tested = nullptr;
    std::vector<std::string> *written = nullptr;
};

void member_started(void *)
{
    install_log_member_start();
}

void member_done(void *context, const stuff_member_result &r)
{
    const auto *c = static_cast<call_context *>(context);
    const stuff_mode mode = c->mode;
    if (r.outcome == stuff_outcome::ok && c->tested)
        c->tested->push_back({r.path, r.size});
    if (r.outcome == stuff_outcome::ok && c->written)
        c->written->push_back(r.path);
    install_log_member(mode, r);
    if (member_watch)
        member_watch(mode, r);
}

void member_committed(void *context, const char *path, const plat_file_id &id)
{
    const auto *c = static_cast<call_context *>(context);
    c->committed(c->committed_context, path, id);
}

// One reader call, shaped as the installer has always made it: the mode
// and entry 2 of arc_argv (entry 1 is install_archive) set for the call,
// then the call with arc_argc and arc_argv.
stuff_result archive_call(const reader_session &reader, const char *dest, call_context context, char *pattern,
                          const char *heading)
{
    // Plain lines have no window to clear.
    if (!front->on_screen() && heading[0] == '\f')
        heading++;
    out_printf("%s", heading);
    arc_argv[2] = pattern;
    arc_argc = 3;
    stuff_call call;
    call.mode = context.mode;
    call.archive = arc_argv[1];
    call.patterns = arc_argv + 2;
    call.pattern_count = arc_argc - 2;
    call.dest = dest;
    call.buffers = reader.buffers;
    call.archive_handle = reader.archive;
    call.jobs = plat_online_processors();
    call.context = &context;
    call.member_start = member_started;
    call.member_done = member_done;
    call.committed = context.committed ? member_committed : nullptr;
    // Without a screen, reports go to standard error apart from the member
    // lines: each names its member, and language texts in them are plain
    // lines.
    call.name_in_reports = !front->asks();
    call.texts_shown = !front->asks();
    return stuff_run(call);
}

// A typed DOS path completed in the field, which shows it so when it asks
// again: an empty one means the current directory, and it ends in a
// separator or ':' from here on. A host path stays as typed.
void complete_typed(char *typed, std::size_t size)
{
    if (install_is_host_form(typed))
        return;
    std::size_t n = std::strlen(typed);
    if (n == 0 && size > 1) {
        std::strcpy(typed, ".");
        n = 1;
    }
    const char last = typed[n - 1];
    if (last != '\\' && last != '/' && last != ':' && n + 1 < size) {
        typed[n] = '\\';
        typed[n + 1] = '\0';
    }
}

// Ends the run: the destination cannot be made or used, and why. The
// message names the destination as given.
[[noreturn]] void cannot_create(const destination &dest, const char *reason)
{
    install_log("destination %s: cannot be created: %s",
                !dest.dir.empty() ? dest.dir.c_str() : dest.given.c_str(), reason);
    const std::string why = dest.given + ": " + reason;
    front->fail(install_place::field_error, text_of(TEXT_DIR_CREATE_ERROR, why.c_str()));
    finish(INSTALL_FAILED);
}

// An existing destination that cannot be used, and why (what, then the
// system's text for err): unattended the run ends; in the dialogue the
// reason stays under the field, which asks again. Answers false: ask again.
bool unusable(const destination &dest, const char *logged, const std::string &what, int err)
{
    install_log("destination %s: %s: %s", dest.dir.c_str(), logged, plat_strerror(err));
    const std::string text = what + ": " + plat_strerror(err);
    if (!front->asks()) {
        front->fail(install_place::field_reason, text);
        finish(INSTALL_FAILED);
    }
    front->say(install_place::field_reason, text);
    return false;
}

// dest.dir from the destination as given: a host path is walked as the
// kernel walks it and taken into the name space (a folder outside every
// drive becomes one), a DOS path is read against the current drive and
// directory; both end as one absolute DOS form. A destination that cannot
// be read, or whose form is too long for the paths built from it, ends
// the run.
void resolve_destination(destination &dest)
{
    std::string dos = dest.given.empty() ? "." : dest.given;
    if (dest.host && plat_dos_path_of_host(plat_host_absolute(dest.given).c_str(), &dos) != 0)
        cannot_create(dest, plat_strerror(plat_errno));
    // Checked before anything is created: a path that does not fit is
    // never cut, and the archive reader builds each member's path from
    // the destination in a field of the same size.
    std::string form;
    if (dest_path_make(dos.c_str(), &dest.dir, &form) != 0) {
        if (plat_errno != PLAT_ENAMETOOLONG)
            cannot_create(dest, plat_strerror(plat_errno));
        std::string reason = std::string(plat_strerror(PLAT_ENAMETOOLONG)) + " (at most " +
                             std::to_string(DEST_MAX - 1) + " characters as a DOS path";
        reason += !form.empty() ? ": " + form + ")" : ")";
        cannot_create(dest, reason.c_str());
    }
    std::string completed = dest.given;
    if (completed.empty() || (completed.back() != '\\' && completed.back() != ':'))
        completed += '\\';
    if (dest.host || completed != dest.dir.c_str())
        install_log("destination %s is %s", dest.given.c_str(), dest.dir.c_str());
}

// Whether the destination, as typed or given, is accepted: created here, or
// existing, confirmed (the unattended mode takes it as confirmed) and free
// of running driver files. false: ask again; in the unattended mode a
// destination that cannot be taken ends the run instead.
bool settle_destination(destination &dest, const install_desc &desc)
{
    resolve_destination(dest);
    const char *dest_dir = dest.dir.c_str();

    if (util_isdir(dest_dir)) {
        if (front->asks()) {
            // The user confirms knowing where the product goes.
            front->show_host_folder(dest_dir);
            const char *yes_no = plain(TEXT_YESNOESC);
            int key = front->ask(ml_getstrlist(install_key(TEXT_DIREXISTS)), yes_no);
            // The yes letter may be any code page 437 letter: compared as
            // the unsigned code disp_ask returns, in the same case.
            const int yes = disp_upper(static_cast<unsigned char>(yes_no[0]));
            if (yes == 0 || key != yes)
                return false;
        }
        if (dir_takes_files(dest_dir) != 0)
            return unusable(dest, "cannot be written",
                            "The destination " + as_given(dest, dest_dir) + " cannot be written", plat_errno);
        // Every driver file is probed, whatever the first ones showed.
        bool all_free = true;
        const char *unknown = nullptr;
        int unknown_err = 0;
        for (const std::string &driver : desc.drivers) {
            const char *name = driver.c_str();
            const int free = file_is_free(dest_dir, name);
            if (free == 0)
                all_free = false;
            if (free < 0 && !unknown) {
                unknown = name;
                unknown_err = plat_errno;
            }
        }
        if (all_free && !unknown) {
            install_log_destination(dest_dir, "exists, used");
            return true;
        }
        if (all_free)
            return unusable(dest, (std::string(unknown) + " cannot be checked for use").c_str(),
                            "The driver file " + as_given(dest, std::string(dest_dir) + unknown) +
                                " cannot be checked for use",
                            unknown_err);
        install_log("destination %s: a driver file is in use", dest_dir);
        if (!front->asks()) {
            front->fail(install_place::field_error, joined(ml_getstrlist(install_key(TEXT_DRALDRV_INUSE))));
            finish(INSTALL_FAILED);
        }
        front->ask(ml_getstrlist(install_key(TEXT_DRALDRV_INUSE)), nullptr);
        return false;
    }

    dest.created = true;
    if (install_opts.dry_run) {
        install_log_destination(dest_dir, "would be created (dry run)");
        return true;
    }
    if (util_mkpath(dest_dir) != 0)
        cannot_create(dest, plat_strerror(plat_errno));
    install_log_destination(dest_dir, "created");
    front->show_host_folder(dest_dir);
    return true;
}

// The unattended destination: --dest, else the proposed one.
destination take_destination(const install_desc &desc)
{
    destination dest;
    dest.given = install_opts.dest.empty() ? desc.destination : install_opts.dest;
    dest.host = install_opts.dest_is_host;
    settle_destination(dest, desc);
    return dest;
}

// Asks until a destination is accepted; a typed one is read as --dest
// reads it.
destination choose_destination(const install_desc &desc)
{
    const std::string question = text_of(TEXT_DIR_ASKDIR);
    // Room for the widest text the field takes and the '\' completion adds;
    // the description's destination is at most DEST_WIDTH characters.
    char typed[DEST_WIDTH + 2] = "";
    std::strncat(typed, desc.destination.c_str(), DEST_WIDTH);
    for (;;) {
        if (front->read_line(install_field::destination, question, typed, sizeof typed, DEST_WIDTH) !=
            install_answer::entered) {
            install_log("destination: given up");
            front->say(install_place::end, text_of(TEXT_INST_ABORT));
            finish(INSTALL_OK);
        }
        complete_typed(typed, sizeof typed);
        destination dest{typed, install_is_host_form(typed), {}};
        if (settle_destination(dest, desc))
            return dest;
        // The field may now be given another destination.
        front->clear_host_folder();
    }
}

bool same_phrase(const char *answer, const char *phrase, std::size_t length)
{
    std::size_t i = 0;
    for (; i < length; i++) {
        if (answer[i] == '\0' || disp_upper(static_cast<unsigned char>(answer[i])) !=
                                     disp_upper(static_cast<unsigned char>(phrase[i])))
            return false;
    }
    return answer[i] == '\0';
}

// Shows the licence until the user types the agreement phrase; Esc and a
// missing licence text end the program.
void licence_and_agreement(const destination &dest, const install_desc &desc)
{
    const std::string licence = dest_licence_path(dest, desc);
    const char *phrase = plain(TEXT_LIC_IAGREE);
    // The answer field holds 19 characters. A longer phrase cannot be typed
    // whole into it, so its first 19 characters are what the user types.
    std::size_t length = std::strlen(phrase);
    if (length > ANSWER_SIZE - 1)
        length = ANSWER_SIZE - 1;

    for (;;) {
        if (!is_regular_file(licence.c_str()))
            licence_gone(dest, desc, plat_errno);
        if (!front->confirm(install_place::stream, text_of(TEXT_LIC_PREREAD)))
            licence_given_up();
        if (front->show_licence(licence.c_str()) != 0)
            licence_gone(dest, desc, plat_errno);

        for (;;) {
            char answer[ANSWER_SIZE] = "";
            if (front->read_line(install_field::agreement, text_of(TEXT_LIC_POSTREAD), answer, sizeof answer,
                                 static_cast<int>(length)) != install_answer::entered)
                licence_given_up();
            if (answer[0] == '\0')
                break;
            if (same_phrase(answer, phrase, length)) {
                install_log("licence: accepted");
                return;
            }
            front->say(install_place::stream, text_of(TEXT_LIC_BADAGREE));
        }
    }
}

// The unattended licence: never shown; accepted by the option, or the run
// ends before anything is written, saying where the licence can be read.
void licence_accepted_by_option(const destination &dest, const install_desc &desc)
{
    if (!is_regular_file(dest_licence_path(dest, desc).c_str()))
        licence_gone(dest, desc, plat_errno);
    install_log("licence: unpacked, accepted with --accept-licence");
}

[[noreturn]] void licence_not_accepted(const install_desc &desc)
{
    std::string archive;
    if (plat_host_path(install_archive, &archive) != 0)
        archive = install_archive;
    install_log("licence: not accepted (no --accept-licence)");
    util_report("ethe licence must be accepted with --accept-licence; read it first with: "
                "zub x -p '%s' %s | less\n",
                archive.c_str(), desc.licence.c_str());
    finish(INSTALL_FAILED);
}

// The configuration program as this run unpacked it: the path it was
// written under and the identity of the file written there. Only that file
// is started, so another user who can write the destination cannot choose
// what runs by putting something else under its name after the unpack.
struct unpacked_program {
    char wanted[UTIL_PATH_SIZE];  // the destination + the program's name; empty: none
    char path[UTIL_PATH_SIZE];    // as the reader wrote it; empty: not unpacked
    plat_file_id id;
};

// Names of one file in the name space: equal but for ASCII case.
bool same_dos_path(const char *a, const char *b)
{
    for (; *a && *b; a++, b++) {
        if (plat_upper(static_cast<unsigned char>(*a)) != plat_upper(static_cast<unsigned char>(*b)))
            return false;
    }
    return *a == *b;
}

// The reader's word that a member's file is in place.
void note_unpacked(void *context, const char *path, const plat_file_id &id)
{
    auto *program = static_cast<unpacked_program *>(context);
    if (!same_dos_path(path, program->wanted) || std::strlen(path) >= sizeof program->path)
        return;
    std::strcpy(program->path, path);
    program->id = id;
}

// Starts the configuration program this run unpacked in place of the
// installer, in the destination (the folder that holds it), with its host
// path as argv[0]. Comes back only when it was not started, after saying
// why; the installation itself is complete.
void start_program(const destination &dest, const unpacked_program &program)
{
    std::string host;
    if (plat_host_path(program.path, &host) != 0)
        host = program.path;
    const char *const argv[] = {host.c_str(), nullptr};
    install_log("configuration program %s: started in place of the installer", program.path);
    install_log_before_program();
    plat_exec_overlay(program.path, argv, &program.id);
    const int err = plat_errno;
    install_log("configuration program: could not be started: %s", plat_strerror(err));
    front->say(install_place::console, "The configuration program " + as_given(dest, program.path) +
                                           " could not be started: " + plat_strerror(err) + "\n");
}

// A dry run's account of the run it stands for: a line for each file (new,
// replaced or kept), the host folder and the room; it ends with the status
// the run would have had this far.
[[noreturn]] void dry_run_report(const destination &dest, const install_plan &plan, bool fits)
{
    std::string text;
    for (const plan_file &f : plan.files) {
        const char *kind = f.kind == plan_kind::created    ? "new      "
                           : f.kind == plan_kind::replaced ? "replaced "
                                                           : "kept     ";
        text += std::string(kind) + " " + as_given(dest, std::string(dest.dir.c_str()) + f.name) + "\n";
    }
    std::string host;
    if (plat_host_path(dest.dir.c_str(), &host) != 0)
        host = "(not yet known)";
    text += "host folder: " + host + (dest.created ? " (would be created)" : "") + "\n";
    text +=
        "space: the installation " + install_plan_figures(plan) + (fits ? "" : ": it does not fit") + "\n";
    text += fits ? "dry run: nothing was written\n"
                 : "dry run: nothing was written; the installation would fail\n";
    front->say(install_place::console, text);
    install_log("dry run: ended before writing (%s)",
                fits ? "the installation would go on" : "it would fail");
    finish(fits ? INSTALL_OK : INSTALL_FAILED);
}

// Writes the manifest, last: the files this run wrote (names relative to the
// destination) as they are now, and those an earlier run's manifest lists
// that this one did not write and that are still there, as that run wrote
// them (a supplied file the user changed among them).
// false after saying why when it cannot be written.
bool record_installation(const destination &dest, const install_desc &desc, const install_plan &plan,
                         const std::vector<std::string> &written)
{
    const char *dest_dir = dest.dir.c_str();
    manifest m;
    m.installer_version = INSTALL_VERSION;
    m.product_version = desc.version;
    if (plat_host_path(install_dir[0] ? install_dir : ".", &m.medium) != 0)
        m.medium = install_dir;
    m.dest = dest_dir;
    if (plat_host_path(dest_dir, &m.host) != 0)
        m.host.clear();
    m.time = plat_utc_now_text();
    m.language = ml_language;
    const std::size_t prefix = std::strlen(dest_dir);
    for (const std::string &path : written) {
        manifest_file f;
        const std::string name = path.compare(0, prefix, dest_dir) == 0 ? path.substr(prefix) : path;
        bool supplied = false;
        for (const std::string &s : desc.supplied)
            supplied = supplied || name == s || name == s + ".new";
        if (manifest_entry_of(dest_dir, name, &f) != 0) {
            install_log("manifest: %s cannot be read: %s", name.c_str(), plat_strerror(plat_errno));
            continue;
        }
        f.supplied = supplied;
        m.files.push_back(f);
    }
    m.folders = plan.new_folders;

    manifest earlier;
    std::string why;
    if (manifest_read(dest_dir, &earlier, &why) == manifest_read_result::ok) {
        for (const manifest_file &f : earlier.files) {
            bool listed = false;
            for (const manifest_file &n : m.files)
                listed = listed || same_dos_path(n.name.c_str(), f.name.c_str());
            // Still the earlier run's, changed or not: the record of it as
            // installed stays, so that --verify tells and --purge removes it.
            const manifest_diff d = manifest_compare_file(dest_dir, f);
            if (!listed && !(d.missing && d.err == 0))
                m.files.push_back(f);
        }
        for (const std::string &d : earlier.folders) {
            bool listed = false;
            for (const std::string &n : m.folders)
                listed = listed || same_dos_path(n.c_str(), d.c_str());
            if (!listed && util_isdir((std::string(dest_dir) + d).c_str()))
                m.folders.push_back(d);
        }
    }
    if (manifest_write(dest_dir, m) != 0) {
        const int err = plat_errno;
        install_log("manifest: cannot be written: %s", plat_strerror(err));
        front->fail(install_place::stream_block, "The record of the installation, " +
                                                     as_given(dest, std::string(dest_dir) + MANIFEST_NAME) +
                                                     ", could not be written: " + plat_strerror(err));
        return false;
    }
    install_log("manifest: %s, %zu files", MANIFEST_NAME, m.files.size());
    return true;
}

// What the installation writes, checked against the room the destination's
// file system has before the first file is written; a member that would
// take the manifest's name ends the run here too. A dry run ends here,
// having said what the run would do.
install_plan plan_installation(const destination &dest, const install_desc &desc,
                               const std::vector<tested_member> &tested)
{
    std::vector<plan_member> members;
    for (const tested_member &t : tested) {
        if (same_dos_path(t.name.c_str(), MANIFEST_NAME))
            cannot_create(dest, ("the archive holds a member named " + std::string(MANIFEST_NAME) +
                                 ", the name of the installation's manifest")
                                    .c_str());
        members.push_back({t.name, t.size});
    }
    install_plan plan =
        install_plan_make(dest.dir.c_str(), dest.created, members, install_dir, desc.supplied);
    const std::string figures = install_plan_figures(plan);
    const bool fits = install_plan_fits(plan) || install_opts.no_space_check;
    install_log("space: %s%s", figures.c_str(),
                install_opts.no_space_check ? " (not checked)"
                : fits                      ? ""
                                            : ": does not fit");
    if (install_opts.dry_run)
        dry_run_report(dest, plan, fits);
    if (!fits) {
        // The folder this run made is empty still: nothing stays behind.
        if (dest.created) {
            std::string folder = dest.dir.c_str();
            folder.pop_back();
            plat_rmdir(folder.c_str());
        }
        cannot_create(dest, ("not enough space: the installation " + figures).c_str());
    }
    front->say(install_place::stream_line, "Space: the installation " + figures + "\n");
    return plan;
}

// The supplied files, each logged as copied, kept (the destination has
// one; the medium's beside it as NAME.new when it differs) or not on the
// medium. Adds the names of the files written to *written.
void copy_supplied_files_logged(const destination &dest, const install_desc &desc,
                                std::vector<std::string> *written)
{
    const char *dest_dir = dest.dir.c_str();
    const std::vector<std::string> &names = desc.supplied;
    std::vector<bool> had;
    for (const std::string &name : names)
        had.push_back(plat_exists((std::string(dest_dir) + name).c_str()) == 1);
    copy_supplied_files(install_dir, dest_dir, names);
    for (std::size_t i = 0; i < names.size(); i++) {
        const char *name = names[i].c_str();
        const std::string source = std::string(install_dir) + name;
        const std::string target = std::string(dest_dir) + name;
        if (plat_exists(source.c_str()) != 1) {
            install_log("supplied file %s: not on the medium", name);
        } else if (had[i] && install_same_content(target.c_str(), source.c_str())) {
            install_log("supplied file %s: skipped, the destination has one", name);
        } else if (had[i]) {
            // The user's file stays as it is; the medium's goes beside it,
            // in place of one an earlier run put there.
            const std::string beside = target + ".new";
            plat_unlink(beside.c_str());
            copy_file(beside.c_str(), source.c_str());
            if (plat_exists(beside.c_str()) != 1) {
                install_log("supplied file %s: kept, the medium's could not be put beside it", name);
                continue;
            }
            written->push_back(std::string(name) + ".new");
            install_log("supplied file %s: kept, the destination has its own; the medium's is %s.new", name,
                        name);
            front->say(install_place::stream_line,
                       as_given(dest, target) +
                           " is kept as it is; the medium's differs and is beside it as " + name + ".new\n");
        } else if (plat_exists(target.c_str()) == 1) {
            written->push_back(name);
            install_log("supplied file %s: copied", name);
        } else {
            install_log("supplied file %s: not copied", name);
        }
    }
}

}  // namespace

void install_watch_members(void (*watch)(stuff_mode mode, const stuff_member_result &r))
{
    member_watch = watch;
}

void install_sequence(const install_desc &desc)
{
    front = &install_front_for_run();
    front->show_box(install_key(TEXT_WELCOME));

    reader_session reader;
    int h = plat_open(install_archive, PLAT_O_RDONLY);
    if (h < 0) {
        int err = plat_errno;
        std::string text = text_of(TEXT_ZUB_OPENERROR, install_archive, plat_strerror(err));
        install_log("archive %s: %s", install_archive, plat_strerror(err));
        front->fail(install_place::top, text);
        finish(INSTALL_FAILED);
    }
    reader.archive = h;

    // A product without a licence has no licence step: nothing to accept.
    const bool has_licence = !desc.licence.empty();
    destination dest;
    if (!front->asks()) {
        if (has_licence && !install_opts.accept_licence)
            licence_not_accepted(desc);
        dest = take_destination(desc);
    } else {
        dest = choose_destination(desc);
        front->begin_output();
    }

    reader.buffers = static_cast<stuff_buffers *>(util_alloc(sizeof(stuff_buffers), ALLOC_FATAL));

    std::vector<tested_member> tested;
    call_context test_context{stuff_mode::test};
    test_context.tested = &tested;
    const std::string testing = "\f" + install_step_text(INSTALL_STEP_TEST) + "\n";
    if (archive_call(reader, dest.dir.c_str(), test_context, pattern_all, testing.c_str()).status !=
        STUFF_OK) {
        install_log("archive test: failed");
        front->fail(install_place::stream_block, plain(TEXT_ZUB_TESTBAD));
        finish(INSTALL_FAILED);
    }
    install_log("archive test: ok");
    front->say(install_place::stream_block, plain(TEXT_ZUB_ARCOK));
    const install_plan plan = plan_installation(dest, desc, tested);

    if (has_licence) {
        // The reader takes the pattern as a char*.
        std::string pattern_licence = desc.licence;
        const std::string unpacking = "\n\n" + install_step_text(INSTALL_STEP_LICENCE) + "\n";
        const stuff_result licence_unpacked = archive_call(reader, dest.dir.c_str(), {stuff_mode::extract},
                                                           pattern_licence.data(), unpacking.c_str());
        if (licence_unpacked.status != STUFF_OK || licence_unpacked.matched < 1) {
            install_log("licence: could not be unpacked");
            front->fail(install_place::stream_line, plain(TEXT_ZUB_ARCBAD));
            finish(INSTALL_FAILED);
        }

        if (!front->asks())
            licence_accepted_by_option(dest, desc);
        else
            licence_and_agreement(dest, desc);

        plat_unlink(dest_licence_path(dest, desc).c_str());
        install_log("licence: deleted");
    } else {
        install_log("licence: none");
    }

    unpacked_program program{};
    if (!desc.config_program.empty())
        util_path_join(program.wanted, sizeof program.wanted, dest.dir.c_str(), desc.config_program.c_str());
    std::vector<std::string> written;
    call_context unpack_context{stuff_mode::extract, note_unpacked, &program};
    unpack_context.written = &written;
    const std::string unpacking = "\n\n" + install_step_text(INSTALL_STEP_UNPACK) + "\n";
    const int unpacked =
        archive_call(reader, dest.dir.c_str(), unpack_context, pattern_all, unpacking.c_str()).status;
    if (unpacked != STUFF_OK) {
        install_log("unpacking: failed");
        front->fail(install_place::stream_block, plain(TEXT_ZUB_ARCBAD));
        front->pause_before_end();
        finish(INSTALL_FAILED);
    }
    install_log("unpacking: ok");

    reader.release();

    copy_supplied_files_logged(dest, desc, &written);
    if (!record_installation(dest, desc, plan, written)) {
        front->pause_before_end();
        finish(INSTALL_FAILED);
    }

    front->end_output();
    front->closing(text_of(TEXT_INST_END), dest.dir.c_str());
    install_log_installed(dest.dir.c_str());

    if (program.wanted[0] == '\0' || !is_regular_file(program.wanted)) {
        install_log("configuration program: none");
    } else if (program.path[0] == '\0') {
        install_log("configuration program: not started, this run did not unpack it");
    } else if (!front->asks() && !install_opts.run_config) {
        install_log("configuration program: not started (no --run-config)");
    } else if (!front->asks() || front->confirm(install_place::console, text_of(TEXT_STARTCFG))) {
        start_program(dest, program);
    } else {
        install_log("configuration program: declined");
    }

    change_drive_dir(dest.dir.c_str());
    finish(INSTALL_OK);
}
