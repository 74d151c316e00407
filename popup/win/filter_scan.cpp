// The scan behind the filter. The file is cut into stretches at line
// starts, one per thread; each thread reads its stretch in pieces of its
// own (pread, so no thread moves another's place or the paging buffer's),
// and scores every line. The caller's thread scans the first stretch and
// asks `interrupted` after each piece; the others look at a shared flag.
// The stretches' matches are ranked together at the end, so the ranking
// never depends on how many threads there were.
#include "popup/win/filter_scan.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace tl {

namespace {

constexpr size_t FS_PIECE = size_t{256} << 10;
constexpr int32_t FS_PER_THREAD = 256 << 10;  // a smaller share is not worth a thread

struct Stretch {
    int32_t a = 0, b = 0;           // lines starting in [a, b)
    std::span<const int32_t> offs;  // or these lines, when narrowing
    // In chunks of a fixed size: no vector doubling its room, and each
    // chunk can go as soon as it has been ranked.
    std::vector<std::vector<FilterHit>> hits;
    int32_t lines = 0;
};

constexpr size_t FS_CHUNK = 1 << 14;

struct Job {
    int fd;
    int32_t size;
    const FilterQuery* q;
    std::atomic<bool> stop{false};
    bool (*interrupted)() = nullptr;
};

// Called after each piece: true once the scan is to end.
bool fs_stopping(Job& job, bool asks)
{
    if (asks && job.interrupted && job.interrupted())
        job.stop.store(true, std::memory_order_relaxed);
    return job.stop.load(std::memory_order_relaxed);
}

ssize_t fs_read(int fd, char* buf, size_t n, int32_t off)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, buf + got, n - got, off + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

void fs_line(Stretch& st, const FilterQuery& q, FilterScratch& s, const char* p, size_t n, int32_t off)
{
    int32_t sc = filter_score(q, filter_content(p, n), FILTER_NAME_COLS, s);
    if (sc == FILTER_NONE)
        return;
    if (st.hits.empty() || st.hits.back().size() == FS_CHUNK) {
        st.hits.emplace_back();
        st.hits.back().reserve(FS_CHUNK);
    }
    st.hits.back().push_back({off, sc});
}

// The offset just past the first LF at or after `at`, or the file's end.
int32_t fs_line_end(int fd, int32_t at, int32_t size, char* buf)
{
    while (at < size) {
        ssize_t r = fs_read(fd, buf, FS_PIECE, at);
        if (r <= 0)
            return size;
        if (const void* z = std::memchr(buf, '\n', static_cast<size_t>(r)))
            return at + static_cast<int32_t>(static_cast<const char*>(z) - buf) + 1;
        at += static_cast<int32_t>(r);
    }
    return size;
}

// Every line that starts in [st.a, st.b); st.a is a line start.
void fs_scan(Job& job, Stretch& st, bool asks)
{
    std::vector<char> buf(FS_PIECE);
    FilterScratch s;
    const bool scoring = !job.q->empty();
    int32_t off = st.a;
    // A key is looked for after each piece: a small file is never stopped.
    for (bool first = true; off < st.b; first = false) {
        if (!first && fs_stopping(job, asks))
            return;
        size_t want = static_cast<size_t>(std::min<int64_t>(FS_PIECE, int64_t{job.size} - off));
        ssize_t n = fs_read(job.fd, buf.data(), want, off);
        if (n <= 0)
            return;  // the file shrank: what is gone has no lines
        const char* base = buf.data();
        const size_t len = static_cast<size_t>(n);
        const bool eof = len < want || int64_t{off} + n >= job.size;
        size_t p = 0;
        while (p < len && off + static_cast<int32_t>(p) < st.b) {
            const char* nl = static_cast<const char*>(std::memchr(base + p, '\n', len - p));
            if (!nl && !eof)
                break;  // the line goes on past the piece: read again from its start
            size_t e = nl ? static_cast<size_t>(nl - base) : len;
            ++st.lines;
            if (scoring)
                fs_line(st, *job.q, s, base + p, e - p, off + static_cast<int32_t>(p));
            p = nl ? e + 1 : len;
        }
        if (p > 0) {
            off += static_cast<int32_t>(p);
            continue;
        }
        // A line longer than a whole piece: what the window shows of it is
        // in the piece already.
        ++st.lines;
        if (scoring)
            fs_line(st, *job.q, s, base, len, off);
        off = fs_line_end(job.fd, off + static_cast<int32_t>(len), job.size, buf.data());
    }
}

// The lines at st.offs (ascending), read through pieces that cover runs of them.
void fs_narrow(Job& job, Stretch& st, bool asks)
{
    std::vector<char> buf(FS_PIECE);
    FilterScratch s;
    int32_t b_off = 0;
    size_t b_len = 0;
    bool b_end = false;
    size_t done = 0;
    for (int32_t off : st.offs) {
        if ((++done & 1023) == 0 && fs_stopping(job, asks))
            return;
        size_t in = static_cast<size_t>(off - b_off);
        bool have = b_len > 0 && off >= b_off && in < b_len &&
                    (b_end || b_len - in > FILTER_LINE_MAX || std::memchr(buf.data() + in, '\n', b_len - in));
        if (!have) {
            size_t want = static_cast<size_t>(std::min<int64_t>(FS_PIECE, int64_t{job.size} - off));
            ssize_t n = fs_read(job.fd, buf.data(), want, off);
            if (n <= 0)
                continue;
            b_off = off;
            b_len = static_cast<size_t>(n);
            b_end = off + static_cast<int32_t>(b_len) >= job.size;
            in = 0;
        }
        const char* p = buf.data() + in;
        size_t rest = b_len - in;
        const void* nl = std::memchr(p, '\n', rest);
        size_t n = nl ? static_cast<size_t>(static_cast<const char*>(nl) - p) : rest;
        fs_line(st, *job.q, s, p, n, off);
    }
}

// Stretches of about equal size that begin at line starts.
std::vector<Stretch> fs_cut(int fd, int32_t size, unsigned parts)
{
    std::vector<int32_t> cuts{0};
    char buf[4096];
    for (unsigned i = 1; i < parts; ++i) {
        int32_t at = static_cast<int32_t>(int64_t{size} * i / parts);
        if (at <= cuts.back())
            continue;
        // The first line that starts at or after `at`.
        int32_t from = at - 1;
        for (;;) {
            ssize_t n = fs_read(fd, buf, sizeof buf, from);
            if (n <= 0) {
                at = size;
                break;
            }
            const void* z = std::memchr(buf, '\n', static_cast<size_t>(n));
            if (z) {
                at = from + static_cast<int32_t>(static_cast<const char*>(z) - buf) + 1;
                break;
            }
            from += static_cast<int32_t>(n);
        }
        if (at > cuts.back() && at < size)
            cuts.push_back(at);
    }
    cuts.push_back(size);
    std::vector<Stretch> out(cuts.size() - 1);
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        out[i].a = cuts[i];
        out[i].b = cuts[i + 1];
    }
    return out;
}

unsigned fs_threads(int64_t work)
{
    unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    int64_t want = std::max<int64_t>(1, work / FS_PER_THREAD);
    return static_cast<unsigned>(std::min<int64_t>(want, hw));
}

// Runs `work` over every stretch, the first in this thread.
template <typename Work>
void fs_run(Job& job, std::vector<Stretch>& parts, Work work)
{
    std::vector<std::thread> others;
    for (size_t i = 1; i < parts.size(); ++i)
        others.emplace_back([&job, &parts, i, work] { work(job, parts[i], false); });
    work(job, parts[0], true);
    for (std::thread& t : others)
        t.join();
}

// The stretches' hits (each in file order) as one ranking. Scores are small
// integers, so a counting sort ranks any number of hits in two passes, and
// being stable it leaves equal scores in file order. Each chunk is let go
// once it has been placed, so the hits are never held twice over.
void fs_rank(std::vector<Stretch>& parts, std::vector<FilterHit>& out)
{
    out.clear();
    size_t total = 0;
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (const Stretch& p : parts)
        for (const auto& chunk : p.hits) {
            total += chunk.size();
            for (const FilterHit& h : chunk) {
                lo = std::min(lo, h.score);
                hi = std::max(hi, h.score);
            }
        }
    if (total > 0) {
        out.resize(total);
        const int64_t span = int64_t{hi} - lo + 1;
        if (span > int64_t{1} << 22) {
            size_t at = 0;
            for (Stretch& p : parts)
                for (auto& chunk : p.hits) {
                    for (const FilterHit& h : chunk)
                        out[at++] = h;
                    std::vector<FilterHit>().swap(chunk);
                }
            std::stable_sort(out.begin(), out.end(), filter_before);
        } else {
            // Slot of each score, the highest first.
            std::vector<uint32_t> slot(static_cast<size_t>(span) + 1, 0);
            for (const Stretch& p : parts)
                for (const auto& chunk : p.hits)
                    for (const FilterHit& h : chunk)
                        ++slot[static_cast<size_t>(hi - h.score) + 1];
            for (size_t i = 1; i < slot.size(); ++i)
                slot[i] += slot[i - 1];
            for (Stretch& p : parts)
                for (auto& chunk : p.hits) {
                    for (const FilterHit& h : chunk)
                        out[slot[static_cast<size_t>(hi - h.score)]++] = h;
                    std::vector<FilterHit>().swap(chunk);
                }
        }
    }
    for (Stretch& p : parts)
        std::vector<std::vector<FilterHit>>().swap(p.hits);
}

}  // namespace

std::string_view filter_content(const char* p, size_t n)
{
    n = std::min(n, FILTER_LINE_MAX);
    if (n > 1) {
        for (char end : {'\r', '\n'})
            if (const void* z = std::memchr(p + 1, end, n - 1))
                n = static_cast<size_t>(static_cast<const char*>(z) - p);
    }
    if (n == 1 && (p[0] == '\r' || p[0] == '\n'))
        n = 0;
    if (const void* z = std::memchr(p, '\0', n))
        n = static_cast<size_t>(static_cast<const char*>(z) - p);
    return {p, n};
}

FilterRun filter_file(int fd, int32_t size, std::string_view query, FilterResult& res, bool (*interrupted)())
{
    FilterQuery q = filter_parse(query);
    Job job{fd, size, &q};
    job.interrupted = interrupted;
    const bool narrow =
        res.complete && !q.empty() && !filter_parse(res.query).empty() && filter_narrows(res.query, query);
    if (q.empty()) {
        res.hits.clear();
        if (res.total < 0)
            res.total = filter_count_lines(fd, size);
        res.query.assign(query);
        res.complete = true;
        return FilterRun::Done;
    }
    std::vector<Stretch> parts;
    std::vector<int32_t> offs;
    if (narrow) {
        offs.reserve(res.hits.size());
        for (const FilterHit& h : res.hits)
            offs.push_back(h.off);
        std::sort(offs.begin(), offs.end());
        // Reading a line costs about as much as a piece's worth of bytes
        // scanned, so the same share of threads.
        unsigned n = fs_threads(static_cast<int64_t>(offs.size()) * 64);
        parts.resize(n);
        for (unsigned i = 0; i < n; ++i) {
            size_t a = offs.size() * i / n, b = offs.size() * (i + 1) / n;
            parts[i].offs = std::span<const int32_t>(offs).subspan(a, b - a);
        }
        fs_run(job, parts, fs_narrow);
    } else {
        parts = fs_cut(fd, size, fs_threads(size));
        if (parts.empty())
            parts.resize(1);
        fs_run(job, parts, fs_scan);
    }
    if (job.stop.load())
        return FilterRun::Stopped;
    res.complete = false;
    if (!narrow) {
        int32_t lines = 0;
        for (const Stretch& p : parts)
            lines += p.lines;
        res.total = lines;
    }
    fs_rank(parts, res.hits);
    res.query.assign(query);
    res.complete = true;
    return FilterRun::Done;
}

int32_t filter_count_lines(int fd, int32_t size)
{
    std::vector<char> buf(FS_PIECE);
    int32_t lines = 0;
    int32_t off = 0;
    char last = '\n';
    while (off < size) {
        size_t want = static_cast<size_t>(std::min<int64_t>(FS_PIECE, int64_t{size} - off));
        ssize_t n = fs_read(fd, buf.data(), want, off);
        if (n <= 0)
            break;
        lines += static_cast<int32_t>(std::count(buf.data(), buf.data() + n, '\n'));
        last = buf[static_cast<size_t>(n) - 1];
        off += static_cast<int32_t>(n);
    }
    return lines + (last != '\n' ? 1 : 0);
}

std::vector<FilterHit> filter_strings(std::string_view query, std::span<const std::string> items, int name_cols)
{
    FilterQuery q = filter_parse(query);
    FilterScratch s;
    std::vector<FilterHit> hits;
    for (size_t i = 0; i < items.size(); ++i) {
        int32_t sc = q.empty() ? 0 : filter_score(q, items[i], name_cols, s);
        if (sc != FILTER_NONE)
            hits.push_back({static_cast<int32_t>(i), sc});
    }
    std::stable_sort(hits.begin(), hits.end(), filter_before);
    return hits;
}

}  // namespace tl
