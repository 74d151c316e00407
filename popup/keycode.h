// Hotkey capture: asks for a key combination, reads it from the terminal and
// names it ("Alt-Left-Shift-A", "Ctrl-F1", "Right-Shift-Tab" ...).
#pragma once

#include <cstdint>
#include <cstdio>

#include "popup/win/model.h"

namespace tl {

constexpr int KC_CANCELLED = 1;
constexpr int KC_REFUSED = 2;

// Prints the prompt on `out`, reads one key from the controlling terminal in
// raw mode (the terminal's settings come back on every way out), and fills
// the record from it. 0; -1 when there is no terminal to read from;
// KC_CANCELLED for Ctrl-C and KC_REFUSED for a combination the resident copy
// could never see as its hotkey, each said on `err`. Only 0 changes the record.
[[nodiscard]] int keycode(HotkeyRecord* record, std::FILE* out, std::FILE* err);

// For a hotkey given as numbers: true, with the reason on `err`, when the
// resident copy could never see it. `name` is how the message calls it.
// `gives_char`: the key produced a character, so without Ctrl or Alt it is
// typing whatever its scan code.
bool keycode_refused(uint8_t scan, uint8_t shift, const char* name, std::FILE* err, bool gives_char = false);

// Fills the record from a key code (scan code high, character low) and the
// BIOS shift state that came with it.
void keycode_name(uint16_t key, uint8_t shift, HotkeyRecord* record);

// Tests: keycode takes its key from the keyboard script instead of the
// terminal.
void keycode_script(bool on);

}  // namespace tl
