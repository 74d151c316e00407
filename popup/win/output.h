// Entry output: what Enter and Ctrl-Z do with the chosen entry.
#pragma once

#include <string>
#include <string_view>

#include "popup/win/model.h"

namespace tl {

enum class OutResult {
    nothing,        // a link to a missing file, an entry too long or abandoned
    link_followed,  // another file in its window, drawn
    copied,         // the text on the clipboard, the pop-up stays
    done,           // the pop-up ends (the text on its way, if any)
};

// An entry's text finished as Enter types it (caret notation, placeholders,
// UTF-8), without the list: for an abbreviation. The questions are asked
// on the top row of a window drawn for them, when `may_ask`.
enum class FinishResult { typed, needs_asking, abandoned, too_long };
[[nodiscard]] FinishResult finish_text(Popup& p, std::string_view text, bool may_ask, std::string* typed);

// key: Enter (13) or Ctrl-Z (26), as the loop read it.
[[nodiscard]] OutResult get_text(Popup& p, int key);
// A new pop-up: the values given to placeholders in the last one are forgotten.
void output_new_popup();
void convert_ctrls(char* text);

}  // namespace tl
