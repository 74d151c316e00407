// The resident shell: start-up, the pop-up entry, installation.
#pragma once

#include <cstdint>

#include "popup/win/model.h"

namespace tl {

// The whole program; returns its exit status. It owns the program's one
// `Popup`, which carries the window, the file and the place in it from one
// pop-up to the next for as long as the program runs.
int typelark_main(int argc, char** argv);

// The pop-up routine the kit calls on the hotkey (and main, in test mode),
// on the pop-up object attached here.
void tsr_attach(Popup& p);
void TSRMAIN();

// Test mode, after the banner: one pop-up in the controlling terminal, then
// the termination line and whatever would have been typed. Returns the
// exit status.
int run_test_mode();
// The picker: the same pop-up, then only the chosen entry's text, exactly
// as it would be typed. 0 when one was chosen, 1 when none was, 255 when
// the pop-up could not run.
int run_print_mode();

// Makes the program resident; returns the exit status when it does not
// stay (already installed, hotkey taken, installation refused).
int install_resident(Popup& p);

}  // namespace tl
