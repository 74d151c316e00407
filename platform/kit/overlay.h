// Drawing over the child's screen: the pop-up gets the shadow's picture of
// the screen as its console and as the renderer's underlay, and afterwards
// the terminal is given back exactly as the child left it: its cells, its
// modes, its cursor and its pen. A window the pop-up leaves on the screen
// becomes part of the child's screen.
#pragma once

#include <string>

#include "platform/console/console.h"
#include "platform/console/render.h"
#include "platform/kit/otrk.h"

namespace tl {

// Before a pop-up over a terminal of rows x cols: the console and the
// underlay from the shadow, and in `out` the bytes that put the child's
// modes out of the pop-up's way.
void overlay_begin(int rows, int cols, std::string& out);
// The terminal was resized while the pop-up runs (the shadow already has the
// new size): the console and the underlay are taken again from the shadow.
// The child's modes stay out of the way as they were put.
void overlay_resize(int rows, int cols);
// The underlay for the renderer while the pop-up runs.
const RendUnderlay* overlay_underlay();
// After the pop-up (the renderer detached): what is left on the console
// goes into the shadow, and `out` gets the bytes that draw again what the
// pop-up drew over and give the child its terminal state back.
void overlay_end(std::string& out);

// The pieces, on their own for tests.

// Copies the top-left cells of the shadow, as many as the console has, into
// the console (their characters, combining marks and wide halves; the
// nearest PC colours) and describes each of them exactly in the underlay.
// Cells beyond the shadow are blank.
void overlay_snapshot(Console& c, RendUnderlay& u);
// The terminal state the child left, from the tracker's modes and the
// shadow's cursor and pen.
void overlay_restore_bytes(const OtrkModes& m, std::string& out);
// Bytes that draw these console cells exactly as the renderer draws them
// (its colours, blink too), for writing the pop-up's window into the shadow.
void overlay_draw_cells(const Console& c, const bool mask[CON_MAX_ROWS][CON_MAX_COLS], std::string& out);
// Bytes that clear rows [from, to) of the terminal and draw them again from
// the shadow, every column, leaving cells that nothing was written to
// untouched, so that the terminal ends exactly as the child left it.
void overlay_redraw_rows(int from, int to, std::string& out);
// The same for columns [from, to) of one row only.
void overlay_redraw_span(int row, int from, int to, std::string& out);

}  // namespace tl
