// The pop-up draws on the console; the renderer shows the console over the
// child's screen, and wherever a console cell still holds the CP437
// approximation put there from the shadow, it draws the shadow's exact cell
// instead. Afterwards each row the renderer wrote on is drawn again from the
// shadow (whole where the shadow knows the whole row, else only the span
// written), then the modes, cursor and pen the child had are put back.
#include "platform/kit/overlay.h"

#include <algorithm>
#include <cstdio>

#include "platform/kit/shadow.h"

namespace tl {

namespace {

struct Overlay {
    RendUnderlay under;
    OtrkModes modes;
    std::string prep;   // what put the child's modes out of the way
    int rows = 25, cols = 80;
};
Overlay ov;

// Row r's columns [c0, c1) erased, the whole row when `whole`, then drawn
// again from the shadow; cells nothing was written to stay erased.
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
    int next_col = c0;   // where the cursor is after the last piece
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
        if (next_col >= cols)
            next_col = -1;   // a pending wrap: only an absolute move is sure
    }
}

}  // namespace

void overlay_snapshot(Console& c, RendUnderlay& u)
{
    int rows = 0, cols = 0;
    shadow_size(&rows, &cols);
    ShadowLook look;
    for (int r = 0; r < CON_ROWS; ++r)
        for (int col = 0; col < CON_COLS; ++col) {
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
                cc.ch = ' ';
                uc.approx = cc;
                uc.draw.clear();
                uc.width = 0;
                continue;
            }
            cc.ch = look.ch ? shadow_uni_to_cp437(look.ch) : ' ';
            uc.approx = cc;
            uc.draw = look.sgr;
            // A cell nothing was written to is erased rather than given a
            // blank: terminals (and tmux's copy of the screen) tell the two
            // apart, and it must be as it was.
            uc.draw += look.text.empty() ? "\x1b[X" : look.text;
            // A wide character whose right half is beyond the console is
            // drawn as a blank rather than cut.
            uc.width = static_cast<uint8_t>(look.width == 2 && col + 1 < CON_COLS ? 2 : 1);
            if (look.width == 2 && col + 1 >= CON_COLS) {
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

void overlay_draw_cells(const Console& c, const bool mask[CON_ROWS][CON_COLS], std::string& out)
{
    static const int pc_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    char buf[48];
    for (int r = 0; r < CON_ROWS; ++r)
        for (int col = 0; col < CON_COLS; ++col) {
            if (!mask[r][col])
                continue;
            const ConCell& cc = c.cells[r][col];
            int fg = cc.attr & 15, bg = (cc.attr >> 4) & 7;
            snprintf(buf, sizeof buf, "\x1b[%d;%dH\x1b[0;%d;%dm", r + 1, col + 1,
                     fg < 8 ? 30 + pc_to_ansi[fg] : 90 + pc_to_ansi[fg - 8], 40 + pc_to_ansi[bg]);
            out += buf;
            shadow_utf8(shadow_cp437_to_uni(cc.ch), out);
        }
}

void overlay_begin(int rows, int cols, std::string& out)
{
    ov.rows = rows;
    ov.cols = cols;
    overlay_snapshot(con, ov.under);
    ov.modes = shadow_modes();
    ov.prep.clear();
    otrk_prepare_bytes(ov.modes, ov.prep);
    out += ov.prep;
}

const RendUnderlay* overlay_underlay() { return &ov.under; }

void overlay_end(std::string& out)
{
    // What is still on the console and differs from the screen underneath
    // stays there (the window left on the screen) and goes into the shadow.
    // Then the rows the pop-up may have drawn on are drawn again from the
    // shadow, whole, so that even what a terminal keeps about a row (where
    // its text ends, which blanks were written) is what the shadow says.
    static bool left[CON_ROWS][CON_COLS];
    bool any = false;
    for (int r = 0; r < CON_ROWS; ++r)
        for (int c = 0; c < CON_COLS; ++c) {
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
    // Rows the pop-up never drew on still show what they showed, and so do
    // the other cells of a row that holds some from before we started:
    // only what the pop-up wrote on is drawn again there.
    for (int r = 0; r < std::min(ov.rows, CON_ROWS); ++r) {
        int from = 0, to = 0;
        if (!rend_row_span(r, &from, &to))
            continue;
        if (shadow_row_known(r))
            overlay_redraw_rows(r, r + 1, out);
        else
            overlay_redraw_span(r, from, to, out);
    }
    out += back;
}

}  // namespace tl
