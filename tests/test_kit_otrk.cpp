// The output tracker: boundaries of sequences cut at every point, and the
// modes it records.
#include <gtest/gtest.h>

#include <string>

#include "platform/kit/otrk.h"

using namespace tl;

namespace {

size_t feed(Otrk& t, const std::string& s)
{
    return otrk_feed(t, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace

TEST(KitOtrk, EverySequenceSplitAtEveryPointIsHeldUntilComplete)
{
    const char* seqs[] = {
        "\x1b[1;31m",       "\x1b]0;title\x07", "\x1b]8;;http://x\x1b\\",
        "\x1bP1$r0m\x1b\\", "\xe2\x94\x80",     "\xf0\x9f\x98\x80",
        "\x1b(0",           "\x1b[?1049h",      "\0337",
        "\xc3\xa9",
    };
    for (const char* s : seqs) {
        const std::string seq = s;
        for (size_t cut = 1; cut < seq.size(); ++cut) {
            Otrk t;
            const std::string a = "ab" + seq.substr(0, cut);
            EXPECT_EQ(feed(t, a), 2u) << testing::PrintToString(seq) << " cut " << cut;
            EXPECT_FALSE(otrk_at_ground(t));
            const std::string b = seq.substr(cut) + "z";
            EXPECT_EQ(feed(t, b), b.size());
            EXPECT_TRUE(otrk_at_ground(t));
        }
    }
}

TEST(KitOtrk, BadInputReturnsToGround)
{
    const char* cases[] = {"\x1b[12\x18", "\x1b]0;x\x1a", "\xe2\x41", "\x1b[?25\x1b[m"};
    for (const char* c : cases) {
        Otrk t;
        feed(t, c);
        EXPECT_TRUE(otrk_at_ground(t)) << testing::PrintToString(std::string(c));
    }
}

TEST(KitOtrk, RecordsModes)
{
    Otrk t;
    feed(t, "\x1b[?1h\x1b=\x1b[?1000;1006h\x1b[?2004h\x1b[>4;2m\x1b[>5u\x1b[3;20r\x1b[?6h\x1b[4h\x1b)0\x0e");
    const OtrkModes& m = t.m;
    EXPECT_TRUE(m.app_cursor);
    EXPECT_TRUE(m.app_keypad);
    EXPECT_TRUE(m.paste);
    EXPECT_EQ(m.mok, 2);
    EXPECT_EQ(m.kitty, 5);
    EXPECT_EQ(m.top, 3);
    EXPECT_EQ(m.bottom, 20);
    EXPECT_TRUE(m.origin);
    EXPECT_TRUE(m.insert);
    EXPECT_EQ(m.g[1], '0');
    EXPECT_EQ(m.gl, 1);
    EXPECT_NE(m.mouse, 0);

    feed(t, "\x1b[<u\x1b[?1000;1006l\x1b[r\x1b[!p");
    EXPECT_EQ(t.m.kitty, 0);
    EXPECT_EQ(t.m.mouse, 0);
    EXPECT_EQ(t.m.top, 0);
    EXPECT_FALSE(t.m.origin);
    EXPECT_EQ(t.m.gl, 0);
}

TEST(KitOtrk, SavedCursorCarriesOriginAndCharsets)
{
    Otrk t;
    feed(t, "\x1b(0\x1b[?6h\x1b"
            "7\x1b(B\x1b[?6l");
    EXPECT_EQ(t.m.g[0], 'B');
    feed(t, "\x1b"
            "8");
    EXPECT_EQ(t.m.g[0], '0');
    EXPECT_TRUE(t.m.origin);
}

TEST(KitOtrk, PrepareAndRestoreAreInverse)
{
    Otrk t;
    feed(t, "\x1b[?1h\x1b[?2004h\x1b[>4;2m\x1b[5;10r\x1b[4h\x1b(0");
    std::string prep, back;
    otrk_prepare_bytes(t.m, prep);
    otrk_restore_bytes(t.m, back);
    Otrk u = t;
    feed(u, prep);
    EXPECT_FALSE(u.m.app_cursor);
    EXPECT_FALSE(u.m.paste);
    EXPECT_EQ(u.m.mok, 0);
    EXPECT_EQ(u.m.top, 0);
    EXPECT_FALSE(u.m.insert);
    EXPECT_EQ(u.m.g[0], 'B');
    feed(u, back);
    EXPECT_EQ(u.m.app_cursor, t.m.app_cursor);
    EXPECT_EQ(u.m.paste, t.m.paste);
    EXPECT_EQ(u.m.mok, 2);
    EXPECT_EQ(u.m.top, t.m.top);
    EXPECT_EQ(u.m.bottom, t.m.bottom);
    EXPECT_EQ(u.m.insert, t.m.insert);
    EXPECT_EQ(u.m.g[0], t.m.g[0]);
}

// What each byte ends, one letter a byte: . nothing, < begins a sequence or
// a character, p printable, u a UTF-8 character, c a control, e an escape,
// s a control sequence, o a string, x cut short, X cut short with the byte,
// ! cut short by an ESC that begins a new one. An R marks the byte read as
// the start of a new escape after an ESC that ended a string.
// clang-format off
TEST(KitOtrk, EachByteSaysWhatItEnded)
{
    struct Case {
        const char* bytes;
        const char* want;
    } cases[] = {
        {"a~", "pp"},
        {"\r\x0e\x7f", "ccc"},
        {"\x1f\x20", "cp"},         // the last control, the first printable
        {"\xc3\xa9", "<u"},
        {"\xe4\xb8\xad", "<.u"},
        {"\xf0\x9f\x98\x80", "<..u"},
        {"\xc3" "a", "<u"},          // broken off by a printable byte
        {"\xc3\x1b" "7", "<<e"},     // broken off by an escape
        {"\xc3\xc3\xa9", "<<u"},     // a new character begins
        {"\x80\xff", "cc"},          // bytes that are no character
        {"\x1b[31m", "<...s"},
        {"\x1b[?25h", "<....s"},
        {"\x1b" "7", "<e"},
        {"\x1b(0", "<.e"},
        {"\x1b\x05" "7", "<.e"},     // a control inside an escape: it goes on
        {"\x1b]0;t\x07", "<....o"},
        {"\x1b]0;t\x1b\\", "<.....o"},
        {"\x1bP1$r\x18", "<....o"},
        {"\x1b]x\x1b" "7", "<...R"},
        {"\x1b]x\x1b[m", "<...Rs"},
        {"\x1b[1\x18", "<..x"},
        {"\x1b[1\x1a", "<..x"},
        {"\x1b[1\x1b[m", "<..!.s"},
        {"\x1b[1\x9b", "<..X"},
        {"\x1b(\x80", "<.X"},
        {"\x1b\x80", "<X"},
        {"\x1b\x7f", "<X"},
        {"\x1b\x18", "<x"},
        {"\x1b\x1b" "7", "<!e"},
    };
    for (const Case& c : cases) {
        Otrk t;
        std::string got;
        for (const char* p = c.bytes; *p; ++p) {
            const OtrkStep s = otrk_step(t, static_cast<uint8_t>(*p));
            char k = '?';
            switch (s.end) {
            case OtrkEnd::None: k = s.begins ? '<' : '.'; break;
            case OtrkEnd::Print: k = 'p'; break;
            case OtrkEnd::Char: k = 'u'; break;
            case OtrkEnd::Control: k = 'c'; break;
            case OtrkEnd::Esc: k = 'e'; break;
            case OtrkEnd::Csi: k = 's'; break;
            case OtrkEnd::String: k = 'o'; break;
            case OtrkEnd::Cut: k = s.begins ? '!' : s.swallowed ? 'X' : 'x'; break;
            }
            if (s.restarts)
                k = 'R';
            got += k;
        }
        EXPECT_EQ(got, c.want) << testing::PrintToString(std::string(c.bytes));
    }
}
// clang-format on

// What the relay holds back from the terminal: the unfinished end of the
// output, found from the end alone.
// clang-format off
TEST(KitOtrkTail, UnfinishedEndsAreHeldBack)
{
    const struct {
        const char* what;
        std::string out;
        size_t tail;
        bool known = true;
        bool before = true;   // the output before it ended between sequences
    } cases[] = {
        {"plain text", "start ", 0},
        {"nothing", "", 0},
        {"a CSI cut after its parameter", "start \x1b[3", 3},
        {"a CSI cut after ESC [", "ab\x1b[", 2},
        {"a lone ESC", "ab\x1b", 1},
        {"a finished CSI", "\x1b[31mRED", 0},
        {"a CSI with many parameters, open", "x\x1b[38;2;10;20;30;48;5;17", 23},
        {"an OSC title, open", "a\x1b]0;my title", 12},
        {"an OSC ended by BEL", "\x1b]0;t\x07z", 0},
        {"an OSC ended by ESC \\", "\x1b]8;;http://x\x1b\\link", 0},
        {"an OSC whose terminator is cut after ESC", "\x1b]0;t\x1b", 6},
        {"an OSC ended by BEL at once", "\x1b]\x07z", 0},
        {"an APC, open (as kitty's graphics send)", "a\x1b_Gf=100;AAAA", 13},
        {"an APC does not end at BEL", "\x1b_Gx\x07", 5},
        {"an APC ended by ESC \\", "\x1b_Gf=100;AAAA\x1b\\z", 0},
        {"a DCS, open", "\x1b" "P1$r", 5},
        {"a DCS does not end at BEL", "\x1b" "Pq\x07", 4},
        {"ESC ( B, cut after the intermediate", "a\x1b(", 2},
        {"ESC ( B", "a\x1b(B", 0},
        {"ESC 7", "a\x1b" "7", 0},
        {"CAN cancels a CSI", "\x1b[3\x18x", 0},
        {"half of a two-byte character", "na\xc3", 1},
        {"two thirds of a three-byte character", "\xe2\x82", 2},
        {"a whole three-byte character", "\xe2\x82\xac", 0},
        {"three quarters of a four-byte character", "\xf0\x9f\x98", 3},
        {"a character after a finished sequence", "\x1b[0m\xc3", 1},
        {"a byte that is no UTF-8 lead", "\xff", 0},
        {"text after a string that began before", "more of the title", 0, false, false},
        {"a BEL may end it or not", "the end\x07 text", 0, false, false},
        {"an ESC ends the unknown", "x\x1b[1m", 0, true, false},
        {"a lone ESC after it may be its terminator", "x\x1b", 0, false, false},
        {"an 8-bit byte inside a CSI", "\x1b[3\xc3", 0, false},
        {"a control after ESC (, which a terminal runs and goes on", "a\x1b(\n", 0, false},
        {"an 8-bit byte after ESC (", "a\x1b(\xc3", 0, false},
        {"a string longer than is held", "\x1b]52;c;" + std::string(OTRK_TAIL_MAX, 'A'), 0, false},
    };
    for (const auto& c : cases) {
        bool known = c.before;
        EXPECT_EQ(otrk_tail(c.out.data(), c.out.size(), &known), c.tail) << c.what;
        EXPECT_EQ(known, c.known) << c.what;
    }
}
// clang-format on

// Wherever the end is known, it agrees with the tracker's own boundary.
TEST(KitOtrkTail, AgreesWithTheTracker)
{
    const std::string sample =
        "ab\x1b[1;31mred\x1b[0m na\xc3\xafve \x1b]8;;http://e.x\x1b\\link\x1b]8;;\x1b\\ \x1b(0q\x1b(B"
        " \xe2\x82\xac \x1b]0;title\x07 \x1bP1$r\x1b\\ \xf0\x9f\x98\x80 \x1b[?1049h\x1b"
        "7\x1b[38;5;200mX";
    for (size_t cut = 0; cut <= sample.size(); ++cut) {
        Otrk t;
        otrk_reset(t);
        const size_t ground = otrk_feed(t, reinterpret_cast<const uint8_t*>(sample.data()), cut);
        bool known = true;
        const size_t tail = otrk_tail(sample.data(), cut, &known);
        ASSERT_TRUE(known) << "cut at " << cut;
        EXPECT_EQ(cut - tail, ground) << "cut at " << cut;
    }
}
