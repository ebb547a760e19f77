// The texts the installer needs from the language file (install_texts), and
// its own progress lines, which a language may give under keys of its own
// (install_steps): the language's text when it has one, else the English one.
// The framing around each (a cleared window, blank lines) stays the
// sequence's.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

// ---- the texts the language file must give ---------------------------------

// How a text is shown, which is what a medium's language file is checked
// against.
enum class install_text_use : uint8_t {
    format,    // formatted with the types given
    plain,     // shown as it stands
    report,    // the archive reader's: a severity letter first, then formatted; 0 silences it
    message,   // a list shown in a message box (the welcome)
    question,  // a list shown in a question box
};

// Every text the installer needs from the language file. The installer takes
// its own by these names (text_of, plain), so the types it formats one with
// are the ones the medium check holds the text to. The dialogue boxes, the
// language menu and the archive reader look theirs up by key themselves: the
// keys here must be theirs.
enum install_text_id : int {
    TEXT_SELECT_LANGUAGE,  // the language menu (ml)
    TEXT_WELCOME,
    TEXT_PLEASE_WAIT,  // the dialogue boxes (display)
    TEXT_PRESS_ENTER,  // the dialogue boxes, and the plain dialogue
    TEXT_ZUB_OPENERROR,
    TEXT_DIR_ASKDIR,
    TEXT_INST_ABORT,
    TEXT_DIREXISTS,
    TEXT_YESNOESC,
    TEXT_DRALDRV_INUSE,
    TEXT_DIR_CREATE_ERROR,
    TEXT_ZUB_ARCOK,
    TEXT_ZUB_TESTBAD,
    TEXT_ZUB_ARCBAD,
    TEXT_LIC_BAD,
    TEXT_LIC_PREREAD,
    TEXT_LIC_POSTREAD,
    TEXT_LIC_IAGREE,
    TEXT_LIC_BADAGREE,
    TEXT_INST_END,
    TEXT_STARTCFG,
    // the archive reader's messages
    TEXT_FILENAME2LONG,
    TEXT_METHOD_UNSUPP,
    TEXT_BADCREAT,
    TEXT_FILESHORT,
    TEXT_BADLHSIG,
    TEXT_LH2LONG,
    TEXT_UNKNHDRTYPE,
    TEXT_LHBADCRC,
    TEXT_DECOMP_INVDATA,
    TEXT_FILE2LONG,
    TEXT_FILEBADCRC,
    TEXT_COUNT
};

struct install_text {
    install_text_id id;  // its place in install_texts
    const char *key;     // in the language file
    install_text_use how;
    const char *types;  // what it is formatted with (ml_format.h)
};

inline constexpr install_text install_texts[] = {
    {TEXT_SELECT_LANGUAGE, "select_language", install_text_use::plain, ""},
    {TEXT_WELCOME, "welcome", install_text_use::message, ""},
    {TEXT_PLEASE_WAIT, "please_wait", install_text_use::plain, ""},
    {TEXT_PRESS_ENTER, "press_enter", install_text_use::plain, ""},
    {TEXT_ZUB_OPENERROR, "zub_openerror", install_text_use::format, "ss"},
    {TEXT_DIR_ASKDIR, "dir_askdir", install_text_use::format, ""},
    {TEXT_INST_ABORT, "inst_abort", install_text_use::format, ""},
    {TEXT_DIREXISTS, "direxists", install_text_use::question, ""},
    {TEXT_YESNOESC, "yesnoesc", install_text_use::plain, ""},
    {TEXT_DRALDRV_INUSE, "draldrv_inuse", install_text_use::question, ""},
    {TEXT_DIR_CREATE_ERROR, "dir_create_error", install_text_use::format, "s"},
    {TEXT_ZUB_ARCOK, "zub_arcok", install_text_use::plain, ""},
    {TEXT_ZUB_TESTBAD, "zub_testbad", install_text_use::plain, ""},
    {TEXT_ZUB_ARCBAD, "zub_arcbad", install_text_use::plain, ""},
    {TEXT_LIC_BAD, "lic_bad", install_text_use::format, ""},
    {TEXT_LIC_PREREAD, "lic_preread", install_text_use::format, ""},
    {TEXT_LIC_POSTREAD, "lic_postread", install_text_use::format, ""},
    {TEXT_LIC_IAGREE, "lic_iagree", install_text_use::plain, ""},
    {TEXT_LIC_BADAGREE, "lic_badagree", install_text_use::format, ""},
    {TEXT_INST_END, "inst_end", install_text_use::format, ""},
    {TEXT_STARTCFG, "startcfg", install_text_use::format, ""},
    {TEXT_FILENAME2LONG, "filename2long", install_text_use::report, ""},
    {TEXT_METHOD_UNSUPP, "method_unsupp", install_text_use::report, ""},
    {TEXT_BADCREAT, "badcreat", install_text_use::report, "ss"},
    {TEXT_FILESHORT, "fileshort", install_text_use::report, ""},
    {TEXT_BADLHSIG, "badlhsig", install_text_use::report, ""},
    {TEXT_LH2LONG, "lh2long", install_text_use::report, ""},
    {TEXT_UNKNHDRTYPE, "unknhdrtype", install_text_use::report, "d"},
    {TEXT_LHBADCRC, "lhbadcrc", install_text_use::report, ""},
    {TEXT_DECOMP_INVDATA, "decomp_invdata", install_text_use::report, ""},
    {TEXT_FILE2LONG, "file2long", install_text_use::report, "LL"},
    {TEXT_FILEBADCRC, "filebadcrc", install_text_use::report, ""},
};

constexpr bool install_texts_in_order()
{
    for (std::size_t i = 0; i < std::size(install_texts); i++) {
        if (static_cast<std::size_t>(install_texts[i].id) != i)
            return false;
    }
    return std::size(install_texts) == TEXT_COUNT;
}
static_assert(install_texts_in_order(), "install_texts has one record per install_text_id, in its order");

constexpr const char *install_key(install_text_id id)
{
    return install_texts[id].key;
}

// ---- the progress lines ------------------------------------------------------

struct install_step {
    const char *key;      // in the language file
    const char *types;    // what the line is formatted with (ml_format.h)
    const char *english;  // without a text of the language
};

enum : int {
    INSTALL_STEP_TEST,     // the archive test
    INSTALL_STEP_LICENCE,  // the licence's unpack
    INSTALL_STEP_UNPACK,   // the full unpack
    INSTALL_STEP_COPY,     // a supplied file: its name in upper case
    INSTALL_STEP_COPY_TO,  // a supplied file's copy: source, target
    INSTALL_STEP_COUNT,
};
extern const install_step install_steps[INSTALL_STEP_COUNT];

// text formatted against types (ml_vformat: a text whose conversions do not
// fit is shown as it stands), whole.
std::string install_vformat(const char *text, const char *types, va_list ap);

// The line of step (INSTALL_STEP_*) with its arguments, no line end.
std::string install_step_text(int step, ...);
