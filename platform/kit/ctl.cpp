// Transport only: the meaning of a request is the kit's. Every check is
// made on both sides: the server asks the kernel who its peer is, the
// client checks the directory and the server's user before it speaks.
#include "platform/kit/ctl.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kit/fd.h"

namespace tl {

namespace {

// How long a copy may take to answer.
constexpr int CTL_CLIENT_MS = 1500;

// The kernel recorded these credentials when the connection was made, so nothing the peer sends
// can alter them. A failed query counts as a stranger. ctl_accept uses it on clients,
// ctl_request_at on the server.
bool ctl_peer_is_us(int fd)
{
    ucred cr{};
    socklen_t len = sizeof cr;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &len) != 0)
        return false;
    return cr.uid == getuid();
}

// Reads one reply line of at most CTL_MAX_REPLY bytes, waiting up to ms.
int ctl_read_line(int fd, int ms, std::string* line)
{
    line->clear();
    // Two bytes over the longest line: one for its line feed, one so that anything sent after the
    // feed shows up and is refused.
    std::vector<char> buf(CTL_MAX_REPLY + 2);
    size_t have = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, ms);
        if (r < 0 && errno == EINTR)
            continue;
        // Three results: 1 for a whole line, 0 for bytes that never became one, -1 for silence.
        // Here a timeout or error falls into one of the last two, depending on whether something
        // had come.
        if (r <= 0)
            return have ? 0 : -1;
        ssize_t n = read(fd, buf.data() + have, buf.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return have ? 0 : -1;
        // Earlier bytes held no line feed, or the loop would have ended, so only the new ones are
        // searched.
        size_t from = have;
        have += static_cast<size_t>(n);
        for (size_t i = from; i < have; ++i)
            if (buf[i] == '\n') {
                // The feed must be the last byte received: "OK\n" passes, "OK\nX" is a fault.
                if (i > CTL_MAX_REPLY || i + 1 != have)
                    return 0;
                line->assign(buf.data(), i);
                return 1;
            }
        if (have >= buf.size())
            return 0;
    }
}

bool ctl_write_all(int fd, const std::string& s)
{
    size_t off = 0;
    while (off < s.size()) {
        // MSG_NOSIGNAL turns a peer that has closed into an EPIPE error; without it SIGPIPE would
        // by default end the process.
        ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool ctl_dir_is_private(const std::string& dir, std::string* err)
{
    struct stat s {};
    // lstat, not stat: a symbolic link is judged as itself and fails the directory test below,
    // even when it points to a directory that would pass.
    if (lstat(dir.c_str(), &s) != 0) {
        *err = dir + ": " + strerror(errno);
        return false;
    }
    if (!S_ISDIR(s.st_mode)) {
        *err = dir + ": not a directory";
        return false;
    }
    if (s.st_uid != getuid()) {
        *err = dir + ": belongs to another user";
        return false;
    }
    // Any group or other bit refuses it: 0700 passes, 0750 leaves 050 and fails.
    if ((s.st_mode & 077) != 0) {
        *err = dir + ": others may open it";
        return false;
    }
    return true;
}

bool ctl_private_dir(std::string* dir, std::string* err)
{
    const char* xdg = getenv("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/')
        *dir = std::string(xdg) + "/typelark";
    else
        *dir = ctl_tmp_base() + "/typelark-" + std::to_string(getuid());
    // An existing directory is no error here, but mkdir's mode did not apply to it, so the check
    // below must still judge its owner and bits.
    if (mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST) {
        *err = *dir + ": " + strerror(errno);
        return false;
    }
    return ctl_dir_is_private(*dir, err);
}

std::string ctl_tmp_base()
{
    const char* t = getenv("TMPDIR");
    return t && t[0] == '/' ? std::string(t) : std::string("/tmp");
}

namespace {

// Room for "/kit." and any process number after the directory's name.
bool ctl_dir_fits(const std::string& dir)
{
    // The suffix takes 5 + 10 = 15 bytes, and the strict comparison keeps one more for the
    // terminating NUL. With Linux's 108-byte sun_path a directory name may have up to 92 bytes.
    return dir.size() + std::strlen("/kit.") + 10 < sizeof(sockaddr_un::sun_path);
}

// Candidates in order: the runtime directory, the shared one under the
// temporary directory; either may be refused (someone else's, too long).
bool ctl_shared_dir(const std::string& dir, std::string* err)
{
    // Tested before mkdir, so a candidate that is too long leaves no directory behind.
    if (!ctl_dir_fits(dir)) {
        *err = dir + ": path too long for a socket";
        return false;
    }
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *err = dir + ": " + strerror(errno);
        return false;
    }
    return ctl_dir_is_private(dir, err);
}

// Whether a socket file has a copy listening behind it. A refused
// connection means the copy that made it is gone.
bool ctl_socket_is_stale(const std::string& path)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path)
        return false;
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    // Non-blocking, so a live copy with a full backlog cannot hold up the sweep: connect then
    // fails with EAGAIN, which does not count as stale.
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        return false;
    // Only a refusal proves the socket dead; after any other failure the file stays. A live copy
    // sees this probe as a connection that closes without a byte, which ctl_serve drops without a
    // reply.
    return connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == ECONNREFUSED;
}

// At least one digit and nothing else must follow the prefix: "kit.123" matches, "kit." and
// "kit.12a" do not, so other files in the directory are left alone.
bool ctl_is_kit_name(const char* n)
{
    if (std::strncmp(n, "kit.", 4) != 0 || !n[4])
        return false;
    for (const char* p = n + 4; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

}  // namespace

void ctl_remove_stale(const std::string& dir)
{
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    for (dirent* e; (e = readdir(d));) {
        if (!ctl_is_kit_name(e->d_name))
            continue;
        const std::string p = dir + "/" + e->d_name;
        struct stat s {};
        // The connection attempt comes last, so it is made only to sockets of this user.
        if (lstat(p.c_str(), &s) == 0 && S_ISSOCK(s.st_mode) && s.st_uid == getuid() && ctl_socket_is_stale(p))
            unlink(p.c_str());
    }
    closedir(d);
}

int ctl_listen(std::string* path, std::string* err, std::string* own_dir)
{
    // Cleared first, so that a name in it afterwards means this call made a directory of its own.
    if (own_dir)
        own_dir->clear();
    std::string dir;
    std::string why;
    const char* xdg = getenv("XDG_RUNTIME_DIR");
    const std::string shared = ctl_tmp_base() + "/typelark-" + std::to_string(getuid());
    // Each failed candidate overwrites why, so the reason reported further down is that of the
    // directory under the temporary one.
    if (xdg && xdg[0] == '/' && ctl_shared_dir(std::string(xdg) + "/typelark", &why))
        dir = std::string(xdg) + "/typelark";
    else if (ctl_shared_dir(shared, &why))
        dir = shared;
    if (!dir.empty()) {
        ctl_remove_stale(dir);
    } else {
        // Nobody can keep a user from going resident by taking the shared
        // directory: a new one of this copy's own, removed when it ends.
        std::string t = shared + "-XXXXXX";
        // mkdtemp writes the chosen name over the X's in t itself and creates the directory with
        // mode 0700.
        if (!ctl_dir_fits(t) || !mkdtemp(t.data())) {
            *err = why;
            return -1;
        }
        dir = t;
        if (own_dir)
            *own_dir = dir;
    }
    *path = dir + "/kit." + std::to_string(getpid());
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // No length test is needed here: whichever way dir was chosen, ctl_dir_fits has already
    // reserved room for the name and its NUL.
    memcpy(a.sun_path, path->c_str(), path->size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *err = std::string("socket: ") + strerror(errno);
        return -1;
    }
    unlink(path->c_str());  // a stale socket of a dead process with our pid
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
        *err = *path + ": " + strerror(errno);
        close(fd);
        if (own_dir && !own_dir->empty())
            rmdir(own_dir->c_str());
        return -1;
    }
    // The caller owns the descriptor. It is non-blocking, which ctl_accept relies on to end its
    // loop.
    return fd;
}

namespace {

int64_t ctl_now_ms()
{
    // Monotonic, so setting the system's clock cannot stretch or cut a deadline. Times passed to
    // ctl_accept, ctl_serve and ctl_timeout must come from one and the same clock.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void ctl_drop(CtlConn& c)
{
    // Closing also sets the descriptor to -1, which is what marks the place as free. The old
    // deadline may stay, since ctl_accept sets a new one.
    c.fd.reset();
    c.in.clear();
}

// The reply goes out without waiting: it is one short line, which an empty
// socket buffer always takes; a client that filled it loses the reply.
void ctl_reply(CtlConn& c, const std::string& reply)
{
    const std::string line = reply + "\n";
    ssize_t w = send(c.fd.get(), line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)w;
    ctl_drop(c);
}

// What the bytes so far make: 1 a whole line, 0 a fault, -1 not yet.
int ctl_line_state(const std::string& in)
{
    const size_t nl = in.find('\n');
    // Without a feed, 128 bytes may still become a whole line; a 129th cannot.
    if (nl == std::string::npos)
        return in.size() > CTL_MAX_LINE ? 0 : -1;
    // "HOTKEY\n" has its feed at 6 and 7 bytes in all, so it is whole; "A\nB" is a fault because
    // bytes follow the feed.
    return nl <= CTL_MAX_LINE && nl + 1 == in.size() ? 1 : 0;
}

}  // namespace

void ctl_accept(CtlServer& s, int listen_fd, int64_t now_ms)
{
    for (;;) {
        // Runs until accept4 fails, normally because the queue is empty. On a blocking listening
        // socket this would wait instead.
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        if (!ctl_peer_is_us(fd)) {
            close(fd);
            continue;
        }
        CtlConn* slot = nullptr;
        for (CtlConn& c : s.conn)
            if (!c.fd.valid()) {
                slot = &c;
                break;
            }
        if (!slot) {
            // Every request gets the same time from its arrival, so the smallest deadline belongs
            // to the oldest. It is closed without a reply.
            slot = &s.conn[0];
            for (CtlConn& c : s.conn)
                if (c.deadline < slot->deadline)
                    slot = &c;
            ctl_drop(*slot);
        }
        slot->fd.reset(fd);
        slot->deadline = now_ms + CTL_REQUEST_MS;
        slot->in.clear();
    }
}

int ctl_fds(const CtlServer& s, pollfd* pfd)
{
    int n = 0;
    for (const CtlConn& c : s.conn)
        if (c.fd.valid())
            pfd[n++] = pollfd{c.fd.get(), POLLIN, 0};
    return n;
}

void ctl_serve(CtlServer& s, const pollfd* pfd, int n, CtlAnswer answer, int64_t now_ms)
{
    for (CtlConn& c : s.conn) {
        if (!c.fd.valid())
            continue;
        bool ready = false;
        // Entries are packed, so their index is not that of the place and the descriptor is
        // compared instead. Any revents bit counts, hang-ups and errors too, so that recv can find
        // out that the client has gone.
        for (int i = 0; pfd && i < n; ++i)
            if (pfd[i].fd == c.fd.get() && pfd[i].revents)
                ready = true;
        bool done = false;  // the client has sent all it will
        // Reads until nothing is left or the limit is passed, so bytes after a feed and the end of
        // the stream are noticed in the same pass.
        while (ready && c.in.size() <= CTL_MAX_LINE) {
            char buf[CTL_MAX_LINE + 2];
            ssize_t got = recv(c.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
            if (got > 0) {
                c.in.append(buf, static_cast<size_t>(got));
                continue;
            }
            done = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
            break;
        }
        const int st = ctl_line_state(c.in);
        // A client that closes without sending anything gets no reply; one that stops in mid-line
        // gets "ERR".
        if (st == -1 && done)
            c.in.empty() ? ctl_drop(c) : ctl_reply(c, "ERR");
        else if (st == 1)
            ctl_reply(c, answer(std::string_view(c.in).substr(0, c.in.size() - 1)));
        else if (st == 0)
            ctl_reply(c, "ERR");
        else if (now_ms >= c.deadline)
            c.in.empty() ? ctl_drop(c) : ctl_reply(c, "ERR");
    }
}

int ctl_timeout(const CtlServer& s, int64_t now_ms)
{
    bool any = false;
    int64_t t = 0;
    for (const CtlConn& c : s.conn)
        if (c.fd.valid() && (!any || c.deadline - now_ms < t)) {
            t = c.deadline - now_ms;
            any = true;
        }
    // Never below 0 while a request is open, as poll takes a negative time as no limit. With
    // deadlines 1500 and 1800, the result is 100 at 1400 and 0 at 1600.
    return !any ? -1 : static_cast<int>(std::max<int64_t>(0, t));
}

void ctl_close_all(CtlServer& s)
{
    for (CtlConn& c : s.conn)
        ctl_drop(c);
}

void ctl_serve_one(int listen_fd, CtlAnswer answer)
{
    CtlServer s;
    // Accepts just once; connections that arrive later stay in the queue. With none waiting, the
    // loop returns at once.
    ctl_accept(s, listen_fd, ctl_now_ms());
    for (;;) {
        pollfd pfd[CTL_CLIENTS];
        const int n = ctl_fds(s, pfd);
        if (n == 0)
            return;
        const int64_t now = ctl_now_ms();
        int r = poll(pfd, static_cast<nfds_t>(n), std::max(0, ctl_timeout(s, now)));
        if (r < 0 && errno != EINTR)
            break;
        // After a timeout or a signal revents says nothing, so no entries are passed, but
        // deadlines are still checked. The clock is read anew because poll may have waited.
        ctl_serve(s, r > 0 ? pfd : nullptr, r > 0 ? n : 0, answer, ctl_now_ms());
    }
    ctl_close_all(s);
}

int ctl_request_at(const std::string& path, const std::string& request, std::string* reply)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.empty() || path[0] != '/' || path.size() >= sizeof a.sun_path)
        return -1;
    // A socket directly under the root, such as "/kit.5", leaves an empty directory name and is
    // refused.
    std::string dir = path.substr(0, path.rfind('/'));
    std::string err;
    if (dir.empty() || !ctl_dir_is_private(dir, &err))
        return -1;
    struct stat s {};
    if (lstat(path.c_str(), &s) != 0 || !S_ISSOCK(s.st_mode) || s.st_uid != getuid())
        return -1;
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid() || connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return -1;
    // Must come before the write, so that a server of another user never sees the request.
    if (!ctl_peer_is_us(fd.get()))
        return -1;
    if (!ctl_write_all(fd.get(), request + "\n"))
        return -2;
    // Silence and a malformed reply both give -2; -1 is kept for failures before anything was
    // sent.
    return ctl_read_line(fd.get(), CTL_CLIENT_MS, reply) == 1 ? 0 : -2;
}

int ctl_request(const std::string& request, std::string* reply)
{
    const char* p = getenv(CTL_ENV);
    if (!p || !*p)
        return -1;
    return ctl_request_at(p, request, reply);
}

}  // namespace tl
