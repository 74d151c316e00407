// Entry output: what Enter and Ctrl-Z do with the chosen entry.
#pragma once

namespace tl {

// -1 link to a missing file; 0 link followed, window redrawn; 1 text on the
// clipboard, pop-up stays; 27 pop-up ends (text on its way, if any).
int get_text(int key);
// A new pop-up: the values given to placeholders in the last one are forgotten.
void output_new_popup();
void convert_ctrls(char* text);
int put_winclip(const char* text);
int get_winclip(char* buffer, unsigned max);

}  // namespace tl
