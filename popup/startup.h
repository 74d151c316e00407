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

// The banner of a copy that is to stay resident, after startup: the hotkey
// and data file of the copy already resident when there is one (asked over
// the control socket; that copy keeps its own), else this run's. True when
// a copy is resident already.
bool startup_banner(const Popup& p, std::FILE* out);

// Tests: the path taken for the running executable; nullptr: the real one.
void startup_exe_path(const char* path);

}  // namespace tl
