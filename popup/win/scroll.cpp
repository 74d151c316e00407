// Scrolling by one line moves the list with the console's line delete or
// insert and writes only the line that comes into view, so the terminal is
// sent one line and a scroll, not a window. Paging and the jumps redraw.
// The bar is a change of colour bytes on one row; its text is never written.
#include "popup/win/scroll.h"

#include <cstdint>

#include "platform/console/console.h"
#include "popup/win/screen.h"

namespace tl {

namespace {

// List row `row` as cells, frame cells included; false when it is not a
// list row of the window on the screen.
bool sc_row_cells(const Window& w, int row, int right, ConCell* cells)
{
    if (row < 1 || row > w.n_lines)
        return false;
    return gettext(w.w_left, w.w_top + row, right, w.w_top + row, cells) != 0;
}

uint8_t sc_attr(int fg, int bg) { return static_cast<uint8_t>((bg * 16 + fg) & 0x7F); }

}  // namespace

void go_down(const Window& w, Pager& pg, Selection& sel)
{
    if (sel.W_end >= pg.F_end)
        return;
    gotoxy(1, 1);
    delline();
    sel.W_start = forward(pg, sel.W_start);
    PgLine line = get_short_line(pg, sel.W_end, list_width(w));
    sel.W_end = line.next;
    window(w.w_left + 1, w.w_top + 1, w.w_right, w.w_bottom);
    gotoxy(1, w.n_lines);
    cputs(line.text.data());
    list_window(w);
}

void go_up(const Window& w, Pager& pg, Selection& sel)
{
    if (sel.W_start <= 0)
        return;
    list_window(w);
    gotoxy(1, 1);
    insline();
    sel.W_start = backward(pg, sel.W_start);
    sel.W_end = backward(pg, sel.W_end);
    PgLine line = get_short_line(pg, sel.W_start, list_width(w));
    window(w.w_left + 1, w.w_top + 1, w.w_right - 1, w.w_bottom);
    gotoxy(1, 1);
    cputs(line.text.data());
    list_window(w);
}

void PgDn(const Window& w, Pager& pg, Selection& sel, const char* search)
{
    if (sel.W_end >= pg.F_end) {
        sel.select = w.n_lines;
        return;
    }
    for (int i = 0; i < w.n_lines; ++i) {
        sel.W_start = forward(pg, sel.W_start);
        sel.W_end = forward(pg, sel.W_end);
        if (sel.W_end >= pg.F_end)
            break;
    }
    refresh_window(w, pg, sel, search);
}

void PgUp(const Window& w, Pager& pg, Selection& sel, const char* search)
{
    if (sel.W_start <= 0) {
        sel.select = 1;
        return;
    }
    for (int i = 0; i < w.n_lines; ++i)
        sel.W_start = backward(pg, sel.W_start);
    refresh_window(w, pg, sel, search);
}

void cPgUp(const Window& w, Pager& pg, Selection& sel, const char* search)
{
    sel.W_start = 0;
    sel.select = 1;
    refresh_window(w, pg, sel, search);
}

void cPgDn(const Window& w, Pager& pg, Selection& sel, const char* search)
{
    sel.W_start = pg.F_end;
    for (int i = 0; i < w.n_lines; ++i)
        sel.W_start = backward(pg, sel.W_start);
    sel.select = w.n_lines;
    refresh_window(w, pg, sel, search);
}

void mark_select(const Window& w, int row)
{
    ConCell cells[CON_MAX_COLS];
    if (!sc_row_cells(w, row, w.w_right, cells))
        return;
    int n = w.w_right - w.w_left + 1;
    for (int i = 1; i < n - 1; ++i)
        cells[i].attr = sc_attr(w.textc, w.selectc);
    if (w.selectc >= 0)
        puttext(w.w_left, w.w_top + row, w.w_right, w.w_top + row, cells);
}

void deselect(const Window& w, const Selection& sel)
{
    ConCell cells[CON_MAX_COLS];
    if (!sc_row_cells(w, sel.select, w.w_right - 1, cells))
        return;
    int n = w.w_right - w.w_left;
    for (int i = 1; i < n; ++i)
        cells[i].attr = sc_attr(w.backc, w.textc);
    puttext(w.w_left, w.w_top + sel.select, w.w_right - 1, w.w_top + sel.select, cells);
}

}  // namespace tl
