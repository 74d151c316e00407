// The pop-up draws on the console; the renderer shows the console over the
// child's screen, and wherever a console cell still holds the CP437
// approximation put there from the shadow, it draws the shadow's exact cell
// instead. Afterwards what the renderer wrote on is drawn again from the
// shadow (the whole row where the shadow knows it and nothing stands right
// of the window, else only the span written), then the modes, cursor and
// pen the child had are put back.
#include "platform/kit/overlay.h"

#include <algorithm>
#include <iterator>
#include <cstdio>

#include "platform/console/cp437.h"
#include "platform/console/text.h"
#include "platform/kit/shadow.h"

namespace tl {

namespace {

struct Overlay {
    RendUnderlay under;
    OtrkModes modes;
    std::string prep;  // what put the child's modes out of the way
    int rows = 25, cols = 80;
};
Overlay ov;

// Whether a terminal may draw a piece of the shadow at another width than
// the shadow gave it: a piece of a cluster terminals disagree on (libvterm
// keeps each character of an emoji sequence, with its joiner, and each
// half of a flag in a cell of its own), or a character with a selector.
bool ov_untrusted(const std::string& text)
{
    if (text.empty())
        return false;
    U8Char first = u8_next(text, 0);
    if (first.cp >= 0x1F1E6 && first.cp <= 0x1F1FF)
        return true;
    for (size_t at = static_cast<size_t>(first.len); at < text.size();) {
        U8Char c = u8_next(text, at);
        if (c.cp == 0x200D || c.cp == 0xFE0F || c.cp == 0xFE0E)
            return true;
        at += static_cast<size_t>(c.len);
    }
    return false;
}

// Row r's columns [c0, c1) erased, the whole row when `whole`, then drawn
// again from the shadow; cells nothing was written to stay erased. After a
// piece a terminal may draw at another width, the next is placed
// absolutely, so nothing else shifts.
void ov_redraw(int r, int c0, int c1, bool whole, std::string& out)
{
    int rows = 0, cols = 0;
    shadow_size(&rows, &cols);
    char buf[48];
    std::string last_sgr;
    if (whole)
        snprintf(buf, sizeof buf, "\x1b[%d;1H\x1b[0m\x1b[2K", r + 1);
    else
        snprintf(buf, sizeof buf, "\x1b[%d;%dH\x1b[0m\x1b[%dX", r + 1, c0 + 1, c1 - c0);
    out += buf;
    last_sgr = "\x1b[0m";
    int next_col = c0;    // where the cursor is after the last piece
    bool joined = false;  // the last piece ended in a joiner
    ShadowLook cell;
    for (int c = c0; c < c1; ++c) {
        shadow_look(r, c, &cell);
        if (cell.width == 0 || cell.bare)
            continue;
        if (c != next_col) {
            snprintf(buf, sizeof buf, "\x1b[%d;%dH", r + 1, c + 1);
            out += buf;
        }
        if (cell.sgr != last_sgr) {
            out += cell.sgr;
            last_sgr = cell.sgr;
        }
        if (cell.ch == 0) {
            out += "\x1b[X";
            next_col = -1;
            continue;
        }
        out += cell.text;
        next_col = c + (cell.width == 2 ? 2 : 1);
        // The piece after a joiner belongs to the same sequence.
        bool odd = joined || ov_untrusted(cell.text);
        joined = cell.text.size() >= 3 && cell.text.compare(cell.text.size() - 3, 3, "\xe2\x80\x8d") == 0;
        if (next_col >= cols || odd)
            next_col = -1;  // a pending wrap: only an absolute move is sure
    }
}

// Whether nothing was ever written to row r from column c on.
bool ov_bare_after(int r, int c)
{
    int rows = 0, cols = 0;
    shadow_size(&rows, &cols);
    ShadowLook look;
    for (; c < cols; ++c) {
        shadow_look(r, c, &look);
        if (!look.bare)
            return false;
    }
    return true;
}

}  // namespace

void overlay_snapshot(Console& c, RendUnderlay& u)
{
    int rows = 0, cols = 0;
    shadow_size(&rows, &cols);
    ShadowLook look;
    u.cells.reserve_rows(c.rows);
    for (int r = 0; r < c.rows; ++r)
        for (int col = 0; col < c.cols; ++col) {
            ConCell& cc = c.cells[r][col];
            RendUnderCell& uc = u.cells[r][col];
            cc = ConCell{' ', 0x07};
            uc.approx = cc;
            uc.draw = "\x1b[0m ";
            uc.width = 1;
            if (r >= rows || col >= cols)
                continue;
            shadow_look(r, col, &look);
            cc.attr = look.pc_attr;
            if (look.width == 0) {
                // The right half of a wide character: drawn with its left half.
                cc.ch = col > 0 && con_wide(c.cells[r][col - 1]) ? CON_RIGHT_HALF : U' ';
                uc.approx = cc;
                uc.draw.clear();
                uc.width = 0;
                continue;
            }
            // The console holds the character itself, a wide one in two
            // cells as the console keeps it; one cut by the console's right
            // edge, its nearest PC glyph.
            bool cut = look.width == 2 && col + 1 >= c.cols;
            cc.ch = cut ? cp437_to_ucs(cp437_from_ucs(look.ch)) : look.ch ? look.ch : U' ';
            // Combining marks stay with their base, so that grab mode copies
            // the character as it was shown.
            if (!cut && look.ch) {
                size_t at = static_cast<size_t>(u8_next(look.text, 0).len);
                char32_t marks[CON_MARKS];
                int n = 0;
                for (; n < CON_MARKS && at < look.text.size(); ++n) {
                    U8Char mk = u8_next(look.text, at);
                    marks[n] = mk.cp;
                    at += static_cast<size_t>(mk.len);
                }
                con_set_marks(cc, marks, n);
            }
            // Where libvterm's table gives a character another width than
            // the console's, a narrow stand-in: the console would otherwise
            // mend half of a pair away, and the underlay (which draws the
            // cell exactly) would no longer be shown there.
            if (!cut && look.ch && (look.width == 2) != con_wide(ConCell{look.ch, 0})) {
                cc.ch = U'\uFFFD';
                cc.marks = 0;
            }
            uc.approx = cc;
            uc.draw = look.sgr;
            // A cell nothing was written to is erased rather than given a
            // blank: terminals (and tmux's copy of the screen) tell the two
            // apart, and it must be as it was.
            uc.draw += look.text.empty() ? "\x1b[X" : look.text;
            // A wide character whose right half is beyond the console is
            // drawn as a blank rather than cut.
            uc.width = static_cast<uint8_t>(look.width == 2 && col + 1 < c.cols ? 2 : 1);
            if (look.width == 2 && col + 1 >= c.cols) {
                uc.draw = look.sgr;
                uc.draw += ' ';
            }
        }
}

void overlay_restore_bytes(const OtrkModes& m, std::string& out)
{
    otrk_restore_bytes(m, out);
    int row = 0, col = 0;
    shadow_cursor(&row, &col);
    if (m.origin && m.top > 0)
        row -= m.top - 1;
    char buf[32];
    snprintf(buf, sizeof buf, "\x1b[%d;%dH", row + 1, col + 1);
    out += buf;
    // A move cancels a pending wrap; printing the last character again where
    // it stands brings it back. Not where origin mode, side margins or
    // another character set would put or show it elsewhere.
    if (shadow_pending_wrap() && m.autowrap && !m.origin && !m.lrmm && m.g[m.gl & 3] == 'B') {
        ShadowLook look;
        shadow_look(row, col, &look);
        out += m.insert ? "\x1b[4l" : "";
        out += look.sgr;
        out += look.text.empty() ? " " : look.text;
        out += m.insert ? "\x1b[4h" : "";
    }
    shadow_pen_sgr(out);
    snprintf(buf, sizeof buf, "\x1b[%d q", shadow_cursor_shape());
    out += buf;
    out += shadow_cursor_visible() ? "\x1b[?25h" : "\x1b[?25l";
}

void overlay_redraw_rows(int from, int to, std::string& out)
{
    int rows = 0, cols = 0;
    shadow_size(&rows, &cols);
    to = std::min(to, rows);
    for (int r = from; r < to; ++r)
        ov_redraw(r, 0, cols, true, out);
}

void overlay_redraw_span(int row, int from, int to, std::string& out)
{
    int rows = 0, cols = 0;
    shadow_size(&rows, &cols);
    if (row < 0 || row >= rows)
        return;
    from = std::max(from, 0);
    to = std::min(to, cols);
    // A wide character is drawn whole or not at all.
    ShadowLook look;
    if (from > 0 && from < cols) {
        shadow_look(row, from, &look);
        if (look.width == 0)
            --from;
    }
    if (to > 0 && to < cols) {
        shadow_look(row, to - 1, &look);
        if (look.width == 2)
            ++to;
    }
    if (from < to)
        ov_redraw(row, from, to, false, out);
}

void overlay_draw_cells(const Console& c, const bool mask[CON_MAX_ROWS][CON_MAX_COLS], std::string& out)
{
    char buf[32];
    for (int r = 0; r < c.rows; ++r)
        for (int col = 0; col < c.cols; ++col) {
            if (!mask[r][col])
                continue;
            snprintf(buf, sizeof buf, "\x1b[%d;%dH", r + 1, col + 1);
            out += buf;
            rend_cell_bytes(c.cells[r][col], out);
        }
}

void overlay_begin(int rows, int cols, std::string& out)
{
    ov.rows = rows;
    ov.cols = cols;
    // The pop-up's screen is the terminal's.
    con_set_size(cols, rows);
    overlay_snapshot(con, ov.under);
    ov.modes = shadow_modes();
    ov.prep.clear();
    otrk_prepare_bytes(ov.modes, ov.prep);
    out += ov.prep;
}

void overlay_resize(int rows, int cols)
{
    ov.rows = rows;
    ov.cols = cols;
    con_set_size(cols, rows);
    overlay_snapshot(con, ov.under);
}

const RendUnderlay* overlay_underlay() { return &ov.under; }

void overlay_end(std::string& out)
{
    // What is still on the console and differs from the screen underneath
    // stays there (the window left on the screen) and goes into the shadow.
    static bool left[CON_MAX_ROWS][CON_MAX_COLS];
    bool any = false;
    for (int r = 0; r < con.rows; ++r)
        for (int c = 0; c < con.cols; ++c) {
            left[r][c] = r < ov.rows && c < ov.cols && !(con.cells[r][c] == ov.under.cells[r][c].approx);
            any = any || left[r][c];
        }
    std::string back;
    overlay_restore_bytes(ov.modes, back);
    if (any) {
        std::string draw = ov.prep;
        overlay_draw_cells(con, left, draw);
        draw += back;
        shadow_feed(draw.data(), draw.size());
    }
    // Only the cells the pop-up wrote on are drawn again, so that wherever
    // the shadow and the terminal disagree (text from before we started,
    // the colour a scroll gives a new row, which differs between
    // terminals) the rest stays as the terminal has it. A row whose text
    // ends before the window's right edge is drawn again whole all the same:
    // a terminal then also keeps where its text ends, and the shadow has
    // nothing to its right that could be wrong.
    for (int r = 0; r < std::min(ov.rows, con.rows); ++r) {
        int from = 0, to = 0;
        if (!rend_row_span(r, &from, &to))
            continue;
        if (shadow_row_known(r) && ov_bare_after(r, to))
            overlay_redraw_rows(r, r + 1, out);
        else
            overlay_redraw_span(r, from, to, out);
    }
    out += back;
}

}  // namespace tl
