// A VT-style parser reduced to what the kit needs: sequence boundaries and a
// handful of modes. Anything it does not know is passed over whole; bad
// input only ever returns it to the ground state.
#include "platform/kit/otrk.h"

#include <cstdio>
#include <cstring>

namespace tl {

// The position in this table is the bit number in OtrkModes::mouse, and the same order is used
// when the modes are sent back, so an entry may move only together with both uses.
const int otrk_mouse_modes[OTRK_NMOUSE] = {9, 1000, 1001, 1002, 1003, 1005, 1006, 1015, 1016};

void otrk_reset(Otrk& t) { t = Otrk{}; }

bool otrk_at_ground(const Otrk& t) { return t.st == Otrk::GROUND; }

namespace {

// Copies the whole mode set over the previous save, so there is one level only; otrk_decrc picks
// out the part that comes back.
void otrk_decsc(Otrk& t) { t.saved = t.m; }

// DECRC brings back origin mode and the character sets (xterm keeps them
// with the saved cursor); the other modes are not part of it.
void otrk_decrc(Otrk& t)
{
    t.m.origin = t.saved.origin;
    // Autowrap returns too: after ESC 7, ESC [?7l and ESC 8 it is on again if it was on at the ESC
    // 7.
    t.m.autowrap = t.saved.autowrap;
    for (int i = 0; i < 4; ++i)
        t.m.g[i] = t.saved.g[i];
    t.m.gl = t.saved.gl;
}

// clang-format off
void otrk_private_mode(Otrk& t, int mode, bool on)
{
    OtrkModes& m = t.m;
    switch (mode) {
    case 1: m.app_cursor = on; return;
    case 6: m.origin = on; return;
    case 7: m.autowrap = on; return;
    case 1004: m.focus = on; return;
    case 69: m.lrmm = on; return;
    case 2004: m.paste = on; return;
    case 1048: on ? otrk_decsc(t) : otrk_decrc(t); return;
    // The alternate screen mode counts here only because it saves the cursor on entry and restores
    // it on exit.
    case 1049: if (on) otrk_decsc(t); else otrk_decrc(t); return;
    default: break;
    }
    // Each mouse mode has its own bit, because programs combine a reporting mode with an encoding.
    // ESC [?1002;1006h sets bits 3 and 6, so mouse becomes 8 + 64 = 72; an unlisted number changes
    // nothing.
    for (int i = 0; i < OTRK_NMOUSE; ++i)
        if (otrk_mouse_modes[i] == mode) {
            if (on)
                m.mouse = static_cast<uint16_t>(m.mouse | (1u << i));
            else
                m.mouse = static_cast<uint16_t>(m.mouse & ~(1u << i));
        }
}
// clang-format on

// DECSTR: the soft reset puts back the modes it is defined to reset.
void otrk_soft_reset(Otrk& t)
{
    // Line-feed mode, mouse, focus, paste and the keyboard levels are left as they are; the saved
    // cursor state goes back to defaults, so a later ESC 8 restores those.
    OtrkModes& m = t.m;
    m.origin = m.insert = false;
    m.autowrap = true;
    m.top = m.bottom = 0;
    for (char& g : m.g)
        g = 'B';
    m.gl = 0;
    m.app_cursor = m.app_keypad = false;
    t.saved = OtrkModes{};
}

int otrk_arg(const Otrk& t, int i, int def) { return (i < t.nargs && t.args[i] >= 0) ? t.args[i] : def; }

void otrk_csi(Otrk& t, uint8_t final)
{
    OtrkModes& m = t.m;
    if (t.inter == '!' && final == 'p' && t.leader == 0) {
        otrk_soft_reset(t);
        return;
    }
    // With an intermediate byte the same final means another function: ESC [...$r changes
    // attributes in a rectangle and must not be read as a scroll region.
    if (t.inter != 0)
        return;
    switch (t.leader) {
    case '?':
        if (final == 'h' || final == 'l')
            for (int i = 0; i < t.nargs; ++i)
                otrk_private_mode(t, t.args[i], final == 'h');
        return;
    case '>':
        if (final == 'm' && otrk_arg(t, 0, -1) == 4)
            m.mok = otrk_arg(t, 1, 0);
        else if (final == 'u') {
            // The push stores the old flags before the new ones take effect. With eight already
            // stored, the flags still change but the old value is not kept.
            if (t.kitty_depth < 8)
                t.kitty_stack[t.kitty_depth++] = m.kitty;
            m.kitty = otrk_arg(t, 0, 0);
        }
        return;
    case '<':
        if (final == 'u') {
            // Popping past the bottom gives flags 0. With 0 and 1 on the stack and 5 in force, a
            // pop of one gives 1 and a further pop gives 0.
            for (int n = otrk_arg(t, 0, 1); n > 0; --n)
                m.kitty = t.kitty_depth > 0 ? t.kitty_stack[--t.kitty_depth] : 0;
        }
        return;
    case '=':
        if (final == 'u') {
            int f = otrk_arg(t, 0, 0);
            int how = otrk_arg(t, 1, 1);
            // The second parameter chooses between adding bits (2), removing bits (3) and
            // replacing the value. From 5, adding 2 gives 7, and removing 1 from that gives 6.
            m.kitty = how == 2 ? (m.kitty | f) : how == 3 ? (m.kitty & ~f) : f;
        }
        return;
    case 0:
        break;
    default:
        return;
    }
    switch (final) {
    case 'h':
    case 'l':
        for (int i = 0; i < t.nargs; ++i) {
            if (t.args[i] == 4)
                m.insert = final == 'h';
            else if (t.args[i] == 20)
                m.newline = final == 'h';
        }
        return;
    case 'r': {
        int top = otrk_arg(t, 0, 1), bot = otrk_arg(t, 1, 0);
        if (top < 1)
            top = 1;
        // A region that does not have two rows is ignored, as terminals do.
        if (bot != 0 && bot <= top)
            return;
        // A bottom of 0 means the last row, whatever the screen height. ESC [r is stored as 0,0,
        // the whole screen; ESC [5r as 5,0; ESC [1;24r as 1,24.
        m.top = (top == 1 && bot == 0) ? 0 : top;
        m.bottom = bot;
        return;
    }
    // With parameters this final sets the side margins instead, so only the bare form saves the
    // cursor.
    case 's':
        if (t.nargs == 0)
            otrk_decsc(t);
        return;
    case 'u':
        if (t.nargs == 0)
            otrk_decrc(t);
        return;
    default:
        return;
    }
}

// clang-format off
void otrk_escape(Otrk& t, uint8_t final)
{
    OtrkModes& m = t.m;
    // This must return before the switch below: in ESC # 8 the final is '8', and without the check
    // it would restore the saved cursor. ESC ( 0 puts '0' into slot 0.
    if (t.esc_int != 0) {
        int slot = t.esc_int == '(' ? 0 : t.esc_int == ')' ? 1 : t.esc_int == '*' ? 2 : t.esc_int == '+' ? 3 : -1;
        if (slot >= 0)
            m.g[slot] = static_cast<char>(final);
        return;
    }
    switch (final) {
    case '7': otrk_decsc(t); return;
    case '8': otrk_decrc(t); return;
    case '=': m.app_keypad = true; return;
    case '>': m.app_keypad = false; return;
    case 'N':
    // Lasts for one character: otrk_ground and the text loop in otrk_feed clear it at the next
    // byte that is not a control below 0x20.
    case 'O': t.single_shift = true; return;
    case 'n': m.gl = 2; return;
    case 'o': m.gl = 3; return;
    // A full reset of the terminal's state. The parser state is left to the caller, which returns
    // to ground after this; depth 0 is enough to forget the keyboard stack.
    case 'c': {
        Otrk fresh;
        t.m = fresh.m;
        t.saved = fresh.saved;
        t.kitty_depth = 0;
        return;
    }
    default: return;
    }
}
// clang-format on

// CAN and SUB cancel a sequence, ESC starts a new one, and an eighth-bit
// byte ends it: the same inside every kind of sequence with parameters.
bool otrk_cut_short(Otrk& t, uint8_t b, OtrkStep& s)
{
    if (b == 0x18 || b == 0x1A || b >= 0x80) {
        t.st = Otrk::GROUND;
        s.end = OtrkEnd::Cut;
        // A high byte is consumed with the broken sequence rather than read as the start of a
        // character; CAN and SUB are not marked so.
        s.swallowed = b >= 0x80;
        return true;
    }
    if (b == 0x1B) {
        t.st = Otrk::ESC;
        t.esc_int = 0;
        s.end = OtrkEnd::Cut;
        s.begins = true;
        return true;
    }
    return false;
}

// A byte at ground.
void otrk_ground(Otrk& t, uint8_t b, OtrkStep& s)
{
    if (b == 0x1B) {
        t.st = Otrk::ESC;
        t.esc_int = 0;
        s.begins = true;
        return;
    }
    // SO and SI choose G1 and G0 for the text that follows, until another shift.
    if (b == 0x0E)
        t.m.gl = 1;
    else if (b == 0x0F)
        t.m.gl = 0;
    if (b < 0x20) {
        s.end = OtrkEnd::Control;
        return;
    }
    t.single_shift = false;
    // Only valid lead bytes open a character: 0xC0 and 0xC1 would be overlong, and above 0xF4 lies
    // beyond Unicode. 0xE2 waits for two more bytes. A stray continuation byte falls through and
    // is reported as Control.
    if (b >= 0xC2 && b <= 0xF4) {
        t.st = Otrk::UTF8;
        t.utf8_left = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
        s.begins = true;
        return;
    }
    s.end = b < 0x7F ? OtrkEnd::Print : OtrkEnd::Control;
}

void otrk_esc(Otrk& t, uint8_t b, OtrkStep& s)
{
    if (b == 0x18 || b == 0x1A) {
        t.st = Otrk::GROUND;
        s.end = OtrkEnd::Cut;
    } else if (b == 0x1B) {
        // ESC ESC: the first one is abandoned.
        s.end = OtrkEnd::Cut;
        s.begins = true;
    } else if (b == '[') {
        t.st = Otrk::CSI;
        // Whatever the last sequence left must go before new parameters arrive. The values in args
        // may stay, since a slot is set to -1 when it is opened.
        t.leader = t.inter = 0;
        t.nargs = 0;
        t.sub = 0;
        t.many = false;
        t.arg_seen = false;
    } else if (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X') {
        // The contents of a string are not kept; from here the parser only looks for its end.
        t.st = Otrk::STR;
    } else if (b >= 0x20 && b <= 0x2F) {
        t.esc_int = static_cast<char>(b);
        t.st = Otrk::ESC_INT;
    } else if (b >= 0x30 && b <= 0x7E) {
        otrk_escape(t, b);
        t.st = Otrk::GROUND;
        s.end = OtrkEnd::Esc;
    } else if (b < 0x20) {
        // A control inside an escape acts and the escape goes on.
    } else {
        t.st = Otrk::GROUND;
        s.end = OtrkEnd::Cut;
        s.swallowed = true;
    }
}

void otrk_csi_byte(Otrk& t, uint8_t b, OtrkStep& s)
{
    // Must come first, so that the branches below see only bytes below 0x80 other than ESC, CAN
    // and SUB. Remaining controls, and DEL, match no branch and the sequence goes on.
    if (otrk_cut_short(t, b, s))
        return;
    if (b >= '0' && b <= '9') {
        if (t.nargs == 0) {
            t.nargs = 1;
            t.args[0] = -1;
        }
        int& a = t.args[t.nargs - 1];
        if (a < 0)
            a = 0;
        // The cap keeps the value at 999999 or less, so a long run of digits cannot overflow the
        // int; further digits are read and dropped.
        if (a < 100000)
            a = a * 10 + (b - '0');
    } else if (b == ';' || b == ':') {
        // A separator in front opens an empty first parameter: ESC [;5H gives -1 and 5.
        if (t.nargs == 0) {
            t.nargs = 1;
            t.args[0] = -1;
        }
        if (t.nargs < 16) {
            // The bit is taken before nargs grows, so it is the index of the parameter about to be
            // opened, at most 15.
            if (b == ':')
                t.sub = static_cast<uint16_t>(t.sub | (1u << t.nargs));
            t.args[t.nargs++] = -1;
        } else {
            t.many = true;
        }
    } else if (b >= 0x3C && b <= 0x3F) {
        // A leader counts only before the first parameter, and the first one seen stays.
        if (t.nargs == 0 && t.leader == 0)
            t.leader = static_cast<char>(b);
    } else if (b >= 0x20 && b <= 0x2F) {
        t.inter = static_cast<char>(b);
    } else if (b >= 0x40 && b <= 0x7E) {
        otrk_csi(t, b);
        t.st = Otrk::GROUND;
        s.end = OtrkEnd::Csi;
    }
}

}  // namespace

namespace {

// Inlined into otrk_feed, which runs it for every byte its own fast loops
// leave.
[[gnu::always_inline]] inline OtrkStep otrk_next(Otrk& t, uint8_t b)
{
    OtrkStep s;
    s.in = t.st;
    if (t.st == Otrk::STR_ESC && b != '\\') {
        // Any other escape ends the string and starts anew.
        t.st = Otrk::ESC;
        t.esc_int = 0;
        s.in = Otrk::ESC;
        s.restarts = true;
    }
    switch (t.st) {
    case Otrk::GROUND:
        otrk_ground(t, b, s);
        break;
    case Otrk::UTF8:
        if ((b & 0xC0) != 0x80) {
            // Broken off: the byte is read afresh at ground.
            t.st = Otrk::GROUND;
            otrk_ground(t, b, s);
            if (!s.begins)
                s.end = OtrkEnd::Char;
        } else if (--t.utf8_left == 0) {
            t.st = Otrk::GROUND;
            s.end = OtrkEnd::Char;
        }
        break;
    case Otrk::ESC:
        otrk_esc(t, b, s);
        break;
    case Otrk::ESC_INT:
        if (otrk_cut_short(t, b, s))
            break;
        if (b >= 0x30 && b <= 0x7E) {
            otrk_escape(t, b);
            t.st = Otrk::GROUND;
            s.end = OtrkEnd::Esc;
        }
        break;
    case Otrk::CSI:
        otrk_csi_byte(t, b, s);
        break;
    case Otrk::STR:
        if (b == 0x07 || b == 0x18 || b == 0x1A) {
            t.st = Otrk::GROUND;
            s.end = OtrkEnd::String;
        } else if (b == 0x1B) {
            t.st = Otrk::STR_ESC;
        }
        break;
    case Otrk::STR_ESC:  // ST
        t.st = Otrk::GROUND;
        s.end = OtrkEnd::String;
        break;
    }
    return s;
}

}  // namespace

OtrkStep otrk_step(Otrk& t, uint8_t b) { return otrk_next(t, b); }

// Runs the same parser as otrk_step but drops the step results. The tracker has read all n bytes
// on return, so the next call goes on after them, not at the returned point. Five bytes made of
// "ab" and an unfinished ESC [3 return 2.
size_t otrk_feed(Otrk& t, const uint8_t* data, size_t n)
{
    size_t last = (t.st == Otrk::GROUND) ? 0 : static_cast<size_t>(-1);
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = data[i];
        // Plain text and parameters are most of any output: pass them in
        // tight loops.
        if (t.st == Otrk::GROUND && b >= 0x20 && b < 0x7F) {
            size_t j = i + 1;
            while (j < n && data[j] >= 0x20 && data[j] < 0x7F)
                ++j;
            t.single_shift = false;
            // The loop adds one to i, so it is left on the last byte passed over; the other fast
            // loops do the same.
            i = j - 1;
            last = j;
            continue;
        }
        // SGR changes nothing the tracker keeps: passed over whole.
        if (t.st == Otrk::GROUND && b == 0x1B && i + 2 < n && data[i + 1] == '[') {
            size_t j = i + 2;
            while (j < n && ((data[j] >= '0' && data[j] <= '9') || data[j] == ';' || data[j] == ':'))
                ++j;
            // Taken only when the 'm' is in this buffer; otherwise nothing was consumed and the
            // ESC goes through the parser. A leader such as '>' stops the scan, so ESC [>4;2m
            // still reaches otrk_csi.
            if (j < n && data[j] == 'm') {
                i = j;
                last = j + 1;
                continue;
            }
        }
        // The first digit of a parameter goes through otrk_csi_byte, which opens the slot; only
        // later digits are taken here, under the same cap.
        if (t.st == Otrk::CSI && b >= '0' && b <= '9' && t.nargs > 0 && t.args[t.nargs - 1] >= 0) {
            int& a = t.args[t.nargs - 1];
            size_t j = i;
            while (j < n && data[j] >= '0' && data[j] <= '9') {
                if (a < 100000)
                    a = a * 10 + (data[j] - '0');
                ++j;
            }
            i = j - 1;
            continue;
        }
        otrk_next(t, b);
        if (t.st == Otrk::GROUND)
            last = i + 1;
    }
    return last == static_cast<size_t>(-1) ? 0 : last;
}

namespace {

// snprintf returns the length it wanted, not what fitted, so a format must stay below 48 bytes.
// The longest one here, with two full ints, is 26.
void otrk_add(std::string& out, const char* fmt, int a = 0, int b = 0)
{
    char buf[48];
    int k = snprintf(buf, sizeof buf, fmt, a, b);
    if (k > 0)
        out.append(buf, static_cast<size_t>(k));
}

// Writes only for modes the child turned on. With on false the same set is switched off, so the
// two calls undo each other.
void otrk_input_modes(const OtrkModes& m, std::string& out, bool on)
{
    const char hl = on ? 'h' : 'l';
    if (m.app_cursor)
        out += on ? "\x1b[?1h" : "\x1b[?1l";
    if (m.app_keypad)
        out += on ? "\x1b=" : "\x1b>";
    for (int i = 0; i < OTRK_NMOUSE; ++i)
        if (m.mouse & (1u << i)) {
            otrk_add(out, "\x1b[?%d", otrk_mouse_modes[i]);
            out += hl;
        }
    if (m.focus)
        out += on ? "\x1b[?1004h" : "\x1b[?1004l";
    if (m.paste)
        out += on ? "\x1b[?2004h" : "\x1b[?2004l";
    if (m.mok)
        otrk_add(out, "\x1b[>4;%dm", on ? m.mok : 0);
    // Replaces the flags in force without pushing or popping, which leaves the terminal's own
    // keyboard stack at the depth the child knows.
    if (m.kitty)
        otrk_add(out, "\x1b[=%d;1u", on ? m.kitty : 0);
}

}  // namespace

// The pop-up starts from what a program leaving the terminal would give
// back, with the pen reset too.
void otrk_prepare_bytes(const OtrkModes& m, std::string& out)
{
    otrk_exit_bytes(m, out);
    out += "\x1b[0m";
}

// Writes only what differs from the defaults, so the terminal must be in the state
// otrk_prepare_bytes leaves. Setting the region or origin mode moves the cursor, so the caller
// must place it after these bytes.
void otrk_restore_bytes(const OtrkModes& m, std::string& out)
{
    if (m.top || m.bottom)
        otrk_add(out, m.bottom ? "\x1b[%d;%dr" : "\x1b[%dr", m.top ? m.top : 1, m.bottom);
    if (m.origin)
        out += "\x1b[?6h";
    if (m.insert)
        out += "\x1b[4h";
    if (m.newline)
        out += "\x1b[20h";
    if (!m.autowrap)
        out += "\x1b[?7l";
    static const char slot[4] = {'(', ')', '*', '+'};
    for (int i = 0; i < 4; ++i)
        if (m.g[i] != 'B') {
            out += '\x1b';
            out += slot[i];
            out += m.g[i];
        }
    // Shift 0 needs no bytes, since the prepare bytes already went back to G0.
    if (m.gl == 1)
        out += "\x0e";
    else if (m.gl == 2)
        out += "\x1bn";
    else if (m.gl == 3)
        out += "\x1bo";
    otrk_input_modes(m, out, true);
}

void otrk_exit_bytes(const OtrkModes& m, std::string& out)
{
    otrk_input_modes(m, out, false);
    if (m.top || m.bottom)
        out += "\x1b[r";
    if (m.origin)
        out += "\x1b[?6l";
    if (m.insert)
        out += "\x1b[4l";
    if (m.newline)
        out += "\x1b[20l";
    if (!m.autowrap)
        out += "\x1b[?7h";
    // Together with the shift below this makes text print from G0 as ASCII again.
    if (m.g[0] != 'B')
        out += "\x1b(B";
    if (m.gl != 0)
        out += "\x0f";
}

namespace {

// Unknown means that a byte came which terminals may treat differently, so the end of the sequence
// cannot be told.
enum class TailEnd : uint8_t { Done, Open, Unknown };

bool tail_string_opener(char c) { return c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X'; }

// Whether the sequence that starts with the ESC at p[0] has ended within
// p[0, n). Nothing after p[0] is an ESC.
TailEnd tail_sequence(const unsigned char* p, size_t n)
{
    if (n == 1)
        return TailEnd::Open;
    const unsigned char b = p[1];
    if (b == '[') {
        for (size_t j = 2; j < n; ++j) {
            const unsigned char c = p[j];
            if (c >= 0x40 && c <= 0x7E)
                return TailEnd::Done;
            if (c == 0x18 || c == 0x1A)
                return TailEnd::Done;  // cancelled
            if (c >= 0x80)
                return TailEnd::Unknown;
        }
        return TailEnd::Open;
    }
    if (tail_string_opener(static_cast<char>(b))) {
        for (size_t j = 2; j < n; ++j) {
            const unsigned char c = p[j];
            if ((c == 0x07 && b == ']') || c == 0x18 || c == 0x1A)
                return TailEnd::Done;
        }
        return TailEnd::Open;
    }
    if (b >= 0x20 && b <= 0x2F) {
        for (size_t j = 2; j < n; ++j) {
            const unsigned char c = p[j];
            if (c >= 0x30 && c <= 0x7E)
                return TailEnd::Done;
            if (c < 0x20 || c > 0x2F)
                return TailEnd::Unknown;
        }
        return TailEnd::Open;
    }
    if (b >= 0x30 && b <= 0x7E)
        return TailEnd::Done;
    return TailEnd::Unknown;
}

// The bytes of a UTF-8 character at the end of p[0, n) that still wants
// continuation bytes.
size_t tail_utf8(const unsigned char* p, size_t n)
{
    // At most three bytes can be waiting, so the search goes back no further. For a final 0xE2
    // 0x82 it finds the lead at k = 2, which needs 3, and returns 2; with the third byte present
    // it returns 0.
    for (size_t k = 1; k <= 3 && k <= n; ++k) {
        const unsigned char c = p[n - k];
        if ((c & 0xC0) == 0x80)
            continue;
        const size_t need = c >= 0xF0 && c <= 0xF7 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
        return need > k ? k : 0;
    }
    return 0;
}

}  // namespace

size_t otrk_tail(const char* data, size_t n, bool* known)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const void* last = n ? memrchr(p, 0x1B, n) : nullptr;
    size_t tail = 0;
    if (!last) {
        if (!*known)
            return 0;  // still inside whatever began before
    } else {
        const size_t e = static_cast<size_t>(static_cast<const unsigned char*>(last) - p);
        // An ESC that ends the output may be the start of a string's
        // terminator: then the string is unfinished.
        if (e + 1 == n) {
            const void* prev = e ? memrchr(p, 0x1B, e) : nullptr;
            if (prev) {
                const size_t s = static_cast<size_t>(static_cast<const unsigned char*>(prev) - p);
                const bool in_string = e - s >= 2 && tail_string_opener(static_cast<char>(p[s + 1])) &&
                                       tail_sequence(p + s, e - s) == TailEnd::Open;
                tail = in_string ? n - s : 1;
            } else if (!*known) {
                return 0;  // a string that began before may be ending
            } else {
                tail = 1;
            }
        } else if (p[e + 1] == '\\') {
            tail = 0;  // a string terminator, or ESC \ on its own: done
        } else {
            switch (tail_sequence(p + e, n - e)) {
            case TailEnd::Done:
                break;
            case TailEnd::Open:
                tail = n - e;
                break;
            case TailEnd::Unknown:
                *known = false;
                return 0;
            }
        }
    }
    if (tail > OTRK_TAIL_MAX) {
        *known = false;
        return 0;
    }
    *known = true;
    return tail ? tail : tail_utf8(p, n);
}

}  // namespace tl
