// The clipboard backends, driven through fake tools: small shell scripts put
// first on PATH that store what they are given, print what they are told,
// fail, or hang. Also the pop-up's view of the clipboard (put_winclip,
// get_winclip): its results and how a pasted text is cut.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/console/clipboard.h"
#include "platform/console/render.h"
#include "fake_tools.h"
#include "popup/win/winclip.h"

using namespace tl;
namespace fs = std::filesystem;

namespace {

using tl::test::fake_both;
using tl::test::slurp;

// Running or stopped, not dead and waiting to be reaped.
bool alive(pid_t pid)
{
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

class Clipboard : public ::testing::Test, public tl::test::FakeTools {
protected:
    void SetUp() override { start(); }
    void TearDown() override { stop(); }
};

// Each session variable leads to its own tools, with the arguments that put
// them on the clipboard proper and keep wl-paste from adding a newline.
struct BackendCase {
    const char* env;
    const char* put_tool;
    const char* put_args;
    const char* get_tool;
    const char* get_args;
};

void PrintTo(const BackendCase& c, std::ostream* os) { *os << c.put_tool; }

class ClipboardBackend : public Clipboard, public ::testing::WithParamInterface<BackendCase> {};

TEST_P(ClipboardBackend, PutsAndGetsThroughItsTools)
{
    const BackendCase& c = GetParam();
    fake(c.put_tool, fake_both);
    if (std::string(c.get_tool) != c.put_tool)
        fake(c.get_tool, fake_both);
    setenv(c.env, "x", 1);

    ASSERT_EQ(clip_put("Dear Madam,\r", 12), 0);
    EXPECT_STREQ(clip_last_backend(), c.put_tool);
    EXPECT_EQ(stored(c.put_tool), "Dear Madam,\r");
    EXPECT_EQ(args(c.put_tool), std::string(c.put_args) + "\n");

    answer(c.get_tool, "pasted text");
    std::string out;
    ASSERT_EQ(clip_get(&out, 127), 0);
    EXPECT_EQ(out, "pasted text");
    EXPECT_STREQ(clip_last_backend(), c.get_tool);
    EXPECT_EQ(args(c.get_tool), std::string(c.get_args) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ClipboardBackend,
    ::testing::Values(BackendCase{"WAYLAND_DISPLAY", "wl-copy", "--type text/plain", "wl-paste", "--no-newline"},
                      BackendCase{"DISPLAY", "xclip", "-selection clipboard -in", "xclip", "-selection clipboard -out"},
                      BackendCase{"DISPLAY", "xsel", "--clipboard --input", "xsel", "--clipboard --output"},
                      BackendCase{"TMUX", "tmux", "load-buffer -w -", "tmux", "save-buffer -"}),
    [](const ::testing::TestParamInfo<BackendCase>& i) {
        std::string n = i.param.put_tool;
        std::erase(n, '-');
        return n;
    });

TEST_F(Clipboard, NothingPresentAnswersMinusOne)
{
    // Tools on PATH are not enough without their session ...
    fake("xclip", fake_both);
    fake("tmux", fake_both);
    std::string out;
    EXPECT_EQ(clip_put("a", 1), -1);
    EXPECT_EQ(clip_get(&out, 127), -1);
    EXPECT_FALSE(clip_can_get());
    EXPECT_FALSE(fs::exists(dir / "xclip.args"));

    // ... and a session is not enough without its tools.
    fs::remove(dir / "xclip");
    fs::remove(dir / "tmux");
    setenv("DISPLAY", ":0", 1);
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    setenv("TMUX", "/tmp/x,1,0", 1);
    EXPECT_EQ(clip_put("a", 1), -1);
    EXPECT_EQ(clip_get(&out, 127), -1);
    EXPECT_EQ(put_winclip("a"), WinClip::none);
    char buf[128];
    EXPECT_EQ(get_winclip(buf, 127), WinClip::none);
}

TEST_F(Clipboard, AnEmptySessionVariableDoesNotCount)
{
    fake("xclip", fake_both);
    setenv("DISPLAY", "", 1);
    EXPECT_EQ(clip_put("a", 1), -1);
}

TEST_F(Clipboard, WaylandComesBeforeX11AndX11BeforeTmux)
{
    for (const char* t : {"wl-copy", "xclip", "tmux"})
        fake(t, fake_both);
    setenv("TMUX", "x", 1);
    setenv("DISPLAY", "x", 1);
    ASSERT_EQ(clip_put("a", 1), 0);
    EXPECT_STREQ(clip_last_backend(), "xclip");
    setenv("WAYLAND_DISPLAY", "x", 1);
    ASSERT_EQ(clip_put("a", 1), 0);
    EXPECT_STREQ(clip_last_backend(), "wl-copy");
    EXPECT_FALSE(fs::exists(dir / "tmux.args"));
}

TEST_F(Clipboard, AFailingToolHandsOverToTheNext)
{
    fake("xclip", "exit 1\n");
    fake("tmux", fake_both);
    setenv("DISPLAY", "x", 1);
    setenv("TMUX", "x", 1);
    ASSERT_EQ(clip_put("abc", 3), 0);
    EXPECT_STREQ(clip_last_backend(), "tmux");
    EXPECT_EQ(stored("tmux"), "abc");

    answer("tmux", "from tmux");
    std::string out;
    ASSERT_EQ(clip_get(&out, 127), 0);
    EXPECT_EQ(out, "from tmux");
}

TEST_F(Clipboard, EveryToolFailingIsMinusOneToPutAndMinusTwoToGet)
{
    fake("xclip", "echo noise >&2; exit 1\n");
    setenv("DISPLAY", "x", 1);
    std::string out = "stale";
    EXPECT_EQ(clip_put("a", 1), -1);
    EXPECT_STREQ(clip_last_backend(), "");
    EXPECT_EQ(clip_get(&out, 127), -2);
    EXPECT_EQ(out, "");
    char buf[128];
    EXPECT_EQ(get_winclip(buf, 127), WinClip::failed);
}

TEST_F(Clipboard, AToolKilledBySignalHasFailed)
{
    fake("xclip", "kill -9 $$\n");
    setenv("DISPLAY", "x", 1);
    std::string out;
    EXPECT_EQ(clip_get(&out, 127), -2);
}

// A hung tool is killed with everything it started, and reaped: nothing of
// it is left, not even a zombie, and the call fails within its time limit.
TEST_F(Clipboard, AHungToolIsKilledAndReaped)
{
    fake("xclip", "echo $$ > \"$FAKE_DIR/pid\"; sleep 30 & echo $! > \"$FAKE_DIR/grandchild\"; wait\n");
    setenv("DISPLAY", "x", 1);
    // Time enough for the tool to start its sleep on a busy machine: what
    // is checked is that both are gone afterwards.
    clip_set_timeout_ms(2000);
    for (int put = 0; put < 2; ++put) {
        std::string out;
        if (put) {
            EXPECT_EQ(clip_put("a", 1), -1);
        } else {
            EXPECT_EQ(clip_get(&out, 127), -2);
        }
        pid_t pid = std::stoi(slurp(dir / "pid"));
        pid_t grandchild = std::stoi(slurp(dir / "grandchild"));
        errno = 0;
        EXPECT_EQ(kill(pid, 0), -1);
        EXPECT_EQ(errno, ESRCH) << "the tool still exists (a zombie?)";
        // The orphaned sleep is not our child: a kill takes a moment to reach
        // it, and it may linger as a zombie until whoever adopted it reaps it.
        for (int i = 0; i < 200 && alive(grandchild); ++i)
            usleep(10000);
        EXPECT_FALSE(alive(grandchild)) << "what the tool started survived it";
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        fs::remove(dir / "pid");
        fs::remove(dir / "grandchild");
    }
}

// The limit a user is promised, 1.5 s, as the program starts with it: in a
// process of its own, where no test has set it. A tool that answers after
// 1 s is waited for; one that would answer after 2 s has been stopped.
TEST(ClipboardDefault, AToolIsStoppedAtOneAndAHalfSeconds)
{
    if (!std::getenv("TL_CLIP_FRESH")) {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("TL_CLIP_FRESH", "1", 1);
            execl("/proc/self/exe", "test_clipboard", "--gtest_filter=ClipboardDefault.*", nullptr);
            _exit(127);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "see the run above, status " << st;
        return;
    }
    tl::test::FakeTools f;
    f.start();
    setenv("DISPLAY", "x", 1);
    struct Case {
        const char* sleep;
        int want;
    } cases[] = {{"1.0", 0}, {"2.0", -1}};
    for (const Case& c : cases) {
        f.fake("xclip", std::string("sleep ") + c.sleep + "\n" + fake_both);
        auto t0 = std::chrono::steady_clock::now();
        int r = clip_put("a", 1);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(r, c.want) << "a tool answering after " << c.sleep << " s; the call took " << ms << " ms";
    }
    f.stop();
}

TEST_F(Clipboard, AHungToolUsesUpTheTimeOfTheWholeCall)
{
    fake("wl-copy", "sleep 30\n");
    fake("xclip", fake_both);
    setenv("WAYLAND_DISPLAY", "x", 1);
    setenv("DISPLAY", "x", 1);
    clip_set_timeout_ms(300);
    EXPECT_EQ(clip_put("a", 1), -1);
    EXPECT_FALSE(fs::exists(dir / "xclip.args"));
}

// A tool that stops reading must not kill us with SIGPIPE; it has not
// taken the text, so the put has failed.
TEST_F(Clipboard, AToolThatIgnoresItsInputCannotKillUs)
{
    fake("xclip", "exec 0<&-; exit 0\n");
    setenv("DISPLAY", "x", 1);
    std::string big(1 << 20, 'x');
    EXPECT_EQ(clip_put(big.data(), big.size()), -1);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST_F(Clipboard, AnEndlessPasteIsCutAfterTheLimit)
{
    fake("xclip", "exec yes\n");
    setenv("DISPLAY", "x", 1);
    std::string out;
    ASSERT_EQ(clip_get(&out, 127), 0);
    EXPECT_EQ(out.size(), 128u);
    char buf[128];
    EXPECT_EQ(get_winclip(buf, 127), WinClip::too_large);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

// The tool gets /dev/null for what it does not use and none of our other
// descriptors, so a daemon it leaves behind holds nothing of ours.
TEST_F(Clipboard, AToolInheritsOnlyItsStandardDescriptors)
{
    int ours = open("/dev/null", O_RDONLY);  // not close-on-exec
    ASSERT_GE(ours, 3);
    setenv("OUR_FD", std::to_string(ours).c_str(), 1);
    fake("xclip", "cat > /dev/null\n"
                  "one=$(readlink /proc/$$/fd/1) two=$(readlink /proc/$$/fd/2)\n"
                  "if [ -e /proc/$$/fd/$OUR_FD ]; then ours=open; else ours=closed; fi\n"
                  "echo \"$one $two $ours\" > \"$FAKE_DIR/fds\"\n");
    setenv("DISPLAY", "x", 1);
    ASSERT_EQ(clip_put("a", 1), 0);
    close(ours);
    EXPECT_EQ(slurp(dir / "fds"), "/dev/null /dev/null closed\n");
}

// The text is handed over exactly: no shell, no quoting, every byte.
TEST_F(Clipboard, TheTextReachesTheToolUnchanged)
{
    fake("tmux", fake_both);
    setenv("TMUX", "x", 1);
    std::string text = "$(rm -rf /) `x` ; 'q' \"d\" \\ \t\x1b\xe9";
    ASSERT_EQ(put_winclip(text.c_str()), WinClip::ok);
    EXPECT_EQ(stored("tmux"), text);
    ASSERT_EQ(put_winclip(""), WinClip::ok);
    EXPECT_EQ(stored("tmux"), "");
}

// Where the entry types Enter the clipboard holds a Unix line end.
TEST_F(Clipboard, EnterIsALineFeedOnTheClipboard)
{
    fake("tmux", fake_both);
    setenv("TMUX", "x", 1);
    const struct {
        const char *typed, *stored;
    } cases[] = {
        {"ls -l\r", "ls -l\n"},
        {"Dear Madam,\r\rYours\r", "Dear Madam,\n\nYours\n"},
        {"one\r\ntwo", "one\ntwo"},
        {"a\nb", "a\nb"},
        {"\r", "\n"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(put_winclip(c.typed), WinClip::ok);
        EXPECT_EQ(stored("tmux"), c.stored) << testing::PrintToString(std::string(c.typed));
    }
}

// With no tool to take it, the text goes to the terminal, which puts it on
// the clipboard of the machine the user sits at (also over ssh). Nothing can
// be read back that way.
TEST_F(Clipboard, WithoutToolsTheTerminalIsAskedToCopy)
{
    fake("xclip", "exit 1\n");
    setenv("DISPLAY", "x", 1);
    std::string sink;
    rend_attach_sink(&sink, RendMode::Alternate, 80, 25);
    EXPECT_EQ(put_winclip("Dear Madam,\r"), WinClip::ok);
    EXPECT_STREQ(clip_last_backend(), "osc52");
    EXPECT_NE(sink.find(clip_osc52_request("Dear Madam,\n", 12)), std::string::npos);
    char buf[128];
    EXPECT_EQ(get_winclip(buf, 127), WinClip::failed);  // xclip is there, but fails
    unsetenv("DISPLAY");
    EXPECT_EQ(get_winclip(buf, 127), WinClip::none);
    rend_detach();
    EXPECT_EQ(put_winclip("a"), WinClip::none);
}

// A tmux before 3.2 has no load-buffer -w: it refuses the flag as tmux
// does (usage, status 1), and the buffer is still filled.
TEST_F(Clipboard, AnOldTmuxIsAskedWithoutHandingOn)
{
    fake("tmux", "case \"$*\" in *-w*) echo 'usage: load-buffer [-b buffer-name] path' >&2; exit 1 ;; esac\n"
                 "cat > \"$FAKE_DIR/tmux.in\"\n");
    setenv("TMUX", "x", 1);
    ASSERT_EQ(clip_put("Dear Madam,\r", 12), 0);
    EXPECT_STREQ(clip_last_backend(), "tmux");
    EXPECT_EQ(stored("tmux"), "Dear Madam,\r");
    EXPECT_EQ(args("tmux"), "load-buffer -\n");
}

// Inside GNU screen the request reaches the terminal outside: cut into
// DCS strings that screen passes on, which together are the request.
TEST_F(Clipboard, InsideScreenTheRequestIsWrappedForScreen)
{
    std::string text(400, 'x');
    text += "\xc3\xa9 end";
    std::string sink;
    setenv("STY", "1234.pts-0.host", 1);
    rend_attach_sink(&sink, RendMode::Overlay, 80, 25);
    ASSERT_EQ(clip_put(text.data(), text.size()), 0);
    rend_detach();
    unsetenv("STY");
    std::string inner;
    size_t at = sink.find("\033P");
    ASSERT_NE(at, std::string::npos) << "no DCS for screen";
    while (at != std::string::npos && sink.compare(at, 2, "\033P") == 0) {
        size_t end = sink.find("\033\\", at);
        ASSERT_NE(end, std::string::npos);
        std::string piece = sink.substr(at + 2, end - at - 2);
        EXPECT_LE(piece.size(), 256u) << "longer than screen passes on";
        EXPECT_EQ(piece.find('\033', 1), std::string::npos) << "an ESC inside ends screen's string";
        inner += piece;
        at = end + 2;
    }
    // The OSC ends in BEL; its body is the request's.
    std::string plain = clip_osc52_request(text.data(), text.size());
    ASSERT_EQ(inner.back(), '\a');
    EXPECT_EQ(inner.substr(0, inner.size() - 1), plain.substr(0, plain.size() - 2));
}

TEST(ClipboardOsc52, RequestIsBase64OfTheText)
{
    EXPECT_EQ(clip_osc52_request("", 0), "\033]52;c;\033\\");
    EXPECT_EQ(clip_osc52_request("a", 1), "\033]52;c;YQ==\033\\");
    EXPECT_EQ(clip_osc52_request("ab", 2), "\033]52;c;YWI=\033\\");
    EXPECT_EQ(clip_osc52_request("abc\r", 4), "\033]52;c;YWJjDQ==\033\\");
    EXPECT_EQ(clip_osc52_request("\xff\xfe\xfd", 3), "\033]52;c;//79\033\\");
}

// What the line editor gets from get_winclip(buffer, max).
struct PasteCase {
    const char* name;
    std::string clip;
    unsigned max;
    WinClip result;
    std::string text;
};

void PrintTo(const PasteCase& c, std::ostream* os) { *os << c.name; }

class ClipboardPaste : public Clipboard, public ::testing::WithParamInterface<PasteCase> {};

TEST_P(ClipboardPaste, CutsAndRefusesAsTheLineEditorExpects)
{
    const PasteCase& c = GetParam();
    fake("xclip", fake_both);
    setenv("DISPLAY", "x", 1);
    answer("xclip", c.clip);
    std::string buf(c.max + 1, '#');
    ASSERT_EQ(get_winclip(buf.data(), c.max), c.result);
    if (c.result == WinClip::ok) {
        EXPECT_EQ(std::string(buf.c_str()), c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClipboardPaste,
    ::testing::Values(
        PasteCase{"FirstLineOnly", "line one\r\nline two", 127, WinClip::ok, "line one"},
        PasteCase{"LeadingCrKept", "\r\nsecond", 127, WinClip::ok, "\r"},
        PasteCase{"FirstByteNeverTested",
                  "\tab\x01"
                  "c",
                  127, WinClip::ok, "\tab"},
        PasteCase{"Utf8IsTakenWhole", "caf\xc3\xa9 au lait", 127, WinClip::ok, "caf\xc3\xa9 au lait"},
        PasteCase{"WideAndEmojiWhole", "\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", 127, WinClip::ok,
                  "\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
        PasteCase{"C1ControlEndsIt",
                  "ab\xc2\x85"
                  "cd",
                  127, WinClip::ok, "ab"},
        PasteCase{"ByteNotUtf8IsItsGlyph", "caf\x82!", 127, WinClip::ok, "caf\xc3\xa9!"},
        PasteCase{"GlyphsThatOutgrowMaxEndOnAWholeCharacter", "\xb3\xb3\xb3", 4, WinClip::ok, "\xe2\x94\x82"},
        PasteCase{"ExactlyMaxEndingInATwoByteCharacter", std::string(125, 'm') + "\xc3\xa9", 127, WinClip::ok,
                  std::string(125, 'm') + "\xc3\xa9"},
        PasteCase{"OneByteOverMaxWithinACharacter", std::string(126, 'm') + "\xc3\xa9", 127, WinClip::too_large, ""},
        PasteCase{"NulEndsIt", std::string("ab\0cd", 5), 127, WinClip::ok, "ab"},
        PasteCase{"Empty", "", 127, WinClip::ok, ""},
        PasteCase{"ExactlyMax", std::string(127, 'm'), 127, WinClip::ok, std::string(127, 'm')},
        PasteCase{"OneMoreThanMax", std::string(128, 'm'), 127, WinClip::too_large, ""},
        PasteCase{"ZeroMax", "a", 0, WinClip::too_large, ""},
        PasteCase{"SixtyFourKibNeverFits", std::string(65536, 'm'), 100000, WinClip::too_large, ""},
        PasteCase{"JustUnderSixtyFourKib", std::string(65535, 'm'), 100000, WinClip::ok, std::string(65535, 'm')}),
    [](const ::testing::TestParamInfo<PasteCase>& i) { return std::string(i.param.name); });

}  // namespace
