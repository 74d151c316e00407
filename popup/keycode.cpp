// A hotkey's name is built from the shift keys held, always in the order
// Alt, Left-Shift, Right-Shift, Ctrl, and a key part of at most three
// characters that names the key cap. The key part comes from the scan code:
// one table for keys that produce no character (function keys, Alt and Ctrl
// combinations) and one for keys that do; a key the tables do not know gets
// an empty key part.
#include "popup/keycode.h"

#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/console/keyboard.h"
#include "platform/console/tty.h"
#include "platform/kit/kit.h"

namespace tl {

namespace {

bool kc_scripted = false;

enum class KcKind : uint8_t {
    Text,    // the row's text
    Pick,    // one character of the text, by position in the range
    Fkey,    // "F" and the digit scan - base; base + 10 is "F10"
    Offset,  // the one character whose code is scan + base
};

struct KcRow {
    uint8_t lo, hi;
    KcKind kind;
    const char* text;
    int base;
};

// Keys that produce no character: the BIOS gives them a scan code of their
// own for each shift key (Shift-F1 84, Ctrl-F1 94, Alt-F1 104 ...), and the
// prefixes tell those apart, so they share the plain key's part.
constexpr KcRow kc_no_char[] = {
    // Alt with a key that otherwise gives a character (Alt-Esc, Alt-Enter,
    // Alt-[ ...): the BIOS keeps the key's own scan code.
    {1, 1, KcKind::Text, "Esc", 0},
    {3, 3, KcKind::Text, "2", 0},
    {12, 12, KcKind::Text, "-", 0},
    {13, 13, KcKind::Text, "=", 0},
    {14, 14, KcKind::Text, "Bks", 0},
    {15, 15, KcKind::Text, "Tab", 0},
    {16, 25, KcKind::Pick, "QWERTYUIOP", 0},
    {26, 26, KcKind::Text, "[", 0},
    {27, 27, KcKind::Text, "]", 0},
    {28, 28, KcKind::Text, "Ent", 0},
    {30, 38, KcKind::Pick, "ASDFGHJKL", 0},
    {39, 39, KcKind::Text, ";", 0},
    {40, 40, KcKind::Text, "'", 0},
    {41, 41, KcKind::Text, "`", 0},
    {43, 43, KcKind::Text, "\\", 0},
    {44, 50, KcKind::Pick, "ZXCVBNM", 0},
    {51, 51, KcKind::Text, ",", 0},
    {52, 52, KcKind::Text, ".", 0},
    {53, 53, KcKind::Text, "/", 0},
    {55, 55, KcKind::Text, "*", 0},
    {59, 68, KcKind::Fkey, nullptr, 58},
    {71, 71, KcKind::Text, "Hom", 0},
    {72, 72, KcKind::Text, "Up", 0},
    {73, 73, KcKind::Text, "PgU", 0},
    {74, 74, KcKind::Text, "-", 0},
    {75, 75, KcKind::Text, "Lft", 0},
    {76, 76, KcKind::Text, "Pad", 0},
    {77, 77, KcKind::Text, "Rt", 0},
    {78, 78, KcKind::Text, "+", 0},
    {79, 79, KcKind::Text, "End", 0},
    {80, 80, KcKind::Text, "Dn", 0},
    {81, 81, KcKind::Text, "PgD", 0},
    {82, 82, KcKind::Text, "Ins", 0},
    {83, 83, KcKind::Text, "Del", 0},
    {84, 93, KcKind::Fkey, nullptr, 83},
    {94, 103, KcKind::Fkey, nullptr, 93},
    {104, 113, KcKind::Fkey, nullptr, 103},
    {114, 114, KcKind::Text, "Prt", 0},
    {115, 115, KcKind::Text, "Lft", 0},
    {116, 116, KcKind::Text, "Rt", 0},
    {117, 117, KcKind::Text, "End", 0},
    {118, 118, KcKind::Text, "PgD", 0},
    {119, 119, KcKind::Text, "Hom", 0},
    // Alt and the top row: Alt-1 is 120, so "1" to "9".
    {120, 128, KcKind::Offset, nullptr, -71},
    {129, 129, KcKind::Text, "0", 0},
    {130, 130, KcKind::Text, "-", 0},
    {131, 131, KcKind::Text, "=", 0},
    {132, 132, KcKind::Text, "PgU", 0},
    // F11 and F12, plain and with Shift, Ctrl and Alt: the character
    // scan - 71 would name them ">" to "D".
    {133, 133, KcKind::Text, "F11", 0},
    {134, 134, KcKind::Text, "F12", 0},
    {135, 135, KcKind::Text, "F11", 0},
    {136, 136, KcKind::Text, "F12", 0},
    {137, 137, KcKind::Text, "F11", 0},
    {138, 138, KcKind::Text, "F12", 0},
    {139, 139, KcKind::Text, "F11", 0},
    {140, 140, KcKind::Text, "F12", 0},
    // The cursor block and the keypad with Ctrl (141-150) and with Alt
    // (151-166), as the enhanced keyboard gives them; the character
    // scan - 71 would name Alt-Up "Alt-Q".
    {141, 141, KcKind::Text, "Up", 0},
    {142, 142, KcKind::Text, "-", 0},
    {143, 143, KcKind::Text, "Pad", 0},
    {144, 144, KcKind::Text, "+", 0},
    {145, 145, KcKind::Text, "Dn", 0},
    {146, 146, KcKind::Text, "Ins", 0},
    {147, 147, KcKind::Text, "Del", 0},
    {148, 148, KcKind::Text, "Tab", 0},
    {149, 149, KcKind::Text, "/", 0},
    {150, 150, KcKind::Text, "*", 0},
    {151, 151, KcKind::Text, "Hom", 0},
    {152, 152, KcKind::Text, "Up", 0},
    {153, 153, KcKind::Text, "PgU", 0},
    {155, 155, KcKind::Text, "Lft", 0},
    {157, 157, KcKind::Text, "Rt", 0},
    {159, 159, KcKind::Text, "End", 0},
    {160, 160, KcKind::Text, "Dn", 0},
    {161, 161, KcKind::Text, "PgD", 0},
    {162, 162, KcKind::Text, "Ins", 0},
    {163, 163, KcKind::Text, "Del", 0},
    {164, 164, KcKind::Text, "/", 0},
    {165, 165, KcKind::Text, "Tab", 0},
    {166, 166, KcKind::Text, "Ent", 0},
    {167, 255, KcKind::Offset, nullptr, -71},
};

// Keys that produce a character: the fixed rows name the key cap, so that
// Shift and the minus key is "-", not "_"; any other key is named by the
// character it produced.
constexpr KcRow kc_with_char[] = {
    {0, 0, KcKind::Offset, nullptr, 47}, {1, 1, KcKind::Text, "Esc", 0},   {2, 10, KcKind::Offset, nullptr, 47},
    {11, 11, KcKind::Text, "0", 0},      {12, 12, KcKind::Text, "-", 0},   {13, 13, KcKind::Text, "=", 0},
    {14, 14, KcKind::Text, "Bks", 0},    {15, 15, KcKind::Text, "Tab", 0}, {26, 26, KcKind::Text, "[", 0},
    {27, 27, KcKind::Text, "]", 0},      {28, 28, KcKind::Text, "Ent", 0}, {39, 39, KcKind::Text, ";", 0},
    {40, 40, KcKind::Text, "'", 0},      {41, 41, KcKind::Text, "`", 0},   {43, 43, KcKind::Text, "\\", 0},
    {51, 51, KcKind::Text, ",", 0},      {52, 52, KcKind::Text, ".", 0},   {53, 53, KcKind::Text, "/", 0},
    {55, 55, KcKind::Text, "*", 0},      {57, 57, KcKind::Text, "Spc", 0},
};

// Rows in ascending order and without overlaps, so a scan code has at most
// one row and the order of the rows says nothing.
template <size_t N>
constexpr bool kc_table_ok(const KcRow (&rows)[N])
{
    for (size_t i = 0; i < N; ++i) {
        if (rows[i].lo > rows[i].hi)
            return false;
        if (i > 0 && rows[i - 1].hi >= rows[i].lo)
            return false;
        if (rows[i].kind == KcKind::Pick &&
            std::char_traits<char>::length(rows[i].text) != size_t(rows[i].hi - rows[i].lo + 1))
            return false;
        if (rows[i].kind == KcKind::Text && std::char_traits<char>::length(rows[i].text) > 3)
            return false;
    }
    return true;
}
static_assert(kc_table_ok(kc_no_char));
static_assert(kc_table_ok(kc_with_char));

// The key part into part[4].
template <size_t N>
bool kc_lookup(const KcRow (&rows)[N], uint8_t scan, char* part)
{
    for (const KcRow& r : rows) {
        if (scan < r.lo || scan > r.hi)
            continue;
        switch (r.kind) {
        case KcKind::Text:
            std::strcpy(part, r.text);
            break;
        case KcKind::Pick:
            part[0] = r.text[scan - r.lo];
            part[1] = '\0';
            break;
        case KcKind::Fkey:
            if (scan - r.base == 10) {
                std::strcpy(part, "F10");
            } else {
                part[0] = 'F';
                part[1] = static_cast<char>('0' + scan - r.base);
                part[2] = '\0';
            }
            break;
        case KcKind::Offset:
            part[0] = static_cast<char>(scan + r.base);
            part[1] = '\0';
            break;
        }
        return true;
    }
    return false;
}

}  // namespace

void keycode_name(uint16_t key, uint8_t shift, HotkeyRecord* rec)
{
    const uint8_t scan = static_cast<uint8_t>(key >> 8);
    const uint8_t ch = static_cast<uint8_t>(key & 0xFF);
    char part[4] = "";
    if (ch == 0) {
        kc_lookup(kc_no_char, scan, part);
    } else if (!kc_lookup(kc_with_char, scan, part)) {
        part[0] = static_cast<char>(ch);
        part[1] = '\0';
    }

    rec->scan = scan;
    rec->shift = shift & 0x0F;
    char* name = rec->name;
    name[0] = '\0';
    if (rec->shift & KIN_ALT)
        std::strcat(name, "Alt-");
    if (rec->shift & KIN_LSHIFT)
        std::strcat(name, "Left-Shift-");
    if (rec->shift & KIN_RSHIFT)
        std::strcat(name, "Right-Shift-");
    if (rec->shift & KIN_CTRL) {
        std::strcat(name, "Ctrl-");
        // Ctrl turns a letter into a control character (Ctrl-A is 1): name
        // the letter. Codes 128-255 count as negative here. An empty part
        // has no character to change.
        if (part[0] != '\0' && static_cast<signed char>(part[0]) <= 31)
            part[0] = static_cast<char>(part[0] | 0x40);
    }
    std::strcat(name, part);
}

void keycode_script(bool on) { kc_scripted = on; }

bool keycode_refused(uint8_t scan, uint8_t shift, const char* name, std::FILE* err, bool gives_char)
{
    const int usable = gives_char && !(shift & (KIN_CTRL | KIN_ALT)) ? 1 : kit_hotkey_usable(scan, shift & 0x0F);
    switch (usable) {
    case 0:
        return false;
    case 1:
        std::fprintf(err,
                     "typelark: %s cannot be the hotkey: a key pressed without Ctrl or Alt is typing, "
                     "and goes to the program\n",
                     name);
        return true;
    default:
        std::fprintf(err,
                     "typelark: /K=%d,%d cannot be the hotkey: typelark does not recognise it in what a "
                     "terminal sends; take Ctrl or Alt with a letter, digit or punctuation key, or a "
                     "function key\n",
                     shift & 0x0F, scan);
        return true;
    }
}

int keycode(HotkeyRecord* rec, std::FILE* out, std::FILE* err)
{
    int fd = -1;
    if (!kc_scripted) {
        fd = tty_open_controlling();
        if (fd < 0)
            return -1;
    }
    std::fputs("\nPress desired popup key combination:\n", out);
    std::fflush(out);

    uint16_t key = 0;
    uint8_t shift = 0;
    if (fd < 0) {
        key = bioskey(0);
        shift = static_cast<uint8_t>(bioskey(2));
    } else {
        if (!tty_raw(fd)) {
            close(fd);
            return -1;
        }
        // xterm sends Alt as an eighth bit unless asked for ESC; the
        // setting is saved and given back, also if a signal ends the run.
        static constexpr char alt_esc[] = "\x1b[?1036s\x1b[?1036h";
        tty_set_exit_bytes("\x1b[?1036r");
        if (write(fd, alt_esc, sizeof alt_esc - 1) < 0) {
            // A terminal that takes no output still gives its keys.
        }
        kbd_attach(fd);
        key = bioskey(0);
        shift = static_cast<uint8_t>(bioskey(2));
        // The rest of a sequence that arrived late belongs to this key, not
        // to whatever reads the terminal next.
        tcflush(fd, TCIFLUSH);
        tty_restore();
        tty_set_exit_bytes("");
        kbd_attach(-1);
        close(fd);
    }
    std::fputc('\n', out);
    // Ctrl-C is how a terminal user stops a question, so it leaves the
    // hotkey as it was instead of becoming it.
    if ((key & 0xFF) == 0x03) {
        std::fprintf(err, "typelark: no key taken; the hotkey stays %s\n", rec->name);
        return KC_CANCELLED;
    }
    HotkeyRecord got{};
    keycode_name(key, shift, &got);
    if (keycode_refused(got.scan, got.shift, got.name, err, (key & 0xFF) != 0))
        return KC_REFUSED;
    *rec = got;
    return 0;
}

}  // namespace tl
