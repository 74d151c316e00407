// One pop-up: the window over the saved screen, the key loop, and the screen
// put back at the end.
#pragma once

#include "popup/win/model.h"

namespace tl {

// True when the user asked to unload (Alt-R).
[[nodiscard]] bool display(Popup& p);

// Tests: called before each key is read, with the bar drawn.
void display_set_key_hook(void (*hook)());

}  // namespace tl
