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

// Bytes from here on could not be read although F_end promised them.
// The open file as it was when it was opened, for the rewrite.
FileStamp pg_stamp;

int32_t pg_valid_end = 0;
bool pg_line_cut = false;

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
    size_t n = 0;
    if (fseeko(st.scrf, start, SEEK_SET) == 0)
        n = std::fread(st.buff, 1, static_cast<size_t>(want), st.scrf);
    std::clearerr(st.scrf);
    st.B_start = start;
    st.B_end = start + static_cast<int32_t>(n);
    if (static_cast<int32_t>(n) < want)
        pg_valid_end = std::min(pg_valid_end, st.B_end);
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
    int dropped = -1;   // the first byte that did not fit
    while (off < st.F_end) {
        int c = get_char(off++);
        // A line longer than line_buf is cut, but read to its end, so that
        // the offset returned is the one forward() gives.
        if (n < PG_LINE_MAX)
            lb[n++] = static_cast<char>(c);
        else if (dropped < 0)
            dropped = c;
        if (c == '\n')
            break;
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
    return off;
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
    while (off < st.F_end)
        if (get_char(off++) == '\n')
            break;
    return off;
}

int32_t backward(int32_t off)
{
    off = std::min(off, st.F_end);
    if (off <= 1)
        return 0;
    // The byte just before off ends the previous line (or, at the end of a
    // file without a final line end, is its last byte).
    for (int32_t p = off - 2; p >= 0; --p)
        if (get_char(p) == '\n')
            return p + 1;
    return 0;
}

}  // namespace tl
