// Entries with placeholders in whole pop-ups: the questions on the window's
// top row, the keys that answer them, and what is typed (or copied) at the
// end; a fake tmux stands in for the clipboard.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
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
#include "popup/win/choices.h"
#include "popup/win/edit.h"
#include "popup/win/loop.h"
#include "popup/win/paging.h"
#include "popup/win/model.h"

using namespace tl;
using tl::test::K;
using tl::test::popup_reset;
using tl::test::rec;
using tl::test::st;
namespace fs = std::filesystem;

namespace {

// A row of the window as the user saw it, inside the frame (1 is the top
// row); the characters under the bar in capitals when `bar` is set.
std::string row_text(int row, bool bar = false)
{
    std::string text;
    for (int c = st.win.w_left + 1; c < st.win.w_right; ++c) {
        const auto& cell = con.cells[st.win.w_top + row - 2][c - 1];
        char ch = static_cast<char>(cell.ch);
        if (bar && (cell.attr >> 4) == st.win.selectc && ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
        text += ch;
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// What the window showed before each key of a field: the top row, the
// list rows (the bar's in capitals) and the footer, one string each.
std::vector<std::string> prompts;
std::vector<std::vector<std::string>> lists;
std::vector<std::string> footers;
void take_prompt()
{
    prompts.push_back(row_text(1));
    std::vector<std::string> rows;
    for (int r = 2; r < st.win.w_bottom - st.win.w_top + 1; ++r)
        rows.push_back(row_text(r, true));
    while (!rows.empty() && rows.back().empty())
        rows.pop_back();
    lists.push_back(rows);
    footers.push_back(row_text(st.win.w_bottom - st.win.w_top + 1));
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
        lists.clear();
        footers.clear();
        edit_set_key_hook(take_prompt);
    }
    void TearDown() override
    {
        edit_set_key_hook(nullptr);
        close_file(st.pg);
        stop();
    }
    // One pop-up over a file of these entries; returns what was typed.
    std::string run(const std::vector<std::string>& lines, const std::string& keys,
                    fs::perms mode = fs::perms::owner_read | fs::perms::owner_write)
    {
        std::string bytes;
        for (const std::string& l : lines)
            bytes += l + "\r\n";
        fs::path p = dir / "data.dat";
        std::ofstream(p, std::ios::binary) << bytes;
        fs::permissions(p, mode);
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
    std::string keys;  // after the Enter that chooses the entry
    std::string typed;
    std::vector<std::string> prompts;  // the top row at the first key of each field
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
        AskCase{"each in turn, the default offered",
                "ssh {{user}}@{{host}} -p {{port:22}}",
                "'ann' Enter 'example.org' Enter Enter",
                "ssh ann@example.org -p 22",
                {"user:", "host:", "port: 22"}},
        AskCase{"a default replaced", "-p {{port:22}}", "Ctrl-Y '2222' Enter", "-p 2222", {"port: 22"}},
        AskCase{"a name used twice is asked once", "{{n}} and {{n}}", "'x' Enter", "x and x", {"n:"}},
        AskCase{"Up goes back, keeping the answer",
                "{{a}}-{{b}}",
                "'1' Enter '2' Up End '9' Enter Enter",
                "19-2",
                {"a:", "b:", "a: 1", "b: 2"}},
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
    st.opt.windows_mode = 1;  // copied only: the pop-up stays for the second try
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

// A clipboard text with a line end is asked for, the field showing the
// text before it; Enter takes that.
TEST_F(Asking, ClipboardWithALineEndIsAsked)
{
    answer("tmux", "line one\nline two\n");
    std::string typed = run({rec("A", "echo {{clipboard}}")}, "Enter Enter");
    EXPECT_EQ(typed, "echo line one");
    ASSERT_FALSE(prompts.empty());
    EXPECT_EQ(prompts[0], "clipboard: line one");
    EXPECT_EQ(spk_log().signals, 0u);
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
    EXPECT_EQ(spk_log().signals, 1u);  // the link's file is missing
}

// A text that starts with {{ is no link.
TEST_F(Asking, TwoBracesAreNoLink)
{
    EXPECT_EQ(run({rec("A", "{{f}}.dat")}, "Enter 'x' Enter"), "x.dat");
    EXPECT_EQ(spk_log().signals, 0u);
}

// Questions with choices: the list in the window, filtered as one types,
// the bar on the first match; what Enter takes.
struct ChoiceCase {
    const char* what;
    std::string text;
    std::string keys;  // after the Enter that chooses the entry
    std::string typed;
    unsigned signals = 0;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.what; }

class ChoiceCases : public Asking, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(ChoiceCases, PicksThenTypes)
{
    const ChoiceCase& c = GetParam();
    EXPECT_EQ(run({rec("Entry", c.text)}, "Enter " + c.keys), c.typed);
    EXPECT_EQ(spk_log().signals, c.signals);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChoiceCases,
    ::testing::Values(
        ChoiceCase{"the first choice at once", "--env {{env:dev|staging|prod}}", "Enter", "--env dev"},
        ChoiceCase{"the bar moved", "{{env:dev|staging|prod}}", "Down Down Enter", "prod"},
        ChoiceCase{"the bar stays on the last", "{{env:dev|staging|prod}}", "PgDn Down Enter", "prod"},
        ChoiceCase{"filtered and taken", "{{env:dev|staging|prod}}", "'stg' Enter", "staging"},
        ChoiceCase{"the best match first", "{{f:a-x-b|ab}}", "'ab' Enter", "ab"},
        ChoiceCase{"a value in no choice is taken as typed", "{{env:dev|prod}}", "'qa' Enter", "qa"},
        ChoiceCase{"Up above the list takes the text as typed", "{{env:dev|prod}}", "'de' Up Enter", "de"},
        ChoiceCase{"Down from above the list is the first again", "{{env:dev|prod}}", "'d' Up Down Enter", "dev"},
        ChoiceCase{"only the choices: another text refused", "{{env:dev|prod|!}}", "'qa' Enter Ctrl-Y 'pr' Enter",
                   "prod", 1},
        ChoiceCase{"only the choices: a choice typed whole", "{{env:dev|prod|!}}", "'prod' Enter", "prod"},
        ChoiceCase{"an empty choice", "x{{s:|-dev}}y", "Enter", "xy"},
        ChoiceCase{"Up above the list goes back", "{{a}} {{env:dev|prod}}", "'1' Enter Up Up End '2' Enter Enter",
                   "12 dev"},
        ChoiceCase{"Up on the first choice goes back when only choices count", "{{a}} {{env:dev|prod|!}}",
                   "'1' Enter Up End '2' Enter Down Enter", "12 prod"},
        ChoiceCase{"Esc types nothing", "{{env:dev|prod}}", "'p' Esc", ""},
        ChoiceCase{"a name used twice, picked once", "{{e:a|b}}-{{e}}", "Down Enter", "b-b"}));

// What the list shows before and after a key: the choices, the bar's in
// capitals, and how many match in the footer.
TEST_F(Asking, TheListFollowsTheTyping)
{
    EXPECT_EQ(run({rec("Deploy", "{{env:dev|staging|prod}}"), rec("Other", "x")}, "Enter 'g' Backspace Down Enter"),
              "staging");
    ASSERT_GE(lists.size(), 4u);
    EXPECT_EQ(prompts[0], "env:");
    EXPECT_EQ(lists[0], (std::vector<std::string>{"DEV", "staging", "prod"}));
    EXPECT_EQ(footers[0].substr(footers[0].size() - 3), "3/3");
    EXPECT_EQ(lists[1], (std::vector<std::string>{"STAGING"}));
    EXPECT_EQ(footers[1].substr(footers[1].size() - 3), "1/3");
    EXPECT_EQ(lists[2], (std::vector<std::string>{"DEV", "staging", "prod"}));
    EXPECT_EQ(lists[3], (std::vector<std::string>{"dev", "STAGING", "prod"}));
}

// The first list row with the characters shown in the mark's colour in
// capitals; what follows the text keeps the row's own colours.
std::string marked_first_row()
{
    const auto* cells = con.cells[st.win.w_top];
    const uint8_t plain = cells[st.win.w_right - 2].attr;
    std::string text;
    for (int c = st.win.w_left + 1; c < st.win.w_right; ++c) {
        char ch = static_cast<char>(cells[c - 1].ch);
        text += cells[c - 1].attr != plain && ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::vector<std::string> marked_rows;

// A choice is marked as a line of the list is: the letters typed, a run of
// them before the same letters scattered (a choice has no name to prefer).
TEST_F(Asking, TheChoicesShowWhatMatched)
{
    edit_set_key_hook([] { marked_rows.push_back(marked_first_row()); });
    marked_rows.clear();
    EXPECT_EQ(run({rec("E", "{{v:o oo|x}}")}, "Enter 'oo' Enter"), "o oo");
    ASSERT_GE(marked_rows.size(), 3u);
    EXPECT_EQ(marked_rows[1], "O oo");
    EXPECT_EQ(marked_rows[2], "o OO");
}

// In the narrowest list a link may give, the count of matches does not fit
// the footer and is left out; nothing is drawn outside the window.
TEST_F(Asking, ACountThatDoesNotFitTheFooterIsLeftOut)
{
    st.win.w_left = 5;
    st.win.w_right = 8;
    st.win.n_lines = st.win.w_bottom - st.win.w_top - 1;
    const Console before = con;
    ChoiceQuestion q;
    q.choices = {"dev", "staging", "prod"};
    std::string value;
    kbd_script_codes(K("Enter"));
    EXPECT_EQ(choice_ask(
                  st, q,
                  [] {
                      return EditPlace{6, st.win.w_top, 7};
                  },
                  value),
              AskEnd::taken);
    EXPECT_EQ(value, "dev");
    std::string footer;
    for (int c = st.win.w_left + 1; c < st.win.w_right; ++c)
        footer += static_cast<char>(con.cells[st.win.w_bottom - 1][c - 1].ch);
    EXPECT_EQ(footer.find_first_of("/0123456789"), std::string::npos) << footer;
    for (int r = 0; r < CON_ROWS; ++r) {
        for (int c = 0; c < CON_COLS; ++c) {
            if (c < st.win.w_left - 1 || c > st.win.w_right - 1 || r < st.win.w_top - 1 || r > st.win.w_bottom - 1) {
                ASSERT_EQ(con.cells[r][c], before.cells[r][c]) << "row " << r + 1 << " column " << c + 1;
            }
        }
    }
}

// Choices from a command: its lines, in the directory the program under
// the window works in (here: ours), the values given before in its
// environment; what fails is said in the footer and asked plainly.
TEST_F(Asking, CommandChoices)
{
    EXPECT_EQ(run({rec("C", "git checkout {{branch$ printf 'main\\nfix-1\\n'}}")}, "Enter Down Enter"),
              "git checkout fix-1");
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(lists[0], (std::vector<std::string>{"MAIN", "fix-1"}));

    // Lines with a control character, and empty ones, are left out.
    lists.clear();
    EXPECT_EQ(run({rec("C", "{{c$ printf 'a\\tb\\n\\nok\\r\\n\\033[1m\\n'}}")}, "Enter Enter"), "ok");
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(lists[0], (std::vector<std::string>{"OK"}));

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(run({rec("C", "{{d$ pwd}}")}, "Enter Enter"), cwd);

    // Only the values before it: a "-" in a name is "_" in the variable's.
    lists.clear();
    EXPECT_EQ(run({rec("C", "{{ns:kube}} {{run-id:7}} {{pod$ echo \"$ns-$run_id\"; echo \"$pod$late.\"}} {{late:L}}")},
                  "Enter Enter Enter Enter Enter"),
              "kube 7 kube-7 L");
    ASSERT_EQ(lists.size(), 4u);
    EXPECT_EQ(lists[2], (std::vector<std::string>{"KUBE-7", "."}));
    // The standard input is closed.
    EXPECT_EQ(run({rec("C", "{{c$ read x && echo \"got $x\" || echo none}}")}, "Enter Enter"), "none");
}

TEST_F(Asking, CommandThatFailsIsAskedPlainly)
{
    EXPECT_EQ(run({rec("C", "{{c$ echo half; exit 3}}")}, "Enter 'x' Enter"), "x");
    ASSERT_FALSE(footers.empty());
    EXPECT_EQ(footers[0], "c: the command failed (exit status 3)");
    EXPECT_EQ(prompts[0], "c:");
}

// A command that hangs is ended with its whole process group at the time
// limit, and the question is asked plainly.
TEST_F(Asking, CommandThatHangsIsEnded)
{
    setenv("PATH", (dir.string() + ":/usr/bin:/bin").c_str(), 1);
    const fs::path pid_file = dir / "pid";
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(run({rec("C", "{{c$ sleep 30 & echo $! > " + pid_file.string() + "; wait}}")}, "Enter 'v' Enter"), "v");
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(s, 1.4);
    EXPECT_LT(s, 10.0);
    ASSERT_FALSE(footers.empty());
    EXPECT_EQ(footers[0], "c: the command took longer than 1.5 s: ended");
    // The sleep in the background went with the group: gone, or a zombie.
    std::ifstream pf(pid_file);
    int pid = 0;
    ASSERT_TRUE(pf >> pid);
    std::string stat;
    for (int i = 0; i < 100; ++i) {
        stat = tl::test::slurp("/proc/" + std::to_string(pid) + "/stat");
        if (stat.empty() || stat.find(") Z") != std::string::npos)
            break;
        usleep(10000);
    }
    EXPECT_TRUE(stat.empty() || stat.find(") Z") != std::string::npos) << stat;
}

// From a data file that others may write, or that is not the user's own,
// nothing is run: the reason is in the footer and the question is plain.
TEST_F(Asking, CommandFromAFileOthersMayWrite)
{
    setenv("PATH", (dir.string() + ":/usr/bin:/bin").c_str(), 1);
    const fs::path mark = dir / "ran";
    const std::string entry = rec("C", "{{c$ touch " + mark.string() + "; echo x}}");
    struct {
        fs::perms mode;
        const char* why;
    } cases[] = {
        {fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write,
         "c: not run: others may write the data file"},
        {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write,
         "c: not run: others may write the data file"},
    };
    for (const auto& c : cases) {
        footers.clear();
        EXPECT_EQ(run({entry}, "Enter 'typed' Enter", c.mode), "typed");
        EXPECT_FALSE(fs::exists(mark));
        ASSERT_FALSE(footers.empty());
        EXPECT_EQ(footers[0], c.why);
    }
    // The same file, the user's alone: it runs.
    EXPECT_EQ(run({entry}, "Enter Enter"), "x");
    EXPECT_TRUE(fs::exists(mark));
}

}  // namespace
