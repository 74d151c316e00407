// The renderer presents the console on the real terminal: its characters as
// UTF-8, PC colours as SGR, the cursor's position, shape and visibility.
// Each flush sends only the cells that changed since the last one.
//
// Colours are the terminal's sixteen (foreground 8-15 as the bright
// 90-97); with COLORTERM=truecolor or 24bit and a terminal of 256 colours
// or more, the VGA palette exactly; where $TERM's terminfo says eight, the
// bright foregrounds are bold. The blink bit is SGR 5. Blanks are erased
// only where the terminal erases in the current background (bce). A terminal smaller than the console shows
// its top-left part; one larger shows the console in its top-left corner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/console/console.h"

namespace tl {

enum class RendMode {
    // Test mode: the terminal's alternate screen, cleared; leaving it brings
    // the terminal's own screen back.
    Alternate,
    // Resident: draw over what the terminal shows now, with an underlay.
    Overlay,
};

// What the screen under the pop-up shows at one cell, as the kit's shadow of
// the child's screen has it. While the console cell still equals `approx`
// (what the kit put into the console: the character, the nearest PC
// colours), the renderer draws `draw` instead, so that the screen looks
// exactly as the child left it (true colours, bold, underline ...).
struct RendUnderCell {
    ConCell approx;
    // A complete, self-contained piece for this cell: SGR from a reset, then
    // the UTF-8 text. Empty for the second half of a wide character.
    std::string draw;
    uint8_t width = 1;  // 1; 2 for the first half of a wide character; 0 for its second half
};

struct RendUnderlay {
    ConGrid<RendUnderCell> cells;
};

// Starts drawing on terminal fd (already raw), which has cols x rows cells;
// the first flush draws every cell of the console that fits, except in
// Overlay mode the cells that show the underlay: the terminal has them.
// Alternate mode enters and clears the alternate screen at once, and has
// tty_restore leave it too, should a signal end the program.
void rend_attach(int fd, RendMode mode, int cols, int rows);
// Tests and benchmarks: the bytes go to *sink instead of a terminal.
void rend_attach_sink(std::string* sink, RendMode mode, int cols, int rows);
// Ends drawing: leaves the alternate screen (Alternate), shows the cursor
// as the terminal had it. Flushes no cells, but sends the raw bytes still
// waiting. Call it before tty_restore.
void rend_detach();
[[nodiscard]] bool rend_attached();

// Sends the terminal what changed on the console since the last flush.
// Does nothing while no terminal is attached.
void rend_flush();
// The next flush draws every cell again (after the terminal was resized or
// written by someone else).
void rend_invalidate();
void rend_resize(int cols, int rows);
// nullptr: none. The renderer reads it at each flush; the owner keeps it alive.
void rend_set_underlay(const RendUnderlay* under);

// Bytes for the terminal itself (an OSC 52 clipboard request ...), sent
// with the next flush, after the cells, or at the latest when detaching.
// Without a terminal they are dropped.
void rend_write_raw(const std::string& bytes);

// Whether the renderer has written cells of this screen row (0-based) since
// it was attached (kept after detach), and the columns [from, to) of the
// cells it wrote there. Rows it never wrote still show what the terminal
// showed before, which the kit need not draw again.
[[nodiscard]] bool rend_row_span(int row, int* from, int* to);

// The UTF-8 the renderer draws for a cell's character and marks: a control
// as its PC glyph, a C1 control as U+FFFD, nothing for CON_RIGHT_HALF.
void rend_glyph(const ConCell& c, std::string& out);

// A console cell as the renderer draws it, whole: SGR from a reset, then
// the glyph as UTF-8. Whoever copies the pop-up's cells elsewhere (the kit,
// into its picture of the screen) uses this, so that the copy has the
// colours the terminal was sent.
void rend_cell_bytes(ConCell c, std::string& out);

// Bytes written since attaching, for benchmarks.
[[nodiscard]] size_t rend_bytes_written();

}  // namespace tl
