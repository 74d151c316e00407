// bioskey over a key script or a terminal. The renderer is flushed before
// every wait, so what the user sees is always up to date when we wait.
#include "platform/console/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "platform/console/clock.h"
#include "platform/console/keycodes.h"
#include "platform/console/render.h"

namespace tl {

namespace {
std::deque<KeyEvent> kbd_queue;
bool kbd_scripted = false;
bool kbd_exhausted = false;
int kbd_fd = -1;
int kbd_watch_fd = -1;
void (*kbd_watch_ready)(int) = nullptr;
bool (*kbd_leaving)() = nullptr;
int kbd_resize_fd = -1;
bool (*kbd_resized)() = nullptr;
bool kbd_taking_resize = false;   // this wait may end with KBD_RESIZE
KeyIn kbd_in;
uint8_t kbd_shift = 0;
char32_t kbd_ch = 0;
}  // namespace

char32_t kbd_char() { return kbd_ch; }

void kbd_script(const std::vector<KeyEvent>& keys)
{
    kbd_queue.assign(keys.begin(), keys.end());
    kbd_scripted = true;
    kbd_exhausted = false;
}

void kbd_script_codes(const std::vector<uint16_t>& codes)
{
    std::vector<KeyEvent> keys;
    for (uint16_t c : codes)
        keys.push_back(KeyEvent{c, 0});
    kbd_script(keys);
}

bool kbd_script_exhausted() { return kbd_exhausted; }

void kbd_attach(int fd)
{
    kbd_fd = fd;
    kbd_scripted = false;
    kin_reset(kbd_in);
}

void kbd_set_leaving(bool (*leaving)()) { kbd_leaving = leaving; }

void kbd_set_resize(int fd, bool (*resized)())
{
    kbd_resize_fd = resized ? fd : -1;
    kbd_resized = resized;
}

std::string kbd_take_rest() { return kin_take_rest(kbd_in); }

void kbd_watch(int fd, void (*ready)(int fd))
{
    kbd_watch_fd = ready ? fd : -1;
    kbd_watch_ready = ready;
}

void kbd_feed_pending(const uint8_t* data, size_t n)
{
    if (n > 0)
        kin_feed(kbd_in, data, n, clock_now_ms());
}

// Reads the terminal until the decoder has a key; false when the terminal
// is gone. A resize taken ends the wait with KBD_RESIZE.
static bool kbd_wait_fd(KeyEvent* out)
{
    // The wake-up stays readable until the resize is taken, so one that came
    // during another wait is seen at once.
    const bool resizes = kbd_taking_resize && kbd_resized;
    bool ask = false;
    for (;;) {
        if (kbd_leaving && kbd_leaving())
            return false;
        if (ask && kbd_resized()) {
            *out = KeyEvent{KBD_RESIZE, 0};
            return true;
        }
        if (kin_pop(kbd_in, out))
            return true;
        int64_t now = clock_now_ms();
        pollfd p[3] = {{kbd_fd, POLLIN, 0}, {kbd_watch_fd, POLLIN, 0}, {resizes ? kbd_resize_fd : -1, POLLIN, 0}};
        int r = poll(p, 3, kin_timeout(kbd_in, now));
        if (r < 0) {
            // A signal: after a stop and continue the screen is drawn
            // again now, not at the next key.
            if (errno == EINTR) {
                rend_flush();
                continue;
            }
            return false;
        }
        ask = resizes && (p[2].revents & POLLIN);
        if (ask && !(p[0].revents & (POLLIN | POLLHUP | POLLERR)) && !(p[1].revents & POLLIN))
            continue;
        now = clock_now_ms();
        if (p[1].revents & POLLIN) {
            kbd_watch_ready(kbd_watch_fd);
            if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
        }
        if (r == 0) {
            kin_tick(kbd_in, now);
            continue;
        }
        uint8_t buf[256];
        ssize_t n = read(kbd_fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        kin_feed(kbd_in, buf, static_cast<size_t>(n), now);
    }
}

uint16_t bioskey(int cmd)
{
    if (cmd == 2)
        return kbd_shift;
    if (cmd == 1) {
        if (kbd_scripted || kbd_fd < 0)
            return kbd_queue.empty() ? 0 : kbd_queue.front().code;
        // Take in what is readable now, so that a mouse report or a terminal
        // reply never counts as a waiting key.
        pollfd p{kbd_fd, POLLIN, 0};
        while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            uint8_t buf[256];
            ssize_t n = read(kbd_fd, buf, sizeof buf);
            if (n <= 0)
                break;
            kin_feed(kbd_in, buf, static_cast<size_t>(n), clock_now_ms());
        }
        kin_tick(kbd_in, clock_now_ms());
        return kbd_in.keys.empty() ? 0 : kbd_in.keys.front().code;
    }
    rend_flush();
    KeyEvent k{KEY_ESC, 0};
    if (kbd_scripted || kbd_fd < 0) {
        if (kbd_queue.empty()) {
            kbd_exhausted = true;
        } else {
            k = kbd_queue.front();
            kbd_queue.pop_front();
            if (k.code == KBD_RESIZE && kbd_resized)
                (void)kbd_resized();
        }
    } else if (!kbd_wait_fd(&k)) {
        // The terminal went away: Esc ends whatever is waiting for a key.
        k = KeyEvent{KEY_ESC, 0};
    }
    if (k.code == KBD_RESIZE)
        return k.code;   // the last key's shift and character stay
    kbd_shift = k.shift;
    kbd_ch = k.code == KIN_CHAR ? k.ch : static_cast<char32_t>(k.code & 0xFF);
    return k.code;
}

uint16_t kbd_key_or_resize()
{
    kbd_taking_resize = true;
    const uint16_t key = bioskey(0);
    kbd_taking_resize = false;
    return key;
}

}  // namespace tl
