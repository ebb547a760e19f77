// The installation after the fact, from its manifest: --verify compares the
// tree with it, --repair unpacks again what differs, --uninstall removes
// what the installation wrote and the user did not change.
//
// Exit statuses: 0 the tree agrees (--verify), agrees afterwards
// (--repair), everything set out to be removed is gone (--uninstall); 1 a
// difference, or a step that failed; 2 no manifest (or one that cannot be
// read) in the destination.
#include "installer/install.h"
#include "installer/install_desc.h"
#include "installer/install_front.h"
#include "installer/install_manifest.h"
#include "installer/install_texts.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/stuff.h"
#include "display/disp.h"
#include "display/disp_dialog.h"
#include "installer/util_dest.h"
#include "ml/ml.h"
#include "platform/platform.h"
#include "util/util.h"

namespace {

enum : int { NO_MANIFEST = 2, ATTR_READ_ONLY = 0x01 };

void say(const std::string &text)
{
    const std::string host = plat_cp437_to_host(text);
    plat_stdout_write(host.data(), host.size());
}

// The destination given to the option in its one DOS form, and the host
// folder it stands for (without its closing '/').
struct maintained {
    dest_path dir;
    std::string host;
};

int resolve(const std::string &given, maintained *out, std::string *why)
{
    std::string dos = given;
    if (install_is_host_form(given) && plat_dos_path_of_host(plat_host_absolute(given).c_str(), &dos) != 0) {
        *why = given + ": " + plat_strerror(plat_errno);
        return -1;
    }
    std::string form;
    if (dest_path_make(dos.c_str(), &out->dir, &form) != 0 || !util_isdir(out->dir.c_str())) {
        *why = given + ": " + plat_strerror(out->dir.empty() ? plat_errno : ENOENT);
        return -1;
    }
    if (plat_host_path(out->dir.c_str(), &out->host) != 0)
        out->host = out->dir.c_str();
    while (out->host.size() > 1 && out->host.back() == '/')
        out->host.pop_back();
    return 0;
}

// A listed file as a person finds it on the host.
std::string host_name(const maintained &m, const std::string &name)
{
    std::string rel = name;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return m.host + (m.host == "/" ? "" : "/") + rel;
}

// The manifest of the destination given, or the status to end with after
// saying why there is none.
int load(maintained *where, manifest *m)
{
    std::string why;
    if (resolve(install_opts.maintain_dest, where, &why) != 0) {
        util_report("e%s\n", why.c_str());
        install_log("%s", why.c_str());
        return NO_MANIFEST;
    }
    switch (manifest_read(where->dir.c_str(), m, &why)) {
    case manifest_read_result::ok:
        return 0;
    case manifest_read_result::none:
        why = "no installation manifest (" + std::string(MANIFEST_NAME) + ") in " + where->host;
        break;
    case manifest_read_result::unreadable:
        why = host_name(*where, MANIFEST_NAME) + ": " + why;
        break;
    }
    util_report("e%s\n", why.c_str());
    install_log("%s", why.c_str());
    return NO_MANIFEST;
}

// A difference as a line in the manner of a package verifier: nine test
// columns (S size, M the read-only attribute, 5 the checksum; '.' passed,
// '?' not tested), the file's kind (c: a supplied file, the user's to
// change), then its path; a missing file says so in place of the columns.
std::string verify_line(const maintained &where, const manifest_diff &d)
{
    const char kind = d.file->supplied ? 'c' : ' ';
    std::string line;
    if (d.missing) {
        line = "missing  ";
    } else {
        line = d.size ? "S" : ".";
        line += d.read_only ? "M" : ".";
        line += d.crc ? "5" : ".";
        line += "??????";
    }
    line += std::string(" ") + kind + " " + host_name(where, d.file->name);
    if (d.missing && d.err != 0)
        line += std::string(" (") + plat_strerror(d.err) + ")";
    return line + "\n";
}

int verify()
{
    maintained where;
    manifest m;
    if (int status = load(&where, &m))
        return status;
    const std::vector<manifest_diff> diffs = manifest_compare(where.dir.c_str(), m);
    if (install_opts.json) {
        nlohmann::ordered_json doc;
        doc["destination"] = plat_cp437_to_utf8(where.dir.c_str());
        doc["host_folder"] = where.host;
        doc["files"] = m.files.size();
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const manifest_diff &d : diffs) {
            nlohmann::ordered_json e;
            e["name"] = plat_cp437_to_utf8(d.file->name);
            e["path"] = host_name(where, plat_cp437_to_utf8(d.file->name));
            e["missing"] = d.missing;
            e["size"] = d.size;
            e["crc32"] = d.crc;
            e["read_only"] = d.read_only;
            e["supplied"] = d.file->supplied;
            list.push_back(std::move(e));
        }
        doc["differences"] = std::move(list);
        const std::string text = doc.dump(2) + "\n";
        plat_stdout_write(text.data(), text.size());
    } else {
        for (const manifest_diff &d : diffs)
            say(verify_line(where, d));
    }
    install_log("verify %s: %zu of %zu files differ", where.dir.c_str(), diffs.size(), m.files.size());
    return diffs.empty() ? INSTALL_OK : INSTALL_FAILED;
}

// A member name as a pattern that matches it alone (wild.h).
std::string literal_pattern(const std::string &name)
{
    std::string pattern;
    for (char c : name) {
        if (c == '\\' || c == '*' || c == '?' || c == '[')
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

struct handle_owner {
    int h = -1;
    ~handle_owner()
    {
        if (h >= 0)
            plat_close(h);
    }
};

// The medium beside the program, under the names its description gives:
// install_dir and install_archive set, or false (said when loud) when the
// description or the paths cannot be used.
bool medium_paths(install_desc *desc, bool loud)
{
    std::string why;
    if (install_desc_load(install_folder_of(install_program_path()).c_str(), desc, &why) != 0) {
        if (loud)
            util_report("e%s\n", why.c_str());
        return false;
    }
    if (!install_medium_paths(install_program_path(), *desc)) {
        if (loud)
            util_report("ethe installer's own path is too long: %s\n", install_program_path());
        return false;
    }
    return true;
}

void repair_member_done(void *, const stuff_member_result &r)
{
    install_log_member(stuff_mode::extract, r);
}

int repair()
{
    maintained where;
    manifest m;
    if (int status = load(&where, &m))
        return status;
    const char *dest_dir = where.dir.c_str();
    std::vector<std::string> patterns;
    for (const manifest_diff &d : manifest_compare(dest_dir, m)) {
        say(verify_line(where, d));
        if (d.file->supplied)
            install_log("repair: %s is a supplied file, left as it is", d.file->name.c_str());
        else
            patterns.push_back(literal_pattern(d.file->name));
    }
    if (!patterns.empty()) {
        install_desc desc;
        if (!medium_paths(&desc, true))
            return INSTALL_FAILED;
        handle_owner archive;
        archive.h = plat_open(install_archive, PLAT_O_RDONLY);
        if (archive.h < 0) {
            util_report("e%s: %s\n", install_archive, plat_strerror(plat_errno));
            return INSTALL_FAILED;
        }
        std::vector<const char *> list;
        for (const std::string &p : patterns)
            list.push_back(p.c_str());
        stuff_call call;
        call.archive = install_archive;
        call.patterns = list.data();
        call.pattern_count = static_cast<int>(list.size());
        call.dest = dest_dir;
        call.archive_handle = archive.h;
        call.member_done = repair_member_done;
        call.name_in_reports = true;
        call.texts_shown = true;
        call.heading = false;
        // Tested first: a member that is damaged on the medium replaces nothing.
        call.mode = stuff_mode::test;
        const stuff_result tested = stuff_run(call);
        if (tested.status != STUFF_OK) {
            install_log("repair: the archive test failed");
            util_report("ethe members to repair do not test whole on the medium; nothing was replaced\n");
            return INSTALL_FAILED;
        }
        call.mode = stuff_mode::extract;
        if (stuff_run(call).status != STUFF_OK)
            install_log("repair: unpacking failed");
    }
    int left = 0;
    for (const manifest_diff &d : manifest_compare(dest_dir, m)) {
        if (d.file->supplied)
            continue;
        left++;
        util_report("e%s: still differs from the manifest\n", host_name(where, d.file->name).c_str());
    }
    install_log("repair %s: %zu unpacked again, %d still differ", dest_dir, patterns.size(), left);
    if (left == 0)
        say(patterns.empty()
                ? "Nothing to repair in " + where.host + "\n"
                : "Repaired " + std::to_string(patterns.size()) + " files in " + where.host + "\n");
    return left == 0 ? INSTALL_OK : INSTALL_FAILED;
}

// The question asked once before removing, in the language of the medium's
// language file when one is at hand (the language the installation was
// made in), else in English.
bool uninstall_confirmed(const maintained &where, const manifest &m, std::size_t removing,
                         std::size_t keeping)
{
    install_front &front = install_front_for_run();
    install_desc desc;
    const bool described = medium_paths(&desc, false);
    front.begin(desc.title);
    const char *yes_no = "YN\x1b";
    std::vector<std::string> lines;
    auto *language_file = static_cast<char *>(util_alloc(UTIL_PATH_SIZE, ALLOC_FATAL));
    bool have_texts = false;
    if (described &&
        util_path_join(language_file, UTIL_PATH_SIZE, install_dir, desc.languages.c_str()) == 0 &&
        plat_exists(language_file) == 1) {
        ml_language_file = language_file;
        if (ml_scanlanguages() == 0) {
            if (m.language >= 1 && m.language <= 255 && ml_language_names[m.language])
                ml_language = static_cast<int16_t>(m.language);
            have_texts = ml_language > 0 || front.ask_language() > 0;
        }
    } else {
        util_free(language_file);
    }
    if (have_texts && !ml_strmissing("uninst_ask") && !ml_strmissing(install_key(TEXT_YESNOESC))) {
        yes_no = ml_getstr(install_key(TEXT_YESNOESC));
        for (const char *const *l = ml_getstrlist("uninst_ask"); *l; l++)
            lines.push_back(*l);
    } else {
        lines = {"Remove Dral from this directory?", "Files changed since the installation are kept.", "",
                 "Remove it?  (Y)es / (N)o"};
    }
    const std::string counts = std::to_string(removing) + " files, " + std::to_string(keeping) + " kept";
    lines.insert(lines.begin(), {std::string(where.dir.c_str()), counts, ""});
    std::vector<const char *> list;
    for (const std::string &l : lines)
        list.push_back(l.c_str());
    list.push_back(nullptr);
    const int key = front.ask(list.data(), yes_no);
    const int yes = disp_upper(static_cast<unsigned char>(yes_no[0]));
    if (front.on_screen())
        plat_screen_restore();
    return yes != 0 && key == yes;
}

// Removes one listed file: its read-only attribute, which the installation
// gave it, is taken away first.
int remove_file(const std::string &path)
{
    unsigned attr = 0;
    if (plat_getattr(path.c_str(), &attr) == 0 && (attr & ATTR_READ_ONLY) != 0)
        plat_setattr(path.c_str(), attr & ~static_cast<unsigned>(ATTR_READ_ONLY));
    return plat_unlink(path.c_str());
}

int uninstall()
{
    maintained where;
    manifest m;
    if (int status = load(&where, &m))
        return status;
    const std::string dest_dir = where.dir.c_str();

    std::vector<const manifest_file *> remove, keep;
    for (const manifest_file &f : m.files) {
        const manifest_diff d = manifest_compare_file(dest_dir.c_str(), f);
        if (d.missing && d.err == 0)
            continue;
        (d.changed() && !install_opts.purge ? keep : remove).push_back(&f);
    }
    if (!install_opts.unattended && !uninstall_confirmed(where, m, remove.size(), keep.size())) {
        install_log("uninstall %s: declined", dest_dir.c_str());
        say("Nothing was removed.\n");
        return INSTALL_OK;
    }

    std::vector<const manifest_file *> stuck;
    for (const manifest_file *f : remove) {
        if (remove_file(dest_dir + f->name) != 0) {
            util_report("e%s: cannot be removed: %s\n", host_name(where, f->name).c_str(),
                        plat_strerror(plat_errno));
            stuck.push_back(f);
            continue;
        }
        install_log("uninstall: %s removed", f->name.c_str());
    }
    int failed = static_cast<int>(stuck.size());
    for (const manifest_file *f : keep) {
        say(host_name(where, f->name) + ": changed since the installation, kept; " +
            "dral-install --uninstall " + where.host + " --purge removes it too\n");
        install_log("uninstall: %s changed since the installation, kept", f->name.c_str());
    }

    // Folders deepest first, each only when empty; the destination itself
    // after the manifest.
    std::vector<std::string> folders = m.folders;
    std::sort(folders.begin(), folders.end(), [](const std::string &a, const std::string &b) {
        return std::count(a.begin(), a.end(), '\\') > std::count(b.begin(), b.end(), '\\');
    });
    std::vector<std::string> folders_left;
    for (const std::string &d : folders) {
        if (d.empty() || !util_isdir((dest_dir + d).c_str()))
            continue;
        if (plat_rmdir((dest_dir + d).c_str()) != 0)
            folders_left.push_back(d);
    }

    // While files stay, so does a manifest that lists them, so that a run
    // with --purge can still find them.
    if (!keep.empty() || !stuck.empty()) {
        manifest rest = m;
        rest.files.clear();
        for (const manifest_file *f : keep)
            rest.files.push_back(*f);
        for (const manifest_file *f : stuck)
            rest.files.push_back(*f);
        rest.folders = folders_left;
        if (std::find(m.folders.begin(), m.folders.end(), "") != m.folders.end())
            rest.folders.push_back("");
        if (manifest_write(dest_dir.c_str(), rest) != 0) {
            util_report("e%s: cannot be written: %s\n", host_name(where, MANIFEST_NAME).c_str(),
                        plat_strerror(plat_errno));
            failed++;
        }
    } else if (plat_unlink((dest_dir + MANIFEST_NAME).c_str()) != 0) {
        util_report("e%s: cannot be removed: %s\n", host_name(where, MANIFEST_NAME).c_str(),
                    plat_strerror(plat_errno));
        failed++;
    } else if (std::find(m.folders.begin(), m.folders.end(), "") != m.folders.end()) {
        std::string folder = dest_dir;
        folder.pop_back();
        plat_rmdir(folder.c_str());
    }
    install_log("uninstall %s: %zu removed, %zu kept, %zu failed", dest_dir.c_str(),
                remove.size() - stuck.size(), keep.size(), stuck.size());
    say("Removed " + std::to_string(remove.size() - stuck.size()) + " files from " + where.host +
        (keep.empty() ? "" : "; " + std::to_string(keep.size()) + " kept") + "\n");
    return failed == 0 ? INSTALL_OK : INSTALL_FAILED;
}

}  // namespace

int install_maintain()
{
    switch (install_opts.maintain) {
    case install_options::maintenance::verify:
        return verify();
    case install_options::maintenance::repair:
        return repair();
    case install_options::maintenance::uninstall:
        return uninstall();
    case install_options::maintenance::none:
        break;
    }
    return INSTALL_USAGE;
}
