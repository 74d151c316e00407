// The shadow: a libvterm screen fed with everything the child writes, so the
// kit always knows what the real terminal shows. Its answers to terminal
// queries are dropped: the real terminal answers the child itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <vterm.h>

#include "platform/console/console.h"
#include "platform/kit/otrk.h"
#include "platform/console/render.h"

namespace tl {

void shadow_init(int rows, int cols);
void shadow_free();
void shadow_feed(const char* data, size_t n);
void shadow_resize(int rows, int cols);
void shadow_size(int* rows, int* cols);
// Whether everything fed so far ends between two sequences, and the modes
// it left in force; the shadow keeps them as it parses.
bool shadow_at_ground();
const OtrkModes& shadow_modes();

// Copies the top-left 80 x 25 cells into the console (CP437 characters,
// nearest PC colours) and describes each of them exactly in the underlay.
// Cells beyond the shadow are blank.
void shadow_snapshot(Console& c, RendUnderlay& u);

// The cursor (0-based), whether it is visible, and the DECSCUSR number of
// its shape (0 while the child never chose one).
void shadow_cursor(int* row, int* col);
// Whether a character was just put in the last column, so that the next one
// goes to the start of the next row.
bool shadow_pending_wrap();
bool shadow_cursor_visible();
int shadow_cursor_shape();
bool shadow_altscreen();
// The pen as SGR parameters after a reset: "\e[0;1;38;5;202m".
void shadow_pen_sgr(std::string& out);
// A cell as libvterm's screen layer describes one.
bool shadow_get_cell(int row, int col, VTermScreenCell* out);
// A cell's text as UTF-8 ("" when empty) and its SGR from a reset.
void shadow_cell(int row, int col, std::string* text, std::string* sgr, int* width);

// Bytes that clear rows [from, to) of the terminal and draw them again from
// the shadow, every column, leaving cells that nothing was written to
// untouched, so that the terminal ends exactly as the child left it.
void shadow_redraw_rows(int from, int to, std::string& out);
// Whether every cell of a row was written, erased or scrolled in since the
// shadow began; the others show what the terminal showed before, unknown.
bool shadow_row_known(int row);
// The same for columns [from, to) of one row only.
void shadow_redraw_span(int row, int from, int to, std::string& out);

// Bytes that draw these console cells as the renderer shows them (CP437
// glyphs in PC colours), for writing the pop-up's window into the shadow.
void shadow_draw_cells(const Console& c, const bool mask[CON_ROWS][CON_COLS], std::string& out);

// CP437 <-> Unicode.
uint32_t shadow_cp437_to_uni(uint8_t b);
uint8_t shadow_uni_to_cp437(uint32_t u);  // '?' when CP437 has no such glyph
void shadow_utf8(uint32_t u, std::string& out);

}  // namespace tl
