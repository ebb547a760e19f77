// The record of what an installation wrote: the manifest, kept in the
// destination under MANIFEST_NAME, and the comparison of a tree with it
// that --verify, --repair and --uninstall are made of.
//
// It lives in the destination because it describes that tree and nothing
// else: it goes wherever the tree is mapped or moved, it needs no state
// folder per user (root and users install alike), and a reinstall over the
// same destination replaces it with one that lists what both runs wrote
// and what the earlier one left unchanged. No member may use its name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One level in the destination; an archive that holds a member of this name
// is refused before anything is written.
inline constexpr char MANIFEST_NAME[] = "dral-install.json";

// A file as installed. name is relative to the destination, DOS form with
// '\' between levels (code page 437).
struct manifest_file {
    std::string name;
    uint32_t size = 0;
    uint32_t crc = 0;
    uint16_t date = 0, time = 0;  // DOS date and time
    unsigned attr = 0;            // DOS attribute byte (read-only 0x01)
    bool supplied = false;        // a supplied file, the user's to change
};

struct manifest {
    std::string installer_version;
    std::string product_version;  // empty: not known
    std::string medium;           // host folder
    std::string dest;             // DOS form, closing '\'
    std::string host;             // the host folder dest stood for
    std::string time;             // UTC, "2026-01-31T23:59:58Z"
    int language = 0;             // of the language file; 0: none chosen
    std::vector<manifest_file> files;
    // Folders the installation made (relative, '\' between levels; "" is
    // the destination itself), so that only those are removed again.
    std::vector<std::string> folders;
};

// *out from the file dir + name as it stands: size, CRC-32, time and
// attributes. 0, or -1 with plat_errno.
int manifest_entry_of(const char *dest_dir, const std::string &name, manifest_file *out);

// Writes the manifest into dest_dir whole or not at all (a new file put in
// place of the old one). 0, or -1 with plat_errno.
int manifest_write(const char *dest_dir, const manifest &m);

enum class manifest_read_result { ok, none, unreadable };
// Reads dest_dir's manifest; unreadable with a one-line reason in *why.
manifest_read_result manifest_read(const char *dest_dir, manifest *m, std::string *why);

// How a listed file differs from the tree.
struct manifest_diff {
    const manifest_file *file;
    bool missing = false;
    bool size = false;
    bool crc = false;
    bool read_only = false;
    int err = 0;  // missing: why it could not be read (0: not there)
    bool changed() const { return missing || size || crc || read_only; }
};
// Every listed file that differs, in the manifest's order.
std::vector<manifest_diff> manifest_compare(const char *dest_dir, const manifest &m);
// One file compared; diff.changed() false when it agrees.
manifest_diff manifest_compare_file(const char *dest_dir, const manifest_file &f);
