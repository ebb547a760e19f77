// What dral-medium's check takes from the medium's texts: the diagnostics of
// the description and the language file, and the names the description
// gives (the licence, the configuration program, the supplied files).
#pragma once

#include <string>
#include <vector>

struct medium_diag {
    std::string file;
    int line;
    bool error;
    std::string text;
};

struct medium_names {
    std::string licence = "license.doc";
    std::string config_program = "dralcfg.exe";
    bool config_named = false;  // the description names it (else the installer's default)
    std::vector<std::string> supplied;  // the supplied files the description names
};

// Checks the texts of the medium folder dir into out, and fills *names.
void medium_texts_check(const std::string &dir, medium_names *names, std::vector<medium_diag> &out);
