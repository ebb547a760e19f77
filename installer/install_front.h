// The front ends of the installation sequence. The sequence (install_seq.cpp)
// holds the steps and their judgements once; how a step meets the user is
// the front end's: the screen dialogue, the unattended run (the options
// answer, nothing is asked), or the plain line dialogue (questions and texts
// as lines, for screen readers, serial consoles, dumb terminals and scripts).
#pragma once

#include <cstddef>
#include <string>

#include "installer/util_dest.h"

enum : int {
    // The destination field takes no more than a destination can hold, so
    // that whatever it takes can be used: DEST_MAX less the '\'
    // completion adds.
    INSTALL_DEST_WIDTH = DEST_MAX - 1,
};

// Where the sequence says a text. The screen dialogue gives each its place
// (a table in install_front.cpp); the line front ends write the texts one
// after another, as plain lines in the locale's character set.
enum class install_place {
    top,           // below the welcome box (the archive that cannot be read)
    field_reason,  // under the destination field, which asks again
    field_error,   // under the destination field, ending the run
    end,           // below the field, the run ending
    end_console,   // the same, through standard output
    console,       // standard output where the last text stopped
    stream,        // the output stream, as it stands
    stream_line,   // the output stream, after a line end
    stream_block,  // the output stream, between line ends
};

// What a line answer came to.
enum class install_answer { entered, given_up };

// The fields the sequence reads a line into.
enum class install_field { destination, agreement };

class install_front {
public:
    virtual ~install_front() = default;

    // A person answers the questions; false: the options do.
    virtual bool asks() const = 0;
    // The dialogue on the full screen; false: plain lines.
    virtual bool on_screen() const = 0;

    // Before the language: the screen with its title (code page 437), or
    // the console.
    virtual void begin(const std::string &title) = 0;
    // Chooses the language (ml_language): 1..255, or -1 after saying why
    // when none was chosen.
    virtual int ask_language() = 0;
    // The box of a language list (the welcome), waiting as the dialogue does.
    virtual void show_box(const char *key) = 0;

    // A text of the run (language text in code page 437), or one of a
    // failure that ends it (unattended: standard error).
    virtual void say(install_place where, const std::string &text) = 0;
    virtual void fail(install_place where, const std::string &text) = 0;

    // A question with answer letters (a language list of lines; answers
    // nullptr or empty: any key): the letter in upper case, KEY_ESC when the
    // user gave up, 0 for an extended key.
    virtual int ask(const char *const *lines, const char *answers) = 0;
    // Reads a line into value (code page 437, value_size bytes, at most
    // width characters), which holds the proposed text; question is asked
    // first (the destination's, or the agreement prompt).
    virtual install_answer read_line(install_field field, const std::string &question, char *value,
                                     std::size_t value_size, int width) = 0;
    // A text at its place, then a key to go on: false when the user gave up.
    virtual bool confirm(install_place where, const std::string &text) = 0;
    // Shows the licence file path (a DOS path): 0, or -1 with plat_errno
    // when it cannot be read.
    virtual int show_licence(const char *path) = 0;
    // The host folder the destination stands for, once it is taken.
    virtual void show_host_folder(const char *dest_dir) = 0;
    virtual void clear_host_folder() = 0;

    // The archive's progress: the output window opened and closed.
    virtual void begin_output() = 0;
    virtual void end_output() = 0;
    // After a failed unpack: the user reads what went wrong first.
    virtual void pause_before_end() = 0;
    // The closing text (code page 437, language text) and the destination
    // it went into.
    virtual void closing(const std::string &text, const char *dest_dir) = 0;
};

// The front end of this run, from the options: made at start-up.
install_front &install_front_for_run();
// Forgets the output window (install_reset's part; the window itself goes with
// the display's reset).
void install_front_reset();

// The language menu of the plain dialogue (an ml_chooser): the names as a
// numbered list, the first one the default that Enter takes.
int install_plain_language_menu(int count, const char *const *names);
