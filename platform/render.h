// The renderer presents the console on the real terminal.
#pragma once

namespace tl {

// Sends the terminal what changed on the console since the last flush.
// Does nothing while no terminal is attached.
void rend_flush();

}  // namespace tl
