// The text console: 80 x 25 cells of (character, attribute), a current window,
// a text attribute and a cursor, as the PC's video memory and its console
// library offered them. Every operation works on this memory and nothing
// else; the renderer shows it on the real terminal.
//
// Coordinates are 1-based. window(), gettext() and puttext() take screen
// coordinates; gotoxy(), wherex() and wherey() are relative to the window.
#pragma once

#include <cstdint>

namespace tl {

constexpr int CON_COLS = 80;
constexpr int CON_ROWS = 25;

struct ConCell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
    bool operator==(const ConCell&) const = default;
};

struct Console {
    ConCell cells[CON_ROWS][CON_COLS];
    int left = 1, top = 1, right = CON_COLS, bottom = CON_ROWS;  // current window
    int x = 1, y = 1;          // cursor, screen coordinates
    uint8_t attr = 0x07;       // text attribute for later output
    // Cursor shape as the BIOS keeps it: start and end scan lines; a start
    // line with bit 5 set hides the cursor.
    uint8_t cur_start = 6, cur_end = 7;
    unsigned bells = 0;        // bells written, for the renderer to sound
};

extern Console con;

// Blank screen, whole-screen window, light grey on black, cursor home.
void con_reset();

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
// The rectangle row by row, two bytes a cell: character, then attribute.
// Rectangles outside the screen are refused (result 0), as the library did.
int gettext(int left, int top, int right, int bottom, void* buf);
int puttext(int left, int top, int right, int bottom, const void* buf);
void delline();
void insline();
void textmode(int mode);

// Cursor through the BIOS video services (page 0 only).
void con_set_cursor_shape(uint8_t start, uint8_t end);

}  // namespace tl
