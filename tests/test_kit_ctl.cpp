// The control socket: the private directory, the requests a copy answers,
// and what it refuses.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <string>

#include "platform/kit/ctl.h"
#include "platform/kit/kit.h"
#include "platform/kit/stuff.h"

using namespace tl;

namespace {

std::string scratch()
{
    char t[] = "/tmp/tlkitXXXXXX";
    return mkdtemp(t);
}

// Serves one request on fd in a child process, so the test can be the peer.
pid_t serve_once(int lfd)
{
    pid_t p = fork();
    if (p == 0) {
        pollfd pf{lfd, POLLIN, 0};
        poll(&pf, 1, 3000);
        ctl_serve_one(lfd, kit_answer);
        _exit(0);
    }
    return p;
}

std::string raw_exchange(const std::string& path, const std::string& bytes)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return "no connect";
    ssize_t w = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);  // a refusal may close first
    (void)w;
    shutdown(fd, SHUT_WR);
    char buf[256];
    std::string r;
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        r.append(buf, static_cast<size_t>(n));
    close(fd);
    return r;
}

}  // namespace

// A copy that takes the request and never answers (busy, stopped) is not
// taken for no copy at all: -R must not say it removed one.
TEST(KitCtl, ACopyThatDoesNotAnswerIsToldApartFromNone)
{
    const std::string d = scratch();
    setenv("XDG_RUNTIME_DIR", d.c_str(), 1);
    std::string path, err;
    int lfd = ctl_listen(&path, &err);
    ASSERT_GE(lfd, 0) << err;
    setenv(CTL_ENV, path.c_str(), 1);
    std::string reply;
    EXPECT_EQ(ctl_request("HOTKEY", &reply), -2);  // accepted by the backlog, never served
    uint16_t id = 0;
    EXPECT_EQ(TSCHECKRESIDENT("Typelark", &id), 0);
    EXPECT_TRUE(kit_unanswered());
    TSRELEASE(1);
    EXPECT_TRUE(kit_unanswered());
    close(lfd);
    unlink(path.c_str());

    // The same copy answering (the unanswered connections went with the
    // old socket).
    lfd = ctl_listen(&path, &err);
    ASSERT_GE(lfd, 0) << err;
    setenv(CTL_ENV, path.c_str(), 1);
    pid_t p = serve_once(lfd);
    EXPECT_EQ(TSCHECKRESIDENT("Typelark", &id), -1);
    EXPECT_FALSE(kit_unanswered());
    waitpid(p, nullptr, 0);
    p = serve_once(lfd);
    TSRELEASE(1);
    EXPECT_FALSE(kit_unanswered());
    waitpid(p, nullptr, 0);
    kit_reset();

    close(lfd);
    unlink(path.c_str());
    unsetenv(CTL_ENV);
    EXPECT_EQ(ctl_request("HOTKEY", &reply), -1);  // nobody there
    EXPECT_EQ(TSCHECKRESIDENT("Typelark", &id), 0);
    EXPECT_FALSE(kit_unanswered());
}

TEST(KitCtl, PrivateDirectoryIsCheckedNotTrusted)
{
    const std::string d = scratch();
    setenv("XDG_RUNTIME_DIR", d.c_str(), 1);
    std::string dir, err;
    ASSERT_TRUE(ctl_private_dir(&dir, &err)) << err;
    EXPECT_EQ(dir, d + "/typelark");
    struct stat s {};
    ASSERT_EQ(stat(dir.c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0700u);

    // Any right for the group or for others, each bit on its own.
    for (mode_t mode : {0740, 0720, 0710, 0704, 0702, 0701, 0755}) {
        ASSERT_EQ(chmod(dir.c_str(), mode), 0);
        EXPECT_FALSE(ctl_private_dir(&dir, &err)) << std::oct << mode;
        EXPECT_NE(err.find("others may open it"), std::string::npos) << std::oct << mode << ": " << err;
        dir = d + "/typelark";
    }
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    EXPECT_TRUE(ctl_private_dir(&dir, &err)) << err;

    // A link to a directory that would pass every other check: ours, 0700.
    const std::string real = d + "/real";
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    std::string e2;
    ASSERT_TRUE(ctl_dir_is_private(real, &e2)) << e2;
    rmdir(dir.c_str());
    ASSERT_EQ(symlink(real.c_str(), dir.c_str()), 0);
    EXPECT_FALSE(ctl_private_dir(&dir, &err));
    unlink(dir.c_str());
    rmdir(real.c_str());
    unsetenv("XDG_RUNTIME_DIR");
}

TEST(KitCtl, AnswersAndRefusals)
{
    kit_reset();
    uint16_t id = 0;
    unsetenv(CTL_ENV);
    // Nothing resident: 0, and the number this copy will get.
    EXPECT_EQ(TSCHECKRESIDENT("Typelark", &id), 0);
    EXPECT_EQ(id, 1);
    struct Case {
        const char* req;
        const char* reply;
    } cases[] = {
        {"CHECK 547970656c61726b", "OK 1 0"},  // "Typelark"
        {"CHECK 4f74686572546f6f", "NO"},      // another program
        {"CHECK 5479", "ERR"},
        {"HOTKEY", "OK 30"},
        {"RELEASE 2", "NO"},
        {"RELEASE x", "ERR"},
        {"RELEASE 1", "OK"},
        {"CHECK 547970656c61726b", "OK 1 1"},  // waiting to be released
        {"HOTKEY", "OK -"},
        {"RESTART 1", "OK"},
        {"CHECK 547970656c61726b", "OK 1 0"},
        {"RESTART 999", "ERR"},
        {"", "ERR"},
        {"DROP TABLES", "ERR"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kit_answer(c.req), c.reply) << c.req;
}

// DESCRIBE: what the program says of itself, as one line; a control in it
// would end the reply or act on the asking terminal.
std::string described;
std::string describe_it() { return described; }

TEST(KitCtl, DescribeIsOneLineOfTheProgramsText)
{
    kit_set_describe(nullptr);
    kit_reset();
    EXPECT_EQ(kit_answer("DESCRIBE"), "NO");
    kit_set_describe(describe_it);
    const struct {
        std::string text, reply;
    } cases[] = {
        {"8 31 Alt-S /home/u/notes.dat", "OK 8 31 Alt-S /home/u/notes.dat"},
        {"10 30 Alt-Left-Shift-A /a b/c\nd\x1b[2J\x7f", "OK 10 30 Alt-Left-Shift-A /a b/c?d?[2J?"},
        {"", "OK "},
        {std::string(CTL_MAX_REPLY + 10, 'x'), "OK " + std::string(CTL_MAX_REPLY - 3, 'x')},
    };
    for (const auto& c : cases) {
        described = c.text;
        EXPECT_EQ(kit_answer("DESCRIBE"), c.reply);
    }
    EXPECT_EQ(kit_answer("DESCRIBE x"), "ERR");
    kit_set_describe(nullptr);
}

TEST(KitCtl, OverTheSocket)
{
    kit_reset();
    const std::string d = scratch();
    setenv("XDG_RUNTIME_DIR", d.c_str(), 1);
    std::string path, err;
    int lfd = ctl_listen(&path, &err);
    ASSERT_GE(lfd, 0) << err;
    setenv(CTL_ENV, path.c_str(), 1);

    // The operations of a second start, against this "resident" copy.
    pid_t p = serve_once(lfd);
    uint16_t id = 0;
    EXPECT_EQ(TSCHECKRESIDENT("Typelark", &id), -1);
    EXPECT_EQ(id, 1);
    waitpid(p, nullptr, 0);

    p = serve_once(lfd);
    EXPECT_EQ(TSCHECKHOTKEY(0x1E), -1);
    waitpid(p, nullptr, 0);

    // A line that is too long, or two lines, is refused.
    p = serve_once(lfd);
    EXPECT_EQ(raw_exchange(path, std::string(500, 'A') + "\n"), "ERR\n");
    waitpid(p, nullptr, 0);
    p = serve_once(lfd);
    EXPECT_EQ(raw_exchange(path, "HOTKEY\nHOTKEY\n"), "ERR\n");
    waitpid(p, nullptr, 0);

    // A socket outside a private directory is not spoken to.
    setenv(CTL_ENV, "/tmp/../tmp/not-a-socket", 1);
    EXPECT_EQ(TSCHECKRESIDENT("Typelark", &id), 0);

    close(lfd);
    unlink(path.c_str());
    unsetenv(CTL_ENV);
    unsetenv("XDG_RUNTIME_DIR");
}

// A signal during the wait leaves EINTR in errno; a copy that then closes
// without an answer must still end the wait, not leave the caller spinning.
TEST(KitCtl, ACopyThatClosesWithoutAnswerEndsTheWait)
{
    const std::string d = scratch();
    setenv("XDG_RUNTIME_DIR", d.c_str(), 1);
    std::string path, err;
    int lfd = ctl_listen(&path, &err);
    ASSERT_GE(lfd, 0) << err;
    pid_t srv = fork();
    if (srv == 0) {
        pollfd pf{lfd, POLLIN, 0};
        poll(&pf, 1, 3000);
        int c = accept(lfd, nullptr, nullptr);
        pf = {c, POLLIN, 0};
        char buf[64];
        ssize_t n = 0;
        while (poll(&pf, 1, 3000) > 0 && (n = read(c, buf, sizeof buf)) > 0 &&
               memchr(buf, '\n', static_cast<size_t>(n)) == nullptr) {
        }
        close(c);
        _exit(0);
    }
    pid_t cli = fork();
    if (cli == 0) {
        alarm(5);
        std::string reply;
        errno = EINTR;
        _exit(ctl_request_at(path, "HOTKEY", &reply) == -2 ? 0 : 1);
    }
    int st = 0;
    waitpid(cli, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
    waitpid(srv, nullptr, 0);
    close(lfd);
    unlink(path.c_str());
    unsetenv("XDG_RUNTIME_DIR");
}

TEST(KitCtl, PeerOfAnotherUserIsTurnedAway)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    kit_reset();
    const std::string d = scratch();
    setenv("XDG_RUNTIME_DIR", d.c_str(), 1);
    std::string path, err;
    int lfd = ctl_listen(&path, &err);
    ASSERT_GE(lfd, 0) << err;
    chmod(d.c_str(), 0755);
    chmod((d + "/typelark").c_str(), 0777);  // let the other user reach it
    chmod(path.c_str(), 0777);
    pid_t p = serve_once(lfd);
    pid_t q = fork();
    if (q == 0) {
        if (setuid(65534) != 0)
            _exit(2);
        std::string r = raw_exchange(path, "HOTKEY\n");
        _exit(r.empty() ? 0 : r == "no connect" ? 3 : 1);
    }
    int st = 0;
    waitpid(q, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_NE(WEXITSTATUS(st), 3) << "the stranger could not even connect";
    EXPECT_EQ(WEXITSTATUS(st), 0) << "the stranger got an answer";
    waitpid(p, nullptr, 0);
    close(lfd);
    unsetenv("XDG_RUNTIME_DIR");
}

TEST(KitStuff, QueueTakesWholeTextsOnly)
{
    stuff_reset();
    EXPECT_FALSE(stuff_push("", 0));
    std::string line(127, 'x');
    EXPECT_TRUE(stuff_push(line.data(), line.size()));
    std::string big(STUFF_CAP, 'y');
    EXPECT_FALSE(stuff_push(big.data(), big.size()));
    EXPECT_EQ(stuff_waiting(), 127u);
    stuff_reset();
    // Test mode: no resident kit, the text is kept for printing.
    kit_reset();
    EXPECT_EQ(TSSTUFFKEYBOARD(0, "ab\r", 3), 0);
    EXPECT_EQ(kit_take_test_typed(), "ab\r");
    EXPECT_EQ(kit_take_test_typed(), "");
}

#include <pty.h>
#include <termios.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

TEST(KitStuff, EachKeyWaitsUntilThePreviousOneWasRead)
{
    int m = -1, s = -1;
    ASSERT_EQ(openpty(&m, &s, nullptr, nullptr, nullptr), 0);
    termios t{};
    tcgetattr(s, &t);
    cfmakeraw(&t);
    tcsetattr(s, TCSANOW, &t);
    stuff_reset();
    const std::string text = "abcdefgh\r";
    ASSERT_TRUE(stuff_push(text.data(), text.size()));
    auto now_us = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    int queued = 0;
    auto pump_for = [&](int64_t us) {
        auto until = now_us() + us;
        while (now_us() < until) {
            size_t before = stuff_waiting();
            stuff_pump(m, s, now_us());
            // A key handed over is given time to arrive, however busy the
            // machine: the rule is then exact, one unread key at most.
            if (stuff_waiting() < before) {
                auto by = now_us() + 1000000;
                while ((ioctl(s, FIONREAD, &queued), queued) == 0 && now_us() < by)
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    };
    // Nobody reads: one key is handed over and the rest wait. The first
    // goes at once, but a busy machine may not run us for a while.
    for (auto by = now_us() + 10000000; stuff_waiting() == text.size() && now_us() < by;)
        pump_for(1000);
    pump_for(30000);
    ioctl(s, FIONREAD, &queued);
    EXPECT_EQ(queued, 1);
    EXPECT_EQ(stuff_waiting(), text.size() - 1);
    // Reading, everything comes, in order.
    std::string got;
    auto until = now_us() + 10000000;
    while (got.size() < text.size() && now_us() < until) {
        stuff_pump(m, s, now_us());
        char buf[16];
        ioctl(s, FIONREAD, &queued);
        if (queued > 0) {
            ssize_t n = read(s, buf, sizeof buf);
            if (n > 0)
                got.append(buf, static_cast<size_t>(n));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    EXPECT_EQ(got, text);
    EXPECT_EQ(stuff_waiting(), 0u);
    close(m);
    close(s);
}

namespace {

// A socket file at path: listening (a live copy) or not (a dead one).
int make_socket(const std::string& path, bool listening)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return -1;
    if (listening) {
        listen(fd, 1);
        return fd;
    }
    close(fd);
    return -2;
}

bool exists(const std::string& p)
{
    struct stat s {};
    return lstat(p.c_str(), &s) == 0;
}

}  // namespace

// A copy killed with SIGKILL leaves its socket; the next copy removes it,
// and only it: a live copy's socket and other files stay.
TEST(KitCtl, SocketsOfDeadCopiesAreRemovedAtStart)
{
    const std::string d = scratch();
    setenv("XDG_RUNTIME_DIR", d.c_str(), 1);
    const std::string dir = d + "/typelark";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(make_socket(dir + "/kit.4000001", false), -2);
    const int live = make_socket(dir + "/kit.4000002", true);
    ASSERT_GE(live, 0);
    ASSERT_EQ(make_socket(dir + "/other", false), -2);
    std::string path, err;
    const int lfd = ctl_listen(&path, &err);
    ASSERT_GE(lfd, 0) << err;
    EXPECT_FALSE(exists(dir + "/kit.4000001"));
    EXPECT_TRUE(exists(dir + "/kit.4000002"));
    EXPECT_TRUE(exists(dir + "/other"));
    EXPECT_TRUE(exists(path));
    close(lfd);
    close(live);
    unsetenv("XDG_RUNTIME_DIR");
}

// The shared directory cannot be used: a private one of the copy's own,
// which clients trust as they trust the shared one.
TEST(KitCtl, TakenOrTooLongDirectoryGivesAPrivateOne)
{
    const std::string uid = std::to_string(getuid());
    struct Case {
        const char* what;
        bool long_xdg;
        int make;  // 0: nothing there, 1: mode 0777, 2: another user's, 3: a symbolic link
        bool own;
    } cases[] = {
        {"runtime directory too long: the shared one", true, 0, false},
        {"shared directory open to others", false, 1, true},
        {"shared directory of another user", false, 2, true},
        {"shared directory a symbolic link", false, 3, true},
    };
    for (const Case& c : cases) {
        if (c.make == 2 && geteuid() != 0) {
            std::printf("another user's directory needs root to make; not checked\n");
            continue;
        }
        const std::string tmp = scratch();
        setenv("TMPDIR", tmp.c_str(), 1);
        if (c.long_xdg)
            setenv("XDG_RUNTIME_DIR", (tmp + "/" + std::string(110, 'x')).c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        const std::string shared = tmp + "/typelark-" + uid;
        if (c.make == 1) {
            ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
            ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
        } else if (c.make == 2) {
            ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
            ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);
        } else if (c.make == 3) {
            ASSERT_EQ(symlink(tmp.c_str(), shared.c_str()), 0);
        }
        std::string path, err, own;
        const int lfd = ctl_listen(&path, &err, &own);
        ASSERT_GE(lfd, 0) << c.what << ": " << err;
        EXPECT_EQ(!own.empty(), c.own) << c.what;
        const std::string dir = path.substr(0, path.rfind('/'));
        if (c.own) {
            EXPECT_EQ(dir, own) << c.what;
            EXPECT_EQ(dir.rfind(shared + "-", 0), 0u) << c.what << ": " << dir;
        } else {
            EXPECT_EQ(dir, shared) << c.what;
        }
        std::string e2;
        EXPECT_TRUE(ctl_dir_is_private(dir, &e2)) << c.what << ": " << e2;
        pid_t p = fork();
        if (p == 0) {
            pollfd pf{lfd, POLLIN, 0};
            poll(&pf, 1, 3000);
            ctl_serve_one(lfd, [](std::string_view) { return std::string("PONG"); });
            _exit(0);
        }
        std::string reply;
        EXPECT_EQ(ctl_request_at(path, "PING", &reply), 0) << c.what;
        EXPECT_EQ(reply, "PONG") << c.what;
        waitpid(p, nullptr, 0);
        close(lfd);
        unlink(path.c_str());
        if (!own.empty())
            rmdir(own.c_str());
        std::string cmd = "rm -rf '" + tmp + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    unsetenv("TMPDIR");
    unsetenv("XDG_RUNTIME_DIR");
}

namespace {

int connect_to(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string echo_answer(std::string_view r) { return "GOT " + std::string(r); }

// One round of the relay's serving: what is ready now, never a wait.
void serve_round(CtlServer& s, int lfd, int64_t now)
{
    ctl_accept(s, lfd, now);
    pollfd pfd[CTL_CLIENTS];
    const int n = ctl_fds(s, pfd);
    poll(pfd, static_cast<nfds_t>(n), 0);
    ctl_serve(s, pfd, n, echo_answer, now);
}

std::string read_reply(int fd)
{
    std::string r;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        r.append(buf, static_cast<size_t>(n));
    return r;
}

}  // namespace

// Requests are served a round at a time as their bytes come, so a client
// that sends slowly or not at all never holds the server up; each request
// ends by its deadline.
TEST(KitCtl, RequestsServedWithoutWaiting)
{
    const std::string d = scratch();
    setenv("XDG_RUNTIME_DIR", d.c_str(), 1);
    std::string path, err;
    const int lfd = ctl_listen(&path, &err);
    ASSERT_GE(lfd, 0) << err;
    struct {
        const char* what;
        std::vector<std::string> pieces;  // sent one per round
        bool close_after;
        int64_t last_round_at;  // ms after the first
        const char* reply;
    } cases[] = {
        {"whole line", {"HOTKEY\n"}, false, 0, "GOT HOTKEY\n"},
        {"one byte a round", {"H", "O", "T", "\n"}, false, 30, "GOT HOT\n"},
        {"stops sending: ERR at its deadline", {"HOT"}, false, CTL_REQUEST_MS, "ERR\n"},
        {"cut off", {"HOT"}, true, 0, "ERR\n"},
        {"nothing, then gone: no reply", {""}, true, 0, ""},
        {"two lines", {"A\nB\n"}, false, 0, "ERR\n"},
        {"too long", {std::string(CTL_MAX_LINE + 1, 'x')}, false, 0, "ERR\n"},
    };
    for (auto& c : cases) {
        CtlServer s;
        const int fd = connect_to(path);
        ASSERT_GE(fd, 0);
        int64_t now = 1000;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            ssize_t w = send(fd, c.pieces[i].data(), c.pieces[i].size(), MSG_NOSIGNAL);
            (void)w;
            if (i + 1 == c.pieces.size() && c.close_after)
                shutdown(fd, SHUT_WR);
            usleep(2000);
            if (i + 1 < c.pieces.size()) {
                serve_round(s, lfd, now);
                std::array<pollfd, CTL_CLIENTS> open_now{};
                EXPECT_EQ(ctl_fds(s, open_now.data()), 1) << c.what << ": still open after piece " << i;
                now += 10;
            }
        }
        serve_round(s, lfd, now);
        if (c.last_round_at > 0)
            serve_round(s, lfd, 1000 + c.last_round_at);
        EXPECT_EQ(ctl_timeout(s, now), -1) << c.what << ": nothing left open";
        shutdown(fd, SHUT_WR);
        EXPECT_EQ(read_reply(fd), c.reply) << c.what;
        close(fd);
        ctl_close_all(s);
    }
    close(lfd);
    unlink(path.c_str());
    unsetenv("XDG_RUNTIME_DIR");
}

// A character beyond ASCII is one key: its bytes reach the child together,
// never half of them before the child has read the key before.
TEST(KitStuff, EachKeyIsAWholeCharacter)
{
    int m = -1, s = -1;
    ASSERT_EQ(openpty(&m, &s, nullptr, nullptr, nullptr), 0);
    termios t{};
    tcgetattr(s, &t);
    cfmakeraw(&t);
    tcsetattr(s, TCSANOW, &t);
    stuff_reset();
    // é, 日, an emoji, a byte that is not UTF-8, then ASCII.
    const std::vector<std::string> keys = {"\xc3\xa9", "\xe6\x97\xa5", "\xf0\x9f\x98\x80", "\xb3", "z"};
    std::string text;
    for (const auto& k : keys)
        text += k;
    ASSERT_TRUE(stuff_push(text.data(), text.size()));
    auto now_us = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    std::set<size_t> bounds = {0};
    size_t at = 0;
    for (const auto& k : keys)
        bounds.insert(at += k.size());
    std::string got;
    auto until = now_us() + 10000000;
    while (got.size() < text.size() && now_us() < until) {
        // Nobody reads for a while, then whatever waits is read: it always
        // ends between two characters.
        auto idle = now_us() + 5000;
        while (now_us() < idle) {
            stuff_pump(m, s, now_us());
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        char buf[16];
        int queued = 0;
        ioctl(s, FIONREAD, &queued);
        if (queued == 0)
            continue;
        ssize_t n = read(s, buf, sizeof buf);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<size_t>(n));
        EXPECT_EQ(bounds.count(got.size()), 1u) << "half a character: " << testing::PrintToString(got);
    }
    EXPECT_EQ(got, text);
    EXPECT_EQ(stuff_waiting(), 0u);
    close(m);
    close(s);
}

namespace {

// The relay's part, as in its loop: pump, then sleep until the program
// reads, answers or the pump's time comes; the answer is taken away.
void pump_until_done(int m, int s, int64_t limit_us)
{
    auto now_us = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    for (int64_t until = now_us() + limit_us; stuff_waiting() > 0 && now_us() < until;) {
        int64_t wait = stuff_pump(m, s, now_us());
        pollfd p[2] = {{m, POLLIN, 0}, {stuff_wake_fd(), POLLIN, 0}};
        int n = p[1].fd >= 0 ? 2 : 1;
        if (poll(p, static_cast<nfds_t>(n), wait < 0 ? 10 : static_cast<int>((wait + 999) / 1000)) > 0 &&
            (p[0].revents & POLLIN)) {
            char junk[256];
            if (read(m, junk, sizeof junk) > 0)
                stuff_note_output();
        }
    }
}

enum class Mode { raw, cooked, raw_echo };

// A reader on the slave in a child process, in raw or cooked mode, that
// sleeps a little before each read; what each read brought is written to
// `report` as lines of hex, after the count of bytes its queue held just
// before. Given `busy_ms`, it first reads nothing until a key has waited
// that long, printing a dot each millisecond in raw mode.
pid_t slow_reader(int s, Mode mode, size_t total, int report, int busy_ms = 0)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    termios t{};
    tcgetattr(s, &t);
    if (mode == Mode::cooked) {
        t.c_lflag |= ICANON | ECHO;
    } else {
        cfmakeraw(&t);
        if (mode == Mode::raw_echo)
            t.c_lflag |= ECHO;
    }
    tcsetattr(s, TCSANOW, &t);
    for (int waited = 0, i = 0; waited < busy_ms && i < 10000; ++i) {
        if (mode == Mode::raw) {
            ssize_t ignored = write(s, ".", 1);
            (void)ignored;
        }
        usleep(1000);
        int queued = 0;
        ioctl(s, FIONREAD, &queued);
        waited += queued > 0;
    }
    unsigned seed = 7;
    std::string log;
    for (size_t got = 0; got < total;) {
        usleep(rand_r(&seed) % 3000);
        int waiting = 0;
        ioctl(s, FIONREAD, &waiting);
        char buf[256];
        ssize_t n = read(s, buf, sizeof buf);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
        log += std::to_string(waiting) + ':';
        static const char hex[] = "0123456789abcdef";
        for (ssize_t i = 0; i < n; ++i) {
            log += hex[static_cast<unsigned char>(buf[i]) >> 4];
            log += hex[buf[i] & 15];
        }
        log += '\n';
    }
    ssize_t ignored = write(report, log.data(), log.size());
    (void)ignored;
    _exit(0);
}

// What each read brought; in `waiting`, what the queue held before it.
// Until the reader's mode is set: a key that came before would be taken in
// the mode before (a CR read as a LF).
void wait_for_mode(int s, Mode mode)
{
    for (int i = 0; i < 5000; ++i) {
        termios t{};
        tcgetattr(s, &t);
        if (((t.c_lflag & ICANON) != 0) == (mode == Mode::cooked))
            return;
        usleep(1000);
    }
}

std::vector<std::string> read_report(int fd, std::vector<int>* waiting = nullptr)
{
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        all.append(buf, static_cast<size_t>(n));
    std::vector<std::string> reads;
    for (size_t from = 0, nl; (nl = all.find('\n', from)) != std::string::npos; from = nl + 1) {
        std::string bytes;
        size_t colon = all.find(':', from);
        if (waiting)
            waiting->push_back(std::stoi(all.substr(from, colon - from)));
        for (size_t i = colon + 1; i + 1 < nl; i += 2)
            bytes += static_cast<char>(std::stoi(all.substr(i, 2), nullptr, 16));
        reads.push_back(bytes);
    }
    return reads;
}

}  // namespace

// Into a program that reads slowly, raw and cooked: every key arrives, in
// order; raw, each read finds exactly one key waiting, since the next is
// handed over only once the program has read the one before.
TEST(KitStuff, ASlowReaderGetsEveryKeyInOrderOneAtATime)
{
    const std::string text = "typed \xc3\xa9 slowly \xe6\x97\xa5 into a reader\r";
    for (bool raw : {true, false}) {
        int m = -1, s = -1;
        ASSERT_EQ(openpty(&m, &s, nullptr, nullptr, nullptr), 0);
        int rep[2];
        ASSERT_EQ(pipe(rep), 0);
        stuff_reset();
        pid_t pid = slow_reader(s, raw ? Mode::raw : Mode::cooked, text.size(), rep[1]);
        close(rep[1]);
        wait_for_mode(s, raw ? Mode::raw : Mode::cooked);
        ASSERT_TRUE(stuff_push(text.data(), text.size()));
        pump_until_done(m, s, 20'000'000);
        int status = 0;
        waitpid(pid, &status, 0);
        std::vector<std::string> reads = read_report(rep[0]);
        close(rep[0]);
        std::string got;
        for (const std::string& r : reads)
            got += r;
        // Cooked, the line discipline hands over the line with a LF.
        EXPECT_EQ(got, raw ? text : text.substr(0, text.size() - 1) + "\n") << (raw ? "raw" : "cooked");
        if (raw) {
            std::vector<std::string> keys = {"t", "y", "p", "e", "d", " ", "\xc3\xa9"};
            ASSERT_GE(reads.size(), keys.size());
            for (size_t i = 0; i < keys.size(); ++i)
                EXPECT_EQ(reads[i], keys[i]) << "read " << i;
            EXPECT_EQ(reads.size(), 31u) << "one key a read";
        }
        close(m);
        close(s);
    }
}

// A program busy with something else, reading nothing for a while, may
// still answer: it prints, or the terminal echoes what it has not read.
// Neither is a sign of a key taken, and the key itself waiting in the queue
// says it is not: when the program comes back, one key waits (cooked, one
// line, here a lone Enter), and each read after finds one, with nothing
// typed behind it.
TEST(KitStuff, ABusyProgramFindsOneKeyWaitingWhenItComesBack)
{
    const std::string text = "\rab\r";
    const struct {
        Mode mode;
        const char* name;
        std::vector<std::string> reads;
    } cases[] = {
        {Mode::raw, "printing", {"\r", "a", "b", "\r"}},
        {Mode::raw_echo, "echoing", {"\r", "a", "b", "\r"}},
        {Mode::cooked, "cooked", {"\n", "ab\n"}},
    };
    for (const auto& c : cases) {
        int m = -1, s = -1;
        ASSERT_EQ(openpty(&m, &s, nullptr, nullptr, nullptr), 0);
        int rep[2];
        ASSERT_EQ(pipe(rep), 0);
        stuff_reset();
        pid_t pid = slow_reader(s, c.mode, c.mode == Mode::cooked ? 4 : text.size(), rep[1], 200);
        close(rep[1]);
        wait_for_mode(s, c.mode);
        ASSERT_TRUE(stuff_push(text.data(), text.size()));
        pump_until_done(m, s, 20'000'000);
        int status = 0;
        waitpid(pid, &status, 0);
        std::vector<int> waiting;
        std::vector<std::string> reads = read_report(rep[0], &waiting);
        close(rep[0]);
        EXPECT_EQ(reads, c.reads) << c.name;
        // The first key was handed over while the program was busy; a
        // later one may still be on its way when the program looks.
        ASSERT_EQ(waiting.size(), reads.size()) << c.name;
        EXPECT_EQ(waiting[0], 1) << c.name << ": waiting when it came back";
        for (size_t i = 0; i < reads.size(); ++i)
            EXPECT_LE(waiting[i], static_cast<int>(reads[i].size())) << c.name << ": typed behind read " << i;
        close(m);
        close(s);
    }
}

// Pumped again at once, before the key just written can have reached the
// program's queue: an empty queue then says nothing, and nothing more is
// handed over.
TEST(KitStuff, AKeyOnItsWayIsNotTakenForRead)
{
    int m = -1, s = -1;
    ASSERT_EQ(openpty(&m, &s, nullptr, nullptr, nullptr), 0);
    termios t{};
    tcgetattr(s, &t);
    cfmakeraw(&t);
    tcsetattr(s, TCSANOW, &t);
    stuff_reset();
    const std::string text = "abcdef";
    ASSERT_TRUE(stuff_push(text.data(), text.size()));
    auto now_us = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    for (int i = 0; i < 2000; ++i)
        stuff_pump(m, s, now_us());
    usleep(50000);
    int queued = 0;
    ioctl(s, FIONREAD, &queued);
    EXPECT_EQ(queued, 1);
    EXPECT_EQ(stuff_waiting(), text.size() - 1);
    stuff_reset();
    close(m);
    close(s);
}
