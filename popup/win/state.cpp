#include "popup/win/state.h"

namespace tl {

State st;

void state_reset() { st = State{}; }

}  // namespace tl
