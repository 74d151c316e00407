// The BIOS keyboard: bioskey(0) waits for a key, bioskey(1) tells whether one
// is waiting, bioskey(2) gives the shift state that came with the last key.
// Keys come from a script (tests) or from an attached terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/console/keys_in.h"

namespace tl {

uint16_t bioskey(int cmd);

// Tests: the keys bioskey(0) returns, in order. Once they run out it returns
// Esc (011Bh), so that any loop under test comes to an end.
void kbd_script(const std::vector<KeyEvent>& keys);
void kbd_script_codes(const std::vector<uint16_t>& codes);
bool kbd_script_exhausted();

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

// The bytes read from the attached terminal and not yet taken by
// bioskey(0), exactly as they came; the decoder is empty afterwards.
std::string kbd_take_rest();

// Clock in milliseconds, monotonic.
int64_t kbd_now_ms();

}  // namespace tl
