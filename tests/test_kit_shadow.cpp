// The shadow's snapshot, and the restore after a pop-up: a second libvterm
// screen plays the real terminal. It sees the child's output, then what a
// pop-up does to it (the kit's preparation, a window, the covered cells
// redrawn from the underlay, the kit's restore bytes), and must end up
// exactly like a terminal that saw the child's output alone.
#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kit/otrk.h"
#include "platform/kit/overlay.h"
#include "platform/kit/shadow.h"
#include "platform/kit/shadow_int.h"

using namespace tl;

namespace {

// A cell's text as UTF-8 ("" when empty), its SGR from a reset and its width.
void cell_parts(int row, int col, std::string* text, std::string* sgr, int* width)
{
    ShadowLook l;
    shadow_look(row, col, &l);
    *text = l.text;
    *sgr = l.sgr;
    *width = l.width;
}

struct Term {
    VTerm* vt;
    VTermScreen* screen;
    explicit Term(int rows = 25, int cols = 80)
    {
        vt = vterm_new(rows, cols);
        vterm_set_utf8(vt, 1);
        screen = vterm_obtain_screen(vt);
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
    }
    ~Term() { vterm_free(vt); }
    void feed(const std::string& s) { vterm_input_write(vt, s.data(), s.size()); }
    VTermPos cursor() const
    {
        VTermPos p;
        vterm_state_get_cursorpos(vterm_obtain_state(vt), &p);
        return p;
    }
};

// The same pseudo-random numbers on every run, so a failure names a round
// that fails again.
uint32_t next_random(uint32_t& seed, uint32_t n)
{
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
}

// An empty cell and a blank look the same, and of an empty cell only its
// background shows.
bool same_cell(VTermScreenCell a, VTermScreenCell b)
{
    if (a.chars[0] == 0 && b.chars[0] == 0)
        return vterm_color_is_equal(&a.bg, &b.bg);
    if (a.chars[0] == static_cast<uint32_t>(-1) && b.chars[0] == static_cast<uint32_t>(-1))
        return true;  // the right half of a wide character shows as its left half
    if (a.chars[0] == 0)
        a.chars[0] = ' ';
    if (b.chars[0] == 0)
        b.chars[0] = ' ';
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL; ++i) {
        if (a.chars[i] != b.chars[i])
            return false;
        if (!a.chars[i])
            break;
    }
    // Widths are left out: libvterm reads a cell as wide while a stale right
    // half follows it, which is no property of the cell itself.
    return a.attrs.bold == b.attrs.bold && a.attrs.underline == b.attrs.underline && a.attrs.italic == b.attrs.italic &&
           a.attrs.reverse == b.attrs.reverse && a.attrs.blink == b.attrs.blink && a.attrs.strike == b.attrs.strike &&
           vterm_color_is_equal(&a.fg, &b.fg) && vterm_color_is_equal(&a.bg, &b.bg);
}

void expect_same_screen(Term& a, Term& b, const char* what)
{
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) {
            VTermScreenCell x{}, y{};
            vterm_screen_get_cell(a.screen, VTermPos{r, c}, &x);
            vterm_screen_get_cell(b.screen, VTermPos{r, c}, &y);
            ASSERT_TRUE(same_cell(x, y)) << what << ": cell " << r << "," << c << ": want U+" << std::hex << x.chars[0]
                                         << " got U+" << y.chars[0];
        }
    EXPECT_EQ(a.cursor().row, b.cursor().row) << what;
    EXPECT_EQ(a.cursor().col, b.cursor().col) << what;
}

// Feeds the child's output to the shadow, the tracker and both terminals,
// then pops up over the "real" one and checks it is as before, also for
// what comes next (pen, modes, the saved cursor).
void popup_round_trip(const std::string& child, const std::string& next, const char* what)
{
    shadow_init(25, 80);
    Otrk trk;
    otrk_feed(trk, reinterpret_cast<const uint8_t*>(child.data()), child.size());
    shadow_feed(child.data(), child.size());
    Term want, real;
    want.feed(child);
    real.feed(child);

    static RendUnderlay under;
    overlay_snapshot(con, under);
    std::string popup;
    otrk_prepare_bytes(trk.m, popup);
    // The window, then the covered cells put back as the renderer does.
    for (int r = 4; r < 12; ++r) {
        popup += "\x1b[" + std::to_string(r + 1) + ";6H\x1b[0;44;97m";
        popup += std::string(30, '#');
    }
    popup += "\x1b[?25l\x1b[2 q";
    for (int r = 4; r < 12; ++r)
        for (int c = 5; c < 35; ++c) {
            const RendUnderCell& u = under.cells[r][c];
            if (u.width == 0)
                continue;
            popup += "\x1b[" + std::to_string(r + 1) + ";" + std::to_string(c + 1) + "H" + u.draw;
        }
    overlay_restore_bytes(trk.m, popup);
    real.feed(popup);
    expect_same_screen(want, real, what);
    want.feed(next);
    real.feed(next);
    expect_same_screen(want, real, what);
    shadow_free();
}

}  // namespace

TEST(KitShadow, SnapshotMapsCharactersAndColours)
{
    shadow_init(25, 80);
    const std::string out = "\x1b[31mR\x1b[0m\x1b[44mB\x1b[0m\xe2\x94\x80\xe4\xb8\xad"
                            "x\x1b[38;2;250;250;80mY";
    shadow_feed(out.data(), out.size());
    static RendUnderlay u;
    overlay_snapshot(con, u);
    EXPECT_EQ(con.cells[0][0].ch, 'R');
    EXPECT_EQ(con.cells[0][0].attr, 0x04);     // red in PC order
    EXPECT_EQ(con.cells[0][1].attr, 0x17);     // blue background
    EXPECT_EQ(con.cells[0][2].ch, 0x2500u);    // box drawing line
    EXPECT_EQ(con.cells[0][3].ch, U'\u4E2D');  // the wide character in two cells, as the console keeps it
    EXPECT_EQ(con.cells[0][4].ch, CON_RIGHT_HALF);
    EXPECT_EQ(u.cells[0][3].width, 2);  // a wide character ...
    EXPECT_EQ(u.cells[0][4].width, 0);  // ... and its right half
    EXPECT_EQ(u.cells[0][4].draw, "");
    EXPECT_EQ(u.cells[0][3].draw, "\x1b[0m\xe4\xb8\xad");
    EXPECT_EQ(con.cells[0][5].ch, 'x');
    EXPECT_EQ(con.cells[0][6].attr & 0x0F, 14);  // nearest PC colour: yellow
    EXPECT_EQ(u.cells[0][6].draw, "\x1b[0;38;2;250;250;80mY");
    EXPECT_EQ(u.cells[0][0].approx, con.cells[0][0]);
    EXPECT_EQ(con.cells[24][79].ch, ' ');
    shadow_free();
}

// The console gets the shadow's characters exactly: accents, combining
// marks, wide characters and emoji, so that what the pop-up copies or puts
// back is what the screen shows.
TEST(KitShadow, SnapshotKeepsEveryCharacter)
{
    shadow_init(25, 80);
    const std::string out = "Caf\xc3\xa9 e\xcc\x81\xcc\xa3 \xf0\x9f\x98\x80!\x1b[1;79H\xe6\x97\xa5";
    shadow_feed(out.data(), out.size());
    static RendUnderlay u;
    overlay_snapshot(con, u);
    const ConCell* r = con.cells[0];
    EXPECT_EQ(r[3].ch, 0xE9u);
    EXPECT_EQ(r[5].ch, uint32_t{'e'});
    EXPECT_EQ(con_marks(r[5])[0], 0x301u);
    EXPECT_EQ(con_marks(r[5])[1], 0x323u);
    EXPECT_EQ(r[6].ch, uint32_t{' '});
    EXPECT_EQ(r[7].ch, 0x1F600u);
    EXPECT_EQ(r[8].ch, CON_RIGHT_HALF);
    EXPECT_EQ(r[9].ch, uint32_t{'!'});
    // A wide character in the last two columns is whole.
    EXPECT_EQ(r[78].ch, 0x65E5u);
    EXPECT_EQ(r[79].ch, CON_RIGHT_HALF);
    for (int col = 0; col < CON_COLS; ++col)
        EXPECT_EQ(u.cells[0][col].approx, r[col]) << col;
    shadow_free();
}

// What grab mode copies from: a combining mark stays with its base in the
// console as well.
TEST(KitShadow, SnapshotKeepsCombiningMarks)
{
    shadow_init(25, 80);
    const std::string out = "e\xcc\x81x";
    shadow_feed(out.data(), out.size());
    static RendUnderlay u;
    overlay_snapshot(con, u);
    EXPECT_EQ(con.cells[0][0].ch, U'e');
    EXPECT_EQ(con_marks(con.cells[0][0])[0], U'\u0301');
    EXPECT_EQ(con_marks(con.cells[0][0])[1], 0u);
    EXPECT_EQ(con.cells[0][1].ch, U'x');
    EXPECT_EQ(con_marks(con.cells[0][1])[0], 0u);
    shadow_free();
}

// clang-format off
TEST(KitShadow, PopupLeavesTheTerminalAsTheChildLeftIt)
{
    struct Case {
        const char* what;
        std::string child, next;
    } cases[] = {
        {"plain", "hello\r\nworld", "!"},
        {"colours and pen",
         "\x1b[1;31mred\x1b[0m \x1b[4;38;5;200;48;2;1;2;3mfancy\x1b[7m\r\n\x1b[3;3Hthere",
         "pen"},
        {"wide characters", "\xe4\xb8\xad\xe6\x96\x87 and \xf0\x9f\x98\x80 ok\x1b[2;1H", "x"},
        {"saved cursor", "\x1b[10;20H\x1b" "7\x1b[2;2Hmoved", "\x1b" "8here"},
        {"scroll region and origin", "\x1b[5;15r\x1b[?6h\x1b[3;4Hin region",
         "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nscrolled\x1b[1;1Htop"},
        {"insert mode", "abcdef\x1b[4h\x1b[1;3H", "XY"},
        {"alternate screen", "main\x1b[?1049h\x1b[2J\x1b[5;5Halt", "!\x1b[?1049lback"},
        {"line drawing charset", "\x1b(0lqqk\x1b(B x \x1b(0", "qq"},
        {"cursor hidden", "\x1b[?25l\x1b[4 qhidden", "."},
        // The next character wraps to the next row, as it would have.
        {"pending wrap", "\x1b[3;1H" + std::string(79, '-') + "\x1b[1;33m>", "wrapped"},
        {"pending wrap after a wide character", "\x1b[3;1H" + std::string(78, '-') + "\xe4\xb8\xad", "wrapped"},
        {"pending wrap in a scroll region", "\x1b[2;10r\x1b[10;1H" + std::string(80, '='), "scrolled"},
        {"pending wrap in insert mode", "\x1b[3;1H" + std::string(80, 'i') + "\x1b[4h", "ins"},
        {"last column without autowrap", "\x1b[?7l\x1b[3;1H" + std::string(85, 'n'), "over"},
        {"a combining mark on the last column", "\x1b[10;80He\xcc\x81", "x"},
        {"a combining mark on the last column, in its own write", "\x1b[6;79Hab", "\xcc\x81"},
    };
    for (const Case& c : cases)
        popup_round_trip(c.child, c.next, c.what);
}
// clang-format on

// The window's cells reach the shadow in the colours the renderer sent:
// the terminal's sixteen, or the VGA palette (yellow FFFF55 on blue
// 0000AA) with COLORTERM=truecolor; blink too.
TEST(KitShadow, WindowCellsDrawnIntoTheShadow)
{
    struct Case {
        const char* colorterm;
        uint8_t attr;
        const char* sgr;
    } cases[] = {
        {nullptr, 0x1E, "\x1b[0;93;44m"},
        {nullptr, 0x9E, "\x1b[0;5;93;44m"},
        {"truecolor", 0x1E, "\x1b[0;38;2;255;255;85;48;2;0;0;170m"},
        {"24bit", 0x94, "\x1b[0;5;38;2;170;0;0;48;2;0;0;170m"},
    };
    const char* was = getenv("COLORTERM");
    const std::string saved = was ? was : "";
    for (const Case& k : cases) {
        if (k.colorterm)
            setenv("COLORTERM", k.colorterm, 1);
        else
            unsetenv("COLORTERM");
        shadow_init(25, 80);
        static bool mask[CON_MAX_ROWS][CON_MAX_COLS] = {};
        con.cells[2][3] = ConCell{0x2554, k.attr};  // double corner
        mask[2][3] = true;
        std::string draw;
        overlay_draw_cells(con, mask, draw);
        shadow_feed(draw.data(), draw.size());
        std::string text, sgr;
        int w = 0;
        cell_parts(2, 3, &text, &sgr, &w);
        EXPECT_EQ(text, "\xe2\x95\x94");
        EXPECT_EQ(sgr, k.sgr) << (k.colorterm ? k.colorterm : "16 colours");
        shadow_free();
    }
    if (was)
        setenv("COLORTERM", saved.c_str(), 1);
    else
        unsetenv("COLORTERM");
}

// The shadow keeps its own cells over libvterm's state; libvterm's own
// screen must agree with it cell for cell, whatever the output and however
// it is cut into reads.
// clang-format off
TEST(KitShadow, AgreesWithLibvtermsScreenOnMixedOutput)
{
    const char* pieces[] = {
        "hello world ", "\r\n", "\n", "\r", "\t", "\b", "x",
        "\x1b[1;31m", "\x1b[0m", "\x1b[7;44m", "\x1b[38;5;200m", "\x1b[48;2;9;8;7m", "\x1b[m",
        "\x1b[4:3m", "\x1b[21;9;3m", "\x1b[22;23;24;27;29;39;49m", "\x1b[95;105m", "\x1b[2m",
        "\x1b[38:2::1:2:3m", "\x1b[;1m", "\x1b[12m", "\x1b[5;25m", "ab", "a\xcc\x81\xcc\x82",
        "\x1b[5;10H", "\x1b[25;1H", "\x1b[1;80H", "\x1b[24;75H", "\x1b[H",
        "\x1b[3;20r", "\x1b[r", "\x1b[2L", "\x1b[3M", "\x1b[4@", "\x1b[2P", "\x1b[5X",
        "\x1b[K", "\x1b[1K", "\x1b[J", "\x1b" "M", "\x1b" "D", "\x1b[2S", "\x1b[T",
        "\xe4\xb8\xad\xe6\x96\x87", "e\xcc\x81", "\xf0\x9f\x98\x80", "caf\xc3\xa9 ",
        "\x1b[4h", "\x1b[4l", "\x1b(0lqk\x1b(B", "\x1b[?7l", "\x1b[?7h",
        "\x1b[?6h", "\x1b[?6l", "\x1b" "7", "\x1b" "8", "\x1b[?1049h", "\x1b[?1049l",
        "The quick brown fox jumps over the lazy dog, again and again and again and again. ",
        "0123456789012345678901234567890123456789012345678901234567890123456789012345678",
    };
    const size_t np = sizeof pieces / sizeof pieces[0];
    uint32_t seed = 12345;
    auto rnd = [&seed](uint32_t n) { return next_random(seed, n); };
    for (int round = 0; round < 100; ++round) {
        std::string out;
        for (int k = 0; k < 400; ++k)
            out += pieces[rnd(static_cast<uint32_t>(np))];
        shadow_init(25, 80);
        Term want;
        size_t at = 0;
        while (at < out.size()) {
            size_t n = 1 + rnd(64);
            if (at + n > out.size())
                n = out.size() - at;
            shadow_feed(out.data() + at, n);
            at += n;
        }
        want.feed(out);
        if (getenv("DUMP_ROUND") && round == atoi(getenv("DUMP_ROUND"))) {
            FILE* f = fopen("/tmp/round.bin", "wb");
            fwrite(out.data(), 1, out.size(), f);
            fclose(f);
        }
        for (int r = 0; r < 25; ++r)
            for (int c = 0; c < 80; ++c) {
                VTermScreenCell x{}, y{};
                vterm_screen_get_cell(want.screen, VTermPos{r, c}, &x);
                shadow_get_cell(r, c, &y);
                ASSERT_TRUE(same_cell(x, y)) << "round " << round << " cell " << r << "," << c << ": want U+"
                                             << std::hex << x.chars[0] << " got U+" << y.chars[0] << " fg " << int(x.fg.type) << "/"
                                             << int(x.fg.indexed.idx) << " vs " << int(y.fg.type) << "/" << int(y.fg.indexed.idx)
                                             << " bg " << int(x.bg.type) << "/" << int(x.bg.indexed.idx) << " vs "
                                             << int(y.bg.type) << "/" << int(y.bg.indexed.idx) << " w " << int(x.width) << "/"
                                             << int(y.width) << " b" << x.attrs.bold << y.attrs.bold << " u"
                                             << x.attrs.underline << y.attrs.underline << " r" << x.attrs.reverse
                                             << y.attrs.reverse;
            }
        int row = 0, col = 0;
        shadow_cursor(&row, &col);
        EXPECT_EQ(row, want.cursor().row) << "round " << round;
        EXPECT_EQ(col, want.cursor().col) << "round " << round;
        // The pen too: what comes next looks the same in both.
        std::string pen;
        shadow_pen_sgr(pen);
        Term again;
        again.feed(pen);
        for (int a = VTERM_ATTR_BOLD; a <= VTERM_ATTR_BACKGROUND; ++a) {
            VTermValue x{}, y{};
            vterm_state_get_penattr(vterm_obtain_state(want.vt), static_cast<VTermAttr>(a), &x);
            vterm_state_get_penattr(vterm_obtain_state(again.vt), static_cast<VTermAttr>(a), &y);
            if (a == VTERM_ATTR_FOREGROUND || a == VTERM_ATTR_BACKGROUND)
                EXPECT_TRUE(vterm_color_is_equal(&x.color, &y.color)) << "pen colour, round " << round;
            else
                EXPECT_EQ(x.number, y.number) << "pen attribute " << a << ", round " << round;
        }
        shadow_free();
    }
}
// clang-format on

// libvterm itself hangs on some REPs; the shadow repeats the character
// itself, also when the sequence arrives in pieces.
TEST(KitShadow, RepeatNeverReachesLibvterm)
{
    const std::string out = "\x1b[3bab\x1b[3bc\x1b"
                            "c\x1b[2bd";
    for (size_t cut = 0; cut <= out.size(); ++cut) {
        shadow_init(25, 80);
        shadow_feed(out.data(), cut);
        shadow_feed(out.data() + cut, out.size() - cut);
        std::string line, text, sgr;
        int w = 0;
        for (int c = 0; c < 8; ++c) {
            cell_parts(0, c, &text, &sgr, &w);
            line += text.empty() ? "." : text;
        }
        EXPECT_EQ(line, "d.......") << "cut " << cut;  // RIS cleared "abbbbc"; REP after it has nothing to repeat
        shadow_free();
    }
    shadow_init(25, 80);
    const std::string rep = "xy\x1b[4b|";
    shadow_feed(rep.data(), rep.size());
    std::string line, text, sgr;
    int w = 0;
    for (int c = 0; c < 8; ++c) {
        cell_parts(0, c, &text, &sgr, &w);
        line += text.empty() ? "." : text;
    }
    EXPECT_EQ(line, "xyyyyy|.");
    shadow_free();
}

// The relay asks the shadow, not a tracker of its own, whether the output
// stands between two sequences and which modes are in force: the shadow's
// shortcuts for text and colour must leave both as a plain tracker has them.
// clang-format off
TEST(KitShadow, KnowsBoundariesAndModesAsTheTrackerDoes)
{
    const char* pieces[] = {
        "text ", "\r\n", "\x1b[1;31m", "\x1b[0m", "\x1b[38;5;200m", "\x1b[38;2;1;2;3m", "caf\xc3\xa9",
        "\x1b[?1h", "\x1b[?1l", "\x1b=", "\x1b>", "\x1b[?1000h", "\x1b[?1006h", "\x1b[?1000l",
        "\x1b[?2004h", "\x1b[?2004l", "\x1b[?1004h", "\x1b[>4;2m", "\x1b[>4;0m", "\x1b[>1u", "\x1b[<u",
        "\x1b[=5;1u", "\x1b)0", "\x0e", "\x0f", "\x1b(0", "\x1b(B", "\x1b[4h", "\x1b[4l", "\x1b[20h",
        "\x1b[20l", "\x1b[3;20r", "\x1b[r", "\x1b[?6h", "\x1b[?6l", "\x1b[?7l", "\x1b[?7h", "\x1b" "7",
        "\x1b" "8", "\x1b]0;title\x07", "\x1bP+q544e\x1b\\", "\x1b[?25l", "\x1b[!p", "\x1b" "N", "x",
        // Unfinished, so that some feeds end inside a sequence.
        "\x1b[3", "\x1b]2;half", "\xe4\xb8", "\x1b", "\x1b[?100",
    };
    const size_t np = sizeof pieces / sizeof pieces[0];
    uint32_t seed = 777;
    auto rnd = [&seed](uint32_t n) { return next_random(seed, n); };
    auto same = [](const OtrkModes& a, const OtrkModes& b) {
        return a.origin == b.origin && a.insert == b.insert && a.autowrap == b.autowrap && a.newline == b.newline &&
               a.top == b.top && a.bottom == b.bottom && std::equal(a.g, a.g + 4, b.g) && a.gl == b.gl &&
               a.app_cursor == b.app_cursor && a.app_keypad == b.app_keypad && a.paste == b.paste &&
               a.focus == b.focus && a.mouse == b.mouse && a.mok == b.mok && a.kitty == b.kitty &&
               a.lrmm == b.lrmm;
    };
    for (int round = 0; round < 200; ++round) {
        std::string out;
        for (int k = 0; k < 60; ++k)
            out += pieces[rnd(static_cast<uint32_t>(np))];
        shadow_init(25, 80);
        Otrk trk;
        size_t at = 0;
        while (at < out.size()) {
            size_t n = 1 + rnd(32);
            if (at + n > out.size())
                n = out.size() - at;
            shadow_feed(out.data() + at, n);
            otrk_feed(trk, reinterpret_cast<const uint8_t*>(out.data() + at), n);
            at += n;
            ASSERT_EQ(shadow_at_ground(), otrk_at_ground(trk)) << "round " << round << " after " << at << " bytes";
            ASSERT_TRUE(same(shadow_modes(), trk.m)) << "round " << round << " after " << at << " bytes";
        }
        shadow_free();
    }
}
// clang-format on

namespace {

// The attributes of a cell as the shadow would draw it: the top-level SGR
// parameters after the reset, with colours taken whole.
std::vector<int> cell_attrs(int row, int col)
{
    std::string text, sgr;
    int width = 0;
    cell_parts(row, col, &text, &sgr, &width);
    std::vector<int> out;
    size_t i = 0;
    while ((i = sgr.find("\x1b[", i)) != std::string::npos) {
        i += 2;
        std::vector<std::string> elems(1);
        for (; i < sgr.size() && sgr[i] != 'm'; ++i)
            sgr[i] == ';' ? elems.emplace_back() : elems.back() += sgr[i];
        for (size_t k = 0; k < elems.size(); ++k) {
            if ((elems[k] == "38" || elems[k] == "48") && k + 1 < elems.size()) {
                k += elems[k + 1] == "5" ? 2 : 4;
                continue;
            }
            if (!elems[k].empty() && elems[k].find(':') == std::string::npos)
                out.push_back(std::stoi(elems[k]));
        }
    }
    return out;
}

bool has(const std::vector<int>& v, int a) { return std::find(v.begin(), v.end(), a) != v.end(); }

}  // namespace

// Dim, conceal and overline are not kept by libvterm; the shadow keeps them
// itself, whichever way the output reaches it, so a pop-up gives them back.
// clang-format off
TEST(KitShadow, KeepsDimConcealAndOverline)
{
    struct Case {
        const char* what;
        std::string out;
        int col;                      // of row 0
        bool dim, conceal, overline;
    } cases[] = {
        {"dim", "\x1b[2mD", 0, true, false, false},
        {"dim ended by 22", "\x1b[1;2mB\x1b[22mN", 1, false, false, false},
        {"dim before 22", "\x1b[1;2mB\x1b[22mN", 0, true, false, false},
        {"conceal", "\x1b[8mH\x1b[28mV", 0, false, true, false},
        {"conceal ended", "\x1b[8mH\x1b[28mV", 1, false, false, false},
        {"overline", "\x1b[53mO\x1b[55mP", 0, false, false, true},
        {"overline ended", "\x1b[53mO\x1b[55mP", 1, false, false, false},
        {"all, reset", "\x1b[2;8;53mA\x1b[mB", 0, true, true, true},
        {"reset by an empty SGR", "\x1b[2;8;53mA\x1b[mB", 1, false, false, false},
        {"colon colour, then dim", "\x1b[38:2::1:2:3;2mC", 0, true, false, false},
        {"a colour's 2 is no dim", "\x1b[38:2::2:2:2mX\x1b[38;2;2;2;2mY", 1, false, false, false},
        {"a colour's 2 is no dim (colon)", "\x1b[38:2::2:2:2mX", 0, false, false, false},
        {"a colour's 8 is no conceal", "\x1b[48;5;8mX\x1b[38:5:8mY", 1, false, false, false},
        {"in a scroll region", "\x1b[3;10r\x1b[2mA", 0, true, false, false},
        {"before an SGR in the same write", "\x1b[3;10ra\x1b[2mb\x1b[22mc", 0, false, false, false},
        {"between", "\x1b[3;10ra\x1b[2mb\x1b[22mc", 1, true, false, false},
        {"after", "\x1b[3;10ra\x1b[2mb\x1b[22mc", 2, false, false, false},
        {"saved and restored", "\x1b[2m\x1b" "7\x1b[0m\x1b" "8R", 0, true, false, false},
        {"saved with CSI s", "\x1b[53m\x1b[s\x1b[0m\x1b[uR", 0, false, false, true},
        {"a reset forgets", "\x1b[2m\x1b" "cB", 0, false, false, false},
    };
    for (const Case& c : cases) {
        shadow_init(25, 80);
        shadow_feed(c.out.data(), c.out.size());
        std::vector<int> a = cell_attrs(0, c.col);
        EXPECT_EQ(has(a, 2), c.dim) << c.what;
        EXPECT_EQ(has(a, 8), c.conceal) << c.what;
        EXPECT_EQ(has(a, 53), c.overline) << c.what;
        shadow_free();
    }
    // The pen the child left comes back after a pop-up with them.
    shadow_init(25, 80);
    shadow_feed("\x1b[2;53m", 7);
    std::string pen;
    shadow_pen_sgr(pen);
    EXPECT_NE(pen.find(";2"), std::string::npos) << pen;
    EXPECT_NE(pen.find(";53"), std::string::npos) << pen;
    shadow_free();
}
// clang-format on

// libvterm 0.1.4 corrupts its memory on a sequence with more than 16
// parameters; the shadow hands such sequences over in pieces, and keeps
// what they do.
TEST(KitShadow, SurvivesLongParameterLists)
{
    shadow_init(25, 80);
    for (int n : {17, 20, 33, 64, 200})
        for (const char* v : {"1", "99999", "38:2:1:2:3", "", "38;2;1;2;3"})
            for (const char* fin : {"m", "H", "r", "J", "?h", "?l", "t", "q"}) {
                std::string seq = "\x1b[";
                std::string f = fin;
                if (f[0] == '?') {
                    seq += '?';
                    f = f.substr(1);
                }
                for (int k = 0; k < n; ++k)
                    seq += std::string(k ? ";" : "") + v;
                seq += f + "x\x1b[0m\x1b[r\x1b[?7h\x1b[H";
                shadow_feed(seq.data(), seq.size());
            }
    // Still a working screen, and a long SGR still applies all it says.
    std::string last = "\x1b[2J\x1b[H\x1b[";
    for (int k = 0; k < 20; ++k)
        last += "1;";
    last += "3;38;5;196;48;2;1;2;3mZ";
    shadow_feed(last.data(), last.size());
    VTermScreenCell z{};
    ASSERT_TRUE(shadow_get_cell(0, 0, &z));
    EXPECT_EQ(z.chars[0], static_cast<uint32_t>('Z'));
    EXPECT_TRUE(z.attrs.bold);
    EXPECT_TRUE(z.attrs.italic);
    EXPECT_TRUE(VTERM_COLOR_IS_INDEXED(&z.fg));
    EXPECT_EQ(z.fg.indexed.idx, 196);
    EXPECT_TRUE(VTERM_COLOR_IS_RGB(&z.bg));
    shadow_free();
}

// A combining mark joins the character the shadow stored itself only while
// the cursor still stands after it; a move in between gives it to libvterm.
TEST(KitShadow, CombiningMarkAfterTheCursorMoved)
{
    const char* cases[] = {
        "\x1b[3;1Habc\r\xcc\x81",
        "\x1b[3;1Habc\b\xcc\x81",
        "\x1b[3;1Habc\x1b[1G\xcc\x81",
        "\x1b[3;1Habc\n\xcc\x81",
        "\x1b[3;1Habc\xcc\x81",
        // On the last column the cursor waits there to wrap.
        "\x1b[10;80He\xcc\x81",
        "\x1b[10;79Hab\xcc\x81",
        "\x1b[10;79H\xe4\xb8\xad\xcc\x81",
    };
    for (const char* c : cases) {
        shadow_init(25, 80);
        shadow_feed(c, strlen(c));
        Term want;
        want.feed(c);
        for (int r = 0; r < 12; ++r)
            for (int col = 0; col < 80; ++col) {
                VTermScreenCell x{}, y{};
                vterm_screen_get_cell(want.screen, VTermPos{r, col}, &x);
                shadow_get_cell(r, col, &y);
                EXPECT_TRUE(same_cell(x, y)) << testing::PrintToString(std::string(c)) << " cell " << r << "," << col;
            }
        shadow_free();
    }
}

// After a pop-up only what its window covered is drawn again. Where the
// shadow holds what the terminal does not (a scroll under a coloured pen
// gives the new row that colour in libvterm, not in every terminal), the
// cells beside the window stay as the terminal has them; a row with
// nothing right of the window is drawn again whole.
TEST(KitOverlay, DrawsAgainOnlyWhatTheWindowCovered)
{
    const struct {
        const char* what;
        std::string child;     // what the shadow saw
        std::string terminal;  // what the terminal shows of it
        bool whole;            // the row may be drawn again whole
    } cases[] = {
        {"a coloured row the terminal shows plain", "\x1b[2J\x1b[6;1H\x1b[44mblue\x1b[K\x1b[0m",
         "\x1b[2J\x1b[6;1H\x1b[44mblue\x1b[0m", false},
        {"text on both sides", "\x1b[2J\x1b[6;1Hleft" + std::string(60, '.') + "right", "", false},
        {"text left of the window only", "\x1b[2J\x1b[6;1Hshort", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        shadow_init(25, 80);
        shadow_feed(c.child.data(), c.child.size());
        std::string bytes;
        overlay_begin(25, 80, bytes);
        std::string sink;
        rend_attach_sink(&sink, RendMode::Overlay, 80, 25);
        rend_set_underlay(overlay_underlay());
        for (int x = 10; x < 30; ++x)
            con.cells[5][x] = ConCell{'#', 0x1F};
        rend_flush();
        // The pop-up puts the screen it saved back before it returns.
        for (int x = 10; x < 30; ++x)
            con.cells[5][x] = overlay_underlay()->cells[5][x].approx;
        rend_flush();
        rend_set_underlay(nullptr);
        rend_detach();
        std::string out;
        overlay_end(out);
        Term real;
        real.feed(c.terminal.empty() ? c.child : c.terminal);
        Term before;
        before.feed(c.terminal.empty() ? c.child : c.terminal);
        real.feed(sink);
        real.feed(out);
        for (int col = 0; col < 80; ++col) {
            if (col >= 10 && col < 30 && !c.terminal.empty())
                continue;  // under the window the shadow's picture is drawn
            VTermScreenCell x{}, y{};
            vterm_screen_get_cell(before.screen, VTermPos{5, col}, &x);
            vterm_screen_get_cell(real.screen, VTermPos{5, col}, &y);
            EXPECT_TRUE(same_cell(x, y)) << "column " << col;
        }
        EXPECT_EQ(out.find("\x1b[6;1H\x1b[0m\x1b[2K") != std::string::npos, c.whole);
        shadow_free();
    }
}

// A terminal moves its text on a resize as the shadow cannot know: after one
// nothing is known, until the program writes it again.
TEST(KitShadow, AfterAResizeOnlyWhatIsWrittenAgainIsKnown)
{
    const struct {
        int rows, cols;
    } sizes[] = {{20, 60}, {30, 100}, {25, 100}, {20, 80}};
    for (const auto& z : sizes) {
        SCOPED_TRACE(testing::Message() << z.rows << "x" << z.cols);
        shadow_init(25, 80);
        const std::string out = "\x1b[2J\x1b[Hone\r\ntwo\r\nthree";
        shadow_feed(out.data(), out.size());
        ASSERT_TRUE(shadow_row_known(0));
        shadow_resize(z.rows, z.cols);
        for (int r = 0; r < z.rows; ++r)
            EXPECT_FALSE(shadow_row_known(r)) << "row " << r;
        const std::string again = "\x1b[2;1H\x1b[2K";
        shadow_feed(again.data(), again.size());
        EXPECT_TRUE(shadow_row_known(1));
        EXPECT_FALSE(shadow_row_known(0));
        shadow_free();
    }
    // The same size again moves nothing.
    shadow_init(25, 80);
    shadow_feed("\x1b[2J", 4);
    shadow_resize(25, 80);
    EXPECT_TRUE(shadow_row_known(3));
    shadow_free();
}

// What the kit draws again from the shadow after a pop-up: after each piece
// of an emoji sequence, a flag or a character with a selector, the next cell
// is placed absolutely, so that a terminal that joins them or draws them at
// another width shifts nothing after them. Columns counted by hand from
// where libvterm puts each piece.
TEST(KitOverlay, AfterAClusterTerminalsDisagreeOnTheNextIsPlaced)
{
    const struct {
        const char* what;
        std::string child;
        std::string after;  // the bytes for the cell after the cluster
    } cases[] = {
        // a b, the family in three pieces of two columns, then c at 9.
        {"family",
         "ab\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7"
         "c",
         "\x1b[1;9H"},
        // a b, the two halves of the flag, one column each, then c at 5.
        {"flag",
         "ab\xf0\x9f\x87\xab\xf0\x9f\x87\xb7"
         "c",
         "\x1b[1;5H"},
        // a b, the heart with its selector in one column, then c at 4.
        {"heart",
         "ab\xe2\x9d\xa4\xef\xb8\x8f"
         "c",
         "\x1b[1;4H"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        shadow_init(25, 80);
        std::string child = "\x1b[2J\x1b[H" + c.child;
        shadow_feed(child.data(), child.size());
        std::string out;
        overlay_redraw_rows(0, 1, out);
        size_t at = out.rfind('c');
        ASSERT_NE(at, std::string::npos);
        ASSERT_GE(at, c.after.size());
        EXPECT_EQ(out.substr(at - c.after.size(), c.after.size()), c.after) << testing::PrintToString(out);
        shadow_free();
    }
}

namespace {

// One row of the shadow as text, "." for a cell nothing was written to.
std::string row_text(int row, int cols)
{
    std::string line;
    for (int c = 0; c < cols; ++c) {
        ShadowLook l;
        shadow_look(row, c, &l);
        if (l.width == 0)
            continue;
        line += l.text.empty() ? "." : l.text;
    }
    return line;
}

std::string dots(int n) { return std::string(static_cast<size_t>(n), '.'); }

}  // namespace

// Output that drove libvterm 0.1.4 to write outside its memory, or its
// cursor off the screen: the shadow shows what a terminal shows, and
// libvterm never had to be started afresh for it.
// clang-format off
TEST(KitShadow, OutputThatDrivesLibvtermAstrayIsKeptFromIt)
{
    struct Step {
        std::string out;       // fed when rows is 0
        int rows = 0, cols = 0;   // else a resize
    };
    const std::string fffd = "\xef\xbf\xbd";
    const struct {
        const char* what;
        int rows, cols;
        std::vector<Step> steps;
        int row;             // the row looked at
        std::string text;    // what it shows
        int crow, ccol;      // where the cursor is
    } cases[] = {
        {"U+0089 at column 0, then the line erased", 5, 20, {{"abc\x1b[H\xc2\x89\x1b[K"}}, 0, dots(20), 0, 0},
        {"U+0089 at column 0, then the screen erased", 5, 20, {{"abc\x1b[H\xc2\x89\x1b[J"}}, 0, dots(20), 0, 0},
        {"U+0089 at column 0, then one character erased", 5, 20, {{"abc\x1b[H\xc2\x89\x1b[1X"}}, 0, ".bc" + dots(17), 0, 0},
        {"U+009B between two letters shows nothing", 5, 20, {{"a\xc2\x9b" "b"}}, 0, "ab" + dots(18), 0, 2},
        {"a character cut off by an escape", 5, 20, {{"\xc3\x1b[1mA"}}, 0, fffd + "A" + dots(18), 0, 2},
        {"a character cut off by a control", 5, 20, {{"x\xe4\xb8\ry"}}, 0, "y" + fffd + dots(18), 0, 1},
        {"a character cut off at the end of a read", 5, 20, {{"\xf0\x9f"}, {"\x07z"}}, 0, fffd + "z" + dots(18), 0, 2},
        {"a byte of the old six-byte form alone", 5, 20, {{"\xfc" "z"}}, 0, fffd + "z" + dots(18), 0, 2},
        {"an APC's contents", 5, 20, {{"a\x1b_Gf=32;AAAA\x1b\\b"}}, 0, "ab" + dots(18), 0, 2},
        {"a DCS query's contents", 5, 20, {{"a\x1bP$qm\x1b\\b"}}, 0, "ab" + dots(18), 0, 2},
        {"an OSC ended by an escape other than ST", 5, 20, {{"a\x1b]0;t\x1b[2Cb"}}, 0, "a..b" + dots(16), 0, 4},
        {"an APC ended by an escape other than ST", 5, 20, {{"a\x1b_Gx\x1b[2Cb"}}, 0, "a..b" + dots(16), 0, 4},
        {"a scroll region, a resize to one row, line feeds", 20, 36, {{"\x1b[9r"}, {"", 1, 72}, {"\n\nok"}}, 0,
         "ok" + dots(70), 0, 2},
        {"an OSC under way when a scroll region is dropped", 20, 36, {{"\x1b[2;9r\x1b]0;ti"}, {"", 3, 36}, {"tle\x07ok"}}, 0,
         "ok" + dots(34), 0, 2},
        {"a cursor restored below the rows a shrink left", 25, 80, {{"\x1b[20;70H\x1b" "7"}, {"", 5, 10}, {"\x1b" "8X"}}, 4,
         dots(9) + "X", 4, 9},
        {"the same through the alternate screen", 25, 80, {{"\x1b[20;70H\x1b[?1049h"}, {"", 5, 10}, {"\x1b[?1049lX"}}, 4,
         dots(9) + "X", 4, 9},
        {"the mode 1049 without ? saves nothing", 25, 80, {{"\x1b[20;70H\x1b" "7"}, {"", 5, 10}, {"\x1b[1049h\x1b" "8X"}}, 4,
         dots(9) + "X", 4, 9},
        {"a line made double width with the cursor beyond its half", 10, 80, {{"\x1b[3;70H\x1b#6\x1b[2@Z"}}, 2,
         dots(39) + "Z" + dots(40), 2, 39},
        {"a double-width line on a screen one column wide", 5, 1, {{"\x1b#6Q"}}, 0, "Q", 0, 0},
        {"a double-width line narrowed to one column", 5, 10, {{"\x1b#6"}, {"", 5, 1}, {"\x1b[1;9HQ"}}, 0, "Q", 0, 0},
        {"margins from beyond the last column, in origin mode", 10, 20, {{"\x1b[?69h\x1b[30s\x1b[?6hA"}}, 0,
         "A" + dots(19), 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        shadow_init(c.rows, c.cols);
        int rows = c.rows, cols = c.cols;
        for (const Step& s : c.steps) {
            if (s.rows) {
                rows = s.rows;
                cols = s.cols;
                shadow_resize(rows, cols);
            } else {
                shadow_feed(s.out.data(), s.out.size());
            }
        }
        EXPECT_EQ(row_text(c.row, cols), c.text);
        int r = -1, col = -1;
        shadow_cursor(&r, &col);
        EXPECT_EQ(r, c.crow);
        EXPECT_EQ(col, c.ccol);
        EXPECT_EQ(shadow_rebuilds(), 0u) << "libvterm had to be started afresh";
        shadow_free();
    }
}
// clang-format on

// A terminal drops its scroll region when its size changes; the modes the
// pop-up gives back afterwards hold none either.
TEST(KitShadow, AResizeDropsTheScrollRegion)
{
    shadow_init(20, 40);
    shadow_feed("\x1b[3;15r", 7);
    ASSERT_EQ(shadow_modes().top, 3);
    shadow_resize(20, 41);
    EXPECT_EQ(shadow_modes().top, 0);
    EXPECT_EQ(shadow_modes().bottom, 0);
    // Line feeds at the last row scroll the whole screen now.
    const std::string out = "\x1b[1;1Htop\x1b[20;1H\n";
    shadow_feed(out.data(), out.size());
    EXPECT_EQ(row_text(0, 41), dots(41));
    shadow_free();
}

// When libvterm is found lost it starts afresh: every cell unknown, and the
// modes, the cursor, the pen and the screen in use as they were, so what
// the program writes next lands as on the terminal; a string under way is
// none for the new libvterm.
TEST(KitShadow, ALostLibvtermStartsAfreshWithWhatItHad)
{
    shadow_init(25, 80);
    const std::string before = "\x1b[?1049hfull screen\x1b[4h\x1b[?25l\x1b[1;31m\x1b[11;1HXYZ\x1b]0;tit";
    shadow_feed(before.data(), before.size());
    ASSERT_TRUE(shadow_row_known(10));
    shadow_detail::sh.distrust = true;  // as a callback that saw a place off the screen leaves it
    shadow_feed("le", 2);
    EXPECT_EQ(shadow_rebuilds(), 1u);
    for (int r = 0; r < 25; ++r)
        EXPECT_FALSE(shadow_row_known(r)) << "row " << r;
    EXPECT_TRUE(shadow_altscreen());
    EXPECT_FALSE(shadow_cursor_visible());
    const std::string after = "more\x07ok\x1b[11;1Hi";
    shadow_feed(after.data(), after.size());
    // The rest of the title went nowhere, "ok" went where the cursor was
    // (after "XYZ", now unknown), and insert mode still shifts it all.
    EXPECT_EQ(row_text(10, 80).substr(0, 8), "i...ok..");
    VTermScreenCell cell{};
    ASSERT_TRUE(shadow_get_cell(10, 0, &cell));
    EXPECT_TRUE(cell.attrs.bold);
    EXPECT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.fg));
    EXPECT_EQ(cell.fg.indexed.idx, 1);
    shadow_free();
}
