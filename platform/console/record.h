// An entry's line: where its name ends and its text begins. One rule for
// the window, the entry editor and tl2html, so that a line means the same
// to each of them.
#pragma once

#include <cstddef>
#include <string_view>

namespace tl {

// The name is the first 30 columns and the text starts after them; but a
// TAB that begins in those columns ends the name at once, and the text
// starts after it and the TABs right after it ("ssh<TAB>ssh me@host" is the
// name "ssh" and the text "ssh me@host"), as a user writes a line in an
// editor. Columns are display columns (platform/console/text.h).
constexpr int RECORD_NAME_COLS = 30;

struct RecordSplit {
    size_t name_end;    // bytes of the name, its padding blanks included
    size_t text_start;  // where the text begins; the line's size when it has none
};

[[nodiscard]] RecordSplit record_split(std::string_view line);

}  // namespace tl
