// typelark --add [data-file] [--name NAME] [--] TEXT: one entry appended to
// a data file through the same safe rewrite as the window's Alt-A, for a
// snippet saved where it was typed (a shell key passes the command line).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "popup/win/model.h"

namespace tl {

// Whether the arguments ask for --add.
[[nodiscard]] bool add_requested(int argc, char** argv);

// The whole run of --add: 0 when the entry was added, 1 when the name was
// asked for and the form left with Esc, 255 on an error (said on err).
// Without --name the name is asked for in the entry form, on the
// controlling terminal; without one it is an error. `out` says where the
// entry went.
[[nodiscard]] int add_main(Popup& p, int argc, char** argv, std::FILE* out, std::FILE* err);

// A typed text in caret notation as the data file keeps it: a caret
// doubled, a line end (LF or CR) as ^M, every other control as ^ and its
// letter; a line end at the very end is dropped.
[[nodiscard]] std::string add_caret_text(std::string_view raw);

// Tests: how the name is asked for when --name is missing (nullptr: in the
// entry form on the controlling terminal). The asker fills in the name and
// may change the text; false for Esc.
using AddAsk = bool (*)(Popup& p, std::string* name, std::string* text);
void add_set_asker(AddAsk ask);

}  // namespace tl
