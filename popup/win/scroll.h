// Moving the window over the data file and the selection bar within it.
// Every operation expects the list area to be the console's window and
// leaves it so; the pop-up loop removes the bar before calling them.
#pragma once

namespace tl {

// One line down or up the file: the list moves with a line delete or
// insert, and only the line that comes into view is written.
void go_down();
void go_up();
// A window's height on or back; at the end (top) of the file only the bar
// moves, to the last row (row 1).
void PgDn();
void PgUp();
// The last full window with the bar on the last row; the top of the file
// with the bar on row 1.
void cPgDn();
void cPgUp();

// The bar on list row `row` (no change without a bar), and back to the
// normal colours on row `select`: only colour bytes are rewritten.
void mark_select(int row);
void deselect();

}  // namespace tl
