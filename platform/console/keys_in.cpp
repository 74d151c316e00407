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
// function key is Alt with it, else Alt-Esc; ESC before a character beyond
// ASCII is Alt with that character; in a paste LF and CR LF are one Enter.
// A UTF-8 character cut across reads waits for its last bytes as a sequence
// does; when they never come, each byte is a character of its own.
#include "platform/console/keys_in.h"

#include <array>
#include <cstring>
#include <string_view>

#include "platform/console/cp437.h"
#include "platform/console/text.h"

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
enum Special : uint8_t {
    K_ESC, K_BS, K_TAB, K_ENTER,
    K_UP, K_DOWN, K_LEFT, K_RIGHT, K_HOME, K_END, K_PGUP, K_PGDN, K_INS, K_DEL, K_BEGIN,
    K_F1, K_F2, K_F3, K_F4, K_F5, K_F6, K_F7, K_F8, K_F9, K_F10, K_F11, K_F12,
    K_KP0, K_KP1, K_KP2, K_KP3, K_KP4, K_KP5, K_KP6, K_KP7, K_KP8, K_KP9,
    K_KPDOT, K_KPSTAR, K_KPMINUS, K_KPPLUS,
    K_COUNT
};

constexpr std::array<KeyDef, K_COUNT> specials = [] {
    std::array<KeyDef, K_COUNT> t{};
    t[K_ESC] = {0x011B, 0x011B, 0x011B, 0x0100};
    t[K_BS] = {0x0E08, 0x0E08, 0x0E7F, 0x0E00};
    t[K_TAB] = {0x0F09, 0x0F00, 0x9400, 0xA500};
    t[K_ENTER] = {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00};
    t[K_UP] = {0x4800, 0x4800, 0x8D00, 0x9800};
    t[K_DOWN] = {0x5000, 0x5000, 0x9100, 0xA000};
    t[K_LEFT] = {0x4B00, 0x4B00, 0x7300, 0x9B00};
    t[K_RIGHT] = {0x4D00, 0x4D00, 0x7400, 0x9D00};
    t[K_HOME] = {0x4700, 0x4700, 0x7700, 0x9700};
    t[K_END] = {0x4F00, 0x4F00, 0x7500, 0x9F00};
    t[K_PGUP] = {0x4900, 0x4900, 0x8400, 0x9900};
    t[K_PGDN] = {0x5100, 0x5100, 0x7600, 0xA100};
    t[K_INS] = {0x5200, 0x5200, 0x9200, 0xA200};
    t[K_DEL] = {0x5300, 0x5300, 0x9300, 0xA300};
    t[K_BEGIN] = {0x4C00, 0x4C00, 0x8F00, 0};
    for (int i = 0; i < 10; ++i) {
        auto f = static_cast<uint16_t>(i);
        t[K_F1 + i] = {static_cast<uint16_t>((0x3B + f) << 8), static_cast<uint16_t>((0x54 + f) << 8),
                       static_cast<uint16_t>((0x5E + f) << 8), static_cast<uint16_t>((0x68 + f) << 8)};
    }
    t[K_F11] = {0x8500, 0x8700, 0x8900, 0x8B00};
    t[K_F12] = {0x8600, 0x8800, 0x8A00, 0x8C00};
    // The keypad with Num Lock on: its digits keep the keypad's scan codes.
    constexpr uint16_t kp[10] = {0x5230, 0x4F31, 0x5032, 0x5133, 0x4B34,
                                 0x4C35, 0x4D36, 0x4737, 0x4838, 0x4939};
    for (int i = 0; i < 10; ++i)
        t[K_KP0 + i] = {kp[i], kp[i], 0, 0};
    t[K_KPDOT] = {0x532E, 0x532E, 0, 0};
    t[K_KPSTAR] = {0x372A, 0x372A, 0x9600, 0x3700};
    t[K_KPMINUS] = {0x4A2D, 0x4A2D, 0x8E00, 0x4A00};
    t[K_KPPLUS] = {0x4E2B, 0x4E2B, 0x9000, 0x4E00};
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

constexpr UsKey us_keys[] = {
    {0x02, '1', '!', 0, 0x7800}, {0x03, '2', '@', 0x0300, 0x7900},
    {0x04, '3', '#', 0, 0x7A00}, {0x05, '4', '$', 0, 0x7B00},
    {0x06, '5', '%', 0, 0x7C00}, {0x07, '6', '^', 0x071E, 0x7D00},
    {0x08, '7', '&', 0, 0x7E00}, {0x09, '8', '*', 0, 0x7F00},
    {0x0A, '9', '(', 0, 0x8000}, {0x0B, '0', ')', 0, 0x8100},
    {0x0C, '-', '_', 0x0C1F, 0x8200}, {0x0D, '=', '+', 0, 0x8300},
    {0x10, 'q', 'Q', 0x1011, 0x1000}, {0x11, 'w', 'W', 0x1117, 0x1100},
    {0x12, 'e', 'E', 0x1205, 0x1200}, {0x13, 'r', 'R', 0x1312, 0x1300},
    {0x14, 't', 'T', 0x1414, 0x1400}, {0x15, 'y', 'Y', 0x1519, 0x1500},
    {0x16, 'u', 'U', 0x1615, 0x1600}, {0x17, 'i', 'I', 0x1709, 0x1700},
    {0x18, 'o', 'O', 0x180F, 0x1800}, {0x19, 'p', 'P', 0x1910, 0x1900},
    {0x1A, '[', '{', 0x1A1B, 0x1A00}, {0x1B, ']', '}', 0x1B1D, 0x1B00},
    {0x1E, 'a', 'A', 0x1E01, 0x1E00}, {0x1F, 's', 'S', 0x1F13, 0x1F00},
    {0x20, 'd', 'D', 0x2004, 0x2000}, {0x21, 'f', 'F', 0x2106, 0x2100},
    {0x22, 'g', 'G', 0x2207, 0x2200}, {0x23, 'h', 'H', 0x2308, 0x2300},
    {0x24, 'j', 'J', 0x240A, 0x2400}, {0x25, 'k', 'K', 0x250B, 0x2500},
    {0x26, 'l', 'L', 0x260C, 0x2600}, {0x27, ';', ':', 0, 0x2700},
    {0x28, '\'', '"', 0, 0x2800}, {0x29, '`', '~', 0, 0x2900},
    {0x2B, '\\', '|', 0x2B1C, 0x2B00}, {0x2C, 'z', 'Z', 0x2C1A, 0x2C00},
    {0x2D, 'x', 'X', 0x2D18, 0x2D00}, {0x2E, 'c', 'C', 0x2E03, 0x2E00},
    {0x2F, 'v', 'V', 0x2F16, 0x2F00}, {0x30, 'b', 'B', 0x3002, 0x3000},
    {0x31, 'n', 'N', 0x310E, 0x3100}, {0x32, 'm', 'M', 0x320D, 0x3200},
    {0x33, ',', '<', 0, 0x3300}, {0x34, '.', '>', 0, 0x3400},
    {0x35, '/', '?', 0, 0x3500}, {0x39, ' ', ' ', 0x3920, 0x3920},
};

constexpr KeyDef us_def(const UsKey& u)
{
    auto s = static_cast<uint16_t>(u.scan << 8);
    return {static_cast<uint16_t>(s | static_cast<uint8_t>(u.lo)),
            static_cast<uint16_t>(s | static_cast<uint8_t>(u.hi)), u.ctrl, u.alt};
}

constexpr const UsKey* us_find(char c)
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
        set(static_cast<uint8_t>(u.lo), {us_def(u), 0});
        if (u.hi != u.lo)
            set(static_cast<uint8_t>(u.hi), {us_def(u), M_SHIFT});
        if (u.lo >= 'a' && u.lo <= 'z' && b.t[u.lo & 0x1F].def.plain == 0)
            set(u.lo & 0x1F, {us_def(u), M_CTRL});
    }
    set(0x00, {us_def(*us_find('2')), M_CTRL});
    set(0x1C, {us_def(*us_find('\\')), M_CTRL});
    set(0x1D, {us_def(*us_find(']')), M_CTRL});
    set(0x1E, {us_def(*us_find('6')), M_CTRL});
    set(0x1F, {us_def(*us_find('-')), M_CTRL});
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
constexpr bool seq_unique(const Seq (&t)[N])
{
    for (size_t i = 0; i < N; ++i)
        for (size_t j = i + 1; j < N; ++j)
            if (t[i].num == t[j].num)
                return false;
    return true;
}

// ESC O x: cursor and function keys in application mode, the keypad in
// application mode, rxvt's Ctrl-cursor keys.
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
static_assert(seq_unique(ss3_keys));

// CSI [1;m] x: keys named by the final byte; rxvt's Shift-cursor keys.
constexpr Seq csi_keys[] = {
    {'A', S(K_UP)}, {'B', S(K_DOWN)}, {'C', S(K_RIGHT)}, {'D', S(K_LEFT)},
    {'H', S(K_HOME)}, {'F', S(K_END)}, {'E', S(K_BEGIN)}, {'G', S(K_BEGIN)},
    {'P', S(K_F1)}, {'Q', S(K_F2)}, {'R', S(K_F3)}, {'S', S(K_F4)},
    {'Z', S(K_TAB), M_SHIFT},
    {'a', S(K_UP), M_SHIFT}, {'b', S(K_DOWN), M_SHIFT},
    {'c', S(K_RIGHT), M_SHIFT}, {'d', S(K_LEFT), M_SHIFT},
};
static_assert(seq_unique(csi_keys));

// CSI n [;m] ~ (and rxvt's CSI n ^, CSI n $, CSI n @).
constexpr Seq tilde_keys[] = {
    {1, S(K_HOME)}, {2, S(K_INS)}, {3, S(K_DEL)}, {4, S(K_END)},
    {5, S(K_PGUP)}, {6, S(K_PGDN)}, {7, S(K_HOME)}, {8, S(K_END)},
    {11, S(K_F1)}, {12, S(K_F2)}, {13, S(K_F3)}, {14, S(K_F4)}, {15, S(K_F5)},
    {17, S(K_F6)}, {18, S(K_F7)}, {19, S(K_F8)}, {20, S(K_F9)}, {21, S(K_F10)},
    {23, S(K_F11)}, {24, S(K_F12)},
};
static_assert(seq_unique(tilde_keys));

// The Linux console's CSI [ x.
constexpr Seq linux_keys[] = {
    {'A', S(K_F1)}, {'B', S(K_F2)}, {'C', S(K_F3)}, {'D', S(K_F4)}, {'E', S(K_F5)},
};
static_assert(seq_unique(linux_keys));

// CSI k u with k in the private-use range: the kitty keyboard's own numbers
// for the keypad. Other private-use keys (lone modifiers, media keys) are
// swallowed.
constexpr Seq kitty_keys[] = {
    {57399, S(K_KP0)}, {57400, S(K_KP1)}, {57401, S(K_KP2)}, {57402, S(K_KP3)},
    {57403, S(K_KP4)}, {57404, S(K_KP5)}, {57405, S(K_KP6)}, {57406, S(K_KP7)},
    {57407, S(K_KP8)}, {57408, S(K_KP9)}, {57409, S(K_KPDOT)}, {57410, '/'},
    {57411, S(K_KPSTAR)}, {57412, S(K_KPMINUS)}, {57413, S(K_KPPLUS)},
    {57414, '\r'}, {57415, '='}, {57416, ','},
    {57417, S(K_LEFT)}, {57418, S(K_RIGHT)}, {57419, S(K_UP)}, {57420, S(K_DOWN)},
    {57421, S(K_PGUP)}, {57422, S(K_PGDN)}, {57423, S(K_HOME)}, {57424, S(K_END)},
    {57425, S(K_INS)}, {57426, S(K_DEL)}, {57427, S(K_BEGIN)},
};
static_assert(seq_unique(kitty_keys));

template <size_t N>
constexpr const Seq* seq_find(const Seq (&t)[N], int num)
{
    for (const Seq& s : t)
        if (s.num == num)
            return &s;
    return nullptr;
}

Press press_of(const Seq& s)
{
    Press p = s.ref < 128 ? bytes[s.ref] : Press{specials[s.ref - 128], 0};
    p.mods |= s.mods;
    return p;
}

uint8_t shift_bits(uint8_t mods)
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
    return KeyEvent{code, shift_bits(mods)};
}

// The modifiers of a parameter m = 1 + bits; Super, Hyper, Meta, Caps Lock
// and Num Lock have no place in the BIOS shift state.
uint8_t mods_of(int m) { return m >= 2 ? static_cast<uint8_t>((m - 1) & 7) : 0; }

// What one pass produced.
struct Match {
    int nkeys = 0;
    KeyEvent keys[4];
    int paste = 0;        // 1: a paste begins; -1: it ends
    bool string = false;  // (unfinished) inside a string's body
    bool runaway = false; // a sequence too long to be ours: skip its rest
    uint8_t extra = 0;    // modifiers of an ESC prefix, for every key inside
};

constexpr size_t PARTIAL = 0;
constexpr size_t KIN_RAW_KEEP = 65536;

void emit(Match& m, const Press& p, uint8_t mods = 0)
{
    if (m.nkeys < 4)
        m.keys[m.nkeys++] = kin_resolve(p, mods | m.extra);
}

// A character beyond ASCII: one key.
void emit_uchar(Match& m, char32_t cp, uint8_t mods = 0)
{
    if (m.nkeys < 4)
        m.keys[m.nkeys++] = KeyEvent{KIN_CHAR, shift_bits(mods | m.extra), cp};
}

// A character that begins with byte p[0] >= 80h: the whole of its UTF-8, or
// the glyph of a byte that is not part of any; partial while its last bytes
// may still come.
size_t match_utf8(const uint8_t* p, size_t n, bool expired, Match& m, uint8_t mods = 0)
{
    uint8_t c = p[0];
    size_t len = (c >= 0xF0 && c <= 0xF4) ? 4 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xC2 && c <= 0xDF) ? 2 : 1;
    size_t j = 1;
    while (j < len && j < n && (p[j] & 0xC0) == 0x80)
        ++j;
    if (j < len && j == n && !expired)
        return PARTIAL;
    U8Char u = u8_next(std::string_view(reinterpret_cast<const char*>(p), j), 0);
    emit_uchar(m, u.cp, mods);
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

Params parse_params(const uint8_t* s, size_t len)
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
void emit_char(Match& m, int k, uint8_t mods)
{
    if (k < 0)
        return;
    if (k < 128) {
        emit(m, bytes[k], mods);
        return;
    }
    if (const Seq* s = seq_find(kitty_keys, k)) {
        emit(m, press_of(*s), mods);
        return;
    }
    if ((k >= 0xD800 && k <= 0xDFFF) || (k >= 0xE000 && k <= 0xF8FF) || k > 0x10FFFF)
        return;
    emit_uchar(m, static_cast<char32_t>(k), mods);
}

// The keys of a complete CSI sequence with parameter bytes s and final f;
// nothing when it is not a key (a reply, a mouse report, unknown).
void decode_csi(Match& m, const uint8_t* s, size_t len, uint8_t f)
{
    Params p = parse_params(s, len);
    if (!p.plain)
        return;
    uint8_t mods = mods_of(p.v[1]);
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
            emit_char(m, p.v[2], mods);
            return;
        }
        const Seq* k = seq_find(tilde_keys, p.v[0]);
        if (!k)
            return;
        if (f == '~')
            emit(m, press_of(*k), mods);
        else if (p.count == 1)  // rxvt
            emit(m, press_of(*k), f == '^' ? M_CTRL : M_CTRL | M_SHIFT);
        return;
    }
    if (f == 'u') {
        if (p.count >= 1)
            emit_char(m, p.v[0], mods);
        return;
    }
    const Seq* k = seq_find(csi_keys, f);
    if (!k)
        return;
    if (p.count > 0 && p.v[0] != 1 && p.v[0] != -1)
        return;
    // CSI 1;m R is F3 with modifiers, and it is also what a cursor-position
    // report looks like for row 1: only a plausible modifier makes it F3.
    if (f == 'R' && (p.count != 2 || p.v[0] != 1 || p.v[1] < 2 || p.v[1] > 16))
        return;
    emit(m, press_of(*k), mods);
}

size_t match_one(const uint8_t* p, size_t n, bool expired, Match& m);

// ESC and one more byte that could begin a sequence, taken as Alt with it.
size_t alt_intro(Match& m, uint8_t c)
{
    emit(m, bytes[c], M_ALT);
    return 2;
}

size_t match_csi(const uint8_t* p, size_t n, bool expired, Match& m)
{
    if (n == 2)
        return expired ? alt_intro(m, '[') : PARTIAL;
    if (p[2] == '[') {
        if (n == 3)
            return expired ? 3 : PARTIAL;
        if (p[3] < 0x20 || p[3] > 0x7E)
            return 3;
        if (const Seq* k = seq_find(linux_keys, p[3]))
            emit(m, press_of(*k));
        return 4;
    }
    size_t j = 2;
    for (; j < n; ++j) {
        uint8_t b = p[j];
        if (b >= 0x40 && b <= 0x7E)
            break;
        if (b < 0x20 || b > 0x3F)  // cannot be part of it: it ended unfinished
            return j == 2 ? alt_intro(m, '[') : j;
        if (b == '$' && j > 2) {
            // rxvt's Shift with CSI n $; a DECRQM reply has two numbers.
            Params q = parse_params(p + 2, j - 2);
            if (q.plain && q.count == 1 && q.v[0] >= 0)
                if (const Seq* k = seq_find(tilde_keys, q.v[0])) {
                    emit(m, press_of(*k), M_SHIFT);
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
    decode_csi(m, p + 2, j - 2, p[j]);
    return j + 1;
}

size_t match_ss3(const uint8_t* p, size_t n, bool expired, Match& m)
{
    if (n == 2)
        return expired ? alt_intro(m, 'O') : PARTIAL;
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
        return j == 2 ? alt_intro(m, 'O') : j;
    // Old xterms put the modifier here: ESC O 5 A, ESC O 1;5 A.
    Params q = parse_params(p + 2, j - 2);
    if (const Seq* k = seq_find(ss3_keys, f))
        emit(m, press_of(*k), mods_of(q.count > 0 ? q.v[q.count - 1] : -1));
    return j + 1;
}

// OSC, DCS, SOS, PM, APC: up to BEL or ST (ESC \); CAN and SUB cancel them,
// and an ESC that is not ST ends them too and begins something new.
size_t match_string(const uint8_t* p, size_t n, bool expired, Match& m)
{
    if (n == 2)
        return expired ? alt_intro(m, p[1]) : PARTIAL;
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
size_t match_alt_utf8(const uint8_t* p, size_t n, bool expired, Match& m)
{
    size_t r = match_utf8(p + 1, n - 1, expired, m, M_ALT);
    return r == PARTIAL ? PARTIAL : r + 1;
}

size_t match_one(const uint8_t* p, size_t n, bool expired, Match& m)
{
    if (p[0] >= 0x80)
        return match_utf8(p, n, expired, m);
    if (p[0] != 0x1B) {
        emit(m, bytes[p[0]]);
        return 1;
    }
    if (n == 1) {
        if (!expired)
            return PARTIAL;
        emit(m, bytes[0x1B]);
        return 1;
    }
    uint8_t c = p[1];
    switch (c) {
    case '[':
        return match_csi(p, n, expired, m);
    case 'O':
        return match_ss3(p, n, expired, m);
    case ']':
    case 'P':
    case 'X':
    case '^':
    case '_':
        return match_string(p, n, expired, m);
    case 0x1B:
        // ESC ESC: Alt with a cursor or function key, else Alt-Esc.
        if (n == 2 && !expired)
            return PARTIAL;
        if (n > 2 && (p[2] == '[' || p[2] == 'O')) {
            m.extra |= M_ALT;
            size_t r = match_one(p + 1, n - 1, expired, m);
            return r == PARTIAL ? PARTIAL : r + 1;
        }
        emit(m, bytes[0x1B], M_ALT);
        return 2;
    default:
        break;
    }
    if (c >= 0x80)
        return match_alt_utf8(p, n, expired, m);
    emit(m, bytes[c], M_ALT);
    return 2;
}

// Inside a paste every byte is a character, CR and LF (or CR LF) a line's
// end, until the end marker.
size_t match_paste(KeyIn& k, const uint8_t* p, size_t n, bool expired, Match& m)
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
        return match_utf8(p, n, expired, m);
    emit(m, bytes[b == '\n' ? '\r' : b]);
    return 1;
}

int64_t kin_deadline(const KeyIn& k)
{
    return k.pending_string ? k.last_at + KIN_STRING_MS : k.pending_since + KIN_ESCAPE_MS;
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
        size_t r = k.in_paste ? match_paste(k, p + pos, n - pos, expired, m)
                              : match_one(p + pos, n - pos, expired, m);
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
