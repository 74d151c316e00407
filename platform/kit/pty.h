// The child on its own pseudo-terminal: a new session whose controlling
// terminal is the slave, started with the real terminal's settings and size.
#pragma once

#include <sys/types.h>
#include <termios.h>
#include <sys/ioctl.h>

#include <string>

namespace tl {

struct PtyChild {
    int master = -1;
    int slave = -1;   // kept open: its input queue tells when keys were read
    pid_t pid = -1;
};

// argv[0] of the program run is its file name. False with *err.
bool pty_spawn(const char* path, const termios* tio, const winsize* ws, PtyChild* out, std::string* err);
void pty_close(PtyChild& c);

}  // namespace tl
