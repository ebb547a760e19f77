// The medium description: the optional file install.ini beside the language
// file, which names the product the medium installs (its title, proposed
// destination, the files on the medium and in the product the installer
// treats specially). Read once at start-up into an install_desc that is then
// passed to whoever needs it; without the file, and for each key it leaves
// out, the record keeps the installer's own product.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The description's name on the medium, beside the language file.
#define INSTALL_DESC_FILE "install.ini"

enum : int {
    // The title header's width: a box of 80 columns, its edges and a blank
    // either side.
    INSTALL_TITLE_WIDTH = 76,
};

// Every name is a DOS name in code page 437 (one level, no path). The
// defaults are the installer's own product: this is their one place.
struct install_desc {
    std::string title = "Dral (R) Installation";  // code page 437, at most INSTALL_TITLE_WIDTH
    std::string destination = "C:\\DRAL";         // proposed; an absolute DOS path
    std::string archive = "DRALDATA.ZUB";         // on the medium
    std::string languages = "install.ml";         // on the medium
    std::string licence = "license.doc";          // the member agreed to; empty: no licence step
    std::string config_program = "dralcfg.exe";   // offered at the end; empty: none
    // Copied from the medium unless the destination has them, in this order.
    std::vector<std::string> supplied = {"profile", "factory"};
    // Product files that must not be in use in an existing destination.
    std::vector<std::string> drivers = {"dral.drv", "dral20.drv", "drald2.exe", "draldnt.exe"};
    std::string version;  // the product's (UTF-8); empty: not given
};

// One thing wrong in a description: its line (1 on), the key or section it
// is about (empty: the line as a whole) and what is wrong.
struct install_desc_problem {
    int line;
    std::string key;
    std::string text;
};

// Reads text (the file's bytes, UTF-8) over *desc, which holds the defaults
// to keep for the keys it leaves out, and appends every problem found, in
// line order. True when there was none.
bool install_desc_parse(std::string_view text, install_desc *desc,
                        std::vector<install_desc_problem> *problems);

// A problem as it is printed: "install.ini:3: title: ...".
std::string install_desc_message(const install_desc_problem &p);

// The whole of the file path (a DOS path) into *out: 0, or -1 with plat_errno
// set (ENOENT: there is none).
int install_read_file(const char *path, std::string *out);

// The description of the medium in dir (a DOS folder path ending in '\' or
// ':', or empty: the current directory) into *desc: 0 with the defaults when
// there is no file; -1 when there is one the installer cannot use, with the
// first problem in *why as install_desc_message gives it.
int install_desc_load(const char *dir, install_desc *desc, std::string *why);
