// Clusters terminals draw at different widths, on stand-in terminals that
// draw them narrower and wider than counted: libvterm as it is (a family
// ZWJ sequence in 6 columns, a heart with selector 16 in 1, a flag in 2)
// and libvterm with the cluster's bytes replaced by a glyph of another
// width (the family as one 2-column emoji, the heart in 2, the flag as two
// 2-column emoji). Whatever the terminal does with the cluster, every other
// cell shows what the console holds; so too through a multiplexer that
// counts the cluster as libvterm does and passes its moves on relative to
// that, to a terminal outside that draws it otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/console/console.h"
#include "platform/console/render.h"
#include "platform/console/text.h"
#include "render_vt.h"

using namespace tl;
using tl::test::Vt;

namespace {

struct Cluster {
    const char* name;
    std::string bytes;
    std::string stand_in;  // what the second terminal draws in its place
};

const Cluster clusters[] = {
    {"family", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", "\xf0\x9f\x91\xa8"},
    {"heart", "\xe2\x9d\xa4\xef\xb8\x8f", "\xf0\x9f\x98\x80"},
    {"flag", "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7", "\xf0\x9f\x98\x80\xf0\x9f\x98\x80"},
};

std::string replaced(std::string bytes, const Cluster& c, bool stand_in)
{
    if (!stand_in)
        return bytes;
    for (size_t at = bytes.find(c.bytes); at != std::string::npos; at = bytes.find(c.bytes, at))
        bytes.replace(at, c.bytes.size(), c.stand_in), at += c.stand_in.size();
    return bytes;
}

// Empty when every cell but the cluster's own (row y, columns x..x+1)
// shows the console.
std::string others_differ(const Vt& vt, int cx, int cy)
{
    for (int y = 0; y < vt.rows(); ++y)
        for (int x = 0; x < vt.cols(); ++x) {
            if (y == cy && (x == cx || x == cx + 1))
                continue;
            std::string d = tl::test::vt_differs(vt, x, y, con.cells[y][x], false);
            if (!d.empty())
                return d;
        }
    return "";
}

class RenderClusters : public ::testing::TestWithParam<std::tuple<Cluster, bool>> {
protected:
    void SetUp() override
    {
        setenv("TERM", "xterm-256color", 1);
        unsetenv("COLORTERM");
        con_reset();
    }
    void TearDown() override { rend_detach(); }
};

// The renderer's bytes, as the terminal outside gets them.
using Feed = std::function<void(const std::string&)>;

// A framed row with the cluster between letters, blanks and a border after
// it, and rows above and below; then changed one at a time: the cell after
// it, the cluster itself, a cell before it.
void framed_row(const Cluster& c, RendMode mode, const Vt& vt, const Feed& feed)
{
    std::string sink;
    size_t fed = 0;
    auto flush = [&] {
        rend_flush();
        feed(sink.substr(fed));
        fed = sink.size();
    };
    rend_attach_sink(&sink, mode, 40, 6);
    textbackground(1);
    textcolor(15);
    clrscr();
    gotoxy(1, 2);
    cputs("\xe2\x94\x82"
          "ab");
    cputs(c.bytes.c_str());
    cputs("cd   efgh\xe2\x94\x82");
    gotoxy(1, 3);
    cputs("\xe2\x94\x82"
          "0123456789\xe2\x94\x82");
    ASSERT_EQ(con.cells[1][3].ch, static_cast<char32_t>(tl::u8_next(c.bytes, 0).cp));
    ASSERT_TRUE(con_wide(con.cells[1][3]));
    flush();
    EXPECT_EQ(others_differ(vt, 3, 1), "");
    con.cells[1][5] = ConCell{U'Z', 0x1E};
    flush();
    EXPECT_EQ(others_differ(vt, 3, 1), "") << "the cell after it changed";
    ConCell k = con.cells[1][3];
    k.attr = 0x4E;
    con.cells[1][3] = k;
    con.cells[1][4].attr = 0x4E;
    flush();
    EXPECT_EQ(others_differ(vt, 3, 1), "") << "the cluster drawn again";
    con.cells[1][1] = ConCell{U'Y', 0x1E};
    flush();
    EXPECT_EQ(others_differ(vt, 3, 1), "") << "a cell before it changed";
    rend_detach();
}

TEST_P(RenderClusters, EveryOtherCellLandsWhereIntended)
{
    const Cluster& c = std::get<0>(GetParam());
    const bool stand_in = std::get<1>(GetParam());
    for (RendMode mode : {RendMode::Alternate, RendMode::Overlay}) {
        SCOPED_TRACE(mode == RendMode::Overlay ? "overlay" : "alternate");
        con_reset();
        Vt vt(40, 6);
        framed_row(c, mode, vt, [&](const std::string& b) { vt.feed(replaced(b, c, stand_in)); });
    }
}

// A multiplexer as GNU screen is one: its own picture is libvterm's, and it
// sends on what is drawn with the cheapest move from where that picture
// puts the cursor, only when something is drawn: a carriage return to the
// first column, a relative move along the row, an absolute one to another
// row. The terminal outside draws the cluster as the stand-in.
class Mux {
public:
    Mux(const Cluster& c, Vt& outer) : c_(c), outer_(outer) {}

    void feed(const std::string& bytes)
    {
        for (size_t i = 0, j; i < bytes.size(); i = j) {
            j = unit_end(bytes, i);
            std::string u = bytes.substr(i, j - i);
            if (!moves(u)) {
                VTermPos to = own_.cursor();
                if (to.row != at_.row)
                    outer_.feed("\033[" + std::to_string(to.row + 1) + ";" + std::to_string(to.col + 1) + "H");
                else if (to.col == 0 && at_.col != 0)
                    outer_.feed("\r");
                else if (to.col > at_.col)
                    outer_.feed("\033[" + std::to_string(to.col - at_.col) + "C");
                else if (to.col < at_.col)
                    outer_.feed("\033[" + std::to_string(at_.col - to.col) + "D");
                outer_.feed(replaced(u, c_, true));
            }
            own_.feed(u);
            if (!moves(u))
                at_ = own_.cursor();
        }
    }

private:
    // A sequence, a control, or a run of text.
    static size_t unit_end(const std::string& b, size_t i)
    {
        auto byte = [&](size_t k) { return static_cast<unsigned char>(b[k]); };
        if (byte(i) == 0x1B) {
            if (i + 1 < b.size() && b[i + 1] == '[') {
                size_t k = i + 2;
                while (k < b.size() && !(byte(k) >= 0x40 && byte(k) <= 0x7E))
                    ++k;
                return std::min(k + 1, b.size());
            }
            return std::min(i + (i + 1 < b.size() && (b[i + 1] == '(' || b[i + 1] == ')') ? 3 : 2), b.size());
        }
        if (byte(i) < 0x20 || byte(i) == 0x7F)
            return i + 1;
        size_t k = i;
        while (k < b.size() && byte(k) >= 0x20 && byte(k) != 0x7F)
            ++k;
        return k;
    }
    static bool moves(const std::string& u)
    {
        if (u == "\r" || u == "\b" || u == "\n")
            return true;
        return u.size() >= 3 && u[0] == 0x1B && u[1] == '[' && u[2] != '?' &&
               std::string("ABCDGHfd").find(u.back()) != std::string::npos;
    }

    const Cluster& c_;
    Vt& outer_;
    Vt own_{40, 6};
    VTermPos at_{0, 0};
};

class RenderClustersMux : public RenderClusters {};

TEST_P(RenderClustersMux, ThroughAMultiplexerEveryOtherCellLandsWhereIntended)
{
    const Cluster& c = std::get<0>(GetParam());
    for (RendMode mode : {RendMode::Alternate, RendMode::Overlay}) {
        SCOPED_TRACE(mode == RendMode::Overlay ? "overlay" : "alternate");
        con_reset();
        Vt outer(40, 6);
        Mux mux(c, outer);
        framed_row(c, mode, outer, [&](const std::string& b) { mux.feed(b); });
    }
}

// A terminal seen to draw characters of ambiguous width in two columns
// (set so for East Asia): each box drawing line of a frame row overlaps the
// next cell, and every cell still lands where intended.
TEST(RenderAmbiguous, DrawnWideTheyMoveNothing)
{
    setenv("TERM", "xterm-256color", 1);
    con_reset();
    u8_set_drawn_width(U8_AMBIG, 2);
    Vt vt(40, 4);
    std::string sink;
    rend_attach_sink(&sink, RendMode::Alternate, 40, 4);
    gotoxy(1, 2);
    cputs("ab\xe2\x94\x80"
          "cd\xe2\x94\x80\xe2\x94\x80"
          "ef");
    rend_flush();
    std::string bytes = sink;
    for (size_t at = bytes.find("\xe2\x94\x80"); at != std::string::npos; at = bytes.find("\xe2\x94\x80", at))
        bytes.replace(at, 3, "\xe4\xb8\x96");  // as wide as 世
    vt.feed(bytes);
    for (int x : {0, 1, 3, 4, 7, 8}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(tl::test::vt_differs(vt, x, 1, con.cells[1][x], false), "");
    }
    rend_detach();
    u8_set_drawn_width(U8_AMBIG, 0);
}

INSTANTIATE_TEST_SUITE_P(Terminals, RenderClusters,
                         ::testing::Combine(::testing::ValuesIn(clusters), ::testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<Cluster, bool>>& i) {
                             return std::string(std::get<0>(i.param).name) +
                                    (std::get<1>(i.param) ? "_drawn_otherwise" : "_as_libvterm_draws");
                         });

INSTANTIATE_TEST_SUITE_P(Terminals, RenderClustersMux,
                         ::testing::Combine(::testing::ValuesIn(clusters), ::testing::Values(true)),
                         [](const testing::TestParamInfo<std::tuple<Cluster, bool>>& i) {
                             return std::string(std::get<0>(i.param).name);
                         });

}  // namespace
