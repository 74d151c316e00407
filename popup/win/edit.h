// The line editor: every text input of the pop-up is one row of it (the
// file prompt, the search prompt, the entry form's two fields). Beside
// ordinary editing it copies characters and words from the screen above it
// (grab mode, Tab) and pastes the clipboard (Ctrl-V).
//
// The field holds characters, and its width counts display columns: "é" is
// one keystroke to type, delete or step over, and a wide character takes two
// columns of the field. A text longer than the field scrolls inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "popup/win/model.h"

namespace tl {

// The longest text a field holds, in bytes: an entry's whole line.
constexpr size_t EDIT_MAX_BYTES = 4096;

// Where a field stands on the screen (its row, first and last column).
struct EditPlace {
    int left = 1, top = 1, right = 1;
};

struct EditOptions {
    size_t max_bytes = EDIT_MAX_BYTES;  // the text never grows beyond these
    int max_cols = 0;                   // display columns; 0: any
    // Set by a caller that can draw its screen anew after the terminal was
    // resized (everything but this field), at the new size; it gives the
    // field's new place. Without it a resize waits for the pop-up's loop.
    std::function<EditPlace()> redraw;
    // Set by a caller that acts on some keys itself (the filter): asked for
    // every key before the field takes it; true ends the editing with
    // EditEnd::taken, and edit_last_key() gives the key.
    std::function<bool(uint16_t key)> take;
    // Called after every key that changed the text, with the text as it now
    // stands; the field is drawn again afterwards.
    std::function<void(const std::string& text)> changed;
    // The cursor, in characters, where the editing starts (beyond the end:
    // at the end) and where it was when it ended; nullptr: at the start.
    size_t* cursor = nullptr;
};

// How an editing ended.
enum class EditEnd {
    enter,  // Enter, or a line end copied in grab mode
    esc,    // Esc or Ctrl-C, or an escape copied in grab mode
    moved,  // Up or Down (the entry form moves between its fields with them)
    taken,  // a key the caller's `take` claimed
};

// Edits `text` in the field from column `left` to `right` (screen columns)
// on row `top` (= `bottom`); the field holds right - left columns and its
// window one more, so the cursor can stand after the last. The text comes
// back as edited, blanks typed at its end included. Callers repeat it until
// enter or esc; after moved or taken, edit_last_key() gives the key. A
// character that would take the text beyond its limits is refused with the
// two-tone signal.
EditEnd edit_window(Popup& p, int left, int top, int right, int bottom, std::string& text, const EditOptions& opt);
EditEnd edit_window(Popup& p, int left, int top, int right, int bottom, std::string& text);

// A prompt on the window's top row: `label` from its second column, the
// field after it to `cols` columns from the frame (or to the frame, when
// nearer). After a resize the window is drawn anew at the new size with the
// prompt on it. Edits until Enter or Esc and returns which.
EditEnd edit_top_row(Popup& p, const char* label, int cols, std::string& text);
EditEnd edit_top_row(Popup& p, const char* label, int cols, char* buffer, size_t size);

// Draws a field's text as the editor would show it from its start, without
// editing it (the form's other field).
void edit_show(const Window& w, int left, int top, int right, const std::string& text);

// The same over a C buffer of `size` bytes holding a terminated text; the
// result is cut to fit it, never inside a character.
EditEnd edit_window(Popup& p, int left, int top, int right, int bottom, char* buffer, size_t size,
                    EditOptions opt = EditOptions{});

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
