// The renderer keeps a model of what the terminal shows, cell by cell, and
// at each flush sends only the cells whose wanted look differs from it, in
// one write. A cell is wanted either as a console cell (its character in a
// PC attribute) or, in Overlay mode, as the underlay's own piece of the
// screen beneath, which the renderer passes through untouched.
//
// Characters are drawn as themselves, with two exceptions that keep the
// terminal safe: a control (C0, DEL) shows as its PC glyph and a C1 control
// as U+FFFD, and of the zero-width characters after a base only combining
// marks, ZWJ and variation selectors are sent. A wide character takes two
// cells of the model, drawn together; where only one of them fits on the
// terminal, a blank.
//
// Cells are compared by what they look like: a blank shows only its
// background, so blanks that differ in foreground or blink are the same.
// The model also holds the terminal's pen (SGR) and cursor, or "unknown"
// where a piece of the underlay or the pending wrap of the last column left
// them unsure; an unknown pen is set from a reset, an unknown cursor by an
// absolute move. Nothing is ever printed past the last column, so the
// terminal never wraps or scrolls whatever its size.
//
// What the terminal can do comes from its terminfo description: erasing is
// used only where it fills with the current background (bce), else blanks
// are printed; eight colours make the bright foregrounds bold; without an
// alternate screen test mode draws on the terminal's own and clears it
// when it ends.
#include "platform/console/render.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <utf8proc.h>

#include "platform/console/cp437.h"
#include "platform/console/termcaps.h"
#include "platform/console/text.h"
#include "platform/console/tty.h"

namespace tl {

namespace {

enum : uint8_t {
    REND_UNKNOWN,     // anything may be there
    REND_CON,         // a console cell, key as rend_key gives it
    REND_UNDER,       // an underlay piece, draw as it was sent
    REND_UNDER_HALF,  // the second half of a wide underlay piece
    REND_SPILLED,     // a cluster drawn before it may have run over it: drawn again
};

// Small, so that a flush, which looks at every cell, stays in the cache; an
// underlay piece's bytes are kept beside it (Renderer::drawn).
struct RendShown {
    uint8_t kind = REND_UNKNOWN;
    uint8_t width = 1;  // 2: first half of a wide character; 0: its second half
    ConCell key;
    const RendUnderCell* from = nullptr;  // the underlay cell a REND_UNDER piece came from
};

// What a flush wants at one cell.
struct RendWant {
    uint8_t kind = REND_CON;
    ConCell key;
    const RendUnderCell* under = nullptr;
};

struct Renderer {
    bool attached = false;
    int fd = -1;
    std::string* sink = nullptr;
    RendMode mode = RendMode::Alternate;
    int cols = CON_COLS, rows = CON_ROWS;
    bool truecolor = false;
    TermCaps caps;
    const char* alt_enter = "";
    const char* alt_leave = "";
    const RendUnderlay* under = nullptr;

    ConGrid<RendShown> shown;
    ConGrid<std::string> drawn;  // a REND_UNDER cell's piece, as sent
    bool full = true;            // the next flush starts from nothing known
    unsigned resumes = 0;        // tty_resumes() when the screen was last known
    bool trust_under = false;    // first Overlay flush: the terminal shows the underlay

    bool cur_known = false;
    int cx = 0, cy = 0;  // 0-based
    bool pen_known = false;
    uint8_t pen = 0x07;  // fg | bg << 4 | blink << 7
    int cur_vis = -1;    // -1: unknown
    int cur_shape = -1;

    unsigned bells_seen = 0;
    bool row_written[CON_MAX_ROWS] = {};                           // since attach, for the kit's restore
    int span_from[CON_MAX_ROWS] = {}, span_to[CON_MAX_ROWS] = {};  // the columns of it
    std::string raw;
    std::string out;
    size_t written = 0;
};

Renderer rd;

// Leaving test mode: pen, cursor and autowrap as a terminal starts with,
// then the terminal's own screen.
constexpr const char* REND_ALT_LEAVE = "\033[0m\033[0 q\033[?25h\033[?7h\033[?1049l";
constexpr const char* REND_ALT_ENTER = "\033[?1049h\033[?7l\033[0m\033[H\033[2J";
// A terminal without an alternate screen keeps the window's last picture
// on its own one unless it is cleared.
constexpr const char* REND_OWN_LEAVE = "\033[0m\033[0 q\033[?25h\033[?7h\033[H\033[2J";
constexpr const char* REND_OWN_ENTER = "\033[?7l\033[0m\033[H\033[2J";
// Before drawing over someone else's screen: no insert mode, no origin
// mode, ASCII in G0 and G0 shifted in, so that cells land where they should
// and UTF-8 shows as itself.
constexpr const char* REND_OVERLAY_SANE = "\033[4l\033[?6l\033(B\017";

// PC colour order to ANSI order: blue and red change places.
constexpr uint8_t rend_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The VGA text palette, for terminals that take 24-bit colour.
constexpr uint8_t rend_vga[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

bool rend_blank(const ConCell& c) { return (c.ch == 0x00 || c.ch == 0x20) && c.marks == 0; }

// A console cell by its look.
ConCell rend_key(const ConCell& c)
{
    if (rend_blank(c))
        return ConCell{0x20, static_cast<uint8_t>(c.attr & 0x70)};
    return c;
}

// What a terminal puts with the character before it: combining marks, the
// joiner, selectors, and the rest of an emoji sequence (its pictographs,
// skin tones, the second half of a flag, tags). Bidirectional controls,
// line separators and the like are never sent.
bool rend_mark_ok(char32_t m)
{
    if (m == 0x200D || (m >= 0xFE00 && m <= 0xFE0F) || (m >= 0xE0100 && m <= 0xE01EF) || (m >= 0xE0020 && m <= 0xE007F))
        return true;
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(m));
    return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_MC || cat == UTF8PROC_CATEGORY_ME ||
           cat == UTF8PROC_CATEGORY_SO || cat == UTF8PROC_CATEGORY_SK;
}

// Whether every terminal draws this cell's cluster at the width counted
// for it: ASCII always is.
bool rend_trusted(const ConCell& c)
{
    if (c.marks == 0 && c.ch < 0xA1)
        return true;
    char32_t cps[1 + CON_MARKS];
    int n = 0;
    cps[n++] = c.ch;
    for (char32_t m : con_marks(c))
        cps[n++] = m;
    return u8_cluster_trusted(cps, n);
}

int rend_vis_cols() { return std::min(rd.cols, con.cols); }
int rend_vis_rows() { return std::min(rd.rows, con.rows); }

void rend_num(std::string& s, int n)
{
    char buf[12];
    int len = 0;
    do {
        buf[len++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (len > 0)
        s += buf[--len];
}

void rend_num(int n) { rend_num(rd.out, n); }

// The underlay's wide piece starting at (x, y) is drawn only while both of
// its halves still hold what the kit put there, and only where it fits.
bool rend_wide_ok(int y, int x, int vc)
{
    const RendUnderCell& u = rd.under->cells[y][x];
    if (u.width != 2 || u.draw.empty() || x + 1 >= vc)
        return false;
    const RendUnderCell& v = rd.under->cells[y][x + 1];
    return v.width == 0 && con.cells[y][x] == u.approx && con.cells[y][x + 1] == v.approx;
}

inline __attribute__((always_inline)) RendWant rend_want(int y, int x, int vc)
{
    RendWant w;
    const ConCell& c = con.cells[y][x];
    if (rd.under) {
        const RendUnderCell& u = rd.under->cells[y][x];
        if (u.width == 1 && !u.draw.empty() && c == u.approx) {
            w.kind = REND_UNDER;
            w.under = &u;
            return w;
        }
        if (u.width == 2 && rend_wide_ok(y, x, vc)) {
            w.kind = REND_UNDER;
            w.under = &u;
            return w;
        }
        if (u.width == 0 && x > 0 && rend_wide_ok(y, x - 1, vc)) {
            w.kind = REND_UNDER_HALF;
            return w;
        }
    }
    w.key = rend_key(c);
    return w;
}

inline __attribute__((always_inline)) bool rend_matches(int y, int x, const RendWant& w)
{
    const RendShown& s = rd.shown[y][x];
    if (s.kind != w.kind)
        return false;
    switch (w.kind) {
    case REND_CON:
        return s.key == w.key;
    case REND_UNDER:
        return s.width == w.under->width && rd.drawn[y][x] == w.under->draw;
    default:
        return true;
    }
}

// Cells [x0, x1) of row y are about to be overwritten. A wide character of
// which only one half is overwritten vanishes whole on the terminal.
void rend_overwrite(int y, int x0, int x1)
{
    if (rd.shown[y][x0].width == 0 && x0 > 0)
        rd.shown[y][x0 - 1].kind = REND_UNKNOWN;
    if (x1 < con.cols && rd.shown[y][x1].width == 0)
        rd.shown[y][x1].kind = REND_UNKNOWN;
}

// How colours are sent: the VGA palette exactly, the sixteen of the
// terminal, or eight with bold for the bright foregrounds.
enum class RendColours : uint8_t { Eight, Sixteen, Rgb };

RendColours rend_colours(bool truecolor, const TermCaps& caps)
{
    if (truecolor)
        return RendColours::Rgb;
    return caps.colors >= 16 ? RendColours::Sixteen : RendColours::Eight;
}

void rend_color(std::string& out, RendColours how, bool fg, int c)
{
    if (how == RendColours::Rgb) {
        out += fg ? "38;2;" : "48;2;";
        rend_num(out, rend_vga[c][0]);
        out += ';';
        rend_num(out, rend_vga[c][1]);
        out += ';';
        rend_num(out, rend_vga[c][2]);
    } else if (fg && how == RendColours::Eight) {
        rend_num(out, 30 + rend_ansi[c & 7]);
    } else if (fg) {
        rend_num(out, c < 8 ? 30 + rend_ansi[c] : 90 + rend_ansi[c - 8]);
    } else {
        rend_num(out, 40 + rend_ansi[c & 7]);
    }
}

RendColours rend_colours() { return rend_colours(rd.truecolor, rd.caps); }

void rend_color(bool fg, int c) { rend_color(rd.out, rend_colours(), fg, c); }

// The SGR of a PC attribute from a reset: blink, foreground, background.
void rend_sgr_from_reset(std::string& out, RendColours how, uint8_t attr)
{
    out += "\033[0";
    if (attr & 0x80)
        out += ";5";
    if (how == RendColours::Eight && (attr & 0x08))
        out += ";1";
    out += ';';
    rend_color(out, how, true, attr & 0x0F);
    out += ';';
    rend_color(out, how, false, (attr >> 4) & 7);
    out += 'm';
}

// Sets the pen for a cell of this key with the fewest parameters: a blank
// needs only its background.
void rend_pen(ConCell key)
{
    bool blank = key.ch == 0x20;
    uint8_t want = key.attr;
    if (blank)
        want = static_cast<uint8_t>((key.attr & 0x70) | (rd.pen_known ? (rd.pen & 0x8F) : 0x07));
    if (rd.pen_known && rd.pen == want)
        return;
    if (!rd.pen_known) {
        rend_sgr_from_reset(rd.out, rend_colours(), want);
        rd.pen = want;
        rd.pen_known = true;
        return;
    }
    rd.out += "\033[";
    bool first = true;
    auto sep = [&] {
        if (!first)
            rd.out += ';';
        first = false;
    };
    if ((want ^ rd.pen) & 0x80) {
        sep();
        rd.out += (want & 0x80) ? "5" : "25";
    }
    if (((want ^ rd.pen) & 0x08) && rend_colours() == RendColours::Eight) {
        sep();
        rd.out += (want & 0x08) ? "1" : "22";
    }
    if ((want ^ rd.pen) & 0x0F) {
        sep();
        rend_color(true, want & 0x0F);
    }
    if ((want ^ rd.pen) & 0x70) {
        sep();
        rend_color(false, (want >> 4) & 7);
    }
    rd.out += 'm';
    rd.pen = want;
    rd.pen_known = true;
}

// The bytes that reprint cells (from, to) of row y as they already are, if
// the pen lets them be reprinted unchanged; else no result.
bool rend_reprint(int y, int from, int to, std::string* bytes)
{
    if (!rd.pen_known)
        return false;
    for (int x = from; x < to; ++x) {
        const RendShown& s = rd.shown[y][x];
        if (s.kind != REND_CON)
            return false;
        bool blank = s.key.ch == 0x20;
        if (s.width != 1 || s.key.marks != 0 || s.key.ch >= 0x80)
            return false;
        if (blank ? (s.key.attr & 0x70) != (rd.pen & 0x70) : s.key.attr != rd.pen)
            return false;
        rend_glyph(s.key, *bytes);
        if (bytes->size() > 8)
            return false;
    }
    return true;
}

// CSI n final, with the count left out where it is 1.
std::string rend_csi_n(int n, char final)
{
    std::string s = "\033[";
    if (n != 1)
        rend_num(s, n);
    s += final;
    return s;
}

// Moves the cursor to (x, y), 0-based, by the shortest of the moves that
// cannot scroll.
void rend_move(int x, int y)
{
    if (rd.cur_known && rd.cx == x && rd.cy == y)
        return;
    std::string best = "\033[";
    if (y > 0 || x > 0)
        rend_num(best, y + 1);
    if (x > 0) {
        best += ';';
        rend_num(best, x + 1);
    }
    best += 'H';
    auto offer = [&](const std::string& s) {
        if (s.size() < best.size())
            best = s;
    };
    if (rd.cur_known) {
        int dy = y > rd.cy ? y - rd.cy : rd.cy - y;
        char vert = y > rd.cy ? 'B' : 'A';
        if (rd.cy == y) {
            if (x == 0)
                offer("\r");
            if (x > rd.cx) {
                offer(rend_csi_n(x - rd.cx, 'C'));
                std::string s;
                if (rend_reprint(y, rd.cx, x, &s))
                    offer(s);
            } else if (x == rd.cx - 1) {
                offer("\b");
            } else {
                offer(rend_csi_n(rd.cx - x, 'D'));
            }
            offer(rend_csi_n(x + 1, 'G'));
        } else if (rd.cx == x) {
            offer(rend_csi_n(dy, vert));
        } else if (x == 0) {
            offer("\r" + rend_csi_n(dy, vert));
        }
    }
    rd.out += best;
    rd.cx = x;
    rd.cy = y;
    rd.cur_known = true;
}

// After printing the cell before column x: the last column of the terminal
// leaves a pending wrap, which only an absolute move clears for sure.
void rend_advanced_to(int x)
{
    rd.cx = x;
    rd.cur_known = x < rd.cols;
}

// A piece of the underlay whose text is one printable ASCII character moves
// the cursor by one on every terminal; of anything else we cannot be sure.
bool rend_simple_piece(const std::string& draw)
{
    size_t i = 0, text = 0;
    char last = 0;
    while (i < draw.size()) {
        if (draw[i] == '\033' && i + 1 < draw.size() && draw[i + 1] == '[') {
            i += 2;
            while (i < draw.size() && !(draw[i] >= 0x40 && draw[i] <= 0x7E))
                ++i;
            ++i;
            continue;
        }
        last = draw[i++];
        ++text;
    }
    return text == 1 && last >= 0x20 && last < 0x7F;
}

void rend_draw_under(int y, int x, const RendUnderCell& u)
{
    int w = u.width == 2 ? 2 : 1;
    rend_move(x, y);
    rend_overwrite(y, x, x + w);
    rd.out += u.draw;
    rd.pen_known = false;
    RendShown& s = rd.shown[y][x];
    s.kind = REND_UNDER;
    s.width = u.width;
    rd.drawn[y][x] = u.draw;
    s.from = &u;
    if (w == 2)
        rd.shown[y][x + 1].kind = REND_UNDER_HALF;
    if (w == 1 && rend_simple_piece(u.draw))
        rend_advanced_to(x + 1);
    else
        rd.cur_known = false;
}

void rend_set_con(int y, int x, const ConCell& key, uint8_t width = 1)
{
    RendShown& s = rd.shown[y][x];
    s.kind = REND_CON;
    s.width = width;
    s.key = key;
}

// A run of blanks of one background is erased rather than printed when
// that is shorter: to the end of the row where the terminal ends with it.
// Returns the cells done, 0 if the run is better printed.
int rend_blank_run(int y, int x, int vc, ConCell key)
{
    int n = 0, run = 0;
    while (x + run < vc) {
        RendWant w = rend_want(y, x + run, vc);
        if (w.kind != REND_CON || w.key != key)
            break;
        ++run;
        if (!rend_matches(y, x + run - 1, w))
            n = run;  // cells already right at the run's end stay as they are
    }
    bool to_edge = x + n == vc && vc == rd.cols;
    if (!rd.caps.bce || n < (to_edge ? 4 : 8))
        return 0;
    rend_move(x, y);
    rend_pen(key);
    rend_overwrite(y, x, x + n);
    if (to_edge) {
        rd.out += "\033[K";
    } else {
        rd.out += "\033[";
        rend_num(n);
        rd.out += 'X';
    }
    for (int i = 0; i < n; ++i)
        rend_set_con(y, x + i, key);
    return n;
}

void rend_span(int y, int from, int to)
{
    if (rd.span_to[y] <= rd.span_from[y]) {
        rd.span_from[y] = from;
        rd.span_to[y] = to;
        return;
    }
    rd.span_from[y] = std::min(rd.span_from[y], from);
    rd.span_to[y] = std::max(rd.span_to[y], to);
}

// Whether the terminal already shows console cell c as the model says; the
// common case of a flush, decided without building what is wanted.
inline bool rend_shows(const RendShown& s, const ConCell& c)
{
    if (s.kind != REND_CON)
        return false;
    if (s.key == c)
        return true;
    return rend_blank(c) && s.key.ch == 0x20 && s.key.marks == 0 && s.key.attr == (c.attr & 0x70);
}

// A multiplexer in between (GNU screen, tmux) keeps a picture of its own at
// its own widths and moves the cursor of the terminal outside relative to
// where it counts it: after a cluster the two draw at different widths,
// even our absolute move comes out there shifted. The first cell of the
// row printed again as it is makes it send a carriage return, which puts
// them back in step. A cell that might itself be drawn otherwise is left.
void rend_resync(int y)
{
    const RendShown& s = rd.shown[y][0];
    if (s.kind == REND_UNDER && s.width == 1) {
        rend_move(0, y);
        rd.out += rd.drawn[y][0];
        rd.pen_known = false;
        if (rend_simple_piece(rd.drawn[y][0]))
            rend_advanced_to(1);
        else
            rd.cur_known = false;
    } else if (s.kind == REND_CON && s.width != 0 && rend_trusted(s.key)) {
        rend_move(0, y);
        rend_pen(s.key);
        if (s.width == 1 && (con_wide(s.key) || s.key.ch == CON_RIGHT_HALF))
            rd.out += ' ';  // drawn cut, as rend_row draws it
        else
            rend_glyph(s.key, rd.out);
        rend_advanced_to(s.width == 2 ? 2 : 1);
    } else {
        return;
    }
    rend_span(y, 0, s.width == 2 ? 2 : 1);
}

// A cluster terminals draw at different widths, at (x, y) in n cells
// (pen and cursor set): its cells are blanked first, so that one drawn
// narrower leaves blanks, and the cells after it that one drawn wider may
// have covered are drawn again, each placed absolutely.
void rend_untrusted(int y, int x, int n, int vc, const ConCell& key)
{
    rd.out.append(static_cast<size_t>(n), ' ');
    rend_advanced_to(x + n);
    rend_move(x, y);
    rend_glyph(key, rd.out);
    rd.cur_known = false;
    if (x > 0)
        rend_resync(y);
    // As wide as it could be drawn: two columns for each of its characters.
    int reach = std::min(vc, x + 2 * (1 + con_marks(key).n));
    for (int i = x + n; i < reach; ++i)
        rd.shown[y][i].kind = REND_SPILLED;
}

void rend_row(int y, int vc)
{
    int x = 0;
    const ConCell* crow = con.cells[y];
    const RendShown* srow = rd.shown[y];
    const RendUnderCell* urow = rd.under ? rd.under->cells[y] : nullptr;
    while (x < vc) {
        // The common cases of a flush, decided before building what is
        // wanted: a console cell shown as it is, and a single-width piece
        // of the underlay still shown from this very underlay while the
        // console holds what the kit put there.
        const RendShown& seen = srow[x];
        if (!urow) {
            const ConCell& c = crow[x];
            if (rend_shows(seen, c)) {
                ++x;
                continue;
            }
            if (c.ch > 0x20 && c.ch < 0x7F) {
                // A printable ASCII character that differs: printed as it is.
                rend_span(y, x, x + 1);
                rend_move(x, y);
                rend_pen(c);
                rend_overwrite(y, x, x + 1);
                if (c.marks == 0)
                    rd.out += static_cast<char>(c.ch);
                else
                    rend_glyph(c, rd.out);
                rend_set_con(y, x, c, 1);
                rend_advanced_to(x + 1);
                ++x;
                continue;
            }
        } else if (urow[x].width == 1) {
            bool under = !urow[x].draw.empty() && crow[x] == urow[x].approx;
            if (under ? seen.kind == REND_UNDER && seen.from == &urow[x] : rend_shows(seen, crow[x])) {
                ++x;
                continue;
            }
            if (under && rd.trust_under && seen.kind == REND_UNKNOWN) {
                // Drawn before the flush by whoever put the underlay there.
                RendShown& s = rd.shown[y][x];
                s.kind = REND_UNDER;
                s.width = 1;
                rd.drawn[y][x] = urow[x].draw;
                s.from = &urow[x];
                ++x;
                continue;
            }
        }
        RendWant w = rend_want(y, x, vc);
        RendShown& s = rd.shown[y][x];
        if (rend_matches(y, x, w)) {
            ++x;
            continue;
        }
        if (w.kind == REND_UNDER_HALF) {
            // Only the first half is right: the pair is drawn again.
            rend_span(y, x - 1, x + 1);
            rend_draw_under(y, x - 1, rd.under->cells[y][x - 1]);
            ++x;
            continue;
        }
        if (w.kind == REND_UNDER) {
            int wd = w.under->width == 2 ? 2 : 1;
            if (rd.trust_under && s.kind == REND_UNKNOWN && (wd == 1 || rd.shown[y][x + 1].kind == REND_UNKNOWN)) {
                s.kind = REND_UNDER;
                s.width = w.under->width;
                rd.drawn[y][x] = w.under->draw;
                s.from = w.under;
                if (wd == 2)
                    rd.shown[y][x + 1].kind = REND_UNDER_HALF;
                x += wd;
                continue;
            }
            rend_span(y, x, x + wd);
            rend_draw_under(y, x, *w.under);
            x += wd;
            continue;
        }
        if (w.key.ch == 0x20) {
            int n = rend_blank_run(y, x, vc, w.key);
            if (n > 0) {
                rend_span(y, x, x + n);
                x += n;
                continue;
            }
        }
        if (w.key.ch == CON_RIGHT_HALF && x > 0 && con_wide(con.cells[y][x - 1]) &&
            rend_want(y, x - 1, vc).kind == REND_CON) {
            // Only the second half differs: the pair is drawn again.
            --x;
            w = rend_want(y, x, vc);
        }
        bool wide = con_wide(w.key) && x + 1 < vc;
        int n = wide ? 2 : 1;
        rend_span(y, x, x + n);
        rend_move(x, y);
        rend_pen(w.key);
        rend_overwrite(y, x, x + n);
        bool cut = !wide && (con_wide(w.key) || w.key.ch == CON_RIGHT_HALF);
        if (!cut && !rend_trusted(w.key)) {
            rend_untrusted(y, x, n, vc, w.key);
        } else {
            if (cut)
                rd.out += ' ';  // half a character: past the terminal's edge, or cut
            else
                rend_glyph(w.key, rd.out);
            rend_advanced_to(x + n);
        }
        rend_set_con(y, x, w.key, wide ? 2 : 1);
        if (wide)
            rend_set_con(y, x + 1, rend_key(con.cells[y][x + 1]), 0);
        x += n;
    }
}

// The most common background of the visible console, for clearing to.
uint8_t rend_common_bg(int vc, int vr)
{
    int count[8] = {};
    for (int y = 0; y < vr; ++y)
        for (int x = 0; x < vc; ++x)
            ++count[(con.cells[y][x].attr >> 4) & 7];
    return static_cast<uint8_t>(std::max_element(count, count + 8) - count);
}

// Nothing is known about the terminal any more.
void rend_forget()
{
    // Only cells a flush looks at: those of the terminal and of the console.
    // A larger terminal later comes with a resize, which forgets again.
    int rows = std::min(std::max(rd.rows, con.rows), CON_MAX_ROWS);
    int cols = std::min(std::max(rd.cols, con.cols), CON_MAX_COLS);
    for (int y = 0; y < rows; ++y) {
        RendShown* row = rd.shown[y];
        for (int x = 0; x < cols; ++x)
            row[x].kind = REND_UNKNOWN;
    }
    rd.cur_known = false;
    rd.pen_known = false;
    rd.cur_vis = -1;
    rd.cur_shape = -1;
}

void rend_begin_full(int vc, int vr)
{
    rend_forget();
    if (rd.mode == RendMode::Overlay) {
        rd.out += REND_OVERLAY_SANE;
        return;
    }
    // Test mode owns the whole screen: clear it to the background most cells
    // have, where the console covers the terminal, and draw the rest.
    if (rd.caps.bce && rd.cols <= con.cols && rd.rows <= con.rows) {
        ConCell key{0x20, static_cast<uint8_t>(rend_common_bg(vc, vr) << 4)};
        rend_pen(key);
        rd.out += "\033[2J";
        for (int y = 0; y < vr; ++y) {
            RendShown* row = rd.shown[y];
            for (int x = 0; x < vc; ++x) {
                row[x].kind = REND_CON;
                row[x].width = 1;
                row[x].key = key;
            }
        }
    } else {
        rd.out += "\033[0m\033[2J";
        rd.pen_known = false;
    }
}

// Visible, shape: the BIOS hides the cursor with bit 5 of the start line,
// and shows none when the start line lies below the end line. A cursor
// that fills the upper half of the cell or more is a block.
void rend_cursor(int vc, int vr)
{
    int start = con.cur_start & 0x1F, end = con.cur_end & 0x1F;
    bool on = !(con.cur_start & 0x20) && start <= end && con.x >= 1 && con.x <= vc && con.y >= 1 && con.y <= vr;
    int shape = start <= end / 2 ? 2 : 4;  // DECSCUSR steady block, steady underline
    if (!on) {
        if (rd.cur_vis != 0)
            rd.out += "\033[?25l";
        rd.cur_vis = 0;
        return;
    }
    if (rd.cur_shape != shape) {
        rd.out += "\033[";
        rend_num(shape);
        rd.out += " q";
        rd.cur_shape = shape;
    }
    rend_move(con.x - 1, con.y - 1);
    if (rd.cur_vis != 1)
        rd.out += "\033[?25h";
    rd.cur_vis = 1;
}

// One write, whole: a signal or a full terminal buffer only delays it.
void rend_emit(const std::string& bytes)
{
    rd.written += bytes.size();
    if (rd.sink) {
        *rd.sink += bytes;
        return;
    }
    // The terminal is gone or broken: what it shows is unknown now.
    if (!tty_write_all(rd.fd, bytes.data(), bytes.size(), -1))
        rd.full = true;
}

bool rend_wants_truecolor()
{
    const char* ct = getenv("COLORTERM");
    return ct && (strcmp(ct, "truecolor") == 0 || strcmp(ct, "24bit") == 0);
}

void rend_start(int fd, std::string* sink, RendMode mode, int cols, int rows)
{
    if (rd.attached)
        rend_detach();
    rd.attached = true;
    rd.fd = fd;
    rd.sink = sink;
    rd.shown.reserve_rows(std::min(std::max(rows, con.rows), CON_MAX_ROWS));
    rd.drawn.reserve_rows(std::min(std::max(rows, con.rows), CON_MAX_ROWS));
    rd.mode = mode;
    rd.cols = std::max(cols, 1);
    rd.rows = std::max(rows, 1);
    rd.caps = term_caps(getenv("TERM"));
    // 24-bit colour is offered by the terminal emulator, which a
    // multiplexer in between may not pass on: its description must agree.
    rd.truecolor = rend_wants_truecolor() && rd.caps.colors >= 256;
    rd.alt_enter = rd.caps.altscreen ? REND_ALT_ENTER : REND_OWN_ENTER;
    rd.alt_leave = rd.caps.altscreen ? REND_ALT_LEAVE : REND_OWN_LEAVE;
    rd.full = true;
    rd.trust_under = mode == RendMode::Overlay;
    rd.bells_seen = con.bells;
    rd.raw.clear();
    rd.written = 0;
    std::fill(std::begin(rd.row_written), std::end(rd.row_written), false);
    std::fill(std::begin(rd.span_from), std::end(rd.span_from), 0);
    std::fill(std::begin(rd.span_to), std::end(rd.span_to), 0);
    rend_forget();
    rd.resumes = tty_resumes();
    if (mode == RendMode::Alternate) {
        // A stop gives the terminal back without the window; continuing
        // brings the alternate screen back, and the next flush redraws it.
        tty_set_exit_bytes(rd.alt_leave);
        tty_set_resume_bytes(rd.alt_enter);
        rend_emit(rd.alt_enter);
    }
}

}  // namespace

void rend_attach(int fd, RendMode mode, int cols, int rows) { rend_start(fd, nullptr, mode, cols, rows); }

void rend_attach_sink(std::string* sink, RendMode mode, int cols, int rows) { rend_start(-1, sink, mode, cols, rows); }

void rend_detach()
{
    if (!rd.attached)
        return;
    // A clipboard request made just before the end must not be lost.
    if (!rd.raw.empty())
        rend_emit(rd.raw);
    if (rd.mode == RendMode::Alternate) {
        rend_emit(rd.alt_leave);
        tty_set_exit_bytes("");
        tty_set_resume_bytes("");
    } else {
        rend_emit("\033[0m\033[0 q\033[?25h");
    }
    rd.attached = false;
    rd.sink = nullptr;
    rd.fd = -1;
    rd.raw.clear();
}

bool rend_attached() { return rd.attached; }

void rend_flush()
{
    if (!rd.attached)
        return;
    rd.out.clear();
    int vc = rend_vis_cols(), vr = rend_vis_rows();
    if (tty_resumes() != rd.resumes) {
        rd.resumes = tty_resumes();
        rd.full = true;
    }
    if (rd.full)
        rend_begin_full(vc, vr);
    rd.full = false;
    for (int y = 0; y < vr; ++y) {
        size_t before = rd.out.size();
        rend_row(y, vc);
        if (rd.out.size() != before)
            rd.row_written[y] = true;
    }
    rd.trust_under = false;
    rd.out += rd.raw;
    rd.raw.clear();
    // A console reset starts the count again.
    unsigned bells = con.bells >= rd.bells_seen ? con.bells - rd.bells_seen : con.bells;
    rd.out.append(bells, '\a');
    rd.bells_seen = con.bells;
    rend_cursor(vc, vr);
    if (!rd.out.empty())
        rend_emit(rd.out);
}

// The terminal no longer shows what it did: even the underlay is drawn.
void rend_invalidate()
{
    rd.full = true;
    rd.trust_under = false;
}

void rend_resize(int cols, int rows)
{
    rd.cols = std::max(cols, 1);
    rd.rows = std::max(rows, 1);
    rd.shown.reserve_rows(std::min(std::max(rd.rows, con.rows), CON_MAX_ROWS));
    rd.drawn.reserve_rows(std::min(std::max(rd.rows, con.rows), CON_MAX_ROWS));
    rend_invalidate();
}

void rend_set_underlay(const RendUnderlay* under) { rd.under = under; }

void rend_glyph(const ConCell& c, std::string& out)
{
    if (c.ch == CON_RIGHT_HALF)
        return;
    if (c.ch < 0x20 || c.ch == 0x7F) {
        out += cp437_utf8(static_cast<uint8_t>(c.ch));
        return;
    }
    if (c.ch >= 0x80 && c.ch < 0xA0) {
        out += "\xef\xbf\xbd";  // U+FFFD
        return;
    }
    if (c.ch < 0x80)
        out += static_cast<char>(c.ch);
    else
        u8_append(out, c.ch);
    if (c.marks == 0)
        return;
    for (char32_t m : con_marks(c))
        if (rend_mark_ok(m))
            u8_append(out, m);
}

void rend_write_raw(const std::string& bytes)
{
    if (rd.attached)
        rd.raw += bytes;
}

size_t rend_bytes_written() { return rd.written; }

void rend_cell_bytes(ConCell c, std::string& out)
{
    if (rd.attached) {
        rend_sgr_from_reset(out, rend_colours(), c.attr);
    } else {
        TermCaps caps = term_caps(getenv("TERM"));
        rend_sgr_from_reset(out, rend_colours(rend_wants_truecolor() && caps.colors >= 256, caps), c.attr);
    }
    rend_glyph(c, out);
}

bool rend_row_span(int row, int* from, int* to)
{
    if (row < 0 || row >= CON_MAX_ROWS || !rd.row_written[row] || rd.span_to[row] <= rd.span_from[row])
        return false;
    *from = rd.span_from[row];
    *to = rd.span_to[row];
    return true;
}

}  // namespace tl
