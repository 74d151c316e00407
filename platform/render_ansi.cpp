#include "platform/render.h"

namespace tl {

void rend_flush() {}

}  // namespace tl
