// The renderer against a libvterm screen of the terminal's size: whatever
// the console holds, the terminal must show, for as few bytes as it takes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <thread>

#include "platform/console/console.h"
#include "platform/console/render.h"
#include "platform/console/text.h"
#include "cp437_published.h"
#include "render_vt.h"

using namespace tl;
using tl::test::Vt;

namespace {

class Render : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("COLORTERM");
        con_reset();
    }
    void TearDown() override
    {
        rend_detach();
        unsetenv("COLORTERM");
    }
    // Attaches a fresh terminal of cols x rows.
    Vt& start(int cols = 80, int rows = 25, RendMode mode = RendMode::Alternate)
    {
        vt_ = std::make_unique<Vt>(cols, rows);
        sink_.clear();
        fed_ = 0;
        rend_attach_sink(&sink_, mode, cols, rows);
        feed();
        return *vt_;
    }
    // Flushes and gives the terminal the new bytes; returns them.
    std::string flush()
    {
        rend_flush();
        return feed();
    }
    std::string feed()
    {
        std::string bytes = sink_.substr(fed_);
        fed_ = sink_.size();
        vt_->feed(bytes);
        return bytes;
    }
    std::string sink_;
    size_t fed_ = 0;
    std::unique_ptr<Vt> vt_;
};

// A cell written as the console writes one: the other half of a wide
// character it lands on becomes a blank.
void put(int x, int y, char32_t ch, uint8_t attr)
{
    ConCell* row = con.cells[y - 1];
    if (row[x - 1].ch == CON_RIGHT_HALF && x > 1)
        row[x - 2] = ConCell{' ', row[x - 2].attr};
    else if (x < CON_COLS && row[x].ch == CON_RIGHT_HALF)
        row[x] = ConCell{' ', row[x].attr};
    row[x - 1] = ConCell{ch, attr};
}

TEST(Cp437, EveryByteIsThePublishedGlyph)
{
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(cp437_to_ucs(static_cast<uint8_t>(b)), tl::test::kCp437[b]);
        if (b != 0) {
            EXPECT_EQ(cp437_from_ucs(tl::test::kCp437[b]), b);
        }
    }
}

// Every byte written on its own: the controls the console keeps and the
// bytes that are not UTF-8 show as their PC glyphs.
TEST_F(Render, EveryLoneByteShowsAsItsGlyph)
{
    Vt& vt = start();
    textcolor(14);
    textbackground(1);
    for (int b = 1; b < 256; ++b) {
        if (b == 7 || b == 8 || b == 10 || b == 13)
            continue;
        gotoxy(1 + b % 64, 1 + b / 64);
        char s[2] = {static_cast<char>(b), 0};
        cputs(s);
    }
    flush();
    EXPECT_EQ(tl::test::vt_differs_from_console(vt, false), "");
    // What the terminal decoded from the renderer's UTF-8, against the
    // published glyphs; a blank may arrive as any blank.
    for (int b = 1; b < 256; ++b) {
        if (b == 7 || b == 8 || b == 10 || b == 13)
            continue;
        uint32_t got = vt.cell(b % 64, b / 64).ch;
        if (tl::test::vt_blank(tl::test::kCp437[b])) {
            EXPECT_TRUE(tl::test::vt_blank(got)) << b << ": " << got;
        } else {
            EXPECT_EQ(got, tl::test::kCp437[b]) << b;
        }
    }
}

// Characters as a UTF-8 terminal shows them: wide ones in two cells,
// marks on their base; code points that are controls never reach the
// terminal as controls.
TEST_F(Render, CharactersShowAsThemselves)
{
    Vt& vt = start();
    cputs("Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac e\xcc\x81 \xf0\x9f\x98\x80|");
    gotoxy(1, 2);
    cputs("\xc2\x9b"
          "2J\xc2\x85x");  // C1 CSI and NEL as UTF-8
    std::string bytes = flush();
    EXPECT_EQ(tl::test::vt_differs_from_console(vt, false), "");
    EXPECT_EQ(vt.cell(3, 0).ch, 0x00E9u);
    EXPECT_EQ(vt.cell(5, 0).ch, 0x65E5u);
    EXPECT_EQ(vt.cell(5, 0).width, 2);
    EXPECT_EQ(vt.cell(7, 0).ch, 0x672Cu);
    EXPECT_EQ(vt.cell(10, 0).ch, uint32_t{'e'});
    EXPECT_EQ(vt.cell(10, 0).marks[0], 0x0301u);
    EXPECT_EQ(vt.cell(12, 0).ch, 0x1F600u);
    EXPECT_EQ(vt.cell(14, 0).ch, uint32_t{'|'});
    EXPECT_EQ(vt.cell(0, 1).ch, 0xFFFDu);
    EXPECT_EQ(vt.cell(3, 1).ch, 0xFFFDu);
    EXPECT_EQ(bytes.find("\xc2\x9b"), std::string::npos);
    EXPECT_EQ(bytes.find("\xc2\x85"), std::string::npos);
    EXPECT_EQ(vt.cursor().row, 1) << "nothing moved the cursor to another row";
}

// Zero-width characters that are not marks (here a right-to-left override
// and a line separator) stay in the console but are never sent.
TEST_F(Render, OnlyMarksAreSentAfterABase)
{
    Vt& vt = start();
    cputs("a\xe2\x80\xae"
          "b\xe2\x80\xa8"
          "c\xe2\x80\x8d");
    std::string bytes = flush();
    EXPECT_EQ(bytes.find("\xe2\x80\xae"), std::string::npos);
    EXPECT_EQ(bytes.find("\xe2\x80\xa8"), std::string::npos);
    EXPECT_NE(bytes.find("c\xe2\x80\x8d"), std::string::npos) << "a zero-width joiner is sent";
    EXPECT_EQ(vt.cell(1, 0).ch, uint32_t{'b'});
    EXPECT_EQ(vt.cell(2, 0).ch, uint32_t{'c'});
}

// The tags of a subdivision flag (U+E0020 to U+E007F, England's here) go
// out with the flag, as the terminal needs them to draw it.
TEST_F(Render, AFlagsTagsAreSentWithIt)
{
    start();
    const char* england = "\xf0\x9f\x8f\xb4\xf3\xa0\x81\xa7\xf3\xa0\x81\xa2\xf3\xa0\x81\xa5"
                          "\xf3\xa0\x81\xae\xf3\xa0\x81\xa7\xf3\xa0\x81\xbf";
    cputs(england);
    EXPECT_NE(flush().find(england), std::string::npos);
}

// Changing one half of a wide character, or the character under it, draws
// the terminal's cells right again.
TEST_F(Render, WideCharactersChangeWhole)
{
    Vt& vt = start();
    cputs("\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5");
    flush();
    struct Step {
        int x;
        const char* text;
    } steps[] = {{2, "x"}, {1, "y"}, {5, "\xe4\xb8\xad"}, {4, "\xe4\xb8\xad"}, {6, "ab"}};
    for (const Step& st : steps) {
        gotoxy(st.x, 1);
        cputs(st.text);
        flush();
        ASSERT_EQ(tl::test::vt_differs_from_console(vt, false), "") << st.x << " " << st.text;
    }
}

// A wide character in the last column a smaller terminal shows is a blank
// there, and the terminal never wraps.
TEST_F(Render, AWideCharacterCutByTheTerminalsEdgeIsABlank)
{
    Vt& vt = start(60, 20);
    gotoxy(60, 1);
    cputs("\xe6\x97\xa5\xe6\x97\xa5");
    flush();
    EXPECT_EQ(tl::test::vt_differs_from_console(vt, false), "");
    EXPECT_EQ(vt.cell(59, 0).ch, uint32_t{' '});
    EXPECT_TRUE(tl::test::vt_blank(vt.cell(0, 1).ch)) << "nothing wrapped to the next row";
    EXPECT_EQ(vt.scrolled + vt.moves, 0);
}

TEST(Cp437, RoundTripsEveryGlyph)
{
    // Byte 0 shows as a blank, which comes back as the space.
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(cp437_from_ucs(cp437_to_ucs(static_cast<uint8_t>(b))), b == 0 ? 0x20 : b) << b;
    EXPECT_EQ(cp437_from_ucs(0), ' ') << "an empty cell";
    char buf[4];
    for (int b = 0; b < 256; ++b) {
        int n = u8_encode(cp437_to_ucs(static_cast<uint8_t>(b)), buf);
        EXPECT_EQ(cp437_utf8(static_cast<uint8_t>(b)), std::string_view(buf, n)) << b;
    }
}

TEST(Cp437, NearestByteForWhatThePcLacks)
{
    struct Case {
        uint32_t cp;
        uint8_t want;
    } cases[] = {
        {0x00E3, 'a'},  {0x00D8, 'O'},  {0x0141, 'L'},  {0x017E, 'z'},   // ã Ø Ł ž
        {0x2501, 0xC4}, {0x2503, 0xB3}, {0x250F, 0xDA}, {0x254B, 0xC5},  // heavy lines
        {0x256D, 0xDA}, {0x2570, 0xC0},                                  // rounded corners
        {0x2560, 0xCC}, {0x256C, 0xCE},                                  // double lines, exact
        {0x2019, '\''}, {0x201C, '"'},  {0x2014, '-'},  {0x2026, '.'},  {0x03B2, 0xE1},
        {0x03BC, 0xE6}, {0x2126, 0xEA},  // β μ Ω
        {0x2599, 0xDB}, {0x2582, 0xDC}, {0xFF21, 'A'},  {0x3000, ' '},  {0x00A0, 0xFF},
        {0x4E00, '?'},  {0x1F600, '?'}, {0xFFFD, '?'},  {0x0007, '?'},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cp437_from_ucs(c.cp), c.want) << std::hex << c.cp;
}

class RenderColours : public Render, public ::testing::WithParamInterface<const char*> {};

TEST_P(RenderColours, EveryAttributeShowsItsColoursAndBlink)
{
    bool truecolor = GetParam()[0] != '\0';
    if (truecolor)
        setenv("COLORTERM", GetParam(), 1);
    Vt& vt = start();
    for (int a = 0; a < 256; ++a)
        put(1 + a % 64, 1 + a / 64, 'X', static_cast<uint8_t>(a));
    // The same attributes again on blanks, whose background alone shows.
    for (int a = 0; a < 256; ++a)
        put(1 + a % 64, 10 + a / 64, ' ', static_cast<uint8_t>(a));
    std::string bytes = flush();
    EXPECT_EQ(tl::test::vt_differs_from_console(vt, truecolor), "");
    EXPECT_EQ(bytes.find("\033[1m"), std::string::npos) << "brightness is a colour, not bold";
}

INSTANTIATE_TEST_SUITE_P(Palettes, RenderColours, ::testing::Values("", "truecolor", "24bit"));

TEST_F(Render, CursorFollowsPositionShapeAndVisibility)
{
    struct Case {
        int x, y;
        uint8_t start, end;
        bool visible;
        int shape;
    } cases[] = {
        {1, 1, 6, 7, true, VTERM_PROP_CURSORSHAPE_UNDERLINE},
        {80, 25, 0, 7, true, VTERM_PROP_CURSORSHAPE_BLOCK},
        {40, 12, 0x20, 7, false, 0},  // hidden by bit 5
        {10, 3, 12, 13, true, VTERM_PROP_CURSORSHAPE_UNDERLINE},
        {10, 3, 0, 13, true, VTERM_PROP_CURSORSHAPE_BLOCK},
        {10, 3, 7, 6, false, 0},  // start below the end: no cursor
        {5, 20, 6, 7, true, VTERM_PROP_CURSORSHAPE_UNDERLINE},
    };
    Vt& vt = start();
    for (const Case& c : cases) {
        con.x = c.x;
        con.y = c.y;
        con.cur_start = c.start;
        con.cur_end = c.end;
        flush();
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << int(c.start) << "-" << int(c.end));
        EXPECT_EQ(vt.cursor_visible, c.visible);
        if (!c.visible)
            continue;
        EXPECT_EQ(vt.cursor_shape, c.shape);
        EXPECT_EQ(vt.cursor().col, c.x - 1);
        EXPECT_EQ(vt.cursor().row, c.y - 1);
    }
    EXPECT_EQ(flush(), "") << "nothing changed, nothing sent";
}

TEST_F(Render, OneChangedCellCostsAFewBytes)
{
    Vt& vt = start();
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x)
            put(x, y, static_cast<uint8_t>('A' + (x + y) % 26), static_cast<uint8_t>(0x10 + y % 7));
    flush();
    struct Case {
        int x, y;
        ConCell c;
        size_t max_bytes;
    } cases[] = {
        {40, 12, {'#', 0x1F}, 20},     // same background, new foreground
        {41, 12, {0x2554, 0x4E}, 28},  // new colours, a three-byte character
        {80, 25, {'!', 0x07}, 28},     // the bottom-right cell
        {1, 1, {' ', 0x70}, 20},
    };
    for (const Case& c : cases) {
        put(c.x, c.y, c.c.ch, c.c.attr);
        std::string bytes = flush();
        EXPECT_LE(bytes.size(), c.max_bytes) << c.x << "," << c.y << " " << testing::PrintToString(bytes);
        EXPECT_EQ(tl::test::vt_differs_from_console(vt, false), "");
    }
    EXPECT_EQ(vt.scrolled + vt.moves, 0);
}

TEST_F(Render, ARowCostsAboutItsText)
{
    Vt& vt = start();
    flush();
    window(1, 5, 80, 5);
    textcolor(14);
    textbackground(1);
    cputs("The quick brown fox jumps over the lazy dog, and the rest of the row is blank.");
    std::string bytes = flush();
    EXPECT_LE(bytes.size(), 79u + 24u);
    EXPECT_EQ(tl::test::vt_differs_from_console(vt, false), "");
}

// Random console work, flushed after each step, on terminals of several
// sizes and palettes: the terminal shows the console all along.
TEST_F(Render, RandomChangesKeepTheTerminalEqualToTheConsole)
{
    // Overlay mode leaves autowrap on, so a wrong idea of the cursor after
    // the last column shows there as wrapped text.
    struct Case {
        int cols, rows;
        const char* colorterm;
        RendMode mode;
    } cases[] = {
        {80, 25, "", RendMode::Alternate},
        {60, 20, "", RendMode::Alternate},
        {100, 30, "truecolor", RendMode::Alternate},
        {80, 25, "24bit", RendMode::Alternate},
        {1, 1, "", RendMode::Alternate},
        {80, 25, "", RendMode::Overlay},
        {60, 20, "", RendMode::Overlay},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cols << "x" << c.rows << " " << c.colorterm << " "
                                        << (c.mode == RendMode::Overlay ? "overlay" : "alternate"));
        con_reset();
        if (*c.colorterm)
            setenv("COLORTERM", c.colorterm, 1);
        else
            unsetenv("COLORTERM");
        Vt& vt = start(c.cols, c.rows, c.mode);
        std::mt19937 rng(1234);
        auto r = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        for (int step = 0; step < 400; ++step) {
            switch (r(6)) {
            // Each draw in a statement of its own: the order in which a
            // call's arguments are worked out differs between compilers.
            case 0: {
                const int x = 1 + r(80), y = 1 + r(25);
                const auto ch = static_cast<char32_t>(r(256));
                put(x, y, ch, static_cast<uint8_t>(r(256)));
                break;
            }
            case 1: {
                int l = 1 + r(80), t = 1 + r(25);
                const int w = r(81 - l);
                window(l, t, l + w, t + r(26 - t));
                const int fg = r(16);
                textcolor(fg | (r(4) == 0 ? 0x80 : 0));
                textbackground(r(8));
                clrscr();
                break;
            }
            case 2: {
                static const char* texts[] = {
                    "\xc9\xcd\xcd\xbb Hello, world \xb0\xb1\xb2\xdb",
                    "  x  ",
                    "Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac",
                    "e\xcc\x81\xcc\xa3 \xf0\x9f\x98\x80\xe4\xb8\xad",
                };
                cputs(texts[r(4)]);
                break;
            }
            case 3:
                r(2) ? delline() : insline();
                break;
            case 4:
                con.x = 1 + r(80);
                con.y = 1 + r(25);
                con.cur_start = r(3) == 0 ? 0x20 : (r(2) ? 6 : 0);
                break;
            default:
                if (r(20) == 0)
                    rend_invalidate();
                break;
            }
            flush();
            std::string d = tl::test::vt_differs_from_console(vt, *c.colorterm != '\0');
            ASSERT_EQ(d, "") << "step " << step;
        }
        EXPECT_EQ(vt.scrolled + vt.moves, 0);
        rend_detach();
    }
}

TEST_F(Render, SmallerTerminalShowsTheTopLeftAndNeverScrolls)
{
    Vt& vt = start(60, 20);
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x)
            put(x, y, static_cast<uint8_t>('0' + (x + y) % 40), static_cast<uint8_t>(x + y));
    con.x = 70;  // off the terminal: hidden, not clamped to the edge
    con.y = 5;
    flush();
    EXPECT_EQ(tl::test::vt_differs_from_console(vt, false), "");
    EXPECT_FALSE(vt.cursor_visible);
    put(60, 20, '*', 0x4F);  // the bottom-right cell of the terminal
    put(80, 25, '*', 0x4F);  // beyond it: nothing to send
    con.x = 60;
    con.y = 20;
    flush();
    EXPECT_EQ(tl::test::vt_differs_from_console(vt, false), "");
    EXPECT_TRUE(vt.cursor_visible);
    EXPECT_EQ(vt.cursor().col, 59);
    EXPECT_EQ(vt.cursor().row, 19);
    EXPECT_EQ(vt.scrolled + vt.moves, 0);
}

TEST_F(Render, ResizeDrawsAgainForTheNewSize)
{
    start(40, 10);
    for (int x = 1; x <= 80; ++x)
        put(x, 12, 'R', 0x2A);
    flush();
    vt_ = std::make_unique<Vt>(80, 25);  // the terminal grew and lost its cells
    rend_resize(80, 25);
    flush();
    EXPECT_EQ(tl::test::vt_differs_from_console(*vt_, false), "");
}

TEST_F(Render, BiggerTerminalKeepsTheRestBlankInItsOwnColours)
{
    Vt& vt = start(100, 30);
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x)
            put(x, y, ' ', 0x40);
    flush();
    EXPECT_EQ(tl::test::vt_differs_from_console(vt, false), "");
    EXPECT_TRUE(tl::test::vt_default_bg(vt.cell(80, 0)));
    EXPECT_TRUE(tl::test::vt_default_bg(vt.cell(0, 25)));
}

TEST_F(Render, BellsRingOncePerSignal)
{
    Vt& vt = start();
    flush();
    con.bells += 3;
    flush();
    EXPECT_EQ(vt.bells, 3);
    flush();
    EXPECT_EQ(vt.bells, 3);
    con_reset();  // the count starts again
    con.bells = 1;
    flush();
    EXPECT_EQ(vt.bells, 4);
}

TEST_F(Render, AlternateScreenIsEnteredClearedAndLeft)
{
    vt_ = std::make_unique<Vt>(80, 25);
    vt_->feed("shell prompt $ ");
    sink_.clear();
    fed_ = 0;
    rend_attach_sink(&sink_, RendMode::Alternate, 80, 25);
    feed();
    EXPECT_TRUE(vt_->altscreen);
    con.cur_start = 0x20;
    put(1, 1, 'W', 0x9C);
    flush();
    EXPECT_FALSE(vt_->cursor_visible);
    rend_detach();
    feed();
    EXPECT_FALSE(vt_->altscreen);
    EXPECT_TRUE(vt_->cursor_visible);
    EXPECT_EQ(vt_->cell(0, 0).ch, uint32_t{'s'});
    EXPECT_TRUE(tl::test::vt_default_fg(vt_->cell(0, 0)));
    EXPECT_NE(sink_.find("\033[?7h"), std::string::npos) << "autowrap back on";
    EXPECT_FALSE(rend_attached());
}

TEST_F(Render, RawBytesFollowTheCellsOnce)
{
    start();
    put(3, 3, 'Q', 0x07);
    rend_write_raw("\033]52;c;aGk=\a");
    std::string bytes = flush();
    size_t at = bytes.find("\033]52;c;aGk=\a");
    ASSERT_NE(at, std::string::npos);
    EXPECT_LT(bytes.find('Q'), at);
    EXPECT_EQ(flush().find("52;"), std::string::npos);
    rend_write_raw("\033]52;c;bGFzdA==\a");  // the pop-up ends before any flush
    rend_detach();
    EXPECT_NE(feed().find("\033]52;c;bGFzdA==\a"), std::string::npos);
    rend_write_raw("dropped");
    start();
    EXPECT_EQ(flush().find("dropped"), std::string::npos);
}

TEST_F(Render, NothingHappensWhileDetached)
{
    rend_flush();
    rend_invalidate();
    EXPECT_FALSE(rend_attached());
}

// A terminal that takes bytes slowly: a small non-blocking pipe makes the
// writes short and the terminal answer EAGAIN, and every byte still
// arrives, in order.
TEST_F(Render, SlowTerminalGetsEveryByte)
{
    setenv("COLORTERM", "truecolor", 1);
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x)
            put(x, y, static_cast<uint8_t>(0xB0 + (x % 3)), static_cast<uint8_t>(x * 7 + y));
    std::string want;
    rend_attach_sink(&want, RendMode::Alternate, 80, 25);
    rend_flush();
    rend_detach();

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    fcntl(p[1], F_SETPIPE_SZ, 4096);
    fcntl(p[1], F_SETFL, fcntl(p[1], F_GETFL) | O_NONBLOCK);
    std::string got;
    std::thread reader([&] {
        char buf[512];
        ssize_t n;
        while ((n = read(p[0], buf, sizeof buf)) > 0) {
            got.append(buf, static_cast<size_t>(n));
            usleep(200);
        }
    });
    rend_attach(p[1], RendMode::Alternate, 80, 25);
    rend_flush();
    rend_detach();
    close(p[1]);
    reader.join();
    close(p[0]);
    EXPECT_GT(want.size(), 4096u);
    EXPECT_EQ(got, want);
}

}  // namespace
