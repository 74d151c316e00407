// The text console: the terminal's size in cells of (character, attribute), a current window,
// a text attribute and a cursor, as the PC's video memory and its console
// library offered them. Every operation works on this memory and nothing
// else; the renderer shows it on the real terminal.
//
// A cell holds one Unicode character, as a UTF-8 terminal shows it: a wide
// character (East Asian wide, emoji) fills two cells, the second holding
// CON_RIGHT_HALF; combining marks are kept with their base, as a number in
// the cell that names the list of them in a table of the console's own
// (con_marks gives them back), so that a cell stays eight bytes. Text
// written to the console is UTF-8; a byte that is not part of valid UTF-8 is
// the character of its CP437 glyph. The controls that cputs does not act on
// stay in their cells as code points below 32 and show as their PC glyphs.
//
// Coordinates are 1-based. window(), gettext() and puttext() take screen
// coordinates; gotoxy(), wherex() and wherey() are relative to the window.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tl {

// The screen is the terminal's, from 16 x 4 up to CON_MAX_COLS x
// CON_MAX_ROWS cells; 80 x 25 until it is told otherwise.
constexpr int CON_COLS = 80;
constexpr int CON_ROWS = 25;
constexpr int CON_MIN_COLS = 16, CON_MIN_ROWS = 4;
constexpr int CON_MAX_COLS = 255, CON_MAX_ROWS = 255;

// What one cell keeps after its character: combining marks, and the rest
// of a grapheme cluster (joiners, selectors, the other characters of an
// emoji sequence); further ones are dropped.
constexpr int CON_MARKS = 8;
// The second cell of a wide character (not a code point).
constexpr char32_t CON_RIGHT_HALF = 0x110000;

struct ConCell {
    char32_t ch = ' ';
    uint8_t attr = 0x07;
    uint16_t marks = 0;  // the combining marks on ch (see con_marks); 0: none
    bool operator==(const ConCell&) const = default;
};

// The combining marks of a cell, in order: for (char32_t m : con_marks(c)).
struct ConMarks {
    char32_t m[CON_MARKS] = {};
    int n = 0;
    const char32_t* begin() const { return m; }
    const char32_t* end() const { return m + n; }
    char32_t operator[](int i) const { return i < n ? m[i] : 0; }
};
ConMarks con_marks(const ConCell& c);
// Gives c the marks m[0..n) (at most CON_MARKS are kept). Equal lists get
// equal numbers, so cells compare by their marks too. Once the table is
// full (65535 lists), a new list is dropped and c keeps its old marks.
void con_set_marks(ConCell& c, const char32_t* m, int n);

// Cells of a screen of up to CON_MAX_ROWS rows of CON_MAX_COLS: row r is
// grid[r], a row pointer. Rows are made when first asked for, so that a
// small terminal costs little; whoever sets a size asks for its rows first
// (reserve_rows), since making rows moves them.
template <class T>
class ConGrid {
public:
    ConGrid() = default;
    ConGrid(const ConGrid& o) : cells_(o.cells_), data_(cells_.data()), rows_(o.rows_) {}
    ConGrid& operator=(const ConGrid& o)
    {
        cells_ = o.cells_;
        data_ = cells_.data();
        rows_ = o.rows_;
        return *this;
    }
    T* operator[](int r) { return row(r); }
    const T* operator[](int r) const { return row(r); }
    void reserve_rows(int n) const
    {
        if (n > rows_) [[unlikely]]
            grow(n);
    }
    // Every cell made so far.
    template <class F>
    void for_each(F f)
    {
        for (T& c : cells_)
            f(c);
    }
    bool operator==(const ConGrid& o) const
    {
        reserve_rows(o.rows_);
        o.reserve_rows(rows_);
        return cells_ == o.cells_;
    }

private:
    // Every cell access comes here: the common case is one compare and an
    // add, with the growing kept out of line.
    T* row(int r) const
    {
        reserve_rows(r + 1);
        return data_ + static_cast<size_t>(r) * CON_MAX_COLS;
    }
    __attribute__((noinline)) void grow(int n) const
    {
        rows_ = std::min(std::max(n, CON_ROWS), CON_MAX_ROWS);
        cells_.resize(static_cast<size_t>(rows_) * CON_MAX_COLS);
        data_ = cells_.data();
    }
    mutable std::vector<T> cells_;
    mutable T* data_ = nullptr;
    mutable int rows_ = 0;
};

struct Console {
    ConGrid<ConCell> cells;
    int cols = CON_COLS, rows = CON_ROWS;                        // the screen's size
    int left = 1, top = 1, right = CON_COLS, bottom = CON_ROWS;  // current window
    int x = 1, y = 1;                                            // cursor, screen coordinates
    uint8_t attr = 0x07;                                         // text attribute for later output
    // Cursor shape as the BIOS keeps it: start and end scan lines; a start
    // line with bit 5 set hides the cursor.
    uint8_t cur_start = 6, cur_end = 7;
    unsigned bells = 0;  // bells written, for the renderer to sound
};

extern Console con;

// Blank screen, whole-screen window, light grey on black, cursor home.
void con_reset();
// The screen's size, brought into 16 x 4 .. 255 x 255; a new size is a
// blank screen (con_reset). Tests and the pop-up's start set it.
void con_set_size(int cols, int rows);

// The console library's own operations.
void window(int left, int top, int right, int bottom);
void textcolor(int c);
void textbackground(int c);
void clrscr();
void clreol();
void gotoxy(int x, int y);
void cputs(const char* s);
// Plain texts and "%.*s" are the formats in use; anything vsnprintf knows works.
int cprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int wherex();
int wherey();
// The rectangle row by row, whole cells (character, marks, attribute), so
// that what is put back is exactly what was taken. Rectangles outside the
// screen are refused (result 0), as the library did. A wide character cut
// in two by the edge of what is put becomes a blank.
int gettext(int left, int top, int right, int bottom, ConCell* buf);
int puttext(int left, int top, int right, int bottom, const ConCell* buf);
void delline();
void insline();
// Text mode as a pop-up starts it: the whole screen as the window, light
// grey on black.
void textmode();

// Whether a cell is the first of a wide character's two.
bool con_wide(const ConCell& c);

// Cursor through the BIOS video services (page 0 only).
void con_set_cursor_shape(uint8_t start, uint8_t end);

}  // namespace tl
