// Pens as SGR, and colours as the PC's sixteen: what a cell of the shadow
// looks like, written for a terminal or approximated for the console.
#include "platform/kit/shadow.h"

#include <algorithm>
#include <cstdio>

#include "platform/kit/shadow_int.h"

namespace tl {

namespace shadow_detail {

namespace {

// The VGA palette in PC order.
const uint8_t sh_pc_rgb[16][3] = {
    {0, 0, 0},     {0, 0, 170},     {0, 170, 0},    {0, 170, 170},   {170, 0, 0},   {170, 0, 170},
    {170, 85, 0},  {170, 170, 170}, {85, 85, 85},   {85, 85, 255},   {85, 255, 85}, {85, 255, 255},
    {255, 85, 85}, {255, 85, 255},  {255, 255, 85}, {255, 255, 255},
};

// ANSI order swaps blue and red.
int sh_ansi_to_pc(int a) { return ((a & 1) << 2) | (a & 2) | ((a & 4) >> 2) | (a & 8); }

int sh_nearest_pc(const VTermColor& c, int n)
{
    int best = 0;
    long best_d = -1;
    for (int i = 0; i < n; ++i) {
        long dr = c.rgb.red - sh_pc_rgb[i][0], dg = c.rgb.green - sh_pc_rgb[i][1], db = c.rgb.blue - sh_pc_rgb[i][2];
        long d = dr * dr + dg * dg + db * db;
        if (best_d < 0 || d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

}  // namespace

int sh_pc_colour(VTermColor c, bool fg)
{
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c))
        return fg ? 7 : 0;
    if (VTERM_COLOR_IS_INDEXED(&c) && c.indexed.idx < 16) {
        int pc = sh_ansi_to_pc(c.indexed.idx);
        return fg ? pc : (pc & 7);
    }
    vterm_state_convert_color_to_rgb(sh.state, &c);
    return sh_nearest_pc(c, fg ? 16 : 8);
}

namespace {

void sh_sgr_colour(std::string& out, VTermColor c, bool fg)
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

}  // namespace

// One SGR from a reset; in several when it has more than 16 parameters,
// for libvterm and for terminals that keep no more.
void sh_sgr_pen(std::string& whole, const ShPen& p)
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
    sh_sgr_colour(out, p.fg, true);
    sh_sgr_colour(out, p.bg, false);
    out += 'm';
    if (std::count(out.begin(), out.end(), ';') + std::count(out.begin(), out.end(), ':') < 16)
        whole += out;
    else
        whole += sh_split_csi(reinterpret_cast<const uint8_t*>(out.data()), out.size());
}

// A cell's look, with what libvterm's cells have no room for.
// clang-format off
ShPen sh_cell_pen(const VTermScreenCell& c, int row, int col)
{
    ShPen p{c.attrs.bold != 0, c.attrs.italic != 0, c.attrs.blink != 0, c.attrs.reverse != 0,
          c.attrs.strike != 0, static_cast<int>(c.attrs.underline), static_cast<int>(c.attrs.font), c.fg, c.bg};
    if (row >= 0 && row < sh.rows && col >= 0 && col < sh.cols)
        p.extra = sh_row(row)[col].extra;
    return p;
}
// clang-format on

// clang-format off
ShPen sh_pen_of(const ShCell& c)
{
    return ShPen{c.bold != 0, c.italic != 0, c.blink != 0, c.reverse != 0, c.strike != 0,
               static_cast<int>(c.underline), static_cast<int>(c.font), c.fg, c.bg, c.extra};
}
// clang-format on

// The pen as libvterm has it. It does not report every change (a restored
// cursor brings its pen back silently), so after any sequence it is read.
void sh_read_pen()
{
    VTermValue v{};
    ShCell& p = sh.pen;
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

}  // namespace shadow_detail

using namespace shadow_detail;

void shadow_pen_sgr(std::string& out)
{
    if (!sh.vt) {
        out += "\x1b[0m";
        return;
    }
    sh_sgr_pen(out, sh_pen_of(sh.pen));
}

}  // namespace tl
