// Finding an entry without paging to it. Type-ahead: every printable key
// extends a short text and the window jumps to the first line that sorts at
// or after it. Search: after a prompt, the first line that holds the text
// anywhere; Ctrl-L looks again below the selected line. Case is ignored for
// every letter that has an upper-case form; order is by code point. Both
// share the text `search`, which the header shows after "Find: ".
#pragma once

#include <cstdint>
#include <string_view>

#include "popup/win/linescan.h"
#include "popup/win/model.h"

namespace tl {

// The longest type-ahead text, in characters.
constexpr int TYPE_AHEAD_MAX = 29;

// On the pop-up's `search`: ch 0 takes its last character away, any other character is added (up to
// TYPE_AHEAD_MAX); then the window jumps and is redrawn.
void move_to(Popup& p, char32_t ch);

// With a prompt: asks for the text on the window's top row, then searches
// from the top of the file. Without: searches again from the line after the
// selected one. The window ends on the line found, or on the last line.
void search_string(Popup& p, bool prompt);

}  // namespace tl
