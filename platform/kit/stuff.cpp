#include "platform/kit/stuff.h"

#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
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
    bool seen = true;        // the last key written reached the child
    bool answered = false;   // the child wrote since the last key
    bool unwatched = false;  // the last key ended a text: its read went untold
    size_t rest = 0;         // bytes of a character begun but not yet written
    int64_t taken_us = 0;    // when the program last took a key
    // Reads of the slave, told by the kernel while keys wait: the program's
    // read wakes the relay, where nothing else would.
    int reads = -1;  // inotify descriptor, made once
    int watch = -1;  // on the slave, while keys wait; -2: none to be had
};
Stuff stf;

// Forgets the reads told so far; true when there were any.
bool stuff_drain_reads()
{
    bool any = false;
    alignas(inotify_event) char buf[1024];
    while (stf.reads >= 0 && read(stf.reads, buf, sizeof buf) > 0)
        any = true;
    return any;
}

void stuff_watch_reads(int slave_fd, bool on)
{
    if (!on) {
        if (stf.watch >= 0)
            inotify_rm_watch(stf.reads, stf.watch);
        stf.watch = -1;
        stuff_drain_reads();
        return;
    }
    if (stf.watch != -1)
        return;
    if (stf.reads < 0)
        stf.reads = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    char path[256];
    stf.watch = -2;
    if (stf.reads >= 0 && ttyname_r(slave_fd, path, sizeof path) == 0) {
        int wd = inotify_add_watch(stf.reads, path, IN_ACCESS);
        if (wd >= 0)
            stf.watch = wd;
    }
}
}  // namespace

void stuff_reset()
{
    if (stf.watch >= 0)
        inotify_rm_watch(stf.reads, stf.watch);
    stf.watch = -1;
    stf.head = stf.len = stf.rest = 0;
    stf.last_us = -1'000'000;
    stf.seen = true;
    stf.answered = false;
    stf.unwatched = false;
}

void stuff_note_output() { stf.answered = true; }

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

int stuff_wake_fd() { return stf.len > 0 && stf.watch >= 0 ? stf.reads : -1; }

int64_t stuff_stuck_us(int64_t now_us) { return stf.len == 0 ? 0 : std::max<int64_t>(0, now_us - stf.taken_us); }

namespace {

int pending(int fd)
{
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

bool line_edited(int slave_fd)
{
    termios t{};
    return tcgetattr(slave_fd, &t) != 0 || (t.c_lflag & ICANON);
}

bool quiet_is_taken(int slave_fd)
{
    termios t{};
    return tcgetattr(slave_fd, &t) != 0 || ((t.c_lflag & ICANON) && !(t.c_lflag & ECHO));
}

// Watches the key just written until the program has taken it: it read its
// terminal (when reads are told), or the key showed up in the slave's input
// queue, or the child answered (the echo of a line being edited, which the
// queue does not count: output grown past `out_before`); and then the queue
// is empty. True when that happened within the watch.
bool stuff_watch(int master_fd, int slave_fd, int out_before)
{
    const int64_t until = clock_now_us() + STUFF_WATCH_US;
    do {
        if (pending(slave_fd) > 0)
            stf.seen = true;
        else if (stf.seen)
            return true;
        else if (stuff_drain_reads() || pending(master_fd) > out_before)
            stf.seen = true;
    } while (clock_now_us() < until);
    return false;
}

}  // namespace

int64_t stuff_pump(int master_fd, int slave_fd, int64_t now_us)
{
    if (stf.len == 0)
        return -1;
    stuff_watch_reads(slave_fd, true);
    const bool told = stf.watch >= 0;
    // The rest of a character the pty took only part of follows at once:
    // the child never reads half of its UTF-8.
    if (stf.rest == 0) {
        if (stuff_drain_reads())
            stf.seen = true;  // a read since the last key was written
        // Output tells of a key only where nothing else can: a line being
        // edited counts no keys in the queue, its echo does. Anywhere else
        // the queue and the reads tell, and a program may print while it
        // reads nothing, even before the key has arrived.
        if (stf.answered && (!told || stf.unwatched || line_edited(slave_fd)))
            stf.seen = true;
        stf.answered = false;
        if (pending(slave_fd) > 0) {
            // Not read yet. Its read will wake us; without that, a program
            // that has not read for a while is looked at less often,
            // never more than a fraction later.
            stf.seen = true;
            if (told)
                return STUFF_IDLE_MAX_US;
            return std::clamp<int64_t>((now_us - stf.taken_us) / 8, STUFF_LOOK_US, STUFF_IDLE_MAX_US);
        }
        if (!stf.seen && now_us < stf.last_us + STUFF_QUIET_US)
            return told ? stf.last_us + STUFF_QUIET_US - now_us : STUFF_LOOK_US;
        // Told of reads, only a line being edited without echo gives no
        // sign of a key taken: anywhere else, a quiet moment is a key still
        // on its way to a busy machine's queue.
        if (!stf.seen && told && !quiet_is_taken(slave_fd))
            return STUFF_IDLE_MAX_US;
        stuff_drain_reads();
    }
    // A key is a whole character.
    size_t n = stf.rest;
    if (n == 0)
        n = static_cast<size_t>(u8_next(std::string_view(stf.q + stf.head, stf.len), 0).len);
    const int out_before = pending(master_fd);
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
        stf.answered = false;
        stf.unwatched = stf.len == 0;
        if (stf.len == 0) {
            stf.head = 0;
            stuff_watch_reads(slave_fd, false);
            return -1;
        }
        // A program waiting for the key reads it at once; one that does not
        // wakes the relay when it reads or answers (when reads are told).
        if (told)
            return STUFF_QUIET_US;
        if (stuff_watch(master_fd, slave_fd, out_before))
            return 0;
    } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
        // The child is gone: what is left can go nowhere.
        stuff_reset();
        return -1;
    }
    return STUFF_LOOK_US;
}

}  // namespace tl
