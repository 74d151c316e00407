// Key decoding, from the scripts in tests/keys/, and key names.
//
// Commands: FEED "bytes" (at the current time), TICK ms (the clock moves on
// and the decoder is ticked), LATE ms (the clock moves on, no tick: a reader
// that was slow to run), MODE none|kitty|mok (the terminal encodes Alt
// unambiguously: kitty's keyboard protocol, modifyOtherKeys). Expectations: key CODE [SHIFT [NAME]] takes the
// next key, CODE as four hex digits from the PC's published key table,
// SHIFT in hex (by default 0), NAME the key's name, checked as well;
// char U+XXXX [SHIFT] takes a character beyond ASCII (the key KIN_CHAR);
// nokey; timeout ms (-1: nothing pending). Keys left over at the end of a
// case are a failure.
//
// Every case runs once as written and once for every point at which one of
// its FEEDs can be cut in two (both halves at the same time): a sequence cut
// across reads must decode the same.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/console/key_names.h"
#include "platform/console/keyboard.h"
#include "platform/console/keys_in.h"
#include "platform/console/text.h"
#include "script.h"

using namespace tl;
using tl::test::ScriptCase;
using tl::test::ScriptLine;

namespace {

std::string show(KeyEvent e)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04X %02X (%s)", e.code, e.shift, key_name(e.code).c_str());
    if (e.code == KIN_CHAR)
        std::snprintf(buf, sizeof buf, "U+%04X %02X", static_cast<unsigned>(e.ch), e.shift);
    return buf;
}

bool is_hex4(const std::string& s)
{
    return s.size() == 4 && s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// Runs one case; with feed >= 0, that FEED is cut at byte `cut`. Returns
// the failures, each with its line.
std::vector<std::string> run_case(const ScriptCase& cs, int feed, size_t cut)
{
    std::vector<std::string> fails;
    auto fail = [&](const ScriptLine& l, const std::string& what) {
        fails.push_back("line " + std::to_string(l.lineno) + ": " + what);
    };
    KeyIn k;
    kin_reset(k);
    int64_t now = 0;
    int feeds = 0;
    for (const ScriptLine& l : cs.lines) {
        if (l.cmd == "FEED") {
            const std::string& s = l.args.at(0);
            const auto* p = reinterpret_cast<const uint8_t*>(s.data());
            if (feeds++ == feed) {
                kin_feed(k, p, cut, now);
                kin_feed(k, p + cut, s.size() - cut, now);
            } else {
                kin_feed(k, p, s.size(), now);
            }
        } else if (l.cmd == "TICK") {
            now += std::stoi(l.args.at(0));
            kin_tick(k, now);
        } else if (l.cmd == "MODE") {
            // The encoding the terminal was asked for: none, kitty, mok.
            const std::string& m = l.args.at(0);
            k.esc_alone = m != "none";
            k.esc_now = m == "mok";
        } else if (l.cmd == "LATE") {
            now += std::stoi(l.args.at(0));
        } else if (l.cmd == "key") {
            // The code is written out from the published table, never looked
            // up by name: a name taken from the decoder's own table would
            // agree with any fault in it.
            const std::string& want = l.args.at(0);
            if (!is_hex4(want)) {
                fail(l, "write the key as four hex digits, not " + want);
                continue;
            }
            int code = std::stoi(want, nullptr, 16);
            int shift = l.args.size() > 1 ? std::stoi(l.args[1], nullptr, 16) : 0;
            if (l.args.size() > 2 && key_name(static_cast<uint16_t>(code)) != l.args[2])
                fail(l, want + " is named " + key_name(static_cast<uint16_t>(code)) + ", not " + l.args[2]);
            KeyEvent got;
            KeyEvent exp{static_cast<uint16_t>(code), static_cast<uint8_t>(shift)};
            if (!kin_pop(k, &got))
                fail(l, "expected " + show(exp) + ", got no key");
            else if (got.code != exp.code || got.shift != exp.shift)
                fail(l, "expected " + show(exp) + ", got " + show(got));
        } else if (l.cmd == "char") {
            const std::string& want = l.args.at(0);
            KeyEvent exp{KIN_CHAR, 0, static_cast<char32_t>(std::stoul(want.substr(2), nullptr, 16))};
            if (l.args.size() > 1)
                exp.shift = static_cast<uint8_t>(std::stoi(l.args[1], nullptr, 16));
            KeyEvent got;
            if (want.rfind("U+", 0) != 0)
                fail(l, "char wants U+XXXX");
            else if (!kin_pop(k, &got))
                fail(l, "expected " + show(exp) + ", got no key");
            else if (got.code != exp.code || got.shift != exp.shift || got.ch != exp.ch)
                fail(l, "expected " + show(exp) + ", got " + show(got));
        } else if (l.cmd == "nokey") {
            KeyEvent got;
            if (kin_pop(k, &got))
                fail(l, "expected no key, got " + show(got));
        } else if (l.cmd == "timeout") {
            int t = kin_timeout(k, now);
            if (t != std::stoi(l.args.at(0)))
                fail(l, "timeout is " + std::to_string(t));
        } else {
            fail(l, "unknown command " + l.cmd);
        }
    }
    KeyEvent got;
    while (kin_pop(k, &got))
        fails.push_back("left over: " + show(got));
    return fails;
}

}  // namespace

TEST(KeyScripts, EveryCaseWholeAndSplitAtEveryPoint)
{
    namespace fs = std::filesystem;
    std::set<fs::path> files;
    for (const auto& e : fs::directory_iterator(fs::path(TL_TEST_DIR) / "keys"))
        if (e.path().extension() == ".test")
            files.insert(e.path());
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) {
        for (const ScriptCase& cs : tl::test::script_load(path.string())) {
            SCOPED_TRACE(path.filename().string() + ":" + std::to_string(cs.lineno) + ": " + cs.title);
            for (const auto& f : run_case(cs, -1, 0))
                ADD_FAILURE() << f;
            int feed = 0;
            for (const ScriptLine& l : cs.lines) {
                if (l.cmd != "FEED")
                    continue;
                for (size_t cut = 1; cut < l.args.at(0).size(); ++cut)
                    for (const auto& f : run_case(cs, feed, cut))
                        ADD_FAILURE() << "FEED at line " << l.lineno << " cut after byte " << cut << ": " << f;
                ++feed;
            }
        }
    }
}

// The names the program's messages and its tests rely on, with the codes
// written out as the BIOS gives them: the names and keycodes.h are both
// checked against them.
// clang-format off
TEST(KeyNames, KnownNamesAndCodes)
{
    struct Case {
        const char* name;
        uint16_t code;
        uint8_t shift;
    };
    const Case cases[] = {
        {"Ctrl-PgUp", 0x8400, KIN_CTRL}, {"Ctrl-PgDn", 0x7600, KIN_CTRL},
        {"Alt-X", 0x2D00, KIN_ALT},      {"Alt-R", 0x1300, KIN_ALT},
        {"Shift-F5", 0x5800, KIN_LSHIFT}, {"F1", 0x3B00, 0},
        {"F12", 0x8600, 0},              {"Alt-F10", 0x7100, KIN_ALT},
        {"Ctrl-Enter", 0x1C0A, KIN_CTRL}, {"Enter", 0x1C0D, 0},
        {"Esc", 0x011B, 0},              {"Shift-Tab", 0x0F00, KIN_LSHIFT},
        {"Ctrl-Left", 0x7300, KIN_CTRL},  {"Ctrl-S", 0x1F13, KIN_CTRL},
        {"Alt-1", 0x7800, KIN_ALT},      {"Alt-0", 0x8100, KIN_ALT},
        {"a", 0x1E61, 0},                {"A", 0x1E41, KIN_LSHIFT},
        {"0", 0x0B30, 0},                {"/", 0x352F, 0},
        {"\\", 0x2B5C, 0},               {"?", 0x353F, KIN_LSHIFT},
        {"Space", 0x3920, 0},            {"Pad7", 0x4737, 0},
        {"00C3h", 0x00C3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(key_code(c.name), c.code);
        EXPECT_EQ(key_name(c.code), c.name);
        EXPECT_EQ(key_name_shift(c.code), c.shift);
    }
}
// clang-format on

TEST(KeyNames, EveryCodeRoundTrips)
{
    for (int code = 0; code <= 0xFFFF; ++code) {
        std::string n = key_name(static_cast<uint16_t>(code));
        ASSERT_EQ(key_code(n), code) << n;
    }
}

TEST(KeyNames, UnknownNamesAreRefused)
{
    for (const char* n : {"", "Ctrl-", "ctrl-pgup", "F13", "Hyper-A", "12345h", "00G0h", "\x01", " "})
        EXPECT_EQ(key_code(n), -1) << n;
}

// bioskey(0) over a real file descriptor, with the real clock deciding a
// lone ESC.
TEST(KeyboardFd, KeysThroughAPipe)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    kbd_attach(fds[0]);
    auto put = [&](const char* s) { ASSERT_EQ(write(fds[1], s, strlen(s)), static_cast<ssize_t>(strlen(s))); };

    put("\x1b[5;5~a");
    EXPECT_NE(bioskey(1), 0);
    EXPECT_EQ(bioskey(0), 0x8400);
    EXPECT_EQ(bioskey(2), KIN_CTRL);
    EXPECT_EQ(bioskey(0), 0x1E61);
    EXPECT_EQ(bioskey(2), 0);

    put("\x1b");
    EXPECT_EQ(bioskey(0), 0x011B);

    put("\x1b[200~\x1b[A\x1b[201~\x1bx");
    EXPECT_EQ(bioskey(0), 0x011B);
    EXPECT_EQ(bioskey(0), 0x1A5B);
    EXPECT_EQ(bioskey(0), 0x1E41);
    EXPECT_EQ(bioskey(0), 0x2D00);
    EXPECT_EQ(bioskey(2), KIN_ALT);
    EXPECT_EQ(kbd_char(), 0u);

    // A character beyond ASCII is one key carrying it, also cut across writes.
    put("\xc3\xa9\xe6");
    EXPECT_EQ(bioskey(0), KIN_CHAR);
    EXPECT_EQ(kbd_char(), U'\u00e9');
    put("\x97\xa5q");
    EXPECT_EQ(bioskey(0), KIN_CHAR);
    EXPECT_EQ(kbd_char(), U'\u65e5');
    EXPECT_EQ(bioskey(0), 0x1071);
    EXPECT_EQ(kbd_char(), U'q');

    // The terminal gone: Esc ends whatever waits for a key.
    close(fds[1]);
    EXPECT_EQ(bioskey(0), 0x011B);
    kbd_attach(-1);
    close(fds[0]);
}

// A resize reaches only the wait that asks for it, once, however it comes:
// before the wait, during it, or while another wait had the keyboard. A
// wake-up that is not a resize must not keep the wait spinning.
namespace {
int kr_wake[2] = {-1, -1};
std::atomic<bool> kr_flag = false;
int kr_asked = 0;
bool kr_resized()
{
    ++kr_asked;
    char junk[16];
    while (read(kr_wake[0], junk, sizeof junk) > 0) {
    }
    return kr_flag.exchange(false);
}
}  // namespace

TEST(KeyboardFd, AResizeEndsOnlyTheWaitThatTakesIt)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(pipe2(kr_wake, O_NONBLOCK), 0);
    kbd_attach(fds[0]);
    kbd_set_resize(kr_wake[0], kr_resized);
    auto put = [](int fd, const char* s) { ASSERT_EQ(write(fd, s, strlen(s)), static_cast<ssize_t>(strlen(s))); };

    // Before the wait, a key waiting too: the resize first, then the key.
    kr_flag = true;
    put(kr_wake[1], "w");
    put(fds[1], "a");
    EXPECT_EQ(kbd_key_or_resize(), KBD_RESIZE);
    EXPECT_EQ(kbd_key_or_resize(), 0x1E61);

    // Another wait (a prompt) gets its key; the resize waits for the window.
    kr_flag = true;
    put(kr_wake[1], "w");
    put(fds[1], "b");
    EXPECT_EQ(bioskey(0), 0x3062);
    EXPECT_TRUE(kr_flag);
    EXPECT_EQ(kbd_key_or_resize(), KBD_RESIZE);
    EXPECT_FALSE(kr_flag);

    // During the wait, no key at all (one comes much later, in case).
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kr_flag = true;
        put(kr_wake[1], "w");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        put(fds[1], "z");
    });
    EXPECT_EQ(kbd_key_or_resize(), KBD_RESIZE);
    late.join();
    EXPECT_EQ(bioskey(0), 0x2C7A);

    // A wake-up that is no resize: the wait goes on to the key, asking once
    // or twice, not on every turn.
    kr_asked = 0;
    put(kr_wake[1], "w");
    std::thread key([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        put(fds[1], "c");
    });
    EXPECT_EQ(kbd_key_or_resize(), 0x2E63);
    key.join();
    EXPECT_LE(kr_asked, 3);

    kbd_set_resize(-1, nullptr);
    kbd_attach(-1);
    for (int fd : {fds[0], fds[1], kr_wake[0], kr_wake[1]})
        close(fd);
}

// What the window did not take goes on to the program underneath: the keys
// after the one taken, byte for byte, whatever else came between them. Fed
// whole and cut at every point.
TEST(KeyRest, BytesAfterTheKeysTakenAreGivenBackExactly)
{
    const struct {
        const char* what;
        std::string in;
        int take;  // keys popped before the rest is taken
        std::string rest;
    } cases[] = {
        {"Enter then typing", "\rabc", 1, "abc"},
        {"a cursor key after Enter", "\r\x1b[Ax", 1, "\x1b[Ax"},
        {"an Esc still waiting", "\r\x1b", 1, "\x1b"},
        {"a character of two bytes", "\r\xc3\xa9!", 1, "\xc3\xa9!"},
        {"a mouse report before the key goes with it", "\x1b[<0;5;5M\rq", 1, "q"},
        {"a mouse report after it stays", "\r\x1b[<0;5;5Mq", 1, "\x1b[<0;5;5Mq"},
        {"the rest of a paste, with its end", "\x1b[200~ab\rcd\x1b[201~", 3, "cd\x1b[201~"},
        {"nothing taken", "xy", 0, "xy"},
        {"everything taken", "\x1b[B\r", 2, ""},
        {"Alt and a letter", "\r\x1bq", 1, "\x1bq"},
    };
    for (const auto& c : cases) {
        for (size_t cut = 0; cut <= c.in.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << c.what << ", cut at " << cut);
            KeyIn k;
            const auto* p = reinterpret_cast<const uint8_t*>(c.in.data());
            kin_feed(k, p, cut, 0);
            kin_feed(k, p + cut, c.in.size() - cut, 1);
            KeyEvent e;
            int got = 0;
            while (got < c.take && kin_pop(k, &e))
                ++got;
            ASSERT_EQ(got, c.take);
            EXPECT_EQ(kin_take_rest(k), c.rest);
            EXPECT_FALSE(kin_pop(k, &e));
        }
    }
}

// The answers to the encoding queries, as kitty, xterm and tmux give them,
// taken out of whatever else the terminal sent meanwhile.
// clang-format off
TEST(KeyEncodings, AnswersAreTakenOutOfTheTyping)
{
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        bool kitty;
        int mok;
        bool done;
        std::string typed;
        KmEncoding use;
    } cases[] = {
        {"kitty", {"\033[?0u\033[?62;22c"}, true, -1, true, "", KmEncoding::Kitty},
        {"xterm", {"\033[>4;0m\033[?64;1;2;6;9;15;16;17;18;21;22;28c"}, false, 0, true, "", KmEncoding::ModifyOtherKeys},
        {"xterm, a program had set level 1", {"\033[>4;1m\033[?64c"}, false, 1, true, "", KmEncoding::ModifyOtherKeys},
        {"level left out", {"\033[>4m\033[?1;2c"}, false, 0, true, "", KmEncoding::ModifyOtherKeys},
        {"tmux: device attributes only", {"\033[?1;2c"}, false, -1, true, "", KmEncoding::None},
        {"typing around and between", {"a\033[?1u\033[Ab", "\033[?62c\033x"}, true, -1, true, "a\033[Ab\033x",
         KmEncoding::Kitty},
        {"cut inside an answer", {"\033[?6", "2;22", "c"}, false, -1, true, "", KmEncoding::None},
        {"cut after its ESC", {"q\033", "[?62c"}, false, -1, true, "q", KmEncoding::None},
        {"no answer yet", {"\033[>4;2"}, false, -1, false, "\033[>4;2", KmEncoding::None},
        {"both: kitty wins", {"\033[>4;0m\033[?5u\033[?62c"}, true, 0, true, "", KmEncoding::Kitty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KmAnswers a;
        std::string got;
        for (const std::string& r : c.reads) {
            got += r;
            km_take_answers(got, &a);
        }
        EXPECT_EQ(a.kitty, c.kitty);
        EXPECT_EQ(a.mok_level, c.mok);
        EXPECT_EQ(a.done, c.done);
        EXPECT_EQ(got, c.typed);
        EXPECT_EQ(km_choose(a), c.use);
    }
}
// clang-format on

// The whole exchange over pipes standing in for a terminal: the queries,
// the encoding turned on, Esc at once, and the terminal's own setting back.
TEST(KeyEncodings, TheTerminalIsAskedAndGivenItsOwnBack)
{
    struct Case {
        const char* name;
        const char* answers;
        KmEncoding use;
        const char* on;
        const char* off;
        const char* esc_then_d;
    } cases[] = {
        {"kitty", "x\033[?0u\033[?62;22c", KmEncoding::Kitty, "\033[>1u", "\033[<u", "\033[27ud"},
        {"xterm", "x\033[>4;1m\033[?64;1c", KmEncoding::ModifyOtherKeys, "\033[>4;2m", "\033[>4;1m", "\033d"},
        {"tmux", "x\033[?1;2c", KmEncoding::None, "", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        fcntl(out[0], F_SETFL, O_NONBLOCK);
        auto sent = [&] {
            std::string s;
            char buf[256];
            ssize_t n;
            while ((n = read(out[0], buf, sizeof buf)) > 0)
                s.append(buf, static_cast<size_t>(n));
            return s;
        };
        kbd_attach(in[0]);
        ASSERT_EQ(write(in[1], c.answers, strlen(c.answers)), static_cast<ssize_t>(strlen(c.answers)));
        EXPECT_EQ(kbd_keys_open(out[1]), c.use);
        EXPECT_EQ(sent(), std::string(KM_QUERY) + c.on);
        EXPECT_EQ(bioskey(0), 0x2D78) << "typed before the answers: kept";
        if (c.esc_then_d) {
            ASSERT_GT(write(in[1], c.esc_then_d, strlen(c.esc_then_d)), 0);
            EXPECT_EQ(bioskey(0), 0x011B);
            EXPECT_EQ(bioskey(0), 0x2064);
        }
        kbd_keys_close();
        EXPECT_EQ(sent(), c.off);
        // Once closed an ESC prefix is Alt again.
        ASSERT_GT(write(in[1], "\033d", 2), 0);
        EXPECT_EQ(bioskey(0), 0x2000);
        kbd_attach(-1);
        for (int fd : {in[0], in[1], out[0], out[1]})
            close(fd);
    }
}

// A terminal that answers nothing is waited for once, then never asked again.
TEST(KeyEncodings, ASilentTerminalIsAskedOnce)
{
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    kbd_attach(in[0]);
    EXPECT_EQ(kbd_keys_open(out[1], 30), KmEncoding::None);
    char buf[64];
    EXPECT_EQ(read(out[0], buf, sizeof buf), static_cast<ssize_t>(strlen(KM_QUERY)));
    EXPECT_EQ(kbd_keys_open(out[1], 30), KmEncoding::None);
    EXPECT_LT(read(out[0], buf, sizeof buf), 0) << "asked again";
    kbd_keys_close();
    kbd_attach(-1);
    for (int fd : {in[0], in[1], out[0], out[1]})
        close(fd);
}

// The width probe of test mode, over pipes: the terminal's cursor reports
// (as tmux 3.3a gives them: the family and the flag in 2 columns, the
// heart with selector 16 in 1, the umbrella with selector 15 in 2, a box
// drawing line in 1) set the
// widths the text model counts; the probe is made once a run.
TEST(KeyEncodings, TheProbeCountsClustersAsTheTerminalDrawsThem)
{
    const std::string family = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";
    const std::string heart = "\xe2\x9d\xa4\xef\xb8\x8f", umbrella = "\xe2\x98\x94\xef\xb8\x8e";
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    auto sent = [&] {
        std::string s;
        char buf[512];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0)
            s.append(buf, static_cast<size_t>(n));
        return s;
    };
    kbd_attach(in[0]);
    const char* answers = "\033[1;3R\033[1;3R\033[1;2R\033[1;3R\033[1;2R\033[?1;2c";
    ASSERT_GT(write(in[1], answers, strlen(answers)), 0);
    EXPECT_EQ(kbd_keys_open(out[1], 500, true), KmEncoding::None);
    std::string q = sent();
    EXPECT_NE(q.find(family + "\033[6n"), std::string::npos);
    EXPECT_EQ(q.substr(q.size() - strlen(KM_QUERY)), KM_QUERY) << "the device attributes come last";
    EXPECT_EQ(u8_columns(family), 2);
    EXPECT_TRUE(u8_cluster(family, 0).trusted);
    EXPECT_EQ(u8_columns(heart), 1);
    EXPECT_EQ(u8_columns(umbrella), 2);
    EXPECT_TRUE(u8_cluster(heart, 0).trusted);
    kbd_keys_close();
    ASSERT_GT(write(in[1], "\033[?1;2c", 7), 0);
    EXPECT_EQ(kbd_keys_open(out[1], 500, true), KmEncoding::None);
    EXPECT_EQ(sent(), KM_QUERY) << "probed once a run";
    kbd_keys_close();
    kbd_attach(-1);
    for (int fd : {in[0], in[1], out[0], out[1]})
        close(fd);
    EXPECT_TRUE(u8_cluster("\xe2\x94\x80", 0).trusted);
    for (U8Kind k : {U8_ZWJ, U8_FLAG, U8_VS16, U8_VS15, U8_AMBIG})
        u8_set_drawn_width(k, 0);
}
