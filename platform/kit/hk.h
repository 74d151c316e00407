// The hotkey matcher: finds the hotkey in the bytes the terminal sends and
// passes every other byte on. It reads the typing with the key decoder's
// own units, so the hotkey is exactly what the decoder reads as the hotkey,
// in whatever encoding the terminal used. Only an unfinished sequence is
// held back, and only until the next byte or the escape time; inside a
// bracketed paste, or from a lone printable byte, nothing is ever taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tl {

constexpr int HK_WAIT_MS = 10;

struct Hk {
    uint8_t key = 0;      // the hotkey's physical key (its plain scan code)
    uint8_t shift = 0;    // its shift mask, either Shift as left Shift
    bool lone[128] = {};  // single bytes that are the hotkey
    bool any_lone = false;
    std::string pending;  // an unfinished sequence, held back
    int64_t pending_since = 0;
    bool enabled = true;
    bool in_paste = false;
    uint8_t paste_match = 0;  // bytes of the end marker seen so far
    enum : uint8_t { UNIT, STRING, SKIP } mode = UNIT;
    int64_t string_at = 0;  // when the last byte of a string came
    // Asked when a paste marker arrives: whether the program underneath
    // asked for bracketed paste. Without it every marker counts.
    bool (*paste_on)() = nullptr;
};

// The hotkey with this BIOS scan code and shift mask (bits: 1 right Shift,
// 2 left Shift, 4 Ctrl, 8 Alt). The scan code may be the key's own or one
// the BIOS gives it with a shift key (Ctrl+Alt+F1 is 59 or 104).
void hk_init(Hk& h, uint8_t scan, uint8_t shift);
// A key that a single byte gives, with no Ctrl and no Alt: ordinary
// typing, which the matcher never takes.
[[nodiscard]] bool hk_is_typing(uint8_t scan, uint8_t shift);
// Whether any terminal input decodes to this scan code's key.
[[nodiscard]] bool hk_known(uint8_t scan);
// Whether a decoded key is the hotkey.
[[nodiscard]] bool hk_is_hotkey(const Hk& h, uint16_t code, uint8_t shift);
// Feeds bytes from the terminal: what is to go to the child is appended to
// *out; returns how many times the hotkey was found. With `after`, it stops
// at the first hotkey and leaves there the bytes that came after it.
int hk_feed(Hk& h, const uint8_t* data, size_t n, int64_t now_ms, std::string* out, std::string* after = nullptr);
// Lets the wait for the rest of a held sequence run out: it is decided as
// it stands, as the decoder decides it; returns how many times that was the
// hotkey (Alt+Shift+P, for one, is ESC P, which also begins a reply).
int hk_tick(Hk& h, int64_t now_ms, std::string* out);
// Milliseconds until hk_tick must run; -1 when nothing is held.
[[nodiscard]] int hk_timeout(const Hk& h, int64_t now_ms);

}  // namespace tl
