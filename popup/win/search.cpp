// Type-ahead and search read the file from its start on every key; there is
// no index. To stay quick on large files they read it in large pieces of
// their own instead of line by line through the paging buffer, and the
// finders of linescan turn most lines down without decoding them. A line is seen as the
// paging buffer shows it: the content up to its first CR, within what
// line_buf holds. Whatever the large reads cannot decide (a read that comes up
// short, a line longer than a piece) goes on line by line through get_line.
#include "popup/win/search.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/console/console.h"
#include "popup/win/edit.h"
#include "popup/win/linescan.h"
#include "popup/win/paging.h"
#include "popup/win/screen.h"
#include "popup/win/scroll.h"
#include "platform/console/text.h"

namespace tl {

namespace {

constexpr int32_t SR_PIECE = 1 << 20;
// How far past its piece a read goes to see the piece's last line whole.
constexpr int32_t SR_REACH = 1 << 16;
// Threads reading a large file at once, the caller's included.
constexpr int SR_THREADS = 4;
constexpr size_t SR_LINE_MAX = PG_LINE_MAX;
constexpr size_t SR_NONE = SCAN_NONE;

// Reads want bytes at off; false when the file gives fewer bytes than F_end
// promised.
bool sr_read(const Pager& pg, int32_t off, size_t want, char* buf)
{
    int fd = fileno(pg.scrf);
    size_t got = 0;
    while (got < want) {
        ssize_t r = pread(fd, buf + got, want - got, static_cast<off_t>(off) + static_cast<off_t>(got));
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// What the large reads tell of the lines that start in one piece of the
// file: one qualifies (HIT at its start), none does (NONE; `at` the start of
// the piece's last line, or -1 when no line starts in it), or they cannot
// tell from `at` on (STOP: a read came up short, a line too long to see
// whole).
struct SrPiece {
    enum Outcome { NONE, HIT, STOP } outcome = NONE;
    int32_t at = -1;
};

// The lines that start in [s, e) of the region from `from` (a line start).
template <class Qualifies>
SrPiece sr_piece(const Pager& pg, int32_t from, int32_t s, int32_t e, std::vector<char>& buf, Qualifies& find)
{
    // One byte before tells whether s starts a line; the reach after e sees
    // the last line end.
    int32_t r0 = s > from ? s - 1 : s;
    int32_t r1 = static_cast<int32_t>(std::min<int64_t>(int64_t{e} + int64_t{SR_REACH}, pg.F_end));
    buf.resize(static_cast<size_t>(r1 - r0) + SCAN_PAD);
    char* b = buf.data();
    if (!sr_read(pg, r0, static_cast<size_t>(r1 - r0), b))
        return {SrPiece::STOP, s};
    auto idx = [r0](int32_t off) { return static_cast<size_t>(off - r0); };
    size_t first = idx(s);
    if (s > from) {
        const void* lf = std::memchr(b, '\n', idx(e));
        if (!lf)
            return {};
        first = static_cast<size_t>(static_cast<const char*>(lf) - b) + 1;
        if (first >= idx(e))
            return {};
    }
    size_t end = idx(r1);
    bool whole = true;
    if (r1 < pg.F_end) {
        const void* lf = std::memchr(b + idx(e) - 1, '\n', idx(r1) - idx(e) + 1);
        if (lf) {
            end = static_cast<size_t>(static_cast<const char*>(lf) - b) + 1;
        } else {
            // The last line runs past the reach: the lines before it only.
            whole = false;
            const void* before = memrchr(b + first, '\n', idx(e) - 1 - first);
            end = before ? static_cast<size_t>(static_cast<const char*>(before) - b) + 1 : first;
        }
    }
    size_t hit = find(b + first, end - first);
    if (hit != SR_NONE)
        return {SrPiece::HIT, r0 + static_cast<int32_t>(first + hit)};
    if (!whole)
        return {SrPiece::STOP, r0 + static_cast<int32_t>(end)};
    const void* lf = end - first > 1 ? memrchr(b + first, '\n', end - first - 1) : nullptr;
    size_t last = lf ? static_cast<size_t>(static_cast<const char*>(lf) - b) + 1 : first;
    return {SrPiece::NONE, r0 + static_cast<int32_t>(last)};
}

// The first line start at or after `from` (a line start) where `find` says
// a line qualifies, else the start of the last line, or the place where the
// large reads stop deciding. find(buf, n) looks at the whole lines in
// buf[0, n) and gives the start of the first that qualifies, or SR_NONE.
// The first piece is looked at here; the rest, on a large file, by a few
// threads at once, each taking the next piece not yet taken, the earliest
// answer winning.
template <class Qualifies>
int32_t sr_skip(const Pager& pg, int32_t from, Qualifies find)
{
    if (!pg.scrf || from >= pg.F_end)
        return from;
    const int32_t n_pieces = static_cast<int32_t>((int64_t{pg.F_end} - from + SR_PIECE - 1) / SR_PIECE);
    std::vector<SrPiece> got(static_cast<size_t>(n_pieces));
    auto bounds = [from, &pg](int32_t k, int32_t* s, int32_t* e) {
        *s = static_cast<int32_t>(from + int64_t{k} * SR_PIECE);
        *e = static_cast<int32_t>(std::min<int64_t>(int64_t{*s} + SR_PIECE, pg.F_end));
    };
    std::atomic<int32_t> next{1}, answered{n_pieces};
    auto work = [&] {
        std::vector<char> buf;
        for (int32_t k; (k = next++) < answered.load();) {
            int32_t s, e;
            bounds(k, &s, &e);
            got[static_cast<size_t>(k)] = sr_piece(pg, from, s, e, buf, find);
            if (got[static_cast<size_t>(k)].outcome != SrPiece::NONE)
                for (int32_t a = answered.load(); k < a && !answered.compare_exchange_weak(a, k);)
                    ;
        }
    };
    {
        std::vector<char> buf;
        int32_t s, e;
        bounds(0, &s, &e);
        got[0] = sr_piece(pg, from, s, e, buf, find);
    }
    if (got[0].outcome == SrPiece::NONE && n_pieces > 1) {
        int helpers = static_cast<int>(std::min<int64_t>(n_pieces - 1, SR_THREADS));
        std::vector<std::thread> pool;
        // The helpers take no signal: the relay's handlers and waits stay
        // with this thread.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        for (int i = 1; i < helpers; ++i)
            pool.emplace_back(work);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        work();
        for (std::thread& t : pool)
            t.join();
    }
    int32_t last = from;
    for (const SrPiece& r : got) {
        if (r.outcome != SrPiece::NONE)
            return r.at;
        if (r.at >= 0)
            last = r.at;
    }
    return last;
}

// The first line from the top that sorts at or after t; the last line
// when none does.
int32_t sr_first_at_or_after(Pager& pg, std::string_view t)
{
    FirstAtOrAfter finder(t, SR_LINE_MAX);
    auto find = [&finder](const char* buf, size_t n) { return finder.find(buf, n); };
    for (int32_t p = 0;;) {
        p = sr_skip(pg, p, find);
        // Up to a NUL, as the window shows it.
        int32_t next = get_line(pg, p).next;
        if (next >= pg.F_end || sorts_at_or_before(t, pg.line_buf))
            return p;
        p = next;
    }
}

// The line holding the (upper-case) text, from `from` on; the last line
// when none does. *after is the offset of the line after it.
int32_t sr_find_text(Pager& pg, std::string_view text, int32_t from, int32_t* after)
{
    Holding finder(text, SR_LINE_MAX);
    auto find = [&finder](const char* buf, size_t n) { return finder.find(buf, n); };
    for (int32_t p = from;;) {
        if (!text.empty())
            p = sr_skip(pg, p, find);
        int32_t next = get_line(pg, p).next;
        if (next >= pg.F_end || holds_text(pg.line_buf, text)) {
            *after = next;
            return p;
        }
        p = next;
    }
}

// The search text in upper case, in place, cut to its buffer if a letter's
// upper case takes more bytes. A byte that is not UTF-8 stays as it is.
void sr_upper_search(Find& f)
{
    std::string_view s(f.search);
    std::string out;
    for (size_t i = 0; i < s.size();) {
        U8Char c = u8_next(s, i);
        std::string one;
        if (c.legacy)
            one = s.substr(i, 1);
        else
            u8_append(one, u8_upper(c.cp));
        if (out.size() + one.size() >= sizeof f.search)
            break;
        out += one;
        i += static_cast<size_t>(c.len);
    }
    std::memcpy(f.search, out.c_str(), out.size() + 1);
}

size_t sr_chars(std::string_view s)
{
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++n)
        i += static_cast<size_t>(u8_next(s, i).len);
    return n;
}

}  // namespace

void move_to(Popup& pp, char32_t ch)
{
    char* text = pp.find.search;
    std::string t(text);
    if (ch == 0) {
        size_t last = 0;
        for (size_t i = 0; i < t.size(); i += static_cast<size_t>(u8_next(t, i).len))
            last = i;
        t.resize(t.empty() ? 0 : last);
    } else if (sr_chars(t) < TYPE_AHEAD_MAX) {
        std::string more = t;
        u8_append(more, ch);
        if (more.size() < sizeof pp.find.search)
            t = more;
    }
    std::memcpy(text, t.c_str(), t.size() + 1);

    int32_t p = sr_first_at_or_after(pp.pg, t);
    pp.sel.select = 1;
    if (p <= pp.sel.Last_W) {
        pp.sel.W_start = p;
    } else {
        pp.sel.W_start = pp.sel.Last_W;
        for (int32_t q = pp.sel.Last_W; q < p; q = forward(pp.pg, q))
            ++pp.sel.select;
    }
    refresh_window(pp.win, pp.pg, pp.sel, pp.find.search);
}

void search_string(Popup& pp, bool prompt)
{
    int32_t p = 0;
    if (prompt) {
        edit_top_row(pp, "Find: ", 31, pp.find.search, sizeof pp.find.search);
    } else {
        p = pp.sel.W_start;
        for (int i = 0; i < pp.sel.select; ++i)
            p = forward(pp.pg, p);
    }

    sr_upper_search(pp.find);

    int32_t after = 0;
    pp.sel.W_start = sr_find_text(pp.pg, pp.find.search, p, &after);
    pp.find.last_find = after;
    pp.sel.select = 1;
    if (pp.sel.W_start > pp.sel.Last_W) {
        pp.sel.W_start = pp.sel.Last_W;
        int n = 0;
        for (int32_t q = pp.sel.Last_W; q < pp.find.last_find; q = forward(pp.pg, q))
            ++n;
        pp.sel.select = std::max(n, 1);
    }
    // The prompt may have covered the title: the frame is drawn again.
    if (prompt)
        create_window(pp.win);
    refresh_window(pp.win, pp.pg, pp.sel, pp.find.search);
}

}  // namespace tl
