// The shadow: a libvterm screen fed with everything the child writes, so the
// kit always knows what the real terminal shows. Its answers to terminal
// queries are dropped: the real terminal answers the child itself.
//
// One thread at a time: while the relay runs, the feeder thread (sfeed)
// owns the shadow and feeds it; the relay's thread and the pop-up touch it
// only after sfeed_drain(), which hands it to them until the next push.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/kit/otrk.h"

namespace tl {

void shadow_init(int rows, int cols);
void shadow_free();
void shadow_feed(const char* data, size_t n);
void shadow_resize(int rows, int cols);
void shadow_size(int* rows, int* cols);
// How often the shadow lost its picture (libvterm went astray and was
// started afresh): every cell was unknown from then on.
[[nodiscard]] unsigned shadow_rebuilds();
// Whether everything fed so far ends between two sequences, and the modes
// it left in force; the shadow keeps them as it parses.
[[nodiscard]] bool shadow_at_ground();
[[nodiscard]] const OtrkModes& shadow_modes();

// The cursor (0-based), whether it is visible, and the DECSCUSR number of
// its shape (0 while the child never chose one).
void shadow_cursor(int* row, int* col);
// Whether a character was just put in the last column, so that the next one
// goes to the start of the next row.
[[nodiscard]] bool shadow_pending_wrap();
[[nodiscard]] bool shadow_cursor_visible();
[[nodiscard]] int shadow_cursor_shape();
[[nodiscard]] bool shadow_altscreen();
// The pen as SGR parameters after a reset: "\e[0;1;38;5;202m".
void shadow_pen_sgr(std::string& out);

// Whether every cell of a row was written, erased or scrolled in since the
// shadow began; the others show what the terminal showed before, unknown.
[[nodiscard]] bool shadow_row_known(int row);

// One cell as the screen shows it.
struct ShadowLook {
    uint32_t ch = 0;         // its first character; 0: nothing written (erased)
    std::string text;        // all its characters as UTF-8; "" when erased
    std::string sgr;         // its look as SGR from a reset
    uint8_t width = 1;       // 2: the first half of a wide character; 0: the second
    uint8_t pc_attr = 0x07;  // the nearest PC colours (bold brightens, reverse swaps)
    bool bare = false;       // erased, in the default background: shows nothing
};
// Cells beyond the shadow are blank, with SGR "\e[0m".
void shadow_look(int row, int col, ShadowLook* out);

}  // namespace tl
