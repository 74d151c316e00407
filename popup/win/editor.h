// The entry editor: change (Alt-E), insert (Alt-I), append (Alt-A) and
// delete (Alt-D) the entries of the data file. A form on the bottom rows,
// over the screen of the program underneath, holds the name (29 columns)
// and the text (73 columns); the data file is then rewritten whole.
#pragma once

#include <cstdint>
#include <string>

#include "popup/win/model.h"

namespace tl {

enum class EditorOp {
    change,  // Alt-E: the selected entry
    insert,  // Alt-I: a new entry after the selected one
    append,  // Alt-A: a new entry at the end (the loop has gone there first)
    erase,   // Alt-D: the selected entry left out; no form
};

// On return the window has been drawn again and the loop goes on.
void insert_new(Popup& p, EditorOp op);

// Alt-U: the data file back as it was before the last change made from the
// window (a change, insertion, append or deletion), through the same safe
// rewrite, and the bar on the line that was changed. Refused with a message
// when the file has changed on disk since, and with the two-tone when there
// is nothing to take back. Only the last change is kept; taking it back
// cannot itself be taken back. The window has been drawn again on return.
void undo_change(Popup& p);

// The entry form alone, for an entry made outside the window (typelark
// --add): over the screen as it is, with the data file's name, `name` and
// `text` to edit as Alt-E edits them. True on Enter in the text field with a
// text there; false on Esc.
[[nodiscard]] bool entry_form(Popup& p, std::string* name, std::string* text);

// The name (its first 29 columns, without trailing blanks) and the text
// (from column 31) of a line's content.
void entry_split(const std::string& line, std::string* name, std::string* text);

// The line as it is written: the name, blanks up to column 30, the text.
[[nodiscard]] std::string entry_record(const std::string& name, const std::string& text);

}  // namespace tl
