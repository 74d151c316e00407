#include "popup/typelark.h"

namespace tl {

int typelark_main(int, char**) { return 0; }

}  // namespace tl
