// Running something on the controlling terminal, as test mode does (tsrmain.cpp).
#pragma once

#include <functional>

namespace tl {

// Runs `run` with the controlling terminal in raw mode on its alternate
// screen, the console and the keys attached to it, and everything given
// back after; false, said on standard error, when there is no terminal.
// `what` names the mode for that message.
bool run_on_terminal(const char* what, const std::function<void()>& run);

}  // namespace tl
