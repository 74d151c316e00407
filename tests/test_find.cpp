// Type-ahead, search and the file prompt over small files, as tables: the
// file, what is typed, and which line the window starts at and which row is
// selected. Expected lines are picked by reading the fixtures, never from
// the code under test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "popup_fixture.h"
#include "platform/console/console.h"
#include "platform/console/heap.h"
#include "platform/console/key_names.h"
#include "platform/console/keyboard.h"
#include "platform/console/keys_in.h"
#include "platform/console/speaker.h"
#include "popup/win/datadir.h"
#include "popup/win/edit.h"
#include "popup/win/loop.h"
#include "popup/win/paging.h"
#include "popup/win/screen.h"
#include "popup/win/search.h"
#include "popup/win/model.h"

using namespace tl;
using tl::test::K;
using tl::test::popup_reset;
using tl::test::st;
namespace fs = std::filesystem;

namespace {

// 40 entries in name order: line i is named by the letter A + i / 2, then
// "bc" for even i and "pple" for odd i ("Abc", "Apple", "Bbc", "Bpple" ...).
std::vector<std::string> sorted40()
{
    std::vector<std::string> v;
    for (int i = 0; i < 40; ++i) {
        std::string name = std::string(1, static_cast<char>('A' + i / 2)) + (i % 2 ? "pple" : "bc");
        v.push_back(name + std::string(30 - name.size(), ' ') + "text " + std::to_string(i));
    }
    return v;
}

class Find : public ::testing::Test {
protected:
    fs::path dir;
    std::vector<int32_t> starts;

    void SetUp() override
    {
        popup_reset();
        dir = fs::temp_directory_path() / ("tl_find_" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        close_file(st.pg);
        fs::remove_all(dir);
    }
    std::string write(const std::string& name, const std::string& bytes)
    {
        fs::create_directories((dir / name).parent_path());
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    }
    // Opens the lines as the current file in the default window (14 rows).
    void open(const std::vector<std::string>& lines, const char* end = "\r\n")
    {
        std::string bytes;
        starts.clear();
        for (const std::string& l : lines) {
            starts.push_back(static_cast<int32_t>(bytes.size()));
            bytes += l + end;
        }
        std::string p = write("list.dat", bytes);
        snprintf(st.win.fname, sizeof st.win.fname, "%s", p.c_str());
        create_window(st.win);
        ASSERT_TRUE(open_shown(st, st.win.fname));
        refresh_window(st.win, st.pg, st.sel, st.find.search);
    }
    int line_of(int32_t off) const
    {
        for (size_t i = 0; i < starts.size(); ++i)
            if (starts[i] == off)
                return static_cast<int>(i);
        return -1;
    }
    // The selected line, whatever the window's start and row.
    int selected_line() const
    {
        int first = line_of(st.sel.W_start);
        return first < 0 ? -1 : first + st.sel.select - 1;
    }
};

// --- the comparisons -------------------------------------------------------

// clang-format off
TEST(FindCompare, SortsAtOrBeforeIsByUpperCaseCodePoint)
{
    const struct {
        const char* text;
        const char* line;
        bool at_or_before;
    } cases[] = {
        {"AB", "ABC", true},          // a prefix sorts before
        {"ABC", "AB", false},         // the line runs out first
        {"AB", "ab", true},
        {"B", "Apple", false},
        {"B", "c", true},
        {"", "anything", true},
        {"A", "", false},
        {"[", "a", false},            // '[' (5Bh) sorts after 'A' (41h), not after 'a' (61h)
        {"\xC3\x89", "\xC3\xA9lan", true},       // É, élan
        {"\xC3\x89L", "\xC3\xA9lan", true},
        {"Z", "\xC3\x89", true},                 // Z (5Ah) before É (C9h)
        {"\xC3\x89", "Z", false},
        {"\xC3\x9C", "\xC3\xBC" "ber", true},   // Ü, über
        {"\xD0\x96", "\xD0\xB6" "ук", true},   // Ж, жук
        {"\xCE\xA9", "\xCF\x89", true},          // Ω, ω
    };
    for (const auto& c : cases)
        EXPECT_EQ(sorts_at_or_before(c.text, c.line), c.at_or_before) << c.text << " / " << c.line;
}
// clang-format on

// clang-format off
TEST(FindCompare, HoldsTextIgnoresCaseOfEveryLetter)
{
    const struct {
        const char* line;
        const char* text;
        bool holds;
    } cases[] = {
        {"Apple pie", "PLE P", true},
        {"Apple pie", "", true},
        {"Apple pie", "PIES", false},
        {"cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e", "BR\xC3\x9BL\xC3\x89", true},   // crème brûlée, BRÛLÉ
        {"\xCE\xB1\xCE\xB2\xCE\xB3", "\xCE\x92\xCE\x93", true},                  // αβγ, ΒΓ
        {"Mi\xC5\xBFsion", "MISSION", true},                                     // long s
        {"\xC4\xB1" "d", "ID", true},                                            // dotless i
        {"Stra\xC3\x9F" "e", "STRASSE", false},                                  // one character to one
        {"e\xCC\x81t\xC3\xA9", "\xC3\x89T", false},                              // a decomposed é is not É
    };
    for (const auto& c : cases)
        EXPECT_EQ(holds_text(c.line, c.text), c.holds) << c.line << " / " << c.text;
}
// clang-format on

// --- type-ahead ---------------------------------------------------------------

struct TypeCase {
    const char* what;
    std::vector<char32_t> typed;  // 0 is Backspace
    const char* search;
    int line;    // the selected line
    int select;  // and its row
};

void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.what; }

class TypeAhead : public Find, public ::testing::WithParamInterface<TypeCase> {};

// Last_W of 40 lines in 14 rows is line 26.
const TypeCase type_cases[] = {
    {"one letter", {'B'}, "B", 2, 1},
    {"two letters", {'B', 'P'}, "BP", 3, 1},
    {"a text between two names", {'B', 'Z'}, "BZ", 4, 1},
    {"a line at the start of the last full window", {'N'}, "N", 26, 1},
    {"a line inside the last full window", {'S'}, "S", 36, 11},
    {"a text after every line", {'Z'}, "Z", 39, 14},
    {"Backspace takes the last character away", {'B', 'P', 0}, "B", 2, 1},
    {"Backspace down to nothing", {'S', 0}, "", 0, 1},
    {"Backspace with nothing typed", {0}, "", 0, 1},
};

TEST_P(TypeAhead, JumpsToTheFirstLineAtOrAfterTheText)
{
    const TypeCase& c = GetParam();
    open(sorted40());
    st.sel.select = 5;
    for (char32_t ch : c.typed)
        move_to(st, ch);
    EXPECT_STREQ(st.find.search, c.search);
    EXPECT_EQ(selected_line(), c.line);
    EXPECT_EQ(st.sel.select, c.select);
    EXPECT_LE(st.sel.W_start, st.sel.Last_W);
}

INSTANTIATE_TEST_SUITE_P(Table, TypeAhead, ::testing::ValuesIn(type_cases));

TEST_F(Find, TypeAheadOnAFileNotInOrderTakesTheFirstLineInFileOrder)
{
    open({"Delta", "Alpha", "Charlie", "Bravo"});
    const struct {
        char32_t ch;
        int line;
    } cases[] = {{'B', 0}, {'A', 0}, {'E', 3}};
    for (const auto& c : cases) {
        st.find.search[0] = '\0';
        move_to(st, c.ch);
        EXPECT_EQ(selected_line(), c.line) << static_cast<char>(c.ch);
    }
}

TEST_F(Find, TypeAheadTakesTwentyNineCharactersAndBackspaceRemovesTheLast)
{
    open(sorted40());
    for (int i = 0; i < 30; ++i)
        move_to(st, 'A');
    EXPECT_EQ(std::string(st.find.search), std::string(29, 'A'));
    move_to(st, 0);
    EXPECT_EQ(std::string(st.find.search), std::string(28, 'A'));
    // Characters, not bytes: 29 two-byte letters fit too.
    st.find.search[0] = '\0';
    for (int i = 0; i < 30; ++i)
        move_to(st, U'\u00C9');
    std::string want;
    for (int i = 0; i < 29; ++i)
        want += "\xC3\x89";
    EXPECT_EQ(std::string(st.find.search), want);
}

TEST_F(Find, TypeAheadOverUtf8NamesIgnoresCaseAndKeepsCodePointOrder)
{
    // In the order a UTF-8 sort gives (byte order).
    open({"Apple", "Zebra", "\xC3\x84rger", "\xC3\xA9lan",
          "\xC3\x9C"
          "ber",
          "\xCE\xA9mega", "\xD0\xB6uk"});
    const struct {
        char32_t ch;
        int line;
    } cases[] = {{U'\u00C4', 2}, {U'\u00C9', 3}, {U'\u00DC', 4}, {U'\u03A9', 5}, {U'\u0416', 6}, {'Z', 1}};
    for (const auto& c : cases) {
        st.find.search[0] = '\0';
        move_to(st, c.ch);
        EXPECT_EQ(selected_line(), c.line) << static_cast<uint32_t>(c.ch);
    }
}

TEST_F(Find, TypeAheadOnAnEmptyFileStaysAtTheTop)
{
    open({});
    move_to(st, 'X');
    EXPECT_EQ(st.sel.W_start, 0);
    EXPECT_EQ(st.sel.select, 1);
}

// --- search ---------------------------------------------------------------

struct SearchCase {
    const char* what;
    std::vector<std::string> lines;
    const char* keys;  // typed into the prompt
    int line;          // selected afterwards
    int select;
};

std::vector<std::string> with_last(std::string last)
{
    std::vector<std::string> v = sorted40();
    v.back() = std::move(last);
    return v;
}

std::vector<std::string> with_line(int i, std::string l)
{
    std::vector<std::string> v = sorted40();
    v[static_cast<size_t>(i)] = std::move(l);
    return v;
}

// clang-format off
const SearchCase search_cases[] = {
    {"the first line that holds the text", sorted40(), "'pple' Enter", 1, 1},
    {"case is ignored", sorted40(), "'cPPle' Enter", 5, 1},
    {"Esc searches as Enter does", sorted40(), "'pple' Esc", 1, 1},
    {"found inside the last full window", sorted40(), "'text 33' Enter", 33, 8},
    {"only in the last line", with_last("Needle in the last line"), "'needle' Enter", 39, 14},
    {"nowhere: the last line", sorted40(), "'nowhere' Enter", 39, 14},
    {"an empty text stops on the first line", sorted40(), "Enter", 0, 1},
    {"text after a lone CR is not searched", with_line(5, "Abc\rhidden"), "'hidden' Enter", 39, 14},
    {"a long s in the file matches S", with_line(9, "Mi\xC5\xBFsion control"), "'mission' Enter", 9, 1},
    {"letters beyond ASCII", with_line(7, "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e"), "'e br' Enter", 7, 1},
    {"beyond what a line holds the line is not searched", with_line(3, std::string(sizeof st.pg.line_buf, '-') + "deep"), "'deep' Enter", 39, 14},
};
// clang-format on

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.what; }

class Search : public Find, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(Search, EndsOnTheLineFoundOrOnTheLastLine)
{
    const SearchCase& c = GetParam();
    open(c.lines);
    kbd_script_codes(K(c.keys));
    search_string(st, true);
    EXPECT_EQ(selected_line(), c.line);
    EXPECT_EQ(st.sel.select, c.select);
}

INSTANTIATE_TEST_SUITE_P(Table, Search, ::testing::ValuesIn(search_cases));

TEST_F(Find, SearchTextBeyondAsciiIsFoundWhateverItsCase)
{
    const struct {
        const char* line;  // put in as line 12
        const char* search;
        const char* upper;  // the text afterwards
        int found;
    } cases[] = {
        {"\xC3\xA9l\xC3\xA8ve \xC3\x89LAN", "\xC3\xA9l\xC3\xA8v", "\xC3\x89L\xC3\x88V", 12},          // élève, élèv
        {"le \xD0\xB6\xD1\x83\xD0\xBA", "\xD0\x96\xD0\xA3\xD0\x9A", "\xD0\x96\xD0\xA3\xD0\x9A", 12},  // жук, ЖУК
        {"\xCF\x89\xCE\xBC\xCE\xB5\xCE\xB3\xCE\xB1", "\xCE\xBC\xCE\xB5", "\xCE\x9C\xCE\x95", 12},  // ωμεγα, με
        {"caf\x82", "\xC3\xA9", "\xC3\x89", 12},     // a PC byte é found by é
        {"\xC3\x82ge", "\xC3\xA9", "\xC3\x89", 39},  // Â holds the byte 82h, but no é
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", "\xC3\x89T\xC3\x89", 12},
    };
    for (const auto& c : cases) {
        open(with_line(12, c.line));
        snprintf(st.find.search, sizeof st.find.search, "%s", c.search);
        kbd_script_codes(K("Enter"));
        search_string(st, true);
        EXPECT_EQ(selected_line(), c.found) << c.line;
        EXPECT_STREQ(st.find.search, c.upper) << "upper case from then on";
        close_file(st.pg);
    }
}

TEST_F(Find, CtrlLSearchesOnFromTheLineAfterTheSelectedOne)
{
    open(sorted40());
    kbd_script_codes(K("'pple' Enter"));
    search_string(st, true);
    ASSERT_EQ(selected_line(), 1);
    const int next[] = {3, 5, 7};
    for (int want : next) {
        search_string(st, false);
        EXPECT_EQ(selected_line(), want);
    }
    // A match above the selected line is never found: from line 30 on, the
    // next is 31; after 39 (the last), the last line again.
    st.sel.W_start = starts[20];
    st.sel.select = 11;
    search_string(st, false);
    EXPECT_EQ(selected_line(), 31);
    st.sel.W_start = st.sel.Last_W;
    st.sel.select = 14;
    search_string(st, false);
    EXPECT_EQ(selected_line(), 39);
    EXPECT_EQ(st.sel.select, 14);
}

TEST_F(Find, ThePromptStartsWithTheWholeText)
{
    open(sorted40());
    for (int i = 0; i < 29; ++i)
        move_to(st, 'Q');
    kbd_script_codes(K("End 'R' Enter"));
    search_string(st, true);
    // The field is 24 columns wide (columns 12 to 36); the text scrolls in it.
    EXPECT_EQ(std::string(st.find.search), std::string(29, 'Q') + "R");
}

TEST_F(Find, ThePromptIsOnTheTopRowAndTheFrameComesBack)
{
    open(sorted40());
    static Console seen;
    edit_set_key_hook([] { seen = con; });
    kbd_script_codes(K("'ab' Enter"));
    search_string(st, true);
    edit_set_key_hook(nullptr);
    std::string row;
    for (int c = 6; c < 6 + 8; ++c)
        row += static_cast<char>(seen.cells[4][c - 1].ch);
    EXPECT_EQ(row, "Find: ab");
    std::string title;
    for (int c = 62; c < 75; ++c)
        title += static_cast<char>(con.cells[4][c - 1].ch);
    EXPECT_EQ(title, "Typelark 1.20");
}

TEST_F(Find, AWindowTooNarrowForTheFieldStillSearchesAndDrawsNothingOutside)
{
    st.win.w_left = 5;
    st.win.w_right = 8;  // the narrowest list area a link may give
    open(sorted40());
    Console before = con;
    snprintf(st.find.search, sizeof st.find.search, "BP");
    kbd_script_codes(K("'zz' Enter"));
    search_string(st, true);
    // The field has no room: nothing is typed, and the text it held is cut.
    EXPECT_STREQ(st.find.search, "");
    EXPECT_EQ(selected_line(), 0);
    for (int r = 0; r < CON_ROWS; ++r) {
        for (int c = 0; c < CON_COLS; ++c) {
            if (c < 4 || c > 7 || r < 4 || r > 19) {
                ASSERT_EQ(con.cells[r][c], before.cells[r][c]) << "row " << r + 1 << " column " << c + 1;
            }
        }
    }
}

// Large files are read in pieces of 1 MiB: a line found just before, on or
// just after a boundary between two pieces, by type-ahead and by search.
TEST_F(Find, LinesOnTheBoundariesOfLargeReadsAreFound)
{
    const int32_t piece = 1 << 20;
    for (int32_t shift : {-40, -20, -7, -1, 0, 1, 5, 30}) {
        std::string bytes;
        std::vector<int32_t> at;
        // 39-byte lines "A..." up to the boundary, the first one longer so
        // that the target starts exactly `shift` bytes from it; more "A"s.
        std::string filler = "A" + std::string(36, 'a') + "\r\n";
        bytes = "A" + std::string((piece + shift) % 39, 'a') + filler.substr(1);
        while (static_cast<int32_t>(bytes.size()) + 39 <= piece + shift)
            bytes += filler;
        int32_t target = static_cast<int32_t>(bytes.size());
        ASSERT_EQ(target, piece + shift);
        bytes += "Mango with a needle\r\n";
        for (int i = 0; i < 50000; ++i)
            bytes += filler;
        snprintf(st.win.fname, sizeof st.win.fname, "%s", write("big.dat", bytes).c_str());
        create_window(st.win);
        ASSERT_TRUE(open_shown(st, st.win.fname));

        st.find.search[0] = '\0';
        move_to(st, 'M');
        EXPECT_EQ(st.sel.W_start, target) << "type-ahead, shift " << shift;
        snprintf(st.find.search, sizeof st.find.search, "NEEDLE");
        st.sel.W_start = 0;
        st.sel.select = 1;
        kbd_script_codes(K("Enter"));
        search_string(st, true);
        EXPECT_EQ(st.sel.W_start, target) << "search, shift " << shift;
        EXPECT_EQ(st.find.last_find, target + 21);
        close_file(st.pg);
    }
}

// Large files are read by several threads at once, a piece each: the line
// found is the first in the file, whichever piece was read first, and a
// line too long to see whole across a piece's end is read line by line.
TEST_F(Find, OnALargeFileTheFirstLineInTheFileIsFound)
{
    const int32_t piece = 1 << 20;
    const std::string filler = "A" + std::string(36, 'a') + "\r\n";  // 39 bytes
    const std::string target = "Mango \xD0\xB6\xD1\x83\xD0\xBA needle";
    const struct {
        const char* what;
        std::string line;  // the first line found, near the end of the second piece
    } cases[] = {
        {"short lines only", target},
        {"a line longer than a piece's reach over its end", target + std::string(200000, 'b')},
    };
    for (const auto& c : cases) {
        std::string bytes;
        while (bytes.size() + filler.size() <= static_cast<size_t>(piece) * 2)
            bytes += filler;
        const auto first = static_cast<int32_t>(bytes.size());
        bytes += c.line + "\r\n";
        while (bytes.size() < static_cast<size_t>(piece) * 4)
            bytes += filler;
        bytes += "Melon \xD0\xB6\xD1\x83\xD0\xBA needle\r\n";  // a later piece: never chosen
        for (int i = 0; i < 60000; ++i)
            bytes += filler;
        snprintf(st.win.fname, sizeof st.win.fname, "%s", write("big.dat", bytes).c_str());
        create_window(st.win);
        ASSERT_TRUE(open_shown(st, st.win.fname));
        for (const char* text : {"NEEDLE", "\xD0\x96\xD0\xA3\xD0\x9A"}) {
            snprintf(st.find.search, sizeof st.find.search, "%s", text);
            st.sel.W_start = 0;
            st.sel.select = 1;
            kbd_script_codes(K("Enter"));
            search_string(st, true);
            EXPECT_EQ(st.sel.W_start, first) << c.what << ", search " << text;
        }
        st.find.search[0] = '\0';
        move_to(st, 'M');
        EXPECT_EQ(st.sel.W_start, first) << c.what << ", type-ahead";
        close_file(st.pg);
    }
}

// --- through the pop-up loop ----------------------------------------------

class FindLoop : public Find {
protected:
    int16_t run(const std::string& keys)
    {
        kbd_script_codes(K(keys));
        return display(st);
    }
    // The places a bare name is looked for, under dir: the user's folder
    // dir/xdg/typelark/, the program in dir/bin/, the share dir/share/.
    void places()
    {
        setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
        exe = (dir / "bin/typelark").string();
        datadir_exe_path(exe.c_str());
    }
    void TearDown() override
    {
        datadir_exe_path(nullptr);
        unsetenv("XDG_DATA_HOME");
        Find::TearDown();
    }
    std::string exe;
    void data(const std::vector<std::string>& lines)
    {
        std::string bytes;
        starts.clear();
        for (const std::string& l : lines) {
            starts.push_back(static_cast<int32_t>(bytes.size()));
            bytes += l + "\r\n";
        }
        snprintf(st.win.fname, sizeof st.win.fname, "%s", write("list.dat", bytes).c_str());
    }
};

TEST_F(FindLoop, KeysReachTypeAheadAndSearch)
{
    const struct {
        const char* keys;
        const char* search;
        int line;
    } cases[] = {
        {"'bp' Esc", "BP", 3},  // lower case is taken as upper
        {"'bp' Backspace Esc", "B", 2},
        {"'bp' Left Esc", "B", 2},
        // "/" and "\\" open the search and never enter the text; Esc in the
        // prompt searches for what it holds.
        {"'q/' Esc", "Q", 32},
        {"'q\\' Esc", "Q", 32},
        {"'/pple' Enter Esc", "PPLE", 1},
        {"Ctrl-S 'pple' Enter Esc", "PPLE", 1},
        {"Ctrl-S 'pple' Enter Ctrl-L Ctrl-L Esc", "PPLE", 5},
        {"PgDn Ctrl-S Ctrl-Y 'bc' Enter Esc", "BC", 0},  // from the top of the file
    };
    for (const auto& c : cases) {
        st = Popup{};
        data(sorted40());
        run(c.keys);
        EXPECT_STREQ(st.find.search, c.search) << c.keys;
        int first = line_of(st.sel.resume);
        EXPECT_EQ(first + st.sel.select - 1, c.line) << c.keys;
    }
}

// Each pop-up starts a type-ahead of its own: what was typed in the last
// one is no part of it, though it still starts the prompt and Ctrl-L.
TEST_F(FindLoop, EveryPopUpStartsANewTypeAhead)
{
    const std::vector<std::string> lines = {"Gimp", "Git log                       git log --oneline^M", "Git status",
                                            "Kind                          kind get clusters"};
    const struct {
        const char* first;
        const char* second;
        const char* search;
        int line;
    } cases[] = {
        {"'git l' Esc", "'kind' Esc", "KIND", 3},  // not "GIT LKIND", which lands on "Git log"
        {"'git s' Esc", "'g' Esc", "G", 0},
        {"'git s' Esc", "Ctrl-S Enter Esc", "GIT S", 2},  // the prompt starts with the kept text
        {"'git' Esc", "Ctrl-L Esc", "GIT", 2},            // and Ctrl-L looks on for it
        {"'git' Esc", "Backspace Esc", "GI", 0},          // Backspace goes on from it
    };
    for (const auto& c : cases) {
        st = Popup{};
        data(lines);
        run(c.first);
        run(c.second);
        EXPECT_STREQ(st.find.search, c.search) << c.first << " / " << c.second;
        EXPECT_EQ(line_of(st.sel.resume) + st.sel.select - 1, c.line) << c.first << " / " << c.second;
    }
}

TEST_F(FindLoop, ATypeAheadThatCannotGrowSaysSo)
{
    data(sorted40());
    spk_reset();
    run("'" + std::string(29, 'a') + "' Esc");
    EXPECT_EQ(spk_log().signals, 0u);
    EXPECT_EQ(std::string(st.find.search), std::string(29, 'A'));
    run("Backspace 'aa' Esc");  // the 30th letter is refused
    EXPECT_EQ(spk_log().signals, 1u);
    EXPECT_EQ(std::string(st.find.search), std::string(29, 'A'));
}

// Finding nothing keeps the window and the bar where they were, says so in
// the header and sounds the two-tone; Enter then types the line the user
// was on, never the last line of the file.
TEST_F(FindLoop, NoMatchLeavesWindowAndBarWhereTheyWere)
{
    static Console last;
    const struct {
        const char* keys;
        int line;  // selected afterwards
        unsigned tones;
    } cases[] = {
        {"Down Down 'zz' Esc", 2, 2},  // sorts after every line
        {"'c' 'x' Esc", 6, 0},         // "CX" sorts before "Dbc": found
        {"Down Down Down Ctrl-S 'nowhere' Enter Esc", 3, 1},
        {"Ctrl-S 'tpple' Enter Ctrl-L Esc", 39, 1},  // nothing after the last one
        {"Ctrl-S 'pple' Enter Ctrl-L Esc", 3, 0},
    };
    for (const auto& c : cases) {
        st = Popup{};
        data(sorted40());
        spk_reset();
        display_set_key_hook([] { last = con; });
        run(c.keys);
        display_set_key_hook(nullptr);
        EXPECT_EQ(line_of(st.sel.resume) + st.sel.select - 1, c.line) << c.keys;
        EXPECT_EQ(spk_log().signals, c.tones) << c.keys;
        std::string header;
        for (int col = 6; col < 6 + 13; ++col)
            header += static_cast<char>(last.cells[4][col - 1].ch);
        if (c.tones)
            EXPECT_EQ(header, "Nothing found") << c.keys;
        else
            EXPECT_EQ(header.substr(0, 6), "Find: ") << c.keys;
    }
}

// A search text longer than the header (the prompt's field scrolls) is cut
// short of the title, never scrolled out of the top row.
TEST_F(FindLoop, ALongSearchTextIsCutInTheHeader)
{
    static Console last;
    data(sorted40());
    display_set_key_hook([] { last = con; });
    run("Ctrl-S '" + std::string(70, 'q') + "' Enter Esc");
    display_set_key_hook(nullptr);
    // The header runs from column 6 to 61 (w_right - 14), the title after it.
    std::string row;
    for (int col = 6; col <= 74; ++col)
        row += static_cast<char>(last.cells[4][col - 1].ch);
    EXPECT_EQ(row, "Nothing found: " + std::string(40, 'Q') + " Typelark 1.20");
}

TEST_F(FindLoop, ALetterBeyondAsciiExtendsTheTypeAheadInUpperCase)
{
    data({"Apple", "Zebra", "\xC3\x84rger", "\xC3\xA9lan",
          "\xC3\x9C"
          "ber",
          "\xD0\xB6uk"});
    // é, then ж, each one key.
    kbd_script({KeyEvent{KIN_CHAR, 0, U'\u00E9'}, KeyEvent{0x011B, 0, 0}});
    (void)display(st);
    EXPECT_STREQ(st.find.search, "\xC3\x89");
    EXPECT_EQ(line_of(st.sel.resume) + st.sel.select - 1, 3);
    st.find.search[0] = '\0';
    kbd_script({KeyEvent{KIN_CHAR, 0, U'\u0436'}, KeyEvent{0x011B, 0, 0}});
    (void)display(st);
    EXPECT_STREQ(st.find.search, "\xD0\x96");
    EXPECT_EQ(line_of(st.sel.resume) + st.sel.select - 1, 5);
}

// The search field is 24 columns wide, the file name's 53 (in a window wide
// enough for both): a text that fills the field stands whole from its first
// column; one character more scrolls it, the first column then showing the
// mark that more lies before.
TEST_F(FindLoop, ThePromptFieldsAreAsWideAsTheyShouldBe)
{
    static Console last;
    const struct {
        const char* key;
        int cols;
    } cases[] = {{"Ctrl-S", 24}, {"Alt-F", 53}};
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    const std::string text = letters + letters + letters;
    for (const auto& c : cases)
        for (int n : {c.cols, c.cols + 1}) {
            st = Popup{};
            data(sorted40());
            edit_set_key_hook([] { last = con; });
            run(std::string(c.key) + " '" + text.substr(0, static_cast<size_t>(n)) + "' Enter Esc");
            edit_set_key_hook(nullptr);
            // The window's left column is 5: the label from 6, the field from 12.
            std::string field;
            for (int col = 12; col < 12 + n; ++col)
                field += static_cast<char>(last.cells[4][col - 1].ch);
            if (n == c.cols)
                EXPECT_EQ(field, text.substr(0, static_cast<size_t>(n))) << c.key << " " << n;
            else
                EXPECT_EQ(field[0], '<') << c.key << " " << n << ": " << field;
        }
}

// The file prompt: Alt-F opens a file, Alt-N also creates it.
// A bare name is looked for as the command line looks for it: the user's
// data folder, beside the program, the installed share; "./" is beside the
// current data file, "~/" the home directory.
TEST_F(FindLoop, TheFilePromptOpensTheNamedFileFromItsFirstLine)
{
    places();
    std::string other = write("other.dat", "Other one\r\nOther two\r\n");
    fs::create_directories(dir / "sub");
    write("sub/deep.dat", "Deep\r\n");
    const std::string mine = write("xdg/typelark/mine.dat", "Mine\r\n");
    const std::string prog = write("bin/prog.dat", "Prog\r\n");
    const std::string shared = write("share/typelark/shared.dat", "Shared\r\n");
    write("bin/mine.dat", "Not mine\r\n");
    // Home is not the data file's folder, so "~/" and "./" are told apart.
    const std::string at_home = write("home/other.dat", "Home one\r\n");
    setenv("HOME", (dir / "home").c_str(), 1);
    const struct {
        std::string keys;
        std::string opened;
    } cases[] = {
        {"Alt-F 'mine.dat' Enter Esc", mine},                               // the user's folder first
        {"Alt-F 'prog.dat' Enter Esc", prog},                               // beside the program
        {"Alt-F 'shared.dat' Enter Esc", shared},                           // the installed share
        {"Alt-F './other.dat' Enter Esc", (dir / "./other.dat").string()},  // beside the current file
        {"Alt-F 'sub/deep.dat' Enter Esc", (dir / "sub/deep.dat").string()},
        {"Alt-F '~/other.dat' Enter Esc", at_home},            // from the home directory
        {"PgDn Down Alt-F '" + other + "' Enter Esc", other},  // absolute, shown from its top
    };
    for (const auto& c : cases) {
        st = Popup{};
        data(sorted40());
        spk_reset();
        run(c.keys);
        EXPECT_EQ(std::string(st.win.fname), c.opened) << c.keys;
        EXPECT_EQ(st.sel.resume, 0) << c.keys;
        EXPECT_EQ(spk_log().signals, 0u) << c.keys;
    }
    // Beside the current file a bare name is not looked for.
    st = Popup{};
    data(sorted40());
    const std::string before = st.win.fname;
    run("Alt-F 'other.dat' Enter Esc");
    EXPECT_EQ(std::string(st.win.fname), before);
}

TEST_F(FindLoop, AFilePromptThatOpensNothingReopensTheFileWithTheLowTone)
{
    for (const char* keys : {"PgDn Alt-F Esc Esc", "PgDn Alt-F 'missing.dat' Enter Esc", "PgDn Alt-F Enter Esc",
                             "PgDn Alt-F 'sub' Enter Esc"}) {
        st = Popup{};
        data(sorted40());
        fs::create_directories(dir / "sub");
        std::string before = st.win.fname;
        spk_reset();
        run(keys);
        EXPECT_EQ(std::string(st.win.fname), before) << keys;
        EXPECT_EQ(st.sel.resume, 0) << keys << ": from its first line";
        EXPECT_EQ(spk_log().signals, 1u) << keys;
        EXPECT_EQ(spk_log().paused_ms, 150u) << keys << ": the low tone";
    }
}

TEST_F(FindLoop, AltNCreatesAnEmptyFileAndNeverTouchesOneThatExists)
{
    places();
    data(sorted40());
    mode_t old = umask(027);
    // A bare name is the user's: made in the data folder, the folder too.
    run("Alt-N 'new.dat' Enter Esc");
    umask(old);
    struct stat sb {};
    const fs::path made = dir / "xdg/typelark/new.dat";
    ASSERT_EQ(stat(made.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_size, 0);
    EXPECT_EQ(sb.st_mode & 0777, 0640u);
    EXPECT_EQ(std::string(st.win.fname), made.string());
    ASSERT_EQ(stat((dir / "xdg/typelark").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0700u);

    std::string keep = write("keep.dat", "Kept\r\n");
    keep = (dir / "./keep.dat").string();
    data(sorted40());
    run("Alt-N './keep.dat' Enter Esc");
    EXPECT_EQ(std::string(st.win.fname), keep);
    std::ifstream f(keep, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "Kept\r\n");

    // A name that is a link to nowhere is not created through the link.
    fs::create_symlink(dir / "target.dat", dir / "trap.dat");
    data(sorted40());
    std::string before = st.win.fname;
    run("Alt-N './trap.dat' Enter Esc");
    EXPECT_FALSE(fs::exists(dir / "target.dat"));
    EXPECT_EQ(std::string(st.win.fname), before);
}

TEST_F(FindLoop, FromTheHelpARelativeNameIsTakenBesideTheDataFile)
{
    std::string help = write("TYPELARK.HLP", "Help\r\n");
    fs::create_directories(dir / "data");
    std::string other = write("data/other.dat", "Other\r\n");
    places();
    std::string bytes;
    for (const std::string& l : sorted40())
        bytes += l + "\r\n";
    snprintf(st.win.fname, sizeof st.win.fname, "%s", write("data/list.dat", bytes).c_str());
    snprintf(st.opt.help_file, sizeof st.opt.help_file, "%s", help.c_str());
    run("F1 Alt-F './other.dat' Enter Esc");
    other = (dir / "data/./other.dat").string();
    EXPECT_EQ(std::string(st.win.fname), other);
    // The new file is current: the next pop-up stays on it.
    run("Esc");
    EXPECT_EQ(std::string(st.win.fname), other);
}

}  // namespace
