// The line finders against a plain reading: every line decoded and compared
// with holds_text or sorts_at_or_before, one after the other. Each case is
// tried with the lines shifted to every place in the first blocks, so that
// what is looked for falls before, on and after every edge of a block. Some
// cases name the expected line too, read off the fixture by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "popup/win/linescan.h"
#include "popup/win/search.h"

using namespace tl;

namespace {

constexpr size_t MAX_LINE = 4096;

struct Lines {
    std::string bytes;
    std::vector<size_t> starts;
};

// `pad` bytes of a filler line first (it sorts before every text here and
// holds none), then the lines, each ended by `end`.
Lines make(size_t pad, const std::vector<std::string>& lines, const char* end = "\r\n")
{
    Lines l;
    if (pad) {
        l.starts.push_back(0);
        l.bytes = std::string(pad - 1, '\x01') + "\n";
    }
    for (const std::string& s : lines) {
        l.starts.push_back(l.bytes.size());
        l.bytes += s + end;
    }
    return l;
}

size_t plain_line_len(const std::string& b, size_t p)
{
    size_t lf = b.find('\n', p);
    return lf == std::string::npos ? b.size() - p : lf - p + 1;
}

template <class Takes>
size_t plain_first(const Lines& l, Takes takes)
{
    for (size_t p : l.starts)
        if (takes(scan_content(l.bytes.data() + p, plain_line_len(l.bytes, p), MAX_LINE)))
            return p;
    return SCAN_NONE;
}

// The buffer with its readable pad, filled with line ends that must never
// count.
std::string padded(const std::string& b) { return b + std::string(SCAN_PAD, '\n'); }

size_t index_of(const Lines& l, size_t off)
{
    for (size_t i = 0; i < l.starts.size(); ++i)
        if (l.starts[i] == off)
            return i;
    return SCAN_NONE;
}

struct Case {
    const char* what;
    std::vector<std::string> lines;
    const char* text;
    int line;  // by hand: the line index, -1 for none
};

void check_search(const Case& c)
{
    for (size_t pad = 0; pad < 140; ++pad) {
        Lines l = make(pad, c.lines);
        std::string buf = padded(l.bytes);
        Holding finder(c.text, MAX_LINE);
        size_t got = finder.find(buf.data(), l.bytes.size());
        size_t want = plain_first(l, [&](std::string_view line) { return holds_text(line, c.text); });
        ASSERT_EQ(got, want) << c.what << ", pad " << pad;
        size_t by_hand = c.line < 0 ? SCAN_NONE : static_cast<size_t>(c.line) + (pad ? 1 : 0);
        ASSERT_EQ(got == SCAN_NONE ? SCAN_NONE : index_of(l, got), by_hand) << c.what << ", pad " << pad;
    }
}

void check_type_ahead(const Case& c)
{
    for (size_t pad = 0; pad < 140; ++pad) {
        Lines l = make(pad, c.lines);
        std::string buf = padded(l.bytes);
        FirstAtOrAfter finder(c.text, MAX_LINE);
        size_t got = finder.find(buf.data(), l.bytes.size());
        size_t want = plain_first(l, [&](std::string_view line) { return sorts_at_or_before(c.text, line); });
        ASSERT_EQ(got, want) << c.what << ", pad " << pad;
        size_t by_hand = c.line < 0 ? SCAN_NONE : static_cast<size_t>(c.line) + (pad ? 1 : 0);
        ASSERT_EQ(got == SCAN_NONE ? SCAN_NONE : index_of(l, got), by_hand) << c.what << ", pad " << pad;
    }
}

// Texts as search keeps them: in upper case.
// clang-format off
const Case search_cases[] = {
    {"ASCII, any case", {"alpha", "beta", "a NeeDle here"}, "NEEDLE", 2},
    {"nowhere", {"alpha", "beta"}, "NEEDLE", -1},
    {"the text ends the line", {"alpha", "the needle"}, "NEEDLE", 1},
    {"a pair of bytes over a block edge", {"x", "le \xD0\xB6\xD1\x83\xD0\xBA"}, "\xD0\x96\xD0\xA3\xD0\x9A", 1},
    {"dotless i, two bytes, for I", {"plain", "P\xC4\xB1" "N"}, "PIN", 1},
    {"long s for S among ASCII", {"mi ssion", "Mi\xC5\xBFsion"}, "MISSION", 1},
    {"a three-byte upper case of a two-byte letter", {"a", "x\xC8\xBFy"}, "X\xE2\xB1\xBEY", 1},   // ȿ, Ȿ
    {"a PC byte for the letter", {"\xD0\x9A" "ber", "\x9A" "ber"}, "\xC3\x9C" "BER", 1},       // К is D0 9A; 9Ah is Ü
    {"a PC byte the only anchor", {"x\xD0\x9A", "y\x9A"}, "\xC3\x9C", 1},
    {"a PC byte for the small letter", {"\x81" "ber"}, "\xC3\x9C" "BER", 0},                    // 81h is ü
    {"a lead byte cut by the line end", {"ab\xC3", "ab\xC3\xA9"}, "AB\xC3\x89", 1},
    {"the lone lead byte itself", {"ab\xC3" "x"}, "AB\xE2\x94\x9C", 0},                         // C3h is ├
    {"after a CR the line is not searched", {"abc\rneedle", "x"}, "NEEDLE", -1},
    {"after a NUL the line is not searched", {std::string("abc\0needle", 10), "x"}, "NEEDLE", -1},
    {"the Kelvin sign is its own upper case, not K", {"\xE2\x84\xAA"}, "K", -1},
    {"every letter common, the line rare", {"entry one", "entry two", "entry three"}, "ENTRY T", 1},
};
// clang-format on

TEST(LineScan, HoldingFindsWhatAPlainReadingFinds)
{
    for (const Case& c : search_cases)
        check_search(c);
}

// clang-format off
const Case type_cases[] = {
    {"the first line at or after", {"Apple", "Banana", "Cherry"}, "B", 1},
    {"a longer text compares on", {"Bakery", "Banana", "Cherry"}, "BAN", 1},
    {"nothing sorts after", {"Apple", "Banana"}, "Z", -1},
    {"a small letter sorts as its capital", {"apple", "banana"}, "B", 1},
    {"between Z and a: [ sorts after Z only as a byte", {"Zoo", "[x", "abc"}, "[", 1},
    {"a line that starts with CR and more", {"\x02x", "\rZ"}, "\r", 1},
    {"CR LF alone is an empty line", {"A", "", "B"}, "B", 2},
    {"CR LF alone is empty even for a CR", {"\x02", "", "\rZ"}, "\r", 2},
    {"a NUL first is an empty line", {"A", std::string("\0Z", 2), "B"}, "B", 2},
    {"two-byte letters by their upper case", {"\xD0\x97\xD0\xB0", "\xD1\x8F\xD0\xBA"}, "\xD0\xAF", 1},   // За, як; Я
    {"a lone lead byte is a PC glyph", {"A", "\xD0" "x"}, "\xE2\x95\xA8", 1},                          // D0h is ╨
    {"a lone continuation byte is a PC glyph", {"A", "\x9A" "ber"}, "\xC3\x9C" "B", 1},                 // 9Ah is Ü
    {"three-byte characters decoded", {"A", "\xE4\xB8\x80"}, "\xE4\xB8\x80", 1},                        // 一
    {"a letter's upper case sorts above the byte", {"\xC3\xBF" "x", "\xC5\xB8" "y"}, "\xC5\xB8", 0},       // ÿ is Ÿ (178h)
};
// clang-format on

TEST(LineScan, FirstAtOrAfterFindsWhatAPlainReadingFinds)
{
    for (const Case& c : type_cases)
        check_type_ahead(c);
}

TEST(LineScan, AnEmptyTextTakesTheFirstLine)
{
    std::string buf = padded("abc\n");
    EXPECT_EQ(FirstAtOrAfter("", MAX_LINE).find(buf.data(), 4), 0u);
    EXPECT_EQ(Holding("", MAX_LINE).find(buf.data(), 4), 0u);
    EXPECT_EQ(Holding("X", MAX_LINE).find(buf.data(), 0), SCAN_NONE);
}

// The anchor is the text's rarest character in the file: here only 'Q' is
// absent from the common lines, so the lines are looked at by Q and q.
TEST(LineScan, TheAnchorIsTheRarestCharacter)
{
    std::string common;
    for (int i = 0; i < 200; ++i)
        common += "entry text\n";
    std::string buf = padded(common + "entry text q\n");
    Holding finder("TEXT Q", MAX_LINE);
    EXPECT_EQ(finder.find(buf.data(), buf.size() - SCAN_PAD), common.size());
    ASSERT_EQ(finder.patterns().size(), 2u);
    EXPECT_EQ(finder.patterns()[0].b0, 'Q');
    EXPECT_EQ(finder.patterns()[1].b0, 'q');
}

}  // namespace
