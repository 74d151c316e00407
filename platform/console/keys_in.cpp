// The key decoder. Bytes collect in a pending buffer; each pass takes the
// longest thing at its front that is complete: one byte, one escape sequence,
// or an ESC prefix (Alt) with what follows it. A sequence that has not ended
// yet stays pending until more bytes come or its time runs out; then it is
// decided as it stands: a lone ESC is Esc, ESC and one introducer byte is Alt
// with that byte, anything longer is an unfinished sequence and dropped.
// Because every pass starts again at the front of the buffer, a sequence cut
// across reads at any point decodes as if it had come whole.
//
// A key is a physical key (a KeyDef: its codes plain, shifted, with Ctrl, with
// Alt) and the modifiers held. Terminals name modifiers as xterm does, a
// parameter m = 1 + the bits below; the tables here map their sequences onto
// physical keys, and kin_resolve picks the BIOS code.
//
// Where terminals are ambiguous: CSI 1;m R is F3 with modifiers only for a
// modifier 2-16, else a cursor-position report; ESC ESC before a cursor or
// function key is Alt with it, before anything else Esc and then whatever
// the second ESC begins (Esc typed just before an Alt key, the hotkey
// included), and alone Alt-Esc; ESC before a character beyond
// ASCII is Alt with that character; in a paste LF and CR LF are one Enter.
// Under modifyOtherKeys, ESC [ and ESC O go on as a sequence only where
// one of xterm's keys or reports could; else they are Esc and typed keys.
// A UTF-8 character cut across reads waits for its last bytes as a sequence
// does; when they never come, each byte is a character of its own.
#include "platform/console/keys_in.h"

#include <array>
#include <cstring>
#include <string_view>

#include "platform/console/cp437.h"
#include "platform/console/text.h"

#include "platform/console/keycodes.h"

namespace tl {

namespace {

// Modifier bits as terminals send them (m - 1).
constexpr uint8_t M_SHIFT = 1, M_ALT = 2, M_CTRL = 4;

// A sequence that runs on this long without ending is not one we know.
constexpr size_t KIN_MAX_SEQ = 64;

struct KeyDef {
    uint16_t plain = 0, shifted = 0, ctrl = 0, alt = 0;  // 0: as plain or shifted
};

struct Press {
    KeyDef def;
    uint8_t mods = 0;  // held with it by definition ('A' is Shift and a)
};

// Keys without a character of their own, and the keypad's.
// clang-format off
enum Special : uint8_t {
    K_ESC, K_BS, K_TAB, K_ENTER,
    K_UP, K_DOWN, K_LEFT, K_RIGHT, K_HOME, K_END, K_PGUP, K_PGDN, K_INS, K_DEL, K_BEGIN,
    K_F1, K_F2, K_F3, K_F4, K_F5, K_F6, K_F7, K_F8, K_F9, K_F10, K_F11, K_F12,
    K_KP0, K_KP1, K_KP2, K_KP3, K_KP4, K_KP5, K_KP6, K_KP7, K_KP8, K_KP9,
    K_KPDOT, K_KPSTAR, K_KPMINUS, K_KPPLUS,
    K_COUNT
};
// clang-format on

constexpr std::array<KeyDef, K_COUNT> specials = [] {
    std::array<KeyDef, K_COUNT> t{};
    t[K_ESC] = {KEY_ESC, KEY_ESC, KEY_ESC, KEY_ALT_ESC};
    t[K_BS] = {KEY_BACKSPACE, KEY_BACKSPACE, KEY_CTRL_BACKSPACE, KEY_ALT_BACKSPACE};
    t[K_TAB] = {KEY_TAB, KEY_SHIFT_TAB, KEY_CTRL_TAB, KEY_ALT_TAB};
    t[K_ENTER] = {KEY_ENTER, KEY_ENTER, KEY_CTRL_ENTER, KEY_ALT_ENTER};
    t[K_UP] = {KEY_UP, KEY_UP, KEY_CTRL_UP, KEY_ALT_UP};
    t[K_DOWN] = {KEY_DOWN, KEY_DOWN, KEY_CTRL_DOWN, KEY_ALT_DOWN};
    t[K_LEFT] = {KEY_LEFT, KEY_LEFT, KEY_CTRL_LEFT, KEY_ALT_LEFT};
    t[K_RIGHT] = {KEY_RIGHT, KEY_RIGHT, KEY_CTRL_RIGHT, KEY_ALT_RIGHT};
    t[K_HOME] = {KEY_HOME, KEY_HOME, KEY_CTRL_HOME, KEY_ALT_HOME};
    t[K_END] = {KEY_END, KEY_END, KEY_CTRL_END, KEY_ALT_END};
    t[K_PGUP] = {KEY_PGUP, KEY_PGUP, KEY_CTRL_PGUP, KEY_ALT_PGUP};
    t[K_PGDN] = {KEY_PGDN, KEY_PGDN, KEY_CTRL_PGDN, KEY_ALT_PGDN};
    t[K_INS] = {KEY_INS, KEY_INS, KEY_CTRL_INS, KEY_ALT_INS};
    t[K_DEL] = {KEY_DEL, KEY_DEL, KEY_CTRL_DEL, KEY_ALT_DEL};
    t[K_BEGIN] = {KEY_CENTER, KEY_CENTER, KEY_CTRL_CENTER, 0};
    t[K_F1] = {KEY_F1, KEY_SHIFT_F1, KEY_CTRL_F1, KEY_ALT_F1};
    t[K_F2] = {KEY_F2, KEY_SHIFT_F2, KEY_CTRL_F2, KEY_ALT_F2};
    t[K_F3] = {KEY_F3, KEY_SHIFT_F3, KEY_CTRL_F3, KEY_ALT_F3};
    t[K_F4] = {KEY_F4, KEY_SHIFT_F4, KEY_CTRL_F4, KEY_ALT_F4};
    t[K_F5] = {KEY_F5, KEY_SHIFT_F5, KEY_CTRL_F5, KEY_ALT_F5};
    t[K_F6] = {KEY_F6, KEY_SHIFT_F6, KEY_CTRL_F6, KEY_ALT_F6};
    t[K_F7] = {KEY_F7, KEY_SHIFT_F7, KEY_CTRL_F7, KEY_ALT_F7};
    t[K_F8] = {KEY_F8, KEY_SHIFT_F8, KEY_CTRL_F8, KEY_ALT_F8};
    t[K_F9] = {KEY_F9, KEY_SHIFT_F9, KEY_CTRL_F9, KEY_ALT_F9};
    t[K_F10] = {KEY_F10, KEY_SHIFT_F10, KEY_CTRL_F10, KEY_ALT_F10};
    t[K_F11] = {KEY_F11, KEY_SHIFT_F11, KEY_CTRL_F11, KEY_ALT_F11};
    t[K_F12] = {KEY_F12, KEY_SHIFT_F12, KEY_CTRL_F12, KEY_ALT_F12};
    // The keypad with Num Lock on: its digits keep the keypad's scan codes.
    constexpr uint16_t kp[10] = {KEY_PAD0, KEY_PAD1, KEY_PAD2, KEY_PAD3, KEY_PAD4,
                                 KEY_PAD5, KEY_PAD6, KEY_PAD7, KEY_PAD8, KEY_PAD9};
    for (int i = 0; i < 10; ++i)
        t[K_KP0 + i] = {kp[i], kp[i], 0, 0};
    t[K_KPDOT] = {KEY_PAD_PERIOD, KEY_PAD_PERIOD, 0, 0};
    t[K_KPSTAR] = {KEY_PAD_STAR, KEY_PAD_STAR, KEY_CTRL_PAD_STAR, KEY_ALT_PAD_STAR};
    t[K_KPMINUS] = {KEY_PAD_MINUS, KEY_PAD_MINUS, KEY_CTRL_PAD_MINUS, KEY_ALT_PAD_MINUS};
    t[K_KPPLUS] = {KEY_PAD_PLUS, KEY_PAD_PLUS, KEY_CTRL_PAD_PLUS, KEY_ALT_PAD_PLUS};
    return t;
}();

// The US keyboard's character keys: scan code, the character without and
// with Shift, and the BIOS codes with Ctrl and Alt (0: the BIOS has none, and
// the key reads as without them).
struct UsKey {
    uint8_t scan;
    char lo, hi;
    uint16_t ctrl, alt;
};

// clang-format off
constexpr UsKey us_keys[] = {
    {0x02, '1', '!', 0, KEY_ALT_1}, {0x03, '2', '@', KEY_CTRL_2, KEY_ALT_2},
    {0x04, '3', '#', 0, KEY_ALT_3}, {0x05, '4', '$', 0, KEY_ALT_4},
    {0x06, '5', '%', 0, KEY_ALT_5}, {0x07, '6', '^', KEY_CTRL_6, KEY_ALT_6},
    {0x08, '7', '&', 0, KEY_ALT_7}, {0x09, '8', '*', 0, KEY_ALT_8},
    {0x0A, '9', '(', 0, KEY_ALT_9}, {0x0B, '0', ')', 0, KEY_ALT_0},
    {0x0C, '-', '_', KEY_CTRL_MINUS, KEY_ALT_MINUS}, {0x0D, '=', '+', 0, KEY_ALT_EQUALS},
    {0x10, 'q', 'Q', KEY_CTRL_Q, KEY_ALT_Q}, {0x11, 'w', 'W', KEY_CTRL_W, KEY_ALT_W},
    {0x12, 'e', 'E', KEY_CTRL_E, KEY_ALT_E}, {0x13, 'r', 'R', KEY_CTRL_R, KEY_ALT_R},
    {0x14, 't', 'T', KEY_CTRL_T, KEY_ALT_T}, {0x15, 'y', 'Y', KEY_CTRL_Y, KEY_ALT_Y},
    {0x16, 'u', 'U', KEY_CTRL_U, KEY_ALT_U}, {0x17, 'i', 'I', KEY_CTRL_I, KEY_ALT_I},
    {0x18, 'o', 'O', KEY_CTRL_O, KEY_ALT_O}, {0x19, 'p', 'P', KEY_CTRL_P, KEY_ALT_P},
    {0x1A, '[', '{', KEY_CTRL_LBRACKET, KEY_ALT_LBRACKET}, {0x1B, ']', '}', KEY_CTRL_RBRACKET, KEY_ALT_RBRACKET},
    {0x1E, 'a', 'A', KEY_CTRL_A, KEY_ALT_A}, {0x1F, 's', 'S', KEY_CTRL_S, KEY_ALT_S},
    {0x20, 'd', 'D', KEY_CTRL_D, KEY_ALT_D}, {0x21, 'f', 'F', KEY_CTRL_F, KEY_ALT_F},
    {0x22, 'g', 'G', KEY_CTRL_G, KEY_ALT_G}, {0x23, 'h', 'H', KEY_CTRL_H, KEY_ALT_H},
    {0x24, 'j', 'J', KEY_CTRL_J, KEY_ALT_J}, {0x25, 'k', 'K', KEY_CTRL_K, KEY_ALT_K},
    {0x26, 'l', 'L', KEY_CTRL_L, KEY_ALT_L}, {0x27, ';', ':', 0, KEY_ALT_SEMICOLON},
    {0x28, '\'', '"', 0, KEY_ALT_QUOTE}, {0x29, '`', '~', 0, KEY_ALT_BACKQUOTE},
    {0x2B, '\\', '|', KEY_CTRL_BACKSLASH, KEY_ALT_BACKSLASH}, {0x2C, 'z', 'Z', KEY_CTRL_Z, KEY_ALT_Z},
    {0x2D, 'x', 'X', KEY_CTRL_X, KEY_ALT_X}, {0x2E, 'c', 'C', KEY_CTRL_C, KEY_ALT_C},
    {0x2F, 'v', 'V', KEY_CTRL_V, KEY_ALT_V}, {0x30, 'b', 'B', KEY_CTRL_B, KEY_ALT_B},
    {0x31, 'n', 'N', KEY_CTRL_N, KEY_ALT_N}, {0x32, 'm', 'M', KEY_CTRL_M, KEY_ALT_M},
    {0x33, ',', '<', 0, KEY_ALT_COMMA}, {0x34, '.', '>', 0, KEY_ALT_PERIOD},
    {0x35, '/', '?', 0, KEY_ALT_SLASH}, {0x39, ' ', ' ', KEY_SPACE, KEY_SPACE},
};
// clang-format on

constexpr KeyDef kin_us_def(const UsKey& u)
{
    auto s = static_cast<uint16_t>(u.scan << 8);
    return {static_cast<uint16_t>(s | static_cast<uint8_t>(u.lo)),
            static_cast<uint16_t>(s | static_cast<uint8_t>(u.hi)), u.ctrl, u.alt};
}

constexpr const UsKey* kin_us_find(char c)
{
    for (const UsKey& u : us_keys)
        if (u.lo == c)
            return &u;
    return nullptr;
}

struct ByteTable {
    std::array<Press, 128> t{};
    bool ok = true;  // every byte has exactly one key
};

// What each ASCII byte is when it comes alone. The terminal sends the same
// byte for Backspace and Ctrl-H, Tab and Ctrl-I, Enter and Ctrl-M; the key
// that has its own cap wins. LF is what Ctrl-Enter sends on most terminals.
constexpr ByteTable byte_table = [] {
    ByteTable b;
    auto set = [&b](int c, Press p) {
        if (b.t[c].def.plain != 0)
            b.ok = false;
        b.t[c] = p;
    };
    set(0x1B, {specials[K_ESC], 0});
    set(0x08, {specials[K_BS], 0});
    set(0x7F, {specials[K_BS], 0});
    set(0x09, {specials[K_TAB], 0});
    set(0x0D, {specials[K_ENTER], 0});
    set(0x0A, {specials[K_ENTER], M_CTRL});
    for (const UsKey& u : us_keys) {
        set(static_cast<uint8_t>(u.lo), {kin_us_def(u), 0});
        if (u.hi != u.lo)
            set(static_cast<uint8_t>(u.hi), {kin_us_def(u), M_SHIFT});
        if (u.lo >= 'a' && u.lo <= 'z' && b.t[u.lo & 0x1F].def.plain == 0)
            set(u.lo & 0x1F, {kin_us_def(u), M_CTRL});
    }
    set(0x00, {kin_us_def(*kin_us_find('2')), M_CTRL});
    set(0x1C, {kin_us_def(*kin_us_find('\\')), M_CTRL});
    set(0x1D, {kin_us_def(*kin_us_find(']')), M_CTRL});
    set(0x1E, {kin_us_def(*kin_us_find('6')), M_CTRL});
    set(0x1F, {kin_us_def(*kin_us_find('-')), M_CTRL});
    for (const Press& p : b.t)
        if (p.def.plain == 0)
            b.ok = false;
    return b;
}();
static_assert(byte_table.ok, "each ASCII byte must be one key");

constexpr const std::array<Press, 128>& bytes = byte_table.t;

// A table row: a sequence's distinguishing value (final byte or number), the
// key (an ASCII byte below 128, else 128 + Special) and the modifiers the
// sequence itself implies.
struct Seq {
    int num;
    int ref;
    uint8_t mods = 0;
};

constexpr int S(Special s) { return 128 + s; }

template <size_t N>
constexpr bool kin_seq_unique(const Seq (&t)[N])
{
    for (size_t i = 0; i < N; ++i)
        for (size_t j = i + 1; j < N; ++j)
            if (t[i].num == t[j].num)
                return false;
    return true;
}

// ESC O x: cursor and function keys in application mode, the keypad in
// application mode, rxvt's Ctrl-cursor keys.
// clang-format off
constexpr Seq ss3_keys[] = {
    {'A', S(K_UP)}, {'B', S(K_DOWN)}, {'C', S(K_RIGHT)}, {'D', S(K_LEFT)},
    {'H', S(K_HOME)}, {'F', S(K_END)}, {'E', S(K_BEGIN)},
    {'P', S(K_F1)}, {'Q', S(K_F2)}, {'R', S(K_F3)}, {'S', S(K_F4)},
    {'a', S(K_UP), M_CTRL}, {'b', S(K_DOWN), M_CTRL},
    {'c', S(K_RIGHT), M_CTRL}, {'d', S(K_LEFT), M_CTRL},
    {'M', '\r'}, {'X', '='}, {'j', S(K_KPSTAR)}, {'k', S(K_KPPLUS)}, {'l', ','},
    {'m', S(K_KPMINUS)}, {'n', S(K_KPDOT)}, {'o', '/'},
    {'p', S(K_KP0)}, {'q', S(K_KP1)}, {'r', S(K_KP2)}, {'s', S(K_KP3)}, {'t', S(K_KP4)},
    {'u', S(K_KP5)}, {'v', S(K_KP6)}, {'w', S(K_KP7)}, {'x', S(K_KP8)}, {'y', S(K_KP9)},
};
// clang-format on
static_assert(kin_seq_unique(ss3_keys));

// CSI [1;m] x: keys named by the final byte; rxvt's Shift-cursor keys.
// clang-format off
constexpr Seq csi_keys[] = {
    {'A', S(K_UP)}, {'B', S(K_DOWN)}, {'C', S(K_RIGHT)}, {'D', S(K_LEFT)},
    {'H', S(K_HOME)}, {'F', S(K_END)}, {'E', S(K_BEGIN)}, {'G', S(K_BEGIN)},
    {'P', S(K_F1)}, {'Q', S(K_F2)}, {'R', S(K_F3)}, {'S', S(K_F4)},
    {'Z', S(K_TAB), M_SHIFT},
    {'a', S(K_UP), M_SHIFT}, {'b', S(K_DOWN), M_SHIFT},
    {'c', S(K_RIGHT), M_SHIFT}, {'d', S(K_LEFT), M_SHIFT},
};
// clang-format on
static_assert(kin_seq_unique(csi_keys));

// CSI n [;m] ~ (and rxvt's CSI n ^, CSI n $, CSI n @).
constexpr Seq tilde_keys[] = {
    {1, S(K_HOME)}, {2, S(K_INS)}, {3, S(K_DEL)}, {4, S(K_END)},  {5, S(K_PGUP)}, {6, S(K_PGDN)}, {7, S(K_HOME)},
    {8, S(K_END)},  {11, S(K_F1)}, {12, S(K_F2)}, {13, S(K_F3)},  {14, S(K_F4)},  {15, S(K_F5)},  {17, S(K_F6)},
    {18, S(K_F7)},  {19, S(K_F8)}, {20, S(K_F9)}, {21, S(K_F10)}, {23, S(K_F11)}, {24, S(K_F12)},
};
static_assert(kin_seq_unique(tilde_keys));

// The Linux console's CSI [ x.
constexpr Seq linux_keys[] = {
    {'A', S(K_F1)}, {'B', S(K_F2)}, {'C', S(K_F3)}, {'D', S(K_F4)}, {'E', S(K_F5)},
};
static_assert(kin_seq_unique(linux_keys));

// CSI k u with k in the private-use range: the kitty keyboard's own numbers
// for the keypad. Other private-use keys (lone modifiers, media keys) are
// swallowed.
constexpr Seq kitty_keys[] = {
    {57399, S(K_KP0)},   {57400, S(K_KP1)},  {57401, S(K_KP2)},    {57402, S(K_KP3)},     {57403, S(K_KP4)},
    {57404, S(K_KP5)},   {57405, S(K_KP6)},  {57406, S(K_KP7)},    {57407, S(K_KP8)},     {57408, S(K_KP9)},
    {57409, S(K_KPDOT)}, {57410, '/'},       {57411, S(K_KPSTAR)}, {57412, S(K_KPMINUS)}, {57413, S(K_KPPLUS)},
    {57414, '\r'},       {57415, '='},       {57416, ','},         {57417, S(K_LEFT)},    {57418, S(K_RIGHT)},
    {57419, S(K_UP)},    {57420, S(K_DOWN)}, {57421, S(K_PGUP)},   {57422, S(K_PGDN)},    {57423, S(K_HOME)},
    {57424, S(K_END)},   {57425, S(K_INS)},  {57426, S(K_DEL)},    {57427, S(K_BEGIN)},
};
static_assert(kin_seq_unique(kitty_keys));

template <size_t N>
constexpr const Seq* kin_seq_find(const Seq (&t)[N], int num)
{
    for (const Seq& s : t)
        if (s.num == num)
            return &s;
    return nullptr;
}

Press kin_press_of(const Seq& s)
{
    Press p = s.ref < 128 ? bytes[s.ref] : Press{specials[s.ref - 128], 0};
    p.mods |= s.mods;
    return p;
}

uint8_t kin_shift_bits(uint8_t mods)
{
    return static_cast<uint8_t>(((mods & M_SHIFT) ? KIN_LSHIFT : 0) | ((mods & M_CTRL) ? KIN_CTRL : 0) |
                                ((mods & M_ALT) ? KIN_ALT : 0));
}

// The BIOS code of a key with its modifiers. Alt wins over Ctrl, Ctrl over
// Shift, as on the PC; a combination the BIOS has no code for reads as the
// key alone, and the shift state still tells what was held.
KeyEvent kin_resolve(const Press& p, uint8_t extra)
{
    uint8_t mods = p.mods | extra;
    const KeyDef& d = p.def;
    uint16_t code = (mods & M_ALT) ? d.alt : (mods & M_CTRL) ? d.ctrl : (mods & M_SHIFT) ? d.shifted : d.plain;
    if (code == 0)
        code = (mods & M_SHIFT) ? d.shifted : d.plain;
    return KeyEvent{code, kin_shift_bits(mods)};
}

// The modifiers of a parameter m = 1 + bits; Super, Hyper, Meta, Caps Lock
// and Num Lock have no place in the BIOS shift state.
uint8_t kin_mods_of(int m) { return m >= 2 ? static_cast<uint8_t>((m - 1) & 7) : 0; }

// What one pass produced.
struct Match {
    int nkeys = 0;
    KeyEvent keys[4];
    int paste = 0;           // 1: a paste begins; -1: it ends
    bool string = false;     // (unfinished) inside a string's body
    bool runaway = false;    // a sequence too long to be ours: skip its rest
    uint8_t extra = 0;       // modifiers of an ESC prefix, for every key inside
    bool esc_alone = false;  // Alt comes encoded: an ESC prefix is Esc by itself
    bool esc_now = false;
};

constexpr size_t PARTIAL = 0;
constexpr size_t KIN_RAW_KEEP = 65536;

void kin_emit(Match& m, const Press& p, uint8_t mods = 0)
{
    if (m.nkeys < 4)
        m.keys[m.nkeys++] = kin_resolve(p, mods | m.extra);
}

// A character beyond ASCII: one key.
void kin_emit_uchar(Match& m, char32_t cp, uint8_t mods = 0)
{
    if (m.nkeys < 4)
        m.keys[m.nkeys++] = KeyEvent{KIN_CHAR, kin_shift_bits(mods | m.extra), cp};
}

// A character that begins with byte p[0] >= 80h: the whole of its UTF-8, or
// the glyph of a byte that is not part of any; partial while its last bytes
// may still come.
size_t kin_match_utf8(const uint8_t* p, size_t n, bool expired, Match& m, uint8_t mods = 0)
{
    uint8_t c = p[0];
    size_t len = (c >= 0xF0 && c <= 0xF4) ? 4 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xC2 && c <= 0xDF) ? 2 : 1;
    size_t j = 1;
    while (j < len && j < n && (p[j] & 0xC0) == 0x80)
        ++j;
    if (j < len && j == n && !expired)
        return PARTIAL;
    U8Char u = u8_next(std::string_view(reinterpret_cast<const char*>(p), j), 0);
    kin_emit_uchar(m, u.cp, mods);
    return static_cast<size_t>(u.len);
}

// Parameters of a CSI sequence: main values (-1 when empty) and the second
// sub-parameter of each (kitty's event type after the modifiers).
struct Params {
    int count = 0;
    int v[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int sub[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    bool plain = true;  // no private marker, no intermediate bytes
};

Params kin_parse_params(const uint8_t* s, size_t len)
{
    Params p;
    if (len == 0)
        return p;
    int idx = 0, subidx = 0;
    p.count = 1;
    for (size_t i = 0; i < len; ++i) {
        uint8_t b = s[i];
        if (b >= '0' && b <= '9') {
            int* slot = subidx == 0 ? &p.v[idx] : subidx == 1 ? &p.sub[idx] : nullptr;
            if (slot) {
                int v = *slot < 0 ? 0 : *slot;
                *slot = v > 9999999 ? v : v * 10 + (b - '0');
            }
        } else if (b == ':') {
            ++subidx;
        } else if (b == ';') {
            if (idx < 7)
                ++idx;
            p.count = idx + 1;
            subidx = 0;
        } else {
            p.plain = false;  // a private marker or an intermediate byte
        }
    }
    return p;
}

// A key given by its character: CSI k;m u, and xterm's modifyOtherKeys
// CSI 27;m;k ~.
void kin_emit_char(Match& m, int k, uint8_t mods)
{
    if (k < 0)
        return;
    if (k < 128) {
        kin_emit(m, bytes[k], mods);
        return;
    }
    if (const Seq* s = kin_seq_find(kitty_keys, k)) {
        kin_emit(m, kin_press_of(*s), mods);
        return;
    }
    if ((k >= 0xD800 && k <= 0xDFFF) || (k >= 0xE000 && k <= 0xF8FF) || k > 0x10FFFF)
        return;
    kin_emit_uchar(m, static_cast<char32_t>(k), mods);
}

// The keys of a complete CSI sequence with parameter bytes s and final f;
// nothing when it is not a key (a reply, a mouse report, unknown).
void kin_decode_csi(Match& m, const uint8_t* s, size_t len, uint8_t f)
{
    Params p = kin_parse_params(s, len);
    if (!p.plain)
        return;
    uint8_t mods = kin_mods_of(p.v[1]);
    if (p.sub[1] == 3)  // a key released (kitty)
        return;
    if (f == '~' || f == '^' || f == '@') {
        if (f == '~' && p.v[0] == 200) {
            m.paste = 1;
            return;
        }
        if (f == '~' && p.v[0] == 201) {
            m.paste = -1;
            return;
        }
        if (f == '~' && p.v[0] == 27 && p.count >= 3) {
            kin_emit_char(m, p.v[2], mods);
            return;
        }
        const Seq* k = kin_seq_find(tilde_keys, p.v[0]);
        if (!k)
            return;
        if (f == '~')
            kin_emit(m, kin_press_of(*k), mods);
        else if (p.count == 1)  // rxvt
            kin_emit(m, kin_press_of(*k), f == '^' ? M_CTRL : M_CTRL | M_SHIFT);
        return;
    }
    if (f == 'u') {
        if (p.count >= 1)
            kin_emit_char(m, p.v[0], mods);
        return;
    }
    const Seq* k = kin_seq_find(csi_keys, f);
    if (!k)
        return;
    if (p.count > 0 && p.v[0] != 1 && p.v[0] != -1)
        return;
    // CSI 1;m R is F3 with modifiers, and it is also what a cursor-position
    // report looks like for row 1: only a plausible modifier makes it F3.
    if (f == 'R' && (p.count != 2 || p.v[0] != 1 || p.v[1] < 2 || p.v[1] > 16))
        return;
    kin_emit(m, kin_press_of(*k), mods);
}

size_t kin_match_one(const uint8_t* p, size_t n, bool expired, Match& m);

// ESC and one more byte that could begin a sequence, taken as Alt with it.
size_t kin_alt_intro(Match& m, uint8_t c)
{
    if (m.esc_alone) {
        kin_emit(m, bytes[0x1B]);
        return 1;
    }
    kin_emit(m, bytes[c], M_ALT);
    return 2;
}

// Under modifyOtherKeys Esc is a lone ESC, and the keys after it come as
// typed; a key or report of the terminals that answer its question (they
// send keys as xterm does) begins with a parameter byte or one of these
// finals after ESC [, and with a digit or one of these finals after ESC O.
// Anything else after them was typed: Esc, and the keys.
bool kin_xterm_csi_start(uint8_t b)
{
    return (b >= 0x30 && b <= 0x3F) || (b != 0 && std::strchr("ABCDEFGHIMOPQRSZ", b) != nullptr);
}
bool kin_xterm_ss3_start(uint8_t b)
{
    return (b >= '0' && b <= '9') || b == ';' || (b != 0 && std::strchr("ABCDEFHMPQRSXjklmnopqrstuvwxy", b) != nullptr);
}

size_t kin_match_csi(const uint8_t* p, size_t n, bool expired, Match& m)
{
    if (n == 2)
        return expired ? kin_alt_intro(m, '[') : PARTIAL;
    if (m.esc_now && !kin_xterm_csi_start(p[2])) {
        kin_emit(m, bytes[0x1B]);
        return 1;
    }
    if (p[2] == '[') {
        if (n == 3)
            return expired ? 3 : PARTIAL;
        if (p[3] < 0x20 || p[3] > 0x7E)
            return 3;
        if (const Seq* k = kin_seq_find(linux_keys, p[3]))
            kin_emit(m, kin_press_of(*k));
        return 4;
    }
    size_t j = 2;
    for (; j < n; ++j) {
        uint8_t b = p[j];
        if (b >= 0x40 && b <= 0x7E)
            break;
        if (b < 0x20 || b > 0x3F)  // cannot be part of it: it ended unfinished
            return j == 2 ? kin_alt_intro(m, '[') : j;
        if (b == '$' && j > 2) {
            // rxvt's Shift with CSI n $; a DECRQM reply has two numbers.
            Params q = kin_parse_params(p + 2, j - 2);
            if (q.plain && q.count == 1 && q.v[0] >= 0)
                if (const Seq* k = kin_seq_find(tilde_keys, q.v[0])) {
                    kin_emit(m, kin_press_of(*k), M_SHIFT);
                    return j + 1;
                }
        }
        if (j - 2 >= KIN_MAX_SEQ) {
            m.runaway = true;
            return j;
        }
    }
    if (j == n)
        return expired ? n : PARTIAL;
    if (p[j] == 'M' && j == 2) {  // X10 mouse report: three raw bytes follow
        if (n < 6)
            return expired ? n : PARTIAL;
        return 6;
    }
    kin_decode_csi(m, p + 2, j - 2, p[j]);
    return j + 1;
}

size_t kin_match_ss3(const uint8_t* p, size_t n, bool expired, Match& m)
{
    if (n == 2)
        return expired ? kin_alt_intro(m, 'O') : PARTIAL;
    if (m.esc_now && !kin_xterm_ss3_start(p[2])) {
        kin_emit(m, bytes[0x1B]);
        return 1;
    }
    size_t j = 2;
    for (; j < n && ((p[j] >= '0' && p[j] <= '9') || p[j] == ';'); ++j)
        if (j - 2 >= KIN_MAX_SEQ) {
            m.runaway = true;
            return j;
        }
    if (j == n)
        return expired ? n : PARTIAL;
    uint8_t f = p[j];
    if (f < 0x20 || f > 0x7E)
        return j == 2 ? kin_alt_intro(m, 'O') : j;
    // Old xterms put the modifier here: ESC O 5 A, ESC O 1;5 A.
    Params q = kin_parse_params(p + 2, j - 2);
    if (const Seq* k = kin_seq_find(ss3_keys, f))
        kin_emit(m, kin_press_of(*k), kin_mods_of(q.count > 0 ? q.v[q.count - 1] : -1));
    return j + 1;
}

// OSC, DCS, SOS, PM, APC: up to BEL or ST (ESC \); CAN and SUB cancel them,
// and an ESC that is not ST ends them too and begins something new.
size_t kin_match_string(const uint8_t* p, size_t n, bool expired, Match& m)
{
    if (n == 2)
        return expired ? kin_alt_intro(m, p[1]) : PARTIAL;
    for (size_t j = 2; j < n; ++j) {
        uint8_t b = p[j];
        if (b == 0x07 || b == 0x18 || b == 0x1A)
            return j + 1;
        if (b == 0x1B) {
            if (j + 1 == n)
                break;
            return p[j + 1] == '\\' ? j + 2 : j;
        }
    }
    if (expired)
        return n;
    m.string = true;
    return PARTIAL;
}

// ESC and a byte beyond ASCII: Alt with that character.
size_t kin_match_alt_utf8(const uint8_t* p, size_t n, bool expired, Match& m)
{
    size_t r = kin_match_utf8(p + 1, n - 1, expired, m, M_ALT);
    return r == PARTIAL ? PARTIAL : r + 1;
}

size_t kin_match_one(const uint8_t* p, size_t n, bool expired, Match& m)
{
    if (p[0] >= 0x80)
        return kin_match_utf8(p, n, expired, m);
    if (p[0] != 0x1B) {
        kin_emit(m, bytes[p[0]]);
        return 1;
    }
    if (n == 1) {
        if (!expired)
            return PARTIAL;
        kin_emit(m, bytes[0x1B]);
        return 1;
    }
    uint8_t c = p[1];
    if (m.esc_alone && c != '[' && c != 'O') {
        // Only a sequence begins with ESC now: what follows is a key of its
        // own (Esc and then d typed quickly is not Alt-D).
        kin_emit(m, bytes[0x1B]);
        return 1;
    }
    switch (c) {
    case '[':
        return kin_match_csi(p, n, expired, m);
    case 'O':
        return kin_match_ss3(p, n, expired, m);
    case ']':
    case 'P':
    case 'X':
    case '^':
    case '_':
        return kin_match_string(p, n, expired, m);
    case 0x1B:
        // ESC ESC: Alt with a cursor or function key; before anything else
        // the first is Esc by itself; alone, Alt-Esc.
        if (n == 2 && !expired)
            return PARTIAL;
        if (n > 2 && (p[2] == '[' || p[2] == 'O')) {
            m.extra |= M_ALT;
            size_t r = kin_match_one(p + 1, n - 1, expired, m);
            return r == PARTIAL ? PARTIAL : r + 1;
        }
        if (n > 2) {
            kin_emit(m, bytes[0x1B]);
            return 1;
        }
        kin_emit(m, bytes[0x1B], M_ALT);
        return 2;
    default:
        break;
    }
    if (c >= 0x80)
        return kin_match_alt_utf8(p, n, expired, m);
    kin_emit(m, bytes[c], M_ALT);
    return 2;
}

// Inside a paste every byte is a character, CR and LF (or CR LF) a line's
// end, until the end marker.
size_t kin_match_paste(KeyIn& k, const uint8_t* p, size_t n, bool expired, Match& m)
{
    static constexpr char end[] = "\x1b[201~";
    constexpr size_t end_len = sizeof end - 1;
    if (p[0] == 0x1B) {
        size_t c = n < end_len ? n : end_len;
        if (std::memcmp(p, end, c) == 0) {
            if (c == end_len) {
                m.paste = -1;
                return end_len;
            }
            if (!expired)
                return PARTIAL;
        }
    }
    uint8_t b = p[0];
    if (b == '\n' && k.paste_cr) {
        k.paste_cr = false;
        return 1;
    }
    k.paste_cr = b == '\r';
    if (b >= 0x80)
        return kin_match_utf8(p, n, expired, m);
    kin_emit(m, bytes[b == '\n' ? '\r' : b]);
    return 1;
}

int64_t kin_deadline(const KeyIn& k)
{
    if (k.pending_string)
        return k.last_at + KIN_STRING_MS;
    return k.pending_since + (k.esc_now ? KIN_ESCAPE_NOW_MS : KIN_ESCAPE_MS);
}

// Decodes what is pending; with expired, an unfinished sequence at the end
// is decided as it stands.
void kin_run(KeyIn& k, bool expired, int64_t now)
{
    const auto* p = reinterpret_cast<const uint8_t*>(k.pending.data());
    size_t n = k.pending.size(), pos = 0;
    k.pending_string = false;
    while (pos < n) {
        if (k.skipping) {
            // The rest of a runaway sequence, up to its final byte.
            uint8_t b = p[pos];
            if (b >= 0x20 && b <= 0x7E)
                ++pos;
            if (b < 0x20 || b > 0x3F)
                k.skipping = false;
            continue;
        }
        Match m;
        m.esc_alone = k.esc_alone;
        m.esc_now = k.esc_now;
        size_t r =
            k.in_paste ? kin_match_paste(k, p + pos, n - pos, expired, m) : kin_match_one(p + pos, n - pos, expired, m);
        if (r == PARTIAL) {
            k.pending_string = m.string;
            break;
        }
        k.raw.append(reinterpret_cast<const char*>(p + pos), r);
        for (int i = 0; i < m.nkeys; ++i) {
            k.keys.push_back(m.keys[i]);
            // The bytes go with the last key of the sequence, so that a key
            // taken from the middle of one takes the whole sequence along.
            const bool last = i + 1 == m.nkeys;
            k.raw_len.push_back(last ? static_cast<uint32_t>(k.raw.size() - k.raw_given) : 0);
            if (last)
                k.raw_given = k.raw.size();
        }
        // Bytes that gave no key while none waits (a flood of mouse reports
        // into the window) are not kept without end.
        if (k.keys.empty() && k.raw.size() - k.raw_off > KIN_RAW_KEEP)
            k.raw_off = k.raw_given = k.raw.size();
        if (m.paste > 0) {
            k.in_paste = true;
            k.paste_cr = false;
        } else if (m.paste < 0) {
            k.in_paste = false;
        }
        k.skipping = m.runaway;
        pos += r;
    }
    if (pos > 0) {
        k.pending.erase(0, pos);
        k.pending_since = now;  // what is left began in the bytes just fed
    }
    // A string's body does not matter: keep its introducer, one byte of it
    // and a final ESC that may begin its terminator.
    if (k.pending_string && k.pending.size() > 4) {
        bool esc = k.pending.back() == '\x1b';
        k.pending.resize(3);
        if (esc)
            k.pending += '\x1b';
    }
}

}  // namespace

void kin_reset(KeyIn& k) { k = KeyIn{}; }

void kin_feed(KeyIn& k, const uint8_t* data, size_t n, int64_t now_ms)
{
    // No tick first: bytes that are here before the tick ran join what is
    // pending, so a reader that was slow to run does not split a sequence.
    if (n == 0)
        return;
    if (k.pending.empty())
        k.pending_since = now_ms;
    k.last_at = now_ms;
    k.pending.append(reinterpret_cast<const char*>(data), n);
    kin_run(k, false, now_ms);
}

void kin_tick(KeyIn& k, int64_t now_ms)
{
    if (!k.pending.empty() && now_ms >= kin_deadline(k))
        kin_run(k, true, now_ms);
}

int kin_timeout(const KeyIn& k, int64_t now_ms)
{
    if (k.pending.empty())
        return -1;
    int64_t d = kin_deadline(k) - now_ms;
    return d < 0 ? 0 : static_cast<int>(d);
}

bool kin_pop(KeyIn& k, KeyEvent* out)
{
    if (k.keys.empty())
        return false;
    *out = k.keys.front();
    k.keys.pop_front();
    k.raw_off += k.raw_len.front();
    k.raw_len.pop_front();
    if (k.raw_off >= 4096 || k.raw_off == k.raw.size()) {
        k.raw.erase(0, k.raw_off);
        k.raw_given -= k.raw_off;
        k.raw_off = 0;
    }
    return true;
}

KinUnit kin_unit(const uint8_t* p, size_t n, bool expired)
{
    KinUnit u;
    if (n == 0)
        return u;
    Match m;
    u.len = kin_match_one(p, n, expired, m);
    u.nkeys = m.nkeys;
    for (int i = 0; i < m.nkeys; ++i)
        u.keys[i] = m.keys[i];
    u.paste = m.paste;
    u.string = m.string;
    u.runaway = m.runaway;
    return u;
}

namespace {

struct KeyScans {
    std::array<uint8_t, 256> t{};
    bool ok = true;  // no scan code belongs to two keys
};

constexpr KeyScans key_scans = [] {
    KeyScans k;
    auto add = [&k](const KeyDef& d) {
        const auto base = static_cast<uint8_t>(d.plain >> 8);
        for (uint16_t code : {d.plain, d.shifted, d.ctrl, d.alt}) {
            const auto sc = static_cast<uint8_t>(code >> 8);
            if (code == 0)
                continue;
            if (k.t[sc] != 0 && k.t[sc] != base)
                k.ok = false;
            k.t[sc] = base;
        }
    };
    for (const KeyDef& d : specials)
        add(d);
    for (const UsKey& u : us_keys)
        add(kin_us_def(u));
    return k;
}();
static_assert(key_scans.ok, "a scan code of two keys");

}  // namespace

uint8_t kin_key_scan(uint8_t scan) { return key_scans.t[scan]; }

std::string kin_take_rest(KeyIn& k)
{
    std::string rest = k.raw.substr(k.raw_off) + k.pending;
    kin_reset(k);
    return rest;
}

KeyEvent kin_ascii_key(uint8_t c)
{
    if (c >= 0x80)
        return KeyEvent{KIN_CHAR, 0, cp437_to_ucs(c)};
    return kin_resolve(bytes[c], 0);
}

}  // namespace tl
