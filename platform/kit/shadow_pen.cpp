// Pens as SGR, and colours as the PC's sixteen: what a cell of the shadow
// looks like, written for a terminal or approximated for the console.
#include "platform/kit/shadow.h"

#include <algorithm>
#include <cstdio>

#include "platform/kit/shadow_int.h"

namespace tl {

namespace shadow_detail {

namespace {

const uint16_t sh_cp437_uni[256] = {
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
const uint8_t sh_pc_rgb[16][3] = {
    {0, 0, 0}, {0, 0, 170}, {0, 170, 0}, {0, 170, 170}, {170, 0, 0}, {170, 0, 170}, {170, 85, 0}, {170, 170, 170},
    {85, 85, 85}, {85, 85, 255}, {85, 255, 85}, {85, 255, 255}, {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255},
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
ShPen sh_cell_pen(const VTermScreenCell& c, int row, int col)
{
    ShPen p{c.attrs.bold != 0, c.attrs.italic != 0, c.attrs.blink != 0, c.attrs.reverse != 0,
          c.attrs.strike != 0, static_cast<int>(c.attrs.underline), static_cast<int>(c.attrs.font), c.fg, c.bg};
    if (row >= 0 && row < sh.rows && col >= 0 && col < sh.cols)
        p.extra = sh_row(row)[col].extra;
    return p;
}

ShPen sh_pen_of(const ShCell& c)
{
    return ShPen{c.bold != 0, c.italic != 0, c.blink != 0, c.reverse != 0, c.strike != 0,
               static_cast<int>(c.underline), static_cast<int>(c.font), c.fg, c.bg, c.extra};
}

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

uint32_t shadow_cp437_to_uni(uint8_t b) { return sh_cp437_uni[b]; }

uint8_t shadow_uni_to_cp437(uint32_t u)
{
    if (u >= 0x20 && u < 0x7F)
        return static_cast<uint8_t>(u);
    for (int i = 1; i < 256; ++i)
        if (sh_cp437_uni[i] == u && (i < 0x20 || i >= 0x7F))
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
