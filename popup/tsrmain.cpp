// The pop-up entry the kit calls on the hotkey, and test mode, which calls it
// once in the program's own terminal: on its alternate screen, over a blank
// screen, with the keys read from the controlling terminal so that standard
// output stays free for what would have been typed.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/kit/kit.h"
#include "platform/console/render.h"
#include "platform/console/tty.h"
#include "popup/typelark.h"
#include "popup/win/geometry.h"
#include "popup/win/loop.h"
#include "popup/win/screen.h"
#include "popup/win/state.h"

namespace tl {

void TSRMAIN()
{
    GetVideoMode();
    SaveCursor();
    // A terminal has one page; the page handling is kept for its bookkeeping.
    st.SaveVideoPageNum = st.pagenum != 0 ? static_cast<uint8_t>(st.pagenum) : 0;
    fixrows();
    // Fitted to this terminal for this pop-up only: where the window was
    // placed stays, unless it was moved or reshaped meanwhile.
    const int16_t placed[4] = {st.w_left, st.w_top, st.w_right, st.w_bottom};
    const bool fitted = fit_window_to_screen();
    const int16_t shown[4] = {st.w_left, st.w_top, st.w_right, st.w_bottom};
    int16_t unload = display();
    if (fitted && st.w_left == shown[0] && st.w_top == shown[1] && st.w_right == shown[2] && st.w_bottom == shown[3]) {
        st.w_left = placed[0];
        st.w_top = placed[1];
        st.w_right = placed[2];
        st.w_bottom = placed[3];
    }
    if (unload && !st.NOTSR) {
        TSRELEASE(static_cast<uint8_t>(st.idnum));
        TSRCLEANUP(1);
    }
    RestoreCursor();
}

// Nothing was hooked into interrupt vectors on Unix, so a release has none
// to give back.
void TSRCLEANUP(int16_t flag)
{
    if (flag == 0)
        InitTsr();
}

void InitTsr() {}

namespace {

// One pop-up on the controlling terminal's alternate screen; false when
// there is no terminal to show it on.
bool tm_popup()
{
    int fd = tty_open_controlling();
    if (fd < 0) {
        std::fputs("typelark: test mode needs a terminal, and this process has none\n", stderr);
        return false;
    }
    if (!tty_raw(fd)) {
        close(fd);
        std::fputs("typelark: test mode needs a terminal, and /dev/tty is not one\n", stderr);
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
    TSRMAIN();
    rend_detach();
    kbd_attach(-1);
    tty_restore();
    close(fd);
    return true;
}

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

}  // namespace

int run_test_mode()
{
    if (!tm_popup())
        return 255;
    std::fputs("\nNormal Termination of test mode\n", stdout);
    std::string typed = kit_take_test_typed();
    for (char& c : typed)
        if (c == '\r')
            c = '\n';
    return tm_write(typed) ? 0 : 1;
}

int run_print_mode()
{
    if (!tm_popup())
        return 255;
    const bool chosen = kit_test_stuffed();
    const std::string typed = kit_take_test_typed();
    if (!tm_write(typed))
        return 255;
    return chosen ? 0 : 1;
}

}  // namespace tl
