/*
 * Reads CLOCK_MONOTONIC and folds seconds and nanoseconds into whole microseconds.
 */
#include "platform/console/clock.h"

#include <ctime>

namespace tl {

int64_t clock_now_us()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace tl
