// The data file, read through one paging buffer of at most 8192 bytes that
// moves along the file; the file is never held whole. Lines are addressed by
// the byte offset of their first byte and found by scanning for LF; there is
// no index. Every other part of the pop-up reads the data file through these.
// Nothing here draws or sounds: failures come back as values, and the
// caller says what they mean to the user.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "popup/win/rewrite.h"

namespace tl {

// The room for one line's content: an entry is typed whole or not at all.
constexpr size_t PG_LINE_MAX = 4096;

// A line longer than the buffer: `start` is a line start and `next` what
// forward(start) gives.
struct PgSpan {
    int32_t start = -1;
    int32_t next = -1;
};
constexpr size_t PG_SPANS = 256;

// The open data file and its paging buffer. The buffer holds the file bytes
// from B_start up to B_end: 0 <= B_start <= B_end <= F_end, B_end - B_start
// <= bufsize. scrf and buff are both open or both absent; one owner opens
// and closes them (open_file, close_file).
struct Pager {
    std::FILE* scrf = nullptr;
    unsigned char* buff = nullptr;
    int bufsize = 0;
    int32_t F_end = 0;  // the file's length when it was opened
    int32_t B_start = 0;
    int32_t B_end = 0;
    // Bytes from here on could not be read although F_end promised them.
    int32_t valid_end = 0;
    FileStamp stamp;  // the file as it was when it was opened
    // Lines longer than the buffer, looked up by start for forward and by
    // next for backward; a slot taken by another line only costs a reading
    // again.
    std::array<PgSpan, PG_SPANS> by_start{};
    std::array<PgSpan, PG_SPANS> by_next{};
    char line_buf[PG_LINE_MAX + 1] = "";  // the last line read
};

// A line as read: its content without the line end (a view into the
// pager's line buffer, terminated there, valid until the next read), the
// offset of the next line, and whether the content was cut to fit.
struct PgLine {
    std::string_view text;
    int32_t next = 0;
    bool cut = false;
};

enum class PgOpen {
    ok,
    no_memory,    // not even the smallest paging buffer could be had
    cannot_open,  // missing, unreadable, not a regular file, 2 GiB or more
};

// Closes the current file, then opens the one at path into a new buffer.
// On failure the pager reads as an empty file.
[[nodiscard]] PgOpen open_file(Pager& pg, const char* path);

// Closes the data file and releases the paging buffer, if there are any.
// Afterwards every reading operation behaves as on an empty file.
void close_file(Pager& pg);

// The byte at off, 0 <= off < F_end. Outside the file, or where the file can
// no longer be read (it shrank while open), a line end.
int get_char(Pager& pg, int32_t off);

// The line starting at off (its content cut to PG_LINE_MAX bytes, never
// inside a character); next is the offset of the next line, or F_end; at or
// beyond F_end an empty line and off itself.
PgLine get_line(Pager& pg, int32_t off);

// As get_line, laid out as the list shows it (a name ended by a TAB padded
// with blanks to its 30 columns) and cut to `width` display columns.
PgLine get_short_line(Pager& pg, int32_t off, int width);

// The open file's identity, size and time as they were when it was opened
// (a size of -1 while no file is open): a rewrite refuses a file that has
// changed since.
FileStamp open_stamp(const Pager& pg);

// The bytes [from, to) as get_char gives them, a buffer at a time: what a
// caller that needs a whole line (the entry editor) reads it with.
std::string get_bytes(Pager& pg, int32_t from, int32_t to);

// The offset of the next line, or F_end.
int32_t forward(Pager& pg, int32_t off);

// The offset of the start of the previous line, or 0.
int32_t backward(Pager& pg, int32_t off);

}  // namespace tl
