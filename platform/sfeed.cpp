/*
 * Passes bytes to shadow_feed on a background thread, through a ring guarded by one mutex. A push
 * copies bytes in and blocks while the ring is full; the thread feeds them on in order, one
 * contiguous run at a time. Draining waits until the ring is empty and no feed is under way. With
 * no thread running, a push calls shadow_feed itself.
 */
#include "platform/sfeed.h"

#include <signal.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/shadow.h"

namespace tl {

namespace {

struct Feeder {
    std::mutex m;
    std::condition_variable data, idle;
    std::thread th;
    bool running = false, quit = false, busy = false;
    char ring[SFEED_RING];
    size_t head = 0, len = 0;   // the bytes waiting: ring[head .. head+len), wrapping
};
Feeder* fd_ = nullptr;

void sfeed_loop()
{
    Feeder& f = *fd_;
    std::unique_lock<std::mutex> lk(f.m);
    for (;;) {
        f.data.wait(lk, [&f] { return f.quit || f.len > 0; });
        if (f.len == 0 && f.quit)
            return;
        // A run stops at the ring's physical end: with head 10 bytes before it and 30 waiting,
        // this pass takes 10.
        size_t n = std::min(f.len, SFEED_RING - f.head);
        const char* p = f.ring + f.head;
        f.busy = true;
        // Pushes can go on during the feed; they cannot overwrite this run, because len counts it
        // until the feed returns.
        lk.unlock();
        shadow_feed(p, n);
        lk.lock();
        f.head = (f.head + n) % SFEED_RING;
        f.len -= n;
        f.busy = false;
        f.idle.notify_all();
    }
}

}  // namespace

void sfeed_start()
{
    if (fd_ && fd_->running)
        return;
    if (!fd_)
        fd_ = new Feeder;
    Feeder& f = *fd_;
    f.quit = f.busy = false;
    f.head = f.len = 0;
    // Signals are the relay's: the feeder never takes one.
    sigset_t all, old;
    sigfillset(&all);
    // A new thread inherits its creator's mask, so the block must be in place before the thread
    // starts.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        f.th = std::thread(sfeed_loop);
        f.running = true;
    } catch (...) {
        f.running = false;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void sfeed_push(const char* data, size_t n)
{
    if (!fd_ || !fd_->running) {
        shadow_feed(data, n);
        return;
    }
    Feeder& f = *fd_;
    while (n > 0) {
        std::unique_lock<std::mutex> lk(f.m);
        f.idle.wait(lk, [&f] { return f.len < SFEED_RING; });
        size_t tail = (f.head + f.len) % SFEED_RING;
        size_t room = std::min(SFEED_RING - f.len, SFEED_RING - tail);
        size_t k = std::min(room, n);
        memcpy(f.ring + tail, data, k);
        f.len += k;
        data += k;
        n -= k;
        lk.unlock();
        f.data.notify_one();
    }
}

void sfeed_drain()
{
    if (!fd_ || !fd_->running)
        return;
    Feeder& f = *fd_;
    std::unique_lock<std::mutex> lk(f.m);
    f.idle.wait(lk, [&f] { return f.len == 0 && !f.busy; });
}

void sfeed_stop()
{
    if (!fd_ || !fd_->running)
        return;
    Feeder& f = *fd_;
    {
        std::lock_guard<std::mutex> lk(f.m);
        // The loop leaves only once the ring is empty, so bytes already pushed are still fed
        // before the join returns.
        f.quit = true;
    }
    f.data.notify_one();
    f.th.join();
    f.running = false;
}

}  // namespace tl
