// The input field: its keys, the first-key rule, insert and overwrite, the
// number types, the navigation results of 'C' and what it leaves on screen.
#include "tests/display/dialog_test_util.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint8_t FILL = 0xB0;

struct key_case {
    const char *name;
    const char *initial;
    int width;
    std::vector<int> keys;  // the last one ends the input
    int result;
    const char *stored;     // the caller's text afterwards
};

// ctest lists a case by its name rather than by its bytes.
void PrintTo(const key_case &c, std::ostream *os) { *os << c.name; }

const key_case KEY_CASES[] = {
    {"typing first replaces", "C:\\DRAL", 70, {'D', KEY_ENTER}, 1, "D"},
    {"end then typing appends", "C:\\DRAL", 70, {KEY_END, '1', KEY_ENTER}, 1, "C:\\DRAL1"},
    {"enter keeps the initial value", "C:\\DRAL", 70, {KEY_ENTER}, 1, "C:\\DRAL"},
    {"esc stores nothing", "C:\\DRAL", 70, {'x', 'y', KEY_ESC}, 0, "C:\\DRAL"},
    {"ctrl-y empties", "C:\\DRAL", 70, {KEY_CTRL_Y, KEY_ENTER}, 1, ""},
    {"an ignored key still empties first", "C:\\DRAL", 70, {0x3B00, KEY_ENTER}, 1, ""},
    {"home and right edit in place", "C:\\DRAL", 70, {KEY_RIGHT, KEY_RIGHT, 'X', KEY_ENTER}, 1, "C:X\\DRAL"},
    {"right stops at the end", "ab", 70, {KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, 'c', KEY_ENTER}, 1, "abc"},
    {"left stops at the start", "ab", 70, {KEY_LEFT, KEY_LEFT, 'c', KEY_ENTER}, 1, "cab"},
    {"home after end", "ab", 70, {KEY_END, KEY_HOME, 'c', KEY_ENTER}, 1, "cab"},
    {"backspace at 0 does nothing", "C:\\DRAL", 70, {KEY_BACKSPACE, KEY_ENTER}, 1, "C:\\DRAL"},
    {"backspace removes the left character", "C:\\DRAL", 70, {KEY_END, KEY_BACKSPACE, KEY_ENTER}, 1, "C:\\DRA"},
    {"delete at the end does nothing", "C:\\DRAL", 70, {KEY_END, KEY_DELETE, KEY_ENTER}, 1, "C:\\DRAL"},
    {"delete closes up", "C:\\DRAL", 70, {KEY_DELETE, KEY_DELETE, KEY_ENTER}, 1, "\\DRAL"},
    {"ctrl-end cuts at the position", "C:\\DRAL", 70, {KEY_RIGHT, KEY_RIGHT, KEY_CTRL_END, KEY_ENTER}, 1, "C:"},
    {"overwrite replaces", "C:\\DRAL", 70, {KEY_INSERT, 'D', KEY_ENTER}, 1, "D:\\DRAL"},
    {"overwrite at the end grows", "ab", 70, {KEY_END, KEY_INSERT, 'c', 'd', KEY_ENTER}, 1, "abcd"},
    {"insert toggles back", "ab", 70, {KEY_INSERT, KEY_INSERT, 'c', KEY_ENTER}, 1, "cab"},
    {"insert into a full field drops the last", "abcde", 5, {KEY_HOME, 'X', KEY_ENTER}, 1, "Xabcd"},
    {"typing at the width changes nothing", "abcde", 5, {KEY_END, 'X', KEY_ENTER}, 1, "abcde"},
    {"overwrite at the width changes nothing", "abcde", 5, {KEY_END, KEY_INSERT, 'X', KEY_ENTER}, 1, "abcde"},
    {"typing stops at the width", "", 3, {'a', 'b', 'c', 'd', KEY_ENTER}, 1, "abc"},
    {"width 0 keeps the initial text", "C:\\DRAL", 0, {KEY_ENTER}, 1, "C:\\DRAL"},
    {"navigation keys do nothing without C", "ab", 70,
     {KEY_UP, KEY_SHIFT_TAB, KEY_TAB, KEY_DOWN, KEY_PGUP, KEY_PGDN, KEY_F9, KEY_F10, 'c', KEY_ENTER}, 1, "cab"},
    {"a long initial text is kept whole", "abcdefghij", 5, {KEY_ENTER}, 1, "abcdefghij"},
    {"inserting into a long text cuts it to the width", "abcdefghij", 5, {KEY_HOME, 'X', KEY_ENTER}, 1, "Xabcd"},
};

class InputKeys : public DialogTest, public ::testing::WithParamInterface<key_case> {};

TEST_P(InputKeys, ResultAndStoredText)
{
    const key_case &c = GetParam();
    char value[80];
    std::strcpy(value, c.initial);
    for (int k : c.keys)
        plat_mem_push_key(k);
    disp_setcursor(5, 5);
    EXPECT_EQ(disp_input("s", value, sizeof value, c.width), c.result);
    EXPECT_STREQ(value, c.stored);
}

INSTANTIATE_TEST_SUITE_P(Text, InputKeys, ::testing::ValuesIn(KEY_CASES), [](const auto &p) {
    std::string n = p.param.name;
    for (char &ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
});

// A character the field cannot take, or one it pushes past its end, rings
// the bell once: a paste cut short is heard, an edit within the width is not.
TEST_F(DialogTest, InputRingsForEachCharacterItCannotKeep)
{
    const struct {
        const char *initial;
        int width;
        std::vector<int> keys;
        int bells;
        const char *stored;
    } cases[] = {
        {"", 3, {'a', 'b', 'c', KEY_ENTER}, 0, "abc"},
        {"", 3, {'a', 'b', 'c', 'd', 'e', KEY_ENTER}, 2, "abc"},
        {"abcde", 5, {KEY_HOME, 'X', 'Y', KEY_ENTER}, 2, "XYabc"},
        {"abcde", 5, {KEY_END, KEY_INSERT, 'X', KEY_ENTER}, 1, "abcde"},
        {"abcde", 5, {KEY_HOME, KEY_INSERT, 'X', KEY_ENTER}, 0, "Xbcde"},
        {"abcde", 5, {KEY_END, KEY_BACKSPACE, 'X', KEY_ENTER}, 0, "abcdX"},
    };
    for (const auto &c : cases) {
        char value[80];
        std::strcpy(value, c.initial);
        for (int k : c.keys)
            plat_mem_push_key(k);
        const int before = plat_mem_bells();
        disp_setcursor(5, 5);
        EXPECT_EQ(disp_input("s", value, sizeof value, c.width), DISP_INPUT_ENTER);
        EXPECT_STREQ(value, c.stored);
        EXPECT_EQ(plat_mem_bells() - before, c.bells) << c.stored;
    }
}

// The destination's field ('P') takes only what a DOS path holds. A refused
// key, and in any field a character code page 437 has not, rings the bell
// and changes nothing: not even the emptying the first key typed brings.
TEST_F(DialogTest, InputRefusedKeysRingAndChangeNothing)
{
    struct refusal_case {
        const char *name;
        const char *type;
        std::vector<int> keys;  // the last one ends the input
        const char *stored;
        int bells;
    };
    const refusal_case cases[] = {
        {"ctrl-a, ctrl-u, ctrl-w", "Ps", {1, 21, 23, KEY_ENTER}, "C:\\DRAL", 3},
        {"wildcards, redirection, quote", "Ps", {'*', '?', '<', '>', '|', '"', KEY_ENTER}, "C:\\DRAL", 6},
        {"the next key is still the first", "Ps", {1, '*', 'D', KEY_ENTER}, "D", 2},
        {"within the text", "Ps", {KEY_END, '*', 'x', 0x7F, KEY_ENTER}, "C:\\DRALx", 2},
        {"a colon after a drive letter", "Ps", {'D', ':', '\\', 'A', ':', KEY_ENTER}, "D:\\A", 1},
        {"a colon first", "Ps", {':', KEY_ENTER}, "C:\\DRAL", 1},
        {"a colon after no letter", "Ps", {'1', ':', KEY_ENTER}, "1", 1},
        {"what a path holds", "Ps", {'D', ':', '/', 'a', ' ', 'b', '.', '\\', 0x9A, KEY_ENTER}, "D:/a b.\\\x9A", 0},
        {"other extended keys as ever", "Ps", {0x3B00, KEY_ENTER}, "", 0},
        {"untypable in a path", "Ps", {KEY_UNTYPABLE, KEY_END, KEY_UNTYPABLE, KEY_ENTER}, "C:\\DRAL", 2},
        {"untypable in any text", "s", {KEY_UNTYPABLE, KEY_ENTER}, "C:\\DRAL", 1},
        {"any text takes the rest", "s", {1, '*', KEY_ENTER}, "\x01*", 0},
    };
    for (const refusal_case &c : cases) {
        SCOPED_TRACE(c.name);
        char value[80] = "C:\\DRAL";
        plat_mem_clear_output();
        for (int k : c.keys)
            plat_mem_push_key(k);
        disp_setcursor(5, 5);
        EXPECT_EQ(disp_input(c.type, value, sizeof value, 20), DISP_INPUT_ENTER);
        EXPECT_STREQ(value, c.stored);
        EXPECT_EQ(plat_mem_bells(), c.bells);
    }

    // While editing, the refused keys leave the field as it was drawn.
    char value[80] = "C:\\DRAL";
    keys({1, '*', KEY_UNTYPABLE});
    disp_setcursor(5, 5);
    run_out_of_keys([&] { disp_input("Ps", value, sizeof value, 20); });
    EXPECT_EQ(text_at(5, 5, 8), "C:\\DRAL\xB0");
    expect_visible(5, 5);
}

struct nav_case {
    int key;
    int result;
    bool stored;
};

TEST_F(DialogTest, InputNavigationKeysEndAFieldWithC)
{
    const nav_case cases[] = {
        {KEY_UP, DISP_INPUT_UP, true},     {KEY_SHIFT_TAB, DISP_INPUT_UP, true},
        {KEY_TAB, DISP_INPUT_DOWN, true},  {KEY_DOWN, DISP_INPUT_DOWN, true},
        {KEY_PGUP, DISP_INPUT_PGUP, true}, {KEY_PGDN, DISP_INPUT_PGDN, true},
        {KEY_F9, DISP_INPUT_F9, false},    {KEY_F10, DISP_INPUT_F10, true},
        {KEY_ESC, DISP_INPUT_ESC, false},  {KEY_ENTER, DISP_INPUT_ENTER, true},
    };
    for (const nav_case &c : cases) {
        char value[80] = "old";
        keys({'n', 'e', 'w', c.key});
        disp_setcursor(5, 0);
        EXPECT_EQ(disp_input("Cs", value, sizeof value, 20), c.result) << c.key;
        EXPECT_STREQ(value, c.stored ? "new" : "old") << c.key;
    }
}

TEST_F(DialogTest, InputFieldWhileEditing)
{
    char value[80] = "C:\\DRAL";
    disp_setcursor(5, 5);
    run_out_of_keys([&] { disp_input("s", value, sizeof value, 70); });
    // Text, then the fill character up to the width, all in colour 4.
    EXPECT_EQ(text_at(5, 5, 7), "C:\\DRAL");
    for (int c = 12; c < 75; ++c)
        EXPECT_EQ(uint8_t(ch(5, c)), FILL) << c;
    for (int c = 5; c < 75; ++c)
        EXPECT_EQ(attr(5, c), 0x70) << c;
    EXPECT_EQ(ch(5, 75), ' ');
    EXPECT_EQ(attr(5, 75), 0x07);
    expect_cursor(5, 5);
    expect_visible(5, 5);
}

TEST_F(DialogTest, InputShowsEachEditAndMovesTheCursor)
{
    char value[80] = "C:\\DRAL";
    keys({'D'});
    disp_setcursor(5, 5);
    run_out_of_keys([&] { disp_input("s", value, sizeof value, 70); });
    EXPECT_EQ(ch(5, 5), 'D');
    for (int c = 6; c < 75; ++c)
        EXPECT_EQ(uint8_t(ch(5, c)), FILL) << c;
    expect_visible(5, 6);

    // Delete rewrites the rest of the text and one fill character after it.
    keys({KEY_HOME, KEY_DELETE});
    disp_setcursor(6, 0);
    run_out_of_keys([&] { disp_input("s", value, sizeof value, 10); });
    EXPECT_EQ(text_at(6, 0, 6), ":\\DRAL");
    EXPECT_EQ(uint8_t(ch(6, 6)), FILL);
    expect_visible(6, 0);

    // Overwrite writes only the replaced character.
    keys({KEY_RIGHT, KEY_INSERT, 'X'});
    disp_setcursor(7, 0);
    run_out_of_keys([&] { disp_input("s", value, sizeof value, 10); });
    EXPECT_EQ(text_at(7, 0, 7), "CX\\DRAL");
    expect_visible(7, 2);
}

TEST_F(DialogTest, InputFinalRedrawInColour11)
{
    for (int last : {KEY_ENTER, KEY_ESC}) {
        char value[80] = "C:\\DRAL";
        keys({KEY_END, KEY_BACKSPACE, KEY_BACKSPACE, last});
        disp_setcursor(5, 5);
        disp_input("s", value, sizeof value, 10);
        // Also after Esc the field shows the edited text; the fill is gone.
        EXPECT_EQ(text_at(5, 5, 10), "C:\\DR     ");
        for (int c = 5; c < 15; ++c)
            EXPECT_EQ(attr(5, c), 0x0E) << c;
        EXPECT_EQ(attr(5, 15), 0x07);
        EXPECT_EQ(disp_getattr(), 0x0E);
        expect_cursor(5, 5);
    }
}

TEST_F(DialogTest, InputWritesNothingOutsideItsField)
{
    fill_pattern();
    const std::string before = cells();
    char value[80] = "abcdefghijklmnop";
    // A long initial text in a short field, then every kind of edit, and
    // characters the screen writer would act on (line feed, form feed).
    keys({KEY_END, KEY_LEFT, KEY_DELETE, KEY_HOME, 'x', 10, 12, 9, KEY_CTRL_END, KEY_INSERT, 'y', KEY_ENTER});
    disp_setcursor(10, 20);
    EXPECT_EQ(disp_input("s", value, sizeof value, 6), DISP_INPUT_ENTER);
    // Expected: the screen as before, but the field's own cells as they are.
    std::string expected = before;
    const std::string now = cells();
    for (int c = 20; c < 26; ++c) {
        const std::size_t i = static_cast<std::size_t>(10 * 80 + c) * 2;
        expected[i] = now[i];
        expected[i + 1] = now[i + 1];
    }
    expect_cells(expected);
    // Line feed and form feed are kept in the text but shown as blanks.
    EXPECT_EQ(text_at(10, 20, 6), "x  y  ");
    EXPECT_STREQ(value, "x\n\fy");
}

// A field that runs past the right edge is drawn up to it, but still takes as
// many characters as the caller asked for: the text scrolls within the cells
// that show, and nothing lands on the next row.
TEST_F(DialogTest, InputFieldPastTheRightEdgeScrollsAndTakesItsWidth)
{
    fill_pattern();
    const std::string below = row(11);
    char value[80] = "";
    keys({'I', ' ', 'a', 'g', 'r', 'e', 'e'});
    disp_setcursor(10, 75);
    run_out_of_keys([&] { disp_input("s", value, sizeof value, 7); });
    EXPECT_EQ(text_at(10, 75, 5), "agree") << "the view follows the cursor";
    expect_visible(10, 79);
    EXPECT_EQ(row(11), below);

    keys({'I', ' ', 'a', 'g', 'r', 'e', 'e', 'X', KEY_HOME});
    disp_setcursor(10, 75);
    run_out_of_keys([&] { disp_input("s", value, sizeof value, 7); });
    EXPECT_EQ(text_at(10, 75, 5), "I agr") << "Home scrolls back";
    expect_visible(10, 75);

    keys({'I', ' ', 'a', 'g', 'r', 'e', 'e', KEY_LEFT, KEY_LEFT, KEY_BACKSPACE, KEY_ENTER});
    disp_setcursor(10, 75);
    EXPECT_EQ(disp_input("s", value, sizeof value, 7), DISP_INPUT_ENTER);
    EXPECT_STREQ(value, "I agee");
    EXPECT_EQ(text_at(10, 75, 5), "I age") << "the ended field shows its text from the start";
    EXPECT_EQ(row(11), below);

    // A field of 20 in the last 4 columns: every typed character is kept.
    keys({'a', 'b', 'c', 'd', 'e', 'f', 'g'});
    disp_setcursor(10, 76);
    run_out_of_keys([&] { disp_input("s", value, sizeof value, 20); });
    EXPECT_EQ(text_at(10, 76, 3), "efg");
    EXPECT_EQ(uint8_t(ch(10, 79)), FILL);
    expect_visible(10, 79);
    EXPECT_EQ(row(11), below);
}

TEST_F(DialogTest, InputTextNeverExceedsTheCallersVariable)
{
    char value[4] = "ab";
    keys({'w', 'x', 'y', 'z', KEY_ENTER});
    disp_setcursor(5, 0);
    EXPECT_EQ(disp_input("s", value, sizeof value, 70), DISP_INPUT_ENTER);
    EXPECT_STREQ(value, "wxy");
}

TEST_F(DialogTest, InputHexadecimalField)
{
    uint16_t v = 0x1A;
    keys({KEY_END});
    disp_setcursor(5, 0);
    run_out_of_keys([&] { disp_input("x", &v, sizeof v, 8); });
    EXPECT_EQ(text_at(5, 0, 2), "1a");

    // Letters a to f in either case and digits; g is ignored.
    keys({'a', 'F', 'g', '9', KEY_ENTER});
    disp_setcursor(5, 0);
    EXPECT_EQ(disp_input("x", &v, sizeof v, 8), DISP_INPUT_ENTER);
    EXPECT_EQ(v, 0xAF9);

    uint32_t w = 0xDEADBEEF;
    keys({KEY_ENTER});
    disp_setcursor(5, 0);
    EXPECT_EQ(disp_input("lx", &w, sizeof w, 8), DISP_INPUT_ENTER);
    EXPECT_EQ(w, 0xDEADBEEFu);
    EXPECT_EQ(text_at(5, 0, 8), "deadbeef");
}

TEST_F(DialogTest, InputDecimalFields)
{
    int16_t v = 7;
    keys({'-', '1', 'a', '2', KEY_ENTER});  // no minus sign, no letters
    disp_setcursor(5, 0);
    EXPECT_EQ(disp_input("i", &v, sizeof v, 8), DISP_INPUT_ENTER);
    EXPECT_EQ(v, 12);

    // A negative value is shown with its sign and kept by Enter.
    v = -5;
    keys({KEY_ENTER});
    EXPECT_EQ(disp_input("u", &v, sizeof v, 8), DISP_INPUT_ENTER);
    EXPECT_EQ(v, -5);
    EXPECT_EQ(text_at(5, 0, 2), "-5");

    int32_t w = 0;
    keys({'1', '2', '3', '4', '5', '6', '7', KEY_ENTER});
    EXPECT_EQ(disp_input("li", &w, sizeof w, 8), DISP_INPUT_ENTER);
    EXPECT_EQ(w, 1234567);

    // 'h' after 'l' makes it 16-bit again; the value wraps in 16 bits.
    int32_t both = 0;
    keys({'7', '0', '0', '0', '0', KEY_ESC});
    EXPECT_EQ(disp_input("lhi", &both, sizeof both, 8), DISP_INPUT_ESC);
    uint16_t h = 0;
    keys({'7', '0', '0', '0', '0', KEY_ENTER});
    EXPECT_EQ(disp_input("lhu", &h, sizeof h, 8), DISP_INPUT_ENTER);
    EXPECT_EQ(h, uint16_t(70000));
}

TEST_F(DialogTest, InputNumberVariableTooSmallStops)
{
    uint16_t v = 0;
    disp_setcursor(5, 0);
    try {
        disp_input("lx", &v, sizeof v, 8);
        ADD_FAILURE() << "no stop";
    } catch (const plat_exit_called &e) {
        EXPECT_EQ(e.status, 255);
    }
}

}  // namespace
