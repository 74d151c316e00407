// The hotkey matcher: finds the hotkey in the bytes the terminal sends, in
// every encoding a terminal may use for it, and passes every other byte on.
// Only a prefix of an encoding is held back, and only until the next byte or
// the escape time; inside a bracketed paste nothing is ever taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tl {

constexpr int HK_WAIT_MS = 10;

struct Hk {
    std::vector<std::string> enc;   // the hotkey's encodings
    bool first[256] = {};           // bytes an encoding begins with
    int only_first = -1;            // the one such byte, if there is one
    std::string pending;            // a prefix of one of them, held back
    int64_t pending_since = 0;
    bool enabled = true;
    bool in_paste = false;
    uint8_t paste_match = 0;        // bytes of a paste marker seen so far
};

// The encodings of the key with this BIOS scan code and shift mask (bits:
// 1 right Shift, 2 left Shift, 4 Ctrl, 8 Alt). Empty when the scan code
// names no key a terminal can send.
std::vector<std::string> hk_encodings(uint8_t scan, uint8_t shift);

// A key that gives a character, with no Ctrl and no Alt: ordinary typing,
// which the matcher never takes.
bool hk_is_typing(uint8_t scan, uint8_t shift);

void hk_init(Hk& h, uint8_t scan, uint8_t shift);
// Feeds bytes from the terminal: what is to go to the child is appended to
// *out; returns how many times the hotkey was found. With `after`, it stops
// at the first hotkey and leaves there the bytes that came after it.
int hk_feed(Hk& h, const uint8_t* data, size_t n, int64_t now_ms, std::string* out,
            std::string* after = nullptr);
// Lets the wait for the rest of a held prefix run out.
void hk_tick(Hk& h, int64_t now_ms, std::string* out);
// Milliseconds until hk_tick must run; -1 when nothing is held.
int hk_timeout(const Hk& h, int64_t now_ms);

}  // namespace tl
