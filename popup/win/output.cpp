// Stand-in until entry output exists: choosing an entry ends the pop-up.
#include "popup/win/output.h"

namespace tl {

int get_text(int) { return 27; }
void convert_ctrls(char*) {}
int put_winclip(const char*) { return -1; }
int get_winclip(char*, unsigned) { return -1; }

}  // namespace tl
