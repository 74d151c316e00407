// Abbreviations typed anywhere: the entries of the data file the copy was
// started with whose name is the trigger and one word (";sig"), handed to
// the kit, which watches the typing for them; the kit calls back here to
// type one, as the window types an entry.
#pragma once

#include <cstdint>

#include "popup/win/model.h"

namespace tl {

// The value of --expand: "" (the trigger ";"), or "=" then a trigger (an
// ASCII punctuation character), "all" (expand on the alternate screen
// too), or both, the trigger first ("=/all"). False when it is none of
// these.
[[nodiscard]] bool abbrev_option(const char* value, uint8_t* trigger, bool* all);

// Reads the names from the data file and hands them to the kit (again after
// a pop-up, which may have changed the file).
void abbrev_start(Popup& p);
void abbrev_refresh();

}  // namespace tl
