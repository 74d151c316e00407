// The text model against a plain reading of UTF-8 and of what a terminal
// shows: widths from the Unicode tables, legacy bytes as their PC glyphs.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <vector>

#include "platform/console/text.h"

namespace {

struct Case {
    const char* name;
    std::string text;
    int columns;
    std::string clean;  // what is shown and typed
};

const Case kCases[] = {
    {"ascii", "Cafe", 4, "Cafe"},
    {"accented", "Caf\xc3\xa9", 4, "Caf\xc3\xa9"},
    {"combining", "Cafe\xcc\x81", 4, "Cafe\xcc\x81"},
    {"wide", "\xe6\x97\xa5\xe6\x9c\xac", 4, "\xe6\x97\xa5\xe6\x9c\xac"},
    {"emoji", "\xf0\x9f\x98\x80!", 3, "\xf0\x9f\x98\x80!"},
    // 0x82 is e acute in code page 437, 0xB3 a light vertical line.
    {"legacy_bytes", "Caf\x82 \xb3", 6, "Caf\xc3\xa9 \xe2\x94\x82"},
    // A lead byte without its continuation is a character of its own.
    {"cut_sequence", "a\xc3", 2, "a\xe2\x94\x9c"},
    {"overlong_slash", "\xc0\xaf", 2, "\xe2\x94\x94\xc2\xbb"},
    {"surrogate", "\xed\xa0\x80", 3, "\xcf\x86\xc3\xa1\xc3\x87"},
    {"control_glyph", "\x01", 1, "\x01"},
};

class TextCases : public testing::TestWithParam<Case> {};

TEST_P(TextCases, ColumnsAndCleanText)
{
    const Case& c = GetParam();
    EXPECT_EQ(tl::u8_columns(c.text), c.columns);
    EXPECT_EQ(tl::u8_clean(c.text), c.clean);
}

INSTANTIATE_TEST_SUITE_P(Text, TextCases, testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(TextFit, NeverCutsOrStraddles)
{
    const std::string s = "a\xe6\x97\xa5"
                          "b";        // a, a wide character, b
    EXPECT_EQ(tl::u8_fit(s, 1), 1u);  // the wide one would straddle
    EXPECT_EQ(tl::u8_fit(s, 2), 1u);
    EXPECT_EQ(tl::u8_fit(s, 3), 4u);
    EXPECT_EQ(tl::u8_fit(s, 4), 5u);
    const std::string e = "e\xcc\x81x";  // a combining mark stays with its base
    EXPECT_EQ(tl::u8_fit(e, 1), 3u);
}

TEST(TextUpper, EveryLetterWithAnUpperCase)
{
    EXPECT_EQ(tl::u8_upper(U'a'), U'A');
    EXPECT_EQ(tl::u8_upper(U'\u00e9'), U'\u00c9');  // é
    EXPECT_EQ(tl::u8_upper(U'\u00fc'), U'\u00dc');  // ü
    EXPECT_EQ(tl::u8_upper(U'\u03b1'), U'\u0391');  // Greek alpha
    EXPECT_EQ(tl::u8_upper(U'\u0436'), U'\u0416');  // Cyrillic zhe
    EXPECT_EQ(tl::u8_upper(U'1'), U'1');
}

}  // namespace

// What a message shows of a name from outside: nothing in it may act on the
// terminal. Expected forms: caret notation for C0 and DEL, \x and the bytes
// for C1 controls (U+0080-U+009F) and for bytes that are not UTF-8.
TEST(TextShown, ControlsNeverReachTheTerminal)
{
    const struct {
        std::string in, shown;
    } cases[] = {
        {"plain.dat", "plain.dat"},
        {"\x1b]0;owned\x07x", "^[]0;owned^Gx"},
        {"\x1b[2J", "^[[2J"},
        {"a\x7f"
         "b",
         "a^?b"},
        {"tab\there\n", "tab^Ihere^J"},
        {"\xc2\x9b"
         "2J",
         "\\xC2\\x9B2J"},  // CSI as a C1 control
        {"\xc2\x85\xc2\x9f", "\\xC2\\x85\\xC2\\x9F"},
        {"\x9b"
         "2J",
         "\\x9B2J"},  // a lone byte, CSI on 8-bit terminals
        {"caf\x82", "caf\\x82"},
        {"\xc2\xa0\xc3\xa9\xe6\x97\xa5", "\xc2\xa0\xc3\xa9\xe6\x97\xa5"},  // NBSP, é, 日 are text
        {"\xc2", "\\xC2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tl::u8_shown(c.in), c.shown) << c.in;
}

// Grapheme clusters as UAX #29 draws their boundaries, with the widths
// terminals that join them give (an emoji sequence is one emoji, 2; a
// flag 2; selector 16 asks for the emoji, 2; selector 15 for the text, 1)
// and the kinds terminals disagree on.
// clang-format off
TEST(TextClusters, OneClusterOneWidth)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<size_t> lens;   // the clusters' byte lengths, in order
        int columns;
        bool trusted;               // every cluster of it
    } cases[] = {
        {"letters", "ab", {1, 1}, 2, true},
        {"e and a combining acute", "e\xcc\x81x", {3, 1}, 2, true},
        {"family: man ZWJ woman ZWJ girl", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7",
         {18}, 2, false},
        {"flag of France, then a", "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7" "a", {8, 1}, 3, false},
        {"three regional indicators: a flag and one left", "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7\xf0\x9f\x87\xa9",
         {8, 4}, 3, false},
        {"heart with selector 16", "\xe2\x9d\xa4\xef\xb8\x8f", {6}, 2, false},
        {"umbrella with selector 15", "\xe2\x98\x94\xef\xb8\x8e", {6}, 1, false},
        {"thumbs up, skin tone", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", {8}, 2, true},
        {"hangul jamo L V", "\xe1\x84\x80\xe1\x85\xa1", {6}, 2, true},
        {"CR LF are two glyphs here", "\r\n", {1, 1}, 2, true},
        {"a control never joins a mark", "\x01\xcc\x81", {1, 2}, 1, true},
        {"a legacy byte never joins", "\x82\xcc\x81", {1, 2}, 1, true},
        {"a trailing joiner joins nothing", "\xf0\x9f\x91\xa8\xe2\x80\x8d" "a", {7, 1}, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<size_t> lens;
        bool trusted = true;
        for (size_t i = 0; i < c.text.size();) {
            tl::U8Cluster k = tl::u8_cluster(c.text, i);
            ASSERT_GT(k.len, 0u);
            lens.push_back(k.len);
            trusted = trusted && k.trusted;
            i += k.len;
        }
        EXPECT_EQ(lens, c.lens);
        EXPECT_EQ(tl::u8_columns(c.text), c.columns);
        EXPECT_EQ(trusted, c.trusted);
        // Fitting never cuts a cluster.
        for (int cols = 0; cols <= c.columns; ++cols) {
            size_t fit = tl::u8_fit(c.text, cols);
            size_t at = 0;
            for (size_t l : c.lens) {
                if (at >= fit)
                    break;
                at += l;
            }
            EXPECT_EQ(at, fit) << cols << " columns cut a cluster";
        }
    }
}
// clang-format on

// Once a terminal was seen to draw a kind at a width, that width counts and
// the kind is trusted; a width a cell cannot take (0, 6) changes nothing.
TEST(TextClusters, AWidthSeenOnTheTerminalCounts)
{
    const std::string family = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";
    tl::u8_set_drawn_width(tl::U8_ZWJ, 6);
    EXPECT_EQ(tl::u8_columns(family), 2);
    EXPECT_FALSE(tl::u8_cluster(family, 0).trusted);
    tl::u8_set_drawn_width(tl::U8_ZWJ, 1);
    EXPECT_EQ(tl::u8_columns(family), 1);
    EXPECT_TRUE(tl::u8_cluster(family, 0).trusted);
    EXPECT_FALSE(tl::u8_cluster("\xf0\x9f\x87\xab\xf0\x9f\x87\xb7", 0).trusted) << "other kinds stay as they were";
    tl::u8_set_drawn_width(tl::U8_ZWJ, 0);
    EXPECT_EQ(tl::u8_columns(family), 2);
    EXPECT_FALSE(tl::u8_cluster(family, 0).trusted);
}

// A character of East Asian ambiguous width (UAX #11: box drawing, the
// middle dot, circled digits) counts one column whatever the terminal
// does, as the window's frame needs; it is trusted unless the terminal
// was seen to draw it in two.
TEST(TextClusters, AmbiguousWidthCountsOneAndIsTrustedUntilSeenWide)
{
    const char* ambiguous[] = {"\xe2\x94\x80", "\xc2\xb7", "\xe2\x91\xa0"};  // ─ · ①
    for (const char* a : ambiguous) {
        SCOPED_TRACE(a);
        EXPECT_EQ(tl::u8_cluster(a, 0).kind, tl::U8_AMBIG);
        EXPECT_TRUE(tl::u8_cluster(a, 0).trusted);
        tl::u8_set_drawn_width(tl::U8_AMBIG, 2);
        EXPECT_EQ(tl::u8_columns(a), 1);
        EXPECT_FALSE(tl::u8_cluster(a, 0).trusted);
        tl::u8_set_drawn_width(tl::U8_AMBIG, 0);
    }
    EXPECT_EQ(tl::u8_cluster("a", 0).kind, tl::U8_PLAIN);
    EXPECT_EQ(tl::u8_cluster("\xe6\x97\xa5", 0).kind, tl::U8_PLAIN) << "a wide character is not ambiguous";
}

// Every code point is ambiguous exactly where the Unicode data file says
// so (Debian's unicode-data, the same version utf8proc's tables are of).
TEST(TextClusters, AmbiguousAsThePublishedFileSays)
{
    const char* path = "/usr/share/unicode/EastAsianWidth.txt";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path << " is missing: tools/setup.sh installs unicode-data";
    std::vector<bool> listed(0x110000);
    const std::regex entry(R"(^([0-9A-F]{4,6})(\.\.([0-9A-F]{4,6}))?\s*;\s*A\b)");
    std::smatch m;
    int runs = 0;
    for (std::string line; std::getline(in, line);) {
        if (!std::regex_search(line, m, entry))
            continue;
        unsigned long lo = std::stoul(m[1], nullptr, 16), hi = m[3].matched ? std::stoul(m[3], nullptr, 16) : lo;
        for (unsigned long cp = lo; cp <= hi; ++cp)
            listed[cp] = true;
        ++runs;
    }
    ASSERT_GT(runs, 100) << "not the file's format";
    int wrong = 0;
    for (char32_t cp = 0; cp < 0x110000; ++cp) {
        bool ambiguous = tl::u8_cluster_kind(&cp, 1) == tl::U8_AMBIG;
        if (ambiguous != listed[cp] && ++wrong <= 5)
            ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(cp) << (ambiguous ? " taken" : " not taken")
                          << " as ambiguous";
    }
    EXPECT_EQ(wrong, 0);
}

// Runs of plain text are copied eight bytes at a time: a byte that is not
// UTF-8, or a control, is found wherever it stands among them, before, on
// and after the edge of a block. Expected glyphs are code page 437's.
// clang-format off
TEST(TextRuns, EveryFaultIsFoundWhereverItStands) {
    const struct {
        std::string in, clean, shown;
    } cases[] = {
        {"\xe0\x80\x80", "\xce\xb1\xc3\x87\xc3\x87", "\\xE0\\x80\\x80"},                     // overlong
        {"\xf0\x8f\xbf\xbf", "\xe2\x89\xa1\xc3\x85\xe2\x94\x90\xe2\x94\x90", "\\xF0\\x8F\\xBF\\xBF"},
        {"\xf4\x90\x80\x80", "\xe2\x8c\xa0\xc3\x89\xc3\x87\xc3\x87", "\\xF4\\x90\\x80\\x80"}, // past U+10FFFF
        {"\xe6\x97" "A", "\xc2\xb5\xc3\xb9" "A", "\\xE6\\x97A"},                              // cut short
        {"\xe0\xa0\x80", "\xe0\xa0\x80", "\xe0\xa0\x80"},                                     // U+0800
        {"\xed\x9f\xbf", "\xed\x9f\xbf", "\xed\x9f\xbf"},                                     // U+D7FF
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"\x7f", "\x7f", "^?"},
        {"\x1f", "\x1f", "^_"},
        {"\xc2\x9b", "\xc2\x9b", "\\xC2\\x9B"},
        {"\xc2\xa0", "\xc2\xa0", "\xc2\xa0"},
    };
    for (const auto& c : cases)
        for (size_t before = 0; before < 18; ++before) {
            const std::string pad(before, 'a'), tail = "bcdefghijk";
            EXPECT_EQ(tl::u8_clean(pad + c.in + tail), pad + c.clean + tail) << before << " " << c.in;
            EXPECT_EQ(tl::u8_shown(pad + c.in + tail), pad + c.shown + tail) << before << " " << c.in;
            EXPECT_EQ(tl::u8_clean(pad + c.in), pad + c.clean) << "at the end, " << before;
        }
}
// clang-format on
