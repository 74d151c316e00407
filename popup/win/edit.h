// The line editor: every text input of the pop-up is one row of it (the
// file prompt, the search prompt, the entry form's two fields). Beside
// ordinary editing it copies characters and words from the screen above it
// (grab mode, Tab) and pastes the clipboard (Ctrl-V).
//
// The field holds characters, and its width counts display columns: "é" is
// one keystroke to type, delete or step over, and a wide character takes two
// columns of the field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "popup/win/model.h"

namespace tl {

// Edits `text` in the field from column `left` to `right` (screen columns)
// on row `top` (= `bottom`); the field holds right - left columns and its
// window one more, so the cursor can stand after the last. The text comes
// back with its trailing blanks removed. Returns the character that ended
// the editing: 13 Enter, 27 Esc, or 0 for Up and Down (the entry form moves
// between its fields with them). Callers repeat it until 13 or 27.
constexpr int ED_ENTER = 13;
constexpr int ED_ESC = 27;
int edit_window(Popup& p, int left, int top, int right, int bottom, std::string& text);

// The same over a C buffer of `size` bytes holding a terminated text; the
// result is cut to fit it, never inside a character.
int edit_window(Popup& p, int left, int top, int right, int bottom, char* buffer, size_t size);

// The character a key carries: its character (for KIN_CHAR the one typed,
// as kbd_char() gives it), 0 for a key without one (arrows, function keys),
// -1 for a code whose low byte is beyond ASCII, which is never typed.
[[nodiscard]] int32_t key_char(uint16_t code);

// The key code that ended the last editing in normal mode: Up and Down both
// give 0, and a caller may want to tell them apart.
[[nodiscard]] uint16_t edit_last_key();

// Tests: called before each key the editor reads, cursor placed and shaped.
void edit_set_key_hook(void (*hook)());

}  // namespace tl
