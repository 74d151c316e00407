// The console keeps the whole screen in memory. Output wraps eagerly: the
// cell after the window's right edge is the next row's first, and a row below
// the window scrolls it, exactly as the PC console library did. The pop-up
// relies on that, writing full-width lines in a window one column wider.
#include "platform/console/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace tl {

Console con;

void con_reset() { con = Console{}; }

static bool con_valid_rect(int l, int t, int r, int b)
{
    return l >= 1 && t >= 1 && r <= CON_COLS && b <= CON_ROWS && l <= r && t <= b;
}

static void con_blank_row(int row, int from, int to)
{
    for (int c = from; c <= to; ++c)
        con.cells[row - 1][c - 1] = ConCell{' ', con.attr};
}

// Moves the rows top..bottom-1 of the window up by one and blanks the last.
static void con_scroll_up(int top)
{
    for (int r = top; r < con.bottom; ++r)
        for (int c = con.left; c <= con.right; ++c)
            con.cells[r - 1][c - 1] = con.cells[r][c - 1];
    con_blank_row(con.bottom, con.left, con.right);
}

void window(int left, int top, int right, int bottom)
{
    if (!con_valid_rect(left, top, right, bottom))
        return;
    con.left = left;
    con.top = top;
    con.right = right;
    con.bottom = bottom;
    con.x = left;
    con.y = top;
}

void textcolor(int c) { con.attr = static_cast<uint8_t>((con.attr & 0x70) | (c & 0x8F)); }

void textbackground(int c) { con.attr = static_cast<uint8_t>((con.attr & 0x8F) | ((c & 7) << 4)); }

void clrscr()
{
    for (int r = con.top; r <= con.bottom; ++r)
        con_blank_row(r, con.left, con.right);
    con.x = con.left;
    con.y = con.top;
}

void clreol()
{
    if (con.y >= con.top && con.y <= con.bottom)
        con_blank_row(con.y, con.x, con.right);
}

void gotoxy(int x, int y)
{
    int sx = con.left + x - 1, sy = con.top + y - 1;
    if (x < 1 || y < 1 || sx > con.right || sy > con.bottom)
        return;
    con.x = sx;
    con.y = sy;
}

static void con_line_feed()
{
    if (++con.y > con.bottom) {
        con.y = con.bottom;
        con_scroll_up(con.top);
    }
}

static void con_put(uint8_t ch)
{
    switch (ch) {
    case 7:
        ++con.bells;
        return;
    case 8:
        if (con.x > con.left)
            --con.x;
        return;
    case 10:
        con_line_feed();
        return;
    case 13:
        con.x = con.left;
        return;
    default:
        break;
    }
    con.cells[con.y - 1][con.x - 1] = ConCell{ch, con.attr};
    if (++con.x > con.right) {
        con.x = con.left;
        con_line_feed();
    }
}

void cputs(const char* s)
{
    for (; *s; ++s)
        con_put(static_cast<uint8_t>(*s));
}

int cprintf(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n < 0) {
        va_end(ap2);
        return n;
    }
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, ap2);
    va_end(ap2);
    out.resize(static_cast<size_t>(n));
    cputs(out.c_str());
    return n;
}

int wherex() { return con.x - con.left + 1; }

int wherey() { return con.y - con.top + 1; }

int gettext(int left, int top, int right, int bottom, void* buf)
{
    if (!con_valid_rect(left, top, right, bottom))
        return 0;
    auto* p = static_cast<uint8_t*>(buf);
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) {
            *p++ = con.cells[r - 1][c - 1].ch;
            *p++ = con.cells[r - 1][c - 1].attr;
        }
    return 1;
}

int puttext(int left, int top, int right, int bottom, const void* buf)
{
    if (!con_valid_rect(left, top, right, bottom))
        return 0;
    auto* p = static_cast<const uint8_t*>(buf);
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) {
            con.cells[r - 1][c - 1].ch = *p++;
            con.cells[r - 1][c - 1].attr = *p++;
        }
    return 1;
}

void delline()
{
    con_scroll_up(con.y);
}

void insline()
{
    for (int r = con.bottom; r > con.y; --r)
        for (int c = con.left; c <= con.right; ++c)
            con.cells[r - 1][c - 1] = con.cells[r - 2][c - 1];
    con_blank_row(con.y, con.left, con.right);
}

// One video mode exists here (80 x 25 colour text); choosing it renews the
// console's own settings and leaves the screen as it is.
void textmode(int)
{
    con.left = 1;
    con.top = 1;
    con.right = CON_COLS;
    con.bottom = CON_ROWS;
    con.attr = 0x07;
}

void con_set_cursor_shape(uint8_t start, uint8_t end)
{
    con.cur_start = start;
    con.cur_end = end;
}

}  // namespace tl
