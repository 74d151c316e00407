// The monotonic clock every timeout of the program is measured on: the
// escape time, the hotkey's, the pacing of stuffed keys, the tools' limits.
#pragma once

#include <cstdint>

namespace tl {

[[nodiscard]] int64_t clock_now_us();
[[nodiscard]] inline int64_t clock_now_ms() { return clock_now_us() / 1000; }

}  // namespace tl
