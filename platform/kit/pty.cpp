/*
 * Forks a child that makes the slave its controlling terminal and standard streams, then execs the
 * program, while the parent keeps both ends. A failed exec still returns true here: it shows only
 * as a message on the slave and exit status 127.
 */
#include "platform/kit/pty.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tl {

bool pty_spawn(const char* path, const termios* tio, const winsize* ws, PtyChild* out, std::string* err)
{
    int m = -1, s = -1;
    if (openpty(&m, &s, nullptr, tio, ws) != 0) {
        *err = std::string("cannot open a pseudo-terminal: ") + strerror(errno);
        return false;
    }
    fcntl(m, F_SETFD, FD_CLOEXEC);
    fcntl(s, F_SETFD, FD_CLOEXEC);
    const char* base = strrchr(path, '/');
    base = base ? base + 1 : path;
    pid_t pid = fork();
    if (pid < 0) {
        *err = std::string("cannot start a process: ") + strerror(errno);
        close(m);
        close(s);
        return false;
    }
    if (pid == 0) {
        // Must precede TIOCSCTTY: only a session leader without a terminal can acquire one.
        setsid();
        ioctl(s, TIOCSCTTY, 0);
        dup2(s, 0);
        dup2(s, 1);
        dup2(s, 2);
        // A slave already numbered 0 to 2 is itself a standard stream and must stay open.
        if (s > 2)
            close(s);
        close(m);
        // The shell starts with the signals as a shell expects them.
        for (int sig = 1; sig < NSIG; ++sig)
            signal(sig, SIG_DFL);
        // The blocked-signal mask survives exec, so it is emptied here.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        char* argv[] = {const_cast<char*>(base), nullptr};
        execv(path, argv);
        const char msg[] = "typelark: cannot start the shell\r\n";
        ssize_t ignored = write(2, msg, sizeof msg - 1);
        (void)ignored;
        _exit(127);
    }
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    out->master.reset(m);
    out->slave.reset(s);
    out->pid = pid;
    return true;
}

}  // namespace tl
