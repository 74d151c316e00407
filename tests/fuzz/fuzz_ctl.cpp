// The control socket's requests from random bytes: sent in random pieces to
// a server that is served a round at a time, each gets exactly the answer a
// plain reading of the line rules gives (the kit's answer to one line of at
// most CTL_MAX_LINE bytes, else "ERR"; a line already answered when more
// comes stays answered), and the kit's answers to random lines are always
// one short line.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "fuzz.h"
#include "platform/kit/ctl.h"
#include "platform/kit/kit.h"

using namespace tl;

namespace {

// clang-format off
const std::vector<std::string> pieces = {"CHECK ", "547970656c61726b", "HOTKEY", "RELEASE ", "RESTART ", "1", "2",
                                         "999999999999", " ", "\n", "\r", std::string(1, '\0'), "x", "-",
                                         std::string(64, 'a'), "\xff"};

const std::vector<std::string> known = {"HOTKEY\n", "CHECK 5479\n", std::string(CTL_MAX_LINE, 'x') + "\n",
                                        std::string(CTL_MAX_LINE + 1, 'x') + "\n", "RELEASE 1\nRESTART 1\n", ""};

std::string answer(std::string_view line) { return kit_answer(line); }

// The plain reading: one line, LF last and only there, at most
// CTL_MAX_LINE bytes before it.
std::string expected(const std::string& in)
{
    if (in.empty())
        return "";
    const size_t nl = in.find('\n');
    if (nl == std::string::npos || nl + 1 != in.size() || nl > CTL_MAX_LINE)
        return "ERR\n";
    return kit_answer(std::string_view(in).substr(0, nl)) + "\n";
}
// clang-format on

}  // namespace

int main()
{
    char dir[] = "/tmp/fuzz_ctl-XXXXXX";
    if (!mkdtemp(dir))
        return 2;
    setenv("XDG_RUNTIME_DIR", dir, 1);
    std::string path, err;
    const int lfd = ctl_listen(&path, &err);
    if (lfd < 0) {
        std::fprintf(stderr, "fuzz_ctl: %s\n", err.c_str());
        return 2;
    }
    fz::Run run("fuzz_ctl");
    int rc = run.go(
        known, [](fz::Rng& r) { return fz::input(r, pieces, 10); },
        [&](fz::Rng& r, const std::string& in) {
            kit_reset();
            const std::string want = expected(in);
            kit_reset();
            const std::string a = kit_answer(in);
            run.check(a.size() < 64 && a.find('\n') == std::string::npos, "an answer that is not one short line");
            kit_reset();
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un sa{};
            sa.sun_family = AF_UNIX;
            snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
            run.check(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0, "no connection");
            CtlServer s;
            int64_t now = 0;
            size_t off = 0;
            while (off < in.size()) {
                const size_t n = std::min<size_t>(in.size() - off, 1 + r.below(40));
                ssize_t w = send(fd, in.data() + off, n, MSG_NOSIGNAL);
                if (w <= 0)
                    break;  // answered and closed already
                off += static_cast<size_t>(w);
                ctl_accept(s, lfd, now);
                pollfd pfd[CTL_CLIENTS];
                const int k = ctl_fds(s, pfd);
                poll(pfd, static_cast<nfds_t>(k), 1);
                ctl_serve(s, pfd, k, answer, now);
            }
            shutdown(fd, SHUT_WR);
            for (int round = 0; round < 100 && (round == 0 || ctl_timeout(s, now) >= 0); ++round) {
                ctl_accept(s, lfd, now);
                pollfd pfd[CTL_CLIENTS];
                const int k = ctl_fds(s, pfd);
                poll(pfd, static_cast<nfds_t>(k), 5);
                ctl_serve(s, pfd, k, answer, now);
            }
            run.check(ctl_timeout(s, now) < 0, "a request still open after its client finished");
            std::string got;
            char buf[256];
            for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
                got.append(buf, static_cast<size_t>(n));
            close(fd);
            ctl_close_all(s);
            // Bytes after a whole line may come after the line was answered.
            std::string also = want;
            const size_t nl = in.find('\n');
            if (nl != std::string::npos && nl <= CTL_MAX_LINE && nl + 1 < in.size()) {
                kit_reset();
                also = kit_answer(std::string_view(in).substr(0, nl)) + "\n";
            }
            run.check(got == want || got == also,
                      "answered \"" + fz::printable(got) + "\", plainly \"" + fz::printable(want) + "\"");
        });
    close(lfd);
    unlink(path.c_str());
    rmdir((std::string(dir) + "/typelark").c_str());
    rmdir(dir);
    return rc;
}
