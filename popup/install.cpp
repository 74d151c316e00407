#include "popup/typelark.h"

namespace tl {

int install_resident() { return 255; }
uint16_t SizeOfCode(uint16_t) { return 0; }

}  // namespace tl
