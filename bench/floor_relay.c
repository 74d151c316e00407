/* The least a relay can do: the shell on a pty, bytes copied both ways by
 * one poll loop, nothing looked at. bench/kit_relay.sh runs it beside
 * typelark in the same run, so the figures show what any relay costs on
 * the machine at hand and what typelark adds to that. Not part of the
 * program; the first argument (a data file) is ignored. */
#define _GNU_SOURCE
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

static int put(int fd, const char* p, ssize_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, (size_t)n);
        if (w <= 0)
            return -1;
        p += w;
        n -= w;
    }
    return 0;
}

int main(void)
{
    struct termios saved, raw;
    struct winsize ws;
    int master;
    if (tcgetattr(0, &saved) != 0 || ioctl(0, TIOCGWINSZ, &ws) != 0)
        return 1;
    pid_t pid = forkpty(&master, NULL, &saved, &ws);
    if (pid < 0)
        return 1;
    if (pid == 0) {
        const char* sh = getenv("SHELL");
        if (!sh)
            sh = "/bin/sh";
        execl(sh, sh, (char*)NULL);
        _exit(127);
    }
    raw = saved;
    cfmakeraw(&raw);
    tcsetattr(0, TCSANOW, &raw);
    static char buf[65536];
    for (;;) {
        struct pollfd p[2] = {{0, POLLIN, 0}, {master, POLLIN, 0}};
        if (poll(p, 2, -1) < 0)
            continue;
        if (p[0].revents & (POLLIN | POLLHUP)) {
            ssize_t n = read(0, buf, sizeof buf);
            if (n <= 0 || put(master, buf, n) != 0)
                break;
        }
        if (p[1].revents & (POLLIN | POLLHUP)) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0 || put(1, buf, n) != 0)
                break;
        }
    }
    tcsetattr(0, TCSANOW, &saved);
    return 0;
}
