// Scrolling by one line moves the list with the console's line delete or
// insert and writes only the line that comes into view, so the terminal is
// sent one line and a scroll, not a window. Paging and the jumps redraw.
// The bar is a change of colour bytes on one row; its text is never written.
#include "popup/win/scroll.h"

#include <cstdint>

#include "platform/console/console.h"
#include "popup/win/paging.h"
#include "popup/win/screen.h"
#include "popup/win/state.h"

namespace tl {

namespace {

// List row `row` as cells, frame cells included; false when it is not a
// list row of the window on the screen.
bool sc_row_cells(int row, int right, ConCell* cells)
{
    if (row < 1 || row > st.n_lines)
        return false;
    return gettext(st.w_left, st.w_top + row, right, st.w_top + row, cells) != 0;
}

uint8_t sc_attr(int fg, int bg) { return static_cast<uint8_t>((bg * 16 + fg) & 0x7F); }

}  // namespace

void go_down()
{
    if (st.W_end >= st.F_end)
        return;
    gotoxy(1, 1);
    delline();
    st.W_start = forward(st.W_start);
    st.W_end = get_short_line(st.W_end);
    window(st.w_left + 1, st.w_top + 1, st.w_right, st.w_bottom);
    gotoxy(1, st.n_lines);
    cputs(st.line_buf);
    list_window();
}

void go_up()
{
    if (st.W_start <= 0)
        return;
    list_window();
    gotoxy(1, 1);
    insline();
    st.W_start = backward(st.W_start);
    st.W_end = backward(st.W_end);
    get_short_line(st.W_start);
    window(st.w_left + 1, st.w_top + 1, st.w_right - 1, st.w_bottom);
    gotoxy(1, 1);
    cputs(st.line_buf);
    list_window();
}

void PgDn()
{
    if (st.W_end >= st.F_end) {
        st.select = st.n_lines;
        return;
    }
    for (int i = 0; i < st.n_lines; ++i) {
        st.W_start = forward(st.W_start);
        st.W_end = forward(st.W_end);
        if (st.W_end >= st.F_end)
            break;
    }
    refresh_window();
}

void PgUp()
{
    if (st.W_start <= 0) {
        st.select = 1;
        return;
    }
    for (int i = 0; i < st.n_lines; ++i)
        st.W_start = backward(st.W_start);
    refresh_window();
}

void cPgUp()
{
    st.W_start = 0;
    st.select = 1;
    refresh_window();
}

void cPgDn()
{
    st.W_start = st.F_end;
    for (int i = 0; i < st.n_lines; ++i)
        st.W_start = backward(st.W_start);
    st.select = st.n_lines;
    refresh_window();
}

void mark_select(int row)
{
    ConCell cells[CON_MAX_COLS];
    if (!sc_row_cells(row, st.w_right, cells))
        return;
    int n = st.w_right - st.w_left + 1;
    for (int i = 1; i < n - 1; ++i)
        cells[i].attr = sc_attr(st.textc, st.selectc);
    if (st.selectc >= 0)
        puttext(st.w_left, st.w_top + row, st.w_right, st.w_top + row, cells);
}

void deselect()
{
    ConCell cells[CON_MAX_COLS];
    if (!sc_row_cells(st.select, st.w_right - 1, cells))
        return;
    int n = st.w_right - st.w_left;
    for (int i = 1; i < n; ++i)
        cells[i].attr = sc_attr(st.backc, st.textc);
    puttext(st.w_left, st.w_top + st.select, st.w_right - 1, st.w_top + st.select, cells);
}

}  // namespace tl
