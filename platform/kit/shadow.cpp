// libvterm's parser and terminal state, over cells of our own. libvterm's
// screen layer moves every cell of the screen on each line feed at the
// bottom, which under a flood of output costs more than the whole relay;
// here the rows are pointers, so a scroll moves pointers and clears a row.
// Runs of plain ASCII text, the bulk of any flood, are stored directly and
// libvterm is only told where the cursor went; the last character of each
// run still goes through libvterm, so that what it remembers of the last
// character (for combining marks and REP) stays right. Answers to queries
// go to a callback that drops them.
#include "platform/kit/shadow.h"

#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/kit/otrk.h"

namespace tl {

namespace {

constexpr int SH_CHARS = 4;   // a character and up to three combining marks

struct SCell {
    uint32_t chars[SH_CHARS];   // chars[0]: 0 erased, -1 right half of a wide one
    VTermColor fg, bg;
    uint8_t width;
    uint8_t bold : 1, italic : 1, blink : 1, reverse : 1, strike : 1, underline : 2;
    uint8_t unknown : 1;        // shown before we started; never written since
    uint8_t font;
    uint8_t extra;              // SH_DIM ...: what libvterm does not keep
};

constexpr uint8_t SH_DIM = 1, SH_CONCEAL = 2, SH_OVERLINE = 4;

struct SBuffer {
    std::vector<SCell> store;
    std::vector<SCell*> rows;
};

struct Shadow {
    VTerm* vt = nullptr;
    VTermState* state = nullptr;
    int rows = 0, cols = 0;
    SBuffer buf[2];           // the main screen and the alternate one
    int cur = 0;              // which of them is shown
    SCell pen{};
    VTermPos cursor{0, 0};
    uint8_t saved_extra = 0;  // the pen's extras when the cursor was saved
    bool phantom = false;     // a character was just put in the last column
    VTermPos glyph_at{-1, -1};   // where the last one libvterm put went
    Otrk trk;                 // where libvterm's parser is, and the modes
    std::string held;         // an unfinished sequence not yet given to libvterm
    size_t held_len = 0;
    bool discard = false;     // inside a sequence too long to hold: dropped
    bool vt_cursor_stale = false;  // libvterm's cursor is behind ours
    bool vt_pen_stale = false;     // libvterm's pen is behind ours
    bool last_fast = false;        // the last character was stored by us
    VTermColor def_fg{}, def_bg{};
    char last_glyph[8] = {};  // the last character printed, for REP
    size_t last_glyph_len = 0;
    bool cursor_visible = true;
    bool cursor_blink = true;
    int cursor_shape = 0;   // VTERM_PROP_CURSORSHAPE_*, 0 while never set
    bool altscreen = false;
};
Shadow sh;

SCell sh_blank()
{
    SCell c{};
    c.width = 1;
    c.fg = sh.pen.fg;
    c.bg = sh.pen.bg;
    return c;
}

SCell* sh_row(int r) { return sh.buf[sh.cur].rows[static_cast<size_t>(r)]; }

void sh_alloc(SBuffer& b, int rows, int cols)
{
    SBuffer nb;
    nb.store.assign(static_cast<size_t>(rows) * static_cast<size_t>(cols), sh_blank());
    nb.rows.resize(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r)
        nb.rows[static_cast<size_t>(r)] = &nb.store[static_cast<size_t>(r) * static_cast<size_t>(cols)];
    if (!b.rows.empty())
        for (int r = 0; r < rows && r < static_cast<int>(b.rows.size()); ++r)
            for (int c = 0; c < cols && c < sh.cols; ++c)
                nb.rows[static_cast<size_t>(r)][c] = b.rows[static_cast<size_t>(r)][c];
    b = std::move(nb);
}

int sh_putglyph(VTermGlyphInfo* info, VTermPos pos, void*)
{
    if (pos.row < 0 || pos.row >= sh.rows || pos.col < 0 || pos.col >= sh.cols)
        return 1;
    SCell& c = sh_row(pos.row)[pos.col];
    c = sh.pen;
    for (int i = 0; i < SH_CHARS; ++i) {
        c.chars[i] = info->chars[i];
        if (!info->chars[i])
            break;
    }
    c.width = static_cast<uint8_t>(info->width > 0 ? info->width : 1);
    if (info->width == 2 && pos.col + 1 < sh.cols) {
        SCell& right = sh_row(pos.row)[pos.col + 1];
        right = sh.pen;
        right.chars[0] = static_cast<uint32_t>(-1);
        right.width = 1;
    }
    sh.phantom = pos.col + info->width >= sh.cols;
    sh.glyph_at = pos;
    sh.last_fast = false;
    return 1;
}

int sh_movecursor(VTermPos pos, VTermPos, int, void*)
{
    sh.cursor = pos;
    // libvterm reports the cursor once after a run of text: still on the
    // character just put in the last column, it waits to wrap.
    sh.phantom = sh.phantom && pos.row == sh.glyph_at.row && pos.col == sh.glyph_at.col;
    sh.last_fast = false;
    return 1;
}

// Erasing happens on every line feed at the bottom of a flood, so a row of
// blanks in the current colours is kept ready to be copied.
std::vector<SCell> sh_blank_row;
VTermColor sh_blank_fg{}, sh_blank_bg{};

void sh_clear(SCell* row, int from, int to)
{
    if (to <= from)
        return;
    if (sh_blank_row.size() != static_cast<size_t>(sh.cols) || !vterm_color_is_equal(&sh_blank_fg, &sh.pen.fg) ||
        !vterm_color_is_equal(&sh_blank_bg, &sh.pen.bg)) {
        sh_blank_row.assign(static_cast<size_t>(sh.cols), sh_blank());
        sh_blank_fg = sh.pen.fg;
        sh_blank_bg = sh.pen.bg;
    }
    memcpy(row + from, sh_blank_row.data(), static_cast<size_t>(to - from) * sizeof(SCell));
}

int sh_scrollrect(VTermRect r, int down, int right, void*)
{
    // Whole rows only; anything else libvterm does as moves and erases.
    if (right != 0 || r.start_col != 0 || r.end_col != sh.cols || down == 0)
        return 0;
    std::vector<SCell*>& rows = sh.buf[sh.cur].rows;
    int h = r.end_row - r.start_row;
    int n = down > 0 ? down : -down;
    if (n >= h) {
        for (int y = r.start_row; y < r.end_row; ++y)
            sh_clear(rows[static_cast<size_t>(y)], 0, sh.cols);
        return 1;
    }
    SCell* tmp[512];
    SCell** keep = n <= 512 ? tmp : nullptr;
    std::vector<SCell*> big;
    if (!keep) {
        big.resize(static_cast<size_t>(n));
        keep = big.data();
    }
    SCell** base = rows.data() + r.start_row;
    if (down > 0) {
        memcpy(keep, base, static_cast<size_t>(n) * sizeof(SCell*));
        memmove(base, base + n, static_cast<size_t>(h - n) * sizeof(SCell*));
        memcpy(base + (h - n), keep, static_cast<size_t>(n) * sizeof(SCell*));
        for (int i = h - n; i < h; ++i)
            sh_clear(base[i], 0, sh.cols);
    } else {
        memcpy(keep, base + (h - n), static_cast<size_t>(n) * sizeof(SCell*));
        memmove(base + n, base, static_cast<size_t>(h - n) * sizeof(SCell*));
        memcpy(base, keep, static_cast<size_t>(n) * sizeof(SCell*));
        for (int i = 0; i < n; ++i)
            sh_clear(base[i], 0, sh.cols);
    }
    return 1;
}

int sh_moverect(VTermRect dest, VTermRect src, void*)
{
    int w = src.end_col - src.start_col;
    int h = src.end_row - src.start_row;
    bool upward = dest.start_row <= src.start_row;
    for (int i = 0; i < h; ++i) {
        int k = upward ? i : h - 1 - i;
        SCell* from = sh_row(src.start_row + k) + src.start_col;
        SCell* to = sh_row(dest.start_row + k) + dest.start_col;
        memmove(to, from, static_cast<size_t>(w) * sizeof(SCell));
    }
    return 1;
}

int sh_erase(VTermRect r, int, void*)
{
    for (int y = r.start_row; y < r.end_row && y < sh.rows; ++y)
        sh_clear(sh_row(y), r.start_col, r.end_col < sh.cols ? r.end_col : sh.cols);
    return 1;
}

int sh_initpen(void*)
{
    SCell p{};
    p.width = 1;
    vterm_state_get_default_colors(sh.state, &p.fg, &p.bg);
    sh.pen = p;
    return 1;
}

int sh_setpenattr(VTermAttr attr, VTermValue* v, void*)
{
    SCell& p = sh.pen;
    switch (attr) {
    case VTERM_ATTR_BOLD: p.bold = v->boolean ? 1 : 0; break;
    case VTERM_ATTR_UNDERLINE: p.underline = static_cast<uint8_t>(v->number & 3); break;
    case VTERM_ATTR_ITALIC: p.italic = v->boolean ? 1 : 0; break;
    case VTERM_ATTR_BLINK: p.blink = v->boolean ? 1 : 0; break;
    case VTERM_ATTR_REVERSE: p.reverse = v->boolean ? 1 : 0; break;
    case VTERM_ATTR_STRIKE: p.strike = v->boolean ? 1 : 0; break;
    case VTERM_ATTR_FONT: p.font = static_cast<uint8_t>(v->number); break;
    case VTERM_ATTR_FOREGROUND: p.fg = v->color; break;
    case VTERM_ATTR_BACKGROUND: p.bg = v->color; break;
    default: break;
    }
    return 1;
}

int sh_settermprop(VTermProp prop, VTermValue* val, void*)
{
    switch (prop) {
    case VTERM_PROP_CURSORVISIBLE: sh.cursor_visible = val->boolean != 0; break;
    case VTERM_PROP_CURSORBLINK: sh.cursor_blink = val->boolean != 0; break;
    case VTERM_PROP_CURSORSHAPE: sh.cursor_shape = val->number; break;
    case VTERM_PROP_ALTSCREEN: {
        int want = val->boolean ? 1 : 0;
        if (want != sh.cur) {
            sh.cur = want;
            // Entering the alternate screen finds it blank.
            if (want)
                for (int y = 0; y < sh.rows; ++y)
                    sh_clear(sh_row(y), 0, sh.cols);
        }
        sh.altscreen = want != 0;
        break;
    }
    default: break;
    }
    return 1;
}

int sh_resize(int rows, int cols, VTermPos* delta, void*)
{
    // Keep the cursor's row on the screen: a shorter screen loses rows at
    // the top, as a terminal's does.
    int shift = 0;
    if (rows < sh.rows && sh.cursor.row >= rows)
        shift = sh.cursor.row - rows + 1;
    for (SBuffer& b : sh.buf) {
        if (shift > 0)
            for (int y = 0; y + shift < sh.rows; ++y)
                std::swap(b.rows[static_cast<size_t>(y)], b.rows[static_cast<size_t>(y + shift)]);
        sh_alloc(b, rows, cols);
    }
    if (delta)
        delta->row -= shift;
    sh.rows = rows;
    sh.cols = cols;
    return 1;
}

int sh_setlineinfo(int, const VTermLineInfo*, const VTermLineInfo*, void*) { return 1; }
int sh_bell(void*) { return 1; }

const VTermStateCallbacks sh_cbs = {
    sh_putglyph, sh_movecursor, sh_scrollrect, sh_moverect, sh_erase, sh_initpen,
    sh_setpenattr, sh_settermprop, sh_bell, sh_resize, sh_setlineinfo,
};

// A cell as libvterm's screen layer would give it.
bool sh_get_cell(int row, int col, VTermScreenCell* out)
{
    *out = VTermScreenCell{};
    if (!sh.vt || row < 0 || row >= sh.rows || col < 0 || col >= sh.cols)
        return false;
    const SCell& c = sh_row(row)[col];
    for (int i = 0; i < SH_CHARS; ++i) {
        out->chars[i] = c.chars[i];
        if (!c.chars[i])
            break;
    }
    out->width = static_cast<char>(c.width);
    if (c.chars[0] != static_cast<uint32_t>(-1) && c.width == 2)
        out->width = 2;
    out->attrs.bold = c.bold;
    out->attrs.italic = c.italic;
    out->attrs.blink = c.blink;
    out->attrs.reverse = c.reverse;
    out->attrs.strike = c.strike;
    out->attrs.underline = c.underline;
    out->attrs.font = c.font & 15;
    out->fg = c.fg;
    out->bg = c.bg;
    return true;
}

const uint16_t cp437_uni[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The VGA palette in PC order.
const uint8_t pc_rgb[16][3] = {
    {0, 0, 0}, {0, 0, 170}, {0, 170, 0}, {0, 170, 170}, {170, 0, 0}, {170, 0, 170}, {170, 85, 0}, {170, 170, 170},
    {85, 85, 85}, {85, 85, 255}, {85, 255, 85}, {85, 255, 255}, {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255},
};

// ANSI order swaps blue and red.
int ansi_to_pc(int a) { return ((a & 1) << 2) | (a & 2) | ((a & 4) >> 2) | (a & 8); }

int nearest_pc(const VTermColor& c, int n)
{
    int best = 0;
    long best_d = -1;
    for (int i = 0; i < n; ++i) {
        long dr = c.rgb.red - pc_rgb[i][0], dg = c.rgb.green - pc_rgb[i][1], db = c.rgb.blue - pc_rgb[i][2];
        long d = dr * dr + dg * dg + db * db;
        if (best_d < 0 || d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

int pc_colour(VTermColor c, bool fg)
{
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c))
        return fg ? 7 : 0;
    if (VTERM_COLOR_IS_INDEXED(&c) && c.indexed.idx < 16) {
        int pc = ansi_to_pc(c.indexed.idx);
        return fg ? pc : (pc & 7);
    }
    vterm_state_convert_color_to_rgb(sh.state, &c);
    return nearest_pc(c, fg ? 16 : 8);
}

void sgr_colour(std::string& out, VTermColor c, bool fg)
{
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c))
        return;
    char buf[32];
    if (VTERM_COLOR_IS_INDEXED(&c)) {
        int i = c.indexed.idx;
        if (i < 8)
            snprintf(buf, sizeof buf, ";%d", (fg ? 30 : 40) + i);
        else if (i < 16)
            snprintf(buf, sizeof buf, ";%d", (fg ? 90 : 100) + i - 8);
        else
            snprintf(buf, sizeof buf, ";%d;5;%d", fg ? 38 : 48, i);
    } else {
        snprintf(buf, sizeof buf, ";%d;2;%d;%d;%d", fg ? 38 : 48, c.rgb.red, c.rgb.green, c.rgb.blue);
    }
    out += buf;
}

struct Pen {
    bool bold, italic, blink, reverse, strike;
    int underline, font;
    VTermColor fg, bg;
    uint8_t extra = 0;
};

// libvterm 0.1.4 writes past the end of its parameter array when a CSI
// sequence has more than 16 parameters (sub-parameters count too), and
// later crashes: any program's output could bring the relay down with the
// user's shell. Such a sequence reaches it in pieces of at most 16: an SGR
// or a list of modes as several sequences (a colour's parameters kept
// together), anything else with its first 16 parameters.
std::string sh_split_csi(const uint8_t* s, size_t n)
{
    size_t i = 2;   // ESC [
    std::string leader, inter;
    if (i < n && s[i] >= 0x3C && s[i] <= 0x3F)
        leader = static_cast<char>(s[i++]);
    std::vector<std::string> elems(1);
    for (; i + 1 < n; ++i) {
        const char c = static_cast<char>(s[i]);
        if (c == ';')
            elems.emplace_back();
        else if ((c >= '0' && c <= '9') || c == ':')
            elems.back() += c;
        else if (c >= 0x20 && c <= 0x2F)
            inter += c;
    }
    const char final = static_cast<char>(s[n - 1]);
    const bool sgr = final == 'm' && leader.empty() && inter.empty();
    const bool modes = (final == 'h' || final == 'l') && inter.empty();
    auto weight = [](const std::string& e) { return 1 + static_cast<int>(std::count(e.begin(), e.end(), ':')); };
    std::string out, chunk;
    int used = 0;
    auto flush = [&]() {
        if (used > 0)
            out += "\x1b[" + leader + chunk + inter + final;
        chunk.clear();
        used = 0;
    };
    for (size_t k = 0; k < elems.size();) {
        size_t len = 1;   // elements that belong together
        if (sgr && (elems[k] == "38" || elems[k] == "48" || elems[k] == "58") && k + 1 < elems.size())
            len = elems[k + 1] == "5" ? 3 : elems[k + 1] == "2" ? 5 : 1;
        len = std::min(len, elems.size() - k);
        int w = 0;
        std::string group;
        for (size_t q = k; q < k + len; ++q) {
            w += weight(elems[q]);
            group += (q > k ? ";" : "") + elems[q];
        }
        k += len;
        if (w > 16)
            continue;   // nothing a terminal would take either
        if (used + w > 16) {
            if (!sgr && !modes)
                break;
            flush();
        }
        chunk += (used > 0 ? ";" : "") + group;
        used += w;
    }
    flush();
    return out;
}

// One SGR from a reset; in several when it has more than 16 parameters,
// for libvterm and for terminals that keep no more.
void sgr_pen(std::string& whole, const Pen& p)
{
    std::string out = "\x1b[0";
    if (p.bold)
        out += ";1";
    if (p.italic)
        out += ";3";
    if (p.underline == VTERM_UNDERLINE_SINGLE)
        out += ";4";
    else if (p.underline == VTERM_UNDERLINE_DOUBLE)
        out += ";21";
    else if (p.underline == VTERM_UNDERLINE_CURLY)
        out += ";4:3";
    if (p.blink)
        out += ";5";
    if (p.reverse)
        out += ";7";
    if (p.strike)
        out += ";9";
    if (p.extra & SH_DIM)
        out += ";2";
    if (p.extra & SH_CONCEAL)
        out += ";8";
    if (p.extra & SH_OVERLINE)
        out += ";53";
    if (p.font > 0 && p.font < 10) {
        char buf[8];
        snprintf(buf, sizeof buf, ";%d", 10 + p.font);
        out += buf;
    }
    sgr_colour(out, p.fg, true);
    sgr_colour(out, p.bg, false);
    out += 'm';
    if (std::count(out.begin(), out.end(), ';') + std::count(out.begin(), out.end(), ':') < 16)
        whole += out;
    else
        whole += sh_split_csi(reinterpret_cast<const uint8_t*>(out.data()), out.size());
}

// A cell's look, with what libvterm's cells have no room for.
Pen cell_pen(const VTermScreenCell& c, int row, int col)
{
    Pen p{c.attrs.bold != 0, c.attrs.italic != 0, c.attrs.blink != 0, c.attrs.reverse != 0,
          c.attrs.strike != 0, static_cast<int>(c.attrs.underline), static_cast<int>(c.attrs.font), c.fg, c.bg};
    if (row >= 0 && row < sh.rows && col >= 0 && col < sh.cols)
        p.extra = sh_row(row)[col].extra;
    return p;
}

void shadow_drop_output(const char*, size_t, void*) {}

}  // namespace

void shadow_init(int rows, int cols)
{
    shadow_free();
    sh = Shadow{};
    sh.vt = vterm_new(rows, cols);
    vterm_set_utf8(sh.vt, 1);
    vterm_output_set_callback(sh.vt, shadow_drop_output, nullptr);
    sh.state = vterm_obtain_state(sh.vt);
    sh.rows = rows;
    sh.cols = cols;
    for (SBuffer& b : sh.buf)
        sh_alloc(b, rows, cols);
    vterm_state_set_callbacks(sh.state, &sh_cbs, nullptr);
    vterm_state_reset(sh.state, 1);
    vterm_state_get_default_colors(sh.state, &sh.def_fg, &sh.def_bg);
    otrk_reset(sh.trk);
    // What the terminal shows already is not ours to know, until it is
    // written over, erased or scrolled away.
    for (SCell& c : sh.buf[0].store)
        c.unknown = 1;
}

void shadow_free()
{
    if (sh.vt)
        vterm_free(sh.vt);
    sh.vt = nullptr;
    sh.buf[0] = SBuffer{};
    sh.buf[1] = SBuffer{};
}

namespace {

bool sh_print(uint8_t b) { return b >= 0x20 && b < 0x7F; }

// "\e[<col>G" without the cost of printf.
size_t sh_cha(char* buf, int col)
{
    char digits[12];
    int nd = 0;
    do {
        digits[nd++] = static_cast<char>('0' + col % 10);
        col /= 10;
    } while (col > 0);
    size_t len = 0;
    buf[len++] = '\x1b';
    buf[len++] = '[';
    while (nd > 0)
        buf[len++] = digits[--nd];
    buf[len++] = 'G';
    return len;
}

// Whether the modes allow a run of ASCII to be stored as it stands.
bool sh_plain_modes()
{
    const OtrkModes& m = sh.trk.m;
    // With a scroll region, libvterm's cursor rules (origin mode, which it
    // keeps across a restore that had nothing saved) are its own business.
    return !m.insert && !m.lrmm && m.g[m.gl & 3] == 'B' && !sh.trk.single_shift && m.top == 0 && m.bottom == 0;
}

}  // namespace

// libvterm 0.1.4 loops for ever on REP (CSI n b) in some states, so it is
// never given one: the shadow repeats the last character itself, and so that
// no REP can reach libvterm in two halves, an unfinished escape sequence (or
// UTF-8 character) at the end of a feed is held back until it is complete.
//
// The bulk of a flood is plain text and SGR. Both are taken here without
// libvterm: the text goes into the cells, the SGR into the pen, and libvterm
// is told only where the cursor went (before it next sees anything) and,
// before a sequence that could save the pen, what the pen is.
constexpr size_t SH_HOLD_MAX = 4096;

namespace {

Pen sh_pen_of(const SCell& c)
{
    return Pen{c.bold != 0, c.italic != 0, c.blink != 0, c.reverse != 0, c.strike != 0,
               static_cast<int>(c.underline), static_cast<int>(c.font), c.fg, c.bg, c.extra};
}

void sh_sync()
{
    if (sh.vt_cursor_stale) {
        char cha[16];
        size_t len = sh_cha(cha, sh.cursor.col + 1);
        sh.vt_cursor_stale = false;
        bool fast = sh.last_fast;
        vterm_input_write(sh.vt, cha, len);
        sh.last_fast = fast;   // a move we made up is no move of the child's
    }
}

// The pen as libvterm has it. It does not report every change (a restored
// cursor brings its pen back silently), so after any sequence it is read.
void sh_read_pen()
{
    VTermValue v{};
    SCell& p = sh.pen;
    vterm_state_get_penattr(sh.state, VTERM_ATTR_BOLD, &v);
    p.bold = v.boolean ? 1 : 0;
    vterm_state_get_penattr(sh.state, VTERM_ATTR_ITALIC, &v);
    p.italic = v.boolean ? 1 : 0;
    vterm_state_get_penattr(sh.state, VTERM_ATTR_BLINK, &v);
    p.blink = v.boolean ? 1 : 0;
    vterm_state_get_penattr(sh.state, VTERM_ATTR_REVERSE, &v);
    p.reverse = v.boolean ? 1 : 0;
    vterm_state_get_penattr(sh.state, VTERM_ATTR_STRIKE, &v);
    p.strike = v.boolean ? 1 : 0;
    vterm_state_get_penattr(sh.state, VTERM_ATTR_UNDERLINE, &v);
    p.underline = static_cast<uint8_t>(v.number & 3);
    vterm_state_get_penattr(sh.state, VTERM_ATTR_FONT, &v);
    p.font = static_cast<uint8_t>(v.number);
    vterm_state_get_penattr(sh.state, VTERM_ATTR_FOREGROUND, &v);
    p.fg = v.color;
    vterm_state_get_penattr(sh.state, VTERM_ATTR_BACKGROUND, &v);
    p.bg = v.color;
}

void sh_write(const uint8_t* p, size_t n)
{
    if (n == 0)
        return;
    sh_sync();
    const bool seqs = memchr(p, 0x1B, n) != nullptr;
    if (sh.vt_pen_stale && seqs) {
        std::string sgr;
        sgr_pen(sgr, sh_pen_of(sh.pen));
        sh.vt_pen_stale = false;
        vterm_input_write(sh.vt, sgr.data(), sgr.size());
    }
    vterm_input_write(sh.vt, reinterpret_cast<const char*>(p), n);
    if (seqs && !sh.vt_pen_stale)
        sh_read_pen();
}

// Whatever sequence or string libvterm's parser is in, it drops it.
void sh_cancel() { sh_write(reinterpret_cast<const uint8_t*>("\x18"), 1); }

// REP: the last character again, at most a screenful of times.
void sh_repeat()
{
    if (sh.last_glyph_len == 0)
        return;
    long count = sh.trk.nargs > 0 && sh.trk.args[0] > 0 ? sh.trk.args[0] : 1;
    long cap = static_cast<long>(sh.rows) * sh.cols;
    if (count > cap)
        count = cap;
    std::string rep;
    for (long k = 0; k < count; ++k)
        rep.append(sh.last_glyph, sh.last_glyph_len);
    sh_write(reinterpret_cast<const uint8_t*>(rep.data()), rep.size());
}

// Marks that join the character before them, where that character was
// stored by us and libvterm does not know it.
bool sh_combining(uint32_t u)
{
    return (u >= 0x0300 && u <= 0x036F) || (u >= 0x1AB0 && u <= 0x1AFF) || (u >= 0x1DC0 && u <= 0x1DFF) ||
           (u >= 0x20D0 && u <= 0x20FF) || (u >= 0xFE20 && u <= 0xFE2F) || (u >= 0xFE00 && u <= 0xFE0F) ||
           u == 0x200D;
}

uint32_t sh_decode(const uint8_t* p, size_t n)
{
    if (n == 2)
        return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    if (n == 3)
        return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    if (n == 4)
        return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    return p[0];
}

// The SGRs libvterm would apply the same way: numbers and ';' only, the
// common attributes and colours. Anything else is left to libvterm.
bool sh_sgr_fast(const uint8_t* p, size_t i, size_t n, size_t* end)
{
    size_t k = i + 2;
    long args[16];
    int na = 0;
    long cur = 0;
    int digits = 0;
    for (;; ++k) {
        if (k >= n)
            return false;
        uint8_t b = p[k];
        if (b >= '0' && b <= '9') {
            if (++digits > 6)
                return false;
            cur = cur * 10 + (b - '0');
            continue;
        }
        if (b == ';' || b == 'm') {
            if (na == 16)
                return false;
            args[na++] = cur;
            cur = 0;
            digits = 0;
            if (b == 'm')
                break;
            continue;
        }
        return false;
    }
    SCell pen = sh.pen;
    for (int a = 0; a < na; ++a) {
        long v = args[a];
        if (v >= 30 && v <= 37) {
            vterm_color_indexed(&pen.fg, static_cast<uint8_t>(v - 30));
        } else if (v >= 40 && v <= 47) {
            vterm_color_indexed(&pen.bg, static_cast<uint8_t>(v - 40));
        } else if (v >= 90 && v <= 97) {
            vterm_color_indexed(&pen.fg, static_cast<uint8_t>(v - 90 + 8));
        } else if (v >= 100 && v <= 107) {
            vterm_color_indexed(&pen.bg, static_cast<uint8_t>(v - 100 + 8));
        } else if (v == 38 || v == 48) {
            VTermColor& col = v == 38 ? pen.fg : pen.bg;
            if (a + 2 < na && args[a + 1] == 5 && args[a + 2] < 256) {
                vterm_color_indexed(&col, static_cast<uint8_t>(args[a + 2]));
                a += 2;
            } else if (a + 4 < na && args[a + 1] == 2 && args[a + 2] < 256 && args[a + 3] < 256 && args[a + 4] < 256) {
                vterm_color_rgb(&col, static_cast<uint8_t>(args[a + 2]), static_cast<uint8_t>(args[a + 3]),
                                static_cast<uint8_t>(args[a + 4]));
                a += 4;
            } else {
                return false;
            }
        } else if (v >= 10 && v <= 19) {
            pen.font = static_cast<uint8_t>(v - 10);
        } else {
            switch (v) {
            case 0:
                pen.bold = pen.italic = pen.blink = pen.reverse = pen.strike = 0;
                pen.underline = 0;
                pen.font = 0;
                pen.extra = 0;
                pen.fg = sh.def_fg;
                pen.bg = sh.def_bg;
                break;
            case 1: pen.bold = 1; break;
            case 2: pen.extra |= SH_DIM; break;
            case 8: pen.extra |= SH_CONCEAL; break;
            case 28: pen.extra &= static_cast<uint8_t>(~SH_CONCEAL); break;
            case 53: pen.extra |= SH_OVERLINE; break;
            case 55: pen.extra &= static_cast<uint8_t>(~SH_OVERLINE); break;
            case 3: pen.italic = 1; break;
            case 4: pen.underline = 1; break;
            case 5: pen.blink = 1; break;
            case 7: pen.reverse = 1; break;
            case 9: pen.strike = 1; break;
            case 21: pen.underline = 2; break;
            case 22:
                pen.bold = 0;
                pen.extra &= static_cast<uint8_t>(~SH_DIM);
                break;
            case 23: pen.italic = 0; break;
            case 24: pen.underline = 0; break;
            case 25: pen.blink = 0; break;
            case 27: pen.reverse = 0; break;
            case 29: pen.strike = 0; break;
            case 39: pen.fg = sh.def_fg; break;
            case 49: pen.bg = sh.def_bg; break;
            default: return false;
            }
        }
    }
    sh.pen = pen;
    sh.vt_pen_stale = true;
    *end = k + 1;
    return true;
}

// libvterm does not report every move (a restored cursor comes back
// silently), so where it last had the cursor to itself, it is asked.
bool sh_cursor_known()
{
    if (!sh.vt_cursor_stale)
        vterm_state_get_cursorpos(sh.state, &sh.cursor);
    return true;
}

// Whether the fast paths may start at p[j].
bool sh_fast_start(const uint8_t* p, size_t j, size_t n)
{
    return sh_print(p[j]) || (p[j] == 0x1B && j + 1 < n && p[j + 1] == '[');
}

// The pen's extras after a sequence just ended: libvterm keeps neither them
// nor their saved copy, so SGR, the cursor saves and restores and the
// resets are followed here. Colour sub-parameters are no attributes.
uint8_t sh_extra_after(uint8_t before, uint8_t final)
{
    const Otrk& t = sh.trk;
    uint8_t e = sh.pen.extra;
    if (before == Otrk::ESC) {
        if (final == '7')
            sh.saved_extra = e;
        else if (final == '8')
            e = sh.saved_extra;
        else if (final == 'c')
            e = sh.saved_extra = 0;
        return e;
    }
    if (t.inter == '!' && final == 'p' && t.leader == 0)
        return 0;
    if (t.inter != 0)
        return e;
    if (t.leader == '?') {
        for (int i = 0; i < t.nargs && (final == 'h' || final == 'l'); ++i)
            if (t.args[i] == 1048 || t.args[i] == 1049) {
                if (final == 'h')
                    sh.saved_extra = e;
                else
                    e = sh.saved_extra;
            }
        return e;
    }
    if (t.leader != 0)
        return e;
    if (final == 's' && t.nargs == 0)
        sh.saved_extra = e;
    if (final == 'u' && t.nargs == 0)
        return sh.saved_extra;
    if (final != 'm')
        return e;
    if (t.nargs == 0)
        return 0;
    for (int i = 0; i < t.nargs; ++i) {
        if (t.sub & (1u << i))
            continue;
        switch (t.args[i] < 0 ? 0 : t.args[i]) {
        case 0: e = 0; break;
        case 2: e |= SH_DIM; break;
        case 22: e &= static_cast<uint8_t>(~SH_DIM); break;
        case 8: e |= SH_CONCEAL; break;
        case 28: e &= static_cast<uint8_t>(~SH_CONCEAL); break;
        case 53: e |= SH_OVERLINE; break;
        case 55: e &= static_cast<uint8_t>(~SH_OVERLINE); break;
        case 38:
        case 48:
        case 58:
            if (i + 1 < t.nargs && !(t.sub & (1u << (i + 1))))
                i += t.args[i + 1] == 5 ? 2 : t.args[i + 1] == 2 ? 4 : 0;
            break;
        default: break;
        }
    }
    return e;
}

// Feeds p[i..n) through libvterm up to where a fast path could take over;
// returns where it stopped. `from` is where the bytes not yet written
// begin (before i when held bytes lead the buffer).
size_t sh_slow(const uint8_t* p, size_t from, size_t i, size_t n)
{
    size_t seg = from;
    size_t start = sh.held_len ? from : i;   // first byte of the sequence in progress
    sh.held_len = 0;
    size_t j = i;
    while (j < n) {
        const uint8_t b = p[j];
        uint8_t before = sh.trk.st;
        if (before == Otrk::GROUND && (b == '\r' || b == '\n' || b == '\t' || b == '\b')) {
            ++j;
            if (j < n && sh_fast_start(p, j, n) && sh_plain_modes())
                break;
            continue;
        }
        otrk_feed(sh.trk, &b, 1);
        const uint8_t after = sh.trk.st;
        // A string ended by an escape other than ST: the escape begins anew,
        // for libvterm too, and this byte is the first after it.
        if (before == Otrk::STR_ESC && b != '\\' && j > 0) {
            if (!sh.discard) {
                sh_write(p + seg, j - 1 - seg);
                sh_cancel();
            }
            seg = start = j - 1;
            before = Otrk::ESC;
        }
        // A sequence cut short (by CAN, SUB, ESC, or a byte no sequence may
        // hold, which goes with it) is cut short for libvterm too, with a CAN
        // of our own: its parser does not always agree, and would take what
        // follows into the sequence. One with more parameters than libvterm
        // can hold it never sees.
        const bool in_seq = before == Otrk::ESC || before == Otrk::ESC_INT || before == Otrk::CSI;
        const bool stray = in_seq && after == Otrk::GROUND && b >= 0x7F;
        const bool cut = stray || (in_seq && (b == 0x18 || b == 0x1A || b == 0x1B));
        if (cut && !sh.discard) {
            sh_write(p + seg, (before == Otrk::CSI && sh.trk.many ? start : j) - seg);
            sh_cancel();
            seg = stray ? j + 1 : j;
        }
        const bool aborted = cut && after == Otrk::GROUND;
        if (after == Otrk::ESC && (before != Otrk::ESC || b == 0x1B))
            start = j;
        else if (before == Otrk::GROUND && after == Otrk::UTF8)
            start = j;
        ++j;
        if (after != Otrk::GROUND)
            continue;
        if (aborted) {
            // Nothing was done: the sequence never ended.
        } else if (before == Otrk::GROUND && b >= 0x20 && b < 0x7F) {
            sh.last_glyph[0] = static_cast<char>(b);
            sh.last_glyph_len = 1;
        } else if (before == Otrk::UTF8) {
            uint32_t u = sh_decode(p + start, j - start);
            bool join = sh.last_fast && sh_combining(u) && !sh.discard;
            if (join) {
                // What came before may have moved the cursor off that
                // character: only then is it looked at.
                sh_write(p + seg, start - seg);
                seg = start;
                join = sh.last_fast && sh.cursor.col > 0 && sh.cursor.col <= sh.cols && sh.cursor.row >= 0 &&
                       sh.cursor.row < sh.rows;
            }
            if (join) {
                // A mark on a character libvterm never saw: joined here.
                seg = j;
                SCell& c = sh_row(sh.cursor.row)[sh.cursor.col - 1];
                for (int q = 1; q < SH_CHARS; ++q)
                    if (c.chars[q] == 0) {
                        c.chars[q] = u;
                        if (q + 1 < SH_CHARS)
                            c.chars[q + 1] = 0;
                        break;
                    }
            } else {
                sh.last_glyph_len = std::min<size_t>(j - start, sizeof sh.last_glyph);
                memcpy(sh.last_glyph, p + start, sh.last_glyph_len);
            }
        } else if (before == Otrk::CSI && b == 'b' && sh.trk.leader == 0 && sh.trk.inter == 0) {
            if (!sh.discard)
                sh_write(p + seg, start - seg);
            seg = j;
            sh_repeat();
        } else if (before == Otrk::ESC && b == 'c') {
            sh.last_glyph_len = 0;
        } else if (before == Otrk::ESC_INT && strchr("[]PX^_", b) && !sh.discard) {
            // An escape with intermediates ends at these, but libvterm would
            // begin a control sequence or a string with them: it never sees
            // them (they do nothing on a terminal either).
            sh_write(p + seg, start - seg);
            sh_cancel();
            seg = j;
        } else if (before == Otrk::CSI && sh.trk.many && !sh.discard) {
            sh_write(p + seg, start - seg);
            sh_cancel();
            seg = j;
            const std::string pieces = sh_split_csi(p + start, j - start);
            sh_write(reinterpret_cast<const uint8_t*>(pieces.data()), pieces.size());
        }
        if ((before == Otrk::CSI || before == Otrk::ESC) && !sh.discard && !aborted) {
            // What was printed before the sequence keeps the old extras.
            const uint8_t next = sh_extra_after(before, b);
            if (next != sh.pen.extra) {
                sh_write(p + seg, j - seg);
                seg = j;
                sh.pen.extra = next;
            }
        }
        if (sh.discard) {
            // The end of an overlong sequence that libvterm never saw.
            sh.discard = false;
            seg = j;
        }
        if (j < n && sh_fast_start(p, j, n) && sh_plain_modes())
            break;
    }
    const uint8_t st = sh.trk.st;
    if (j == n && st == Otrk::STR_ESC && n > 0)
        start = n - 1;   // the escape that may end the string, kept for the next feed
    if (j == n && (st == Otrk::ESC || st == Otrk::ESC_INT || st == Otrk::CSI || st == Otrk::UTF8 ||
                   st == Otrk::STR_ESC)) {
        if (!sh.discard)
            sh_write(p + seg, start - seg);
        size_t len = n - start;
        if (!sh.discard && len <= SH_HOLD_MAX) {
            sh.held.assign(reinterpret_cast<const char*>(p + start), len);
            sh.held_len = len;
        } else {
            sh.discard = true;   // too long to be anything but garbage
        }
        return n;
    }
    if (!sh.discard)
        sh_write(p + seg, j - seg);
    return j;
}

}  // namespace

void shadow_feed(const char* data, size_t n)
{
    if (!sh.vt || n == 0)
        return;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data);
    std::string joined;
    size_t i = 0;
    if (sh.held_len) {
        joined = sh.held;
        joined.append(data, n);
        p = reinterpret_cast<const uint8_t*>(joined.data());
        n = joined.size();
        i = sh_slow(p, 0, sh.held_len, n);
    }
    while (i < n) {
        if (otrk_at_ground(sh.trk) && !sh.discard && sh_plain_modes()) {
            const uint8_t b = p[i];
            if (b == 0x1B) {
                size_t e = 0;
                if (i + 1 < n && p[i + 1] == '[' && sh_sgr_fast(p, i, n, &e)) {
                    i = e;
                    continue;
                }
            } else if (sh_print(b) && !sh.phantom && sh_cursor_known() && sh.cursor.row >= 0 && sh.cursor.row < sh.rows &&
                       sh.cursor.col >= 0 && !vterm_state_get_lineinfo(sh.state, sh.cursor.row)->doublewidth) {
                // A run of text, short of the last column, whose pending
                // wrap is libvterm's to decide.
                size_t j = i;
                while (j < n && sh_print(p[j]))
                    ++j;
                long room = static_cast<long>(sh.cols) - 1 - sh.cursor.col;
                size_t k = j - i;
                if (room < static_cast<long>(k))
                    k = room > 0 ? static_cast<size_t>(room) : 0;
                if (k > 0) {
                    SCell* row = sh_row(sh.cursor.row) + sh.cursor.col;
                    for (size_t q = 0; q < k; ++q) {
                        SCell& c = row[q];
                        c = sh.pen;
                        c.chars[0] = p[i + q];
                        c.chars[1] = 0;
                        c.width = 1;
                    }
                    sh.cursor.col += static_cast<int>(k);
                    sh.vt_cursor_stale = true;
                    sh.last_fast = true;
                    sh.last_glyph[0] = static_cast<char>(p[i + k - 1]);
                    sh.last_glyph_len = 1;
                    sh.trk.single_shift = false;
                    i += k;
                    continue;
                }
            }
        }
        i = sh_slow(p, i, i, n);
    }
}

void shadow_resize(int rows, int cols)
{
    if (sh.vt && rows > 0 && cols > 0) {
        sh_sync();
        vterm_set_size(sh.vt, rows, cols);
    }
}

void shadow_size(int* rows, int* cols)
{
    *rows = sh.vt ? sh.rows : 0;
    *cols = sh.vt ? sh.cols : 0;
}

void shadow_cell(int row, int col, std::string* text, std::string* sgr, int* width)
{
    VTermScreenCell c{};
    text->clear();
    sgr->clear();
    *width = 1;
    if (!sh.vt || !sh_get_cell(row, col, &c)) {
        *sgr = "\x1b[0m";
        return;
    }
    *width = c.chars[0] == static_cast<uint32_t>(-1) ? 0 : c.width;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] && c.chars[i] != static_cast<uint32_t>(-1); ++i)
        shadow_utf8(c.chars[i], *text);
    sgr_pen(*sgr, cell_pen(c, row, col));
}

void shadow_look(int row, int col, ShadowLook* out)
{
    *out = ShadowLook{};
    VTermScreenCell c{};
    if (!sh.vt || !sh_get_cell(row, col, &c)) {
        out->sgr = "\x1b[0m";
        return;
    }
    if (c.chars[0] == static_cast<uint32_t>(-1)) {
        out->width = 0;
        out->ch = static_cast<uint32_t>(-1);
    } else {
        out->ch = c.chars[0];
        out->width = static_cast<uint8_t>(c.width == 2 ? 2 : 1);
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i]; ++i)
            shadow_utf8(c.chars[i], out->text);
    }
    int fg = pc_colour(c.fg, true), bg = pc_colour(c.bg, false);
    if (c.attrs.bold && fg < 8 && VTERM_COLOR_IS_DEFAULT_FG(&c.fg))
        fg += 8;
    if (c.attrs.reverse) {
        int t = fg;
        fg = bg;
        bg = t & 7;
    }
    out->pc_attr = static_cast<uint8_t>((bg << 4) | fg);
    out->bare = c.chars[0] == 0 && VTERM_COLOR_IS_DEFAULT_BG(&c.bg) && !c.attrs.reverse;
    sgr_pen(out->sgr, cell_pen(c, row, col));
}

void shadow_cursor(int* row, int* col)
{
    *row = sh.vt ? sh.cursor.row : 0;
    *col = sh.vt ? sh.cursor.col : 0;
}

bool shadow_cursor_visible() { return sh.cursor_visible; }

int shadow_cursor_shape()
{
    if (sh.cursor_shape == 0)
        return 0;
    int base = sh.cursor_shape == VTERM_PROP_CURSORSHAPE_UNDERLINE ? 3
             : sh.cursor_shape == VTERM_PROP_CURSORSHAPE_BAR_LEFT ? 5 : 1;
    return sh.cursor_blink ? base : base + 1;
}

bool shadow_altscreen() { return sh.altscreen; }
bool shadow_row_known(int row)
{
    if (row < 0 || row >= sh.rows)
        return false;
    const SCell* r = sh_row(row);
    for (int c = 0; c < sh.cols; ++c)
        if (r[c].unknown)
            return false;
    return true;
}
bool shadow_pending_wrap() { return sh.phantom; }
bool shadow_at_ground() { return otrk_at_ground(sh.trk); }
const OtrkModes& shadow_modes() { return sh.trk.m; }

bool shadow_get_cell(int row, int col, VTermScreenCell* out) { return sh_get_cell(row, col, out); }

void shadow_pen_sgr(std::string& out)
{
    if (!sh.vt) {
        out += "\x1b[0m";
        return;
    }
    sgr_pen(out, sh_pen_of(sh.pen));
}

uint32_t shadow_cp437_to_uni(uint8_t b) { return cp437_uni[b]; }

uint8_t shadow_uni_to_cp437(uint32_t u)
{
    if (u >= 0x20 && u < 0x7F)
        return static_cast<uint8_t>(u);
    for (int i = 1; i < 256; ++i)
        if (cp437_uni[i] == u && (i < 0x20 || i >= 0x7F))
            return static_cast<uint8_t>(i);
    return '?';
}

void shadow_utf8(uint32_t u, std::string& out)
{
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (u >> 18));
        out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

}  // namespace tl
