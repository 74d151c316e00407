// Hotkey capture: asks for a key combination, reads it from the terminal and
// names it ("Alt-Left-Shift-A", "Ctrl-F1", "Right-Shift-Tab" ...).
#pragma once

#include <cstdint>
#include <cstdio>

#include "popup/win/state.h"

namespace tl {

// Prints the prompt on `out`, reads one key from the controlling terminal in
// raw mode (the terminal's settings come back on every way out), and fills
// the record from it. 0, or -1 when there is no terminal to read from (the
// record is then untouched).
[[nodiscard]] int keycode(HotkeyRecord* record, std::FILE* out);

// Fills the record from a key code (scan code high, character low) and the
// BIOS shift state that came with it.
void keycode_name(uint16_t key, uint8_t shift, HotkeyRecord* record);

// Tests: keycode takes its key from the keyboard script instead of the
// terminal.
void keycode_script(bool on);

}  // namespace tl
