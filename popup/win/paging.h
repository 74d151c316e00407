// The data file, read through one paging buffer of at most 8192 bytes that
// moves along the file; the file is never held whole. Lines are addressed by
// the byte offset of their first byte and found by scanning for LF; there is
// no index. Every other part of the pop-up reads the data file through these.
#pragma once

#include <cstdint>
#include <cstdio>

#include "popup/win/rewrite.h"

namespace tl {

// Closes the current file, then opens the one at path into a new buffer and
// works out F_end, Last_W and max_select for the current n_lines. Clears the
// console's current window first. nullptr after "Out of Memory!" or the low
// tone; the pop-up then reads as an empty file.
std::FILE* open_file(const char* path);

// Closes the data file and releases the paging buffer, if there are any.
// Afterwards every reading operation behaves as on an empty file.
void close_file();

// Works out Last_W and max_select again for the n_lines of now (after the
// window changed its height).
void fit_window();

// The byte at off, 0 <= off < F_end. Outside the file, or where the file can
// no longer be read (it shrank while open), a line end.
int get_char(int32_t off);

// Reads the line starting at off into line_buf (its content, without the
// line end, cut to what line_buf holds) and returns the offset of the next
// line, or F_end; at or beyond F_end an empty line and off itself.
int32_t get_line(int32_t off);
// True when the line get_line read last was longer than line_buf holds.
bool line_too_long();

// The open file's identity, size and time as they were when it was opened
// (a size of -1 while no file is open): a rewrite refuses a file that has
// changed since.
FileStamp open_stamp();

// As get_line, with line_buf cut to the width of the list area.
int32_t get_short_line(int32_t off);

// The offset of the next line, or F_end.
int32_t forward(int32_t off);

// The offset of the start of the previous line, or 0.
int32_t backward(int32_t off);

}  // namespace tl
