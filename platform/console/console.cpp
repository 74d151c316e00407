// The console keeps the whole screen in memory. Output wraps eagerly: the
// cell after the window's right edge is the next row's first, and a row below
// the window scrolls it, exactly as the PC console library did. The pop-up
// relies on that, writing full-width lines in a window one column wider.
//
// A wide character is a pair of cells that only ever exists whole: writing
// over either half, or cutting the pair at a window's edge when rows move,
// leaves the other half a blank, as a terminal does.
#include "platform/console/console.h"

#include <array>
#include <algorithm>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/text.h"

namespace tl {

Console con;

namespace {

void con_clear(int cols, int rows)
{
    // Rows beyond the new size keep what they held: nothing shows them.
    con.cells.reserve_rows(rows);
    for (int r = 0; r < std::max(rows, con.rows); ++r)
        for (int c = 0; c < CON_MAX_COLS; ++c)
            con.cells[r][c] = ConCell{};
    con.cols = cols;
    con.rows = rows;
    con.left = con.top = 1;
    con.right = cols;
    con.bottom = rows;
    con.x = con.y = 1;
    con.attr = 0x07;
    con.cur_start = 6;
    con.cur_end = 7;
    con.bells = 0;
}

}  // namespace

void con_reset() { con_clear(CON_COLS, CON_ROWS); }

void con_set_size(int cols, int rows)
{
    con_clear(std::clamp(cols, CON_MIN_COLS, CON_MAX_COLS), std::clamp(rows, CON_MIN_ROWS, CON_MAX_ROWS));
}

int con_cluster_width(const ConCell& c);

bool con_wide(const ConCell& c)
{
    // Nothing below U+1100 is wide on its own: most cells never ask the
    // tables. A cell with marks holds a whole cluster, which may be.
    if (c.marks == 0)
        return c.ch >= 0x1100 && c.ch != CON_RIGHT_HALF && u8_width(c.ch) == 2;
    return c.ch != CON_RIGHT_HALF && con_cluster_width(c) == 2;
}

// The cluster a cell holds: its character and marks.
static int con_cluster(const ConCell& c, char32_t* cps);

int con_cluster_width(const ConCell& c)
{
    char32_t cps[1 + CON_MARKS];
    return u8_cluster_width(cps, con_cluster(c, cps));
}

namespace {

// The lists of combining marks cells name; entry 0 is the empty list.
using ConMarkList = std::array<char32_t, CON_MARKS>;
std::vector<ConMarkList> con_mark_lists(1);
std::map<ConMarkList, uint16_t> con_mark_ids;

}  // namespace

static int con_cluster(const ConCell& c, char32_t* cps)
{
    int n = 0;
    cps[n++] = c.ch;
    for (char32_t m : con_marks(c))
        cps[n++] = m;
    return n;
}

ConMarks con_marks(const ConCell& c)
{
    ConMarks out;
    if (c.marks == 0 || c.marks >= con_mark_lists.size())
        return out;
    const ConMarkList& l = con_mark_lists[c.marks];
    while (out.n < CON_MARKS && l[static_cast<size_t>(out.n)] != 0) {
        out.m[out.n] = l[static_cast<size_t>(out.n)];
        ++out.n;
    }
    return out;
}

void con_set_marks(ConCell& c, const char32_t* m, int n)
{
    ConMarkList l{};
    for (int i = 0; i < n && i < CON_MARKS; ++i)
        l[static_cast<size_t>(i)] = m[i];
    if (l[0] == 0) {
        c.marks = 0;
        return;
    }
    auto it = con_mark_ids.find(l);
    if (it != con_mark_ids.end()) {
        c.marks = it->second;
        return;
    }
    if (con_mark_lists.size() > 0xFFFF)
        return;
    auto id = static_cast<uint16_t>(con_mark_lists.size());
    con_mark_lists.push_back(l);
    con_mark_ids.emplace(l, id);
    c.marks = id;
}

namespace {

ConCell con_blank_of(const ConCell& c) { return ConCell{' ', c.attr}; }

// The cells of a row on either side of the boundary before column i
// (0-based): a half without its other half becomes a blank.
void con_mend_at(ConCell* row, int i)
{
    if (i < con.cols && row[i].ch == CON_RIGHT_HALF && (i == 0 || !con_wide(row[i - 1])))
        row[i] = con_blank_of(row[i]);
    if (i > 0 && con_wide(row[i - 1]) && (i == con.cols || row[i].ch != CON_RIGHT_HALF))
        row[i - 1] = con_blank_of(row[i - 1]);
}

// Row r (1-based) after its columns from..to were blanked or moved as a
// whole: only at their edges can a pair have been cut.
void con_mend_edges(int r, int from, int to)
{
    ConCell* row = con.cells[r - 1];
    con_mend_at(row, from - 1);
    con_mend_at(row, to);
}

// Row r after cells from..to were put from outside: every pair in them and
// at their edges.
void con_mend_span(int r, int from, int to)
{
    ConCell* row = con.cells[r - 1];
    for (int i = from - 1; i <= to; ++i)
        con_mend_at(row, i);
}

// Cell (r, c), 0-based, is about to be overwritten: the other half of a
// wide character it is part of goes.
inline __attribute__((always_inline)) void con_break_pair(int r, int c)
{
    ConCell* row = con.cells[r];
    if (row[c].ch == CON_RIGHT_HALF && c > 0)
        row[c - 1] = con_blank_of(row[c - 1]);
    else if (c + 1 < con.cols && row[c + 1].ch == CON_RIGHT_HALF)
        row[c + 1] = con_blank_of(row[c + 1]);
}

}  // namespace

static bool con_valid_rect(int l, int t, int r, int b)
{
    return l >= 1 && t >= 1 && r <= con.cols && b <= con.rows && l <= r && t <= b;
}

static void con_blank_row(int row, int from, int to)
{
    ConCell* cells = con.cells[row - 1];
    if (from <= to)
        std::fill(cells + from - 1, cells + to, ConCell{' ', con.attr});
    con_mend_edges(row, from, to);
}

// Moves the rows top..bottom-1 of the window up by one and blanks the last.
static void con_scroll_up(int top)
{
    for (int r = top; r < con.bottom; ++r) {
        std::copy(con.cells[r] + con.left - 1, con.cells[r] + con.right, con.cells[r - 1] + con.left - 1);
        con_mend_edges(r, con.left, con.right);
    }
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

static inline __attribute__((always_inline)) void con_advance()
{
    if (++con.x > con.right) {
        con.x = con.left;
        con_line_feed();
    }
}

// The cell the last character went to, for the combining marks after it;
// row -1 when the cursor has moved since. The last code point put there
// and the cluster rule's state decide what joins it.
static int con_last_r = -1, con_last_c = 0;
static char32_t con_last_cp = 0;
static int32_t con_gstate = 0;

// ch joins the cluster in the last cell. It may make a narrow one wide (a
// selector 16, a second regional indicator) where the next cell is free
// on the row; a change the cell cannot take leaves ch out.
static void con_join(char32_t ch)
{
    int r = con_last_r, c = con_last_c;
    ConCell& cell = con.cells[r][c];
    ConMarks have = con_marks(cell);
    if (have.n >= CON_MARKS)
        return;
    ConCell grown = cell;
    have.m[have.n++] = ch;
    con_set_marks(grown, have.m, have.n);
    bool was = con_wide(cell), now = con_wide(grown);
    if (was == now) {
        cell = grown;
        return;
    }
    bool room = now && c + 1 < con.right && con.y - 1 == r && con.x - 1 == c + 1;
    if (!room)
        return;
    con_break_pair(r, c + 1);
    cell = grown;
    con.cells[r][c + 1] = ConCell{CON_RIGHT_HALF, cell.attr};
    con_advance();
}

static void con_add_mark(char32_t cp)
{
    int r = con_last_r, c = con_last_c;
    if (r < 0) {
        // A mark at the start of a text goes on the character left of the
        // cursor, if the row has one.
        r = con.y - 1;
        c = con.x - 2;
        if (c >= 0 && con.cells[r][c].ch == CON_RIGHT_HALF)
            --c;
        if (c < con.left - 1)
            return;
    }
    ConCell& cell = con.cells[r][c];
    ConMarks have = con_marks(cell);
    if (have.n >= CON_MARKS)
        return;
    have.m[have.n++] = cp;
    con_set_marks(cell, have.m, have.n);
}

static void con_put(char32_t ch, bool may_join = true)
{
    switch (ch) {
    case 7:
        ++con.bells;
        return;
    case 8:
        if (con.x > con.left)
            --con.x;
        con_last_r = -1;
        return;
    case 10:
        con_line_feed();
        con_last_r = -1;
        return;
    case 13:
        con.x = con.left;
        con_last_r = -1;
        return;
    default:
        break;
    }
    if (ch >= 0x80 && may_join && con_last_r >= 0 && u8_joins(con_last_cp, ch, &con_gstate)) {
        con_join(ch);
        con_last_cp = ch;
        return;
    }
    con_gstate = 0;
    con_last_cp = may_join ? ch : 0x20;
    // Printable ASCII, most of what is written, never asks the tables.
    int w = ch >= 0x20 && ch < 0x7F ? 1 : u8_width(ch);
    if (w == 0) {
        con_add_mark(ch);
        return;
    }
    if (w == 2 && con.x == con.right) {
        // No room for both halves: the row ends in a blank, as on a
        // terminal, and the character goes to the next one; a window one
        // column wide shows a blank for it.
        bool narrow = con.left == con.right;
        con_break_pair(con.y - 1, con.x - 1);
        con.cells[con.y - 1][con.x - 1] = ConCell{' ', con.attr};
        con_advance();
        if (narrow) {
            con_last_r = -1;
            return;
        }
    }
    int r = con.y - 1, c = con.x - 1;
    con_break_pair(r, c);
    con.cells[r][c] = ConCell{ch, con.attr};
    con_last_r = r;
    con_last_c = c;
    if (w == 2) {
        con_break_pair(r, c + 1);
        con.cells[r][c + 1] = ConCell{CON_RIGHT_HALF, con.attr};
        con_advance();
    }
    con_advance();
}

void cputs(const char* s)
{
    con_last_r = -1;
    std::string_view text(s);
    for (size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b < 0x7F) {
            // Printable ASCII, most of what is written: one cell a byte,
            // the part of a run that fits the row at once.
            size_t end = i + 1;
            while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x20 &&
                   static_cast<unsigned char>(text[end]) < 0x7F)
                ++end;
            while (i < end) {
                int r = con.y - 1, c0 = con.x - 1, cols = con.cols;
                int n = static_cast<int>(
                    std::min<size_t>(end - i, static_cast<size_t>(std::max(1, con.right - con.x + 1))));
                uint8_t attr = con.attr;
                ConCell* row = con.cells[r];
                const char* from = text.data() + i;
                for (int k = 0; k < n; ++k) {
                    int c = c0 + k;
                    if (row[c].ch == CON_RIGHT_HALF || (c + 1 < cols && row[c + 1].ch == CON_RIGHT_HALF))
                        con_break_pair(r, c);
                    row[c] = ConCell{static_cast<unsigned char>(from[k]), attr};
                }
                con_last_r = r;
                con_last_c = c0 + n - 1;
                con_last_cp = static_cast<unsigned char>(from[n - 1]);
                con_gstate = 0;
                con.x += n - 1;
                con_advance();
                i += static_cast<size_t>(n);
            }
            continue;
        }
        if (b < 0x80) {
            con_put(b);
            ++i;
            continue;
        }
        U8Char c = u8_next(text, i);
        con_put(c.cp, !c.legacy);
        i += static_cast<size_t>(c.len);
    }
    con_last_r = -1;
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

int gettext(int left, int top, int right, int bottom, ConCell* buf)
{
    if (!con_valid_rect(left, top, right, bottom))
        return 0;
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c)
            *buf++ = con.cells[r - 1][c - 1];
    return 1;
}

int puttext(int left, int top, int right, int bottom, const ConCell* buf)
{
    if (!con_valid_rect(left, top, right, bottom))
        return 0;
    for (int r = top; r <= bottom; ++r) {
        for (int c = left; c <= right; ++c)
            con.cells[r - 1][c - 1] = *buf++;
        con_mend_span(r, left, right);
    }
    return 1;
}

void delline() { con_scroll_up(con.y); }

void insline()
{
    for (int r = con.bottom; r > con.y; --r) {
        for (int c = con.left; c <= con.right; ++c)
            con.cells[r - 1][c - 1] = con.cells[r - 2][c - 1];
        con_mend_edges(r, con.left, con.right);
    }
    con_blank_row(con.y, con.left, con.right);
}

// Renews the console's own settings and leaves the screen as it is.
void textmode()
{
    con.left = 1;
    con.top = 1;
    con.right = con.cols;
    con.bottom = con.rows;
    con.attr = 0x07;
}

void con_set_cursor_shape(uint8_t start, uint8_t end)
{
    con.cur_start = start;
    con.cur_end = end;
}

}  // namespace tl
