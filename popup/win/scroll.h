// Moving the window over the data file and the selection bar within it.
// Every operation expects the list area to be the console's window and
// leaves it so; the pop-up loop removes the bar before calling them.
#pragma once

#include "popup/win/model.h"

namespace tl {

// One line down or up the file: the list moves with a line delete or
// insert, and only the line that comes into view is written.
void go_down(const Window& w, Pager& pg, Selection& sel);
void go_up(const Window& w, Pager& pg, Selection& sel);

// A window's height on or back; at the end (top) of the file only the bar
// moves, to the last row (row 1). The header shows `search`.
void PgDn(const Window& w, Pager& pg, Selection& sel, const char* search);
void PgUp(const Window& w, Pager& pg, Selection& sel, const char* search);

// The last full window with the bar on the last row; the top of the file
// with the bar on row 1.
void cPgDn(const Window& w, Pager& pg, Selection& sel, const char* search);
void cPgUp(const Window& w, Pager& pg, Selection& sel, const char* search);

// The bar on list row `row` (no change without a bar), and back to the
// normal colours on row `select`: only colour bytes are rewritten.
void mark_select(const Window& w, int row);
void deselect(const Window& w, const Selection& sel);

}  // namespace tl
