// The hotkey matcher: every encoding, split at every point, found exactly
// once; everything else passed on unchanged and at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/console/keys_in.h"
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
        "\xc3\x81",  // the eighth-bit "Á": typed on purpose
        "\x1b"
        "a",              // Alt-a, no Shift
        "\x1b[A",         // cursor up
        "\x1bOA",         // application cursor up
        "\x1b[27;5;65~",  // Ctrl+Shift+A in modifyOtherKeys
        "\x1b[65;2u",     // Shift-A as CSI u
        "\x1b[1;5A",      // Ctrl-Up
        "\x1b[200~\x1b"
        "A\x1b[201~",  // the hotkey's bytes inside a paste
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

// A held sequence that turns out not to be the hotkey goes on, and what
// follows it may be the hotkey itself, found once at every split. Esc typed
// just before the hotkey arrives as ESC ESC A: Esc, then the hotkey.
// clang-format off
TEST(KitHotkey, TheHotkeyRightAfterAnUnrelatedPrefix)
{
    struct Case {
        const char* in;
        int found;
        const char* out;
    } cases[] = {
        {"\x1b\x1b" "A", 1, "\x1b"},                  // Esc, then the hotkey
        {"x\x1b\x1b" "Ay", 1, "x\x1by"},
        {"\x1b\x1b\x1b" "A", 1, "\x1b\x1b"},          // two Escs, then the hotkey
        {"x\x1b[\x1b" "Ay", 1, "x\x1b[y"},            // Alt-[, then the hotkey
        {"\x1bO\x1b" "A", 1, "\x1bO"},                 // Alt-O, then the hotkey
        {"\x1b\x1b[65;4u", 1, ""},                      // ESC before a sequence adds Alt
    };
    for (const Case& c : cases) {
        const std::string in = c.in;
        for (size_t cut = 0; cut <= in.size(); ++cut) {
            Hk h;
            hk_init(h, 0x1E, 0x0A);
            Fed r = feed_split(h, in, {cut});
            hk_tick(h, 1000, &r.out);
            EXPECT_EQ(r.found, c.found) << testing::PrintToString(in) << " cut " << cut;
            EXPECT_EQ(r.out, c.out) << testing::PrintToString(in) << " cut " << cut;
        }
    }
}
// clang-format on

TEST(KitHotkey, OnlyAPrefixWaitsAndOnlyForTheEscapeTime)
{
    Hk h;
    hk_init(h, 0x1E, 0x0A);
    std::string out;
    hk_feed(h, reinterpret_cast<const uint8_t*>("x\x1b"), 2, 100, &out);
    EXPECT_EQ(out, "x");  // the lone ESC is held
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
    const std::string in = "ls\x1b"
                           "A\x1b[B\r";
    EXPECT_EQ(hk_feed(h, reinterpret_cast<const uint8_t*>(in.data()), in.size(), 0, &out, &after), 1);
    EXPECT_EQ(out, "ls");
    EXPECT_EQ(after, "\x1b[B\r");
}

TEST(KitHotkey, DisabledPassesEverything)
{
    Hk h;
    hk_init(h, 0x1E, 0x0A);
    h.enabled = false;
    Fed r = feed_split(h,
                       "\x1b"
                       "A",
                       {1});
    EXPECT_EQ(r.found, 0);
    EXPECT_EQ(r.out, "\x1b"
                     "A");
}

// clang-format off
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
    // A scan code no key has is never found.
    hk_init(h, 0xFF, 8);
    Fed r = feed_split(h, "\x1b\x1b\x1b" "A\x1b[27;3;255~", {});
    hk_tick(h, 1000, &r.out);
    EXPECT_EQ(r.found, 0);
}
// clang-format on

namespace {

// What the key decoder reads in `in`: its keys, each with whether it came
// inside a paste. Fed byte by byte, then the escape time runs out.
struct Decoded {
    uint16_t code;
    uint8_t shift;
    bool pasted;
};

std::vector<Decoded> decode(const std::string& in)
{
    std::vector<Decoded> keys;
    KeyIn k;
    auto take = [&](bool pasted) {
        for (KeyEvent e; kin_pop(k, &e);)
            keys.push_back({e.code, static_cast<uint8_t>(e.shift), pasted});
    };
    for (char c : in) {
        const bool pasted = k.in_paste;
        kin_feed(k, reinterpret_cast<const uint8_t*>(&c), 1, 0);
        take(pasted);
    }
    const bool pasted = k.in_paste;
    kin_tick(k, 1000);
    take(pasted);
    return keys;
}

// The hotkey as the hotkey capture records it from the decoded key: the
// high byte of the BIOS code and the shift state.
struct Hot {
    const char* name;
    uint8_t shift, scan;
};

const Hot hotkeys[] = {
    {"Alt+Shift+A", 10, 0x1E}, {"Ctrl+Alt+Shift+Q", 14, 0x10}, {"Ctrl+Alt+Q", 12, 0x10}, {"Alt-X", 8, 0x2D},
    {"Ctrl+Alt+F1", 12, 0x68}, {"Shift-F1", 2, 0x54},          {"F5", 0, 0x3F},          {"Alt-1", 8, 0x78},
    {"Ctrl-A", 4, 0x1E},       {"Alt+Shift+P", 10, 0x19},      {"Alt-Up", 8, 0x98},      {"Ctrl-PgUp", 4, 0x84},
};

// Encodings terminals send (xterm, tmux, rxvt, CSI u and kitty keyboards,
// the Linux console), for many keys and every modifier.
std::vector<std::string> corpus()
{
    std::vector<std::string> v;
    char buf[48];
    for (int c = 0; c < 128; ++c) {
        v.push_back(std::string(1, static_cast<char>(c)));
        v.push_back(std::string("\x1b") + static_cast<char>(c));
    }
    for (int m = 1; m <= 8; ++m) {
        for (int k = 1; k < 128; ++k) {
            std::snprintf(buf, sizeof buf, "\x1b[27;%d;%d~", m, k);
            v.push_back(buf);
            std::snprintf(buf, sizeof buf, "\x1b[%d;%du", k, m);
            v.push_back(buf);
        }
        for (char f : std::string("ABCDHFPQRS")) {
            std::snprintf(buf, sizeof buf, "\x1b[1;%d%c", m, f);
            v.push_back(buf);
        }
        for (int n : {1, 2, 3, 4, 5, 6, 15, 17, 18, 19, 20, 21, 23, 24}) {
            std::snprintf(buf, sizeof buf, "\x1b[%d;%d~", n, m);
            v.push_back(buf);
        }
    }
    for (char f : std::string("ABCDHFPQRS")) {
        v.push_back(std::string("\x1b[") + f);
        v.push_back(std::string("\x1bO") + f);
        v.push_back(std::string("\x1b\x1b[") + f);
        v.push_back(std::string("\x1b\x1bO") + f);
    }
    for (const char* s : {"\x1b[97:65;4u", "\x1b[113:81;8u", "\x1b[5~", "\x1b\x1b[5;5~", "\x1b[11~", "\x1b[[A",
                          "\xc3\x81", "\x1b\xc3\x81", "\x1b\x1b"})
        v.push_back(s);
    return v;
}

}  // namespace

// One vocabulary: whatever the matcher takes decodes, alone, to the hotkey,
// and whatever decodes to the hotkey is taken, save a printable byte typed
// alone (typing is never the hotkey) and anything pasted.
TEST(KitHotkey, TakesExactlyWhatDecodesToTheHotkey)
{
    const std::vector<std::string> all = corpus();
    for (const Hot& hot : hotkeys) {
        int taken_any = 0;
        for (const std::string& e : all) {
            Hk h;
            hk_init(h, hot.scan, hot.shift);
            Fed r = feed_split(h, e, {});
            r.found += hk_tick(h, 1000, &r.out);
            const std::vector<Decoded> keys = decode(e);
            const bool one = keys.size() == 1;
            const uint8_t shift = one ? keys[0].shift : 0;
            bool is_hot = one && keys[0].code >> 8 == hot.scan && shift == hot.shift;
            if (e.size() == 1 && !(hot.shift & (KIN_CTRL | KIN_ALT)))
                is_hot = false;
            EXPECT_EQ(r.found, is_hot ? 1 : 0) << hot.name << " " << testing::PrintToString(e);
            EXPECT_EQ(r.out, is_hot ? "" : e) << hot.name << " " << testing::PrintToString(e);
            taken_any += r.found;
        }
        EXPECT_GT(taken_any, 0) << hot.name;
    }
}

// The fault of two vocabularies: Ctrl+Alt+Shift+Q was taken from ESC ^Q,
// which reads as Ctrl+Alt+Q; the same hotkey given with the key's own scan
// code (as -K=12,59 gives Ctrl+Alt+F1) is the same hotkey.
// clang-format off
TEST(KitHotkey, ShiftStateAsTheDecoderReadsIt)
{
    struct {
        uint8_t shift, scan;
        std::string bytes;
        int found;
    } cases[] = {
        {14, 0x10, "\x1b\x11", 0},          {14, 0x10, "\x1b[27;8;81~", 1}, {14, 0x10, "\x1b[113;8u", 1},
        {12, 0x10, "\x1b\x11", 1},          {12, 0x3B, "\x1b[1;7P", 1},     {12, 0x68, "\x1b[1;7P", 1},
        {8, 0x02, "\x1b" "1", 1},           {8, 0x78, "\x1b" "1", 1},       {8, 0x78, "\x1b!", 0},
    };
    for (auto& c : cases) {
        Hk h;
        hk_init(h, c.scan, c.shift);
        Fed r = feed_split(h, c.bytes, {});
        r.found += hk_tick(h, 1000, &r.out);
        EXPECT_EQ(r.found, c.found) << int(c.shift) << "," << int(c.scan) << " " << testing::PrintToString(c.bytes);
    }
}
// clang-format on

namespace {

bool paste_mode_on = true;
bool paste_on() { return paste_mode_on; }

}  // namespace

// clang-format off
TEST(KitHotkey, PasteMarkersAndReplies)
{
    struct {
        const char* what;
        std::string in;
        bool paste_on;
        int found;
        std::string out;
    } cases[] = {
        {"the hotkey right after a paste, in one read", "\x1b[200~hi\x1b[201~\x1b" "A", true, 1,
         "\x1b[200~hi\x1b[201~"},
        {"inside a paste: typed", "\x1b[200~\x1b" "A\x1b[201~", true, 0, "\x1b[200~\x1b" "A\x1b[201~"},
        {"a paste start nobody asked for is no paste", "\x1b[200~x\x1b" "A", false, 1, "\x1b[200~x"},
        {"a stray paste end changes nothing", "\x1b[201~\x1b" "A", true, 1, "\x1b[201~"},
        {"a reply, then the hotkey", "\x1b]11;rgb:0000/0000/0000\x1b\\\x1b" "A", true, 1,
         "\x1b]11;rgb:0000/0000/0000\x1b\\"},
        {"a reply ended by BEL", "\x1b]11;x\x07\x1b" "A", true, 1, "\x1b]11;x\x07"},
        {"the hotkey's bytes in a reply are the reply's", "\x1bP1$r0m\x1b\\A", true, 0, "\x1bP1$r0m\x1b\\A"},
        {"a sequence too long to be a key, then the hotkey", "\x1b[" + std::string(80, '1') + "~\x1b" "A", true, 1,
         "\x1b[" + std::string(80, '1') + "~"},
    };
    for (auto& c : cases) {
        for (size_t cut = 0; cut <= c.in.size(); ++cut) {
            Hk h;
            hk_init(h, 0x1E, 0x0A);
            paste_mode_on = c.paste_on;
            h.paste_on = paste_on;
            Fed r = feed_split(h, c.in, {cut});
            r.found += hk_tick(h, 1000, &r.out);
            EXPECT_EQ(r.found, c.found) << c.what << " cut " << cut;
            EXPECT_EQ(r.out, c.out) << c.what << " cut " << cut;
        }
    }
}
// clang-format on

// ESC P begins a reply as well as being Alt+Shift+P: it is the hotkey once
// the escape time runs out with nothing after it. A reply that never ends
// is given up, as the decoder gives it up.
TEST(KitHotkey, DecidedWhenTheTimeRunsOut)
{
    Hk h;
    hk_init(h, 0x19, 0x0A);
    std::string out;
    EXPECT_EQ(hk_feed(h, reinterpret_cast<const uint8_t*>("\x1bP"), 2, 0, &out), 0);
    EXPECT_EQ(hk_tick(h, HK_WAIT_MS - 1, &out), 0);
    EXPECT_EQ(hk_tick(h, HK_WAIT_MS, &out), 1);
    EXPECT_EQ(out, "");

    // Ctrl-A: a control character, the reply's own while the reply lasts.
    hk_init(h, 0x1E, 0x04);
    hk_feed(h, reinterpret_cast<const uint8_t*>("\x1b]0;never ends"), 14, 0, &out);
    EXPECT_EQ(hk_feed(h, reinterpret_cast<const uint8_t*>("\x01"), 1, KIN_STRING_MS - 1, &out), 0);
    EXPECT_EQ(hk_feed(h, reinterpret_cast<const uint8_t*>("\x01"), 1, 2 * KIN_STRING_MS, &out), 1);
}

// Against a table written out here, not the decoder's: random runs of whole
// keys, some of them Alt+Shift+A as one terminal or another sends it, some
// inside a paste. Each one outside a paste is found and taken out; all else
// reaches the program as it came, wherever the reads are cut.
// clang-format off
TEST(KitHotkey, FindsTheEncodingsOfAWrittenOutTable)
{
    // Alt with a capital A holds Shift, whether the terminal says so or not.
    const char* hotkey[] = {"\033A", "\x1b[27;4;65~", "\x1b[27;3;65~", "\x1b[65;4u", "\x1b[97;4u", "\x1b[97:65;4u"};
    const char* other[] = {"a",          "A",         "1",        " ",           "\r",        "\x01",
                           "\xc3\x81",   "\x1b[A",    "\x1bOA",   "\x1b[15~",    "\033a",      "\x1b[97;3u",
                           "\x1b[27;5;65~", "\x1b[65;2u", "\033B",   "\x1b[1;4A",   "\x1b[98;4u", "\x1b[27;3;97~"};
    uint32_t seed = 4242;
    auto rnd = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 5000; ++round) {
        std::string in, want_out;
        int want = 0;
        bool pasting = false;
        const uint32_t len = 1 + rnd(12);
        for (uint32_t i = 0; i < len; ++i) {
            const uint32_t pick = rnd(10);
            if (pick == 0) {
                const char* mark = pasting ? "\x1b[201~" : "\x1b[200~";
                pasting = !pasting;
                in += mark;
                want_out += mark;
            } else if (pick <= 3) {
                const char* k = hotkey[rnd(std::size(hotkey))];
                in += k;
                if (pasting)
                    want_out += k;
                else
                    ++want;
            } else {
                const char* k = other[rnd(std::size(other))];
                in += k;
                want_out += k;
            }
        }
        if (pasting) {
            in += "\x1b[201~";
            want_out += "\x1b[201~";
        }
        std::vector<size_t> cuts;
        for (size_t i = 1; i < in.size(); ++i)
            if (rnd(4) == 0)
                cuts.push_back(i);
        for (const auto& at : {std::vector<size_t>{}, cuts}) {
            Hk h;
            hk_init(h, 0x1E, 0x0A);
            Fed r = feed_split(h, in, at);
            r.found += hk_tick(h, 1000, &r.out);
            ASSERT_EQ(r.found, want) << testing::PrintToString(in);
            ASSERT_EQ(r.out, want_out) << testing::PrintToString(in);
        }
    }
}
// clang-format on

// Against the decoder over random typing: as many hotkeys as the decoder
// reads outside a paste, the same wherever the reads are cut, and without
// a hotkey every byte passes.
TEST(KitHotkey, AgreesWithTheDecoderOnRandomInput)
{
    const char* atoms[] = {"\x1b",  "[", "O", "A",  "a",    "1",   ";",   "4",    "u",        "~", "27", "65",   "97",
                           "\x1b[", "P", "]", "\\", "\x07", "200", "201", "\x01", "\xc3\x81", "x", ":",  "\x18", "5"};
    uint32_t seed = 12345;
    auto rnd = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string in;
        const uint32_t len = 1 + rnd(24);
        for (uint32_t i = 0; i < len; ++i)
            in += rnd(6) == 0 ? std::string(1, static_cast<char>(rnd(256))) : atoms[rnd(std::size(atoms))];
        int want = 0;
        for (const Decoded& d : decode(in))
            want += !d.pasted && d.code >> 8 == 0x1E && d.shift == 0x0A;
        Hk h;
        hk_init(h, 0x1E, 0x0A);
        Fed whole = feed_split(h, in, {});
        whole.found += hk_tick(h, 1000, &whole.out);
        ASSERT_EQ(whole.found, want) << testing::PrintToString(in);
        if (want == 0) {
            ASSERT_EQ(whole.out, in) << testing::PrintToString(in);
        }
        hk_init(h, 0x1E, 0x0A);
        std::vector<size_t> cuts;
        for (size_t i = 1; i < in.size(); ++i)
            if (rnd(3) == 0)
                cuts.push_back(i);
        Fed cut = feed_split(h, in, cuts);
        cut.found += hk_tick(h, 1000, &cut.out);
        ASSERT_EQ(cut.found, whole.found) << testing::PrintToString(in);
        ASSERT_EQ(cut.out, whole.out) << testing::PrintToString(in);
    }
}
