// The hotkey matcher: every encoding, split at every point, found exactly
// once; everything else passed on unchanged and at once.
#include <gtest/gtest.h>

#include <string>

#include "platform/kit/hk.h"

using namespace tl;

namespace {

struct Fed {
    std::string out;
    int found = 0;
};

// Feeds `in` in pieces cut at `cuts` (offsets), with no time passing.
Fed feed_split(Hk& h, const std::string& in, std::vector<size_t> cuts)
{
    Fed r;
    size_t from = 0;
    cuts.push_back(in.size());
    for (size_t c : cuts) {
        r.found += hk_feed(h, reinterpret_cast<const uint8_t*>(in.data() + from), c - from, 0, &r.out);
        from = c;
    }
    return r;
}

}  // namespace

TEST(KitHotkey, DefaultHotkeyInEveryEncodingAndEverySplit)
{
    const char* encodings[] = {"\033A", "\x1b[27;4;65~", "\x1b[65;4u", "\x1b[97;4u", "\x1b[97:65;4u"};
    for (const char* e : encodings) {
        const std::string in = std::string("ab") + e + "cd";
        for (size_t cut = 0; cut <= in.size(); ++cut) {
            Hk h;
            hk_init(h, 0x1E, 0x0A);
            Fed r = feed_split(h, in, {cut});
            EXPECT_EQ(r.found, 1) << e << " cut at " << cut;
            EXPECT_EQ(r.out, "abcd") << e << " cut at " << cut;
        }
    }
}

TEST(KitHotkey, NotTheHotkey)
{
    // Each of these must reach the child unchanged, with no hotkey.
    const char* cases[] = {
        "\xc3\x81",            // the eighth-bit "Á": typed on purpose
        "\x1b" "a",            // Alt-a, no Shift
        "\x1b[A",              // cursor up
        "\x1bOA",              // application cursor up
        "\x1b[27;5;65~",       // Ctrl+Shift+A in modifyOtherKeys
        "\x1b[65;2u",          // Shift-A as CSI u
        "\x1b[1;5A",           // Ctrl-Up
        "\x1b[200~\x1b" "A\x1b[201~",  // the hotkey's bytes inside a paste
        "A",
        "\x1b\x1b[A",
    };
    for (const char* c : cases) {
        const std::string in = c;
        for (size_t cut = 0; cut <= in.size(); ++cut) {
            Hk h;
            hk_init(h, 0x1E, 0x0A);
            Fed r = feed_split(h, in, {cut});
            hk_tick(h, 1000, &r.out);
            EXPECT_EQ(r.found, 0) << "case " << testing::PrintToString(in) << " cut " << cut;
            EXPECT_EQ(r.out, in) << "case " << testing::PrintToString(in) << " cut " << cut;
        }
    }
}

// A held prefix that turns out not to be the hotkey gives back its first
// byte only: the next ones may begin the hotkey themselves.
TEST(KitHotkey, TheHotkeyRightAfterAnUnrelatedPrefix)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"\x1b\x1b" "A", "\x1b"},                 // Esc, then the hotkey
        {"x\x1b\x1b" "Ay", "x\x1by"},
        {"\x1b\x1b\x1b" "A", "\x1b\x1b"},
        {"\x1b\x1b[65;4u", "\x1b"},
    };
    for (const Case& c : cases) {
        const std::string in = c.in;
        for (size_t cut = 0; cut <= in.size(); ++cut) {
            Hk h;
            hk_init(h, 0x1E, 0x0A);
            Fed r = feed_split(h, in, {cut});
            hk_tick(h, 1000, &r.out);
            EXPECT_EQ(r.found, 1) << testing::PrintToString(in) << " cut " << cut;
            EXPECT_EQ(r.out, c.out) << testing::PrintToString(in) << " cut " << cut;
        }
    }
}

TEST(KitHotkey, OnlyAPrefixWaitsAndOnlyForTheEscapeTime)
{
    Hk h;
    hk_init(h, 0x1E, 0x0A);
    std::string out;
    hk_feed(h, reinterpret_cast<const uint8_t*>("x\x1b"), 2, 100, &out);
    EXPECT_EQ(out, "x");   // the lone ESC is held
    EXPECT_EQ(hk_timeout(h, 100), HK_WAIT_MS);
    hk_tick(h, 100 + HK_WAIT_MS - 1, &out);
    EXPECT_EQ(out, "x");
    hk_tick(h, 100 + HK_WAIT_MS, &out);
    EXPECT_EQ(out, "x\x1b");
    EXPECT_EQ(hk_timeout(h, 200), -1);
}

TEST(KitHotkey, AfterTheHotkeyTheRestIsLeftForThePopup)
{
    Hk h;
    hk_init(h, 0x1E, 0x0A);
    std::string out, after;
    const std::string in = "ls\x1b" "A\x1b[B\r";
    EXPECT_EQ(hk_feed(h, reinterpret_cast<const uint8_t*>(in.data()), in.size(), 0, &out, &after), 1);
    EXPECT_EQ(out, "ls");
    EXPECT_EQ(after, "\x1b[B\r");
}

TEST(KitHotkey, DisabledPassesEverything)
{
    Hk h;
    hk_init(h, 0x1E, 0x0A);
    h.enabled = false;
    Fed r = feed_split(h, "\x1b" "A", {1});
    EXPECT_EQ(r.found, 0);
    EXPECT_EQ(r.out, "\x1b" "A");
}

TEST(KitHotkey, UserDefinedHotkeys)
{
    struct Case {
        uint8_t shift, scan;
        const char* bytes;
    } cases[] = {
        {12, 59, "\x1b[1;7P"},        // Ctrl+Alt+F1
        {8, 0x2D, "\x1bx"},           // Alt-X
        {8, 0x2D, "\x1b[120;3u"},
        {10, 0x30, "\x1b" "B"},       // Alt+Shift+B
        {1, 0x30, "\x1b" "B"},        // right Shift reads as Shift: not without Alt
        {12, 0x1E, "\x1b\x01"},       // Ctrl+Alt+A
        {0, 0x3F, "\x1b[15~"},        // F5 alone
        // The BIOS codes of a shifted function key or Alt and a digit name
        // the same key as the plain one.
        {4, 0x62, "\x1b[15;5~"},      // Ctrl+F5
        {2, 0x88, "\x1b[24;2~"},      // Shift+F12
        {8, 0x6D, "\x1b[17;3~"},      // Alt+F6
        {8, 0x78, "\x1b" "1"},        // Alt+1
    };
    for (const Case& c : cases) {
        Hk h;
        hk_init(h, c.scan, c.shift);
        Fed r = feed_split(h, c.bytes, {});
        hk_tick(h, 1000, &r.out);
        bool want = !(c.shift == 1);
        EXPECT_EQ(r.found, want ? 1 : 0) << c.bytes + 1;
    }
    // A plain letter without modifiers is never taken from legacy typing.
    Hk h;
    hk_init(h, 0x1E, 0);
    EXPECT_EQ(feed_split(h, "a", {}).found, 0);
    EXPECT_TRUE(hk_encodings(0x01, 8).empty());   // no such key on a terminal
}
