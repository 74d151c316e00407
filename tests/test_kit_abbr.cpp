// The abbreviation word tracker as tables: reads of the terminal and the
// program's output in, whether (and which) expansion or take-back fires.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/kit/abbr.h"

using namespace tl;

namespace {

// Events: "k<bytes>" one read of the terminal, "o<bytes>" output of the
// program, "h" the hotkey. The result lists, for each event that fired,
// "<event index>:E<entry>" or "<event index>:T<entry>".
std::string run(Abbr& a, const std::vector<std::string>& events)
{
    std::string got;
    for (size_t i = 0; i < events.size(); ++i) {
        const std::string& e = events[i];
        const std::string body = e.substr(1);
        if (e[0] == 'o') {
            abbr_output(a, body.data(), body.size());
            continue;
        }
        if (e[0] == 'h') {
            abbr_forget(a);
            continue;
        }
        AbbrOut o = abbr_feed(a, body.data(), body.size());
        if (o.act == AbbrAct::none)
            continue;
        if (!got.empty())
            got += ' ';
        got += std::to_string(i) + ':' + (o.act == AbbrAct::expand ? 'E' : 'T') + std::to_string(o.entry);
    }
    return got;
}

// Typed one key a read.
std::vector<std::string> keys(const std::string& s)
{
    std::vector<std::string> v;
    for (char c : s)
        v.push_back(std::string("k") + c);
    return v;
}

std::vector<std::string> cat(std::vector<std::vector<std::string>> parts)
{
    std::vector<std::string> v;
    for (auto& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

const std::vector<std::string> kNames = {";sig", ";addr", "x", ";sig", ";a-b", ";caf\xc3\xa9", ";caf", "sig"};

struct Case {
    const char* what;
    std::vector<std::string> events;
    const char* want;
};

}  // namespace

TEST(KitAbbr, TypedWordsAgainstTheNames)
{
    const std::string acute = "k\xc3\xa9";
    const Case cases[] = {
        {"blank ends it", keys(";sig "), "4:E0"},
        {"Tab ends it", keys(";sig\t"), "4:E0"},
        {"Enter ends it", keys(";sig\r"), "4:E0"},
        {"LF ends it", keys(";sig\n"), "4:E0"},
        {"a full stop ends it", keys(";sig."), "4:E0"},
        {"a comma ends it", keys(";sig,"), "4:E0"},
        {"a hyphen ends it", keys(";sig-"), "4:E0"},
        {"the second name", keys("say ;addr!"), "9:E1"},
        {"after a word end and a word", keys("a,;sig "), "6:E0"},
        {"inside a longer word", keys("x;sig "), ""},
        {"a longer word after it", keys(";sigx "), ""},
        {"a prefix of a name", keys(";si "), ""},
        {"the trigger is no word end", keys(";sig;"), ""},
        {"twice the trigger", keys(";;sig "), ""},
        {"a name without the trigger", keys("sig "), ""},
        {"a name that is not one word", keys(";a-b "), ""},
        {"no word end yet", keys(";sig"), ""},
        {"two in a row", keys(";sig ;addr "), "4:E0 10:E1"},
        {"the first of equal names", keys(";sig "), "4:E0"},
        {"a character beyond ASCII", cat({keys(";caf"), {acute}, keys(" ")}), "5:E5"},
        {"that character erased", cat({keys(";caf"), {acute}, keys("\x7f ")}), "6:E6"},
        {"a letter erased", keys(";sigg\x7f "), "6:E0"},
        {"a plain word erased whole", keys("ab\x7f\x7f;sig "), "8:E0"},
        {"a word end erased: the word before is not known", keys("ab \x7f;sig "), ""},
        {"the trigger erased and typed again", keys(";\x7f;sig "), "6:E0"},
    };
    for (const Case& c : cases) {
        Abbr a;
        abbr_init(a, ';', kNames);
        EXPECT_EQ(run(a, c.events), c.want) << c.what;
    }
}

// clang-format off
TEST(KitAbbr, KeysThatLeaveTheCursorUnknown)
{
    const Case cases[] = {
        {"cursor left", cat({keys(";si"), {"k\x1b[D"}, keys("g ")}), ""},
        {"cursor key, then a word", cat({{"k\x1b[D"}, keys(";sig ")}), ""},
        {"cursor key, a word end, then the word", cat({{"k\x1bOA"}, keys(" ;sig ")}), "6:E0"},
        {"function key", cat({keys(";sig"), {"k\x1b[15~"}, keys(" ")}), ""},
        {"Alt key", cat({keys(";sig"), {"k\x1b" "b"}, keys(" ")}), ""},
        {"Esc alone", cat({keys(";sig"), {"k\x1b"}, keys(" ")}), ""},
        {"Ctrl key", keys(";sig\x01 "), ""},
        {"Ctrl key before", keys("\x15;sig "), ""},
        {"mouse report", cat({keys(";sig"), {"k\x1b[<0;5;5M"}, keys(" ")}), ""},
        {"the hotkey", cat({keys(";sig"), {"h"}, keys(" ")}), ""},
        {"a read of several keys is a paste", {"k;sig "}, ""},
        {"a paste then the word end", {"k;sig", "k "}, ""},
        {"a paste, a word end, a typed word", cat({{"kab cd"}, keys(" ;sig ")}), "6:E0"},
        {"a bracketed paste key by key",
         cat({{"k\x1b[200~"}, keys(";sig "), {"k\x1b[201~"}, keys(" ;sig ")}), "12:E0"},
        {"a bracketed paste in one read", cat({{"k\x1b[200~;sig \x1b[201~"}, keys(";sig ")}), ""},
        {"a bracketed paste in one read, then a word end",
         cat({{"k\x1b[200~;sig \x1b[201~"}, keys(" ;sig ")}), "6:E0"},
        {"the end marker cut between reads",
         cat({{"k\x1b[200~ab\x1b[2"}, {"k0"}, {"k1~"}, keys(" ;sig ")}), "8:E0"},
        {"an end marker alone ends no paste", cat({{"k\x1b[201~"}, keys(" ;sig ")}), "6:E0"},
    };
    for (const Case& c : cases) {
        Abbr a;
        abbr_init(a, ';', kNames);
        EXPECT_EQ(run(a, c.events), c.want) << c.what;
    }
}
// clang-format on

TEST(KitAbbr, OutputThatMovesTheCursor)
{
    const Case cases[] = {
        {"a new prompt forgets the word", cat({keys(";si"), {"o\r\n$ "}, keys("g ")}), ""},
        {"a redraw forgets it", cat({keys(";si"), {"o\x1b[2;1H"}, keys("g ")}), ""},
        {"after a cursor key, output that moves starts afresh",
         cat({{"k\x1b[A"}, {"o\x1b[24;1H-- INSERT --\x1b[1;1H"}, keys(";sig ")}), "6:E0"},
        {"echo with colours keeps it", cat({keys(";si"), {"o\x1b[31mi\x1b[m\x1b[K"}, keys("g ")}), "5:E0"},
        {"echo with a title keeps it", cat({keys(";si"), {"o\x1b]0;a\x07"}, keys("g ")}), "5:E0"},
        {"a backspace keeps it", cat({keys(";si"), {"o\b"}, keys("g ")}), "5:E0"},
        {"a Ctrl key then a prompt", cat({keys("ab\x03"), {"o^C\r\n$ "}, keys(";sig ")}), "8:E0"},
    };
    for (const Case& c : cases) {
        Abbr a;
        abbr_init(a, ';', kNames);
        EXPECT_EQ(run(a, c.events), c.want) << c.what;
    }
}

TEST(KitAbbr, BackspaceTakesTheExpansionBack)
{
    const Case cases[] = {
        {"right after", keys(";sig \x7f"), "4:E0 5:T0"},
        {"with ^H", keys(";sig \x08"), "4:E0 5:T0"},
        {"then a word end expands again", keys(";sig \x7f "), "4:E0 5:T0 6:E0"},
        {"then a letter, no longer an abbreviation", keys(";sig \x7fx "), "4:E0 5:T0"},
        {"not after a key typed after it", keys(";sig a\x7f"), "4:E0"},
        {"not after a cursor key", cat({keys(";sig "), {"k\x1b[D"}, keys("\x7f")}), "4:E0"},
        {"not after the hotkey", cat({keys(";sig "), {"h"}, keys("\x7f")}), "4:E0"},
        {"not after output that moved", cat({keys(";sig "), {"o\r\n"}, keys("\x7f")}), "4:E0"},
        {"the second one taken back", keys(";sig ;addr \x7f"), "4:E0 10:E1 11:T1"},
        {"a paste of Backspace takes nothing", cat({keys(";sig "), {"k\x7f\x7f"}}), "4:E0"},
    };
    for (const Case& c : cases) {
        Abbr a;
        abbr_init(a, ';', kNames);
        EXPECT_EQ(run(a, c.events), c.want) << c.what;
    }
}

TEST(KitAbbr, RefusedExpansionIsAWordEnd)
{
    Abbr a;
    abbr_init(a, ';', kNames);
    EXPECT_EQ(run(a, keys(";sig ")), "4:E0");
    abbr_refused(a);
    // The blank went through: Backspace erases it, and takes nothing back.
    EXPECT_EQ(run(a, keys("\x7f")), "");
    EXPECT_EQ(run(a, keys(" ;addr ")), "6:E1");
}

TEST(KitAbbr, AnotherTrigger)
{
    Abbr a;
    abbr_init(a, '/', {"/sig", ";sig"});
    EXPECT_EQ(run(a, keys(";sig /sig ")), "9:E0");
    abbr_init(a, '/', {"/sig"});
    EXPECT_EQ(run(a, keys("x/sig ")), "");
}

TEST(KitAbbr, NamesAndTriggers)
{
    const std::string longest = ";" + std::string(ABBR_MAX - 1, 'a');
    struct {
        std::string name;
        bool ok;
    } names[] = {
        {";sig", true},   {";s", true},    {";", false},           {"sig", false},
        {";si g", false}, {";a-b", false}, {";a_b9", true},        {";caf\xc3\xa9", true},
        {";sig;", false}, {longest, true}, {longest + "a", false}, {"", false},
    };
    for (const auto& n : names)
        EXPECT_EQ(abbr_name_ok(n.name, ';'), n.ok) << n.name;
    for (char c : {';', '/', '.', ',', '#', '!', '~'})
        EXPECT_TRUE(abbr_trigger_ok(c)) << c;
    for (int c : {int{'a'}, int{'Z'}, int{'5'}, int{'_'}, int{' '}, int{'\t'}, 0x7F, 0xE9, -1})
        EXPECT_FALSE(abbr_trigger_ok(c)) << c;

    // The longest name is typed and found; one byte more is an ordinary word.
    Abbr a;
    abbr_init(a, ';', {longest, longest + "a"});
    EXPECT_EQ(run(a, keys(longest + " ")), std::to_string(longest.size()) + ":E0");
    EXPECT_EQ(run(a, keys(longest + "a ")), "");
}

// clang-format off
TEST(KitAbbr, WhatOutputMoves)
{
    struct {
        const char* out;
        bool moves;
    } rows[] = {
        {"abc", false},          {"\b \b", false},        {"\a", false},       {"\t", false},
        {"\x1b[31;1m", false},   {"\x1b[K", false},       {"\x1b[1P", false},  {"\x1b[?25l", false},
        {"\x1b]0;t\x07", false}, {"\x1b]0;t\x1b\\", false},
        {"\r", true},            {"\n", true},            {"x\x1b[3D", true},  {"\x1b[H", true},
        {"\x1b[5;1f", true},     {"\x1b[A", true},        {"\x1b[12G", true},  {"\x1b" "8", true},
        {"\x1bM", true},         {"\x1b[3d", true},       {"\x1b[?1049h\x1b[1;1H", true},
    };
    for (const auto& r : rows)
        EXPECT_EQ(abbr_moves(r.out, std::strlen(r.out)), r.moves) << r.out;
}
// clang-format on
