// The filter's matcher and its scan, as tables: a query over a few lines and
// which of them match, best first; the characters marked; which queries may
// be answered from the previous matches; and the scan of whole files checked
// against a plain reading of their lines. Orders and positions were worked
// out by hand from the lines and the rules a user is told (word starts,
// runs, the name, smart case, accents), not taken from the code.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "popup/win/filter_match.h"
#include "popup/win/filter_scan.h"

using namespace tl;
namespace fs = std::filesystem;

namespace {

// A data file's line: the name padded to 30 columns, then the text.
std::string rec(const std::string& name, const std::string& text)
{
    return name + std::string(name.size() < 30 ? 30 - name.size() : 0, ' ') + text;
}

std::vector<int> ranked(const std::string& query, const std::vector<std::string>& lines, int name_cols)
{
    std::vector<int> out;
    for (const FilterHit& h : filter_strings(query, lines, name_cols))
        out.push_back(h.off);
    return out;
}

struct RankCase {
    const char* what;
    const char* query;
    std::vector<std::string> lines;
    std::vector<int> want;  // indexes of the matching lines, best first
};

TEST(FilterRank, QueriesOverPlainStrings)
{
    const std::vector<RankCase> cases = {
        {"subsequence, word starts above a run inside a word",
         "gco",
         {"go cart", "logcollector", "git checkout"},
         {2, 1}},
        {"a run beats the same letters scattered", "abc", {"zaxxbxxc", "xxabcxx"}, {1, 0}},
        {"after / - _ and a case change count as word starts",
         "fb",
         {"xfxb", "foo/bar", "xfxxxxxxxxxxxxxxxb"},
         {1, 0, 2}},
        {"camel case", "gb", {"xgetxbar", "xgeteBar"}, {1, 0}},
        {"after a blank above after punctuation", "b", {"a-b", "a b"}, {1, 0}},
        {"exact: letters next to each other", "'eck", {"e c k", "checkout", "wreck"}, {1, 2}},
        {"prefix: only at the very start", "^git", {"legit", "a git", "git log", "Git"}, {2, 3}},
        {"suffix: at the end, trailing blanks aside", "log$", {"log in", "git log   ", "blog"}, {1, 2}},
        {"prefix and suffix: the whole line", "^ab$", {"ab", "abab", "ab  ", "xab"}, {0, 2}},
        {"every term must match", "git log", {"git push", "log", "git log", "logit"}, {2, 3}},
        {"negation excludes", "git !push", {"git push", "git pull", "git PUSH"}, {1}},
        {"negation alone keeps the rest in file order", "!b", {"a", "b", "c"}, {0, 2}},
        {"negated prefix and suffix", "!^a !z$", {"ab", "ba", "bz", "bc"}, {1, 3}},
        {"smart case: lower case finds both", "git", {"GIT", "git", "Git"}, {0, 1, 2}},
        {"smart case: a capital makes the term exact in case", "Git", {"GIT", "git", "Git"}, {2}},
        {"smart case for each term alone", "Git log", {"Git LOG", "git log"}, {0}},
        {"Cyrillic has case too", "жук", {"ЖУК", "жук", "жуки"}, {0, 1, 2}},
        {"Cyrillic capital", "Жук", {"ЖУК", "жук", "Жук"}, {2}},
        {"Greek final sigma folds with sigma", "σοφος", {"ΣΟΦΟΣ", "σοφος"}, {0, 1}},
        {"accents ignored when the query has none", "cafe", {"Café", "cafe", "CAFÉ", "caffe"}, {0, 1, 2, 3}},
        {"an accent in the query is kept", "café", {"Café", "cafe", "CAFÉ"}, {0, 2}},
        {"dotted capital I", "istanbul", {"İstanbul", "Istanbul", "ıstanbul"}, {0, 1}},
        {"sharp s folds to ss", "strasse", {"Straße", "STRASSE"}, {0, 1}},
        {"a decomposed accent matches as the composed one", "café", {"Cafe\xcc\x81", "Cafe"}, {0}},
        {"wide characters", "東京", {"京東", "東京タワー", "東の京"}, {1, 2}},
        {"an empty query keeps every line in order", "", {"b", "a", ""}, {0, 1, 2}},
        {"blanks only are an empty query", "   ", {"b", "a"}, {0, 1}},
        {"a lone mark is no term", "! ^ ' $", {"b", "a"}, {0, 1}},
        {"equal scores keep file order", "ab", {"ab 1", "ab 2", "xy", "ab 3"}, {0, 1, 3}},
        {"legacy bytes are their glyphs", "e", {"caf\x82", "x"}, {0}},
        // A byte beyond ASCII anywhere in the line is seen, the eighth too.
        {"a legacy byte at the end of eight", "cafe", {"xxxxcaf\x82", "xxxxcaf"}, {0}},
    };
    for (const RankCase& c : cases)
        EXPECT_EQ(ranked(c.query, c.lines, 0), c.want) << c.what << ": " << c.query;
}

// Letters next to each other above the same letters apart, even where
// each of those starts a word.
TEST(FilterRank, TogetherAboveApart)
{
    const std::vector<RankCase> cases = {
        {"two word starts apart, or together", "ab", {"a-b", "ab"}, {1, 0}},
        {"three", "abc", {"a b c", "abc"}, {1, 0}},
        {"the run later in the line", "log", {"l o g", "x log"}, {1, 0}},
    };
    for (const RankCase& c : cases)
        EXPECT_EQ(ranked(c.query, c.lines, 0), c.want) << c.what << ": " << c.query;
}

TEST(FilterRank, NameAboveText)
{
    const std::vector<std::string> lines = {
        rec("Show files", "cat notes"),
        rec("cat", "less notes"),
        rec("Greeting", "Dear Madam,^M"),
    };
    // Both find "cat" at a word start; the second in its name.
    EXPECT_EQ(ranked("cat", lines, 30), (std::vector<int>{1, 0}));
    // Name and text are both searched: "dear" is only in a text.
    EXPECT_EQ(ranked("dear", lines, 30), (std::vector<int>{2}));
    // A prefix is the start of the name; a suffix the end of the text.
    EXPECT_EQ(ranked("^cat", lines, 30), (std::vector<int>{1}));
    EXPECT_EQ(ranked("notes$", lines, 30), (std::vector<int>{0, 1}));
}

struct MarkCase {
    const char* query;
    const char* line;
    std::vector<uint16_t> want;  // byte offsets of the marked characters
};

TEST(FilterMarks, MatchedCharacters)
{
    const std::vector<MarkCase> cases = {
        // g of git, the word start c of checkout, then the only o.
        {"gco", "git checkout", {0, 4, 9}},
        // The first run after a word start, not the scattered letters before it.
        {"log", "l o g log", {6, 7, 8}},
        {"'eck", "checkout", {2, 3, 4}},
        {"^ch out$", "checkout", {0, 1, 5, 6, 7}},
        // é takes bytes 3 and 4.
        {"cafe", "Café au lait", {0, 1, 2, 3}},
        // The accent of a decomposed é is its own character, at byte 4.
        {"café", "Cafe\xcc\x81", {0, 1, 2, 3, 4}},
        // Each character of 東京 is three bytes.
        {"京", "東京", {3}},
        // A negated term marks nothing.
        {"ab !x", "ab", {0, 1}},
        {"zz", "ab", {}},
    };
    for (const MarkCase& c : cases)
        EXPECT_EQ(filter_marks(filter_parse(c.query), c.line, 0), c.want) << c.query << " / " << c.line;
}

// In a data file's line the name counts for more; the letters marked are
// still the ones matched, over a gap inside the name as anywhere.
TEST(FilterMarks, InTheName)
{
    const std::vector<MarkCase> cases = {
        {"ab", "a-b", {0, 2}},
        {"mail", "my mail", {3, 4, 5, 6}},
        {"mil", "m-i-l", {0, 2, 4}},
    };
    for (const MarkCase& c : cases)
        EXPECT_EQ(filter_marks(filter_parse(c.query), rec(c.line, "text"), 30), c.want) << c.query << " / " << c.line;
}

TEST(FilterNarrows, WhichQueriesNarrowThePrevious)
{
    struct Case {
        const char* prev;
        const char* next;
        bool want;
    };
    const std::vector<Case> cases = {
        {"ab", "abc", true},   // a longer subsequence
        {"ab", "ab c", true},  // one more term
        {"ab", "aB", false},   // not a continuation
        {"abc", "ab", false},  // shorter: more lines
        {"", "x", true},
        {"!ab", "!abc", false},  // excludes fewer lines
        {"ab$", "ab$c", false},  // the $ becomes a character
        {"ab", "ab$", true},     // anchored: fewer lines
        {"!", "!a", true},       // no term before
        {"ab !c", "ab !cd", false},
        {"ab !c ", "ab !c d", true},
        {"ab", "abC", true},  // exact case matches are a part of the caseless ones
        {"caf", "café", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(filter_narrows(c.prev, c.next), c.want) << "'" << c.prev << "' -> '" << c.next << "'";
}

// Narrowing must give what a fresh reading gives, whatever it says.
TEST(FilterNarrows, AgreesWithAFreshMatch)
{
    const std::vector<std::string> lines = {"abc", "axbxc", "ab", "ABC", "cab", "abcd", "a b c", "xyz"};
    const std::vector<std::pair<const char*, const char*>> steps = {{"ab", "abc"}, {"ab", "ab c"}, {"a", "a$"},
                                                                    {"ab", "abC"}, {"!c", "!cd"},  {"b$", "b$c"}};
    for (auto [prev, next] : steps) {
        std::vector<int> fresh = ranked(next, lines, 0);
        if (!filter_narrows(prev, next))
            continue;
        std::vector<int> old = ranked(prev, lines, 0);
        for (int i : fresh)
            EXPECT_NE(std::find(old.begin(), old.end(), i), old.end()) << prev << " -> " << next << ": line " << i;
    }
}

// A file on disk and a plain reading of it: each line's offset and content.
class FilterFile : public ::testing::Test {
protected:
    fs::path path;
    int fd = -1;
    std::vector<std::pair<int32_t, std::string>> lines;

    void SetUp() override { path = fs::temp_directory_path() / ("tl_filter_" + std::to_string(getpid())); }
    void TearDown() override
    {
        if (fd >= 0)
            close(fd);
        fs::remove(path);
    }

    void write(const std::string& data)
    {
        std::ofstream(path, std::ios::binary) << data;
        fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        lines.clear();
        size_t p = 0;
        while (p < data.size()) {
            size_t e = data.find('\n', p);
            if (e == std::string::npos)
                e = data.size();
            std::string c = data.substr(p, e - p);
            // What the window shows: up to a CR after another byte, at most 4096 bytes.
            c = c.substr(0, 4096);
            size_t cr = c.find('\r', 1);
            if (cr != std::string::npos)
                c = c.substr(0, cr);
            if (c == "\r")
                c.clear();
            lines.emplace_back(static_cast<int32_t>(p), c);
            p = e + 1;
        }
    }

    // The ranking a plain reading gives: every line scored on its own.
    std::vector<FilterHit> plain(const std::string& query)
    {
        std::vector<std::string> texts;
        for (auto& l : lines)
            texts.push_back(l.second);
        std::vector<FilterHit> hits = filter_strings(query, texts, 30);
        for (FilterHit& h : hits)
            h.off = lines[static_cast<size_t>(h.off)].first;
        return hits;
    }

    static std::vector<std::pair<int32_t, int32_t>> pairs(const std::vector<FilterHit>& v)
    {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (auto& h : v)
            out.emplace_back(h.off, h.score);
        return out;
    }
};

// Lines of every kind, many megabytes of them so that several threads share
// the work: CR LF and LF, empty lines, a line longer than a read, a last
// line without a line end.
std::string big_file()
{
    std::mt19937 rng(7);
    const char* words[] = {"git", "checkout", "log", "Café", "ls", "-la", "/usr/bin", "東京", "make", "grep"};
    std::string data;
    for (int i = 0; data.size() < (size_t{12} << 20); ++i) {
        std::string name = words[rng() % 10] + std::string(" ") + words[rng() % 10];
        std::string text;
        for (int k = rng() % 6; k > 0; --k)
            text += std::string(words[rng() % 10]) + " ";
        data += rec(name, text + std::to_string(i)) + (i % 3 ? "\r\n" : "\n");
        if (i % 1000 == 0)
            data += "\n";
        if (i == 50000)
            data += std::string(300000, 'x') + " git checkout\n";
    }
    data += rec("last", "git log");
    return data;
}

TEST_F(FilterFile, ScanAgreesWithAPlainReading)
{
    write(big_file());
    for (const char* q : {"gco", "'café !log", "^make", "grep$", "東"}) {
        FilterResult res;
        ASSERT_EQ(filter_file(fd, static_cast<int32_t>(fs::file_size(path)), q, res, nullptr), FilterRun::Done);
        EXPECT_EQ(res.total, static_cast<int32_t>(lines.size())) << q;
        EXPECT_EQ(pairs(res.hits), pairs(plain(q))) << q;
    }
}

TEST_F(FilterFile, NarrowingAgreesWithAFreshScan)
{
    write(big_file());
    auto size = static_cast<int32_t>(fs::file_size(path));
    FilterResult res;
    for (const char* q : {"g", "gc", "gco", "gco l", "gco l$", "gco l$g", "!c", "!ca"}) {
        ASSERT_EQ(filter_file(fd, size, q, res, nullptr), FilterRun::Done);
        EXPECT_EQ(pairs(res.hits), pairs(plain(q))) << q;
    }
}

TEST_F(FilterFile, EndsOfTheFile)
{
    struct Case {
        const char* what;
        std::string data;
        int32_t total;
    };
    const std::vector<Case> cases = {
        {"empty", "", 0},
        {"one line without its end", "ab", 1},
        {"CR LF", "ab\r\ncd\r\n", 2},
        {"empty lines count", "\n\n\nab\n", 4},
        {"a lone CR", "\r\nab\n", 2},
    };
    for (const Case& c : cases) {
        if (fd >= 0)
            close(fd);
        write(c.data);
        FilterResult res;
        ASSERT_EQ(filter_file(fd, static_cast<int32_t>(c.data.size()), "ab", res, nullptr), FilterRun::Done);
        EXPECT_EQ(res.total, c.total) << c.what;
        EXPECT_EQ(pairs(res.hits), pairs(plain("ab"))) << c.what;
        EXPECT_EQ(filter_count_lines(fd, static_cast<int32_t>(c.data.size())), c.total) << c.what;
    }
}

// What of a line the window shows is what is matched: a CR first is kept,
// a NUL or a later CR ends the line, a CR with only a CR after it is an
// empty line, and nothing past 4096 bytes counts.
TEST_F(FilterFile, OnlyWhatTheWindowShowsIsMatched)
{
    const std::string far(4096, 'x'), near(4094, 'x');
    const std::string data = std::string("\rab\n") +      // 0: "\rab"
                             "\r\rab\n" +                 // 4: empty
                             std::string("ab\0x\n", 5) +  // 9: "ab"
                             std::string("\0ab\n", 4) +   // 14: empty
                             "x\rab\n" +                  // 18: "x"
                             far + "ab\n" +               // 23: x... without the ab
                             near + "ab\n";               // 4122: x...ab
    write(data);
    FilterResult res;
    ASSERT_EQ(filter_file(fd, static_cast<int32_t>(data.size()), "ab", res, nullptr), FilterRun::Done);
    std::vector<int32_t> offs;
    for (size_t i = 0; i < res.hits.size(); ++i)
        offs.push_back(res.hits.off(i));
    std::sort(offs.begin(), offs.end());
    EXPECT_EQ(offs, (std::vector<int32_t>{0, 9, 4122}));
    EXPECT_EQ(res.total, 7);
}

// A narrowed query reads each earlier match again: what lies beyond a CR
// inside a line stays unseen there too, however long the line.
TEST_F(FilterFile, ANarrowedQuerySeesNoMoreOfALineThanTheFirst)
{
    const std::string data = "ab\r" + std::string(20, 'x') + "c\n" +  // 0: "ab"
                             "abc\n";                                 // 25
    write(data);
    FilterResult res;
    ASSERT_EQ(filter_file(fd, static_cast<int32_t>(data.size()), "ab", res, nullptr), FilterRun::Done);
    ASSERT_EQ(res.hits.size(), 2u);
    ASSERT_EQ(filter_file(fd, static_cast<int32_t>(data.size()), "abc", res, nullptr), FilterRun::Done);
    ASSERT_EQ(res.hits.size(), 1u);
    EXPECT_EQ(res.hits.off(0), 25);
}

bool fs_always() { return true; }

TEST_F(FilterFile, AStoppedScanLeavesTheLastResult)
{
    write(big_file());
    auto size = static_cast<int32_t>(fs::file_size(path));
    FilterResult res;
    ASSERT_EQ(filter_file(fd, size, "g", res, nullptr), FilterRun::Done);
    for (const char* q : {"gc", "x"}) {  // narrowing, and a scan of the file
        ASSERT_EQ(filter_file(fd, size, q, res, fs_always), FilterRun::Stopped);
        EXPECT_EQ(res.query, "g");
        EXPECT_EQ(pairs(res.hits), pairs(plain("g")));
    }
    ASSERT_EQ(filter_file(fd, size, "gco", res, nullptr), FilterRun::Done);
    EXPECT_EQ(pairs(res.hits), pairs(plain("gco")));
}

TEST_F(FilterFile, AFileThatShrankHasNoLinesWhereItIsGone)
{
    write("ab 1\nab 2\nab 3\n");
    FilterResult res;
    // Told it is longer than it is: the lines that are there, nothing more.
    ASSERT_EQ(filter_file(fd, 1000, "ab", res, nullptr), FilterRun::Done);
    EXPECT_EQ(res.hits.size(), 3u);
}

}  // namespace
