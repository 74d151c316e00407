// Whole pop-ups driven by scripted keys over the console. A hook takes a
// picture of the console before every key is read, so each case can look at
// what the user saw after each key, bar included.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_tools.h"
#include "popup_fixture.h"
#include "platform/console/console.h"
#include "platform/console/heap.h"
#include "platform/console/keyboard.h"
#include "platform/console/keycodes.h"
#include "platform/console/speaker.h"
#include "popup/typelark.h"
#include "popup/win/edit.h"
#include "popup/win/loop.h"
#include "popup/win/paging.h"
#include "popup/win/model.h"

using namespace tl;
using tl::test::K;
using tl::test::popup_reset;
using tl::test::rec;
using tl::test::st;
namespace fs = std::filesystem;

namespace {

// clang-format off
enum : uint16_t {
    ESC = KEY_ESC, ENTER = KEY_ENTER, UP = KEY_UP, DOWN = KEY_DOWN, HOME = KEY_HOME, END = KEY_END,
    PGUP = KEY_PGUP, PGDN = KEY_PGDN, CPGUP = KEY_CTRL_PGUP, CPGDN = KEY_CTRL_PGDN, F1 = KEY_F1,
    F2 = KEY_F2, F3 = KEY_F3, F4 = KEY_F4, SF4 = KEY_SHIFT_F4, F5 = KEY_F5, SF5 = KEY_SHIFT_F5,
    F6 = KEY_F6, SF6 = KEY_SHIFT_F6, F7 = KEY_F7, SF7 = KEY_SHIFT_F7, F8 = KEY_F8, SF8 = KEY_SHIFT_F8,
    F9 = KEY_F9, ALT_X = KEY_ALT_X, ALT_R = KEY_ALT_R,
};
// clang-format on

struct Snap {
    // A full copy of the console, not a reference, so what the pop-up writes after the key leaves
    // the picture as it was.
    Console c;
    // Byte offset in the file of the first line shown; line_of turns it into a line number.
    int32_t W_start;
    // Row of the bar within the list, counted from 1 and not from the top of the screen.
    int select;
};
// snaps[0] is the window as first drawn and snaps[n] the state after the n-th key, because the
// hook runs before a key is read. A key that ends the pop-up leaves no picture after it; a script
// that runs out gives one last picture and then closes the window.
std::vector<Snap> snaps;
// The hook gets no arguments, so the picture is put together from the globals con and st.
void take_snap() { snaps.push_back({con, st.sel.W_start, st.sel.select}); }

std::vector<uint16_t> times(int n, uint16_t key) { return std::vector<uint16_t>(n, key); }
// Joins key sequences so that a case reads as one sum. The left side is taken by value, and the
// keys are appended to that copy. Ordinary lookup finds the operator because its users sit in the
// same namespace; lookup by argument type would search only std.
std::vector<uint16_t> operator+(std::vector<uint16_t> a, const std::vector<uint16_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Row and column count from 1, as the window edges in st.win do, while cells counts from 0:
// text_at(c, 5, 62, 13) reads cells[4][61] to cells[4][73]. Nothing checks the range, so the
// caller must keep col - 1 + len within the row.
std::string text_at(const Console& c, int row, int col, int len)
{
    std::string s;
    for (int i = 0; i < len; ++i)
        s += static_cast<char>(c.cells[row - 1][col - 1 + i].ch);
    return s;
}
uint8_t attr_at(const Console& c, int row, int col) { return c.cells[row - 1][col - 1].attr; }

// 40 entries, some exactly as wide as the default list area (69 columns)
// and some wider, so that writing them must not wrap or scroll the list.
std::vector<std::string> forty_lines()
{
    // Three widths take turns. Entry 0 stays at 36 characters, entry 1 is filled with 33 "=" to
    // exactly 69, and entry 2 with 64 "#" to 100. The longest line before filling has 37
    // characters, so the unsigned subtractions cannot wrap; longer names or texts would have to
    // keep below 69.
    std::vector<std::string> v;
    for (int i = 0; i < 40; ++i) {
        std::string name = "Entry " + std::to_string(i);
        std::string l = name + std::string(30 - name.size(), ' ') + "text " + std::to_string(i);
        if (i % 3 == 1)
            l += std::string(69 - l.size(), '=');
        else if (i % 3 == 2)
            l += std::string(100 - l.size(), '#');
        v.push_back(l);
    }
    return v;
}

class PopUp : public ::testing::Test {
protected:
    // Named after the process, so that test processes running side by side do not write each
    // other's files.
    fs::path dir;
    // What the file holds, line by line, without line ends; expect_list compares the screen with
    // this. It has to be changed along with the file shown.
    std::vector<std::string> lines;
    std::vector<int32_t> starts;  // offset of each line
    // Offset just past the last line end, which is also what W_end must be once the last line is
    // in the window.
    int32_t file_end = 0;

    void SetUp() override
    {
        popup_reset();
        snaps.clear();
        // Installed for every test of the fixture; the resize test puts its own hook in its place,
        // and TearDown takes off whichever is there.
        display_set_key_hook(take_snap);
        dir = fs::temp_directory_path() / ("tl_popup_" + std::to_string(getpid()));
        fs::create_directories(dir);
        // Something to cover: the window must put it back.
        for (int r = 0; r < CON_ROWS; ++r)
            for (int c = 0; c < CON_COLS; ++c)
                con.cells[r][c] = ConCell{static_cast<uint8_t>('a' + (r + c) % 26), 0x07};
        // The file name lives in st.win, so a test that assigns a new Popup to st must call use
        // again before it runs any keys.
        use(forty_lines());
    }
    void TearDown() override
    {
        // Hooks outlive the fixture object; left in place, they would go on filling snaps or
        // resizing the console in the tests that follow.
        display_set_key_hook(nullptr);
        kbd_set_resize(-1, nullptr);
        // The file is closed before the directory that holds it is removed.
        close_file(st.pg);
        fs::remove_all(dir);
    }
    std::string write(const std::string& name, const std::string& bytes)
    {
        // The unnamed stream is destroyed at the end of this statement, so the bytes are on disk
        // before the path is returned. Binary mode keeps CR LF as given.
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    }
    // Writes the lines with CR LF to list.dat, points the pop-up at that file and notes where each
    // line begins. "one", "two", "three" give starts 0, 5 and 10 and file_end 17. A second call
    // replaces the file under the same name, which is how a test makes it shrink between pop-ups.
    void use(const std::vector<std::string>& ls)
    {
        lines = ls;
        starts.clear();
        std::string bytes;
        for (const std::string& l : ls) {
            starts.push_back(static_cast<int32_t>(bytes.size()));
            bytes += l + "\r\n";
        }
        file_end = static_cast<int32_t>(bytes.size());
        std::string p = write("list.dat", bytes);
        snprintf(st.win.fname, sizeof st.win.fname, "%s", p.c_str());
    }
    // Plays one pop-up from opening to closing and returns what display gave: 1 when Alt-R asked
    // to unload, 0 for the other endings tested here. st is not reset, so a second run resumes
    // where the first left off. Pictures of the earlier run are dropped first, which keeps the
    // indexes equal to key counts.
    int16_t run(const std::vector<uint16_t>& keys)
    {
        snaps.clear();
        kbd_script_codes(keys);
        return display(st);
    }
    // An offset that is not the start of a line gives -1, so a window that begins in the middle of
    // a line fails the comparison instead of being rounded to a neighbour.
    int line_of(int32_t off) const
    {
        for (size_t i = 0; i < starts.size(); ++i)
            if (starts[i] == off)
                return static_cast<int>(i);
        return -1;
    }
    // The list area shows the lines from `first` on, each cut to the width,
    // and blank rows after the last line.
    void expect_list(const Console& c, int first) const
    {
        // Columns between the two frame sides: 75 - 5 - 1 = 69 in the default window. The geometry
        // comes from st.win as it is now, not from the picture, so the window must not have
        // changed its shape since the picture was taken.
        int width = st.win.w_right - st.win.w_left - 1;
        for (int r = 1; r <= st.win.w_bottom - st.win.w_top - 1; ++r) {
            size_t i = static_cast<size_t>(first + r - 1);
            std::string want = i < lines.size() ? lines[i].substr(0, width) : "";
            // Padding the expected text to the full width makes left-over characters of a longer,
            // earlier line count as a failure.
            want.resize(width, ' ');
            EXPECT_EQ(text_at(c, st.win.w_top + r, st.win.w_left + 1, width), want) << "list row " << r;
        }
    }
    // Row r of the list carries the bar; no other row does.
    void expect_bar(const Console& c, int row) const
    {
        // The list is drawn with the text colour as background. With selectc 3, textc 4 and backc
        // 15 the bar is 3 * 16 + 4 = 0x34 and the other rows are 4 * 16 + 15 = 0x4F. The mask
        // clears the top bit, so a background colour above 7 wraps into the lower eight.
        uint8_t bar = static_cast<uint8_t>((st.win.selectc * 16 + st.win.textc) & 0x7F);
        uint8_t normal = static_cast<uint8_t>((st.win.textc * 16 + st.win.backc) & 0x7F);
        // Checks the columns inside the frame only. A failing ASSERT leaves this helper at the
        // first wrong cell, and the calling test goes on.
        for (int r = 1; r <= st.win.w_bottom - st.win.w_top - 1; ++r)
            for (int col = st.win.w_left + 1; col < st.win.w_right; ++col)
                ASSERT_EQ(attr_at(c, st.win.w_top + r, col), r == row ? bar : normal)
                    << "list row " << r << " column " << col;
    }
    // Compares each cell, character and attribute, with the pattern SetUp wrote. It fits only a
    // console of the default size that SetUp filled.
    bool screen_is_pattern(const Console& c) const
    {
        for (int r = 0; r < CON_ROWS; ++r)
            for (int col = 0; col < CON_COLS; ++col)
                if (!(c.cells[r][col] == ConCell{static_cast<uint8_t>('a' + (r + col) % 26), 0x07}))
                    return false;
        return true;
    }
};

TEST_F(PopUp, DrawsFrameTitleListFooterAndBar)
{
    snprintf(st.find.search, sizeof st.find.search, "EN");
    run({DOWN});
    // One picture before Down and one after it.
    ASSERT_EQ(snaps.size(), 2u);
    const Console& c = snaps[0].c;
    // Background 15 & 7 = 7 and foreground 4, the other way round from the list rows.
    const uint8_t frame = 0x74;  // red on light grey
    // The title takes columns 62 to 74 and so ends right beside the frame side in column 75.
    EXPECT_EQ(text_at(c, 5, 62, 13), "Typelark 1.20");
    EXPECT_EQ(attr_at(c, 5, 62), frame);
    EXPECT_EQ(text_at(c, 5, 6, 8), "Find: EN");
    // Blank from the end of "Find: EN" in column 13 up to the title: columns 14 to 61.
    EXPECT_EQ(text_at(c, 5, 14, 48), std::string(48, ' '));
    std::string footer = std::string(st.win.fname).substr(0, 69);
    EXPECT_EQ(text_at(c, 20, 6, static_cast<int>(footer.size())), footer);
    EXPECT_EQ(attr_at(c, 20, 6), frame);
    for (int r = 5; r <= 20; ++r) {
        EXPECT_EQ(attr_at(c, r, 5), frame) << r;
        EXPECT_EQ(attr_at(c, r, 75), frame) << r;
    }
    expect_list(c, 0);
    expect_bar(c, 1);
    expect_bar(snaps[1].c, 2);
    EXPECT_EQ(c.cur_start, 0x20);  // hidden while the window is up
}

TEST_F(PopUp, TheFooterShowsTheNameAsGivenCutToTheWidth)
{
    // The path must be longer than the 69 columns of the footer for the cut to show; the 94
    // characters of the name alone see to that.
    std::string p = write("MixedCase-" + std::string(80, 'n') + ".Dat", "a\r\n");
    snprintf(st.win.fname, sizeof st.win.fname, "%s", p.c_str());
    run({});
    EXPECT_EQ(text_at(snaps[0].c, 20, 6, 69), p.substr(0, 69));
    // The corner of the frame, where a footer one character too long would spill.
    EXPECT_EQ(text_at(snaps[0].c, 20, 75, 1), " ");
    EXPECT_EQ(std::string(st.win.fname), p);
}

struct MoveCase {
    const char* what;
    std::vector<uint16_t> keys;
    // Number of the line in the top row, from 0, while select below counts rows from 1.
    int first_line;
    int select;
};

// Takes the window to both ends of the file and checks place, bar and text after the last key.
// Twenty times Down, for example, is 13 steps of the bar from row 1 to row 14 and then 7 lines of
// scrolling, so the top line is 7 and the bar stays on row 14.
TEST_F(PopUp, KeysMoveTheBarAndTheWindow)
{
    // 40 lines in 14 rows: the last full window starts at line 26.
    const MoveCase cases[] = {
        {"nothing", {}, 0, 1},
        {"Down moves the bar", times(3, DOWN), 0, 4},
        {"Down to the last row", times(13, DOWN), 0, 14},
        {"Down on the last row scrolls", times(20, DOWN), 7, 14},
        {"scrolling stops at the end", times(60, DOWN), 26, 14},
        {"Up at the top", {UP}, 0, 1},
        {"Up on row 1 scrolls back", times(20, DOWN) + times(14, UP), 6, 1},
        {"End", {END}, 0, 14},
        {"Home", {END, HOME}, 0, 1},
        {"PgDn", {PGDN}, 14, 1},
        {"PgDn stops with the last line in the last row", {PGDN, PGDN}, 26, 1},
        {"PgDn at the end moves the bar", {PGDN, PGDN, PGDN}, 26, 14},
        {"PgDn three lines from the end", times(13, DOWN) + times(23, DOWN) + times(1, PGDN), 26, 14},
        {"PgUp", {PGDN, PGDN, PGUP}, 12, 1},
        {"PgUp near the top shows the first line", {DOWN, DOWN, PGDN, DOWN, PGUP}, 0, 4},
        {"PgUp at the top moves the bar", {DOWN, DOWN, PGUP}, 0, 1},
        {"Ctrl-PgDn", {CPGDN}, 26, 14},
        {"Ctrl-PgUp", {CPGDN, DOWN, CPGUP}, 0, 1},
        {"without a bar Down scrolls", {SF4, DOWN, DOWN, DOWN}, 3, 1},
        {"without a bar Up scrolls", {SF4, DOWN, DOWN, DOWN, UP}, 2, 1},
        {"F4 brings the bar back", {SF4, F4, DOWN, DOWN, DOWN}, 0, 4},
    };
    for (const MoveCase& mc : cases) {
        SCOPED_TRACE(mc.what);
        // A pop-up resumes at the place the last one left, so each case needs a new model; use
        // then gives it back its file name.
        st = Popup{};
        use(forty_lines());
        run(mc.keys);
        const Snap& s = snaps.back();
        EXPECT_EQ(line_of(s.W_start), mc.first_line);
        EXPECT_EQ(s.select, mc.select);
        expect_list(s.c, mc.first_line);
        // A negative selectc means that the bar is off, and then there is no row to look for.
        if (st.win.selectc >= 0)
            expect_bar(s.c, mc.select);
        EXPECT_EQ(st.sel.W_end, mc.first_line + 14 < 40 ? starts[mc.first_line + 14] : file_end);
    }
}

TEST_F(PopUp, TheBarNeverGoesBelowTheLastLineOfAShortFile)
{
    // Three lines fit in the window in each of these cases, so the file must stay at its start.
    // Even the lowest window, rows 5 to 9, has three rows inside its frame.
    const MoveCase cases[] = {
        {"End", {END}, 0, 3},
        {"Down", times(10, DOWN), 0, 3},
        {"Ctrl-PgDn", {CPGDN}, 0, 3},
        {"PgDn", {PGDN}, 0, 3},
        {"PgUp", {END, PGUP}, 0, 1},
        {"a taller window", {F8, F8, END}, 0, 3},
        {"full screen, then the bar back", {F9, F4, END}, 0, 3},
        {"a shorter window", times(20, SF8) + times(1, END), 0, 3},
    };
    for (const MoveCase& mc : cases) {
        SCOPED_TRACE(mc.what);
        st = Popup{};
        use({"one", "two", "three"});
        run(mc.keys);
        const Snap& s = snaps.back();
        EXPECT_EQ(s.W_start, 0);
        EXPECT_EQ(s.select, mc.select);
        expect_list(s.c, 0);
        expect_bar(s.c, mc.select);
    }
}

struct ShapeCase {
    const char* what;
    std::vector<uint16_t> keys;
    // Edges of the frame itself, counted from 1: left, top, right, bottom.
    int l, t, r, b;
};

// Presses each key well past its limit and checks where the edge stops. The sizes in the case
// names are differences of the edges: 75 - 63 = 12 columns, 20 - 16 = 4 rows. A distance of 4 rows
// leaves 3 list rows between the frame lines.
TEST_F(PopUp, ReshapeKeysKeepTheWindowOnTheScreenAndLargeEnough)
{
    const ShapeCase cases[] = {
        {"F5", {F5}, 4, 5, 75, 20},
        {"F5 stops at column 1", times(10, F5), 1, 5, 75, 20},
        {"Shift-F5 keeps 12 columns", times(100, SF5), 63, 5, 75, 20},
        {"F6 stops at row 1", times(10, F6), 5, 1, 75, 20},
        {"Shift-F6 keeps 4 rows", times(100, SF6), 5, 16, 75, 20},
        {"F7 stops at column 80", times(10, F7), 5, 5, 80, 20},
        {"Shift-F7 keeps 10 columns", times(100, SF7), 5, 5, 15, 20},
        {"F5 then moves two columns", times(100, SF7) + times(1, F5), 3, 5, 15, 20},
        {"F8 stops at row 25", times(10, F8), 5, 5, 75, 25},
        {"Shift-F8 keeps 4 rows", times(100, SF8), 5, 5, 75, 9},
        {"F9", {F9}, 1, 1, 80, 25},
        {"F9 twice", {F9, F9}, 1, 1, 80, 25},
    };
    for (const ShapeCase& sc : cases) {
        SCOPED_TRACE(sc.what);
        st = Popup{};
        use(forty_lines());
        run(sc.keys);
        EXPECT_EQ(st.win.w_left, sc.l);
        EXPECT_EQ(st.win.w_top, sc.t);
        EXPECT_EQ(st.win.w_right, sc.r);
        EXPECT_EQ(st.win.w_bottom, sc.b);
        EXPECT_EQ(st.win.n_lines, sc.b - sc.t - 1);
        // The last picture has to serve here, because the pop-up has closed by now and put the
        // covered screen back into con.
        const Console& c = snaps.back().c;
        expect_list(c, 0);
        // The frame is where the geometry says, and the screen around it is
        // the one that was covered.
        uint8_t frame = static_cast<uint8_t>(((st.win.backc & 7) << 4) | st.win.textc);
        EXPECT_EQ(attr_at(c, sc.t, sc.l), frame);
        EXPECT_EQ(attr_at(c, sc.b, sc.r), frame);
        // Looks at the cell left of the top left corner, unless the window begins in column 1. In
        // counts from 0 that cell is row t - 1, column l - 2, hence t + l - 3 in the pattern.
        if (sc.l > 1) {
            EXPECT_EQ(c.cells[sc.t - 1][sc.l - 2], (ConCell{static_cast<uint8_t>('a' + (sc.t + sc.l - 3) % 26), 0x07}));
        }
        // The same for the cell under the bottom right corner, which exists only above row 25.
        if (sc.b < 25) {
            EXPECT_EQ(c.cells[sc.b][sc.r - 1], (ConCell{static_cast<uint8_t>('a' + (sc.b + sc.r - 1) % 26), 0x07}));
        }
    }
    // F9 always turns the bar off.
    EXPECT_EQ(st.win.selectc, -1);
}

TEST_F(PopUp, AShorterWindowStillReachesTheEndOfTheFile)
{
    run(times(5, SF8) + times(1, CPGDN));
    const Snap& s = snaps.back();
    EXPECT_EQ(st.win.n_lines, 9);
    EXPECT_EQ(line_of(s.W_start), 31);
    expect_list(s.c, 31);
    expect_bar(s.c, 9);
}

TEST_F(PopUp, ColourKeysCycleAndRedraw)
{
    // The highest colour, so that a single F2 has to wrap to 0. F3 likewise takes the background
    // from 15 to 0 and then to 1, and F4 takes the bar from off (-1) to 0.
    st.win.textc = 15;
    run({F2, F3, F3, SF4, F4});
    EXPECT_EQ(st.win.textc, 0);
    EXPECT_EQ(st.win.backc, 1);
    EXPECT_EQ(st.win.selectc, 0);
    EXPECT_EQ(attr_at(snaps[1].c, 5, 5), 0x70);  // black on light grey
    // Row 7 is the second list row; the first carries the bar and has another attribute.
    EXPECT_EQ(attr_at(snaps[1].c, 7, 6), 0x0F);
    expect_list(snaps.back().c, 0);
    expect_bar(snaps.back().c, 1);  // black bar: text 0 on background 0
    // Without a bar no row is marked.
    for (int col = 6; col < 75; ++col)
        EXPECT_EQ(attr_at(snaps[4].c, 6, col), 0x01);
}

TEST_F(PopUp, OtherKeysOnlyRedrawTheBar)
{
    const uint16_t others[] = {KEY_RIGHT,      KEY_INS, KEY_DEL,       KEY_TAB, KEY_F10,
                               KEY_CTRL_ENTER, KEY_F11, KEY_SHIFT_TAB, 0};
    for (uint16_t k : others) {
        SCOPED_TRACE(k);
        st = Popup{};
        use(forty_lines());
        run({DOWN, PGDN, k});
        // A fourth picture means that the key did not close the window.
        ASSERT_EQ(snaps.size(), 4u);
        EXPECT_EQ(snaps[3].W_start, snaps[2].W_start);
        EXPECT_EQ(snaps[3].select, snaps[2].select);
        // Compared as a single bool, so a failure does not print two whole screens.
        EXPECT_TRUE((snaps[3].c.cells == snaps[2].c.cells));
    }
}

TEST_F(PopUp, EscPutsTheScreenBackAndTheNextPopUpResumes)
{
    // Changes row, place, right edge and text colour at once; the second pop-up must find all
    // four. The script running out closes the window.
    run(times(3, DOWN) + times(1, PGDN) + times(1, F7) + times(1, F2));
    EXPECT_TRUE(screen_is_pattern(con));
    EXPECT_EQ(line_of(st.sel.resume), 14);
    EXPECT_EQ(st.sel.select, 4);
    // What the pop-up took from the console heap is given back once it has closed.
    EXPECT_EQ(heap_in_use(), 0u);
    EXPECT_EQ(st.pg.scrf, nullptr);

    run({});
    const Snap& s = snaps[0];
    EXPECT_EQ(line_of(s.W_start), 14);
    EXPECT_EQ(s.select, 4);
    EXPECT_EQ(st.win.w_right, 76);
    EXPECT_EQ(st.win.textc, 5);
    expect_list(s.c, 14);
    expect_bar(s.c, 4);
}

// Ctrl-C leaves as Esc does; so does the hotkey pressed again (Alt, left
// Shift and A by default), which is not Alt-A, the append form.
TEST_F(PopUp, CtrlCAndTheHotkeyCloseTheWindow)
{
    const struct {
        const char* what;
        // The first number of an event has the scan code in its high byte and the character in its
        // low byte, the second holds the shift keys: 0x2E03 with KIN_CTRL is scan code 0x2E with
        // character 3.
        std::vector<KeyEvent> keys;
        bool closed;  // by the last key, the keys after it left unread
    } cases[] = {
        {"Ctrl-C", {{0x5000, 0, 0}, {0x2E03, KIN_CTRL, 0}}, true},
        {"the hotkey", {{0x5000, 0, 0}, {0x1E00, KIN_ALT | KIN_LSHIFT, 0}}, true},
        {"Alt-A alone opens the form", {{0x5000, 0, 0}, {0x1E00, KIN_ALT, 0}}, false},
    };
    for (const auto& c : cases) {
        std::vector<KeyEvent> keys = c.keys;
        keys.push_back({0x1E61, 0, 0});  // 'a', never read when the window closed
        kbd_script(keys);
        (void)display(st);
        // The extra "a" tells the outcomes apart: it stays unread if the key before it closed the
        // window, and is read by the form if that opened.
        EXPECT_EQ(kbd_script_exhausted(), !c.closed) << c.what;
        EXPECT_TRUE(screen_is_pattern(con)) << c.what;
        if (c.closed) {
            EXPECT_EQ(line_of(st.sel.resume), 0) << c.what;
            EXPECT_EQ(st.sel.select, 2) << c.what;
        }
        // The model is not renewed in this loop. Without this the next case would start on row 2,
        // and its Down would end on row 3 instead of 2.
        st.sel.select = 1;
    }
    // A hotkey of the user's: Ctrl-Alt-T.
    st.opt.hotkey.shift = KIN_CTRL | KIN_ALT;
    // Matches the high byte of the event 0x1400 below.
    st.opt.hotkey.scan = 0x14;
    kbd_script({{0x1400, KIN_CTRL | KIN_ALT, 0}, {0x1E61, 0, 0}});
    (void)display(st);
    EXPECT_FALSE(kbd_script_exhausted());
}

TEST_F(PopUp, TheNextPopUpSeesAFileThatShrankBetweenPopUps)
{
    run(times(1, CPGDN));
    // Has to come before use replaces starts; after that the old offset is no line start and
    // line_of would give -1.
    EXPECT_EQ(line_of(st.sel.resume), 26);
    use({"one", "two", "three"});
    run({});
    // The remembered offset now lies past the end of a file of 17 bytes, and row 14 below its
    // three lines; both must be brought back into range.
    EXPECT_EQ(snaps[0].W_start, 0);
    EXPECT_EQ(snaps[0].select, 3);
    expect_list(snaps[0].c, 0);
}

TEST_F(PopUp, AltXLeavesTheWindowOnTheScreen)
{
    // An arbitrary place for the cursor, to be found again after Alt-X although the window stays.
    con.x = 7;
    con.y = 3;
    EXPECT_EQ(run({DOWN, PGDN, ALT_X}), 0);
    EXPECT_EQ(st.AltX, 1);
    EXPECT_EQ(line_of(st.sel.resume), 14);
    EXPECT_EQ(st.sel.select, 2);
    EXPECT_EQ(text_at(con, 5, 62, 13), "Typelark 1.20");
    EXPECT_EQ(con.x, 7);
    EXPECT_EQ(con.y, 3);
    // The next pop-up saves that screen and starts with AltX clear.
    run({});
    EXPECT_EQ(st.AltX, 0);
    // This time the window itself was the covered screen, so closing the second pop-up brings the
    // title back.
    EXPECT_EQ(text_at(con, 5, 62, 13), "Typelark 1.20");
}

TEST_F(PopUp, AltRAsksToUnloadAndKeepsThePlace)
{
    run({PGDN});
    int32_t resume = st.sel.resume;
    spk_reset();
    EXPECT_EQ(run({PGDN, ALT_R}), 1);
    EXPECT_EQ(st.sel.resume, resume);
    EXPECT_EQ(spk_log().paused_ms, 1000u);
    EXPECT_TRUE(screen_is_pattern(con));
}

TEST_F(PopUp, EnterOnTheFirstRowRemembersItsLineAndSelectsTheNext)
{
    EXPECT_EQ(run({PGDN, ENTER}), 0);
    EXPECT_EQ(snaps.size(), 2u);  // the pop-up ended with Enter
    // With the bar on row 1 the line entered is also the first line of the window, 14.
    EXPECT_EQ(line_of(st.sel.resume), 14);
    EXPECT_EQ(st.sel.select, 2);
    EXPECT_TRUE(screen_is_pattern(con));
}

TEST_F(PopUp, HelpWithoutAHelpFileOnlySoundsTheLowTone)
{
    // First no name for a help file, then the name of a file that does not exist.
    for (std::string help : {std::string(), (dir / "TYPELARK.HLP").string()}) {
        st = Popup{};
        use(forty_lines());
        snprintf(st.opt.help_file, sizeof st.opt.help_file, "%s", help.c_str());
        std::string fname = st.win.fname;
        spk_reset();
        run({DOWN, F1});
        EXPECT_EQ(spk_log().signals, 1u);
        EXPECT_EQ(st.win.fname, fname);
        // Help that opened would have taken the full screen and turned the bar off; window and bar
        // colour show that neither happened.
        EXPECT_EQ(st.win.w_left, 5);
        EXPECT_EQ(st.win.selectc, 3);
        EXPECT_EQ(snaps.back().select, 2);
        EXPECT_TRUE((snaps[1].c.cells == snaps[2].c.cells));
    }
}

TEST_F(PopUp, HelpThatCannotBeReadKeepsTheCurrentFile)
{
    snprintf(st.opt.help_file, sizeof st.opt.help_file, "%s", dir.c_str());  // a directory
    std::string fname = st.win.fname;
    run({PGDN, DOWN, F1});
    EXPECT_EQ(spk_log().signals, 1u);
    EXPECT_EQ(st.win.fname, fname);
    EXPECT_EQ(line_of(snaps.back().W_start), 14);
    EXPECT_EQ(snaps.back().select, 2);
    expect_list(snaps.back().c, 14);
}

TEST_F(PopUp, HelpShowsTheHelpFileFullScreenForThisPopUpOnly)
{
    std::vector<std::string> help;
    for (int i = 0; i < 30; ++i)
        help.push_back("Help line " + std::to_string(i));
    std::string bytes;
    for (const std::string& l : help)
        bytes += l + "\r\n";
    snprintf(st.opt.help_file, sizeof st.opt.help_file, "%s", write("TYPELARK.HLP", bytes).c_str());
    // Kept aside because the name in st.win is empty while help is shown.
    std::string data = st.win.fname;
    // A place, a row and colours of its own before the help.
    run({PGDN, DOWN, DOWN, F2, SF5, F1, CPGDN});
    EXPECT_EQ(st.win.textc, 1);
    EXPECT_EQ(st.win.backc, 15);
    EXPECT_EQ(st.win.selectc, -1);
    EXPECT_STREQ(st.win.fname, "");
    std::vector<std::string> data_lines = lines;
    // expect_list compares with lines, so they have to be the help text for the next checks.
    // starts still belongs to the data file, so line_of must not be used on these pictures.
    lines = help;
    // F1 is the sixth key, so snaps[6] is the first picture of the help. Full screen has 23 list
    // rows, and 30 - 23 = 7 is the top line after Ctrl-PgDn.
    expect_list(snaps[6].c, 0);
    EXPECT_EQ(text_at(snaps[6].c, 25, 2, 78), std::string(78, ' '));  // no name in the footer
    expect_list(snaps[7].c, 7);                                       // the end of the help file, full screen

    // The next pop-up is back on the data file, in its window and colours,
    // at the place and on the row it had.
    spk_reset();
    EXPECT_EQ(run({}), 0);
    ASSERT_EQ(snaps.size(), 1u);
    EXPECT_EQ(spk_log().signals, 0u);
    EXPECT_EQ(st.win.fname, data);
    // Shift-F5 before the help moved the left edge from 5 to 6 and F2 took the text colour from 4
    // to 5; both belong to the data file's window and must survive.
    EXPECT_EQ(st.win.w_left, 6);
    EXPECT_EQ(st.win.w_top, 5);
    EXPECT_EQ(st.win.w_right, 75);
    EXPECT_EQ(st.win.w_bottom, 20);
    EXPECT_EQ(st.win.textc, 5);
    EXPECT_EQ(st.win.backc, 15);
    EXPECT_EQ(st.win.selectc, 3);
    lines = data_lines;
    expect_list(snaps[0].c, 14);
    expect_bar(snaps[0].c, 3);

    // And the one after it too: nothing of the help is left to go back to.
    run({});
    EXPECT_EQ(st.win.fname, data);
    expect_list(snaps[0].c, 14);
}

TEST_F(PopUp, AnUnopenableDataFileEndsThePopUpAtOnce)
{
    snprintf(st.win.fname, sizeof st.win.fname, "%s", (dir / "missing.dat").c_str());
    EXPECT_EQ(run({DOWN}), 0);
    // No picture means that the pop-up ended before it asked for a key.
    EXPECT_TRUE(snaps.empty());
    EXPECT_EQ(spk_log().signals, 1u);
    EXPECT_TRUE(screen_is_pattern(con));
    EXPECT_EQ(heap_in_use(), 0u);
}

TEST_F(PopUp, AnEmptyFileShowsAnEmptyWindow)
{
    use({});
    run({DOWN, END, PGDN, CPGDN, UP, PGUP, CPGUP});
    for (const Snap& s : snaps) {
        EXPECT_EQ(s.W_start, 0);
        // The bar keeps row 1 even without a line to stand on, since a row below 1 is no valid
        // selection.
        EXPECT_EQ(s.select, 1);
        expect_list(s.c, 0);
    }
}

TEST_F(PopUp, TsrMainGivesTheCursorBack)
{
    st.opt.NOTSR = 1;
    con.x = 12;
    con.y = 9;
    // A shape other than the hidden one the pop-up sets, so that the check after TSRMAIN can tell
    // that it was given back.
    con_set_cursor_shape(0, 7);
    kbd_script_codes({DOWN, ALT_R});
    TSRMAIN();
    EXPECT_EQ(snaps.size(), 2u);
    EXPECT_EQ(con.x, 12);
    EXPECT_EQ(con.y, 9);
    EXPECT_EQ(con.cur_start, 0);
    EXPECT_EQ(con.cur_end, 7);
    EXPECT_TRUE(screen_is_pattern(con));
}

// A resize while the window is open: the hook stands for the terminal,
// giving the console its next size and, as the screen under the window, a
// pattern of capitals that the covered screen of small letters never has.
std::vector<std::pair<int, int>> resize_sizes;
struct Shown {
    int l, t, r, b;
};
std::vector<Shown> shown;
void take_snap_and_place()
{
    take_snap();
    shown.push_back({st.win.w_left, st.win.w_top, st.win.w_right, st.win.w_bottom});
}
// Row and column count from 0 here.
ConCell under_cell(int r, int c) { return ConCell{static_cast<uint8_t>('A' + (r + c) % 26), 0x07}; }
// Mixed counts: the row is from 0 but the column from 1. under_row(16, 1, 5) is therefore the
// start of screen row 17, "QRSTU".
std::string under_row(int r, int c, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += static_cast<char>(under_cell(r, c - 1 + i).ch);
    return s;
}
// Takes the next size from the list and reports whether there was one. The size is set before the
// filling, since the loops run to the new con.rows and con.cols.
bool test_resized()
{
    if (resize_sizes.empty())
        return false;
    con_set_size(resize_sizes.front().first, resize_sizes.front().second);
    resize_sizes.erase(resize_sizes.begin());
    for (int r = 0; r < con.rows; ++r)
        for (int c = 0; c < con.cols; ++c)
            con.cells[r][c] = under_cell(r, c);
    return true;
}

struct ResizeCase {
    const char* what;
    std::vector<uint16_t> keys;  // KBD_RESIZE takes the next size
    std::vector<std::pair<int, int>> sizes;
    // As fitted to the screen at that moment.
    Shown last;   // the window after the last key
    Shown after;  // where it is placed for the next pop-up
};

// A window too large for the new screen is narrowed for the time being, while its own place is
// kept for later. On 60 x 20 its 71 columns become 1 to 60 and its rows 5 to 20 still fit; on 40 x
// 12 its 16 rows become 1 to 12. Moving it while it is narrowed makes the narrowed shape its own.
TEST_F(PopUp, AResizeFitsTheWindowToTheNewScreenAndRedrawsIt)
{
    const ResizeCase cases[] = {
        {"shrink: narrowed to the width", {KBD_RESIZE}, {{60, 20}}, {1, 5, 60, 20}, {5, 5, 75, 20}},
        {"shrink below its height", {KBD_RESIZE}, {{40, 12}}, {1, 1, 40, 12}, {5, 5, 75, 20}},
        {"shrink then grow: back where it was placed",
         {KBD_RESIZE, KBD_RESIZE},
         {{60, 20}, {100, 30}},
         {5, 5, 75, 20},
         {5, 5, 75, 20}},
        {"grow: stays", {KBD_RESIZE}, {{100, 30}}, {5, 5, 75, 20}, {5, 5, 75, 20}},
        {"moved, then shrunk: the move is kept", {F5, KBD_RESIZE}, {{60, 20}}, {1, 5, 60, 20}, {4, 5, 75, 20}},
        {"shrunk, then moved: the move stays", {KBD_RESIZE, SF5}, {{60, 20}}, {2, 5, 60, 20}, {2, 5, 60, 20}},
        {"F9, then grown: fitted as any window", {F9, KBD_RESIZE}, {{100, 30}}, {1, 1, 80, 25}, {1, 1, 80, 25}},
        {"F9, then shrunk", {F9, KBD_RESIZE}, {{60, 20}}, {1, 1, 60, 20}, {1, 1, 80, 25}},
    };
    display_set_key_hook(take_snap_and_place);
    kbd_set_resize(-1, test_resized);
    for (const ResizeCase& rc : cases) {
        SCOPED_TRACE(rc.what);
        st = Popup{};
        st.opt.NOTSR = 1;
        // The case before left the console at its last size; the windows here are placed for the
        // default one.
        con_reset();
        use(forty_lines());
        // TSRMAIN is called directly and not through run, so the pictures have to be cleared by
        // hand.
        snaps.clear();
        shown.clear();
        resize_sizes = rc.sizes;
        kbd_script_codes(rc.keys);
        TSRMAIN();
        // One picture before each key, a resize included, and one before the read that finds the
        // script at its end.
        ASSERT_EQ(snaps.size(), rc.keys.size() + 1);
        const Console& c = snaps.back().c;
        const Shown& w = shown.back();
        EXPECT_EQ(w.l, rc.last.l);
        EXPECT_EQ(w.t, rc.last.t);
        EXPECT_EQ(w.r, rc.last.r);
        EXPECT_EQ(w.b, rc.last.b);
        EXPECT_EQ(c.cols, rc.sizes.back().first);
        EXPECT_EQ(c.rows, rc.sizes.back().second);
        // Whole on the new screen: the title ends left of the top right
        // corner, the first entry opens the list, the name is on the bottom
        // row, and the rest is the new screen under it.
        EXPECT_EQ(text_at(c, w.t, w.r - 13, 13), "Typelark 1.20");
        EXPECT_EQ(text_at(c, w.t + 1, w.l + 1, 7), "Entry 0");
        EXPECT_EQ(text_at(c, w.b, w.l + 1, 3), st.win.fname[0] ? std::string(st.win.fname, 3) : "");
        EXPECT_EQ(attr_at(c, w.b, w.r), static_cast<uint8_t>(((st.win.backc & 7) << 4) | st.win.textc));
        // The cell right of the bottom right corner must come from the new screen; a window that
        // reaches the last column has no such cell.
        if (w.r < c.cols) {
            EXPECT_EQ(c.cells[w.b - 1][w.r], under_cell(w.b - 1, w.r));
        }
        if (w.b < c.rows) {
            EXPECT_EQ(c.cells[w.b][w.l - 1], under_cell(w.b, w.l - 1));
        }
        // Esc gives back the screen as it is now.
        bool back = con.cols == c.cols && con.rows == c.rows;
        // Starts only when the sizes agree, and stops at the first row with a wrong cell.
        for (int r = 0; back && r < con.rows; ++r)
            for (int col = 0; col < con.cols; ++col)
                back = back && con.cells[r][col] == under_cell(r, col);
        EXPECT_TRUE(back);
        EXPECT_EQ(st.win.w_left, rc.after.l);
        EXPECT_EQ(st.win.w_top, rc.after.t);
        EXPECT_EQ(st.win.w_right, rc.after.r);
        EXPECT_EQ(st.win.w_bottom, rc.after.b);
    }
}

}  // namespace

namespace {

// Entries that link: the pop-up's side of Enter on them.
// A resize while a field is open (a prompt, the entry form, a placeholder's
// question): the screen is drawn again at once at the new size, the field
// on it with what was typed, and the editing goes on.
Console field_after_resize;
// Makes the hook take one picture per case, the first at the new size; it has to be cleared before
// each case.
bool field_resized_seen = false;
void take_field_after_resize()
{
    // A resize is recognised by its width, so a case must use a number of columns other than
    // CON_COLS.
    if (!field_resized_seen && con.cols != CON_COLS) {
        field_after_resize = con;
        field_resized_seen = true;
    }
}

// clang-format off
TEST_F(PopUp, AResizeWhileAFieldIsOpenRedrawsItKeepingWhatWasTyped)
{
    // Screen row and column from 1. On 20 rows the form's two fields take rows 19 and 20, and the
    // row 17 expected above them is bare background, since the window no longer reaches there.
    struct Row {
        int row, col;
        std::string text;
    };
    const struct {
        const char* what;
        std::vector<std::string> lines;
        std::vector<uint16_t> before, after;   // keys around the resize
        std::vector<Row> rows;                 // on the 60 x 20 screen, at the next key
        // The name keeps its 30 columns when saved: "Xntry 0" has 7 characters, followed by 23
        // blanks and the text.
        std::string file;                      // the first line afterwards, "" for unchanged
    } cases[] = {
        {"the search prompt", forty_lines(), K("Ctrl-S 'ab'"), K("'c' Enter Esc"),
         {{5, 2, "Find: ab"}, {6, 2, "Entry 0"}, {5, 47, "Typelark 1.20"}}, ""},
        {"the entry form's name field", forty_lines(), K("Alt-E 'X'"), K("Enter Enter Esc"),
         {{19, 1, "Name:Xntry 0"}, {20, 1, "Type:text 0"}, {17, 1, under_row(16, 1, 5)}},
         "Xntry 0" + std::string(23, ' ') + "text 0"},
        {"the entry form's text field", forty_lines(), K("Alt-E Enter End '!'"), K("Enter Esc"),
         {{19, 1, "Name:Entry 0"}, {20, 1, "Type:text 0!"}}, "Entry 0" + std::string(23, ' ') + "text 0!"},
        {"a placeholder's question", {rec("Ask", "echo {{who}}")}, K("Enter 'bo'"), K("'b' Esc Esc"),
         {{5, 2, "who: bo"}, {6, 2, "Ask"}}, ""},
    };
    kbd_set_resize(-1, test_resized);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        st = Popup{};
        st.opt.NOTSR = 1;
        con_reset();
        use(c.lines);
        resize_sizes = {{60, 20}};
        field_resized_seen = false;
        // This hook is called while a field is being edited, when the hook of the list does not
        // serve.
        edit_set_key_hook(take_field_after_resize);
        std::vector<uint16_t> keys = c.before;
        // The resize arrives between the two halves of the typing, with the field open and partly
        // filled.
        keys.push_back(KBD_RESIZE);
        keys.insert(keys.end(), c.after.begin(), c.after.end());
        kbd_script_codes(keys);
        TSRMAIN();
        // Taken off before the ASSERT below, which leaves the test when it fails; TearDown does
        // not remove this hook.
        edit_set_key_hook(nullptr);
        ASSERT_TRUE(field_resized_seen);
        for (const Row& r : c.rows)
            EXPECT_EQ(text_at(field_after_resize, r.row, r.col, static_cast<int>(r.text.size())), r.text)
                << "row " << r.row;
        std::string first = tl::test::slurp(dir / "list.dat");
        first = first.substr(0, first.find("\r\n"));
        EXPECT_EQ(first, c.file.empty() ? c.lines[0] : c.file);
    }
}
// clang-format on

class PopUpLinks : public PopUp {};

TEST_F(PopUpLinks, ALinkToAMissingFileLeavesWindowAndBarAsTheyWere)
{
    std::vector<std::string> ls = forty_lines();
    // Seven characters and 23 blanks put the link in column 31, where the other entries have their
    // text.
    ls[17] = std::string("Nowhere") + std::string(23, ' ') + "{missing.dat,1,1,80,25,1,14,3}";
    use(ls);
    run(times(1, PGDN) + times(3, DOWN) + times(1, ENTER) + times(1, DOWN));
    ASSERT_EQ(snaps.size(), 7u);
    const Snap& before = snaps[4];
    const Snap& after = snaps[5];
    EXPECT_EQ(spk_log().signals, 1u);  // the two-tone
    EXPECT_EQ(after.W_start, before.W_start);
    EXPECT_EQ(after.select, 4);
    EXPECT_TRUE((after.c.cells == before.c.cells));
    EXPECT_EQ(st.win.w_left, 5);
    // The window and W_start agree: the bar goes on from there.
    EXPECT_EQ(snaps[6].select, 5);
    expect_list(snaps[6].c, 14);
    expect_bar(snaps[6].c, 5);
    EXPECT_EQ(line_of(st.sel.resume), 14);
}

TEST_F(PopUpLinks, AFollowedLinkStartsTheLinkedFileAtItsTopNowAndNextTime)
{
    write("other.dat", "First other\r\nSecond other\r\n");
    std::vector<std::string> ls = forty_lines();
    // The four numbers after the name are the edges of the linked window: left 10, top 3, right
    // 70, bottom 22. Its first list row is therefore screen row 4, beginning in column 11.
    ls[16] = std::string("Other") + std::string(25, ' ') + "{other.dat,10,3,70,22,1,14,3}";
    use(ls);
    run(times(1, PGDN) + times(2, DOWN) + times(1, ENTER) + times(1, DOWN));
    EXPECT_EQ(st.win.w_left, 10);
    EXPECT_EQ(st.win.w_bottom, 22);
    EXPECT_EQ(snaps[4].W_start, 0);
    EXPECT_EQ(snaps[4].select, 1);
    EXPECT_EQ(text_at(snaps[4].c, 4, 11, 11), "First other");
    EXPECT_EQ(snaps[5].select, 2);
    EXPECT_EQ(st.sel.resume, 0);
    run({});
    EXPECT_EQ(snaps[0].W_start, 0);
    EXPECT_EQ(snaps[0].select, 2);
    EXPECT_EQ(text_at(snaps[0].c, 4, 11, 11), "First other");
    // The link gives a bare name; what is kept is the path in the directory of the list, so the
    // next pop-up can open it.
    EXPECT_EQ(std::string(st.win.fname), (dir / "other.dat").string());
}

TEST_F(PopUpLinks, EnterOnTheLastRowOfTheLastWindowSelectsBeyondItForAMoment)
{
    run(times(1, CPGDN) + times(1, ENTER));
    // The top line is 26 and the bar on row 14, so the line entered is 26 + 14 - 1 = 39, the last
    // one. The step to the next row gives 15, one more than the window has.
    EXPECT_EQ(line_of(st.sel.resume), 39);
    EXPECT_EQ(st.sel.select, 15);
    run({});
    EXPECT_EQ(line_of(snaps[0].W_start), 26);
    EXPECT_EQ(snaps[0].select, 14);
    expect_bar(snaps[0].c, 14);
}

}  // namespace

// The check the startup table makes of the model after each command line:
// it refuses a model with any one of its rules broken.
TEST(PopupModel, TheCheckRefusesEachBrokenRule)
{
    // The limits are those of the console as it is now, and tests before this one may have changed
    // its size.
    con_reset();
    const struct {
        const char* what;
        // A plain function pointer is enough, because the lambdas capture nothing; con, which some
        // of them read, is a global.
        void (*spoil)(Popup&);
    } cases[] = {
        {"left edge off the screen", [](Popup& p) { p.win.w_left = 0; }},
        {"right edge off the screen", [](Popup& p) { p.win.w_right = con.cols + 1; }},
        {"top edge off the screen", [](Popup& p) { p.win.w_top = 0; }},
        {"bottom edge off the screen", [](Popup& p) { p.win.w_bottom = con.rows + 1; }},
        {"no room inside the frame across", [](Popup& p) { p.win.w_right = p.win.w_left + 1; }},
        {"no room inside the frame down", [](Popup& p) { p.win.w_bottom = p.win.w_top + 1; }},
        {"a text colour beyond 15", [](Popup& p) { p.win.textc = 16; }},
        {"a bar before the first line", [](Popup& p) { p.sel.select = 0; }},
    };
    Popup fine;
    // The untouched model must pass first, or the refusals below would prove nothing.
    ASSERT_TRUE(popup_valid(fine));
    for (const auto& c : cases) {
        // A new model for each case, so that the refusal comes from the one rule just broken.
        Popup p;
        c.spoil(p);
        EXPECT_FALSE(popup_valid(p)) << c.what;
    }
}
