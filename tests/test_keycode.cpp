// Hotkey capture: one key (code and shift state, as the keyboard delivers
// them) in, the hotkey record out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture.h"
#include "platform/console/keyboard.h"
#include "popup/keycode.h"

using namespace tl;

namespace {

struct Captured {
    HotkeyRecord rec;
    std::string out, err;
    int rc;
};

Captured capture(uint16_t code, uint8_t shift)
{
    Captured c{};
    std::strcpy(c.rec.name, "untouched");
    keycode_script(true);
    kbd_script({KeyEvent{code, shift}});
    const tl::test::Captured r =
        tl::test::capture([&](std::FILE* out, std::FILE* err) { return keycode(&c.rec, out, err); });
    keycode_script(false);
    c.out = r.out;
    c.err = r.err;
    c.rc = r.status;
    return c;
}

HotkeyRecord named(uint16_t code, uint8_t shift)
{
    HotkeyRecord r{};
    keycode_name(code, shift, &r);
    return r;
}

struct NameCase {
    uint16_t code;
    uint8_t shift;
    const char* name;
};

// Shift bits: 1 right Shift, 2 left Shift, 4 Ctrl, 8 Alt.
const NameCase name_cases[] = {
    // The default hotkey, and the examples everyone reaches for.
    {0x1E00, 0x0A, "Alt-Left-Shift-A"},
    {0x3B00, 0x00, "F1"},
    {0x5400, 0x01, "Right-Shift-F1"},
    {0x1E01, 0x04, "Ctrl-A"},
    {0x2E03, 0x04, "Ctrl-C"},
    {0x1E61, 0x00, "a"},
    {0x1E41, 0x00, "A"},
    {0x1C0D, 0x00, "Ent"},
    {0x3920, 0x00, "Spc"},
    {0x0B30, 0x00, "0"},
    // Prefixes always in the order Alt, Left-Shift, Right-Shift, Ctrl.
    {0x2C1A, 0x07, "Left-Shift-Right-Shift-Ctrl-Z"},
    {0x7100, 0x0F, "Alt-Left-Shift-Right-Shift-Ctrl-F10"},
    // Key caps, not the shifted character.
    {0x0C5F, 0x02, "Left-Shift--"},
    {0x0221, 0x02, "Left-Shift-1"},
    {0x0A28, 0x02, "Left-Shift-9"},
    {0x0D2B, 0x02, "Left-Shift-="},
    {0x011B, 0x00, "Esc"},
    {0x0E08, 0x00, "Bks"},
    {0x0E7F, 0x04, "Ctrl-Bks"},
    {0x0F09, 0x00, "Tab"},
    {0x1A5B, 0x00, "["},
    {0x1A1B, 0x04, "Ctrl-["},
    {0x1B5D, 0x00, "]"},
    {0x1C0A, 0x04, "Ctrl-Ent"},
    {0x273B, 0x00, ";"},
    {0x2827, 0x00, "'"},
    {0x2960, 0x00, "`"},
    {0x2B5C, 0x00, "\\"},
    {0x332C, 0x00, ","},
    {0x342E, 0x00, "."},
    {0x352F, 0x00, "/"},
    {0x372A, 0x00, "*"},
    // A character with scan code 0 (a byte beyond ASCII) is named by the
    // scan-code row, as the table has it.
    {0x0078, 0x00, "/"},
    // Any other key with a character: the character; Ctrl makes a control
    // character its letter, and counts codes 128-255 as control codes too.
    {0x4737, 0x00, "7"},
    {0x5685, 0x04, "Ctrl-\xC5"},
    {0x5685, 0x00, "\x85"},
    // No character: Alt letters by row of the keyboard.
    {0x1000, 0x08, "Alt-Q"},
    {0x1900, 0x08, "Alt-P"},
    {0x2600, 0x08, "Alt-L"},
    {0x2C00, 0x08, "Alt-Z"},
    {0x3200, 0x08, "Alt-M"},
    {0x0300, 0x04, "Ctrl-2"},
    {0x0F00, 0x02, "Left-Shift-Tab"},
    // Function keys with each shift key share the plain key's part.
    {0x4300, 0x00, "F9"},
    {0x4400, 0x00, "F10"},
    {0x5D00, 0x02, "Left-Shift-F10"},
    {0x5E00, 0x04, "Ctrl-F1"},
    {0x6700, 0x04, "Ctrl-F10"},
    {0x6800, 0x08, "Alt-F1"},
    {0x7000, 0x08, "Alt-F9"},
    // The cursor block and the keypad.
    {0x4700, 0x00, "Hom"},
    {0x4800, 0x00, "Up"},
    {0x4900, 0x00, "PgU"},
    {0x4A00, 0x00, "-"},
    {0x4B00, 0x00, "Lft"},
    {0x4C00, 0x00, "Pad"},
    {0x4D00, 0x00, "Rt"},
    {0x4E00, 0x00, "+"},
    {0x4F00, 0x00, "End"},
    {0x5000, 0x00, "Dn"},
    {0x5100, 0x00, "PgD"},
    {0x5200, 0x00, "Ins"},
    {0x5300, 0x00, "Del"},
    {0x7200, 0x04, "Ctrl-Prt"},
    {0x7300, 0x04, "Ctrl-Lft"},
    {0x7400, 0x04, "Ctrl-Rt"},
    {0x7500, 0x04, "Ctrl-End"},
    {0x7600, 0x04, "Ctrl-PgD"},
    {0x7700, 0x04, "Ctrl-Hom"},
    {0x8400, 0x04, "Ctrl-PgU"},
    // Alt and the top row.
    {0x7800, 0x08, "Alt-1"},
    {0x8000, 0x08, "Alt-9"},
    {0x8100, 0x08, "Alt-0"},
    {0x8200, 0x08, "Alt--"},
    {0x8300, 0x08, "Alt-="},
    // F11 and F12 with each shift key.
    {0x8500, 0x00, "F11"},
    {0x8600, 0x00, "F12"},
    {0x8700, 0x02, "Left-Shift-F11"},
    {0x8A00, 0x04, "Ctrl-F12"},
    {0x8B00, 0x08, "Alt-F11"},
    // Beyond: the character scan code - 71.
    {0xFF00, 0x00, "\xB8"},
    // Keys without a row get an empty part, and Ctrl leaves it empty.
    {0x0000, 0x00, ""},
    {0x3900, 0x00, ""},
    {0x3A00, 0x00, ""},
    {0x4500, 0x08, "Alt-"},
    {0x0000, 0x04, "Ctrl-"},
    // Keys the enhanced keyboard gives their own codes with Ctrl or Alt
    // (the published INT 16h table): named as their key caps.
    {0x9800, 0x08, "Alt-Up"},
    {0xA000, 0x08, "Alt-Dn"},
    {0x9B00, 0x08, "Alt-Lft"},
    {0x9D00, 0x08, "Alt-Rt"},
    {0x9700, 0x08, "Alt-Hom"},
    {0x9F00, 0x08, "Alt-End"},
    {0x9900, 0x08, "Alt-PgU"},
    {0xA100, 0x08, "Alt-PgD"},
    {0xA200, 0x08, "Alt-Ins"},
    {0xA300, 0x08, "Alt-Del"},
    {0xA500, 0x08, "Alt-Tab"},
    {0x8D00, 0x04, "Ctrl-Up"},
    {0x9100, 0x04, "Ctrl-Dn"},
    {0x9200, 0x04, "Ctrl-Ins"},
    {0x9300, 0x04, "Ctrl-Del"},
    {0x9400, 0x04, "Ctrl-Tab"},
    {0x1C00, 0x08, "Alt-Ent"},
    {0x0100, 0x08, "Alt-Esc"},
    {0x0E00, 0x08, "Alt-Bks"},
    {0x1A00, 0x08, "Alt-["},
    {0x2700, 0x08, "Alt-;"},
    {0x3500, 0x08, "Alt-/"},
};

TEST(KeyNaming, TableOfKeys)
{
    for (const NameCase& k : name_cases) {
        HotkeyRecord r = named(k.code, k.shift);
        SCOPED_TRACE(testing::Message() << std::hex << "key " << k.code << " shift " << int(k.shift));
        EXPECT_STREQ(r.name, k.name);
        EXPECT_EQ(r.scan, k.code >> 8);
        EXPECT_EQ(r.shift, k.shift);
        EXPECT_LE(std::strlen(r.name), 35u);
    }
}

TEST(KeyNaming, ShiftStateKeepsOnlyTheFourShiftBits)
{
    // Caps Lock (40h) and Num Lock (20h) ride along in the BIOS shift state.
    Captured c = capture(0x1E41, 0x40 | 0x20 | 0x08);
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(c.rec.shift, 0x08);
    EXPECT_STREQ(c.rec.name, "Alt-A");
}

struct TakeCase {
    uint16_t code;
    uint8_t shift;
    int rc;           // 0 taken, else refused or cancelled: the record is untouched
    const char* why;  // a word the message must hold
};

// What a terminal can send and the resident copy can find in it is taken;
// typing, and keys the copy never sees as one, are not.
const TakeCase take_cases[] = {
    {0x1E00, 0x0A, 0, nullptr},             // Alt-Left-Shift-A
    {0x1E01, 0x04, 0, nullptr},             // Ctrl-A
    {0x3B00, 0x00, 0, nullptr},             // F1
    {0x5400, 0x02, 0, nullptr},             // Shift-F1
    {0x6200, 0x04, 0, nullptr},             // Ctrl-F5
    {0x6D00, 0x08, 0, nullptr},             // Alt-F6
    {0x8600, 0x00, 0, nullptr},             // F12
    {0x8900, 0x04, 0, nullptr},             // Ctrl-F11
    {0x7800, 0x08, 0, nullptr},             // Alt-1
    {0x2E03, 0x04, KC_CANCELLED, "stays"},  // Ctrl-C
    {0x2D78, 0x00, KC_REFUSED, "typing"},   // x
    {0x2D58, 0x02, KC_REFUSED, "typing"},   // Shift-X
    {0x1C0D, 0x00, KC_REFUSED, "typing"},   // Enter
    {0x3920, 0x00, KC_REFUSED, "typing"},   // space
    // The copy reads the typing as the key decoder does, so every key the
    // decoder gives can be the hotkey.
    {0x9800, 0x08, 0, nullptr},               // Alt-Up
    {0x1C00, 0x08, 0, nullptr},               // Alt-Enter
    {0x8D00, 0x04, 0, nullptr},               // Ctrl-Up
    {0x4800, 0x00, 0, nullptr},               // Up
    {0x3A00, 0x08, KC_REFUSED, "recognise"},  // Alt with a scan code no key gives
};

TEST(KeyCapture, TakesOnlyWhatCanBeAHotkey)
{
    for (const TakeCase& k : take_cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "key " << k.code << " shift " << int(k.shift));
        Captured c = capture(k.code, k.shift);
        EXPECT_EQ(c.rc, k.rc);
        if (k.rc == 0) {
            EXPECT_STREQ(c.rec.name, named(k.code, k.shift).name);
            EXPECT_EQ(c.err, "");
        } else {
            EXPECT_STREQ(c.rec.name, "untouched");
            EXPECT_NE(c.err.find(k.why), std::string::npos) << c.err;
        }
    }
}

TEST(KeyCapture, PromptsThenEndsTheLine)
{
    Captured c = capture(0x3B00, 0);
    EXPECT_EQ(c.out, "\nPress desired popup key combination:\n\n");
}

}  // namespace
