// Overlay mode: the pop-up drawn over a screen that the terminal already
// shows. Cells the console still holds as the kit put them are the
// underlay's own, passed through exactly; popping up sends only the window,
// and putting the console back gives the screen back as it was.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/render.h"
#include "render_vt.h"

using namespace tl;
using tl::test::Vt;

namespace {

// The child's screen, and the underlay the kit would build from it.
struct Child {
    RendUnderlay under;
    std::string bytes;  // what the child wrote to show it

    void cell(int x, int y, const std::string& pen, const std::string& text, char32_t approx, int width = 1)
    {
        RendUnderCell& u = under.cells[y - 1][x - 1];
        u.draw = "\033[0" + pen + "m" + text;
        u.approx = ConCell{approx, 0x07};
        u.width = static_cast<uint8_t>(width);
        if (width == 2) {
            RendUnderCell& h = under.cells[y - 1][x];
            h.draw.clear();
            h.approx = ConCell{CON_RIGHT_HALF, 0x07};
            h.width = 0;
        }
        bytes += "\033[" + std::to_string(y) + ";" + std::to_string(x) + "H" + u.draw;
    }
};

Child make_child()
{
    Child c;
    for (int y = 1; y <= CON_ROWS; ++y)
        for (int x = 1; x <= CON_COLS; ++x)
            c.cell(x, y, "", " ", ' ');
    const char* word = "prompt";
    for (int x = 1; x <= 6; ++x)
        c.cell(x, 1, ";38;2;10;200;30", std::string(1, word[x - 1]), static_cast<char32_t>(word[x - 1]));
    c.cell(8, 1, ";1;4;31", "\xc3\xa9", 0xE9);    // é, bold and underlined
    c.cell(10, 1, ";7", "\xe2\x94\x81", 0x2501);  // ━ in reverse video
    for (int x = 20; x < 60; x += 2)
        c.cell(x, 7, ";48;5;52", "\xe6\xbc\xa2", 0x6F22, 2);  // 漢, wide
    for (int y = 2; y <= 25; y += 3)
        for (int x = 1; x <= 80; ++x)
            c.cell(x, y, ";34", std::string(1, static_cast<char>('a' + (x + y) % 26)),
                   static_cast<char32_t>('a' + (x + y) % 26));
    return c;
}

class Underlay : public ::testing::Test {
protected:
    Underlay() : child_(make_child()), vt_(80, 25), before_(80, 25)
    {
        unsetenv("COLORTERM");
        con_reset();
        vt_.feed(child_.bytes);
        before_.feed(child_.bytes);
        // The kit puts the approximations into the console.
        for (int y = 0; y < CON_ROWS; ++y)
            for (int x = 0; x < CON_COLS; ++x)
                con.cells[y][x] = child_.under.cells[y][x].approx;
        con.cur_start = 0x20;
        rend_set_underlay(&child_.under);
        rend_attach_sink(&sink_, RendMode::Overlay, 80, 25);
    }
    ~Underlay() override
    {
        rend_detach();
        rend_set_underlay(nullptr);
    }
    std::string flush()
    {
        rend_flush();
        std::string bytes = sink_.substr(fed_);
        fed_ = sink_.size();
        vt_.feed(bytes);
        return bytes;
    }
    void save() { gettext(1, 1, 80, 25, saved_); }
    void restore() { puttext(1, 1, 80, 25, saved_); }
    // Empty when every cell outside the rectangle (and the extra cell, if
    // any) is as the child left it, and every cell inside shows the console.
    std::string check(int l, int t, int r, int b, std::initializer_list<std::pair<int, int>> extra = {})
    {
        for (int y = 0; y < 25; ++y)
            for (int x = 0; x < 80; ++x) {
                bool inside = x + 1 >= l && x + 1 <= r && y + 1 >= t && y + 1 <= b;
                for (auto [ex, ey] : extra)
                    inside = inside || (ex == x + 1 && ey == y + 1);
                if (inside) {
                    std::string d = tl::test::vt_differs(vt_, x, y, con.cells[y][x], false);
                    if (!d.empty())
                        return "window " + d;
                } else if (!(vt_.cell(x, y) == before_.cell(x, y))) {
                    tl::test::VtCell a = vt_.cell(x, y), e = before_.cell(x, y);
                    return "underlay at (" + std::to_string(x + 1) + "," + std::to_string(y + 1) +
                           "): " + std::to_string(a.ch) + "/" + std::to_string(a.width) + " want " +
                           std::to_string(e.ch) + "/" + std::to_string(e.width);
                }
            }
        return "";
    }
    void draw_window(int l, int t, int r, int b)
    {
        window(l, t, r, b);
        textcolor(15);
        textbackground(1);
        clrscr();
        cputs("Typelark \xcd\xcd list");
        window(1, 1, 80, 25);
    }

    Child child_;
    Vt vt_, before_;
    std::string sink_;
    size_t fed_ = 0;
    ConCell saved_[80 * 25];
};

TEST_F(Underlay, PoppingUpSendsOnlyTheWindow)
{
    save();
    draw_window(30, 9, 50, 14);
    std::string bytes = flush();
    EXPECT_EQ(check(30, 9, 50, 14), "");
    EXPECT_EQ(bytes.find("prompt"), std::string::npos);
    EXPECT_EQ(bytes.find("\xe6\xbc\xa2"), std::string::npos) << "wide pieces outside the window";
    EXPECT_LT(bytes.size(), 21u * 8u * 3u);
}

TEST_F(Underlay, PuttingTheConsoleBackGivesTheScreenBackExactly)
{
    save();
    draw_window(1, 1, 30, 10);
    flush();
    restore();
    std::string bytes = flush();
    EXPECT_EQ(check(0, 0, 0, 0), "");
    EXPECT_NE(bytes.find("\xc3\xa9"), std::string::npos);
    EXPECT_EQ(flush(), "");
}

TEST_F(Underlay, AConsoleCellAfterAPieceIsNotDrawnInThePiecesPen)
{
    // The piece at column 8 is bold and underlined; the console cell after it
    // must not inherit that.
    save();
    con.cells[0][6] = ConCell{'Y', 0x07};
    con.cells[0][8] = ConCell{'Z', 0x07};
    rend_invalidate();
    flush();
    EXPECT_EQ(tl::test::vt_differs(vt_, 6, 0, con.cells[0][6], false), "");
    EXPECT_EQ(tl::test::vt_differs(vt_, 8, 0, con.cells[0][8], false), "");
    EXPECT_TRUE(vt_.cell(7, 0).bold);
}

TEST_F(Underlay, AWideCharacterHalfCoveredShowsTheConsoleForBothHalves)
{
    save();
    // The window's left edge falls on the second half of the wide piece at
    // 20-21, its right edge on the first half of the one at 40-41.
    draw_window(21, 6, 40, 9);
    flush();
    EXPECT_EQ(check(21, 6, 40, 9, {{20, 7}, {41, 7}}), "");
    // The halves left outside the window are blanks, as on a terminal.
    EXPECT_EQ(vt_.cell(19, 6).ch, uint32_t{' '});
    EXPECT_EQ(vt_.cell(19, 6).width, 1);
    EXPECT_EQ(vt_.cell(40, 6).ch, uint32_t{' '});
    EXPECT_EQ(vt_.cell(41, 6).ch, 0x6F22u) << "the next wide piece is untouched";
    restore();
    flush();
    EXPECT_EQ(check(0, 0, 0, 0), "");
    EXPECT_EQ(vt_.cell(19, 6).width, 2);
}

// The pop-up's own wide character exactly over one of the child's, in the
// child's colours: the right halves are alike, yet the console's is shown.
TEST_F(Underlay, AnotherWideCharacterOverAWidePieceShowsTheConsoles)
{
    window(1, 1, 80, 25);
    textcolor(7);
    textbackground(0);
    gotoxy(20, 7);
    cputs("\xe6\x97\xa5");  // 日 over 漢
    flush();
    EXPECT_EQ(vt_.cell(19, 6).ch, 0x65E5u);
    EXPECT_EQ(check(20, 7, 21, 7), "");
}

TEST_F(Underlay, InvalidateDrawsTheUnderlayToo)
{
    flush();
    vt_.feed("\033[2J");  // someone else wrote the terminal
    rend_invalidate();
    flush();
    EXPECT_EQ(check(0, 0, 0, 0), "");
}

TEST_F(Underlay, ANewUnderlayReplacesTheOldOnesPieces)
{
    flush();
    Child other = child_;
    other.cell(3, 1, ";35", "R", 'r');  // the console holds 'o' there, not 'r'
    other.cell(4, 1, ";35", "M", 'm');
    rend_set_underlay(&other.under);
    flush();
    EXPECT_EQ(vt_.cell(2, 0).ch, uint32_t{'o'}) << "console cell, since it differs from approx";
    EXPECT_EQ(vt_.cell(3, 0).ch, uint32_t{'M'});
    rend_set_underlay(&child_.under);
}

TEST_F(Underlay, OverlayLeavesPenAndCursorSaneOnDetach)
{
    draw_window(10, 10, 20, 12);
    con.cur_start = 0;
    flush();
    rend_detach();
    std::string tail = sink_.substr(fed_);
    EXPECT_NE(tail.find("\033[0m"), std::string::npos);
    EXPECT_NE(tail.find("\033[?25h"), std::string::npos);
    EXPECT_EQ(tail.find("1049"), std::string::npos) << "no alternate screen in Overlay mode";
}

// Random pop-up work over the underlay, flushed after each step: every cell
// shows the underlay exactly where the console still holds its
// approximation (both halves, for a wide character), the console elsewhere.
TEST_F(Underlay, RandomWorkShowsTheUnderlayWhereverTheConsoleStillHoldsIt)
{
    save();
    std::mt19937 rng(77);
    auto r = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto shows_under = [&](int x, int y) {
        const RendUnderCell* u = child_.under.cells[y];
        auto same = [&](int cx) { return con.cells[y][cx] == u[cx].approx; };
        if (u[x].width == 1)
            return same(x);
        int first = u[x].width == 2 ? x : x - 1;
        return same(first) && same(first + 1);
    };
    for (int step = 0; step < 300; ++step) {
        switch (r(4)) {
        case 0: {
            // One draw a declarator: compilers work out a call's
            // arguments in different orders.
            int l = 1 + r(75), t = 1 + r(22), rr = l + r(81 - l), b = t + r(26 - t);
            draw_window(l, t, rr, b);
            break;
        }
        case 1:
            restore();
            break;
        case 2: {  // part of the screen put back, as a smaller window's restore does
            int l = 1 + r(80), t = 1 + r(25), rr = l + r(81 - l), b = t + r(26 - t);
            std::vector<ConCell> part;
            for (int y = t; y <= b; ++y)
                for (int x = l; x <= rr; ++x)
                    part.push_back(child_.under.cells[y - 1][x - 1].approx);
            puttext(l, t, rr, b, part.data());
            break;
        }
        default:
            // through the console, which keeps wide characters whole
            gotoxy(20 + r(42), 7);
            cputs(r(2) ? "\xe4\xb8\xad" : "5");
            break;
        }
        flush();
        for (int y = 0; y < 25; ++y)
            for (int x = 0; x < 80; ++x) {
                if (shows_under(x, y)) {
                    ASSERT_TRUE(vt_.cell(x, y) == before_.cell(x, y))
                        << "step " << step << " at " << x + 1 << "," << y + 1;
                } else {
                    std::string d = tl::test::vt_differs(vt_, x, y, con.cells[y][x], false);
                    ASSERT_EQ(d, "") << "step " << step << " con " << uint32_t(con.cells[y][x].ch) << " left "
                                     << uint32_t(x ? con.cells[y][x - 1].ch : 0) << " right "
                                     << uint32_t(con.cells[y][x + 1].ch) << " uw "
                                     << int(child_.under.cells[y][x].width);
                }
            }
    }
    EXPECT_EQ(vt_.scrolled + vt_.moves, 0);
}

}  // namespace
