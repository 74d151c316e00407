// Transport only: the meaning of a request is the kit's. Every check is
// made on both sides: the server asks the kernel who its peer is, the
// client checks the directory and the server's user before it speaks.
#include "platform/kit/ctl.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/kit/fd.h"

namespace tl {

namespace {

// How long a peer may take to send its line or to answer.
constexpr int CTL_SERVE_MS = 50;
constexpr int CTL_CLIENT_MS = 1500;

bool ctl_peer_is_us(int fd)
{
    ucred cr{};
    socklen_t len = sizeof cr;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &len) != 0)
        return false;
    return cr.uid == getuid();
}

// Reads one line of at most CTL_MAX_LINE bytes, waiting up to ms.
// 1: a line; 0: too long or cut off; -1: nothing.
int ctl_read_line(int fd, int ms, std::string* line)
{
    line->clear();
    char buf[CTL_MAX_LINE + 2];
    size_t have = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, ms);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return have ? 0 : -1;
        ssize_t n = read(fd, buf + have, sizeof buf - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return have ? 0 : -1;
        size_t from = have;
        have += static_cast<size_t>(n);
        for (size_t i = from; i < have; ++i)
            if (buf[i] == '\n') {
                if (i > CTL_MAX_LINE || i + 1 != have)
                    return 0;
                line->assign(buf, i);
                return 1;
            }
        if (have >= sizeof buf)
            return 0;
    }
}

bool ctl_write_all(int fd, const std::string& s)
{
    size_t off = 0;
    while (off < s.size()) {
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
    struct stat s{};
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
        *dir = "/tmp/typelark-" + std::to_string(getuid());
    if (mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST) {
        *err = *dir + ": " + strerror(errno);
        return false;
    }
    return ctl_dir_is_private(*dir, err);
}

int ctl_listen(std::string* path, std::string* err)
{
    std::string dir;
    if (!ctl_private_dir(&dir, err))
        return -1;
    *path = dir + "/kit." + std::to_string(getpid());
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path->size() >= sizeof a.sun_path) {
        *err = *path + ": path too long for a socket";
        return -1;
    }
    memcpy(a.sun_path, path->c_str(), path->size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *err = std::string("socket: ") + strerror(errno);
        return -1;
    }
    unlink(path->c_str());   // a stale socket of a dead process with our pid
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
        *err = *path + ": " + strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

void ctl_serve_one(int listen_fd, CtlAnswer answer)
{
    Fd c(accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (!c.valid())
        return;
    if (!ctl_peer_is_us(c.get()))
        return;
    std::string line;
    int r = ctl_read_line(c.get(), CTL_SERVE_MS, &line);
    if (r < 0)
        return;
    std::string reply = r == 1 ? answer(line) : std::string("ERR");
    ctl_write_all(c.get(), reply + "\n");
}

int ctl_request_at(const std::string& path, const std::string& request, std::string* reply)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.empty() || path[0] != '/' || path.size() >= sizeof a.sun_path)
        return -1;
    std::string dir = path.substr(0, path.rfind('/'));
    std::string err;
    if (dir.empty() || !ctl_dir_is_private(dir, &err))
        return -1;
    struct stat s{};
    if (lstat(path.c_str(), &s) != 0 || !S_ISSOCK(s.st_mode) || s.st_uid != getuid())
        return -1;
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid() || connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return -1;
    if (!ctl_peer_is_us(fd.get()))
        return -1;
    if (!ctl_write_all(fd.get(), request + "\n"))
        return -2;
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
