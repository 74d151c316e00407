// Shell bindings: key names to the bytes an xterm-like terminal sends for
// them (as xterm's control sequence list gives them), names that are no
// key to bind, and what --shell refuses. What the snippets do in the real
// shells is for shell_tmux.py.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "capture.h"
#include "popup/shell.h"

using namespace tl;

namespace {

// A row with nullopt expects shell_key_bytes() to refuse the name, which is not the same as
// returning an empty string. The letters after "\x1b" stand in a literal of their own where they
// are hex digits: "\x1bA" would be read as one overlong escape, while "\x1bOP" ends by itself at
// the O.
struct KeyCase {
    const char* name;
    std::optional<std::string> bytes;
};

// clang-format off
const KeyCase key_cases[] = {
    {"Alt-Shift-A", "\x1b" "A"},
    {"alt+shift+a", "\x1b" "A"},
    {"Alt-Left-Shift-A", "\x1b" "A"},
    {"Alt-A", "\x1b" "a"},
    {"Alt-x", "\x1b" "x"},
    {"Meta-x", "\x1b" "x"},
    {"Alt-.", "\x1b."},
    {"Alt--", "\x1b-"},
    {"Ctrl-T", "\x14"},
    {"Ctrl-Shift-T", "\x14"},
    {"Ctrl-]", "\x1d"},
    {"Ctrl-Alt-T", "\x1b\x14"},
    {"F1", "\x1bOP"},
    {"F4", "\x1bOS"},
    {"F5", "\x1b[15~"},
    {"F6", "\x1b[17~"},
    {"F11", "\x1b[23~"},
    {"F12", "\x1b[24~"},
    {"Shift-F1", "\x1b[1;2P"},
    {"Ctrl-F5", "\x1b[15;5~"},
    {"Ctrl-Alt-Shift-F12", "\x1b[24;8~"},
    // Nothing that typing needs, and nothing that is no key.
    {"A", std::nullopt},
    {"Shift-A", std::nullopt},
    {"Alt-Shift-1", std::nullopt},
    {"Ctrl-1", std::nullopt},
    {"Ctrl-@", std::nullopt},
    {"Alt-Space", std::nullopt},
    {"Alt- ", std::nullopt},
    {"Alt-\t", std::nullopt},
    {"Alt-\x7f", std::nullopt},
    {"Alt-", std::nullopt},
    {"Alt-é", std::nullopt},
    {"F0", std::nullopt},
    {"F13", std::nullopt},
    {"Hyper-A", std::nullopt},
    {"", std::nullopt},
};
// clang-format on

TEST(ShellKeys, NamesToTerminalBytes)
{
    for (const KeyCase& c : key_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell_key_bytes(c.name), c.bytes);
    }
}

using Printed = tl::test::Captured;

// Runs shell_snippet() with both streams captured. Null for key or save_key asks for the default
// key. The path need not exist, since the snippet is only text here; its blank and its quote test
// the quoting.
Printed snippet(const char* shell, const char* key, const char* save_key = nullptr)
{
    return tl::test::capture([&](std::FILE* out, std::FILE* err) {
        return shell_snippet(shell, key, save_key, "/opt/it's here/typelark", out, err);
    });
}

// The binding line of each shell, in the notation that shell reads, and
// the program's path quoted so that a quote in it survives.
TEST(ShellSnippet, BindsTheKeyInEachShellsNotation)
{
    // A null key, or an empty one as in the first zsh row, stands for the default Alt-Shift-A. A
    // null exe leaves the program's path unchecked for that row.
    struct Case {
        const char* shell;
        const char* key;
        const char* bind;
        const char* exe;
    };
    // F5 is ESC [ 1 5 ~, and bash gets it in octal: \033, \133, the plain digits 15, then \176. An
    // octal escape ends after three digits, so "\13315" is "[" followed by "15". fish gets the
    // same punctuation in hex: \x5b, \x3b and \x7e.
    const Case cases[] = {
        {"bash", nullptr, "bind -x '\"\\033A\": __typelark_pick'\n", "'/opt/it'\\''s here/typelark'"},
        {"bash", "F5", "bind -x '\"\\033\\13315\\176\": __typelark_pick'\n", nullptr},
        {"zsh", "", "bindkey '\\x1bA' __typelark_pick\n", "'/opt/it'\\''s here/typelark'"},
        {"zsh", "Ctrl-T", "bindkey '\\x14' __typelark_pick\n", nullptr},
        {"fish", nullptr, "bind \\x1bA __typelark_pick\n", "'/opt/it\\'s here/typelark'"},
        {"fish", "Ctrl-F5", "bind \\x1b\\x5b15\\x3b5\\x7e __typelark_pick\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shell) + " " + (c.key ? c.key : "(default)"));
        Printed p = snippet(c.shell, c.key);
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(p.err, "");
        // The expected text ends with its newline, so a binding line with anything more after the
        // function's name does not match.
        EXPECT_NE(p.out.find(c.bind), std::string::npos) << p.out;
        if (c.exe) {
            // Searching for the path and " --print" together shows that the closing quote comes
            // directly before the option.
            EXPECT_NE(p.out.find(std::string(c.exe) + " --print"), std::string::npos) << p.out;
        }
    }
}

// The second key saves the command line: Alt-Shift-S unless
// TYPELARK_SAVE_KEY names another, with the line passed after "--".
TEST(ShellSnippet, BindsTheSaveKey)
{
    // A null save asks for the default save key; a null run leaves the command that saves the line
    // unchecked.
    struct Case {
        const char* shell;
        const char* save;
        const char* bind;
        const char* run;
    };
    // The line variable is in double quotes, so a command with blanks stays one argument. Ctrl-X
    // is \x18 because Ctrl keeps the low five bits of the letter: 0x58 becomes 0x18.
    const Case cases[] = {
        {"bash", nullptr, "bind -x '\"\\033S\": __typelark_save'\n",
         "'/opt/it'\\''s here/typelark' --add \"${TYPELARK_FILE:-notes.dat}\" -- \"$READLINE_LINE\""},
        {"bash", "F6", "bind -x '\"\\033\\13317\\176\": __typelark_save'\n", nullptr},
        {"zsh", nullptr, "bindkey '\\x1bS' __typelark_save\n",
         "'/opt/it'\\''s here/typelark' --add \"${TYPELARK_FILE:-notes.dat}\" -- \"$BUFFER\" </dev/tty"},
        {"zsh", "Ctrl-X", "bindkey '\\x18' __typelark_save\n", nullptr},
        {"fish", nullptr, "bind \\x1bS __typelark_save\n",
         "echo; and '/opt/it\\'s here/typelark' --add $file -- \"$line\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shell) + " " + (c.save ? c.save : "(default)"));
        // The pick key is left at its default, which differs from each save key in the table, so
        // the check for equal keys does not come into play.
        Printed p = snippet(c.shell, nullptr, c.save);
        EXPECT_EQ(p.status, 0);
        EXPECT_NE(p.out.find(c.bind), std::string::npos) << p.out;
        if (c.run) {
            EXPECT_NE(p.out.find(c.run), std::string::npos) << p.out;
        }
    }
    // A refused save key must leave the output empty as well as fail, or a shell reading it would
    // get half a snippet. The message names TYPELARK_SAVE_KEY, not the variable of the pick key.
    Printed bad = snippet("bash", nullptr, "Shift-S");
    EXPECT_EQ(bad.status, -1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "typelark: TYPELARK_SAVE_KEY=Shift-S is not a key to bind; name one such as Alt-Shift-A, "
                       "Ctrl-T, Alt-x or F5\n");
    // F5 is a good key by itself, so this refusal can come only from comparing the two bindings.
    Printed same = snippet("zsh", "F5", "F5");
    EXPECT_EQ(same.status, -1);
    EXPECT_EQ(same.err, "typelark: TYPELARK_KEY and TYPELARK_SAVE_KEY name the same key, F5\n");
}

TEST(ShellSnippet, RefusesUnknownShellsAndKeys)
{
    // The key is valid here and the shell is valid in the second half, so each refusal has one
    // possible cause.
    Printed shell = snippet("tcsh", "Ctrl-T");
    EXPECT_EQ(shell.status, -1);
    EXPECT_EQ(shell.out, "");
    EXPECT_EQ(shell.err, "typelark: --shell takes bash, zsh or fish, not \"tcsh\"\n");
    Printed key = snippet("bash", "Shift-A");
    EXPECT_EQ(key.status, -1);
    EXPECT_EQ(key.out, "");
    EXPECT_EQ(key.err, "typelark: TYPELARK_KEY=Shift-A is not a key to bind; name one such as Alt-Shift-A, "
                       "Ctrl-T, Alt-x or F5\n");
}

// Installed where the path holds a blank, a quote, a double quote, a
// backslash and a dollar: each real shell still reads the snippet, and its
// pick function runs the program at that very path with --print.
TEST(ShellSnippet, SourcesWhateverThePathHolds)
{
    namespace fs = std::filesystem;
    // The process number keeps test runs that go on at the same time out of each other's folder.
    const fs::path top = fs::temp_directory_path() / ("tl_shell_" + std::to_string(getpid()));
    // Unescaped, the name is it's a "b\c\\d\'e" $HOME `x`. It has one backslash, two in a row and
    // one just before a quote, because fish gives the last two a meaning even inside single
    // quotes.
    const fs::path odd = top / "it's a \"b\\c\\\\d\\'e\" $HOME `x`";
    fs::create_directories(odd);
    const fs::path exe = odd / "typelark";
    const fs::path log = top / "log";
    {
        std::ofstream f(exe);
        f << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << log.string() << "'\nprintf picked\n";
    }
    // A file made through ofstream has no execute permission, and the snippets run this path
    // directly.
    chmod(exe.c_str(), 0755);
    // The shells skip their start-up files, so the user's settings do not matter. After -c, bash
    // and zsh see the file name as $0, while fish has it in $argv[1]. bash also gets a line "ab"
    // with the cursor at 1, as readline would set them.
    const struct {
        const char* shell;
        const char* run;  // sources the file named after it, then picks
    } cases[] = {
        {"bash", "bash --norc --noprofile -c 'source \"$0\"; READLINE_LINE=ab READLINE_POINT=1; __typelark_pick; "
                 "printf %s \"$READLINE_LINE\"'"},
        {"zsh", "zsh -f -c 'source \"$0\" && __typelark_pick'"},
        {"fish", "fish -N -c 'source $argv[1]; and __typelark_pick' --"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shell);
        // A missing shell is a failure and not a silent skip, but the loop goes on, so the other
        // shells are still tested.
        if (std::system((std::string("command -v ") + c.shell + " >/dev/null").c_str()) != 0) {
            ADD_FAILURE() << c.shell << " is missing (tools/setup.sh installs it)";
            continue;
        }
        // Without this, the log left by the shell before could make a pick that ran nothing look
        // right.
        fs::remove(log);
        const fs::path file = top / (std::string(c.shell) + ".snippet");
        std::FILE* out = std::fopen(file.c_str(), "w");
        ASSERT_EQ(shell_snippet(c.shell, nullptr, nullptr, exe.c_str(), out, stderr), 0);
        // Closing flushes the snippet to disk before the shell sources it.
        std::fclose(out);
        const std::string cmd = std::string(c.run) + " '" + file.string() + "' 2>/dev/null";
        std::FILE* pipe = popen(cmd.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string said;
        char buf[256];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
            said.append(buf, n);
        pclose(pipe);
        // If the program did not run there is no log and got stays empty. Both find() calls then
        // give npos, npos + 1 wraps to 0, and the comparison fails on an empty string without an
        // exception.
        std::ifstream in(log);
        std::stringstream got;
        got << in.rdbuf();
        // Keeps the text through its second newline, that is the path and the first argument;
        // whatever arguments follow --print are left out of the comparison.
        EXPECT_EQ(got.str().substr(0, got.str().find('\n', got.str().find('\n') + 1) + 1),
                  exe.string() + "\n--print\n");
        if (std::string(c.shell) == "bash") {
            // The pick goes in at the cursor: "a", then "picked", then "b".
            EXPECT_EQ(said, "apickedb");
        }
    }
    fs::remove_all(top);
}

}  // namespace
