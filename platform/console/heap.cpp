#include "platform/console/heap.h"

#include <cstdlib>

namespace tl {

namespace {
size_t heap_capacity = size_t(64) << 20;
size_t heap_used = 0;
// Each block remembers its size in front of it, kept aligned for any use.
constexpr size_t HEAP_HDR = alignof(std::max_align_t);
}  // namespace

void* heap_alloc(size_t n)
{
    if (n > heap_capacity || heap_used > heap_capacity - n)
        return nullptr;
    auto* p = static_cast<unsigned char*>(std::malloc(n + HEAP_HDR));
    if (!p)
        return nullptr;
    *reinterpret_cast<size_t*>(p) = n;
    heap_used += n;
    return p + HEAP_HDR;
}

void heap_free(void* q)
{
    if (!q)
        return;
    auto* p = static_cast<unsigned char*>(q) - HEAP_HDR;
    heap_used -= *reinterpret_cast<size_t*>(p);
    std::free(p);
}

void heap_set_capacity(size_t bytes) { heap_capacity = bytes; }

size_t heap_in_use() { return heap_used; }

}  // namespace tl
