// The child on its own pseudo-terminal: a new session whose controlling
// terminal is the slave, started with the real terminal's settings and size.
#pragma once

#include <sys/types.h>
#include <termios.h>
#include <sys/ioctl.h>

#include <string>

#include "platform/kit/fd.h"

namespace tl {

struct PtyChild {
    Fd master;
    Fd slave;  // kept open: its input queue tells when keys were read
    pid_t pid = -1;
};

// argv[0] of the program run is its file name. False with *err. The
// descriptors close with the PtyChild.
[[nodiscard]] bool pty_spawn(const char* path, const termios* tio, const winsize* ws, PtyChild* out, std::string* err);

}  // namespace tl
