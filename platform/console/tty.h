// The real terminal's settings. Whoever puts a terminal into raw mode does it
// here, so that the settings come back on every way out: a normal return,
// exit(), and the signals that end a program.
#pragma once

#include <cstddef>

namespace tl {

// The controlling terminal, opened read-write; -1 when there is none.
[[nodiscard]] int tty_open_controlling();

// Saves the terminal's settings (once) and makes it raw: no echo, no line
// editing, no signals from keys, no output processing. False if fd is not a
// terminal.
[[nodiscard]] bool tty_raw(int fd);

// Puts the saved settings back and writes the exit bytes, if any. Safe to
// call more than once and from a signal handler.
void tty_restore();

// A function run first when one of the signals that end a program arrives
// (before the settings come back), for what else must not outlive the
// program. It must be async-signal-safe; nullptr for none.
void tty_set_signal_hook(void (*hook)());

// Writes all of p[0..n) to fd, waiting through poll while it takes nothing:
// up to wait_ms each time (-1: as long as that takes). False when it
// stopped short: an error, or no room for wait_ms. Safe in a signal handler.
[[nodiscard]] bool tty_write_all(int fd, const char* p, size_t n, int wait_ms);

// A stop (kill -TSTP, or -STOP then -CONT) gives the terminal back as it
// was found for as long as the program is stopped: the exit bytes and the
// saved settings; on continuing, raw mode again and these bytes (at most
// 255). Nothing is redrawn.
void tty_set_resume_bytes(const char* bytes);
// How many times the terminal was taken again after a stop: whatever was
// drawn before may be gone from it.
[[nodiscard]] unsigned tty_resumes();

// Bytes written to the terminal by tty_restore before the settings return
// (leaving the alternate screen, showing the cursor ...). At most 255 bytes.
void tty_set_exit_bytes(const char* bytes);
// The same for the keyboard's encoding (at most 63 bytes each): written
// before the exit bytes, and after the resume bytes.
void tty_set_keys_bytes(const char* exit_bytes, const char* resume_bytes);

}  // namespace tl
