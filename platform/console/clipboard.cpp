// The clipboard through the desktop's tools. Each call walks the backends
// in order and stops at the first that works, all of them sharing one
// deadline. A tool is started with fork and execv (never a shell) in a
// process group of its own, with only its three standard descriptors, so
// that a clipboard daemon it leaves behind (xclip and wl-copy stay to serve
// the selection) holds neither our pipes nor the terminal. SIGPIPE is
// blocked while we write to a tool, so a tool that quits early cannot kill
// the resident program.
#include "platform/console/clipboard.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/console/clock.h"
#include "platform/console/render.h"

namespace tl {

namespace {

struct Backend {
    const char* env;     // the session variable that must be set
    const char* put[5];  // argv to put text; nullptr-terminated
    const char* get[5];  // argv to read text
};

// xclip and wl-copy fork a daemon that serves the selection and let the
// command itself return at once.
constexpr Backend backends[] = {
    {"WAYLAND_DISPLAY", {"wl-copy", "--type", "text/plain", nullptr}, {"wl-paste", "--no-newline", nullptr}},
    {"DISPLAY",
     {"xclip", "-selection", "clipboard", "-in", nullptr},
     {"xclip", "-selection", "clipboard", "-out", nullptr}},
    {"DISPLAY", {"xsel", "--clipboard", "--input", nullptr}, {"xsel", "--clipboard", "--output", nullptr}},
    // -w also hands the buffer to the terminal tmux runs in (tmux 3.2 and
    // later); an older tmux refuses the flag and is asked again without it.
    {"TMUX", {"tmux", "load-buffer", "-w", "-", nullptr}, {"tmux", "save-buffer", "-", nullptr}},
};
constexpr const char* tmux_put_plain[] = {"tmux", "load-buffer", "-", nullptr};

// GNU screen keeps an OSC to itself but passes the body of a DCS on to the
// terminal it runs in, and only up to a few hundred bytes of one: the
// request goes in pieces, each in a DCS of its own, which the terminal
// outside reads as one OSC. The OSC ends in BEL, since its ST would end
// the DCS around it.
constexpr size_t CLIP_SCREEN_PIECE = 76;

int clip_timeout = 1500;
void (*clip_idle)(int64_t us) = nullptr;
const char* clip_backend = "";

bool env_set(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v;
}

// The tool's full path as execvp would find it, or "" when it is not there.
std::string find_on_path(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/bin:/usr/bin";
    for (;;) {
        size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        std::string cand(dir.empty() ? "." : dir);
        cand += '/';
        cand += name;
        struct stat sb {};
        if (stat(cand.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && access(cand.c_str(), X_OK) == 0)
            return cand;
        if (colon == std::string_view::npos)
            return "";
        rest.remove_prefix(colon + 1);
    }
}

void close_fd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

void set_nonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_child(const char* exe, const char* const* argv, int in_fd, int out_fd, int err_fd, long max_fd,
                             const ToolSetup& how)
{
    if (how.new_session)
        setsid();
    else
        setpgid(0, 0);
    // Move the sources above 2 first, so that no dup2 below overwrites one
    // that is still needed (our own standard descriptors may be closed).
    in_fd = fcntl(in_fd, F_DUPFD, 3);
    out_fd = fcntl(out_fd, F_DUPFD, 3);
    err_fd = fcntl(err_fd, F_DUPFD, 3);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0)
        _exit(127);
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
#endif
        for (long fd = 3; fd < max_fd; ++fd)
            close(static_cast<int>(fd));
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU, SIGWINCH})
        sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (how.cwd && chdir(how.cwd) != 0)
        _exit(126);
    if (how.env)
        execve(exe, const_cast<char* const*>(argv), const_cast<char* const*>(how.env));
    else
        execv(exe, const_cast<char* const*>(argv));
    _exit(127);
}

// Runs one tool until it exits or the deadline passes. `in`: text for its
// standard input (nullptr: /dev/null). `out`: receives its standard output,
// at most limit + 1 bytes (nullptr: /dev/null). *status: its wait status
// once it has ended.
ToolEnd run_tool(const std::string& exe, const char* const* argv, const std::string_view* in, std::string* out,
                 size_t limit, int64_t deadline, const ToolSetup& how = ToolSetup{}, int* status_out = nullptr)
{
    int inp[2] = {-1, -1};
    int outp[2] = {-1, -1};
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull < 0)
        return ToolEnd::not_started;
    if ((in && pipe2(inp, O_CLOEXEC) != 0) || (out && pipe2(outp, O_CLOEXEC) != 0)) {
        close_fd(inp[0]), close_fd(inp[1]), close_fd(outp[0]), close_fd(outp[1]), close_fd(devnull);
        return ToolEnd::not_started;
    }
    long max_fd = sysconf(_SC_OPEN_MAX);
    if (max_fd < 0 || max_fd > 65536)
        max_fd = 65536;

    sigset_t pipe_set, old_mask;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipe_set, &old_mask);

    pid_t pid = fork();
    if (pid == 0)
        exec_child(exe.c_str(), argv, in ? inp[0] : devnull, out ? outp[1] : devnull, devnull, max_fd, how);
    close_fd(inp[0]);
    close_fd(outp[1]);
    close_fd(devnull);
    if (pid < 0) {
        close_fd(inp[1]), close_fd(outp[0]);
        sigprocmask(SIG_SETMASK, &old_mask, nullptr);
        return ToolEnd::not_started;
    }
    // Also here, so that a kill below never misses the group. Not for a
    // session of its own: a group leader could not start one (and until the
    // child has, it has started nothing that the kill of it would miss).
    if (!how.new_session)
        setpgid(pid, pid);

    int wfd = inp[1];
    int rfd = outp[0];
    if (wfd >= 0)
        set_nonblock(wfd);
    if (rfd >= 0)
        set_nonblock(rfd);
    size_t sent = 0;
    bool timed_out = false;
    bool input_done = !in || in->empty();
    if (input_done)
        close_fd(wfd);
    bool output_done = !out;
    bool overflow = false;  // more than limit bytes: the rest is not wanted

    while (wfd >= 0 || rfd >= 0) {
        int64_t left = deadline - clock_now_ms();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd p[2];
        int n = 0;
        if (wfd >= 0)
            p[n++] = {wfd, POLLOUT, 0};
        if (rfd >= 0)
            p[n++] = {rfd, POLLIN, 0};
        int r = poll(p, n, static_cast<int>(left));
        if (r < 0 && errno != EINTR)
            break;
        if (r <= 0)
            continue;
        for (int i = 0; i < n; ++i) {
            if (p[i].fd == wfd && p[i].revents) {
                ssize_t w = write(wfd, in->data() + sent, in->size() - sent);
                if (w > 0)
                    sent += static_cast<size_t>(w);
                else if (w < 0 && errno != EAGAIN && errno != EINTR)
                    close_fd(wfd);  // EPIPE: the tool does not want the rest
                if (sent == in->size()) {
                    input_done = true;
                    close_fd(wfd);  // end of input: the tool may finish now
                }
            } else if (p[i].fd == rfd && p[i].revents) {
                char buf[4096];
                ssize_t got = read(rfd, buf, sizeof buf);
                if (got > 0) {
                    size_t room = limit + 1 - out->size();
                    out->append(buf, std::min(room, static_cast<size_t>(got)));
                    if (out->size() > limit) {
                        output_done = overflow = true;  // enough to know it is too large
                        close_fd(rfd);
                    }
                } else if (got == 0) {
                    output_done = true;
                    close_fd(rfd);
                } else if (errno != EAGAIN && errno != EINTR) {
                    close_fd(rfd);
                }
            }
        }
    }
    close_fd(wfd);
    close_fd(rfd);

    int status = 0;
    bool reaped = false;
    bool lost = false;  // reaped by someone else's waitpid(-1)
    while (!timed_out) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            reaped = true;
            break;
        }
        if (r < 0 && errno == ECHILD) {
            lost = true;
            break;
        }
        int64_t left = deadline - clock_now_ms();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        const int64_t us = std::min<int64_t>(left, 2) * 1000;
        if (clip_idle) {
            clip_idle(us);
        } else {
            timespec ts{0, static_cast<long>(us) * 1000L};
            nanosleep(&ts, nullptr);
        }
    }
    if (timed_out && !reaped && !lost) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }

    // A SIGPIPE raised by our writes is still pending: take it before the
    // old mask comes back.
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) && !sigismember(&old_mask, SIGPIPE)) {
        timespec zero{0, 0};
        sigtimedwait(&pipe_set, nullptr, &zero);
    }
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);

    if (status_out)
        *status_out = status;
    if (overflow)
        return ToolEnd::too_large;  // the tool may have died of the closed pipe; the answer is known
    if (timed_out)
        return ToolEnd::timed_out;
    if (lost)
        return input_done && output_done ? ToolEnd::ok : ToolEnd::failed;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && input_done && output_done ? ToolEnd::ok : ToolEnd::failed;
}

// A clipboard tool's answer is known once it ended well or said too much.
bool tool_answered(ToolEnd e) { return e == ToolEnd::ok || e == ToolEnd::too_large; }

}  // namespace

namespace {

std::string clip_base64(const char* text, size_t len)
{
    static constexpr char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < len; i += 3) {
        uint32_t v = static_cast<uint32_t>(p[i]) << 16;
        if (i + 1 < len)
            v |= static_cast<uint32_t>(p[i + 1]) << 8;
        if (i + 2 < len)
            v |= p[i + 2];
        s += b64[(v >> 18) & 63];
        s += b64[(v >> 12) & 63];
        s += i + 1 < len ? b64[(v >> 6) & 63] : '=';
        s += i + 2 < len ? b64[v & 63] : '=';
    }
    return s;
}

}  // namespace

std::string clip_osc52_request(const char* text, size_t len)
{
    return "\033]52;c;" + clip_base64(text, len) + "\033\\";
}

std::string clip_osc52_through_screen(const char* text, size_t len)
{
    std::string osc = "\033]52;c;" + clip_base64(text, len) + "\a";
    std::string s;
    for (size_t i = 0; i < osc.size(); i += CLIP_SCREEN_PIECE) {
        s += "\033P";
        s.append(osc, i, CLIP_SCREEN_PIECE);
        s += "\033\\";
    }
    return s;
}

int clip_put(const char* text, size_t len)
{
    clip_backend = "";
    int64_t deadline = clock_now_ms() + clip_timeout;
    std::string_view in(text, len);
    for (const Backend& b : backends) {
        if (!env_set(b.env) || clock_now_ms() >= deadline)
            continue;
        std::string exe = find_on_path(b.put[0]);
        if (exe.empty())
            continue;
        if (tool_answered(run_tool(exe, b.put, &in, nullptr, 0, deadline)) ||
            (std::strcmp(b.env, "TMUX") == 0 &&
             tool_answered(run_tool(exe, tmux_put_plain, &in, nullptr, 0, deadline)))) {
            clip_backend = b.put[0];
            return 0;
        }
    }
    if (rend_attached()) {
        // Sent now: a pop-up that ends next may leave the terminal unflushed.
        // Inside GNU screen (and not in a tmux of its own) screen must be
        // asked to pass it on.
        bool screen = env_set("STY") && !env_set("TMUX");
        rend_write_raw(screen ? clip_osc52_through_screen(text, len) : clip_osc52_request(text, len));
        rend_flush();
        clip_backend = "osc52";
        return 0;
    }
    return -1;
}

int clip_get(std::string* out, size_t limit)
{
    clip_backend = "";
    int64_t deadline = clock_now_ms() + clip_timeout;
    bool present = false;
    for (const Backend& b : backends) {
        if (!env_set(b.env))
            continue;
        std::string exe = find_on_path(b.get[0]);
        if (exe.empty())
            continue;
        present = true;
        if (clock_now_ms() >= deadline)
            break;
        out->clear();
        if (tool_answered(run_tool(exe, b.get, nullptr, out, limit, deadline))) {
            clip_backend = b.get[0];
            return 0;
        }
    }
    out->clear();
    return present ? -2 : -1;
}

bool clip_can_get()
{
    for (const Backend& b : backends)
        if (env_set(b.env) && !find_on_path(b.get[0]).empty())
            return true;
    return false;
}

ToolEnd tool_run(const char* exe, const char* const* argv, std::string* out, size_t limit, int timeout_ms,
                 const ToolSetup& how, int* status)
{
    *status = 0;
    return run_tool(exe, argv, nullptr, out, limit, clock_now_ms() + timeout_ms, how, status);
}

void clip_set_timeout_ms(int ms) { clip_timeout = ms; }

void clip_set_idle(void (*idle)(int64_t us)) { clip_idle = idle; }

const char* clip_last_backend() { return clip_backend; }

}  // namespace tl
