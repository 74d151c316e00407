// Window geometry and colours that come from outside (the -W option, a link
// entry) pass through here, so that both obey the same limits.
#pragma once

#include <cstdint>

namespace tl {

// Applies up to seven values in order: left, top, right, bottom, text
// colour, background colour, selection colour; missing values leave their
// variable as it is. Afterwards the geometry and the colours of `st` satisfy
// the pop-up's invariants.
void apply_window_fields(const int16_t* values, int count);

// A window that does not fit the screen (a terminal smaller than the one it
// was placed on) is moved onto it, and shrunk only where it is larger than
// the screen. True when it changed.
bool fit_window_to_screen();

// For one pop-up: the window is fitted to the screen it opens on and again
// after each resize; afterwards the window as it was placed comes back,
// unless it was moved or reshaped in the pop-up (then that stays). A
// resize starts again from where it was placed, so that shrinking and
// growing back gives the window its place again.
void fit_popup_begin();
void fit_popup_again();
void fit_popup_end();

}  // namespace tl
