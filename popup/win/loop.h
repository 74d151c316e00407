// One pop-up: the window over the saved screen, the key loop, and the screen
// put back at the end.
#pragma once

#include <cstdint>

namespace tl {

// 1 when the user asked to unload (Alt-R), else 0.
int16_t display();

// The terminal was resized with the pop-up open (a field of it waiting for
// a key): the screen under the window is kept for the end, and the window
// is fitted to the new size and drawn whole. The field is the caller's to
// draw again.
void popup_resized();

// Tests: called before each key is read, with the bar drawn.
void display_set_key_hook(void (*hook)());

}  // namespace tl
