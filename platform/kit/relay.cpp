// The relay is one poll loop on the main thread; the only other thread is
// the shadow's feeder (sfeed), which parses the child's output. Each
// direction has its own buffer and its own readiness, so a flood of output
// never holds up typing and a large paste never holds up output: the loop
// reads a side only while the buffer behind it is short, and writes without
// blocking. The child's output is written to the terminal as it comes and
// handed to the feeder; a pop-up waits (briefly) until the shadow says the
// output stands between two sequences.
//
// A run is four steps: rl_open (terminal, socket, signals, the shell),
// rounds of rl_round until the shell ends or the terminal goes, the socket
// served within a round, and rl_close. Everything for the terminal goes
// through rl_term_out and rl_term_flush.
#include "platform/kit/relay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/console/clipboard.h"
#include "platform/console/clock.h"
#include "platform/console/console.h"
#include "platform/kit/ctl.h"
#include "platform/kit/fd.h"
#include "platform/kit/hk.h"
#include "platform/console/keyboard.h"
#include "platform/kit/otrk.h"
#include "platform/kit/overlay.h"
#include "platform/kit/pty.h"
#include "platform/console/render.h"
#include "platform/kit/sfeed.h"
#include "platform/kit/shadow.h"
#include "platform/kit/stuff.h"
#include "platform/console/tty.h"

namespace tl {

namespace {

constexpr size_t RELAY_CHUNK = 65536;
constexpr int64_t RELAY_POPUP_WAIT_MS = 100;
// How long typed keys wait behind text the program does not read.
constexpr int64_t RELAY_STUCK_MS = 1000;
// How long the open window waits for a request to be whole.
constexpr int64_t RELAY_CTL_POPUP_MS = 50;
constexpr size_t RELAY_TO_CHILD_MAX = 65536;
// The child is read while less than this waits for the terminal: both ptys
// keep moving, where reading only into an empty buffer let each side idle
// while the other worked.
constexpr size_t RELAY_TO_TERM_AHEAD = 65536;

// A terminal answers where its cursor is within a round trip; one that
// never answers is waited for this long. Meanwhile the shell runs and its
// output reaches the terminal, and only the shadow waits for the answer:
// up to RELAY_EARLY_MAX of it, then the start is taken as unknown.
constexpr int RELAY_CPR_WAIT_MS = 300;
// Answers that come after that (a busy machine) are still the terminal's:
// for this long they are taken out of the typing, never given to the shell.
constexpr int RELAY_LATE_MS = 5000;
constexpr size_t RELAY_EARLY_MAX = 262144;
// DECSET 1036: Alt sends ESC, so the hotkey is never an eighth-bit
// character. Saved first and given back at the end; terminals without the
// save slot get the usual default.
constexpr char RELAY_ENTER_BYTES[] = "\x1b[?1036s\x1b[?1036h";
constexpr char RELAY_LEAVE_BYTES[] = "\x1b[?1036l\x1b[?1036r";

// The socket's file and directory for a signal handler, which may not
// touch strings.
char rl_sock_file[sizeof(sockaddr_un::sun_path)] = "";
char rl_sock_own_dir[sizeof(sockaddr_un::sun_path)] = "";

void rl_remove_socket_file()
{
    if (rl_sock_file[0])
        unlink(rl_sock_file);
    if (rl_sock_own_dir[0])
        rmdir(rl_sock_own_dir);
}

// The control socket and its name in the file system, which goes with it,
// also when a signal ends the run.
struct RlSocket {
    Fd fd;
    std::string path;
    RlSocket() = default;
    RlSocket(RlSocket&& o) noexcept : fd(std::move(o.fd)), path(std::move(o.path)) { o.path.clear(); }
    RlSocket& operator=(RlSocket&& o) noexcept
    {
        if (this != &o) {
            drop();
            fd = std::move(o.fd);
            path = std::move(o.path);
            o.path.clear();
        }
        return *this;
    }
    ~RlSocket() { drop(); }
    void drop()
    {
        if (fd.valid()) {
            tty_set_signal_hook(nullptr);
            rl_remove_socket_file();
            rl_sock_file[0] = rl_sock_own_dir[0] = '\0';
        }
        fd.reset();
        path.clear();
    }
    void take(int lfd, const std::string& p, const std::string& own_dir)
    {
        drop();
        fd.reset(lfd);
        path = p;
        snprintf(rl_sock_file, sizeof rl_sock_file, "%s", p.c_str());
        snprintf(rl_sock_own_dir, sizeof rl_sock_own_dir, "%s", own_dir.c_str());
        tty_set_signal_hook(rl_remove_socket_file);
    }
};

struct Relay {
    bool running = false;
    RelaySetup setup;
    PtyChild child;
    int in_fd = 0;    // the terminal, as given (reads)
    Fd out;           // the terminal, a private non-blocking description
    Fd sig_r, sig_w;  // the signal handler's wake-up
    RlSocket sock;
    CtlServer ctl;  // requests being served
    Hk hk;
    std::string to_child;
    std::string to_term;
    size_t to_term_off = 0;
    bool popup_wanted = false;
    int64_t popup_deadline = 0;
    std::string popup_keys;        // typed after the hotkey, for the pop-up
    std::string after_popup;       // typed after the key that closed it
    std::string held;              // the child's unfinished last sequence
    bool out_known = true;         // the output so far ends between sequences, once `held` is held
    bool cpr_wait = false;         // the cursor report has not come yet
    int64_t cpr_until = 0;         // ms
    std::string early_out;         // the child's output meanwhile, for the shadow
    std::string early_in;          // typing held as the possible start of the answer
    int cpr_row = 0, cpr_col = 0;  // the cursor's report, once it came
    KmAnswers probe;               // the width probe's reports after it
    int late_reports = 0;          // reports still owed when the wait ended
    int64_t late_until = 0;        // ms
    int rows = 25, cols = 80;
    unsigned shadow_lost = 0;  // the shadow's rebuilds the child was last asked to repaint for
    Abbr ab;                   // the word being typed, for abbreviations
    size_t ab_typed = 0;       // characters the last expansion typed, its word end too
    int ab_window = -1;        // an abbreviation whose values the window is to ask
    char ab_end = 0;           // the word end typed after it
};
Relay rl;
// Given before the run starts, and kept for a run that starts again.
std::vector<std::string> rl_abbrev_names;

volatile sig_atomic_t rl_got_chld = 0;
volatile sig_atomic_t rl_got_winch = 0;
volatile sig_atomic_t rl_got_end = 0;  // SIGTERM or SIGHUP: its number
int rl_sig_w_fd = -1;

void rl_on_signal(int sig)
{
    int saved = errno;
    if (sig == SIGCHLD)
        rl_got_chld = 1;
    else if (sig == SIGWINCH)
        rl_got_winch = 1;
    else
        rl_got_end = sig;
    if (rl_sig_w_fd >= 0) {
        char c = 0;
        ssize_t ignored = write(rl_sig_w_fd, &c, 1);
        (void)ignored;
    }
    errno = saved;
}

// --- The terminal's one writer ---------------------------------------------

enum class RlFlush { Done, Full, Gone };

size_t rl_term_waiting() { return rl.to_term.size() - rl.to_term_off; }

// Writes what waits for the terminal: what it takes now, or with `block`
// all of it (for the rare moments, pop-up and exit, when nothing else may
// happen in between; a terminal that takes nothing for a second is given
// up on).
RlFlush rl_term_flush(bool block)
{
    RlFlush result = RlFlush::Done;
    if (block) {
        if (!tty_write_all(rl.out.get(), rl.to_term.data() + rl.to_term_off, rl_term_waiting(), 1000))
            result = RlFlush::Gone;
    } else if (rl_term_waiting() > 0) {
        const size_t want = rl_term_waiting();
        ssize_t w = write(rl.out.get(), rl.to_term.data() + rl.to_term_off, want);
        if (w < 0 && errno != EAGAIN && errno != EINTR)
            return RlFlush::Gone;
        if (w < static_cast<ssize_t>(want)) {
            // Cut short: the terminal takes no more now.
            if (w > 0)
                rl.to_term_off += static_cast<size_t>(w);
            return RlFlush::Full;
        }
    }
    rl.to_term.clear();
    rl.to_term_off = 0;
    return result;
}

// Bytes for the terminal, after what waits already. What the terminal takes
// at once is never copied. False when it has just refused some.
bool rl_term_out(const char* p, size_t n)
{
    if (n == 0)
        return true;
    if (rl_term_waiting() == 0) {
        rl.to_term.clear();
        rl.to_term_off = 0;
        ssize_t w = write(rl.out.get(), p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
        }
        if (n == 0)
            return true;
        rl.to_term.append(p, n);
        return false;
    }
    // What was taken goes only once it outweighs what waits: shifting the
    // rest down at every read copied the whole backlog over and over.
    if (rl.to_term_off > 0 && rl.to_term_off >= rl_term_waiting()) {
        rl.to_term.erase(0, rl.to_term_off);
        rl.to_term_off = 0;
    }
    rl.to_term.append(p, n);
    return true;
}

void rl_term_out_all(const std::string& bytes)
{
    rl_term_out(bytes.data(), bytes.size());
    rl_term_flush(true);
}

// ---------------------------------------------------------------------------

// The child's output: to the terminal, and into the shadow at the same
// moment. False when the terminal has just refused some.
//
// An escape sequence or a character the child has not finished yet is held
// back from both until the rest comes: a pop-up in between then draws on a
// terminal that is between two sequences, and the rest still reaches it
// whole afterwards.
bool rl_output(const char* p, size_t n)
{
    if (n == 0)
        return true;
    std::string joined;
    if (!rl.held.empty()) {
        joined = std::move(rl.held);
        rl.held.clear();
        joined.append(p, n);
        p = joined.data();
        n = joined.size();
    }
    const size_t tail = otrk_tail(p, n, &rl.out_known);
    rl.held.assign(p + n - tail, tail);
    n -= tail;
    if (n == 0)
        return true;
    if (rl.cpr_wait)
        rl.early_out.append(p, n);
    else
        sfeed_push(p, n);
    // The echo of an expansion being typed is no move of the cursor.
    if (rl.setup.abbrev_text && stuff_waiting() == 0)
        abbr_output(rl.ab, p, n);
    return rl_term_out(p, n);
}

// What was held back goes out as it stands (the run ends).
void rl_output_held()
{
    std::string held;
    held.swap(rl.held);
    if (held.empty())
        return;
    if (rl.cpr_wait)
        rl.early_out += held;
    else
        sfeed_push(held.data(), held.size());
    rl_term_out(held.data(), held.size());
}

// Whether the output so far ends between two sequences. The shadow has
// seen all of it once drained.
bool rl_at_ground()
{
    sfeed_drain();
    return shadow_at_ground();
}

void rl_resize()
{
    winsize ws{};
    if (ioctl(rl.out.get(), TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0)
        return;
    rl.rows = ws.ws_row;
    rl.cols = ws.ws_col;
    ioctl(rl.child.master.get(), TIOCSWINSZ, &ws);
    sfeed_drain();
    shadow_resize(rl.rows, rl.cols);
}

// The terminal resized with the window open: the child gets its new size at
// once, and the pop-up a screen of that size from the shadow, drawn whole by
// the renderer (the terminal has moved what it showed, so nothing on it is
// trusted). The wake-up pipe is emptied here, as the pop-up has the relay's
// turn; the flags it stands for stay for the relay.
bool rl_popup_resized()
{
    char junk[64];
    while (read(rl.sig_r.get(), junk, sizeof junk) > 0) {
    }
    if (!rl_got_winch)
        return false;
    rl_got_winch = 0;
    const int rows = rl.rows, cols = rl.cols;
    rl_resize();
    if (rl.rows == rows && rl.cols == cols)
        return false;
    overlay_resize(rl.rows, rl.cols);
    rend_resize(rl.cols, rl.rows);
    return true;
}

// Requests from other copies are answered while the window is open too, so
// that -R from another shell of the session is not left waiting; a request
// that is not whole within RELAY_CTL_POPUP_MS waits for the relay.
void rl_serve_ctl(int fd)
{
    const int64_t start = clock_now_us() / 1000;
    ctl_accept(rl.ctl, fd, start);
    for (;;) {
        pollfd p[CTL_CLIENTS];
        const int n = ctl_fds(rl.ctl, p);
        const int64_t now = clock_now_us() / 1000;
        const int64_t left = start + RELAY_CTL_POPUP_MS - now;
        if (n == 0 || left <= 0)
            return;
        const int r = poll(p, static_cast<nfds_t>(n), static_cast<int>(left));
        ctl_serve(rl.ctl, r > 0 ? p : nullptr, r > 0 ? n : 0, rl.setup.answer, clock_now_us() / 1000);
    }
}

// A pop-up asked to stop gets Esc until it ends; one that never does is left
// the hard way, with the terminal's settings given back.
bool rl_leaving()
{
    static int escs = 0;
    if (!rl_got_end) {
        escs = 0;
        return false;
    }
    if (++escs > 64) {
        tty_restore();
        signal(rl_got_end, SIG_DFL);
        raise(rl_got_end);
    }
    return true;
}

// While the pop-up waits for a clipboard tool, the text it chose is already
// being typed: the program's reads wake us, as in the relay's own loop.
void rl_popup_idle(int64_t us)
{
    int64_t wait = stuff_pump(rl.child.master.get(), rl.child.slave.get(), clock_now_us());
    if (wait >= 0)
        us = std::min(us, wait);
    pollfd p{stuff_wake_fd(), POLLIN, 0};
    timespec ts{0, static_cast<long>(us) * 1000L};
    ppoll(&p, p.fd >= 0 ? 1 : 0, &ts, nullptr);
}

void rl_expand_typed(int entry, AbbrTyped t, std::string text, char end);

void rl_popup()
{
    rl.popup_wanted = false;
    rl_term_flush(true);
    sfeed_drain();
    std::string bytes;
    overlay_begin(rl.rows, rl.cols, bytes);
    rl_term_out_all(bytes);

    // The pop-up has the terminal to itself, blocking, as a program does;
    // the renderer writes to it while the pop-up runs.
    int flags = fcntl(rl.out.get(), F_GETFL);
    fcntl(rl.out.get(), F_SETFL, flags & ~O_NONBLOCK);
    rend_attach(rl.out.get(), RendMode::Overlay, rl.cols, rl.rows);
    rend_set_underlay(overlay_underlay());
    kbd_attach(rl.in_fd);
    kbd_feed_pending(reinterpret_cast<const uint8_t*>(rl.popup_keys.data()), rl.popup_keys.size());
    rl.popup_keys.clear();
    kbd_keys_open(rl.out.get());
    if (rl.sock.fd.valid() && rl.setup.answer)
        kbd_watch(rl.sock.fd.get(), rl_serve_ctl);
    kbd_set_leaving(rl_leaving);
    kbd_set_resize(rl.sig_r.get(), rl_popup_resized);
    clip_set_idle(rl_popup_idle);
    // Opened for an abbreviation's questions, or by the hotkey.
    const int ab = rl.ab_window;
    rl.ab_window = -1;
    std::string ab_text;
    AbbrTyped ab_typed = AbbrTyped::nothing;
    if (ab >= 0)
        ab_typed = rl.setup.abbrev_text(static_cast<size_t>(ab), true, &ab_text);
    else if (rl.setup.popup)
        rl.setup.popup();
    clip_set_idle(nullptr);
    kbd_watch(-1, nullptr);
    kbd_set_leaving(nullptr);
    kbd_set_resize(-1, nullptr);
    // What the pop-up took from the wake-up pipe, the relay's next poll
    // still has to see.
    if (rl_got_chld || rl_got_end || rl_got_winch) {
        char c = 0;
        ssize_t ignored = write(rl.sig_w.get(), &c, 1);
        (void)ignored;
    }
    // Typed together with the key that closed the window (a macro, fast
    // typing over a slow link): for the program, after the chosen text.
    kbd_keys_close();
    rl.after_popup = kbd_take_rest();
    kbd_attach(-1);
    rend_set_underlay(nullptr);
    rend_detach();
    fcntl(rl.out.get(), F_SETFL, flags);

    bytes.clear();
    overlay_end(bytes);
    rl_term_out_all(bytes);
    if (ab >= 0)
        rl_expand_typed(ab, ab_typed, std::move(ab_text), rl.ab_end);

    // The shadow lost its picture since the last pop-up (libvterm went
    // astray and was started afresh): what the window covered is drawn
    // back blank. A full-screen program draws all of itself again on a
    // SIGWINCH, so it is asked to.
    if (shadow_rebuilds() != rl.shadow_lost) {
        rl.shadow_lost = shadow_rebuilds();
        const pid_t fg = tcgetpgrp(rl.child.master.get());
        if (fg > 0)
            kill(-fg, SIGWINCH);
    }
}

bool rl_reap()
{
    int st = 0;
    pid_t p = waitpid(rl.child.pid, &st, WNOHANG);
    return p == rl.child.pid;
}

// The lines the program printed last stand just above the cursor, which
// their last line end left in column 1. Lines that have scrolled off are
// left out; lines that would have wrapped make the rows unknown, so then
// nothing is given.
std::string rl_preamble(const std::string& printed, int crow, int ccol)
{
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t nl; (nl = printed.find('\n', from)) != std::string::npos; from = nl + 1)
        lines.push_back(printed.substr(from, nl - from));
    if (lines.empty() || from != printed.size() || ccol != 1)
        return "";
    for (const std::string& l : lines)
        if (static_cast<int>(l.size()) >= rl.cols)
            return "";
    int first = crow - static_cast<int>(lines.size());
    size_t skip = first < 1 ? static_cast<size_t>(1 - first) : 0;
    std::string out;
    char pos[32];
    for (size_t i = skip; i < lines.size(); ++i) {
        snprintf(pos, sizeof pos, "\x1b[%d;1H", first + static_cast<int>(i));
        out += pos;
        out += lines[i];
    }
    return out;
}

// The user's keys wait behind text still being typed into the program.
void rl_write_child()
{
    if (rl.to_child.empty() || stuff_waiting() > 0)
        return;
    ssize_t w = write(rl.child.master.get(), rl.to_child.data(), rl.to_child.size());
    if (w > 0)
        rl.to_child.erase(0, static_cast<size_t>(w));
}

void rl_hotkey(int64_t now_ms, const std::string& after)
{
    abbr_forget(rl.ab);
    rl.popup_wanted = true;
    rl.popup_deadline = now_ms + RELAY_POPUP_WAIT_MS;
    rl.popup_keys = after;
}

// A paste marker counts only when the program underneath asked for them.
bool rl_paste_on()
{
    sfeed_drain();
    return shadow_modes().paste;
}

// Whether the keys hold the program's interrupt, quit or suspend character
// (as its terminal has them now, and only while they make signals).
bool rl_has_signal_char(const std::string& keys)
{
    termios t{};
    if (tcgetattr(rl.child.master.get(), &t) != 0 || !(t.c_lflag & ISIG))
        return false;
    for (int i : {VINTR, VQUIT, VSUSP}) {
        const cc_t c = t.c_cc[i];
        if (c != _POSIX_VDISABLE && keys.find(static_cast<char>(c)) != std::string::npos)
            return true;
    }
    return false;
}

void rl_bell()
{
    if (rl_at_ground())
        rl_term_out_all("\a");
}

// The erase character of the program's terminal, as it has it now.
char rl_erase_char()
{
    termios t{};
    if (tcgetattr(rl.child.master.get(), &t) == 0 && t.c_cc[VERASE] != _POSIX_VDISABLE)
        return static_cast<char>(t.c_cc[VERASE]);
    return '\x7f';
}

// `erase` erase characters, then `text`, typed as the window types an
// entry: into the stuffing queue whole, or not at all.
bool rl_retype(size_t erase, const std::string& text)
{
    std::string keys(erase, rl_erase_char());
    keys += text;
    if (!stuff_push(keys.data(), keys.size()))
        return false;
    stuff_pump(rl.child.master.get(), rl.child.slave.get(), clock_now_us());
    return true;
}

// The byte that fired an expansion or a take-back is the last of the keys
// for the program; it is taken out, and what was typed before it must have
// reached the program already (nothing typed between the tracker and it).
bool rl_abbrev_clear(char* key)
{
    *key = rl.to_child.back();
    rl.to_child.pop_back();
    rl_write_child();
    if (rl.to_child.empty() && stuff_waiting() == 0)
        return true;
    rl.to_child += *key;
    return false;
}

// An abbreviation's text, found: erased as typed, the text, its word end.
void rl_expand_typed(int entry, AbbrTyped t, std::string text, char end)
{
    const std::string& name = rl_abbrev_names[static_cast<size_t>(entry)];
    if (t == AbbrTyped::typed) {
        text += end;
        if (rl_retype(abbr_chars(name), text)) {
            rl.ab_typed = abbr_chars(text);
            return;
        }
        t = AbbrTyped::too_long;
    }
    if (t == AbbrTyped::too_long)
        rl_bell();
    abbr_refused(rl.ab);
    rl.to_child += end;
    rl_write_child();
}

void rl_expand(int entry, int64_t now_ms)
{
    char end = 0;
    if (!rl_abbrev_clear(&end)) {
        abbr_refused(rl.ab);
        return;
    }
    sfeed_drain();
    if (!rl.setup.abbrev_alt_screen && shadow_altscreen()) {
        rl.to_child += end;
        abbr_refused(rl.ab);
        rl_write_child();
        return;
    }
    std::string text;
    const AbbrTyped t = rl.setup.abbrev_text(static_cast<size_t>(entry), false, &text);
    if (t == AbbrTyped::needs_window) {
        rl.ab_window = entry;
        rl.ab_end = end;
        rl.popup_wanted = true;
        rl.popup_deadline = now_ms + RELAY_POPUP_WAIT_MS;
        return;
    }
    rl_expand_typed(entry, t, std::move(text), end);
}

// Backspace right after an expansion: its text and word end erased, the
// abbreviation typed again.
void rl_take_back(int entry)
{
    char bs = 0;
    if (!rl_abbrev_clear(&bs) || !rl_retype(rl.ab_typed, rl_abbrev_names[static_cast<size_t>(entry)])) {
        if (rl.to_child.empty() || rl.to_child.back() != bs)
            rl.to_child += bs;
        abbr_forget(rl.ab);
        rl_write_child();
    }
}

// What the tracker makes of the keys from `from` on, as they go on.
void rl_abbrev_keys(size_t from, int64_t now_ms)
{
    const AbbrOut o = abbr_feed(rl.ab, rl.to_child.data() + from, rl.to_child.size() - from);
    if (o.act == AbbrAct::expand)
        rl_expand(o.entry, now_ms);
    else if (o.act == AbbrAct::take_back)
        rl_take_back(o.entry);
}

void rl_input(char* p, size_t n, int64_t now_ms)
{
    std::string after;
    const size_t held = rl.to_child.size();
    if (hk_feed(rl.hk, reinterpret_cast<uint8_t*>(p), n, now_ms, &rl.to_child, &after) > 0)
        rl_hotkey(now_ms, after);
    else if (rl.setup.abbrev_text && rl.hk.enabled)
        rl_abbrev_keys(held, now_ms);  // a released copy expands nothing
    // Ctrl-C and its kind reach the program at once; what was still to be
    // typed would only follow the program's end into the shell.
    if (stuff_waiting() > 0 && rl_has_signal_char(rl.to_child.substr(held)))
        stuff_reset();
    rl_write_child();
}

// Keys wait behind the typing only while the program keeps reading: after
// RELAY_STUCK_MS without a key taken, the rest is dropped with the bell.
void rl_unstick(int64_t now_us)
{
    if (rl.to_child.empty() || stuff_waiting() == 0 || stuff_stuck_us(now_us) < RELAY_STUCK_MS * 1000)
        return;
    stuff_reset();
    if (rl_at_ground())
        rl_term_out_all("\a");
    rl_write_child();
}

// The shadow starts where the terminal's cursor stood, with the lines the
// program printed just above it (row 0: unknown), then takes what the
// child wrote meanwhile; what was held of the typing goes on to the shell.
// Takes the reports the wait gave up on out of the typing, as they come.
// An unfinished one at the end goes on as it is: held, it could hold back
// an Esc typed by the user.
void rl_drop_late_reports(std::string& in, int64_t now_ms)
{
    while (rl.late_reports > 0 && now_ms < rl.late_until) {
        std::string held;
        held.swap(in);
        int row = 0, col = 0;
        const bool found = relay_take_cpr(held, in, &row, &col);
        in += held;
        if (!found)
            break;
        --rl.late_reports;
    }
}

void rl_started(int row, int col, int64_t now_ms)
{
    rl.cpr_wait = false;
    rl.late_reports = (row > 0 ? 0 : 1) + std::max(0, rl.probe.reports_wanted - rl.probe.reports);
    rl.late_until = now_ms + RELAY_LATE_MS;
    if (row > 0) {
        std::string start = rl_preamble(rl.setup.preamble, row, col);
        char pos[32];
        snprintf(pos, sizeof pos, "\x1b[%d;%dH", row, col);
        start += pos;
        sfeed_push(start.data(), start.size());
    }
    sfeed_push(rl.early_out.data(), rl.early_out.size());
    rl.early_out.clear();
    rl.early_out.shrink_to_fit();
    std::string typed;
    typed.swap(rl.early_in);
    rl_drop_late_reports(typed, now_ms);
    if (!typed.empty())
        rl_input(typed.data(), typed.size(), now_ms);
}

const char* rl_shell()
{
    const char* s = getenv("SHELL");
    if (s && s[0] == '/' && access(s, X_OK) == 0)
        return s;
    return "/bin/sh";
}

// Opens everything a run needs and starts the shell; false with *err, and
// then nothing of the terminal has changed.
bool rl_open(const RelaySetup& s, std::string* err)
{
    if (!isatty(0) || !isatty(1)) {
        *err = "standard input and output must be a terminal";
        return false;
    }
    rl.setup = s;
    termios tio{};
    winsize ws{};
    if (tcgetattr(0, &tio) != 0) {
        *err = std::string("cannot read the terminal's settings: ") + strerror(errno);
        return false;
    }
    // A description of our own: making it non-blocking must not change the
    // terminal for the programs that share it.
    const char* name = ttyname(1);
    rl.out.reset(name ? open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1);
    if (!rl.out.valid()) {
        *err = std::string("cannot open the terminal: ") + strerror(errno);
        return false;
    }
    if (ioctl(rl.out.get(), TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) {
        ws.ws_row = 25;
        ws.ws_col = 80;
    }
    rl.rows = ws.ws_row;
    rl.cols = ws.ws_col;
    std::string path, own_dir;
    int lfd = ctl_listen(&path, err, &own_dir);
    if (lfd < 0)
        return false;
    rl.sock.take(lfd, path, own_dir);
    int sp[2];
    if (pipe2(sp, O_CLOEXEC | O_NONBLOCK) != 0) {
        *err = std::string("pipe: ") + strerror(errno);
        return false;
    }
    rl.sig_r.reset(sp[0]);
    rl.sig_w.reset(sp[1]);
    rl_sig_w_fd = rl.sig_w.get();
    struct sigaction sa {};
    sa.sa_handler = rl_on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &sa, nullptr);
    sigaction(SIGWINCH, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    fflush(stdout);
    fflush(stderr);
    setenv(CTL_ENV, rl.sock.path.c_str(), 1);
    const bool spawned = pty_spawn(rl_shell(), &tio, &ws, &rl.child, err);
    unsetenv(CTL_ENV);
    if (!spawned)
        return false;
    rl.running = true;
    shadow_init(rl.rows, rl.cols);
    tty_set_exit_bytes(RELAY_LEAVE_BYTES);
    tty_set_resume_bytes(RELAY_ENTER_BYTES);
    (void)tty_raw(0);  // a terminal: tcgetattr took its settings above
    // Asked to stop: the run ends as when the shell ends, after the pop-up
    // if one is open, so that the terminal is given back whole. (After raw
    // mode, whose own handlers would only restore the settings.)
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // The shell starts where the cursor stands, below whatever the terminal
    // showed already; the shadow has to start there too, or its picture of
    // the screen is shifted against the real one. So the terminal is asked.
    std::string enter = RELAY_ENTER_BYTES;
    enter += "\x1b[6n";
    // And how wide it draws the clusters terminals disagree on, once a run.
    enter += km_probe_here_bytes(&rl.probe.reports_wanted);
    rl_term_out_all(enter);
    rl.cpr_wait = true;
    rl.cpr_until = clock_now_us() / 1000 + RELAY_CPR_WAIT_MS;
    sfeed_start();
    hk_init(rl.hk, s.scan, s.shift);
    rl.hk.paste_on = rl_paste_on;
    abbr_init(rl.ab, s.abbrev_trigger, rl_abbrev_names);
    stuff_reset();
    return true;
}

enum class RlEnd { No, Child, Hangup, Signal };

// Typing: held while the cursor report may still be in it.
void rl_read_terminal(char* buf, size_t n, int64_t now_ms)
{
    if (rl.cpr_wait) {
        // The cursor's report, then the width probe's: typing stays held
        // until the last has come, so that none of them reaches the child.
        rl.early_in.append(buf, n);
        for (;;) {
            std::string rest;
            int row = 0, col = 0;
            bool found = relay_take_cpr(rl.early_in, rest, &row, &col);
            rl.early_in = rest + rl.early_in;
            if (!found)
                break;
            if (rl.cpr_row == 0) {
                rl.cpr_row = row;
                rl.cpr_col = col;
            } else if (rl.probe.reports < rl.probe.reports_wanted && rl.probe.reports < 8) {
                rl.probe.report_col[rl.probe.reports++] = col;
            }
            if (rl.probe.reports >= rl.probe.reports_wanted) {
                km_probe_apply(rl.probe, rl.cpr_col);
                rl_started(rl.cpr_row, rl.cpr_col, now_ms);
                return;
            }
        }
    } else if (rl.late_reports > 0) {
        std::string typed(buf, n);
        rl_drop_late_reports(typed, now_ms);
        if (!typed.empty())
            rl_input(typed.data(), typed.size(), now_ms);
    } else {
        rl_input(buf, n, now_ms);
    }
}

// One round: what is due, one poll, then every side that is ready.
RlEnd rl_round()
{
    static char buf[RELAY_CHUNK];
    if (rl_got_chld) {
        rl_got_chld = 0;
        if (rl_reap())
            return RlEnd::Child;
    }
    if (rl_got_end)
        return RlEnd::Signal;
    if (rl_got_winch) {
        rl_got_winch = 0;
        rl_resize();
    }
    int64_t now_us = clock_now_us();
    int64_t now_ms = now_us / 1000;
    // A pop-up needs the shadow: no answer yet is taken as none.
    if (rl.cpr_wait && (now_ms >= rl.cpr_until || rl.early_out.size() > RELAY_EARLY_MAX || rl.popup_wanted))
        rl_started(rl.cpr_row, rl.cpr_col, now_ms);
    if (rl.popup_wanted && (now_ms >= rl.popup_deadline || rl.out_known || rl_at_ground())) {
        rl_popup();
        now_us = clock_now_us();
        now_ms = now_us / 1000;
    }
    int64_t wait_us = stuff_pump(rl.child.master.get(), rl.child.slave.get(), now_us);
    rl_unstick(now_us);
    if (!rl.to_child.empty() && stuff_waiting() > 0)
        wait_us = std::min<int64_t>(wait_us < 0 ? INT64_MAX : wait_us,
                                    std::max<int64_t>(0, RELAY_STUCK_MS * 1000 - stuff_stuck_us(now_us)));
    if (!rl.after_popup.empty()) {
        std::string typed;
        typed.swap(rl.after_popup);
        rl_input(typed.data(), typed.size(), now_ms);
    }

    const bool term_busy = rl_term_waiting() > 0;
    const bool term_short = rl_term_waiting() < RELAY_TO_TERM_AHEAD;
    pollfd p[6 + CTL_CLIENTS];
    int np = 0;
    int i_in = -1, i_m = -1, i_out = -1, i_sig = -1, i_l = -1;
    if (rl.to_child.size() < RELAY_TO_CHILD_MAX && !rl.popup_wanted) {
        i_in = np;
        p[np++] = pollfd{rl.in_fd, POLLIN, 0};
    }
    short mev = 0;
    if (term_short)
        mev |= POLLIN;
    if (!rl.to_child.empty() && stuff_waiting() == 0)
        mev |= POLLOUT;
    if (mev) {
        i_m = np;
        p[np++] = pollfd{rl.child.master.get(), mev, 0};
    }
    if (term_busy) {
        i_out = np;
        p[np++] = pollfd{rl.out.get(), POLLOUT, 0};
    }
    i_sig = np;
    p[np++] = pollfd{rl.sig_r.get(), POLLIN, 0};
    i_l = np;
    p[np++] = pollfd{rl.sock.fd.get(), POLLIN, 0};
    // The program's read of a stuffed key wakes us: stuff_pump takes it.
    if (int fd = stuff_wake_fd(); fd >= 0)
        p[np++] = pollfd{fd, POLLIN, 0};
    const int i_ctl = np;
    const int n_ctl = ctl_fds(rl.ctl, p + np);
    np += n_ctl;

    int64_t t = -1;
    auto at_most = [&t](int64_t us) {
        if (us >= 0 && (t < 0 || us < t))
            t = us;
    };
    at_most(wait_us);
    int hk_ms = hk_timeout(rl.hk, now_ms);
    if (hk_ms >= 0)
        at_most(static_cast<int64_t>(hk_ms) * 1000);
    const int ctl_ms = ctl_timeout(rl.ctl, now_ms);
    if (ctl_ms >= 0)
        at_most(static_cast<int64_t>(ctl_ms) * 1000);
    if (rl.popup_wanted)
        at_most(std::max<int64_t>(0, (rl.popup_deadline - now_ms) * 1000));
    if (rl.cpr_wait)
        at_most(std::max<int64_t>(0, (rl.cpr_until - now_ms) * 1000));
    timespec ts{}, *tsp = nullptr;
    if (t >= 0) {
        ts.tv_sec = t / 1000000;
        ts.tv_nsec = (t % 1000000) * 1000;
        tsp = &ts;
    }
    int r = ppoll(p, static_cast<nfds_t>(np), tsp, nullptr);
    if (r < 0 && errno != EINTR)
        return RlEnd::Child;
    now_ms = clock_now_us() / 1000;
    bool term_full = false;  // a write this round was cut short
    if (r > 0) {
        if (p[i_sig].revents & POLLIN) {
            char junk[64];
            while (read(rl.sig_r.get(), junk, sizeof junk) > 0) {
            }
        }
        if (i_m >= 0 && (p[i_m].revents & POLLIN)) {
            // One read a round: what it brings goes to the terminal at
            // once, while the pty refills. Gathering more reads first
            // only let the terminal side run dry, and costs a read that
            // finds nothing after every keystroke's echo.
            ssize_t n = read(rl.child.master.get(), buf, sizeof buf);
            if (n > 0) {
                stuff_note_output();
                term_full = !rl_output(buf, static_cast<size_t>(n));
            }
        }
        if (i_m >= 0 && (p[i_m].revents & POLLOUT))
            rl_write_child();
        if (i_in >= 0 && (p[i_in].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t n = read(rl.in_fd, buf, 4096);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                return RlEnd::Hangup;
            if (n > 0)
                rl_read_terminal(buf, static_cast<size_t>(n), now_ms);
        }
        if (i_out >= 0 && (p[i_out].revents & (POLLOUT | POLLERR | POLLHUP))) {
            RlFlush f = rl_term_flush(false);
            if (f == RlFlush::Gone)
                return RlEnd::Hangup;
            term_full = f == RlFlush::Full;
        }
        if (p[i_l].revents & POLLIN)
            ctl_accept(rl.ctl, rl.sock.fd.get(), now_ms);
    }
    ctl_serve(rl.ctl, r > 0 ? p + i_ctl : nullptr, r > 0 ? n_ctl : 0, rl.setup.answer, now_ms);
    // Write what came from the child at once, without waiting for the
    // next round (unless the terminal has just refused some).
    if (!term_full)
        rl_term_flush(false);
    const size_t before_tick = rl.to_child.size();
    if (hk_tick(rl.hk, now_ms, &rl.to_child) > 0)
        rl_hotkey(now_ms, "");
    else if (rl.to_child.size() != before_tick)
        abbr_forget(rl.ab);  // an escape sequence, or Esc alone
    return RlEnd::No;
}

// The end of a run: what the child wrote last still goes out, then the
// terminal is left as the child would have left it had it ended cleanly.
// A terminal that is gone takes nothing; the session under us is hung up.
void rl_close(RlEnd how)
{
    if (rl.cpr_wait)
        rl_started(0, 0, 0);
    if (how == RlEnd::Hangup || how == RlEnd::Signal) {
        // The session under us is hung up, as a terminal that closes does.
        kill(-rl.child.pid, SIGHUP);
        kill(rl.child.pid, SIGHUP);
        for (int i = 0; i < 100 && !rl_reap(); ++i)
            usleep(10000);
    }
    if (how != RlEnd::Hangup) {
        static char buf[RELAY_CHUNK];
        for (int rounds = 0; rounds < 64; ++rounds) {
            ssize_t n = read(rl.child.master.get(), buf, sizeof buf);
            if (n <= 0)
                break;
            rl_output(buf, static_cast<size_t>(n));
        }
        rl_output_held();
        rl_term_flush(true);
        sfeed_drain();
        std::string bye;
        otrk_exit_bytes(shadow_modes(), bye);
        if (shadow_altscreen())
            bye += "\x1b[?1049l";
        if (!shadow_cursor_visible())
            bye += "\x1b[?25h";
        if (shadow_cursor_shape() != 0)
            bye += "\x1b[0 q";
        rl_term_out_all(bye);
    }
    tty_restore();
}

// Whatever rl_open got, given back: the descriptors close with their owners.
void rl_release()
{
    sfeed_stop();
    shadow_free();
    rl_sig_w_fd = -1;
    if (rl.sig_r.valid()) {
        signal(SIGCHLD, SIG_DFL);
        signal(SIGWINCH, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
    }
    rl = Relay{};
}

}  // namespace

bool relay_take_cpr(std::string& held, std::string& pass, int* row, int* col)
{
    for (size_t i = 0; i < held.size(); ++i) {
        // ESC [ row ; col R
        if (held[i] != '\x1b' || (i + 1 < held.size() && held[i + 1] != '['))
            continue;
        int part = 0, num[2] = {0, 0}, digits = 0;
        size_t k = i + 2;
        for (; k < held.size(); ++k) {
            char c = held[k];
            if (c >= '0' && c <= '9' && digits < 5) {
                num[part] = num[part] * 10 + (c - '0');
                ++digits;
            } else if (c == ';' && part == 0 && digits > 0) {
                part = 1;
                digits = 0;
            } else {
                break;
            }
        }
        if (k >= held.size()) {  // may still become one
            pass.append(held, 0, i);
            held.erase(0, i);
            return false;
        }
        if (held[k] == 'R' && part == 1 && digits > 0) {
            pass.append(held, 0, i);
            pass.append(held, k + 1, std::string::npos);
            held.clear();
            *row = num[0];
            *col = num[1];
            return *row > 0 && *col > 0;
        }
    }
    pass += held;
    held.clear();
    return false;
}

bool relay_running() { return rl.running; }

void relay_stuff_now()
{
    if (rl.running)
        stuff_pump(rl.child.master.get(), rl.child.slave.get(), clock_now_us());
}

int relay_foreground_pgrp() { return rl.running ? static_cast<int>(tcgetpgrp(rl.child.master.get())) : -1; }
void relay_hotkey_enable(bool on)
{
    rl.hk.enabled = on;
    abbr_forget(rl.ab);  // the keys typed meanwhile were not followed
}

void relay_set_abbrevs(std::vector<std::string> names)
{
    rl_abbrev_names = std::move(names);
    if (rl.running)
        abbr_init(rl.ab, rl.setup.abbrev_trigger, rl_abbrev_names);
}

int relay_run(const RelaySetup& s, std::string* err)
{
    rl = Relay{};
    if (!rl_open(s, err)) {
        rl_release();
        return 255;
    }
    RlEnd end = RlEnd::No;
    while (end == RlEnd::No)
        end = rl_round();
    rl_close(end);
    rl_release();  // the socket goes with it
    if (end == RlEnd::Signal) {
        // Ended by the signal, as the caller expects of one it sent.
        const int sig = rl_got_end;
        signal(sig, SIG_DFL);
        raise(sig);
    }
    return 0;
}

}  // namespace tl
