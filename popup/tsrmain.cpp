// The pop-up entry the kit calls on the hotkey, and test mode, which calls it
// once in the program's own terminal: on its alternate screen, over a blank
// screen, with the keys read from the controlling terminal so that standard
// output stays free for what would have been typed.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/kit/kit.h"
#include "platform/console/render.h"
#include "platform/console/text.h"
#include "platform/console/tty.h"
#include "popup/abbrev.h"
#include "popup/terminal.h"
#include "popup/typelark.h"
#include "popup/win/geometry.h"
#include "popup/win/loop.h"
#include "popup/win/screen.h"

namespace tl {

namespace {

// The kit calls TSRMAIN without arguments: the program's one pop-up object,
// attached before the first pop-up.
Popup* tsr_popup = nullptr;

}  // namespace

void tsr_attach(Popup& p) { tsr_popup = &p; }

void TSRMAIN()
{
    if (!tsr_popup)
        return;
    Popup& p = *tsr_popup;
    const SavedCursor was = SaveCursor();
    fixrows();
    // Fitted to this terminal for this pop-up only: where the window was
    // placed stays, unless it was moved or reshaped meanwhile.
    fit_popup_begin(p.fit, p.win);
    const bool unload = display(p);
    fit_popup_end(p.fit, p.win);
    if (unload && !p.opt.NOTSR)
        TSRELEASE(static_cast<uint8_t>(p.opt.idnum));
    RestoreCursor(was);
    abbrev_refresh();  // the window may have changed the file
}

namespace {

// A resize of the terminal while the window is open: the handler wakes the
// keyboard's wait through a pipe, and the wait takes the new size.
volatile sig_atomic_t tm_got_winch = 0;
int tm_wake_w = -1, tm_wake_r = -1;
int tm_fd = -1;
int tm_cols = 80, tm_rows = 25;

void tm_on_winch(int)
{
    int saved = errno;
    tm_got_winch = 1;
    char c = 0;
    ssize_t ignored = write(tm_wake_w, &c, 1);
    (void)ignored;
    errno = saved;
}

// Test mode has nothing under the window: a blank screen of the new size,
// drawn whole.
bool tm_resized()
{
    char junk[64];
    while (read(tm_wake_r, junk, sizeof junk) > 0) {
    }
    if (!tm_got_winch)
        return false;
    tm_got_winch = 0;
    winsize ws{};
    if (ioctl(tm_fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
        return false;
    if (ws.ws_col == tm_cols && ws.ws_row == tm_rows)
        return false;
    tm_cols = ws.ws_col;
    tm_rows = ws.ws_row;
    con_set_size(tm_cols, tm_rows);
    rend_resize(tm_cols, tm_rows);
    return true;
}

// Resizes are taken while the pop-up runs, and left alone afterwards.
void tm_watch_resize(bool on)
{
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    if (!on) {
        sa.sa_handler = SIG_DFL;
        sigaction(SIGWINCH, &sa, nullptr);
        kbd_set_resize(-1, nullptr);
        close(tm_wake_r);
        close(tm_wake_w);
        tm_wake_r = tm_wake_w = -1;
        return;
    }
    int p[2];
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0)
        return;  // no resizes then: the next test mode run takes the size
    tm_wake_r = p[0];
    tm_wake_w = p[1];
    tm_got_winch = 0;
    sa.sa_handler = tm_on_winch;
    sigaction(SIGWINCH, &sa, nullptr);
    kbd_set_resize(tm_wake_r, tm_resized);
}

// One pop-up on the controlling terminal's alternate screen; false when
// there is no terminal to show it on. `what` names the mode for that
// message.
bool tm_on_terminal(const char* what, const std::function<void()>& run)
{
    int fd = tty_open_controlling();
    if (fd < 0) {
        std::fprintf(stderr, "typelark: %s needs a terminal, and this process has none\n", what);
        return false;
    }
    if (!tty_raw(fd)) {
        close(fd);
        std::fprintf(stderr, "typelark: %s needs a terminal, and /dev/tty is not one\n", what);
        return false;
    }
    winsize ws{};
    int cols = 80, rows = 25;
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        cols = ws.ws_col;
        rows = ws.ws_row;
    }
    con_set_size(cols, rows);
    rend_attach(fd, RendMode::Alternate, cols, rows);
    kbd_attach(fd);
    kbd_keys_open(fd, KBD_ASK_MS, true);
    tm_fd = fd;
    tm_cols = cols;
    tm_rows = rows;
    tm_watch_resize(true);
    run();
    tm_watch_resize(false);
    kbd_keys_close();
    rend_detach();
    kbd_attach(-1);
    tty_restore();
    close(fd);
    return true;
}

bool tm_popup(const char* what) { return tm_on_terminal(what, TSRMAIN); }

// What would have been typed is the result of the run: losing it is a
// failure, not a normal end.
bool tm_write(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "typelark: cannot write to standard output: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

// Text, not keys: where the entry types Enter, a line end.
std::string tm_as_text(std::string typed)
{
    for (char& c : typed)
        if (c == '\r')
            c = '\n';
    return typed;
}

// What test mode shows of it: each Enter a line end, every other control
// as the messages show one (^[), so that an entry's escape sequences never
// act on the terminal. Typed for real they go only to a program under a
// resident copy, or to --print's output, which a shell takes as text.
std::string tm_shown(const std::string& typed)
{
    std::string out;
    for (size_t at = 0;;) {
        const size_t cr = typed.find('\r', at);
        out += u8_shown(std::string_view(typed).substr(at, cr == std::string::npos ? cr : cr - at));
        if (cr == std::string::npos)
            return out;
        out += '\n';
        at = cr + 1;
    }
}

}  // namespace

bool run_on_terminal(const char* what, const std::function<void()>& run) { return tm_on_terminal(what, run); }

int run_test_mode()
{
    if (!tm_popup("test mode (-T)"))
        return 255;
    std::fputs("\nNormal Termination of test mode\n", stdout);
    return tm_write(tm_shown(kit_take_test_typed())) ? 0 : 1;
}

int run_print_mode()
{
    if (!tm_popup("--print"))
        return 255;
    const bool chosen = kit_test_stuffed();
    if (!tm_write(tm_as_text(kit_take_test_typed())))
        return 255;
    return chosen ? 0 : 1;
}

}  // namespace tl
