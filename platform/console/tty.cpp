// Restoring happens in a signal handler too, so it uses only
// async-signal-safe calls and state set up before raw mode began.
#include "platform/console/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace tl {

namespace {
int tty_fd = -1;
termios tty_saved{};
volatile sig_atomic_t tty_is_raw = 0;
char tty_exit[256] = "";
bool tty_hooked = false;
void (*volatile tty_signal_hook)() = nullptr;

void tty_on_signal(int sig)
{
    if (tty_signal_hook)
        tty_signal_hook();
    tty_restore();
    signal(sig, SIG_DFL);
    raise(sig);
}

void tty_hook()
{
    if (tty_hooked)
        return;
    tty_hooked = true;
    std::atexit([] { tty_restore(); });
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS,
                    SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF}) {
        struct sigaction sa {};
        sa.sa_handler = tty_on_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}
}  // namespace

int tty_open_controlling() { return open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); }

bool tty_raw(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return false;
    if (!tty_is_raw) {
        tty_saved = t;
        tty_fd = fd;
    }
    tty_hook();
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSAFLUSH, &t) != 0)
        return false;
    tty_is_raw = 1;
    return true;
}

bool tty_write_all(int fd, const char* p, size_t n, int wait_ms)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        pollfd pf{fd, POLLOUT, 0};
        int r = poll(&pf, 1, wait_ms);
        if (r == 0 || (r < 0 && errno != EINTR))
            return false;
    }
    return true;
}

void tty_restore()
{
    if (!tty_is_raw)
        return;
    tty_is_raw = 0;
    (void)tty_write_all(tty_fd, tty_exit, strlen(tty_exit), 1000);
    tcsetattr(tty_fd, TCSADRAIN, &tty_saved);
}

void tty_set_signal_hook(void (*hook)()) { tty_signal_hook = hook; }

void tty_set_exit_bytes(const char* bytes)
{
    strncpy(tty_exit, bytes, sizeof tty_exit - 1);
    tty_exit[sizeof tty_exit - 1] = '\0';
}

}  // namespace tl
