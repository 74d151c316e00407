#include "platform/kit/stuff.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/console/clock.h"
#include "platform/console/text.h"

namespace tl {

namespace {
struct Stuff {
    char q[STUFF_CAP];
    size_t head = 0, len = 0;
    int64_t last_us = -1'000'000;
    bool seen = true;   // the last key written reached the child
    size_t rest = 0;    // bytes of a character begun but not yet written
    int64_t taken_us = 0;  // when the program last took a key
};
Stuff stf;
}  // namespace

void stuff_reset()
{
    stf.head = stf.len = stf.rest = 0;
    stf.last_us = -1'000'000;
    stf.seen = true;
}

void stuff_note_output() { stf.seen = true; }

bool stuff_push(const char* text, size_t len)
{
    if (len == 0 || len > STUFF_CAP - stf.len)
        return false;
    if (stf.head > 0) {
        memmove(stf.q, stf.q + stf.head, stf.len);
        stf.head = 0;
    }
    memcpy(stf.q + stf.len, text, len);
    if (stf.len == 0)
        stf.taken_us = clock_now_us();
    stf.len += len;
    return true;
}

size_t stuff_waiting() { return stf.len; }

int64_t stuff_stuck_us(int64_t now_us) { return stf.len == 0 ? 0 : std::max<int64_t>(0, now_us - stf.taken_us); }

namespace {

// Watches the slave's input queue until the key just written shows up
// there (or the watch runs out).
void stuff_watch(int slave_fd)
{
    const int64_t until = clock_now_us() + STUFF_WATCH_US;
    do {
        int queued = 0;
        if (ioctl(slave_fd, FIONREAD, &queued) == 0 && queued > 0) {
            stf.seen = true;
            return;
        }
    } while (clock_now_us() < until);
}

}  // namespace

int64_t stuff_pump(int master_fd, int slave_fd, int64_t now_us)
{
    if (stf.len == 0)
        return -1;
    // The rest of a character the pty took only part of follows at once:
    // the child never reads half of its UTF-8.
    if (stf.rest == 0) {
        int64_t due = stf.last_us + STUFF_SETTLE_US;
        if (now_us < due)
            return due - now_us;
        int queued = 0;
        if (ioctl(slave_fd, FIONREAD, &queued) == 0 && queued > 0) {
            // Not read yet: a program that has not read for a while is
            // looked at less often, never more than a fraction later.
            stf.seen = true;
            return std::clamp<int64_t>((now_us - stf.taken_us) / 8, STUFF_SETTLE_US, STUFF_IDLE_MAX_US);
        }
        if (!stf.seen && now_us < stf.last_us + STUFF_QUIET_US)
            return STUFF_SETTLE_US;
    }
    // A key is a whole character.
    size_t n = stf.rest;
    if (n == 0)
        n = static_cast<size_t>(u8_next(std::string_view(stf.q + stf.head, stf.len), 0).len);
    ssize_t w = write(master_fd, stf.q + stf.head, n);
    if (w > 0) {
        stf.head += static_cast<size_t>(w);
        stf.len -= static_cast<size_t>(w);
        stf.rest = n - static_cast<size_t>(w);
        if (stf.rest > 0)
            return 0;
        stf.last_us = now_us;
        stf.taken_us = now_us;
        stf.seen = false;
        stuff_watch(slave_fd);
        if (stf.len == 0) {
            stf.head = 0;
            return -1;
        }
    } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
        // The child is gone: what is left can go nowhere.
        stuff_reset();
        return -1;
    }
    return STUFF_SETTLE_US;
}

}  // namespace tl
