// A libvterm screen standing in for the real terminal: the renderer's bytes
// go in, and the cells, pen, cursor and bells come out to compare with the
// console.
#pragma once

#include <vterm.h>

#include <string>

#include "platform/console/console.h"
#include "platform/console/cp437.h"

namespace tl::test {

struct VtCell {
    uint32_t ch = 0;
    uint32_t marks[CON_MARKS] = {};  // the combining characters after ch
    int width = 1;
    VTermColor fg{}, bg{};
    bool blink = false;
    bool bold = false, underline = false, italic = false, reverse = false;
    bool operator==(const VtCell& o) const
    {
        // The second half of a wide character is the first half's; libvterm
        // leaves whatever pen the cell had before in it.
        if (ch == UINT32_MAX && o.ch == UINT32_MAX)
            return true;
        return ch == o.ch && width == o.width && vterm_color_is_equal(&fg, &o.fg) && vterm_color_is_equal(&bg, &o.bg) &&
               blink == o.blink && bold == o.bold && underline == o.underline && italic == o.italic &&
               reverse == o.reverse;
    }
};

class Vt {
public:
    Vt(int cols, int rows) : cols_(cols), rows_(rows)
    {
        vt_ = vterm_new(rows, cols);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        static const VTermScreenCallbacks cb = {
            nullptr,
            [](VTermRect, VTermRect, void* u) {
                ++static_cast<Vt*>(u)->moves;
                return 0;
            },
            nullptr,
            [](VTermProp p, VTermValue* v, void* u) {
                Vt* t = static_cast<Vt*>(u);
                if (p == VTERM_PROP_CURSORVISIBLE)
                    t->cursor_visible = v->boolean;
                if (p == VTERM_PROP_CURSORSHAPE)
                    t->cursor_shape = v->number;
                if (p == VTERM_PROP_ALTSCREEN)
                    t->altscreen = v->boolean;
                return 1;
            },
            [](void* u) {
                ++static_cast<Vt*>(u)->bells;
                return 1;
            },
            nullptr,
            [](int, const VTermScreenCell*, void* u) {
                ++static_cast<Vt*>(u)->scrolled;
                return 1;
            },
            nullptr,
        };
        vterm_screen_set_callbacks(screen_, &cb, this);
        vterm_screen_enable_altscreen(screen_, 1);
        vterm_screen_reset(screen_, 1);
    }
    ~Vt() { vterm_free(vt_); }
    Vt(const Vt&) = delete;
    Vt& operator=(const Vt&) = delete;

    void feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

    VtCell cell(int x, int y) const  // 0-based
    {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen_, VTermPos{y, x}, &c);
        VtCell r;
        r.ch = c.chars[0];
        for (int i = 0; i < CON_MARKS && i + 1 < VTERM_MAX_CHARS_PER_CELL && c.chars[i]; ++i)
            r.marks[i] = c.chars[i + 1];
        r.width = c.width;
        r.fg = c.fg;
        r.bg = c.bg;
        r.blink = c.attrs.blink;
        r.bold = c.attrs.bold;
        r.underline = c.attrs.underline;
        r.italic = c.attrs.italic;
        r.reverse = c.attrs.reverse;
        return r;
    }
    VTermPos cursor() const
    {
        VTermPos p{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
        return p;
    }
    int cols() const { return cols_; }
    int rows() const { return rows_; }

    bool cursor_visible = true;
    int cursor_shape = VTERM_PROP_CURSORSHAPE_BLOCK;
    bool altscreen = false;
    int bells = 0;
    int scrolled = 0;  // rows pushed off the top
    int moves = 0;     // rectangles moved: scrolling inside the screen

private:
    VTerm* vt_;
    VTermScreen* screen_;
    int cols_, rows_;
};

// A terminal without bce: an erase shows the default background whatever
// the pen. libvterm erases in the pen's background, so each erase is put
// between a saved and restored cursor (which keeps the pen) with the
// default background set.
inline std::string vt_without_bce(const std::string& bytes)
{
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        if (bytes[i] == '\033' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            size_t j = i + 2;
            while (j < bytes.size() && !(bytes[j] >= 0x40 && bytes[j] <= 0x7E))
                ++j;
            if (j < bytes.size() && (bytes[j] == 'K' || bytes[j] == 'X' || bytes[j] == 'J')) {
                out += "\0337\033[49m";
                out.append(bytes, i, j + 1 - i);
                out += "\0338";
                i = j + 1;
                continue;
            }
        }
        out += bytes[i++];
    }
    return out;
}

// The ANSI index of each PC colour: blue and red change places.
constexpr int pc_to_ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
// The VGA text palette.
constexpr uint32_t vga_rgb[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

inline bool vt_color_is(const VTermColor& c, int pc, bool truecolor)
{
    if (truecolor) {
        if (!VTERM_COLOR_IS_RGB(&c) || VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c))
            return false;
        uint32_t rgb = (uint32_t{c.rgb.red} << 16) | (uint32_t{c.rgb.green} << 8) | c.rgb.blue;
        return rgb == vga_rgb[pc];
    }
    return VTERM_COLOR_IS_INDEXED(&c) && c.indexed.idx == pc_to_ansi[pc];
}

inline bool vt_default_bg(VtCell c) { return VTERM_COLOR_IS_DEFAULT_BG(&c.bg); }
inline bool vt_default_fg(VtCell c) { return VTERM_COLOR_IS_DEFAULT_FG(&c.fg); }

inline bool vt_blank(uint32_t ch) { return ch == 0 || ch == 0x20 || ch == 0xA0; }

// What a terminal shows for a console character: itself, except a control
// (C0, DEL) as its PC glyph and a C1 control as U+FFFD.
inline uint32_t vt_shown(char32_t ch)
{
    if (ch < 0x20 || ch == 0x7F)
        return cp437_to_ucs(static_cast<uint8_t>(ch));
    if (ch >= 0x80 && ch < 0xA0)
        return 0xFFFD;
    return ch;
}

// Empty when terminal cell (x, y) looks like console cell c; else what differs.
// On a terminal of eight colours a bright foreground is its normal colour
// in bold.
inline std::string vt_differs(const Vt& vt, int x, int y, ConCell c, bool truecolor, bool eight = false)
{
    VtCell v = vt.cell(x, y);
    std::string at = "(" + std::to_string(x + 1) + "," + std::to_string(y + 1) + "): ";
    if (c.ch == CON_RIGHT_HALF && x > 0 && con_wide(con.cells[y][x - 1]) && x < vt.cols())
        return v.ch == UINT32_MAX ? "" : at + "not the second half of a wide character";
    uint32_t want = vt_shown(c.ch);
    // Half a character shows as a blank: past the terminal's edge, or cut.
    if (c.ch == CON_RIGHT_HALF || (con_wide(c) && x + 1 >= vt.cols()))
        want = ' ';
    if (vt_blank(want) ? !vt_blank(v.ch) : v.ch != want)
        return at + "glyph " + std::to_string(v.ch) + " for " + std::to_string(c.ch);
    if (!vt_blank(want) && v.width != (con_wide(c) ? 2 : 1))
        return at + "width " + std::to_string(v.width);
    if (!vt_color_is(v.bg, (c.attr >> 4) & 7, truecolor))
        return at + "background for attr " + std::to_string(c.attr);
    bool bold_is_bright = eight;  // on a blank it shows nothing
    if ((v.bold && !bold_is_bright) || v.underline || v.italic || v.reverse)
        return at + "a pen attribute the PC does not have";
    if (vt_blank(want))
        return "";
    if (eight && v.bold != ((c.attr & 0x08) != 0))
        return at + "bold for attr " + std::to_string(c.attr);
    if (!vt_color_is(v.fg, eight ? c.attr & 7 : c.attr & 15, truecolor))
        return at + "foreground for attr " + std::to_string(c.attr);
    if (v.blink != ((c.attr & 0x80) != 0))
        return at + "blink for attr " + std::to_string(c.attr);
    for (int i = 0; i < CON_MARKS; ++i)
        if (v.marks[i] != con_marks(c)[i])
            return at + "mark " + std::to_string(i) + " is " + std::to_string(v.marks[i]);
    return "";
}

// Empty when the visible part of the console is what the terminal shows.
inline std::string vt_differs_from_console(const Vt& vt, bool truecolor, bool eight = false)
{
    for (int y = 0; y < vt.rows() && y < CON_ROWS; ++y)
        for (int x = 0; x < vt.cols() && x < CON_COLS; ++x) {
            std::string d = vt_differs(vt, x, y, con.cells[y][x], truecolor, eight);
            if (!d.empty())
                return d;
        }
    return "";
}

}  // namespace tl::test
