// bioskey over a key script or a terminal. The renderer is flushed before
// every wait, so what the user sees is always up to date when we wait.
#include "platform/console/keyboard.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "platform/console/clock.h"
#include "platform/console/keycodes.h"
#include "platform/console/render.h"
#include "platform/console/tty.h"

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
bool kbd_taking_resize = false;  // this wait may end with KBD_RESIZE
KeyIn kbd_in;
uint8_t kbd_shift = 0;
char32_t kbd_ch = 0;
// The encoding asked for while the window is open, and what gives the
// terminal its own back.
KmEncoding kbd_enc = KmEncoding::None;
int kbd_enc_fd = -1;
std::string kbd_enc_off;
// A terminal asked once in vain is not asked again: by its device and
// inode, which stay the same whichever descriptor it is opened on.
dev_t kbd_silent_dev = 0;
ino_t kbd_silent_ino = 0;

bool kbd_is_silent(int fd, bool mark)
{
    struct stat sb {};
    if (fstat(fd, &sb) != 0)
        return false;
    if (mark) {
        kbd_silent_dev = sb.st_dev;
        kbd_silent_ino = sb.st_ino;
    }
    return kbd_silent_ino != 0 && sb.st_dev == kbd_silent_dev && sb.st_ino == kbd_silent_ino;
}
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
        return k.code;  // the last key's shift and character stay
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

KmEncoding kbd_keys_open(int out_fd, int wait_ms, bool probe)
{
    static bool probed = false;
    if (kbd_scripted || kbd_fd < 0 || out_fd < 0 || kbd_is_silent(kbd_fd, false))
        return KmEncoding::None;
    kbd_keys_close();
    KmAnswers a;
    std::string query;
    if (probe && !probed) {
        probed = true;
        query = km_probe_bytes(&a.reports_wanted);
    }
    query += KM_QUERY;
    if (!tty_write_all(out_fd, query.data(), query.size(), 1000))
        return KmEncoding::None;
    std::string got;
    const int64_t deadline = clock_now_ms() + wait_ms;
    while (!a.done) {
        const int64_t left = deadline - clock_now_ms();
        if (left <= 0)
            break;
        pollfd p{kbd_fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        uint8_t buf[256];
        ssize_t n = read(kbd_fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        got.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
        km_take_answers(got, &a);
    }
    if (!a.done)
        (void)kbd_is_silent(kbd_fd, true);
    km_probe_apply(a);
    // Typed while the answers came: the window's first keys.
    kbd_feed_pending(reinterpret_cast<const uint8_t*>(got.data()), got.size());
    kbd_enc = km_choose(a);
    if (kbd_enc == KmEncoding::None)
        return kbd_enc;
    const std::string on = km_on_bytes(kbd_enc);
    kbd_enc_off = km_off_bytes(kbd_enc, a.mok_level);
    kbd_enc_fd = out_fd;
    (void)tty_write_all(out_fd, on.data(), on.size(), 1000);
    tty_set_keys_bytes(kbd_enc_off.c_str(), on.c_str());
    kbd_in.esc_alone = true;
    kbd_in.esc_now = kbd_enc == KmEncoding::ModifyOtherKeys;
    return kbd_enc;
}

void kbd_keys_close()
{
    if (kbd_enc != KmEncoding::None)
        (void)tty_write_all(kbd_enc_fd, kbd_enc_off.data(), kbd_enc_off.size(), 1000);
    tty_set_keys_bytes("", "");
    kbd_enc = KmEncoding::None;
    kbd_enc_fd = -1;
    kbd_in.esc_alone = false;
    kbd_in.esc_now = false;
}

}  // namespace tl
