#include "popup/typelark.h"

namespace tl {

void TSRMAIN() {}
void TSRCLEANUP(int16_t) {}
void InitTsr() {}
int run_test_mode() { return 0; }

}  // namespace tl
