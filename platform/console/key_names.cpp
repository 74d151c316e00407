// Key names. One table pairs every named code with its name; the printable
// ASCII keys are named by their character and take their codes from the
// decoder's US layout, so the two never disagree.
#include "platform/console/key_names.h"

#include <cstdio>

#include "platform/console/keys_in.h"

namespace tl {

namespace {

struct KeyName {
    std::string_view name;
    uint16_t code;
};

constexpr KeyName key_names[] = {
    // Keys with a character of their own
    {"Esc", 0x011B}, {"Alt-Esc", 0x0100}, {"Backspace", 0x0E08},
    {"Ctrl-Backspace", 0x0E7F}, {"Alt-Backspace", 0x0E00}, {"Tab", 0x0F09},
    {"Shift-Tab", 0x0F00}, {"Ctrl-Tab", 0x9400}, {"Alt-Tab", 0xA500},
    {"Enter", 0x1C0D}, {"Ctrl-Enter", 0x1C0A}, {"Alt-Enter", 0x1C00},
    {"Space", 0x3920},
    // Control characters
    {"Ctrl-A", 0x1E01}, {"Ctrl-B", 0x3002}, {"Ctrl-C", 0x2E03}, {"Ctrl-D", 0x2004},
    {"Ctrl-E", 0x1205}, {"Ctrl-F", 0x2106}, {"Ctrl-G", 0x2207}, {"Ctrl-H", 0x2308},
    {"Ctrl-I", 0x1709}, {"Ctrl-J", 0x240A}, {"Ctrl-K", 0x250B}, {"Ctrl-L", 0x260C},
    {"Ctrl-M", 0x320D}, {"Ctrl-N", 0x310E}, {"Ctrl-O", 0x180F}, {"Ctrl-P", 0x1910},
    {"Ctrl-Q", 0x1011}, {"Ctrl-R", 0x1312}, {"Ctrl-S", 0x1F13}, {"Ctrl-T", 0x1414},
    {"Ctrl-U", 0x1615}, {"Ctrl-V", 0x2F16}, {"Ctrl-W", 0x1117}, {"Ctrl-X", 0x2D18},
    {"Ctrl-Y", 0x1519}, {"Ctrl-Z", 0x2C1A}, {"Ctrl-2", 0x0300}, {"Ctrl-6", 0x071E},
    {"Ctrl--", 0x0C1F}, {"Ctrl-[", 0x1A1B}, {"Ctrl-]", 0x1B1D}, {"Ctrl-\\", 0x2B1C},
    // Alt with a character key
    {"Alt-A", 0x1E00}, {"Alt-B", 0x3000}, {"Alt-C", 0x2E00}, {"Alt-D", 0x2000},
    {"Alt-E", 0x1200}, {"Alt-F", 0x2100}, {"Alt-G", 0x2200}, {"Alt-H", 0x2300},
    {"Alt-I", 0x1700}, {"Alt-J", 0x2400}, {"Alt-K", 0x2500}, {"Alt-L", 0x2600},
    {"Alt-M", 0x3200}, {"Alt-N", 0x3100}, {"Alt-O", 0x1800}, {"Alt-P", 0x1900},
    {"Alt-Q", 0x1000}, {"Alt-R", 0x1300}, {"Alt-S", 0x1F00}, {"Alt-T", 0x1400},
    {"Alt-U", 0x1600}, {"Alt-V", 0x2F00}, {"Alt-W", 0x1100}, {"Alt-X", 0x2D00},
    {"Alt-Y", 0x1500}, {"Alt-Z", 0x2C00}, {"Alt-1", 0x7800}, {"Alt-2", 0x7900},
    {"Alt-3", 0x7A00}, {"Alt-4", 0x7B00}, {"Alt-5", 0x7C00}, {"Alt-6", 0x7D00},
    {"Alt-7", 0x7E00}, {"Alt-8", 0x7F00}, {"Alt-9", 0x8000}, {"Alt-0", 0x8100},
    {"Alt--", 0x8200}, {"Alt-=", 0x8300}, {"Alt-[", 0x1A00}, {"Alt-]", 0x1B00},
    {"Alt-;", 0x2700}, {"Alt-'", 0x2800}, {"Alt-`", 0x2900}, {"Alt-\\", 0x2B00},
    {"Alt-,", 0x3300}, {"Alt-.", 0x3400}, {"Alt-/", 0x3500},
    // Function keys
    {"F1", 0x3B00}, {"F2", 0x3C00}, {"F3", 0x3D00}, {"F4", 0x3E00}, {"F5", 0x3F00},
    {"F6", 0x4000}, {"F7", 0x4100}, {"F8", 0x4200}, {"F9", 0x4300}, {"F10", 0x4400},
    {"Shift-F1", 0x5400}, {"Shift-F2", 0x5500}, {"Shift-F3", 0x5600},
    {"Shift-F4", 0x5700}, {"Shift-F5", 0x5800}, {"Shift-F6", 0x5900},
    {"Shift-F7", 0x5A00}, {"Shift-F8", 0x5B00}, {"Shift-F9", 0x5C00},
    {"Shift-F10", 0x5D00}, {"Ctrl-F1", 0x5E00}, {"Ctrl-F2", 0x5F00},
    {"Ctrl-F3", 0x6000}, {"Ctrl-F4", 0x6100}, {"Ctrl-F5", 0x6200},
    {"Ctrl-F6", 0x6300}, {"Ctrl-F7", 0x6400}, {"Ctrl-F8", 0x6500},
    {"Ctrl-F9", 0x6600}, {"Ctrl-F10", 0x6700}, {"Alt-F1", 0x6800},
    {"Alt-F2", 0x6900}, {"Alt-F3", 0x6A00}, {"Alt-F4", 0x6B00}, {"Alt-F5", 0x6C00},
    {"Alt-F6", 0x6D00}, {"Alt-F7", 0x6E00}, {"Alt-F8", 0x6F00}, {"Alt-F9", 0x7000},
    {"Alt-F10", 0x7100}, {"F11", 0x8500}, {"F12", 0x8600}, {"Shift-F11", 0x8700},
    {"Shift-F12", 0x8800}, {"Ctrl-F11", 0x8900}, {"Ctrl-F12", 0x8A00},
    {"Alt-F11", 0x8B00}, {"Alt-F12", 0x8C00},
    // Cursor keys
    {"Up", 0x4800}, {"Ctrl-Up", 0x8D00}, {"Alt-Up", 0x9800}, {"Down", 0x5000},
    {"Ctrl-Down", 0x9100}, {"Alt-Down", 0xA000}, {"Left", 0x4B00},
    {"Ctrl-Left", 0x7300}, {"Alt-Left", 0x9B00}, {"Right", 0x4D00},
    {"Ctrl-Right", 0x7400}, {"Alt-Right", 0x9D00}, {"Home", 0x4700},
    {"Ctrl-Home", 0x7700}, {"Alt-Home", 0x9700}, {"End", 0x4F00},
    {"Ctrl-End", 0x7500}, {"Alt-End", 0x9F00}, {"PgUp", 0x4900},
    {"Ctrl-PgUp", 0x8400}, {"Alt-PgUp", 0x9900}, {"PgDn", 0x5100},
    {"Ctrl-PgDn", 0x7600}, {"Alt-PgDn", 0xA100}, {"Ins", 0x5200},
    {"Ctrl-Ins", 0x9200}, {"Alt-Ins", 0xA200}, {"Del", 0x5300},
    {"Ctrl-Del", 0x9300}, {"Alt-Del", 0xA300}, {"Center", 0x4C00},
    {"Ctrl-Center", 0x8F00},
    // The keypad with Num Lock on
    {"Pad0", 0x5230}, {"Pad1", 0x4F31}, {"Pad2", 0x5032}, {"Pad3", 0x5133},
    {"Pad4", 0x4B34}, {"Pad5", 0x4C35}, {"Pad6", 0x4D36}, {"Pad7", 0x4737},
    {"Pad8", 0x4838}, {"Pad9", 0x4939}, {"Pad.", 0x532E}, {"Pad*", 0x372A},
    {"Pad-", 0x4A2D}, {"Pad+", 0x4E2B}, {"Ctrl-Pad*", 0x9600},
    {"Ctrl-Pad-", 0x8E00}, {"Ctrl-Pad+", 0x9000}, {"Alt-Pad*", 0x3700},
    {"Alt-Pad-", 0x4A00}, {"Alt-Pad+", 0x4E00},
};

constexpr bool key_names_unique()
{
    constexpr size_t n = sizeof key_names / sizeof key_names[0];
    for (size_t i = 0; i < n; ++i) {
        // One character is the name of a printable key, never of a row.
        if (key_names[i].name.size() < 2)
            return false;
        for (size_t j = i + 1; j < n; ++j)
            if (key_names[i].name == key_names[j].name || key_names[i].code == key_names[j].code)
                return false;
    }
    return true;
}
static_assert(key_names_unique(), "every name and every code once");

// The printable key whose code this is, or 0.
char key_printable(uint16_t code)
{
    uint8_t c = code & 0xFF;
    if (c < 0x21 || c > 0x7E)
        return 0;
    return kin_ascii_key(c).code == code ? static_cast<char>(c) : 0;
}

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

std::string key_name(uint16_t code)
{
    if (code == KIN_CHAR)
        return "Char";
    for (const KeyName& k : key_names)
        if (k.code == code)
            return std::string(k.name);
    if (char c = key_printable(code))
        return std::string(1, c);
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04Xh", code);
    return buf;
}

int key_code(std::string_view name)
{
    if (name.size() == 1) {
        auto c = static_cast<uint8_t>(name[0]);
        return (c >= 0x21 && c <= 0x7E) ? kin_ascii_key(c).code : -1;
    }
    if (name == "Char")
        return KIN_CHAR;
    for (const KeyName& k : key_names)
        if (k.name == name)
            return k.code;
    if (name.size() == 5 && (name[4] == 'h' || name[4] == 'H')) {
        int v = 0;
        for (int i = 0; i < 4; ++i) {
            int d = hex_digit(name[i]);
            if (d < 0)
                return -1;
            v = v * 16 + d;
        }
        return v;
    }
    return -1;
}

uint8_t key_name_shift(uint16_t code)
{
    if (char c = key_printable(code))
        return kin_ascii_key(static_cast<uint8_t>(c)).shift;
    std::string n = key_name(code);
    if (n.rfind("Ctrl-", 0) == 0 && n.size() > 5)
        return KIN_CTRL;
    if (n.rfind("Alt-", 0) == 0 && n.size() > 4)
        return KIN_ALT;
    if (n.rfind("Shift-", 0) == 0)
        return KIN_LSHIFT;
    return 0;
}

}  // namespace tl
