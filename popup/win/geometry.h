// Window geometry and colours that come from outside (the -W option, a link
// entry) pass through here, so that both obey the same limits.
#pragma once

#include <cstdint>

#include "popup/win/model.h"

namespace tl {

// Applies up to seven values in order: left, top, right, bottom, text
// colour, background colour, selection colour; missing values leave their
// field as it is. Afterwards the box and the colours of `w` satisfy the
// window's rules (model.h).
void apply_window_fields(Window& w, const int16_t* values, int count);

// A window that does not fit the screen (a terminal smaller than the one it
// was placed on) is moved onto it, and shrunk only where it is larger than
// the screen. True when it changed.
bool fit_window_to_screen(Window& w);

// For one pop-up: the window is fitted to the screen it opens on and again
// after each resize; afterwards the window as it was placed comes back,
// unless it was moved or reshaped in the pop-up (then that stays). A
// resize starts again from where it was placed, so that shrinking and
// growing back gives the window its place again. Only the box is fitted
// and given back; colours and file stay as the pop-up left them.
void fit_popup_begin(WindowFit& f, Window& w);
void fit_popup_again(WindowFit& f, Window& w);
void fit_popup_end(WindowFit& f, Window& w);

}  // namespace tl
