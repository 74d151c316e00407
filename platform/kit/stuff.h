// The stuffing queue: text to be typed into the program underneath, one
// character a keystroke (all the bytes of its UTF-8 in one write; a byte
// that is not UTF-8 on its own), each handed over only when the program has
// read the ones before it (the pty slave's input queue is empty).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tl {

constexpr size_t STUFF_CAP = 4096;
// A key counts as read once the program read its terminal after it (the
// kernel tells of reads), or the slave's input queue held it and is empty
// again, or the child answered a line being edited (its echo), or after
// STUFF_QUIET_US for a line edited without echo, or where reads are not
// told. A key just written takes a moment to reach the queue: until then an
// empty queue says nothing.
constexpr int64_t STUFF_QUIET_US = 2000;
// Where reads are not told, a key just written is watched for this long,
// from its arrival to the program's read of it: a program that waits for it
// reads it within microseconds, and the next key follows at once.
constexpr int64_t STUFF_WATCH_US = 300;
// A key not read within the watch is looked at again this soon, and then
// less and less often: a fraction of the time it has waited, at most
// STUFF_IDLE_MAX_US.
constexpr int64_t STUFF_LOOK_US = 100;
constexpr int64_t STUFF_IDLE_MAX_US = 50'000;

void stuff_reset();
// Takes the whole text or nothing: false for an empty text or one that does
// not fit beside what is still waiting.
[[nodiscard]] bool stuff_push(const char* text, size_t len);
[[nodiscard]] size_t stuff_waiting();
// While keys wait: a descriptor that turns readable when the program reads
// its terminal (the relay polls it, stuff_pump takes what it says); -1
// when there is none.
[[nodiscard]] int stuff_wake_fd();
// The child wrote something: while a line is being edited, the echo of the
// key before it.
void stuff_note_output();
// Microseconds since the program last took a key (or since the text came):
// how long the typing has been stuck; 0 with nothing waiting.
int64_t stuff_stuck_us(int64_t now_us);
// Hands over the next key if its turn has come. Returns the microseconds
// until it should be called again, or -1 when nothing waits.
int64_t stuff_pump(int master_fd, int slave_fd, int64_t now_us);

}  // namespace tl
