// The paging buffer holds the file bytes from B_start up to B_end. A byte
// outside it reloads the buffer so that the byte lands in its middle, which
// lets a few lines of movement either way go on without another read.
//
// Lines are looked for a buffer at a time (memchr), and a line that goes on
// past the buffer is read on in the direction of the scan, each byte once.
// How far such a long line reaches is remembered while the file is open, so
// that drawing and moving over it again reads nothing: on a file that is one
// line of 2 GiB a key costs at most one reading of it.
//
// The file is taken as it was when it was opened: F_end never changes while
// it is open. Should the file shrink (or fail to read) after that, the bytes
// that can no longer be read count as line ends from the first short read
// on, so that nothing from outside the valid part of the buffer is ever
// returned, every offset there stays a line start, and no read is retried
// for each byte of the gap.
#include "popup/win/paging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/console/console.h"
#include "platform/console/heap.h"
#include "platform/console/speaker.h"
#include "platform/console/text.h"
#include "popup/win/rewrite.h"
#include "popup/win/screen.h"
#include "popup/win/state.h"

namespace tl {

namespace {

constexpr int16_t PG_MAX_BUF = 8192;
constexpr int16_t PG_MIN_BUF = 128;
constexpr size_t PG_LINE_MAX = sizeof st.line_buf - 1;

// The open file as it was when it was opened, for the rewrite.
FileStamp pg_stamp;

// Bytes from here on could not be read although F_end promised them.
int32_t pg_valid_end = 0;
bool pg_line_cut = false;

// Lines longer than the buffer: `start` is a line start and `next` what
// forward(start) gives. Looked up by start for forward and by next for
// backward; a slot taken by another line only costs a reading again.
struct Span {
    int32_t start = -1;
    int32_t next = -1;
};
constexpr size_t PG_SPANS = 256;
std::array<Span, PG_SPANS> pg_by_start, pg_by_next;

size_t pg_slot(int32_t off) { return (static_cast<uint32_t>(off) * 2654435761u) >> 24; }

void pg_forget_spans()
{
    pg_by_start.fill(Span{});
    pg_by_next.fill(Span{});
}

void pg_remember(int32_t start, int32_t next)
{
    if (next - start <= st.bufsize)
        return;
    pg_by_start[pg_slot(start)] = Span{start, next};
    pg_by_next[pg_slot(next)] = Span{start, next};
}

// Opens a regular file of less than 2 GiB for reading; offsets are 32 bits.
// Not blocking on open keeps a FIFO named as a data file from hanging the
// pop-up; it is refused as not a regular file.
std::FILE* pg_open(const char* path, int32_t* size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat sb {};
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_size > INT32_MAX) {
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = fdopen(fd, "rb");
    if (!f) {
        close(fd);
        return nullptr;
    }
    // The paging buffer is the only buffer: no second copy in stdio.
    std::setvbuf(f, nullptr, _IONBF, 0);
    pg_stamp = stamp_of(sb);
    *size = static_cast<int32_t>(sb.st_size);
    return f;
}

void pg_load(int32_t start)
{
    int32_t want = std::min<int32_t>(st.bufsize, st.F_end - start);
    // One system call a load: the stream has no buffer of its own to keep
    // in step (see pg_open).
    size_t n = 0;
    for (int fd = fileno(st.scrf); n < static_cast<size_t>(want);) {
        ssize_t r = pread(fd, st.buff + n, static_cast<size_t>(want) - n, start + static_cast<off_t>(n));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        n += static_cast<size_t>(r);
    }
    st.B_start = start;
    st.B_end = start + static_cast<int32_t>(n);
    if (static_cast<int32_t>(n) < want && st.B_end < pg_valid_end) {
        pg_valid_end = st.B_end;
        pg_forget_spans();   // they were found with bytes that now read as line ends
    }
}

// Puts off into the buffer: in its middle when a scan starts there, as
// get_char does; at its start (forward) or end (backward) when a scan goes
// on past the buffer, so that no byte is read twice. False when off can no
// longer be read: it then reads as a line end.
bool pg_hold(int32_t off, bool going_on, bool forwards)
{
    if (off >= pg_valid_end)
        return false;
    if (off < st.B_start || off >= st.B_end) {
        int32_t start = !going_on ? off - st.bufsize / 2 : forwards ? off : off + 1 - st.bufsize;
        pg_load(std::max(0, start));
    }
    return off < st.B_end && off < pg_valid_end;
}

// The first offset in [from, to) whose byte reads as LF, or to.
int32_t pg_next_lf(int32_t from, int32_t to)
{
    for (bool going_on = false; from < to; going_on = true) {
        if (!pg_hold(from, going_on, true))
            return from;
        const int32_t stop = std::min({to, st.B_end, pg_valid_end});
        const unsigned char* b = st.buff + (from - st.B_start);
        if (const void* q = std::memchr(b, '\n', static_cast<size_t>(stop - from)))
            return from + static_cast<int32_t>(static_cast<const unsigned char*>(q) - b);
        from = stop;
    }
    return to;
}

// The last offset in [from, to) whose byte reads as LF, or -1.
int32_t pg_prev_lf(int32_t from, int32_t to)
{
    for (bool going_on = false; to > from; going_on = true) {
        const int32_t last = to - 1;
        if (!pg_hold(last, going_on, false))
            return last;
        const int32_t lo = std::max(from, st.B_start);
        const unsigned char* b = st.buff + (lo - st.B_start);
        if (const void* q = memrchr(b, '\n', static_cast<size_t>(last + 1 - lo)))
            return lo + static_cast<int32_t>(static_cast<const unsigned char*>(q) - b);
        to = lo;
    }
    return -1;
}

// What a failed open leaves: an empty file shown from its start.
void pg_as_empty()
{
    st.W_start = st.W_end = st.last_find = st.Last_W = 0;
    st.max_select = 1;
}

}  // namespace

void close_file()
{
    if (st.scrf)
        std::fclose(st.scrf);
    heap_free(st.buff);
    st.scrf = nullptr;
    st.buff = nullptr;
    st.bufsize = 0;
    st.F_end = st.B_start = st.B_end = 0;
    pg_valid_end = 0;
    pg_forget_spans();
}

std::FILE* open_file(const char* path)
{
    close_file();
    int16_t size = PG_MAX_BUF;
    void* b = nullptr;
    for (; size >= PG_MIN_BUF; size = static_cast<int16_t>(size / 2))
        if ((b = heap_alloc(static_cast<size_t>(size))) != nullptr)
            break;
    clrscr();
    if (!b) {
        gotoxy(8, 8);
        cputs("Out of Memory!");
        delay(3000);
        pg_as_empty();
        return nullptr;
    }
    int32_t length = 0;
    std::FILE* f = pg_open(path, &length);
    if (!f) {
        heap_free(b);
        beep(3);
        pg_as_empty();
        return nullptr;
    }
    st.scrf = f;
    st.buff = static_cast<unsigned char*>(b);
    st.bufsize = size;
    st.F_end = length;
    pg_valid_end = length;
    pg_load(0);
    st.W_start = st.W_end = st.last_find = 0;
    fit_window();
    return f;
}

void fit_window()
{
    int32_t lw = st.F_end;
    int count = 0;
    for (int i = 0; i < st.n_lines; ++i) {
        lw = backward(lw);
        if (lw > 0)
            ++count;
    }
    st.Last_W = lw;
    st.max_select = static_cast<int16_t>(std::max(1, std::min<int>(st.n_lines, count + 1)));
}

int get_char(int32_t off)
{
    if (!st.buff || off < 0 || off >= st.F_end || off >= pg_valid_end)
        return '\n';
    if (off < st.B_start || off >= st.B_end) {
        pg_load(std::max(0, off - st.bufsize / 2));
        if (off >= st.B_end)
            return '\n';
    }
    return st.buff[off - st.B_start];
}

int32_t get_line(int32_t off)
{
    char* lb = st.line_buf;
    off = std::max(off, 0);
    size_t n = 0;
    int32_t next = off;
    bool ended = false;
    while (next < st.F_end && n < PG_LINE_MAX) {
        int c = get_char(next++);
        lb[n++] = static_cast<char>(c);
        if ((ended = c == '\n'))
            break;
    }
    // A line longer than line_buf is cut, but its end is found all the same,
    // so that the offset returned is the one forward() gives.
    int dropped = -1;   // the first byte that did not fit
    if (!ended && next < st.F_end) {
        dropped = get_char(next);
        next = forward(off);
    }
    pg_line_cut = dropped >= 0 && dropped != '\r' && dropped != '\n';
    // The content ends at the first CR or LF after another byte; a line of
    // nothing but its line end is empty.
    for (size_t i = 1; i < n; ++i)
        if (lb[i] == '\r' || lb[i] == '\n') {
            n = i;
            pg_line_cut = false;   // the content ended at a line end that fitted
            break;
        }
    if (n == 1 && (lb[0] == '\r' || lb[0] == '\n'))
        n = 0;
    // A cut line is cut between characters: the start of one whose last
    // bytes were cut off would show as glyphs of its own.
    if (pg_line_cut)
        n -= u8_cut_tail(std::string_view(lb, n));
    lb[n] = '\0';
    return next;
}

bool line_too_long() { return pg_line_cut; }

FileStamp open_stamp() { return st.scrf ? pg_stamp : FileStamp{}; }

int32_t get_short_line(int32_t off)
{
    int32_t next = get_line(off);
    // Cut by the columns a terminal shows, never through a wide character.
    int width = std::max(0, st.w_right - st.w_left - 1);
    st.line_buf[u8_fit(st.line_buf, width)] = '\0';
    return next;
}

int32_t forward(int32_t off)
{
    off = std::max(off, 0);
    if (off >= st.F_end)
        return st.F_end;
    if (const Span& k = pg_by_start[pg_slot(off)]; k.start == off)
        return k.next;
    const int32_t next = std::min(pg_next_lf(off, st.F_end) + 1, st.F_end);
    // Remembered only for a line start, the only offset backward() returns.
    if (next - off > st.bufsize && (off == 0 || get_char(off - 1) == '\n'))
        pg_remember(off, next);
    return next;
}

int32_t backward(int32_t off)
{
    off = std::min(off, st.F_end);
    if (off <= 1)
        return 0;
    if (const Span& k = pg_by_next[pg_slot(off)]; k.next == off)
        return k.start;
    // The byte just before off ends the previous line (or, at the end of a
    // file without a final line end, is its last byte).
    const int32_t start = pg_prev_lf(0, off - 1) + 1;
    // Only a line's own end makes the two a line that forward() may know.
    if (off - start > st.bufsize && (off == st.F_end || get_char(off - 1) == '\n'))
        pg_remember(start, off);
    return start;
}

}  // namespace tl
