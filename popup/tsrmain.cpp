#include "popup/typelark.h"

namespace tl {

void TSRMAIN() {}
void TSRCLEANUP(int16_t) {}
void InitTsr() {}

}  // namespace tl
