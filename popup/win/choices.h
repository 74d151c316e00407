// A question with choices: the field on the window's top row as for every
// question, and below it, in the list area, the choices that match what is
// typed (best first, by the filter's rules), the bar on one of them. Enter
// takes the choice under the bar, or with the bar above the list (Up from
// the first choice, or nothing matches) the text as typed, unless only the
// choices are allowed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "popup/win/edit.h"
#include "popup/win/model.h"

namespace tl {

enum class AskEnd {
    taken,      // `value` holds the answer
    back,       // Up above the list: the question before
    abandoned,  // Esc
};

struct ChoiceQuestion {
    std::vector<std::string> choices;
    bool only = false;  // a typed text that is no choice is refused
    std::string note;   // for the footer while asking; "" none
};

// `label` draws the question's label on the top row and gives the field's
// place. `value`: the field's text at the start, the answer at the end.
[[nodiscard]] AskEnd choice_ask(Popup& p, const ChoiceQuestion& q, const std::function<EditPlace()>& label,
                                std::string& value);

// The footer row with `note` at its left, for a question asked plainly.
void choice_note(const Window& w, const std::string& note);

}  // namespace tl
