// Case-blind comparisons, as type-ahead and search make them: case is
// ignored for every letter that has an upper-case form; order is by code
// point. The line finders (linescan.h) decide as these do, faster.
#pragma once

#include <string_view>

namespace tl {

// True when `text` sorts at or before `line` (a prefix sorts before).
[[nodiscard]] bool sorts_at_or_before(std::string_view text, std::string_view line);

// True when `line` holds `text`.
[[nodiscard]] bool holds_text(std::string_view line, std::string_view text);

}  // namespace tl
