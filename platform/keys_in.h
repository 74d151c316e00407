// The key decoder: bytes from a terminal in, BIOS key codes out (scan code in
// the high byte, character in the low byte), with the shift state that came
// with each key. Time is a parameter, so the escape time can be tested
// exactly: a lone ESC becomes the Esc key only when KIN_ESCAPE_MS have passed
// without the rest of a sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace tl {

// Long enough for a sequence split by a slow link, short enough that Esc
// feels immediate.
constexpr int KIN_ESCAPE_MS = 25;

// BIOS shift-state bits.
constexpr uint8_t KIN_RSHIFT = 1, KIN_LSHIFT = 2, KIN_CTRL = 4, KIN_ALT = 8;

struct KeyEvent {
    uint16_t code = 0;
    uint8_t shift = 0;  // BIOS bits; Shift reads as left Shift
};

struct KeyIn {
    std::string pending;          // bytes of an unfinished sequence
    int64_t pending_since = 0;    // when the first of them arrived
    bool in_paste = false;        // inside a bracketed paste
    std::deque<KeyEvent> keys;    // decoded, not yet taken
};

void kin_reset(KeyIn& k);
void kin_feed(KeyIn& k, const uint8_t* data, size_t n, int64_t now_ms);
// Lets the escape time run out: a pending lone ESC (or an ESC prefix that
// never finished) is decided.
void kin_tick(KeyIn& k, int64_t now_ms);
// Milliseconds until kin_tick must run, or -1 when nothing is pending.
int kin_timeout(const KeyIn& k, int64_t now_ms);
bool kin_pop(KeyIn& k, KeyEvent* out);

}  // namespace tl
