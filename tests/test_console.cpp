// Console behaviour, from the scripts in tests/console/.
//
// Commands: RESET, WINDOW l t r b, COLOR fg bg, PUTS "s", GOTO x y, CLRSCR,
// CLREOL, INSLINE, DELLINE, COPY l t r b TO l t (gettext then puttext).
// Expectations: cursor x y (relative, as wherex/wherey), at x y (screen),
// row r c "text" (screen row r from column c), attr x y hh, bells n,
// window l t r b.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/text.h"
#include "script.h"

using namespace tl;
using tl::test::ScriptLine;

namespace {

int num(const ScriptLine& l, size_t i) { return std::stoi(l.args.at(i), nullptr, 0); }

// The cells from (row, col) to the end of the row, as UTF-8: each cell's
// character and marks, nothing for the second half of a wide character, the
// blanks at the end left out; the whole rest of the row, so that a cell
// too many or too few shows.
std::string row_text(int row, int col)
{
    std::string s;
    for (int i = 0; col + i <= CON_COLS; ++i) {
        const ConCell& c = con.cells[row - 1][col - 1 + i];
        if (c.ch == CON_RIGHT_HALF)
            continue;
        u8_append(s, c.ch);
        for (char32_t m : con_marks(c))
            if (m)
                u8_append(s, m);
    }
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

void run_line(const ScriptLine& l)
{
    const std::string& c = l.cmd;
    if (c == "RESET") {
        con_reset();
    } else if (c == "WINDOW") {
        window(num(l, 0), num(l, 1), num(l, 2), num(l, 3));
    } else if (c == "COLOR") {
        textcolor(num(l, 0));
        textbackground(num(l, 1));
    } else if (c == "PUTS") {
        cputs(l.args.at(0).c_str());
    } else if (c == "GOTO") {
        gotoxy(num(l, 0), num(l, 1));
    } else if (c == "CLRSCR") {
        clrscr();
    } else if (c == "CLREOL") {
        clreol();
    } else if (c == "INSLINE") {
        insline();
    } else if (c == "DELLINE") {
        delline();
    } else if (c == "COPY") {
        int l0 = num(l, 0), t0 = num(l, 1), r0 = num(l, 2), b0 = num(l, 3);
        std::vector<ConCell> buf(CON_COLS * CON_ROWS);
        ASSERT_TRUE(gettext(l0, t0, r0, b0, buf.data()));
        int dl = num(l, 5), dt = num(l, 6);
        ASSERT_TRUE(puttext(dl, dt, dl + r0 - l0, dt + b0 - t0, buf.data()));
    } else if (c == "cursor") {
        EXPECT_EQ(wherex(), num(l, 0)) << "line " << l.lineno;
        EXPECT_EQ(wherey(), num(l, 1)) << "line " << l.lineno;
    } else if (c == "at") {
        EXPECT_EQ(con.x, num(l, 0)) << "line " << l.lineno;
        EXPECT_EQ(con.y, num(l, 1)) << "line " << l.lineno;
    } else if (c == "row") {
        std::string want = l.args.at(2);
        while (!want.empty() && want.back() == ' ')
            want.pop_back();
        EXPECT_EQ(row_text(num(l, 0), num(l, 1)), want) << "line " << l.lineno;
    } else if (c == "attr") {
        EXPECT_EQ(con.cells[num(l, 1) - 1][num(l, 0) - 1].attr, std::stoi(l.args.at(2), nullptr, 16))
            << "line " << l.lineno;
    } else if (c == "bells") {
        EXPECT_EQ(con.bells, static_cast<unsigned>(num(l, 0))) << "line " << l.lineno;
    } else if (c == "window") {
        EXPECT_EQ(con.left, num(l, 0)) << "line " << l.lineno;
        EXPECT_EQ(con.top, num(l, 1)) << "line " << l.lineno;
        EXPECT_EQ(con.right, num(l, 2)) << "line " << l.lineno;
        EXPECT_EQ(con.bottom, num(l, 3)) << "line " << l.lineno;
    } else {
        FAIL() << "unknown command " << c << " at line " << l.lineno;
    }
}

}  // namespace

TEST(ConsoleScripts, AllScriptsPass)
{
    namespace fs = std::filesystem;
    int files = 0;
    for (const auto& e : fs::directory_iterator(fs::path(TL_TEST_DIR) / "console")) {
        if (e.path().extension() != ".test")
            continue;
        ++files;
        for (const auto& cs : tl::test::script_load(e.path().string())) {
            SCOPED_TRACE(e.path().filename().string() + ": " + cs.title);
            con_reset();
            for (const auto& l : cs.lines)
                run_line(l);
        }
    }
    EXPECT_GT(files, 0);
}

// A grapheme cluster goes into one cell (two for a wide one) with its
// character and the rest as marks, so that the next character lands where
// a terminal that joins the cluster puts it.
// (Before the test below, which fills the table of marks for good.)
TEST(ConsoleClusters, AClusterIsOneCharacterOfItsWidth)
{
    struct Case {
        const char* name;
        const char* text;
        int x_after;  // the cursor's column after the text (1-based)
        char32_t ch;  // the first cell's character
        int marks;
        bool wide;
    } cases[] = {
        {"family", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7|", 4, 0x1F468, 4, true},
        {"flag", "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7|", 4, 0x1F1EB, 1, true},
        {"heart made wide by selector 16", "\xe2\x9d\xa4\xef\xb8\x8f|", 4, 0x2764, 1, true},
        {"e and acute", "e\xcc\x81|", 3, U'e', 1, false},
        {"umbrella, selector 15 left out", "\xe2\x98\x94\xef\xb8\x8e|", 4, 0x2614, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        con_reset();
        cputs(c.text);
        EXPECT_EQ(wherex(), c.x_after);
        EXPECT_EQ(con.cells[0][0].ch, c.ch);
        EXPECT_EQ(con_marks(con.cells[0][0]).n, c.marks);
        EXPECT_EQ(con_wide(con.cells[0][0]), c.wide);
        EXPECT_EQ(con.cells[0][c.x_after - 2].ch, U'|');
    }
    // At the window's last column a narrow character stays narrow rather
    // than leave the window.
    con_reset();
    window(1, 1, 3, 2);
    cputs("ab\xe2\x9d\xa4\xef\xb8\x8f"
          "c");
    EXPECT_EQ(con.cells[0][2].ch, 0x2764u);
    EXPECT_FALSE(con_wide(con.cells[0][2]));
    EXPECT_EQ(con.cells[1][0].ch, U'c');
}

// Combining marks live in a table of lists that cells name by number:
// equal lists are one entry (cells with the same marks are equal cells),
// and once the table is full a cell keeps the marks it had.
TEST(ConsoleMarks, EqualListsShareOneEntryAndAFullTableKeepsTheOldMarks)
{
    ConCell a{U'e', 7}, b{U'e', 7};
    const char32_t acute[] = {0x301};
    con_set_marks(a, acute, 1);
    con_set_marks(b, acute, 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(con_marks(a)[0], 0x301u);
    char32_t many[CON_MARKS + 1];
    for (int i = 0; i <= CON_MARKS; ++i)
        many[i] = static_cast<char32_t>(0x301 + i);
    con_set_marks(b, many, CON_MARKS + 1);
    EXPECT_EQ(con_marks(b).n, CON_MARKS) << "at most CON_MARKS are kept";
    EXPECT_FALSE(a == b);
    for (char32_t cp = 0x10000; cp < 0x10000 + 0x10000; ++cp) {
        const char32_t m[] = {0x300, cp};
        ConCell c{U'x', 7};
        con_set_marks(c, m, 2);
    }
    ConCell full{U'x', 7};
    con_set_marks(full, acute, 1);
    const char32_t fresh[] = {0x308, 0x20000};
    con_set_marks(full, fresh, 2);
    EXPECT_EQ(con_marks(full)[0], 0x301u) << "a new list is dropped when the table is full";
    EXPECT_EQ(con_marks(a)[0], 0x301u) << "entries taken before stay";
}
