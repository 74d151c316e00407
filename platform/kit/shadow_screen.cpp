// The shadow's cells and libvterm's callbacks into them. libvterm's screen
// layer moves every cell of the screen on each line feed at the bottom,
// which under a flood of output costs more than the whole relay; here the
// rows are pointers, so a scroll moves pointers and clears a row. Answers
// to queries go to a callback that drops them.
//
// libvterm 0.1.4 can be driven to report places outside the screen (a
// cursor before column 0, rectangles with negative sizes); every callback
// keeps to the cells that exist, and such a report marks libvterm as lost,
// so that the feeder starts it afresh (sh_distrust).
#include "platform/kit/shadow.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/console/text.h"
#include "platform/kit/shadow_int.h"

namespace tl {

namespace shadow_detail {

// There is one shadow per process: the callbacks below ignore their user pointer and work on this
// object, and shadow_init assigns over it in place.
Shadow sh;

namespace {

// An erased cell takes only the pen's two colours, not its bold, underline or extras. The unknown
// flag stays zero, so erasing a cell makes it known.
ShCell sh_blank()
{
    ShCell c{};
    c.width = 1;
    c.fg = sh.pen.fg;
    c.bg = sh.pen.bg;
    return c;
}

// Copies what fits of the old buffer into a new one. The old width is read from sh.cols, so a
// resize must call this before it changes sh.cols.
void sh_alloc(ShBuffer& b, int rows, int cols)
{
    ShBuffer nb;
    nb.store.assign(static_cast<size_t>(rows) * static_cast<size_t>(cols), sh_blank());
    nb.rows.resize(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r)
        nb.rows[static_cast<size_t>(r)] = &nb.store[static_cast<size_t>(r) * static_cast<size_t>(cols)];
    // The old cells are reached through b.rows, since scrolling leaves the rows in another order
    // than the store.
    if (!b.rows.empty())
        for (int r = 0; r < rows && r < static_cast<int>(b.rows.size()); ++r)
            for (int c = 0; c < cols && c < sh.cols; ++c)
                nb.rows[static_cast<size_t>(r)][c] = b.rows[static_cast<size_t>(r)][c];
    // This has to be a move: the row pointers aim into nb.store, whose memory changes hands with
    // the vector. A copy would leave them pointing at freed cells.
    b = std::move(nb);
}

bool sh_inside(VTermPos p) { return p.row >= 0 && p.row < sh.rows && p.col >= 0 && p.col < sh.cols; }

// The part of r on the screen; false (and libvterm lost) when r reached
// beyond it, true with an empty r when nothing of it is left.
bool sh_clip_off(VTermRect& r);

inline bool sh_clip(VTermRect& r)
{
    if (r.start_row >= 0 && r.start_row <= r.end_row && r.end_row <= sh.rows && r.start_col >= 0 &&
        r.start_col <= r.end_col && r.end_col <= sh.cols) [[likely]]
        return true;
    return sh_clip_off(r);
}

bool sh_clip_off(VTermRect& r)
{
    const VTermRect was = r;
    r.start_row = std::clamp(r.start_row, 0, sh.rows);
    r.end_row = std::clamp(r.end_row, r.start_row, sh.rows);
    r.start_col = std::clamp(r.start_col, 0, sh.cols);
    r.end_col = std::clamp(r.end_col, r.start_col, sh.cols);
    if (was.start_row != r.start_row || was.end_row != r.end_row || was.start_col != r.start_col ||
        was.end_col != r.end_col) {
        sh.distrust = true;
        return false;
    }
    return true;
}

int sh_putglyph(VTermGlyphInfo* info, VTermPos pos, void*)
{
    if (!sh_inside(pos) || info->width < 0) {
        sh.distrust = true;
        return 1;
    }
    ShCell& c = sh_row(pos.row)[pos.col];
    c = sh.pen;
    for (int i = 0; i < SH_CHARS; ++i) {
        c.chars[i] = info->chars[i];
        if (!info->chars[i])
            break;
    }
    c.width = static_cast<uint8_t>(info->width > 0 ? info->width : 1);
    if (info->width == 2 && pos.col + 1 < sh.cols) {
        ShCell& right = sh_row(pos.row)[pos.col + 1];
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
    if (!sh_inside(pos)) {
        sh.distrust = sh.distrust || !sh.restoring;
        pos.row = std::clamp(pos.row, 0, sh.rows - 1);
        pos.col = std::clamp(pos.col, 0, sh.cols - 1);
    }
    sh.cursor = pos;
    // libvterm reports the cursor once after a run of text: still on the
    // character just put in the last column, it waits to wrap.
    sh.phantom = sh.phantom && pos.row == sh.glyph_at.row && pos.col == sh.glyph_at.col;
    sh.last_fast = false;
    return 1;
}

// Erasing happens on every line feed at the bottom of a flood, so a row of
// blanks in the current colours is kept ready to be copied.
std::vector<ShCell> sh_blank_row;
VTermColor sh_blank_fg{}, sh_blank_bg{};

// Blanks the columns from `from` up to but not including `to`. Nothing here checks the upper
// bound, so callers must keep `to` within sh.cols.
void sh_clear(ShCell* row, int from, int to)
{
    if (to <= from)
        return;
    // The width and the pen's two colours are all that the ready row depends on. It lives outside
    // sh and so outlasts shadow_init, but this test rebuilds it whenever one of them differs.
    if (sh_blank_row.size() != static_cast<size_t>(sh.cols) || !vterm_color_is_equal(&sh_blank_fg, &sh.pen.fg) ||
        !vterm_color_is_equal(&sh_blank_bg, &sh.pen.bg)) {
        sh_blank_row.assign(static_cast<size_t>(sh.cols), sh_blank());
        sh_blank_fg = sh.pen.fg;
        sh_blank_bg = sh.pen.bg;
    }
    memcpy(row + from, sh_blank_row.data(), static_cast<size_t>(to - from) * sizeof(ShCell));
}

int sh_scrollrect(VTermRect r, int down, int right, void*)
{
    // Whole rows only; anything else libvterm does as moves and erases.
    // A rectangle off the screen is libvterm lost: nothing of it is done.
    if (!sh_clip(r))
        return 1;
    if (right != 0 || r.start_col != 0 || r.end_col != sh.cols || down == 0)
        return 0;
    std::vector<ShCell*>& rows = sh.buf[sh.cur].rows;
    int h = r.end_row - r.start_row;
    int n = down > 0 ? down : -down;
    if (n >= h) {
        for (int y = r.start_row; y < r.end_row; ++y)
            sh_clear(rows[static_cast<size_t>(y)], 0, sh.cols);
        return 1;
    }
    ShCell* tmp[512];
    ShCell** keep = n <= 512 ? tmp : nullptr;
    std::vector<ShCell*> big;
    if (!keep) {
        big.resize(static_cast<size_t>(n));
        keep = big.data();
    }
    ShCell** base = rows.data() + r.start_row;
    if (down > 0) {
        memcpy(keep, base, static_cast<size_t>(n) * sizeof(ShCell*));
        memmove(base, base + n, static_cast<size_t>(h - n) * sizeof(ShCell*));
        memcpy(base + (h - n), keep, static_cast<size_t>(n) * sizeof(ShCell*));
        for (int i = h - n; i < h; ++i)
            sh_clear(base[i], 0, sh.cols);
    } else {
        memcpy(keep, base + (h - n), static_cast<size_t>(n) * sizeof(ShCell*));
        memmove(base + n, base, static_cast<size_t>(h - n) * sizeof(ShCell*));
        memcpy(base, keep, static_cast<size_t>(n) * sizeof(ShCell*));
        for (int i = 0; i < n; ++i)
            sh_clear(base[i], 0, sh.cols);
    }
    return 1;
}

int sh_moverect(VTermRect dest, VTermRect src, void*)
{
    int w = src.end_col - src.start_col;
    int h = src.end_row - src.start_row;
    if (w != dest.end_col - dest.start_col || h != dest.end_row - dest.start_row || !sh_clip(src) || !sh_clip(dest) ||
        w <= 0 || h <= 0) {
        sh.distrust = true;
        return 1;
    }
    bool upward = dest.start_row <= src.start_row;
    for (int i = 0; i < h; ++i) {
        int k = upward ? i : h - 1 - i;
        ShCell* from = sh_row(src.start_row + k) + src.start_col;
        ShCell* to = sh_row(dest.start_row + k) + dest.start_col;
        memmove(to, from, static_cast<size_t>(w) * sizeof(ShCell));
    }
    return 1;
}

int sh_erase(VTermRect r, int, void*)
{
    // What lies on the screen is erased all the same: a terminal would.
    sh_clip(r);
    for (int y = r.start_row; y < r.end_row; ++y)
        sh_clear(sh_row(y), r.start_col, r.end_col);
    return 1;
}

// Resets the whole pen, so dim, conceal and overline go too. It asks sh.state for the default
// colours, so that must be set before libvterm can call this.
int sh_initpen(void*)
{
    ShCell p{};
    p.width = 1;
    vterm_state_get_default_colors(sh.state, &p.fg, &p.bg);
    sh.pen = p;
    return 1;
}

// clang-format off
int sh_setpenattr(VTermAttr attr, VTermValue* v, void*)
{
    ShCell& p = sh.pen;
    switch (attr) {
    case VTERM_ATTR_BOLD: p.bold = v->boolean ? 1 : 0; break;
    // The field has two bits, enough for none, single, double and curly.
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
// clang-format on

// clang-format off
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
            // Entering the alternate screen finds it blank; a copy whose
            // programs never enter it never makes it.
            if (want && sh.buf[1].rows.empty())
                sh_alloc(sh.buf[1], sh.rows, sh.cols);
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
// clang-format on

int sh_resize(int rows, int cols, VTermPos* delta, void*)
{
    // Keep the cursor's row on the screen: a shorter screen loses rows at
    // the top, as a terminal's does.
    int shift = 0;
    if (rows < sh.rows && sh.cursor.row >= rows)
        shift = sh.cursor.row - rows + 1;
    for (ShBuffer& b : sh.buf) {
        if (b.rows.empty())
            continue;
        if (shift > 0)
            for (int y = 0; y + shift < sh.rows; ++y)
                std::swap(b.rows[static_cast<size_t>(y)], b.rows[static_cast<size_t>(y + shift)]);
        sh_alloc(b, rows, cols);
    }
    if (delta)
        delta->row -= shift;
    const bool moved = rows != sh.rows || cols != sh.cols;
    sh.rows = rows;
    sh.cols = cols;
    // A terminal rewraps its lines and moves rows to and from its history
    // when its size changes, each in its own way: what it shows is not
    // known any more, until the program writes it again.
    if (moved)
        sh_forget_cells();
    return 1;
}

int sh_setlineinfo(int, const VTermLineInfo*, const VTermLineInfo*, void*) { return 1; }
int sh_bell(void*) { return 1; }

const VTermStateCallbacks sh_cbs = {
    sh_putglyph,   sh_movecursor,  sh_scrollrect, sh_moverect, sh_erase,       sh_initpen,
    sh_setpenattr, sh_settermprop, sh_bell,       sh_resize,   sh_setlineinfo,
};

void sh_drop_output(const char*, size_t, void*) {}

}  // namespace

// A cell as libvterm's screen layer would give it.
bool sh_get_cell(int row, int col, VTermScreenCell* out)
{
    *out = VTermScreenCell{};
    // The result is blanked before this test, so a caller that ignores a false return still reads
    // an empty cell.
    if (!sh.vt || row < 0 || row >= sh.rows || col < 0 || col >= sh.cols)
        return false;
    const ShCell& c = sh_row(row)[col];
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

void sh_open_vt()
{
    if (sh.vt)
        vterm_free(sh.vt);
    sh.vt = vterm_new(sh.rows, sh.cols);
    vterm_set_utf8(sh.vt, 1);
    vterm_output_set_callback(sh.vt, sh_drop_output, nullptr);
    sh.state = vterm_obtain_state(sh.vt);
    vterm_state_set_callbacks(sh.state, &sh_cbs, nullptr);
    vterm_state_reset(sh.state, 1);
}

void sh_forget_cells()
{
    ShCell unknown{};
    unknown.width = 1;
    unknown.fg = sh.def_fg;
    unknown.bg = sh.def_bg;
    unknown.unknown = 1;
    for (ShBuffer& b : sh.buf)
        for (ShCell& c : b.store)
            c = unknown;
}

}  // namespace shadow_detail

using namespace shadow_detail;

void shadow_init(int rows, int cols)
{
    shadow_free();
    sh = Shadow{};
    sh.rows = rows;
    sh.cols = cols;
    sh_alloc(sh.buf[0], rows, cols);
    sh_open_vt();
    vterm_state_get_default_colors(sh.state, &sh.def_fg, &sh.def_bg);
    otrk_reset(sh.trk);
    // What the terminal shows already is not ours to know, until it is
    // written over, erased or scrolled away.
    for (ShCell& c : sh.buf[0].store)
        c.unknown = 1;
}

// A null vt is what shadow_size, shadow_look and shadow_cursor take as no shadow, so they do not
// reach into the emptied buffers.
void shadow_free()
{
    if (sh.vt)
        vterm_free(sh.vt);
    sh.vt = nullptr;
    sh.buf[0] = ShBuffer{};
    sh.buf[1] = ShBuffer{};
}

void shadow_resize(int rows, int cols)
{
    if (sh.vt && rows > 0 && cols > 0)
        sh_resize_vt(rows, cols);
}

unsigned shadow_rebuilds() { return sh.rebuilds; }

void shadow_size(int* rows, int* cols)
{
    *rows = sh.vt ? sh.rows : 0;
    *cols = sh.vt ? sh.cols : 0;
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
            u8_append(out->text, c.chars[i]);
    }
    int fg = sh_pc_colour(c.fg, true), bg = sh_pc_colour(c.bg, false);
    // Bold brightens only the default foreground, 7 to 15; a colour the program chose keeps its
    // value.
    if (c.attrs.bold && fg < 8 && VTERM_COLOR_IS_DEFAULT_FG(&c.fg))
        fg += 8;
    if (c.attrs.reverse) {
        int t = fg;
        fg = bg;
        // The background has three bits, so brightness is lost in the swap: bold default text in
        // reverse goes from 15 on 0 to 0 on 7, attribute 0x70.
        bg = t & 7;
    }
    out->pc_attr = static_cast<uint8_t>((bg << 4) | fg);
    // A written space is not bare, since its chars[0] is not zero. The unknown flag is not
    // consulted here; shadow_row_known answers for that.
    out->bare = c.chars[0] == 0 && VTERM_COLOR_IS_DEFAULT_BG(&c.bg) && !c.attrs.reverse;
    sh_sgr_pen(out->sgr, sh_cell_pen(c, row, col));
}

void shadow_cursor(int* row, int* col)
{
    // libvterm does not report every move (the clamp at the end of a CSI
    // after a restore inside it): where it has the cursor to itself, it is
    // asked.
    if (sh.vt && !sh.vt_cursor_stale)
        vterm_state_get_cursorpos(sh.state, &sh.cursor);
    *row = sh.vt ? sh.cursor.row : 0;
    *col = sh.vt ? sh.cursor.col : 0;
}

bool shadow_cursor_visible() { return sh.cursor_visible; }

int shadow_cursor_shape()
{
    if (sh.cursor_shape == 0)
        return 0;
    int base = sh.cursor_shape == VTERM_PROP_CURSORSHAPE_UNDERLINE  ? 3
               : sh.cursor_shape == VTERM_PROP_CURSORSHAPE_BAR_LEFT ? 5
                                                                    : 1;
    return sh.cursor_blink ? base : base + 1;
}

bool shadow_altscreen() { return sh.altscreen; }
// A single unknown cell is enough to make the row unknown. The row is looked up on the screen now
// shown.
bool shadow_row_known(int row)
{
    if (row < 0 || row >= sh.rows)
        return false;
    const ShCell* r = sh_row(row);
    for (int c = 0; c < sh.cols; ++c)
        if (r[c].unknown)
            return false;
    return true;
}
// The cursor's position alone cannot tell this: it stays on the last character until the next one
// wraps.
bool shadow_pending_wrap() { return sh.phantom; }
bool shadow_at_ground() { return otrk_at_ground(sh.trk); }
// The reference is to the live modes, so a caller that needs them as they are now must copy them.
const OtrkModes& shadow_modes() { return sh.trk.m; }

bool shadow_get_cell(int row, int col, VTermScreenCell* out) { return sh_get_cell(row, col, out); }

}  // namespace tl
