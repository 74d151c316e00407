// The output tracker: a small parser over the child's output that knows
// where complete sequences end (so the child can be frozen between two of
// them) and records the terminal state the shadow screen does not expose:
// origin, insert, autowrap and line-feed modes, the scroll region, the
// character sets and their shift, and the input modes the child turned on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tl {

// Mouse reporting modes, as bits (DECSET numbers in otrk_mouse_modes).
constexpr int OTRK_NMOUSE = 9;
extern const int otrk_mouse_modes[OTRK_NMOUSE];

struct OtrkModes {
    bool origin = false, insert = false, autowrap = true, newline = false;
    int top = 0, bottom = 0;           // scroll region, 1-based; 0: whole screen
    char g[4] = {'B', 'B', 'B', 'B'};  // designated character sets
    int gl = 0;                        // which of them is shifted in
    bool app_cursor = false, app_keypad = false, paste = false, focus = false;
    uint16_t mouse = 0;  // bit i: otrk_mouse_modes[i] is on
    int mok = 0;         // modifyOtherKeys level
    int kitty = 0;       // kitty keyboard flags in force
    bool lrmm = false;   // left and right margins in use
};

struct Otrk {
    enum : uint8_t { GROUND, ESC, ESC_INT, CSI, STR, STR_ESC, UTF8 } st = GROUND;
    uint8_t utf8_left = 0;
    bool single_shift = false;  // ESC N / ESC O: the next character is special
    char leader = 0, inter = 0, esc_int = 0;
    int nargs = 0;
    int args[16] = {};
    uint16_t sub = 0;   // bit i: args[i] came after a ':'
    bool many = false;  // more than 16 parameters: the rest not kept
    bool arg_seen = false;
    OtrkModes m;
    OtrkModes saved;  // what DECSC saved
    int kitty_stack[8] = {};
    int kitty_depth = 0;
};

void otrk_reset(Otrk& t);

// What one byte of output just ended, for a reader that follows the
// tracker byte by byte.
enum class OtrkEnd : uint8_t {
    None,     // nothing: the byte is inside a sequence or a character, or begins one
    Print,    // a printable ASCII character
    Char,     // a UTF-8 character of more bytes, or one broken off by the byte
    Control,  // a control, or a byte that is no character, on its own
    Esc,      // an escape sequence; the byte is its final, its intermediate is esc_int
    Csi,      // a control sequence; its leader, parameters and intermediate are the tracker's
    String,   // a string (OSC, DCS, APC, PM, SOS)
    Cut,      // a sequence cut short by CAN, SUB, ESC or a byte no sequence may hold
};

struct OtrkStep {
    OtrkEnd end = OtrkEnd::None;
    uint8_t in = 0;          // the state the byte was read in (Otrk::GROUND ...)
    bool begins = false;     // it begins an escape sequence or a UTF-8 character
    bool restarts = false;   // the ESC before it ended a string and begins anew
    bool swallowed = false;  // Cut: the byte goes with what was cut
};

// One byte. A string ended by an ESC other than ST restarts that ESC as a
// new escape sequence; the step reads the byte as part of it (in == ESC).
OtrkStep otrk_step(Otrk& t, uint8_t b);
// Feeds output; returns how many of the n bytes end at the last point where
// no sequence was unfinished (n when the data ends between sequences).
size_t otrk_feed(Otrk& t, const uint8_t* data, size_t n);
[[nodiscard]] bool otrk_at_ground(const Otrk& t);

// For the terminal, on the relay's own thread and without a parser: how many
// bytes at the end of p[0, n) are an escape sequence or a UTF-8 character
// that has not ended, so that they can be held back until it has. *known
// says on entry whether the output before p ended between sequences, and on
// return whether p does, once the tail is held back; when it is not known
// (a string longer than OTRK_TAIL_MAX, bytes no terminal expects inside a
// sequence) the result is 0.
constexpr size_t OTRK_TAIL_MAX = 4096;
size_t otrk_tail(const char* p, size_t n, bool* known);

// Bytes that switch off what would get in the pop-up's way (input modes,
// scroll region, origin and insert modes, other character sets), and the
// bytes that put the same modes back afterwards. The cursor and the pen are
// not part of these.
void otrk_prepare_bytes(const OtrkModes& m, std::string& out);
void otrk_restore_bytes(const OtrkModes& m, std::string& out);
// What to send when the run ends so the terminal is left as it was found.
void otrk_exit_bytes(const OtrkModes& m, std::string& out);

}  // namespace tl
