// The key decoder: bytes from a terminal in, BIOS key codes out (scan code in
// the high byte, character in the low byte, US layout), with the shift state
// that came with each key. Time is a parameter, so the escape time can be
// tested exactly: a lone ESC becomes the Esc key only when KIN_ESCAPE_MS have
// passed without the rest of a sequence.
//
// A character beyond ASCII is one key, KIN_CHAR, carrying the character
// (from the UTF-8 the terminal sent, or a CSI u report); an eighth bit never
// means Alt. A byte that is not part of valid UTF-8 is a character of its
// own, its CP437 glyph, as text is everywhere in the program. Mouse reports,
// paste markers, terminal replies and sequences we do not know are swallowed
// whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace tl {

// Long enough for a sequence split by a slow link, short enough that Esc
// feels immediate.
constexpr int KIN_ESCAPE_MS = 25;
// Where a lone ESC can only be the Esc key or a sequence whose rest is
// already on its way in the same write: the two reads of one write.
constexpr int KIN_ESCAPE_NOW_MS = 2;
// A string (OSC, DCS, APC ...) that has begun is a terminal reply, which may
// be long and come in pieces; it is given up when no byte of it has come for
// this long.
constexpr int KIN_STRING_MS = 250;

// BIOS shift-state bits.
constexpr uint8_t KIN_RSHIFT = 1, KIN_LSHIFT = 2, KIN_CTRL = 4, KIN_ALT = 8;

// The key code of a character beyond ASCII: é, ж, 日, an emoji. Its low
// byte is 0, as for the keys that have no character, so code that knows
// only the BIOS's characters passes it by; its scan code FFh belongs to no
// key. The character itself is KeyEvent::ch (kbd_char() after bioskey).
constexpr uint16_t KIN_CHAR = 0xFF00;

struct KeyEvent {
    uint16_t code = 0;
    uint8_t shift = 0;  // BIOS bits; Shift reads as left Shift
    char32_t ch = 0;    // the character of a KIN_CHAR key; 0 for any other
};

struct KeyIn {
    std::string pending;          // bytes of an unfinished sequence
    int64_t pending_since = 0;    // when the first of them arrived
    int64_t last_at = 0;          // when the last of them arrived
    bool pending_string = false;  // the unfinished sequence is a string's body
    bool skipping = false;        // in the rest of a runaway sequence
    bool in_paste = false;        // inside a bracketed paste
    bool paste_cr = false;        // the last pasted byte was CR
    std::deque<KeyEvent> keys;    // decoded, not yet taken
    // The bytes the keys not yet taken came from, in order, and after them
    // those of sequences that gave no key (paste markers, replies); each
    // key's share of them, which ends with its own sequence.
    std::string raw;
    size_t raw_off = 0;    // raw before this is taken
    size_t raw_given = 0;  // raw before this belongs to keys
    std::deque<uint32_t> raw_len;
    // The terminal encodes Alt unambiguously (kitty's keyboard protocol,
    // modifyOtherKeys): an ESC followed by anything but a sequence is Esc,
    // and what follows a key of its own. With esc_now a lone ESC is the Esc
    // key once KIN_ESCAPE_NOW_MS have passed (modifyOtherKeys sends Esc so;
    // kitty's protocol sends CSI 27 u, and a lone ESC there is a sequence
    // cut across reads, given the full escape time), and ESC [ or ESC O
    // goes on as a sequence only as one of xterm's keys or reports does.
    bool esc_alone = false;
    bool esc_now = false;
};

void kin_reset(KeyIn& k);
// Bytes fed before the tick that decides a pending sequence join it.
void kin_feed(KeyIn& k, const uint8_t* data, size_t n, int64_t now_ms);
// Lets the escape time run out: a pending lone ESC (or an ESC prefix that
// never finished) is decided.
void kin_tick(KeyIn& k, int64_t now_ms);
// Milliseconds until kin_tick must run, or -1 when nothing is pending.
[[nodiscard]] int kin_timeout(const KeyIn& k, int64_t now_ms);
[[nodiscard]] bool kin_pop(KeyIn& k, KeyEvent* out);
// The bytes of everything fed and not taken as a key, exactly as they came:
// keys not yet popped, what they are waiting on, and sequences that gave no
// key after the last one. The decoder is empty afterwards.
[[nodiscard]] std::string kin_take_rest(KeyIn& k);

// One unit at the front of what a terminal sent, read as this decoder reads
// it outside a paste: one byte, one escape sequence, or an ESC prefix with
// what follows. The hotkey matcher reads the typing through this, so the
// hotkey is exactly what decodes to it.
struct KinUnit {
    size_t len = 0;  // bytes it takes; 0 while it is unfinished
    int nkeys = 0;
    KeyEvent keys[4];
    int paste = 0;         // 1: a paste marker begins a paste; -1: ends one
    bool string = false;   // unfinished, inside a string's body (a reply)
    bool runaway = false;  // too long to be a key; its rest runs to a final byte
};
// With expired, an unfinished unit is decided as it stands.
KinUnit kin_unit(const uint8_t* p, size_t n, bool expired);

// The scan code of the physical key whose BIOS codes include this scan code
// (Alt-F1's 68h and Shift-F1's 54h are F1's 3Bh, Alt-1's 78h is 02h); 0 for
// a scan code no key gives.
uint8_t kin_key_scan(uint8_t scan);

// The key a lone ASCII byte c stands for, as the terminal sends it: 'a' is
// 1E61h, 'A' is 1E41h with Shift, 01h is Ctrl-A (1E01h with Ctrl), 7Fh and
// 08h are Backspace, LF is Ctrl-Enter. A lone byte beyond ASCII is the
// KIN_CHAR key of its CP437 glyph.
[[nodiscard]] KeyEvent kin_ascii_key(uint8_t c);

}  // namespace tl
