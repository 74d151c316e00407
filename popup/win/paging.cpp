// The paging buffer holds the file bytes from B_start up to B_end. A byte
// outside it reloads the buffer so that the byte lands in its middle, which
// lets a few lines of movement either way go on without another read.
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
#include <cstring>

#include "platform/console/heap.h"
#include "platform/console/text.h"
#include "popup/win/rewrite.h"

namespace tl {

namespace {

constexpr int PG_MAX_BUF = 8192;
constexpr int PG_MIN_BUF = 128;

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
    size_t n = 0;
    if (fseeko(pg.scrf, start, SEEK_SET) == 0)
        n = std::fread(pg.buff, 1, static_cast<size_t>(want), pg.scrf);
    std::clearerr(pg.scrf);
    pg.B_start = start;
    pg.B_end = start + static_cast<int32_t>(n);
    if (static_cast<int32_t>(n) < want)
        pg.valid_end = std::min(pg.valid_end, pg.B_end);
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
    int dropped = -1;   // the first byte that did not fit
    while (off < pg.F_end) {
        int c = get_char(pg, off++);
        // A line longer than line_buf is cut, but read to its end, so that
        // the offset returned is the one forward() gives.
        if (n < PG_LINE_MAX)
            lb[n++] = static_cast<char>(c);
        else if (dropped < 0)
            dropped = c;
        if (c == '\n')
            break;
    }
    bool cut = dropped >= 0 && dropped != '\r' && dropped != '\n';
    // The content ends at the first CR or LF after another byte; a line of
    // nothing but its line end is empty.
    for (size_t i = 1; i < n; ++i)
        if (lb[i] == '\r' || lb[i] == '\n') {
            n = i;
            cut = false;   // the content ended at a line end that fitted
            break;
        }
    if (n == 1 && (lb[0] == '\r' || lb[0] == '\n'))
        n = 0;
    // A cut line is cut between characters: the start of one whose last
    // bytes were cut off would show as glyphs of its own.
    if (cut)
        n -= u8_cut_tail(std::string_view(lb, n));
    lb[n] = '\0';
    return PgLine{std::string_view(lb, n), off, cut};
}

FileStamp open_stamp(const Pager& pg) { return pg.scrf ? pg.stamp : FileStamp{}; }

PgLine get_short_line(Pager& pg, int32_t off, int width)
{
    PgLine l = get_line(pg, off);
    // Cut by the columns a terminal shows, never through a wide character.
    size_t n = u8_fit(l.text, std::max(0, width));
    pg.line_buf[n] = '\0';
    l.text = l.text.substr(0, n);
    return l;
}

int32_t forward(Pager& pg, int32_t off)
{
    off = std::max(off, 0);
    if (off >= pg.F_end)
        return pg.F_end;
    while (off < pg.F_end)
        if (get_char(pg, off++) == '\n')
            break;
    return off;
}

int32_t backward(Pager& pg, int32_t off)
{
    off = std::min(off, pg.F_end);
    if (off <= 1)
        return 0;
    // The byte just before off ends the previous line (or, at the end of a
    // file without a final line end, is its last byte).
    for (int32_t p = off - 2; p >= 0; --p)
        if (get_char(pg, p) == '\n')
            return p + 1;
    return 0;
}

}  // namespace tl
