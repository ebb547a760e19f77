// The checks of a medium's texts before it ships: its description
// (install.ini) and its language file, for every mistake the end user would
// otherwise meet in the dialogue.
#pragma once

#include <string>
#include <vector>

// One finding, printed as FILE:LINE: error: TEXT (or warning). line 0: the
// file as a whole (it is missing, say).
struct medium_diag {
    std::string file;
    int line;
    bool error;
    std::string text;
};

// Checks the description (when present) and the language file of the medium
// in folder DIR (the files the description names, else the defaults);
// appends what it finds. DIR is a host folder, or a DOS folder path ("A:\",
// "D:\MEDIUM") of the drives mapped now; a host folder outside every drive
// is mapped at a free letter for the rest of the run. file in each finding
// is DIR joined with the file's name. The language module's table is used
// for the check and reset afterwards (ml_reset): a program with texts of its
// own loads them again after the call. The reporter's sink is taken for the
// call and put back.
void medium_check_texts(const char *dir, std::vector<medium_diag> &out);
