// Key names. One table pairs every named code with its name; the printable
// ASCII keys are named by their character and take their codes from the
// decoder's US layout, so the two never disagree.
#include "platform/console/key_names.h"

#include <cstdio>

#include "platform/console/keycodes.h"
#include "platform/console/keys_in.h"

namespace tl {

namespace {

// Translates 16-bit key codes to readable names and back, and works out the shift state a named
// key implies. Both directions try the same sources: the code for a bare character, the constant
// name table, the printable keys as the decoder maps them, and a four-digit hex form as the last
// resort. Because that hex form exists, naming a code cannot fail, while looking up a name can.
// The shift lookup builds on the naming, reading the modifier from the prefix of the name. The
// table is checked at compile time, and nothing here keeps state between calls.
struct KeyName {
    // Views a string literal, which lives as long as the program, so the table can be constexpr
    // and allocates nothing.
    std::string_view name;
    uint16_t code;
};

// clang-format off
constexpr KeyName key_names[] = {
    // Keys with a character of their own
    {"Esc", KEY_ESC}, {"Alt-Esc", KEY_ALT_ESC}, {"Backspace", KEY_BACKSPACE},
    {"Ctrl-Backspace", KEY_CTRL_BACKSPACE}, {"Alt-Backspace", KEY_ALT_BACKSPACE}, {"Tab", KEY_TAB},
    {"Shift-Tab", KEY_SHIFT_TAB}, {"Ctrl-Tab", KEY_CTRL_TAB}, {"Alt-Tab", KEY_ALT_TAB},
    {"Enter", KEY_ENTER}, {"Ctrl-Enter", KEY_CTRL_ENTER}, {"Alt-Enter", KEY_ALT_ENTER},
    {"Space", KEY_SPACE},
    // Control characters
    {"Ctrl-A", KEY_CTRL_A}, {"Ctrl-B", KEY_CTRL_B}, {"Ctrl-C", KEY_CTRL_C}, {"Ctrl-D", KEY_CTRL_D},
    {"Ctrl-E", KEY_CTRL_E}, {"Ctrl-F", KEY_CTRL_F}, {"Ctrl-G", KEY_CTRL_G}, {"Ctrl-H", KEY_CTRL_H},
    {"Ctrl-I", KEY_CTRL_I}, {"Ctrl-J", KEY_CTRL_J}, {"Ctrl-K", KEY_CTRL_K}, {"Ctrl-L", KEY_CTRL_L},
    {"Ctrl-M", KEY_CTRL_M}, {"Ctrl-N", KEY_CTRL_N}, {"Ctrl-O", KEY_CTRL_O}, {"Ctrl-P", KEY_CTRL_P},
    {"Ctrl-Q", KEY_CTRL_Q}, {"Ctrl-R", KEY_CTRL_R}, {"Ctrl-S", KEY_CTRL_S}, {"Ctrl-T", KEY_CTRL_T},
    {"Ctrl-U", KEY_CTRL_U}, {"Ctrl-V", KEY_CTRL_V}, {"Ctrl-W", KEY_CTRL_W}, {"Ctrl-X", KEY_CTRL_X},
    {"Ctrl-Y", KEY_CTRL_Y}, {"Ctrl-Z", KEY_CTRL_Z}, {"Ctrl-2", KEY_CTRL_2}, {"Ctrl-6", KEY_CTRL_6},
    {"Ctrl--", KEY_CTRL_MINUS}, {"Ctrl-[", KEY_CTRL_LBRACKET}, {"Ctrl-]", KEY_CTRL_RBRACKET},
    {"Ctrl-\\", KEY_CTRL_BACKSLASH},
    // Alt with a character key
    {"Alt-A", KEY_ALT_A}, {"Alt-B", KEY_ALT_B}, {"Alt-C", KEY_ALT_C}, {"Alt-D", KEY_ALT_D},
    {"Alt-E", KEY_ALT_E}, {"Alt-F", KEY_ALT_F}, {"Alt-G", KEY_ALT_G}, {"Alt-H", KEY_ALT_H},
    {"Alt-I", KEY_ALT_I}, {"Alt-J", KEY_ALT_J}, {"Alt-K", KEY_ALT_K}, {"Alt-L", KEY_ALT_L},
    {"Alt-M", KEY_ALT_M}, {"Alt-N", KEY_ALT_N}, {"Alt-O", KEY_ALT_O}, {"Alt-P", KEY_ALT_P},
    {"Alt-Q", KEY_ALT_Q}, {"Alt-R", KEY_ALT_R}, {"Alt-S", KEY_ALT_S}, {"Alt-T", KEY_ALT_T},
    {"Alt-U", KEY_ALT_U}, {"Alt-V", KEY_ALT_V}, {"Alt-W", KEY_ALT_W}, {"Alt-X", KEY_ALT_X},
    {"Alt-Y", KEY_ALT_Y}, {"Alt-Z", KEY_ALT_Z}, {"Alt-1", KEY_ALT_1}, {"Alt-2", KEY_ALT_2},
    {"Alt-3", KEY_ALT_3}, {"Alt-4", KEY_ALT_4}, {"Alt-5", KEY_ALT_5}, {"Alt-6", KEY_ALT_6},
    {"Alt-7", KEY_ALT_7}, {"Alt-8", KEY_ALT_8}, {"Alt-9", KEY_ALT_9}, {"Alt-0", KEY_ALT_0},
    {"Alt--", KEY_ALT_MINUS}, {"Alt-=", KEY_ALT_EQUALS}, {"Alt-[", KEY_ALT_LBRACKET},
    {"Alt-]", KEY_ALT_RBRACKET}, {"Alt-;", KEY_ALT_SEMICOLON}, {"Alt-'", KEY_ALT_QUOTE},
    {"Alt-`", KEY_ALT_BACKQUOTE}, {"Alt-\\", KEY_ALT_BACKSLASH}, {"Alt-,", KEY_ALT_COMMA},
    {"Alt-.", KEY_ALT_PERIOD}, {"Alt-/", KEY_ALT_SLASH},
    // Function keys
    {"F1", KEY_F1}, {"F2", KEY_F2}, {"F3", KEY_F3}, {"F4", KEY_F4}, {"F5", KEY_F5}, {"F6", KEY_F6},
    {"F7", KEY_F7}, {"F8", KEY_F8}, {"F9", KEY_F9}, {"F10", KEY_F10}, {"Shift-F1", KEY_SHIFT_F1},
    {"Shift-F2", KEY_SHIFT_F2}, {"Shift-F3", KEY_SHIFT_F3}, {"Shift-F4", KEY_SHIFT_F4},
    {"Shift-F5", KEY_SHIFT_F5}, {"Shift-F6", KEY_SHIFT_F6}, {"Shift-F7", KEY_SHIFT_F7},
    {"Shift-F8", KEY_SHIFT_F8}, {"Shift-F9", KEY_SHIFT_F9}, {"Shift-F10", KEY_SHIFT_F10},
    {"Ctrl-F1", KEY_CTRL_F1}, {"Ctrl-F2", KEY_CTRL_F2}, {"Ctrl-F3", KEY_CTRL_F3}, {"Ctrl-F4", KEY_CTRL_F4},
    {"Ctrl-F5", KEY_CTRL_F5}, {"Ctrl-F6", KEY_CTRL_F6}, {"Ctrl-F7", KEY_CTRL_F7}, {"Ctrl-F8", KEY_CTRL_F8},
    {"Ctrl-F9", KEY_CTRL_F9}, {"Ctrl-F10", KEY_CTRL_F10}, {"Alt-F1", KEY_ALT_F1}, {"Alt-F2", KEY_ALT_F2},
    {"Alt-F3", KEY_ALT_F3}, {"Alt-F4", KEY_ALT_F4}, {"Alt-F5", KEY_ALT_F5}, {"Alt-F6", KEY_ALT_F6},
    {"Alt-F7", KEY_ALT_F7}, {"Alt-F8", KEY_ALT_F8}, {"Alt-F9", KEY_ALT_F9}, {"Alt-F10", KEY_ALT_F10},
    {"F11", KEY_F11}, {"F12", KEY_F12}, {"Shift-F11", KEY_SHIFT_F11}, {"Shift-F12", KEY_SHIFT_F12},
    {"Ctrl-F11", KEY_CTRL_F11}, {"Ctrl-F12", KEY_CTRL_F12}, {"Alt-F11", KEY_ALT_F11},
    {"Alt-F12", KEY_ALT_F12},
    // Cursor keys
    {"Up", KEY_UP}, {"Ctrl-Up", KEY_CTRL_UP}, {"Alt-Up", KEY_ALT_UP}, {"Down", KEY_DOWN},
    {"Ctrl-Down", KEY_CTRL_DOWN}, {"Alt-Down", KEY_ALT_DOWN}, {"Left", KEY_LEFT},
    {"Ctrl-Left", KEY_CTRL_LEFT}, {"Alt-Left", KEY_ALT_LEFT}, {"Right", KEY_RIGHT},
    {"Ctrl-Right", KEY_CTRL_RIGHT}, {"Alt-Right", KEY_ALT_RIGHT}, {"Home", KEY_HOME},
    {"Ctrl-Home", KEY_CTRL_HOME}, {"Alt-Home", KEY_ALT_HOME}, {"End", KEY_END}, {"Ctrl-End", KEY_CTRL_END},
    {"Alt-End", KEY_ALT_END}, {"PgUp", KEY_PGUP}, {"Ctrl-PgUp", KEY_CTRL_PGUP}, {"Alt-PgUp", KEY_ALT_PGUP},
    {"PgDn", KEY_PGDN}, {"Ctrl-PgDn", KEY_CTRL_PGDN}, {"Alt-PgDn", KEY_ALT_PGDN}, {"Ins", KEY_INS},
    {"Ctrl-Ins", KEY_CTRL_INS}, {"Alt-Ins", KEY_ALT_INS}, {"Del", KEY_DEL}, {"Ctrl-Del", KEY_CTRL_DEL},
    {"Alt-Del", KEY_ALT_DEL}, {"Center", KEY_CENTER}, {"Ctrl-Center", KEY_CTRL_CENTER},
    // The keypad with Num Lock on
    {"Pad0", KEY_PAD0}, {"Pad1", KEY_PAD1}, {"Pad2", KEY_PAD2}, {"Pad3", KEY_PAD3}, {"Pad4", KEY_PAD4},
    {"Pad5", KEY_PAD5}, {"Pad6", KEY_PAD6}, {"Pad7", KEY_PAD7}, {"Pad8", KEY_PAD8}, {"Pad9", KEY_PAD9},
    {"Pad.", KEY_PAD_PERIOD}, {"Pad*", KEY_PAD_STAR}, {"Pad-", KEY_PAD_MINUS}, {"Pad+", KEY_PAD_PLUS},
    {"Ctrl-Pad*", KEY_CTRL_PAD_STAR}, {"Ctrl-Pad-", KEY_CTRL_PAD_MINUS}, {"Ctrl-Pad+", KEY_CTRL_PAD_PLUS},
    {"Alt-Pad*", KEY_ALT_PAD_STAR}, {"Alt-Pad-", KEY_ALT_PAD_MINUS}, {"Alt-Pad+", KEY_ALT_PAD_PLUS},
};
// clang-format on

constexpr bool key_names_unique()
{
    constexpr size_t n = sizeof key_names / sizeof key_names[0];
    for (size_t i = 0; i < n; ++i) {
        // One character is the name of a printable key, never of a row.
        if (key_names[i].name.size() < 2)
            return false;
        // Starting at i + 1 compares each pair of rows once and never a row with itself.
        for (size_t j = i + 1; j < n; ++j)
            if (key_names[i].name == key_names[j].name || key_names[i].code == key_names[j].code)
                return false;
    }
    return true;
}
// The lookups stop at the first match, so a repeated name or code would leave the later row
// unreachable and break the round trip from code to name to code. A bad row stops the build
// instead.
static_assert(key_names_unique(), "every name and every code once");

// The printable key whose code this is, or 0.
char key_printable(uint16_t code)
{
    // The low byte holds the character and the high byte the scan code: 1E61h gives 61h, 'a'.
    uint8_t c = code & 0xFF;
    // Space (20h) is left out because the table names it "Space". Codes with a low byte of 0, such
    // as Alt-X at 2D00h, also end here.
    if (c < 0x21 || c > 0x7E)
        return 0;
    // The whole code must match, not just the character. A code with low byte 61h but a high byte
    // other than 1Eh is a different key and gives 0.
    return kin_ascii_key(c).code == code ? static_cast<char>(c) : 0;
}

// The value of one hex digit in either case, or -1 for any other character.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

// Tries the sources from most to least specific, so the hex form appears only when no name fits.
std::string key_name(uint16_t code)
{
    if (code == KIN_CHAR)
        return "Char";
    for (const KeyName& k : key_names)
        if (k.code == code)
            return std::string(k.name);
    // 0 can stand for "not printable" because real results start at 21h.
    if (char c = key_printable(code))
        return std::string(1, c);
    // Four digits, the 'h' and the terminating null take six bytes, and a 16-bit code never needs
    // more than four digits.
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04Xh", code);
    return buf;
}

// Returns int rather than uint16_t so that -1 stays distinct from all codes, FFFFh included. An
// empty name matches nothing and gives -1.
int key_code(std::string_view name)
{
    if (name.size() == 1) {
        // The cast keeps bytes from 80h up from turning negative where char is signed; the range
        // test then rejects them.
        auto c = static_cast<uint8_t>(name[0]);
        return (c >= 0x21 && c <= 0x7E) ? kin_ascii_key(c).code : -1;
    }
    // Answered before the table, as key_name does for the same code, so a table row could not use
    // this name.
    if (name == "Char")
        return KIN_CHAR;
    for (const KeyName& k : key_names)
        if (k.name == name)
            return k.code;
    // Comes after the table because "Alt-H" also has five characters and ends in 'H'. The length
    // is exact: "C3h" is refused, "00C3h" accepted.
    if (name.size() == 5 && (name[4] == 'h' || name[4] == 'H')) {
        int v = 0;
        for (int i = 0; i < 4; ++i) {
            int d = hex_digit(name[i]);
            if (d < 0)
                return -1;
            // For "00C3h" v goes 0, 0, 12, 195, which is C3h. Four digits reach at most 65535, so
            // v cannot overflow or be negative.
            v = v * 16 + d;
        }
        return v;
    }
    return -1;
}

uint8_t key_name_shift(uint16_t code)
{
    // Printable keys have no modifier in their name, so the decoder's layout supplies the shift:
    // "A" needs it, "a" does not.
    if (char c = key_printable(code))
        return kin_ascii_key(static_cast<uint8_t>(c)).shift;
    std::string n = key_name(code);
    // rfind with position 0 tests only the start of the string, so this is a prefix test. The
    // length test asks for a key after the dash; "Ctrl--" has six characters and passes.
    if (n.rfind("Ctrl-", 0) == 0 && n.size() > 5)
        return KIN_CTRL;
    if (n.rfind("Alt-", 0) == 0 && n.size() > 4)
        return KIN_ALT;
    if (n.rfind("Shift-", 0) == 0)
        return KIN_LSHIFT;
    // Plain names such as "F1", "Char" and the hex forms carry no modifier prefix and end here.
    return 0;
}

}  // namespace tl
