// The line editor driven by scripted keys, as tables: a starting text, the
// keys, and what the field holds afterwards, where its cursor stands and
// which mode it is in. Expected values are worked out by hand from the
// editing rules (overwrite, insert, delete closing up, the grabbed word's
// paste that keeps the cell after it, a text longer than its field shown
// in part with marks at its edges).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_tools.h"
#include "popup_fixture.h"
#include "platform/console/console.h"
#include "platform/console/key_names.h"
#include "platform/console/keyboard.h"
#include "platform/console/keys_in.h"
#include "platform/console/speaker.h"
#include "platform/console/text.h"
#include "popup/win/edit.h"
#include "popup/win/model.h"

using namespace tl;
using tl::test::K;
using tl::test::st;

namespace {

// The same keys as events; a character beyond ASCII in quotes is one key,
// as the keyboard delivers it.
std::vector<KeyEvent> KE(const std::string& script)
{
    std::vector<KeyEvent> out;
    size_t i = 0;
    while (i < script.size()) {
        if (script[i] == ' ') {
            ++i;
            continue;
        }
        // A quoted run is taken character by character and needs its closing quote, which `find`
        // must reach before the decoding starts. A quote itself cannot be typed this way, but a
        // blank inside the quotes can.
        if (script[i] == '\'') {
            size_t e = script.find('\'', i + 1);
            for (size_t j = i + 1; j < e;) {
                U8Char c = u8_next(script, j);
                // ASCII goes through the keyboard's own mapping; anything above travels as one
                // KIN_CHAR event with its code point. The bytes C3 A9 thus give a single event for
                // U+00E9, and j moves on by 2.
                if (c.cp < 0x80)
                    out.push_back(kin_ascii_key(static_cast<uint8_t>(c.cp)));
                else
                    out.push_back(KeyEvent{KIN_CHAR, 0, c.cp});
                j += static_cast<size_t>(c.len);
            }
            i = e + 1;
            continue;
        }
        size_t e = script.find(' ', i);
        std::string name = script.substr(i, e == std::string::npos ? std::string::npos : e - i);
        // Outside quotes a word runs to the next blank and is looked up by K on its own. K returns
        // a list, so every code in it becomes an event.
        for (uint16_t code : K(name))
            out.push_back(KeyEvent{code, 0, 0});
        // Without a further blank the script is finished. Otherwise i stops on the blank itself,
        // which the first test of the loop then skips.
        i = e == std::string::npos ? script.size() : e;
    }
    return out;
}

// Screen position of the field. Row 24 lies below rows 1-22, where the grab cursor moves, so a
// field being edited does not overwrite what the grab tests copy.
constexpr int LEFT = 10, ROW = 24;

struct Shapes {
    std::vector<std::pair<int, int>> seen;  // cursor start/end line at each key
} shapes;
// Runs as the editor waits for a key, before that key takes effect: entry 0 is the state before
// the first key, entry 1 the state the first key left.
void take_shape() { shapes.seen.push_back({con.cur_start, con.cur_end}); }

class Edit : public ::testing::Test {
protected:
    void SetUp() override
    {
        st = Popup{};
        con_reset();
        spk_fake(true);
        spk_reset();
        shapes.seen.clear();
        edit_set_key_hook(take_shape);
    }
    void TearDown() override { edit_set_key_hook(nullptr); }

    // Edits `text` in a field of w columns; the cursor column (0-based, in
    // the field) is read where the editor left it.
    EditEnd run(std::string& text, int w, const std::vector<uint16_t>& keys, int* col = nullptr)
    {
        kbd_script_codes(keys);
        const EditEnd r = edit_window(st, LEFT, ROW, LEFT + w, ROW, text);
        if (col)
            *col = con.x - LEFT;
        return r;
    }
    // Writes UTF-8 on a screen row as the console shows it (wide
    // characters in two cells), from column 1.
    void screen_row(int row, const std::string& s)
    {
        // A row taller, so that a full row wraps instead of scrolling.
        window(1, row, CON_COLS, row + 1);
        gotoxy(1, 1);
        cputs(s.c_str());
        window(1, 1, CON_COLS, CON_ROWS);
    }
};

struct EditCase {
    const char* what;
    const char* start;
    int w;
    const char* keys;
    const char* text;  // after the editing, trailing blanks gone
    int col;           // cursor column in the field after the last key
    int ins;           // insert mode afterwards
};

// clang-format off
const EditCase edit_cases[] = {
    {"typing into an empty field", "", 5, "'abc' Enter", "abc", 3, 0},
    {"overwrite replaces", "abcde", 5, "Home Right 'XY' Enter", "aXYde", 3, 0},
    {"insert moves the rest right and loses nothing", "abcde", 5, "Ins Right 'X' Enter", "aXbcde", 2, 1},
    {"insert twice is overwrite again", "abc", 5, "Ins Ins Right 'X' Enter", "aXc", 2, 0},
    {"typing at the end of a full field adds to the text", "abcde", 5, "End 'X' Enter", "abcdeX", 5, 0},
    {"Right stops after the text", "ab", 3, "Right Right Right Right Right Enter", "ab", 2, 0},
    {"Left stops at the first", "ab", 3, "Left Left Enter", "ab", 0, 0},
    {"End goes past the last character that is not a blank", "ab  c", 7, "End Enter", "ab  c", 5, 0},
    {"End in an empty field stays on the first cell", "", 5, "End Enter", "", 0, 0},
    {"Home", "abc", 5, "End Home Enter", "abc", 0, 0},
    {"Del closes up", "abcd", 5, "Right Del Enter", "acd", 1, 0},
    {"Del after the last cell changes nothing", "abcde", 5, "End Del Enter", "abcde", 5, 0},
    {"blanks typed at the end are text", "sudo", 8, "End Space Enter", "sudo ", 5, 0},
    {"Backspace deletes before the cursor", "abcd", 5, "End Left Backspace Enter", "abd", 2, 0},
    {"Backspace at the start does nothing", "abc", 5, "Backspace Enter", "abc", 0, 0},
    {"Del in insert mode keeps the blanks at the end", "abc", 5, "Ins Del 'Z' Enter", "Zbc", 1, 1},
    {"Ctrl-Y empties the field", "abc", 5, "End Ctrl-Y Enter", "", 0, 0},
    {"Ctrl-Y, then typing", "abc", 5, "Ctrl-Y 'xy' Enter", "xy", 2, 0},
    {"after Ctrl-Y, Right stays at the text's end", "abc", 5, "Ctrl-Y 'x' Right Right 'y' Enter", "xy", 2, 0},
    {"character FFh is not typed", "ab", 5, "End 00FFh Enter", "ab", 2, 0},
    {"blanks at both ends stay", "  ab", 8, "End Space Space Enter", "  ab  ", 6, 0},
    {"a starting text's own trailing blanks stay", "git commit -m ", 20, "Enter", "git commit -m ", 0, 0},
    {"a starting text longer than the field comes back whole", "abcdefgh", 5, "Enter", "abcdefgh", 0, 0},
    {"Esc keeps the edited text", "ab", 5, "'x' Esc", "xb", 1, 0},
    {"Ctrl-Enter with nothing captured cuts the text at the cursor", "abcd", 5,
     "Right Right Ctrl-Enter Enter", "ab", 2, 0},
    {"other keys do nothing", "ab", 5, "F1 PgUp Alt-X Right Enter", "ab", 1, 0},
    // UTF-8: a character is one cell whatever its bytes; a wide one takes
    // two columns of the field.
    {"a two-byte character is one step", "\xC3\xA9t\xC3\xA9", 5, "End Left Enter", "\xC3\xA9t\xC3\xA9", 2, 0},
    {"Backspace removes a whole character", "ab\xC3\xA9", 5, "End Backspace Enter", "ab", 2, 0},
    {"Del removes a combining mark with its base", "e\xCC\x81x", 5, "Del Enter", "x", 0, 0},
    {"wide characters count two columns", "\xE6\xBC\xA2\xE5\xAD\x97" "ab", 6, "End Enter",
     "\xE6\xBC\xA2\xE5\xAD\x97" "ab", 6, 0},
    {"a wide character beyond the edge is kept", "ab\xE6\xBC\xA2\xE5\xAD\x97", 5, "End Enter",
     "ab\xE6\xBC\xA2\xE5\xAD\x97", 5, 0},
    {"typing over a wide character", "\xE6\xBC\xA2" "b", 4, "'x' Enter", "xb", 1, 0},
    {"inserting before wide characters keeps them all", "\xE6\xBC\xA2\xE5\xAD\x97", 4, "Ins 'x' Enter",
     "x\xE6\xBC\xA2\xE5\xAD\x97", 1, 1},
};
// clang-format on

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.what; }

class EditKeys : public Edit, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EditKeys, LeaveTheFieldAsTheRulesSay)
{
    const EditCase& c = GetParam();
    std::string text = c.start;
    int col = -1;
    run(text, c.w, K(c.keys), &col);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(col, c.col);
    EXPECT_EQ(st.edit.ins_mode, c.ins);
}

// The cases are numbered rather than named, because `what` holds blanks and test names may not.
INSTANTIATE_TEST_SUITE_P(Table, EditKeys, ::testing::ValuesIn(edit_cases));

TEST_F(Edit, TheKeyThatEndsTheEditingIsTheResult)
{
    const struct {
        const char* keys;
        EditEnd result;
    } cases[] = {{"Enter", EditEnd::enter}, {"Esc", EditEnd::esc},    {"Ctrl-C", EditEnd::esc},
                 {"Up", EditEnd::moved},    {"Down", EditEnd::moved}, {"'ab' Up", EditEnd::moved}};
    for (const auto& c : cases) {
        std::string t = "x";
        EXPECT_EQ(run(t, 5, K(c.keys)), c.result) << c.keys;
    }
    EXPECT_EQ(con.cur_start & 0x20, 0x20) << "the cursor is hidden afterwards";
}

TEST_F(Edit, TheCursorIsAnUnderlineInOverwriteAndABlockInInsertAndTheModeStays)
{
    std::string t;
    run(t, 5, K("Ins 'a' Enter"));
    ASSERT_EQ(shapes.seen.size(), 3u);
    EXPECT_EQ(shapes.seen[0], std::make_pair(6, 7));
    EXPECT_EQ(shapes.seen[1], std::make_pair(0, 7));
    // The next call, even in another pop-up, starts in insert mode.
    shapes.seen.clear();
    // A text that tells the modes apart: typing 'a' in front gives "abc" when inserting, but would
    // give "ac" when overwriting.
    t = "bc";
    run(t, 5, K("'a' Enter"));
    EXPECT_EQ(t, "abc");
    EXPECT_EQ(shapes.seen[0], std::make_pair(0, 7));
}

TEST_F(Edit, TheFieldIsDrawnInItsColoursAndTheTextIsShown)
{
    st.win.textc = 4;
    st.win.backc = 15;
    std::string t = "hi";
    run(t, 5, K("'H' Enter"));
    EXPECT_EQ(con.cells[ROW - 1][LEFT - 1].ch, 'H');
    EXPECT_EQ(con.cells[ROW - 1][LEFT].ch, 'i');
    for (int c = LEFT; c <= LEFT + 5; ++c)
        EXPECT_EQ(con.cells[ROW - 1][c - 1].attr, 0x74) << c;
    EXPECT_EQ(con.cells[ROW - 1][LEFT + 6].attr, 0x07) << "nothing beyond the field's window";
}

TEST_F(Edit, ACBufferIsTheTextsLimit)
{
    // "xab" and e-acute would take 5 bytes: they do not fit 4 and a
    // terminator, so the "x" is refused with the two-tone signal.
    char buf[5] = "ab\xC3\xA9";
    kbd_script_codes(K("Ins 'x' Enter"));
    edit_window(st, LEFT, ROW, LEFT + 8, ROW, buf, sizeof buf);
    EXPECT_STREQ(buf, "ab\xC3\xA9");
    EXPECT_EQ(spk_log().signals, 1u);
}

TEST_F(Edit, TheLimitsRefuseWhatWouldOutgrowThem)
{
    const struct {
        size_t bytes;
        int cols;
        const char* start;
        const char* keys;
        const char* text;
        unsigned tones;
    } cases[] = {
        {4, 0, "abc", "End 'de' Enter", "abcd", 1},
        {6, 0, "", "'\xC3\xA9\xC3\xA9\xC3\xA9' Enter", "\xC3\xA9\xC3\xA9\xC3\xA9", 0},
        {5, 0, "", "'\xC3\xA9\xC3\xA9\xC3\xA9' Enter", "\xC3\xA9\xC3\xA9", 1},
        {4096, 3, "ab", "End '\xE6\xBC\xA2' 'c' Enter", "abc", 1},  // a name of at most 3 columns
        {4096, 3, "abcdef", "Enter", "abc", 0},                     // a longer start is cut to fit
        {4, 0, "abcd", "Ins 'x' Ins Home 'y' Enter", "ybcd", 1},    // overwriting needs no room
    };
    for (const auto& c : cases) {
        spk_reset();
        st.edit.ins_mode = 0;
        EditOptions opt;
        opt.max_bytes = c.bytes;
        opt.max_cols = c.cols;
        std::string t = c.start;
        kbd_script(KE(c.keys));
        edit_window(st, LEFT, ROW, LEFT + 10, ROW, t, opt);
        EXPECT_EQ(t, c.text) << c.keys;
        EXPECT_EQ(spk_log().signals, c.tones) << c.keys;
    }
}

// A text longer than its field: what the field's window (w + 1 columns)
// shows, "<" and ">" being the marks where more text lies beyond an edge.
TEST_F(Edit, ALongTextScrollsInsideItsFieldWithMarksAtItsEdges)
{
    const struct {
        const char* start;
        const char* keys;
        const char* text;
        const char* shows;  // the field's 6 columns
        int col;            // the cursor, 0-based in the field
    } cases[] = {
        {"abcdefgh", "Enter", "abcdefgh", "abcde>", 0},
        {"abcdefgh", "End Enter", "abcdefgh", "<efgh ", 5},
        {"abcdefgh", "End Home Enter", "abcdefgh", "abcde>", 0},
        {"abcdefgh", "Right Right Right Right Right Enter", "abcdefgh", "<cdef>", 4},
        {"abcdefgh", "End Left Left Left Left Left Enter", "abcdefgh", "<defg>", 1},
        {"abcdefgh", "End Backspace Backspace Backspace Backspace Enter", "abcd", "abcd  ", 4},
        {"", "'abcdefg' Enter", "abcdefg", "<defg ", 5},
        {"abcdefgh", "Del Del Del Enter", "defgh", "defgh ", 0},
        {"\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2\xE5\xAD\x97", "End Enter",
         "\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2\xE5\xAD\x97", "<\xE6\xBC\xA2\xE5\xAD\x97 ", 5},
    };
    for (const auto& c : cases) {
        st.edit.ins_mode = 0;
        std::string t = c.start;
        kbd_script(KE(c.keys));
        edit_window(st, LEFT, ROW, LEFT + 5, ROW, t);
        EXPECT_EQ(t, c.text) << c.start << " / " << c.keys;
        std::string shows;
        for (int col = LEFT; col <= LEFT + 5; ++col) {
            const ConCell& cell = con.cells[ROW - 1][col - 1];
            if (cell.ch != CON_RIGHT_HALF)
                u8_append(shows, cell.ch);
        }
        EXPECT_EQ(shows, c.shows) << c.start << " / " << c.keys;
        EXPECT_EQ(con.x - LEFT, c.col) << c.start << " / " << c.keys;
    }
}

TEST_F(Edit, TheMarksAreNoCharactersOfTheText)
{
    st.win.textc = 4;
    st.win.backc = 15;
    std::string t = "<abcdef>xyz";
    run(t, 5, K("Right Right Right Right Right Enter"));
    // "<cdef>": the marks in the field's colours the other way round, the
    // text's own "<" gone off the left edge.
    EXPECT_EQ(con.cells[ROW - 1][LEFT - 1].ch, U'<');
    EXPECT_EQ(con.cells[ROW - 1][LEFT - 1].attr, 0x4F);
    EXPECT_EQ(con.cells[ROW - 1][LEFT].attr, 0x74);
    EXPECT_EQ(con.cells[ROW - 1][LEFT + 4].attr, 0x4F);
}

TEST_F(Edit, ACharacterBeyondAsciiIsOneKeystroke)
{
    const struct {
        const char* start;
        int w;
        const char* keys;
        const char* text;
        int col;
    } cases[] = {
        {"", 5, "'\xC3\xA9t\xC3\xA9' Enter", "\xC3\xA9t\xC3\xA9", 3},  // été
        {"abc", 5, "Right '\xC3\xBC' Enter",
         "a\xC3\xBC"
         "c",
         2},                                                                         // ü over b
        {"", 5, "'\xC3\xBF' Enter", "\xC3\xBF", 1},                                  // ÿ is an ordinary character
        {"", 5, "'\xE6\xBC\xA2\xE5\xAD\x97' Enter", "\xE6\xBC\xA2\xE5\xAD\x97", 4},  // 漢字, two columns each
        {"abcd", 5, "End '\xE6\xBC\xA2' Enter", "abcd\xE6\xBC\xA2", 5},              // beyond the edge: scrolls
        {"abc", 5, "End '\xE6\xBC\xA2' Enter", "abc\xE6\xBC\xA2", 5},
        {"ab", 5, "Ins '\xD0\xB6' Enter",
         "\xD0\xB6"
         "ab",
         1},  // ж
    };
    for (const auto& c : cases) {
        st.edit.ins_mode = 0;
        std::string t = c.start;
        kbd_script(KE(c.keys));
        edit_window(st, LEFT, ROW, LEFT + c.w, ROW, t);
        EXPECT_EQ(t, c.text) << c.keys;
        EXPECT_EQ(con.x - LEFT, c.col) << c.keys;
    }
}

// Grab mode over a known screen. Row 3 holds "   hello world" and nothing
// after it; row 5 is blank.
class Grab : public Edit {
protected:
    void SetUp() override
    {
        // The base must come first: it resets the console that the rows below are written on.
        Edit::SetUp();
        // The letters stand in columns 4 to 8 and 10 to 14, with a blank in 9. The expected
        // columns in the grab tables are counted from this.
        screen_row(3, "   hello world");
        // A full row whose last cell differs from the others, so that a copy from column 80 can be
        // told from one taken a column too early.
        screen_row(4, std::string(79, '.') + "Z");
    }
};

// `col`, `row` and the end position are screen coordinates counted from 1, unlike the 0-based
// field column in EditCase.
struct GrabCase {
    const char* what;
    int col, row;       // grab cursor at the start
    const char* start;  // field text
    const char* keys;
    const char* text;
    int end_col, end_row;
};

const GrabCase grab_cases[] = {
    {"Home goes to the row's first character", 10, 3, "", "Tab Home Tab Enter", "", 4, 3},
    {"Home twice goes to the top-left corner", 10, 3, "", "Tab Home Home Tab Enter", "", 1, 1},
    {"Home on a blank row goes to column 1", 10, 5, "", "Tab Home Tab Enter", "", 1, 5},
    {"End goes to the row's last character", 1, 3, "", "Tab End Tab Enter", "", 14, 3},
    {"End twice goes to column 80 of row 22", 1, 3, "", "Tab End End Tab Enter", "", 80, 22},
    {"End on a blank row goes to column 80", 1, 5, "", "Tab End Tab Enter", "", 80, 5},
    {"the grab cursor stays on rows 1-22 and columns 1-80", 80, 22, "", "Tab Down Right Tab Enter", "", 80, 22},
    {"and at the top-left", 1, 1, "", "Tab Up Left Tab Enter", "", 1, 1},
    {"arrows move the grab cursor, not the field's", 4, 3, "ab", "Tab Right Right Down Up Tab Enter", "ab", 6, 3},
    {"Enter copies the character and moves on", 4, 3, "", "Tab Enter Enter Enter Esc Enter", "hel", 7, 3},
    {"a copied blank is typed as a blank", 8, 3, "", "Tab Enter Enter Enter Tab Enter", "o w", 11, 3},
    {"Enter stays in column 80", 80, 4, "", "Tab Enter Enter Tab Enter", "ZZ", 80, 4},
    {"Ctrl-Enter grabs a word with its blank", 4, 3, "", "Tab Ctrl-Enter Ctrl-Enter Tab Enter", "hello world", 16, 3},
    {"a grabbed word's closing blank stays once more follows", 4, 3, "", "Tab Ctrl-Enter Tab 'x' Enter", "hello x", 10,
     3},
    {"Ctrl-Enter on a blank moves the field's cursor one place", 1, 3, "ab", "Tab Ctrl-Enter Tab 'x' Enter", "ax", 2,
     3},
    {"Ctrl-Enter in column 80 cuts the text at the cursor", 80, 3, "abcd", "Right Tab Ctrl-Enter Tab Enter", "a", 80,
     3},
    {"a word overwrites from the cursor and the cell after it stays", 4, 3, "abcdefgh",
     "Right Tab Ctrl-Enter Tab Enter", "ahellogh", 10, 3},
    {"characters typed in grab mode go into the field", 4, 3, "", "Tab 'xy' Backspace Tab Enter", "x", 4, 3},
    {"Esc leaves grab mode and the editing goes on", 4, 3, "", "Tab Esc 'q' Enter", "q", 4, 3},
    {"Ctrl-Y in grab mode empties the field", 4, 3, "abc", "Tab Ctrl-Y Tab Enter", "", 4, 3},
};

void PrintTo(const GrabCase& c, std::ostream* os) { *os << c.what; }

class GrabKeys : public Grab, public ::testing::WithParamInterface<GrabCase> {};

TEST_P(GrabKeys, CopyFromTheScreenAsTheRulesSay)
{
    const GrabCase& c = GetParam();
    st.edit.grab_col = static_cast<int16_t>(c.col);
    st.edit.grab_row = static_cast<int16_t>(c.row);
    std::string text = c.start;
    const EditEnd r = run(text, 10, K(c.keys));
    EXPECT_EQ(r, EditEnd::enter);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(st.edit.grab_col, c.end_col);
    EXPECT_EQ(st.edit.grab_row, c.end_row);
}

INSTANTIATE_TEST_SUITE_P(Table, GrabKeys, ::testing::ValuesIn(grab_cases));

TEST_F(Grab, CopiesCharactersBeyondAsciiAsShown)
{
    // "é", a wide "漢", "x" with a combining acute, then a blank.
    screen_row(7, "\xC3\xA9\xE6\xBC\xA2x\xCC\x81 rest");
    const struct {
        int col;
        const char* keys;
        const char* text;
        int end_col;
    } cases[] = {
        {1, "Tab Ctrl-Enter Tab Enter", "\xC3\xA9\xE6\xBC\xA2x\xCC\x81", 6},
        {1, "Tab Enter Enter Tab Enter", "\xC3\xA9\xE6\xBC\xA2", 3},
        {3, "Tab Enter Tab Enter", "\xE6\xBC\xA2", 4},  // the right half is the character
        {4, "Tab Enter Tab Enter", "x\xCC\x81", 5},
    };
    for (const auto& c : cases) {
        st.edit.grab_col = static_cast<int16_t>(c.col);
        st.edit.grab_row = 7;
        std::string t;
        run(t, 10, K(c.keys));
        EXPECT_EQ(t, c.text) << c.keys << " from column " << c.col;
        EXPECT_EQ(st.edit.grab_col, c.end_col) << c.keys << " from column " << c.col;
    }
}

TEST_F(Grab, ACopiedCarriageReturnOrEscapeEndsTheEditing)
{
    for (uint8_t ch : {uint8_t{13}, uint8_t{27}}) {
        con.cells[5][9].ch = ch;
        st.edit.grab_col = 10;
        st.edit.grab_row = 6;
        std::string t = "a";
        kbd_script_codes(K("Tab Enter 'never'"));
        EXPECT_EQ(edit_window(st, LEFT, ROW, LEFT + 5, ROW, t), ch == 13 ? EditEnd::enter : EditEnd::esc);
        EXPECT_EQ(t, "a");
        EXPECT_FALSE(kbd_script_exhausted());
    }
}

TEST_F(Grab, TheBlockCursorStandsOnTheGrabCursorInGrabMode)
{
    st.edit.grab_col = 7;
    st.edit.grab_row = 3;
    std::vector<std::pair<int, int>> places;
    static std::vector<std::pair<int, int>>* out;
    out = &places;
    edit_set_key_hook([] { out->push_back({con.x, con.y}); });
    std::string t;
    run(t, 5, K("Tab Right Tab Enter"));
    ASSERT_EQ(places.size(), 4u);
    EXPECT_EQ(places[1], std::make_pair(7, 3));
    EXPECT_EQ(places[2], std::make_pair(8, 3));
    EXPECT_EQ(places[3], std::make_pair(LEFT, ROW)) << "back in the field";
}

// Ctrl-V over fake clipboard tools.
class Paste : public Edit, public tl::test::FakeTools {
protected:
    void SetUp() override
    {
        Edit::SetUp();
        start();
        fake("tmux", tl::test::fake_both);
        // With this variable set, tmux is used for the clipboard, and the one fake tool serves
        // both copying and pasting.
        setenv("TMUX", "/tmp/fake,1,0", 1);
    }
    void TearDown() override
    {
        unsetenv("TMUX");
        stop();
        Edit::TearDown();
    }
};

TEST_F(Paste, TheWholeClipboardTextIsPasted)
{
    const struct {
        const char* clip;
        const char* start;
        const char* keys;
        const char* text;
        int col;
    } cases[] = {
        {"hello", "", "Ctrl-V Enter", "hello", 5},
        {"hello", "ab", "Right Right Ctrl-V Enter", "abhello", 7},
        {"xy", "abcdefgh", "Right Ctrl-V Enter", "axydefgh", 3},
        {"sudo ", "", "Ctrl-V Enter", "sudo ", 5},
        // What stands before a line end, and nothing before a leading one.
        {"hello\n", "", "Ctrl-V Enter", "hello", 5},
        {"ls -l\r\nrm -rf x", "", "Ctrl-V Enter", "ls -l", 5},
        {"\r\nfoo", "ab", "Ctrl-V Enter", "ab", 0},
        // Insert mode does not apply.
        {"xyz", "abcdef", "Ins Ctrl-V Enter", "xyzdef", 3},
        // Characters, not bytes; beyond the field's edge the text scrolls.
        {"\xC3\xA9\xC3\xA9\xC3\xA9", "", "Ctrl-V Enter", "\xC3\xA9\xC3\xA9\xC3\xA9", 3},
        {"\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2", "abcdef", "Right Right Right Ctrl-V Enter",
         "abc\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2", 8},
    };
    for (const auto& c : cases) {
        answer("tmux", c.clip);
        st.edit.ins_mode = 0;
        std::string t = c.start;
        int col = -1;
        run(t, 8, K(c.keys), &col);
        EXPECT_EQ(t, c.text) << c.clip;
        EXPECT_EQ(col, c.col) << c.clip;
    }
    EXPECT_EQ(spk_log().signals, 0u);
}

TEST_F(Paste, IsRefusedWithTheTwoToneWhenTheClipboardCannotBeUsed)
{
    const struct {
        int windows_mode;
        std::string clip;
    } cases[] = {
        {0, "short"},                  // -X0
        {-1, std::string(4097, 'x')},  // more than a field holds
    };
    for (const auto& c : cases) {
        answer("tmux", c.clip);
        st.opt.windows_mode = static_cast<int16_t>(c.windows_mode);
        spk_reset();
        std::string t = "abc";
        run(t, 8, K("Ctrl-V Enter"));
        EXPECT_EQ(t, "abc");
        EXPECT_EQ(spk_log().signals, 1u);
        EXPECT_EQ(spk_log().paused_ms, 200u + 150u) << "the falling two-tone";
    }
    // 4096 bytes are taken.
    answer("tmux", std::string(4096, 'y'));
    st.opt.windows_mode = -1;
    spk_reset();
    std::string t;
    run(t, 8, K("Ctrl-V Enter"));
    EXPECT_EQ(t, std::string(4096, 'y'));
    EXPECT_EQ(spk_log().signals, 0u);
}

}  // namespace
