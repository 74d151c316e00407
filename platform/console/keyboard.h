// The BIOS keyboard: bioskey(0) waits for a key, bioskey(1) tells whether one
// is waiting, bioskey(2) gives the shift state that came with the last key.
// Keys come from a script (tests) or from an attached terminal.
//
// A character beyond ASCII typed on the keyboard is one key: bioskey(0)
// gives KIN_CHAR (FF00h) and kbd_char() the character. So a reader of
// characters does
//     uint16_t key = bioskey(0);
//     char32_t ch = kbd_char();   // 'a', 'é', '日' ...; 0 for F1, Up ...
// and a reader that knows only the BIOS's codes sees a key without a
// character (low byte 0) and no scan code of any key it knows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/console/keymode.h"
#include "platform/console/keys_in.h"

namespace tl {

uint16_t bioskey(int cmd);

// The character of the key bioskey(0) gave last: for KIN_CHAR its character,
// for a key whose low byte is a character that byte (13 for Enter, 1 for
// Ctrl-A, 'a'), 0 for a key without one.
[[nodiscard]] char32_t kbd_char();

// Tests: the keys bioskey(0) returns, in order (KeyEvent{KIN_CHAR, 0, U'é'}
// for a character beyond ASCII). Once they run out it returns Esc (011Bh),
// so that any loop under test comes to an end.
void kbd_script(const std::vector<KeyEvent>& keys);
void kbd_script_codes(const std::vector<uint16_t>& codes);
[[nodiscard]] bool kbd_script_exhausted();

// Read keys from this terminal (already in raw mode); -1 detaches.
void kbd_attach(int fd);
// Bytes already read from the attached terminal by someone else (the kit,
// which read them together with the hotkey), decoded before the next read.
void kbd_feed_pending(const uint8_t* data, size_t n);

// While bioskey(0) waits on the terminal it also watches `fd` and calls
// `ready(fd)` whenever it can be read, so that a program waiting for a key
// still answers there. -1 stops watching.
void kbd_watch(int fd, void (*ready)(int fd));

// While `leaving()` says so, bioskey(0) reads nothing and gives Esc, as for
// a terminal that has gone, so that whatever waits for a key comes to an
// end (the program is asked to stop). nullptr: never.
void kbd_set_leaving(bool (*leaving)());

// A pseudo key: the terminal has a new size and the screen was set up for
// it (see kbd_set_resize). No key of a keyboard has this code.
constexpr uint16_t KBD_RESIZE = 0xFE00;

// While kbd_key_or_resize waits, it also watches `fd` (readable when the
// terminal may have been resized: a signal's wake-up pipe) and asks
// `resized()`, which empties it, whether the console now has the
// terminal's new size. -1 and nullptr: no resizes.
void kbd_set_resize(int fd, bool (*resized)());
// bioskey(0), or KBD_RESIZE once `resized()` has said so. Only the caller
// that draws the whole window waits here; other waits leave a resize for it.
// From a script, KBD_RESIZE calls `resized()` and is given out.
[[nodiscard]] uint16_t kbd_key_or_resize();

// While the window is open: asks the attached terminal (writing on out_fd)
// for an encoding that tells Esc from Alt, waiting up to wait_ms for its
// answers, and turns the one it offers on, so that Esc is Esc at once and
// Esc then a key is Esc and that key. Keys typed meanwhile are kept. A
// terminal that did not answer in time is not asked again. None: the
// escape time stays.
// With probe (test mode, where the screen is the program's own and the
// first frame draws all of it), the first call of a run also asks how
// wide the terminal draws the clusters terminals disagree on.
constexpr int KBD_ASK_MS = 500;
KmEncoding kbd_keys_open(int out_fd, int wait_ms = KBD_ASK_MS, bool probe = false);
// Gives the terminal its own encoding back (before the window's end).
void kbd_keys_close();

// The bytes read from the attached terminal and not yet taken by
// bioskey(0), exactly as they came; the decoder is empty afterwards.
[[nodiscard]] std::string kbd_take_rest();

}  // namespace tl
