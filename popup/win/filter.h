// The window's filter mode: the header row is a field ("> " and the query,
// edited with the line editor's keys), the list holds only the entries that
// match, best first, their matched characters marked, and the footer says
// how many of how many. The pop-up's loop hands the mode the window; the
// mode hands back a key for the loop to act on as it always does (Enter,
// Ctrl-Z, a function key ...) with the selected entry where the loop looks
// for it, or says that it was left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "popup/win/filter_scan.h"
#include "popup/win/model.h"
#include "popup/win/rewrite.h"

namespace tl {

struct Popup;

struct FilterStep {
    bool left = false;  // the mode is over: the bar is on the entry that was selected
    uint16_t key = 0;   // else: the key the loop acts on next
};

// A colour for matched characters that stands out from both colours of
// the row they are on.
[[nodiscard]] int filter_mark_colour(int back, int text);

// Writes `shown` from the first column of list row `r`, the characters at
// the byte offsets `marks` (sorted) in `mark` and the rest in `text`; one
// column wider than the list, as every row of the list is. A combining mark
// keeps its base's colour, whatever was matched.
void filter_put_marked(const Window& w, int r, std::string_view shown, const std::vector<uint16_t>& marks, int text,
                       int mark);

// The mode over the open data file, from the query it had until a key for
// the loop or the end of the mode.
[[nodiscard]] FilterStep filter_mode(Popup& p);

}  // namespace tl
