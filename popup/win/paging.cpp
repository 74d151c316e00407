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

#include "platform/console/heap.h"
#include "platform/console/record.h"
#include "platform/console/text.h"
#include "popup/win/rewrite.h"

namespace tl {

namespace {

constexpr int PG_MAX_BUF = 8192;
constexpr int PG_MIN_BUF = 128;

size_t pg_slot(int32_t off) { return (static_cast<uint32_t>(off) * 2654435761u) >> 24; }

void pg_forget_spans(Pager& pg)
{
    pg.by_start.fill(PgSpan{});
    pg.by_next.fill(PgSpan{});
}

void pg_remember(Pager& pg, int32_t start, int32_t next)
{
    if (next - start <= pg.bufsize)
        return;
    pg.by_start[pg_slot(start)] = PgSpan{start, next};
    pg.by_next[pg_slot(next)] = PgSpan{start, next};
}

// Opens a regular file of less than 2 GiB for reading; offsets are 32 bits.
// Not blocking on open keeps a FIFO named as a data file from hanging the
// pop-up; it is refused as not a regular file.
std::FILE* pg_open(const char* path, int32_t* size, FileStamp* stamp)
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
    *stamp = stamp_of(sb);
    *size = static_cast<int32_t>(sb.st_size);
    return f;
}

void pg_load(Pager& pg, int32_t start)
{
    int32_t want = std::min<int32_t>(pg.bufsize, pg.F_end - start);
    // One system call a load: the stream has no buffer of its own to keep
    // in step (see pg_open).
    size_t n = 0;
    for (int fd = fileno(pg.scrf); n < static_cast<size_t>(want);) {
        ssize_t r = pread(fd, pg.buff + n, static_cast<size_t>(want) - n, start + static_cast<off_t>(n));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        n += static_cast<size_t>(r);
    }
    pg.B_start = start;
    pg.B_end = start + static_cast<int32_t>(n);
    if (static_cast<int32_t>(n) < want && pg.B_end < pg.valid_end) {
        pg.valid_end = pg.B_end;
        pg_forget_spans(pg);  // they were found with bytes that now read as line ends
    }
}

// Puts off into the buffer: in its middle when a scan starts there, as
// get_char does; at its start (forward) or end (backward) when a scan goes
// on past the buffer, so that no byte is read twice. False when off can no
// longer be read: it then reads as a line end.
bool pg_hold(Pager& pg, int32_t off, bool going_on, bool forwards)
{
    if (off >= pg.valid_end)
        return false;
    if (off < pg.B_start || off >= pg.B_end) {
        int32_t start = !going_on ? off - pg.bufsize / 2 : forwards ? off : off + 1 - pg.bufsize;
        pg_load(pg, std::max(0, start));
    }
    return off < pg.B_end && off < pg.valid_end;
}

// The first offset in [from, to) whose byte reads as LF, or to.
int32_t pg_next_lf(Pager& pg, int32_t from, int32_t to)
{
    for (bool going_on = false; from < to; going_on = true) {
        if (!pg_hold(pg, from, going_on, true))
            return from;
        const int32_t stop = std::min({to, pg.B_end, pg.valid_end});
        const unsigned char* b = pg.buff + (from - pg.B_start);
        if (const void* q = std::memchr(b, '\n', static_cast<size_t>(stop - from)))
            return from + static_cast<int32_t>(static_cast<const unsigned char*>(q) - b);
        from = stop;
    }
    return to;
}

// The last offset in [from, to) whose byte reads as LF, or -1.
int32_t pg_prev_lf(Pager& pg, int32_t from, int32_t to)
{
    for (bool going_on = false; to > from; going_on = true) {
        const int32_t last = to - 1;
        if (!pg_hold(pg, last, going_on, false))
            return last;
        const int32_t lo = std::max(from, pg.B_start);
        const unsigned char* b = pg.buff + (lo - pg.B_start);
        if (const void* q = memrchr(b, '\n', static_cast<size_t>(last + 1 - lo)))
            return lo + static_cast<int32_t>(static_cast<const unsigned char*>(q) - b);
        to = lo;
    }
    return -1;
}

}  // namespace

void close_file(Pager& pg)
{
    if (pg.scrf)
        std::fclose(pg.scrf);
    heap_free(pg.buff);
    pg.scrf = nullptr;
    pg.buff = nullptr;
    pg.bufsize = 0;
    pg.F_end = pg.B_start = pg.B_end = 0;
    pg.valid_end = 0;
    pg_forget_spans(pg);
}

PgOpen open_file(Pager& pg, const char* path)
{
    close_file(pg);
    int size = PG_MAX_BUF;
    void* b = nullptr;
    for (; size >= PG_MIN_BUF; size /= 2)
        if ((b = heap_alloc(static_cast<size_t>(size))) != nullptr)
            break;
    if (!b)
        return PgOpen::no_memory;
    int32_t length = 0;
    std::FILE* f = pg_open(path, &length, &pg.stamp);
    if (!f) {
        heap_free(b);
        return PgOpen::cannot_open;
    }
    pg.scrf = f;
    pg.buff = static_cast<unsigned char*>(b);
    pg.bufsize = size;
    pg.F_end = length;
    pg.valid_end = length;
    pg_load(pg, 0);
    return PgOpen::ok;
}

int get_char(Pager& pg, int32_t off)
{
    if (!pg.buff || off < 0 || off >= pg.F_end || off >= pg.valid_end)
        return '\n';
    if (off < pg.B_start || off >= pg.B_end) {
        pg_load(pg, std::max(0, off - pg.bufsize / 2));
        if (off >= pg.B_end)
            return '\n';
    }
    return pg.buff[off - pg.B_start];
}

PgLine get_line(Pager& pg, int32_t off)
{
    char* lb = pg.line_buf;
    off = std::max(off, 0);
    size_t n = 0;
    int32_t next = off;
    bool ended = false;
    while (next < pg.F_end && n < PG_LINE_MAX) {
        int c = get_char(pg, next++);
        lb[n++] = static_cast<char>(c);
        if ((ended = c == '\n'))
            break;
    }
    // A line longer than line_buf is cut, but its end is found all the same,
    // so that the offset returned is the one forward() gives.
    int dropped = -1;  // the first byte that did not fit
    if (!ended && next < pg.F_end) {
        dropped = get_char(pg, next);
        next = forward(pg, off);
    }
    bool cut = dropped >= 0 && dropped != '\r' && dropped != '\n';
    // The content ends at the first CR or LF after another byte; a line of
    // nothing but its line end is empty.
    for (size_t i = 1; i < n; ++i)
        if (lb[i] == '\r' || lb[i] == '\n') {
            n = i;
            cut = false;  // the content ended at a line end that fitted
            break;
        }
    if (n == 1 && (lb[0] == '\r' || lb[0] == '\n'))
        n = 0;
    // A cut line is cut between characters: the start of one whose last
    // bytes were cut off would show as glyphs of its own.
    if (cut)
        n -= u8_cut_tail(std::string_view(lb, n));
    lb[n] = '\0';
    return PgLine{std::string_view(lb, n), next, cut};
}

FileStamp open_stamp(const Pager& pg) { return pg.scrf ? pg.stamp : FileStamp{}; }

PgLine get_short_line(Pager& pg, int32_t off, int width)
{
    PgLine l = get_line(pg, off);
    // A name ended by a TAB is shown as the entry is read: padded with
    // blanks, its text in the column after the name's.
    const RecordSplit split = record_split(l.text);
    if (split.name_end != split.text_start) {
        std::string shown(l.text.substr(0, split.name_end));
        const int cols = u8_columns(shown);
        shown.append(static_cast<size_t>(std::max(0, RECORD_NAME_COLS - cols)), ' ');
        shown.append(l.text.substr(split.text_start));
        const size_t keep = u8_fit_bytes(shown, sizeof pg.line_buf - 1);
        std::memcpy(pg.line_buf, shown.data(), keep);
        pg.line_buf[keep] = '\0';
        l.text = std::string_view(pg.line_buf, keep);
    }
    // Cut by the columns a terminal shows, never through a wide character.
    size_t n = u8_fit(l.text, std::max(0, width));
    pg.line_buf[n] = '\0';
    l.text = l.text.substr(0, n);
    return l;
}

std::string get_bytes(Pager& pg, int32_t from, int32_t to)
{
    from = std::max(from, 0);
    to = std::min(to, pg.F_end);
    std::string out;
    if (to <= from)
        return out;
    out.reserve(static_cast<size_t>(to - from));
    for (bool going_on = false; from < to; going_on = true) {
        // From the first byte that cannot be read on, all read as line ends.
        if (!pg_hold(pg, from, going_on, true)) {
            out.append(static_cast<size_t>(to - from), '\n');
            break;
        }
        const int32_t stop = std::min({to, pg.B_end, pg.valid_end});
        out.append(reinterpret_cast<const char*>(pg.buff + (from - pg.B_start)), static_cast<size_t>(stop - from));
        from = stop;
    }
    return out;
}

int32_t forward(Pager& pg, int32_t off)
{
    off = std::max(off, 0);
    if (off >= pg.F_end)
        return pg.F_end;
    if (const PgSpan& k = pg.by_start[pg_slot(off)]; k.start == off)
        return k.next;
    const int32_t next = std::min(pg_next_lf(pg, off, pg.F_end) + 1, pg.F_end);
    // Remembered only for a line start, the only offset backward() returns.
    if (next - off > pg.bufsize && (off == 0 || get_char(pg, off - 1) == '\n'))
        pg_remember(pg, off, next);
    return next;
}

int32_t backward(Pager& pg, int32_t off)
{
    off = std::min(off, pg.F_end);
    if (off <= 1)
        return 0;
    if (const PgSpan& k = pg.by_next[pg_slot(off)]; k.next == off)
        return k.start;
    // The byte just before off ends the previous line (or, at the end of a
    // file without a final line end, is its last byte).
    const int32_t start = pg_prev_lf(pg, 0, off - 1) + 1;
    // Only a line's own end makes the two a line that forward() may know.
    if (off - start > pg.bufsize && (off == pg.F_end || get_char(pg, off - 1) == '\n'))
        pg_remember(pg, start, off);
    return start;
}

}  // namespace tl
