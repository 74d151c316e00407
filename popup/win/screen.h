// The display as the pop-up sees it: the video state of the interrupted
// program, the whole-screen save and restore, the framed window with its
// title, header and footer, the list of lines, the cursor shape and the
// speaker signals. Everything is drawn on the console.
#pragma once

namespace tl {

// Video state: read, and given back after the pop-up.
void GetVideoMode();
void SaveCursor();
void RestoreCursor();
// Makes the console ready for the pop-up: colour text, the whole screen
// as its window.
void fixrows();

// 0 hides the cursor, 1 underline, 2 block.
void cursor(int shape);

// Nonzero: saves the whole screen and the cursor. Zero: puts them back (the
// cells only while AltX is 0) with the whole screen as the window.
void Screen(int save);

// Draws the frame and the title, clears the list area, sets n_lines; leaves
// the list area as the console's window.
void create_window();
// Redraws header, footer and every list row from W_start (lowered to Last_W
// first) and sets W_end; leaves the list area as the console's window.
void refresh_window();

// A word for the header, shown before the find text by the next
// refresh_window only ("Nothing found").
void header_note(const char* note);

// The console windows the pop-up draws in.
void list_window();

// 2: a falling two-tone (refused link or paste); 3: a low tone (a file that
// cannot be opened).
void beep(int kind);

}  // namespace tl
