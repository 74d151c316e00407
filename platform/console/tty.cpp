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
char tty_resume[256] = "";
char tty_keys_exit[64] = "";  // the keyboard's mode, given back first
char tty_keys_resume[64] = "";
termios tty_raw_t{};                    // the settings raw mode applied
volatile sig_atomic_t tty_stopped = 0;  // given back for a stop
volatile sig_atomic_t tty_taken_again = 0;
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

bool tty_same(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Raw mode again after a stop, and the bytes that go with it; typing that
// came meanwhile stays.
void tty_take_again()
{
    tty_stopped = 0;
    tty_taken_again = tty_taken_again + 1;
    tcsetattr(tty_fd, TCSADRAIN, &tty_raw_t);
    (void)tty_write_all(tty_fd, tty_resume, strlen(tty_resume), 1000);
    (void)tty_write_all(tty_fd, tty_keys_resume, strlen(tty_keys_resume), 1000);
}

// Suspended (kill -TSTP): the terminal as it was found while stopped, then
// raw again once continued.
void tty_on_tstp(int)
{
    const int saved = errno;
    if (tty_is_raw) {
        (void)tty_write_all(tty_fd, tty_keys_exit, strlen(tty_keys_exit), 1000);
        (void)tty_write_all(tty_fd, tty_exit, strlen(tty_exit), 1000);
        tcsetattr(tty_fd, TCSADRAIN, &tty_saved);
        tty_stopped = 1;
    }
    raise(SIGSTOP);
    if (tty_is_raw && tty_stopped)
        tty_take_again();
    errno = saved;
}

// Continued after a stop that could not be caught (SIGSTOP): the shell has
// put its own settings on the terminal meanwhile; raw mode again.
void tty_on_cont(int)
{
    const int saved = errno;
    termios now{};
    if (tty_is_raw && (tty_stopped || (tcgetattr(tty_fd, &now) == 0 && !tty_same(now, tty_raw_t))))
        tty_take_again();
    errno = saved;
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
    struct sigaction st {};
    st.sa_handler = tty_on_tstp;
    sigemptyset(&st.sa_mask);
    st.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &st, nullptr);
    st.sa_handler = tty_on_cont;
    sigaction(SIGCONT, &st, nullptr);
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
    tty_raw_t = t;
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
    (void)tty_write_all(tty_fd, tty_keys_exit, strlen(tty_keys_exit), 1000);
    (void)tty_write_all(tty_fd, tty_exit, strlen(tty_exit), 1000);
    tcsetattr(tty_fd, TCSADRAIN, &tty_saved);
}

void tty_set_signal_hook(void (*hook)()) { tty_signal_hook = hook; }

unsigned tty_resumes() { return static_cast<unsigned>(tty_taken_again); }

void tty_set_resume_bytes(const char* bytes)
{
    strncpy(tty_resume, bytes, sizeof tty_resume - 1);
    tty_resume[sizeof tty_resume - 1] = '\0';
}

void tty_set_exit_bytes(const char* bytes)
{
    strncpy(tty_exit, bytes, sizeof tty_exit - 1);
    tty_exit[sizeof tty_exit - 1] = '\0';
}

void tty_set_keys_bytes(const char* exit_bytes, const char* resume_bytes)
{
    strncpy(tty_keys_exit, exit_bytes, sizeof tty_keys_exit - 1);
    tty_keys_exit[sizeof tty_keys_exit - 1] = '\0';
    strncpy(tty_keys_resume, resume_bytes, sizeof tty_keys_resume - 1);
    tty_keys_resume[sizeof tty_keys_resume - 1] = '\0';
}

}  // namespace tl
