// Feeding the shadow from a thread of its own, so that keeping the shadow
// up to date never slows the relay: the relay copies what it wrote to the
// terminal into a small ring and goes on; the feeder thread empties it
// into the shadow. Whoever looks at the shadow drains the ring first, and
// then has the shadow to itself until the next push.
#pragma once

#include <cstddef>

namespace tl {

constexpr size_t SFEED_RING = 131072;
constexpr size_t SFEED_BATCH = 32768;

// Starts the thread; without one, pushes feed the shadow at once.
void sfeed_start();
void sfeed_push(const char* data, size_t n);
// Returns once everything pushed is in the shadow.
void sfeed_drain();
void sfeed_stop();

}  // namespace tl
