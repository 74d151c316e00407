// The window layer and the bar on the console: where the title, header and
// footer land for narrow and wide windows, what a save and restore of the
// screen keeps, the speaker signals, the cursor, and the bar's colour bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/console/console.h"
#include "platform/console/text.h"
#include "platform/console/heap.h"
#include "platform/console/speaker.h"
#include "popup/win/paging.h"
#include "popup/win/screen.h"
#include "popup/win/scroll.h"
#include "popup/win/model.h"

using namespace tl;
namespace fs = std::filesystem;

namespace {

// The pop-up object under test.
Popup st;

std::string text_at(int row, int col, int len)
{
    std::string s;
    for (int i = 0; i < len; ++i)
        s += static_cast<char>(con.cells[row - 1][col - 1 + i].ch);
    return s;
}
uint8_t attr_at(int row, int col) { return con.cells[row - 1][col - 1].attr; }

class ScreenLayer : public ::testing::Test {
protected:
    fs::path file;
    void SetUp() override
    {
        st = Popup{};
        con_reset();
        spk_fake(true);
        spk_reset();
        file = fs::temp_directory_path() / ("tl_screen_" + std::to_string(getpid()) + ".dat");
    }
    void TearDown() override
    {
        close_file(st.pg);
        fs::remove(file);
    }
    void geometry(int l, int t, int r, int b)
    {
        st.win.w_left = static_cast<int16_t>(l);
        st.win.w_top = static_cast<int16_t>(t);
        st.win.w_right = static_cast<int16_t>(r);
        st.win.w_bottom = static_cast<int16_t>(b);
    }
    void show(const std::string& bytes)
    {
        std::ofstream(file, std::ios::binary) << bytes;
        snprintf(st.win.fname, sizeof st.win.fname, "%s", file.c_str());
        create_window(st.win);
        ASSERT_TRUE(open_shown(st, st.win.fname));
        refresh_window(st.win, st.pg, st.sel, st.find.search);
    }
};

TEST_F(ScreenLayer, TheTitleNeedsAWindowOfFifteenColumns)
{
    geometry(10, 3, 23, 8);  // 14 columns
    create_window(st.win);
    for (int c = 10; c <= 23; ++c)
        EXPECT_EQ(text_at(3, c, 1), " ") << c;
    geometry(10, 3, 24, 8);  // 15 columns
    create_window(st.win);
    EXPECT_EQ(text_at(3, 11, 13), "Typelark 1.20");
    EXPECT_EQ(text_at(3, 24, 1), " ");
    EXPECT_EQ(st.win.n_lines, 4);
    EXPECT_EQ(con.left, 11);  // the list area is the window
    EXPECT_EQ(con.bottom, 7);
}

TEST_F(ScreenLayer, ANarrowHeaderSpansFiveColumnsOverTheTitle)
{
    geometry(10, 3, 26, 8);  // header 11..15, title 13..25
    snprintf(st.find.search, sizeof st.find.search, "AB");
    show("a\r\n");
    // "Find: AB" does not fit five columns: it is cut short of the last,
    // where the one-row header would scroll it away.
    EXPECT_EQ(text_at(3, 11, 5), "Find ");
    EXPECT_EQ(text_at(3, 16, 10), "elark 1.20");
}

struct HeaderCase {
    const char* search;
    std::string shown;  // the header's 56 columns in the default window
};

TEST_F(ScreenLayer, HeaderShowsTheSearchText)
{
    const HeaderCase cases[] = {
        {"", std::string(56, ' ')},
        {"GIT", "Find: GIT" + std::string(47, ' ')},
        // As wide as the header, or wider: cut short of its last column.
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWX",
         "Find: ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVW "},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZ",
         "Find: ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVW "},
    };
    for (const HeaderCase& hc : cases) {
        snprintf(st.find.search, sizeof st.find.search, "%s", hc.search);
        show("a\r\n");
        EXPECT_EQ(text_at(5, 6, 56), hc.shown) << hc.search;
        EXPECT_EQ(text_at(5, 62, 13), "Typelark 1.20");
    }
}

TEST_F(ScreenLayer, AShortFileLeavesBlankRowsAndEndsTheWindowAtItsEnd)
{
    show("one\r\ntwo\r\n");
    EXPECT_EQ(text_at(6, 6, 3), "one");
    EXPECT_EQ(text_at(7, 6, 3), "two");
    for (int r = 8; r <= 19; ++r)
        EXPECT_EQ(text_at(r, 6, 69), std::string(69, ' ')) << r;
    EXPECT_EQ(st.sel.W_end, 10);
    EXPECT_EQ(attr_at(8, 6), 0x4F);  // white on red
}

TEST_F(ScreenLayer, TheWindowNeverStartsBeyondTheLastFullWindow)
{
    std::string bytes;
    for (int i = 0; i < 20; ++i)
        bytes += "line " + std::to_string(i) + "\n";
    std::ofstream(file, std::ios::binary) << bytes;
    snprintf(st.win.fname, sizeof st.win.fname, "%s", file.c_str());
    create_window(st.win);
    ASSERT_TRUE(open_shown(st, st.win.fname));
    st.sel.W_start = st.pg.F_end;
    refresh_window(st.win, st.pg, st.sel, st.find.search);
    EXPECT_EQ(st.sel.W_start, st.sel.Last_W);
    EXPECT_EQ(text_at(6, 6, 6), "line 6");
    EXPECT_EQ(text_at(19, 6, 7), "line 19");
    EXPECT_EQ(st.sel.W_end, st.pg.F_end);
}

TEST_F(ScreenLayer, FullWidthLinesStayOnTheirRow)
{
    std::string wide(69, 'W');
    show(wide + "\r\n" + wide + "\r\n" + std::string(200, 'X') + "\r\nlast\r\n");
    EXPECT_EQ(text_at(6, 6, 69), wide);
    EXPECT_EQ(text_at(7, 6, 69), wide);
    EXPECT_EQ(text_at(8, 6, 69), std::string(69, 'X'));
    EXPECT_EQ(text_at(9, 6, 4), "last");
    EXPECT_EQ(text_at(8, 75, 1), " ");  // the frame is untouched
    EXPECT_EQ(attr_at(8, 75), 0x74);
}

// The list and the footer count display columns: a line or a path of wide
// characters fills the width as far as whole characters go, and the cell a
// wide one would straddle stays blank.
TEST_F(ScreenLayer, WideCharactersFillTheWidthWhole)
{
    std::string nichi = "\xe6\x97\xa5";
    std::string fits, over;
    for (int i = 0; i < 34; ++i)
        fits += nichi;
    over = fits + nichi;
    show(fits + "x\r\n" + over + "\r\n");
    EXPECT_EQ(con.cells[5][5].ch, 0x65E5u);
    EXPECT_EQ(con.cells[5][72].ch, CON_RIGHT_HALF);
    EXPECT_EQ(con.cells[5][73].ch, uint32_t{'x'});
    EXPECT_EQ(con.cells[6][72].ch, CON_RIGHT_HALF);
    EXPECT_EQ(con.cells[6][73].ch, uint32_t{' '}) << "half a character is never shown";
    EXPECT_EQ(attr_at(7, 75), 0x74) << "the frame is untouched";

    // Footer of a window 20 columns wide: 18 columns of the path, which
    // hold "/x/" and seven of its wide characters; the eighth would
    // straddle the edge.
    close_file(st.pg);
    geometry(1, 1, 20, 10);
    std::string path = "/x/";
    for (int i = 0; i < 9; ++i)
        path += nichi;
    snprintf(st.win.fname, sizeof st.win.fname, "%s", path.c_str());
    create_window(st.win);
    refresh_window(st.win, st.pg, st.sel, st.find.search);
    std::string shown;
    for (int c = 2; c <= 20; ++c) {
        const ConCell& cell = con.cells[9][c - 1];
        if (cell.ch != CON_RIGHT_HALF)
            u8_append(shown, cell.ch);
    }
    std::string want = "/x/";
    for (int i = 0; i < 7; ++i)
        want += nichi;
    EXPECT_EQ(shown, want + "  ");
}

TEST_F(ScreenLayer, RestoreBringsTheScreenBackKeepingTheWindowDoesNot)
{
    for (int r = 0; r < CON_ROWS; ++r)
        for (int c = 0; c < CON_COLS; ++c)
            con.cells[r][c] = ConCell{static_cast<uint8_t>('0' + c % 10), 0x1E};
    gotoxy(33, 12);
    Console before = con;
    Screen(ScreenOp::save);
    show("x\r\n");
    Screen(ScreenOp::restore);
    EXPECT_TRUE(con.cells == before.cells);
    EXPECT_EQ(wherex(), 33);
    EXPECT_EQ(wherey(), 12);
    EXPECT_EQ(con.right, 80);

    show("x\r\n");
    Console window_up = con;
    Screen(ScreenOp::keep_window);
    EXPECT_TRUE(con.cells == window_up.cells);
    EXPECT_EQ(wherex(), 33);
    EXPECT_EQ(wherey(), 12);
}

TEST_F(ScreenLayer, SpeakerSignals)
{
    beep(Tone::refused);
    EXPECT_EQ(spk_log().signals, 1u);
    EXPECT_EQ(spk_log().paused_ms, 350u);
    spk_reset();
    beep(Tone::low);
    EXPECT_EQ(spk_log().signals, 1u);
    EXPECT_EQ(spk_log().paused_ms, 150u);
}

TEST_F(ScreenLayer, CursorShapesAndTheCursorGivenBack)
{
    const struct {
        CursorShape shape;
        uint8_t start, end;
    } shapes[] = {{CursorShape::hidden, 0x20, 0}, {CursorShape::underline, 6, 7}, {CursorShape::block, 0, 7}};
    for (const auto& s : shapes) {
        cursor(s.shape);
        EXPECT_EQ(con.cur_start, s.start) << static_cast<int>(s.shape);
        EXPECT_EQ(con.cur_end, s.end) << static_cast<int>(s.shape);
    }
    con_set_cursor_shape(3, 7);
    con.x = 41;
    con.y = 17;
    const SavedCursor was = SaveCursor();
    fixrows();
    cursor(CursorShape::hidden);
    gotoxy(1, 1);
    RestoreCursor(was);
    EXPECT_EQ(con.x, 41);
    EXPECT_EQ(con.y, 17);
    EXPECT_EQ(con.cur_start, 3);
    EXPECT_EQ(con.cur_end, 7);
}

TEST_F(ScreenLayer, TheBarRewritesColoursOnly)
{
    show("alpha\r\nbeta\r\ngamma\r\n");
    Console before = con;
    mark_select(st.win, 2);
    for (int c = 5; c <= 75; ++c) {
        EXPECT_EQ(con.cells[6][c - 1].ch, before.cells[6][c - 1].ch) << c;
        uint8_t want = (c == 5 || c == 75) ? 0x74 : 0x34;  // frame cells keep theirs
        EXPECT_EQ(attr_at(7, c), want) << c;
    }
    st.sel.select = 2;
    deselect(st.win, st.sel);
    EXPECT_TRUE(con.cells == before.cells);

    st.win.selectc = 0;  // black
    mark_select(st.win, 1);
    EXPECT_EQ(attr_at(6, 6), 0x04);
    st.sel.select = 1;
    deselect(st.win, st.sel);

    st.win.selectc = 12;  // a bright background shows as its dark form
    mark_select(st.win, 3);
    EXPECT_EQ(attr_at(8, 6), 0x44);
    st.sel.select = 3;
    deselect(st.win, st.sel);
    EXPECT_TRUE(con.cells == before.cells);

    // Without a bar nothing is marked, but the row is still given its
    // normal colours.
    st.win.selectc = -1;
    mark_select(st.win, 1);
    EXPECT_TRUE(con.cells == before.cells);
    con.cells[5][10].attr = 0x11;
    st.sel.select = 1;
    deselect(st.win, st.sel);
    EXPECT_EQ(attr_at(6, 11), 0x4F);
}

TEST_F(ScreenLayer, TheBarStaysInsideTheListArea)
{
    show("a\r\n");
    Console before = con;
    for (int row : {0, -1, 15, 200})
        mark_select(st.win, row);
    st.win.selectc = 3;
    st.sel.select = 15;
    deselect(st.win, st.sel);
    EXPECT_TRUE(con.cells == before.cells);
}

}  // namespace
