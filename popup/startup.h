// Start-up of typelark up to its banner: the paths, the options, the data
// file test. Split from typelark_main so that tests can run it in-process.
#pragma once

#include <cstdio>

#include "popup/win/model.h"

namespace tl {

// Everything before test mode or installation, printing on out and err,
// into the pop-up object `p`.
// -1 when the program goes on after the banner; otherwise the exit status.
[[nodiscard]] int startup(Popup& p, int argc, char** argv, std::FILE* out, std::FILE* err);

// Whether the last start-up was for a picker (--print).
bool startup_print_mode();

// Tests: the path taken for the running executable; nullptr: the real one.
void startup_exe_path(const char* path);

}  // namespace tl
