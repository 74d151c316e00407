// Placeholder decoder: every byte is a key with scan code 0.
#include "platform/keys_in.h"

namespace tl {

void kin_reset(KeyIn& k) { k = KeyIn{}; }

void kin_feed(KeyIn& k, const uint8_t* data, size_t n, int64_t)
{
    for (size_t i = 0; i < n; ++i)
        k.keys.push_back(KeyEvent{data[i], 0});
}

void kin_tick(KeyIn&, int64_t) {}

int kin_timeout(const KeyIn&, int64_t) { return -1; }

bool kin_pop(KeyIn& k, KeyEvent* out)
{
    if (k.keys.empty())
        return false;
    *out = k.keys.front();
    k.keys.pop_front();
    return true;
}

}  // namespace tl
