// A single-producer, single-consumer ring: the relay only ever adds at the
// tail, the feeder only ever takes from the head, so neither locks. The
// feeder sleeps when the ring is empty, and only then costs the relay a
// wake-up; the relay waits (rarely: a full ring, or a drain) by napping.
#include "platform/kit/sfeed.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/kit/shadow.h"

namespace tl {

namespace {

struct Feeder {
    std::mutex m;  // only for the feeder's sleep
    std::condition_variable data;
    std::thread th;
    bool running = false;
    std::atomic<bool> quit{false};
    std::atomic<bool> sleeping{false};
    std::atomic<size_t> head{0}, tail{0};  // bytes taken, bytes added (ever)
    char ring[SFEED_RING];
};
Feeder* sfeed_feeder = nullptr;

void sfeed_loop()
{
    Feeder& f = *sfeed_feeder;
    for (;;) {
        size_t h = f.head.load(std::memory_order_relaxed);
        size_t t = f.tail.load(std::memory_order_acquire);
        if (h == t) {
            if (f.quit.load())
                return;
            std::unique_lock<std::mutex> lk(f.m);
            f.sleeping.store(true);
            // Looked at again after saying so: a push in between is seen.
            if (f.tail.load() == h && !f.quit.load())
                f.data.wait(lk);
            f.sleeping.store(false);
            continue;
        }
        size_t at = h % SFEED_RING;
        size_t n = std::min(t - h, SFEED_RING - at);
        shadow_feed(f.ring + at, n);
        f.head.store(h + n, std::memory_order_release);
    }
}

void sfeed_wake(Feeder& f)
{
    if (f.sleeping.load()) {
        std::lock_guard<std::mutex> lk(f.m);
        f.data.notify_one();
    }
}

}  // namespace

void sfeed_start()
{
    if (sfeed_feeder && sfeed_feeder->running)
        return;
    if (!sfeed_feeder)
        sfeed_feeder = new Feeder;
    Feeder& f = *sfeed_feeder;
    f.quit.store(false);
    f.sleeping.store(false);
    f.head.store(0);
    f.tail.store(0);
    // Signals are the relay's: the feeder never takes one.
    sigset_t all, old;
    sigfillset(&all);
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
    if (!sfeed_feeder || !sfeed_feeder->running) {
        shadow_feed(data, n);
        return;
    }
    Feeder& f = *sfeed_feeder;
    while (n > 0) {
        size_t t = f.tail.load(std::memory_order_relaxed);
        size_t h = f.head.load(std::memory_order_acquire);
        size_t room = SFEED_RING - (t - h);
        if (room == 0) {
            sfeed_wake(f);
            usleep(50);
            continue;
        }
        size_t at = t % SFEED_RING;
        size_t k = std::min({room, n, SFEED_RING - at});
        memcpy(f.ring + at, data, k);
        f.tail.store(t + k);  // ordered before the look at `sleeping`
        data += k;
        n -= k;
        // A sleeping feeder is woken for a good batch, not for every read;
        // whoever needs the shadow drains it, which wakes it anyway.
        if (t + k - h >= SFEED_BATCH)
            sfeed_wake(f);
    }
}

void sfeed_drain()
{
    if (!sfeed_feeder || !sfeed_feeder->running)
        return;
    Feeder& f = *sfeed_feeder;
    // The feeder has taken everything once head reaches tail: it stores
    // head only after the shadow has the bytes.
    while (f.head.load(std::memory_order_acquire) != f.tail.load(std::memory_order_relaxed)) {
        sfeed_wake(f);
        usleep(20);
    }
}

void sfeed_stop()
{
    if (!sfeed_feeder || !sfeed_feeder->running)
        return;
    Feeder& f = *sfeed_feeder;
    sfeed_drain();
    {
        std::lock_guard<std::mutex> lk(f.m);
        f.quit.store(true);
        f.data.notify_one();
    }
    f.th.join();
    f.running = false;
}

}  // namespace tl
