// The small heap the paging buffer comes from. Its capacity is large by
// default; tests shrink it to reach the paths taken when memory is short.
#pragma once

#include <cstddef>

namespace tl {

void* heap_alloc(size_t n);  // nullptr when the capacity would be exceeded
void heap_free(void* p);     // nullptr is fine
void heap_set_capacity(size_t bytes);
[[nodiscard]] size_t heap_in_use();

}  // namespace tl
