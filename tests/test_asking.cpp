// Entries with placeholders in whole pop-ups: the questions on the window's
// top row, the keys that answer them, and what is typed (or copied) at the
// end; a fake tmux stands in for the clipboard.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_tools.h"
#include "popup_fixture.h"
#include "platform/console/console.h"
#include "platform/console/heap.h"
#include "platform/console/key_names.h"
#include "platform/console/keyboard.h"
#include "platform/console/keys_in.h"
#include "platform/console/speaker.h"
#include "platform/kit/kit.h"
#include "popup/win/edit.h"
#include "popup/win/loop.h"
#include "popup/win/paging.h"
#include "popup/win/model.h"

using namespace tl;
using tl::test::K;
using tl::test::st;
using tl::test::rec;
using tl::test::popup_reset;
namespace fs = std::filesystem;

namespace {

// The window's top row as the user saw it before each key of a field.
std::vector<std::string> prompts;
void take_prompt()
{
    std::string row;
    for (int c = st.win.w_left + 1; c < st.win.w_right; ++c)
        row += static_cast<char>(con.cells[st.win.w_top - 1][c - 1].ch);
    while (!row.empty() && row.back() == ' ')
        row.pop_back();
    prompts.push_back(row);
}

class Asking : public ::testing::Test, public tl::test::FakeTools {
protected:
    void SetUp() override
    {
        popup_reset();
        kit_take_test_typed();
        start();
        fake("tmux", tl::test::fake_both);
        setenv("TMUX", "/tmp/fake,1,0", 1);
        prompts.clear();
        edit_set_key_hook(take_prompt);
    }
    void TearDown() override
    {
        edit_set_key_hook(nullptr);
        close_file(st.pg);
        stop();
    }
    // One pop-up over a file of these entries; returns what was typed.
    std::string run(const std::vector<std::string>& lines, const std::string& keys)
    {
        std::string bytes;
        for (const std::string& l : lines)
            bytes += l + "\r\n";
        fs::path p = dir / "data.dat";
        std::ofstream(p, std::ios::binary) << bytes;
        std::snprintf(st.win.fname, sizeof st.win.fname, "%s", p.c_str());
        kbd_script_codes(K(keys));
        (void)display(st);
        return kit_take_test_typed();
    }
};

const std::string ssh = rec("Ssh", "ssh {{user}}@{{host}} -p {{port:22}}");

struct AskCase {
    const char* what;
    std::string text;
    std::string keys;       // after the Enter that chooses the entry
    std::string typed;
    std::vector<std::string> prompts;   // the top row at the first key of each field
};

void PrintTo(const AskCase& c, std::ostream* os) { *os << c.what; }

class AskingCases : public Asking, public ::testing::WithParamInterface<AskCase> {};

TEST_P(AskingCases, AsksThenTypes)
{
    const AskCase& c = GetParam();
    EXPECT_EQ(run({rec("Entry", c.text)}, "Enter " + c.keys), c.typed);
    std::vector<std::string> firsts;
    std::string last;
    for (const std::string& p : prompts) {
        std::string label = p.substr(0, p.find(':'));
        if (label != last)
            firsts.push_back(p);
        last = label;
    }
    EXPECT_EQ(firsts, c.prompts);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AskingCases,
    ::testing::Values(
        AskCase{"each in turn, the default offered", "ssh {{user}}@{{host}} -p {{port:22}}",
                "'ann' Enter 'example.org' Enter Enter", "ssh ann@example.org -p 22",
                {"user:", "host:", "port: 22"}},
        AskCase{"a default replaced", "-p {{port:22}}", "Ctrl-Y '2222' Enter", "-p 2222", {"port: 22"}},
        AskCase{"a name used twice is asked once", "{{n}} and {{n}}", "'x' Enter", "x and x", {"n:"}},
        AskCase{"Up goes back, keeping the answer", "{{a}}-{{b}}", "'1' Enter '2' Up End '9' Enter Enter",
                "19-2", {"a:", "b:", "a: 1", "b: 2"}},
        AskCase{"Down goes on as Enter does", "{{a}}-{{b}}", "'1' Down '2' Enter", "1-2", {"a:", "b:"}},
        AskCase{"Esc at the second question types nothing", "{{a}}-{{b}}", "'1' Enter Esc", "", {"a:", "b:"}},
        AskCase{"caret notation only around the values", "{{cmd}}^M", "'ls ^M' Enter", "ls ^M\r", {"cmd:"}},
        AskCase{"a value is typed as written", "[{{x}}]", "'{{y}}' Enter", "[{{y}}]", {"x:"}},
        AskCase{"the literal {{ is not asked", "\\{{x}} {{y}}", "'v' Enter", "{{x}} v", {"y:"}},
        AskCase{"no placeholder: nothing asked", "plain^Mtext", "", "plain\rtext", {}},
        AskCase{"{{ item }} is text", "{{ item }}", "", "{{ item }}", {}}));

// Esc abandons the entry: nothing typed, nothing copied, the window stays.
TEST_F(Asking, EscLeavesTheWindowOpen)
{
    std::string typed = run({rec("A", "{{a}}"), rec("B", "b")}, "Enter Esc Down Enter");
    EXPECT_EQ(typed, "b");
    EXPECT_EQ(stored("tmux"), "b");
}

// The value given last in this pop-up is offered again; a new pop-up starts
// from the default.
TEST_F(Asking, LastValueInThisPopUp)
{
    st.opt.windows_mode = 1;   // copied only: the pop-up stays for the second try
    std::string typed = run({rec("A", "{{h:d}}")}, "Enter Ctrl-Y 'one' Enter Enter End '2' Enter");
    EXPECT_EQ(typed, "");
    EXPECT_EQ(stored("tmux"), "one2");
    ASSERT_GE(prompts.size(), 3u);
    EXPECT_EQ(prompts.front(), "h: d");
    bool offered = false;
    for (const std::string& p : prompts)
        offered = offered || p == "h: one";
    EXPECT_TRUE(offered);
    prompts.clear();
    run({rec("A", "{{h:d}}")}, "Enter Enter");
    ASSERT_FALSE(prompts.empty());
    EXPECT_EQ(prompts.front(), "h: d");
}

// A value with a control character is refused with the two-tone signal and
// stays in the field; once edited it goes.
TEST_F(Asking, ControlCharacterRefused)
{
    answer("tmux", "line one\n");
    std::string typed = run({rec("A", "echo {{clipboard}}")}, "Enter Enter End Backspace Enter");
    EXPECT_EQ(typed, "echo line one");
    EXPECT_EQ(spk_log().signals, 1u);   // the first Enter, refused
}

TEST_F(Asking, BuiltinsFilledWithoutAsking)
{
    answer("tmux", "from the clipboard");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string typed = run({rec("A", "{{clipboard}} {{cwd}} {{date}}")}, "Enter");
    EXPECT_TRUE(prompts.empty());
    std::string want = std::string("from the clipboard ") + cwd + " ";
    ASSERT_EQ(typed.substr(0, want.size()), want);
    std::string date = typed.substr(want.size());
    ASSERT_EQ(date.size(), 10u) << date;
    EXPECT_EQ(date[4], '-');
    EXPECT_EQ(date[7], '-');
}

// With -X0 the clipboard stays out: its default, or a question.
TEST_F(Asking, ClipboardRefusedWithX0)
{
    answer("tmux", "secret");
    st.opt.windows_mode = 0;
    EXPECT_EQ(run({rec("A", "{{clipboard:none}}")}, "Enter"), "none");
    EXPECT_EQ(run({rec("A", "{{clipboard}}")}, "Enter 'typed' Enter"), "typed");
}

// Ctrl-Z asks the same questions, then copies only.
TEST_F(Asking, CtrlZAsksThenCopies)
{
    EXPECT_EQ(run({rec("A", "x{{a}}y")}, "Ctrl-Z 'v' Enter"), "");
    EXPECT_EQ(stored("tmux"), "xvy");
    ASSERT_FALSE(prompts.empty());
    EXPECT_EQ(prompts.front(), "a:");
}

// A placeholder inside a link is part of the link's path: nothing is asked.
TEST_F(Asking, PlaceholderInALinkIsNotAsked)
{
    EXPECT_EQ(run({rec("L", "{no{{x}}.dat}")}, "Enter"), "");
    EXPECT_TRUE(prompts.empty());
    EXPECT_EQ(spk_log().signals, 1u);   // the link's file is missing
}

// A text that starts with {{ is no link.
TEST_F(Asking, TwoBracesAreNoLink)
{
    EXPECT_EQ(run({rec("A", "{{f}}.dat")}, "Enter 'x' Enter"), "x.dat");
    EXPECT_EQ(spk_log().signals, 0u);
}

}  // namespace
