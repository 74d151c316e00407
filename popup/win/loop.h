// One pop-up: the window over the saved screen, the key loop, and the screen
// put back at the end.
#pragma once

#include <cstdint>

namespace tl {

// 1 when the user asked to unload (Alt-R), else 0.
int16_t display();

// Tests: called before each key is read, with the bar drawn.
void display_set_key_hook(void (*hook)());

}  // namespace tl
