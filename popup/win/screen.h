// The display as the pop-up sees it: the cursor of the interrupted program,
// the whole-screen save and restore, the framed window with its title,
// header and footer, the list of lines, the cursor shape and the speaker
// signals. Everything is drawn on the console.
#pragma once

#include <cstdint>

#include "popup/win/model.h"

namespace tl {

// The interrupted program's cursor: place and shape, given back after the
// pop-up.
struct SavedCursor {
    int x = 1, y = 1;
    uint8_t start = 6, end = 7;
};
[[nodiscard]] SavedCursor SaveCursor();
void RestoreCursor(const SavedCursor& c);

// Makes the console ready for the pop-up: the whole screen as its window.
void fixrows();

enum class CursorShape { hidden, underline, block };
void cursor(CursorShape shape);

enum class ScreenOp {
    save,         // the whole screen and the cursor
    restore,      // both put back, the whole screen as the window
    keep_window,  // only the cursor and the window: the pop-up stays visible
};
void Screen(ScreenOp op);

// Draws the frame and the title, clears the list area, sets n_lines; leaves
// the list area as the console's window.
void create_window(Window& w);

// Redraws header (`search` after "Find: "), footer and every list row from
// W_start (lowered to Last_W first) and sets W_end; leaves the list area as
// the console's window.
void refresh_window(const Window& w, Pager& pg, Selection& sel, const char* search);

// A word for the header, shown before the find text by the next
// refresh_window only ("Nothing found").
void header_note(const char* note);

// The list area as the console's window.
void list_window(const Window& w);

// The list area's width in columns.
[[nodiscard]] inline int list_width(const Window& w) { return w.w_right - w.w_left - 1; }

enum class Tone {
    refused,  // a falling two-tone: a link, paste or value refused
    low,      // a file that cannot be opened
};
void beep(Tone tone);

// Works out Last_W and max_select for a window of n_lines rows over the
// pager's file (after it was opened, or the window changed its height).
void fit_window(Pager& pg, Selection& sel, int n_lines);

// Opens path as the pop-up's data file, the window at its first line, and
// says why when it cannot ("Out of Memory!", or the low tone). False then;
// the pager reads as an empty file. Clears the console's current window.
bool open_shown(Popup& p, const char* path);

// The window moved or changed its size: the screen under it comes back and
// it is drawn anew. The last full window and the rows that can be selected
// follow the new height, so the bar stays on the file's lines and inside
// the window, and the end of the file can still be shown.
void window_reshaped(Popup& p);

// The terminal was resized with the pop-up open (the loop, or a field of it
// waiting for a key) and the console already has its new size and the
// screen under the window: that screen is kept for the end, and the window
// is fitted to it as when a pop-up starts, then drawn whole. The help's full
// screen is fitted like any window. A field is the caller's to draw again.
void popup_resized(Popup& p);

}  // namespace tl
