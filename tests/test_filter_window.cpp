// The filter mode in whole pop-ups from scripted keys: what is typed at the
// end, which entry the bar is on when the mode is left, and the screen as
// the user saw it (marked characters, the count). The entries each query
// finds were picked by reading the fixture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "popup_fixture.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/kit/kit.h"
#include "popup/win/edit.h"
#include "popup/win/filter.h"
#include "popup/win/loop.h"
#include "popup/win/paging.h"
#include "popup/startup.h"
#include "popup/win/model.h"

using namespace tl;
using tl::test::K;
using tl::test::popup_reset;
using tl::test::rec;
using tl::test::st;
namespace fs = std::filesystem;

namespace {

// What the user saw before each key the editor read: each row's
// characters, and the colour of each character.
struct Seen {
    std::vector<std::string> rows;
    std::vector<std::vector<int>> fores;
};
std::vector<Seen> seen;
std::vector<std::string> rows;
std::vector<std::vector<int>> fores;
// The screen before the editor's key number n (from 0).
void screen_at(size_t n)
{
    ASSERT_LT(n, seen.size());
    rows = seen[n].rows;
    fores = seen[n].fores;
}
void take_screen()
{
    Seen s;
    for (int r = 0; r < con.rows; ++r) {
        std::string row;
        std::vector<int> fg;
        for (int c = 0; c < con.cols; ++c) {
            char32_t ch = con.cells[r][c].ch;
            row += ch >= 32 && ch < 127 ? static_cast<char>(ch) : '?';
            fg.push_back(con.cells[r][c].attr & 15);
        }
        s.rows.push_back(row);
        s.fores.push_back(fg);
    }
    seen.push_back(s);
}

class FilterWindow : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        popup_reset();
        kit_take_test_typed();
        dir = fs::temp_directory_path() / ("tl_filterwin_" + std::to_string(getpid()));
        fs::create_directories(dir);
        write("phones.dat", {rec("Alice", "555-1^M"), rec("Bob", "555-2^M")});
        write("data.dat", {
                              rec("Address", "1 Main Street^M"),
                              rec("Greeting, German", "Gruss Gott,^M"),
                              rec("Greeting, informal", "Hi there,^M"),
                              rec("Ssh", "ssh {{user}}@host"),
                              rec("Phones", "{" + (dir / "phones.dat").string() + "}"),
                          });
        std::snprintf(st.win.fname, sizeof st.win.fname, "%s", (dir / "data.dat").c_str());
        seen.clear();
        edit_set_key_hook(take_screen);
    }
    void TearDown() override
    {
        edit_set_key_hook(nullptr);
        close_file(st.pg);
        fs::remove_all(dir);
    }
    void write(const std::string& name, const std::vector<std::string>& lines)
    {
        std::string bytes;
        for (const std::string& l : lines)
            bytes += l + "\r\n";
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    std::string run(const std::string& keys)
    {
        kbd_script_codes(K(keys));
        (void)display(st);
        return kit_take_test_typed();
    }
};

TEST_F(FilterWindow, WhatIsTyped)
{
    struct Case {
        const char* what;
        bool start_on;  // -F
        const char* keys;
        const char* typed;
    };
    const std::vector<Case> cases = {
        {"Tab, a query, the second match", false, "Tab 'gre' Down Enter", "Hi there,\r"},
        {"the best match is selected first", false, "Tab 'inf' Enter", "Hi there,\r"},
        {"leaving with Tab keeps the bar on the match", false, "Tab 'gre' Down Tab Enter", "Hi there,\r"},
        {"Esc empties, Esc leaves: the bar where it was", false, "Down Down Tab 'gre' Esc Esc Enter", "Hi there,\r"},
        {"Esc three times closes the pop-up", false, "Tab 'gre' Esc Esc Esc", ""},
        {"a placeholder entry asks, then types", false, "Tab 'ssh' Enter 'ann' Enter", "ssh ann@host"},
        {"Enter with no match does nothing", false, "Tab 'zzz' Enter Esc Esc Esc", ""},
        {"typing on after a move adds to the query", false, "Tab 'gr' Down 'e' Down Enter", "Hi there,\r"},
        {"Left, Right and Del edit the query", false, "Tab 'grxe' Left Left Del Right Down Enter", "Hi there,\r"},
        {"Backspace edits the query", false, "Tab 'grex' Backspace Down Enter", "Hi there,\r"},
        {"Ctrl-Y empties the query", false, "Tab 'zzz' Ctrl-Y 'addr' Enter", "1 Main Street\r"},
        {"a function key works and the mode stays", false, "Tab 'gre' F2 Down Enter", "Hi there,\r"},
        {"a link opens its file in the mode", false, "Tab 'pho' Enter 'bob' Enter", "555-2\r"},
        {"-F starts in the mode", true, "'inf' Enter", "Hi there,\r"},
        {"-F: Tab leaves", true, "Tab Down Enter", "Gruss Gott,\r"},
        {"End and Home move through the matches", false, "Tab 'e' End Home Down Enter", "Gruss Gott,\r"},
    };
    for (const Case& c : cases) {
        popup_reset();
        std::snprintf(st.win.fname, sizeof st.win.fname, "%s", (dir / "data.dat").c_str());
        st.opt.filtering = c.start_on;
        EXPECT_EQ(run(c.keys), c.typed) << c.what;
        close_file(st.pg);
    }
}

// Ties keep file order; a better match goes first whatever its place.
TEST_F(FilterWindow, OrderOnTheScreen)
{
    kbd_script_codes(K("Tab 'gre'"));
    (void)display(st);
    screen_at(3);                  // after g, r and e
    const int top = st.win.w_top;  // the list starts on the row below the header
    EXPECT_EQ(rows[top].substr(st.win.w_left, 18), "Greeting, German  ");
    EXPECT_EQ(rows[top + 1].substr(st.win.w_left, 18), "Greeting, informal");
    EXPECT_EQ(rows[top + 2].substr(st.win.w_left, 18), std::string(18, ' '));
}

// Matches that fill the list reach its last row, over what the list
// showed there before the query.
TEST_F(FilterWindow, MatchesFillTheListToItsLastRow)
{
    std::vector<std::string> lines;
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::string(i < 10 ? "0" : "") + std::to_string(i);
        lines.push_back(rec("apple " + n, "a^M"));
        lines.push_back(rec("berry " + n, "b^M"));
    }
    write("data.dat", lines);
    kbd_script_codes(K("Tab 'berry'"));
    (void)display(st);
    screen_at(5);  // after the five letters
    const int n = st.win.n_lines;
    ASSERT_GT(n, 2);
    ASSERT_LT(n, 40);
    const std::string last = "berry " + std::string(n - 1 < 10 ? "0" : "") + std::to_string(n - 1);
    EXPECT_EQ(rows[st.win.w_top + n - 1].substr(st.win.w_left, 8), last);
    EXPECT_EQ(rows[st.win.w_top].substr(st.win.w_left, 8), "berry 00");
}

TEST_F(FilterWindow, MarksAndCount)
{
    kbd_script_codes(K("Tab 'gre'"));
    (void)display(st);
    screen_at(3);
    const int top = st.win.w_top;
    const int left = st.win.w_left;  // the list's first column, 0-based
    // The header is the field, the footer ends in matches/total.
    EXPECT_EQ(rows[top - 1].substr(left, 5), "> gre");
    std::string foot = rows[st.win.w_bottom - 1].substr(0, st.win.w_right - 1);
    while (!foot.empty() && foot.back() == ' ')
        foot.pop_back();
    EXPECT_EQ(foot.substr(foot.size() - 4), " 2/5") << foot;
    // On the second match (no bar there): G, r, e marked, the rest not.
    const std::vector<int>& fg = fores[top + 1];
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(fg[left + i] != st.win.backc, i < 3) << "column " << i;
}

TEST_F(FilterWindow, EmptyQueryCountsEveryEntry)
{
    kbd_script_codes(K("Tab"));
    (void)display(st);
    screen_at(0);
    std::string foot = rows[st.win.w_bottom - 1].substr(0, st.win.w_right - 1);
    while (!foot.empty() && foot.back() == ' ')
        foot.pop_back();
    EXPECT_EQ(foot.substr(foot.size() - 4), " 5/5") << foot;
}

// Which command lines start the pop-ups in the mode.
TEST_F(FilterWindow, StartedByTheCommandLine)
{
    struct Case {
        std::vector<std::string> args;
        bool on;
    };
    const std::string data = (dir / "data.dat").string();
    const std::vector<Case> cases = {
        {{data, "-T"}, false},
        {{data, "-T", "-F"}, true},
        {{data, "-T", "/F"}, true},
        {{data, "--print"}, true},
        {{data, "--print", "--no-filter"}, false},
        {{"--no-filter", data, "--print"}, false},
        {{data, "-T", "-F", "--no-filter"}, false},
    };
    for (const Case& c : cases) {
        popup_reset();
        std::vector<std::string> argv = {"typelark"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::vector<char*> ptrs;
        for (std::string& a : argv)
            ptrs.push_back(a.data());
        std::FILE* null = std::fopen("/dev/null", "w");
        int rc = startup(st, static_cast<int>(ptrs.size()), ptrs.data(), null, null);
        std::fclose(null);
        EXPECT_EQ(rc, -1) << "the run goes on";
        EXPECT_EQ(st.opt.filtering, c.on) << c.args.size() << " arguments, the last " << c.args.back();
    }
}

// The shell keys run the picker, which filters unless --no-filter came
// with --shell.
TEST_F(FilterWindow, ShellKeysFilterUnlessTold)
{
    for (const char* shell : {"bash", "zsh", "fish"})
        for (bool off : {false, true}) {
            std::vector<std::string> argv = {"typelark", "--shell", shell};
            if (off)
                argv.insert(argv.begin() + 1, "--no-filter");
            std::vector<char*> ptrs;
            for (std::string& a : argv)
                ptrs.push_back(a.data());
            char* text = nullptr;
            size_t len = 0;
            std::FILE* out = open_memstream(&text, &len);
            EXPECT_EQ(startup(st, static_cast<int>(ptrs.size()), ptrs.data(), out, stderr), 0);
            std::fclose(out);
            const std::string snippet(text, len);
            std::free(text);
            EXPECT_NE(snippet.find(" --print "), std::string::npos) << shell;
            EXPECT_EQ(snippet.find("--print --no-filter") != std::string::npos, off) << shell;
        }
}

}  // namespace
