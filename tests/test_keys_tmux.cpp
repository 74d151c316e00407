// Keys as a real terminal sends them: tmux types into a pane in which this
// same test program runs as a key echo (TL_KEY_ECHO names its output file),
// reading /dev/tty through bioskey. Each key is sent only after the last one
// came back, so no two keys ever share a read by accident.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/console/key_names.h"
#include "platform/console/keyboard.h"
#include "platform/console/keycodes.h"
#include "platform/console/tty.h"

using namespace tl;

namespace {

// The inner run: one line per key, "NAME SHIFT", until Ctrl-].
void echo_keys(const char* path)
{
    int fd = tty_open_controlling();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(tty_raw(fd));
    ASSERT_EQ(write(fd, "\x1b[?2004h", 8), 8);  // bracketed paste on
    kbd_attach(fd);
    FILE* f = std::fopen(path, "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "ready\n");
    std::fflush(f);
    for (int i = 0; i < 1000; ++i) {
        uint16_t code = bioskey(0);
        unsigned shift = bioskey(2);
        if (code == KEY_CTRL_RBRACKET)
            break;
        if (code == KIN_CHAR)
            std::fprintf(f, "U+%04X %x\n", static_cast<unsigned>(kbd_char()), shift);
        else
            std::fprintf(f, "%s %x\n", key_name(code).c_str(), shift);
        std::fflush(f);
    }
    std::fclose(f);
    ASSERT_EQ(write(fd, "\x1b[?2004l", 8), 8);
    kbd_attach(-1);
    tty_restore();
}

std::vector<std::string> read_lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// Waits until the file has n complete lines; false after a few seconds.
bool wait_lines(const std::string& path, size_t n)
{
    for (int i = 0; i < 500; ++i) {
        if (read_lines(path).size() >= n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST(KeysOnATerminal, WhatTmuxSendsDecodes)
{
    if (const char* path = std::getenv("TL_KEY_ECHO")) {
        echo_keys(path);
        return;
    }
    if (std::system("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed";

    const std::string sock = "tlkeys-" + std::to_string(getpid());
    const std::string tmux = "tmux -L " + sock + " -f /dev/null ";
    const std::string out = std::string(TL_BUILD_DIR) + "/" + sock + ".keys";
    std::remove(out.c_str());
    char self[4096];
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(len, 0);
    self[len] = 0;

    // The server goes on every way out of this test, failed asserts included.
    // A server that has ended leaves its socket behind; that goes too.
    const char* tmpdir = std::getenv("TMUX_TMPDIR");
    struct Server {
        std::string kill, socket;
        ~Server()
        {
            (void)!std::system(kill.c_str());
            std::remove(socket.c_str());
        }
    } server{tmux + "kill-server 2>/dev/null",
             std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/tmux-" + std::to_string(getuid()) + "/" + sock};
    std::string start = tmux + "new-session -d -x 80 -y 25 \"env TL_KEY_ECHO='" + out + "' '" + self +
                        "' --gtest_filter=KeysOnATerminal.WhatTmuxSendsDecodes\"";
    ASSERT_EQ(std::system(start.c_str()), 0);
    ASSERT_TRUE(wait_lines(out, 1)) << "the echo did not start";

    struct Case {
        const char* send;  // arguments of send-keys, or "paste TEXT"
        std::vector<const char*> want;
    };
    const std::vector<Case> cases = {
        {"a", {"a 0"}},
        {"A", {"A 2"}},
        {"Enter", {"Enter 0"}},
        {"Escape", {"Esc 0"}},
        {"BSpace", {"Backspace 0"}},
        {"Tab", {"Tab 0"}},
        {"BTab", {"Shift-Tab 2"}},
        {"C-s", {"Ctrl-S 4"}},
        {"M-x", {"Alt-X 8"}},
        {"M-A", {"Alt-A a"}},
        {"Up", {"Up 0"}},
        {"C-Left", {"Ctrl-Left 4"}},
        {"Home", {"Home 0"}},
        {"End", {"End 0"}},
        {"PPage", {"PgUp 0"}},
        {"C-PPage", {"Ctrl-PgUp 4"}},
        {"C-NPage", {"Ctrl-PgDn 4"}},
        {"IC", {"Ins 0"}},
        {"DC", {"Del 0"}},
        {"F1", {"F1 0"}},
        {"F5", {"F5 0"}},
        {"S-F5", {"Shift-F5 2"}},
        {"F12", {"F12 0"}},
        {"-H 1b 5b 31 33 3b 35 75", {"Ctrl-Enter 4"}},
        {"-l \xc3\x81", {"U+00C1 0"}},
        {"-l \xe6\x97\xa5\xf0\x9f\x98\x80", {"U+65E5 0", "U+1F600 0"}},
        {"paste \xc3\xa9", {"U+00E9 0"}},
        {"paste x/", {"x 0", "/ 0"}},
    };
    size_t lines = 1;
    for (const Case& c : cases) {
        std::string s = c.send;
        std::string cmd;
        if (s.rfind("paste ", 0) == 0)
            cmd = tmux + "set-buffer -- '" + s.substr(6) + "' \\; paste-buffer -p -t 0";
        else
            cmd = tmux + "send-keys -t 0 " + s;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        lines += c.want.size();
        ASSERT_TRUE(wait_lines(out, lines)) << "no key came back for " << s;
        std::vector<std::string> got = read_lines(out);
        for (size_t i = 0; i < c.want.size(); ++i)
            EXPECT_EQ(got[lines - c.want.size() + i], c.want[i]) << "send-keys " << s;
    }
    // Nothing stray came with them.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(read_lines(out).size(), lines);

    ASSERT_EQ(std::system((tmux + "send-keys -t 0 C-]").c_str()), 0);
    std::remove(out.c_str());
}
