// The scan behind the filter. The file is cut into stretches at line
// starts, one per thread; each thread reads its stretch in pieces of its
// own (pread, so no thread moves another's place or the paging buffer's),
// and scores the lines that could match. The caller's thread scans the
// first stretch and asks `interrupted` after each piece; the others look at
// a shared flag. The stretches' matches are ranked together at the end, so
// the ranking never depends on how many threads there were.
//
// Which lines could match: a line of ASCII alone must hold every ASCII
// character of every term that is not negated (in either case where case
// is ignored), so one of them, the rarest in the file's first bytes, picks
// the lines worth scoring. A line with a byte beyond ASCII is always scored,
// since such a character may fold into any letter. A piece is looked over
// 64 bytes at a time for that character and for line ends, with SSE2 where
// there is one; most lines of a selective query are passed over unread.
#include "popup/win/filter_scan.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tl {

namespace {

constexpr size_t FS_PIECE = size_t{256} << 10;
constexpr size_t FS_BLOCK = 64;
constexpr int32_t FS_PER_THREAD = 256 << 10;  // a smaller share is not worth a thread

// The bytes that pick the lines worth scoring: a line that has neither of
// them and nothing beyond ASCII cannot match. Without one, every line is.
struct FsKey {
    bool every_line = true;
    unsigned char a = 0, b = 0;
    // The query is that character alone: the key's places are its matches.
    bool alone = false;
};

// The matches of one stretch by score, each score's offsets in file order.
// A score's offsets grow in chunks that double up to a limit, so nothing is
// copied as they grow and little is held unused.
class ScoreBins {
public:
    struct Bin {
        std::vector<std::vector<int32_t>> chunks;
        size_t count = 0;
        void add(int32_t off)
        {
            if (chunks.empty() || chunks.back().size() == chunks.back().capacity()) {
                size_t room = chunks.empty() ? 16 : std::min<size_t>(chunks.back().capacity() * 2, 1 << 12);
                chunks.emplace_back();
                chunks.back().reserve(room);
            }
            chunks.back().push_back(off);
            ++count;
        }
    };

    void add(int32_t score, int32_t off) { bin(score).add(off); }
    [[nodiscard]] size_t count() const { return count_; }

    // The scores held, in any order.
    void scores(std::vector<int32_t>& out) const
    {
        for (size_t i = 0; i < dense_.size(); ++i)
            if (dense_[i].count > 0)
                out.push_back(base_ + static_cast<int32_t>(i));
        for (const auto& [sc, b] : sparse_)
            out.push_back(sc);
    }

    // The bin of a score, or null.
    Bin* find(int32_t score)
    {
        const int64_t i = int64_t{score} - base_;
        if (i >= 0 && i < static_cast<int64_t>(dense_.size()))
            return dense_[static_cast<size_t>(i)].count > 0 ? &dense_[static_cast<size_t>(i)] : nullptr;
        auto it = sparse_.find(score);
        return it == sparse_.end() ? nullptr : &it->second;
    }

private:
    // Scores of one query mostly lie close together: those within a span of
    // this many are found by index, any others in a map.
    static constexpr int64_t DENSE_MAX = 4096;

    Bin& bin(int32_t score)
    {
        ++count_;
        const int64_t i = int64_t{score} - base_;
        if (i >= 0 && i < static_cast<int64_t>(dense_.size()))
            return dense_[static_cast<size_t>(i)];
        if (dense_.empty()) {
            base_ = score;
            dense_.resize(16);
            return dense_[0];
        }
        // Grown by at least its size, so that scores met one by one in
        // falling order do not move the bins each time.
        const int64_t size = static_cast<int64_t>(dense_.size());
        int64_t lo = base_, hi = base_ + size;  // [lo, hi)
        if (i < 0)
            lo = std::min<int64_t>(score, base_ - size);
        else
            hi = std::max<int64_t>(int64_t{score} + 1, base_ + 2 * size);
        if (hi - lo > DENSE_MAX) {
            if (i < 0 && base_ + size - int64_t{score} <= DENSE_MAX)
                lo = score;
            else if (i >= 0 && int64_t{score} + 1 - base_ <= DENSE_MAX)
                hi = int64_t{score} + 1;
            else
                return sparse_[score];
        }
        std::vector<Bin> grown(static_cast<size_t>(hi - lo));
        for (int64_t k = 0; k < size; ++k)
            grown[static_cast<size_t>(base_ - lo + k)] = std::move(dense_[static_cast<size_t>(k)]);
        dense_ = std::move(grown);
        base_ = static_cast<int32_t>(lo);
        return dense_[static_cast<size_t>(int64_t{score} - base_)];
    }

    int32_t base_ = 0;
    std::vector<Bin> dense_;  // scores [base_, base_ + size)
    std::map<int32_t, Bin> sparse_;
    size_t count_ = 0;
};

struct Stretch {
    int32_t a = 0, b = 0;           // lines starting in [a, b)
    std::span<const int32_t> offs;  // or these lines, when narrowing
    ScoreBins hits;
    int32_t lines = 0;
};

struct Job {
    int fd;
    int32_t size;
    const FilterQuery* q;
    FsKey key;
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

// filter_content, and whether what it keeps is ASCII alone, in one pass
// sixteen bytes a step.
std::string_view fs_content(const char* p, size_t n, bool* ascii)
{
    n = std::min(n, FILTER_LINE_MAX);
    *ascii = true;
    // A CR or LF first is the line's own, unless nothing but another follows.
    auto crlf = [](char c) { return c == '\r' || c == '\n'; };
    if (n == 0 || (crlf(p[0]) && (n == 1 || crlf(p[1]))))
        return {p, 0};
    unsigned high = 0;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i nul = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        auto ends =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
        if (i == 0)
            ends &= ~1u;
        ends |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nul)));
        const auto h = static_cast<unsigned>(_mm_movemask_epi8(v));
        if (ends != 0) {
            const unsigned k = static_cast<unsigned>(__builtin_ctz(ends));
            *ascii = (h & ((1u << k) - 1)) == 0 && high == 0;
            return {p, i + k};
        }
        high |= h;
    }
#endif
    for (; i < n; ++i) {
        const auto b = static_cast<unsigned char>(p[i]);
        if (b == 0 || (i > 0 && (b == '\r' || b == '\n')))
            break;
        high |= b & 0x80u;
    }
    *ascii = high == 0;
    return {p, i};
}

void fs_line(Stretch& st, const FilterQuery& q, FilterScratch& s, const char* p, size_t n, int32_t off)
{
    bool ascii = true;
    std::string_view line = fs_content(p, n, &ascii);
    int32_t sc = filter_score(q, line, FILTER_NAME_COLS, s, ascii);
    if (sc != FILTER_NONE)
        st.hits.add(sc, off);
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

uint64_t fs_low_bits(size_t k) { return k >= 64 ? ~uint64_t{0} : (uint64_t{1} << k) - 1; }

// What 64 bytes hold, a bit a byte: LF; CR or NUL (where a line's content
// may end); a byte beyond ASCII; one of the key's bytes or beyond ASCII.
struct FsMasks {
    uint64_t lf, ends, high, cand;
};

FsMasks fs_block(const char* p, const FsKey& key)
{
    FsMasks m{};
#if defined(__SSE2__)
    const __m128i nl = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i nul = _mm_setzero_si128();
    const __m128i ka = _mm_set1_epi8(static_cast<char>(key.a));
    const __m128i kb = _mm_set1_epi8(static_cast<char>(key.b));
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, ka), _mm_cmpeq_epi8(v, kb)), v);
        const __m128i end = _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, nul));
        auto bits = [k](__m128i x) { return uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(x))} << (16 * k); };
        m.lf |= bits(_mm_cmpeq_epi8(v, nl));
        m.ends |= bits(end);
        m.high |= bits(v);
        m.cand |= bits(hit);
    }
#else
    for (size_t i = 0; i < FS_BLOCK; ++i) {
        auto b = static_cast<unsigned char>(p[i]);
        m.lf |= uint64_t{b == '\n'} << i;
        m.ends |= uint64_t{b == '\r' || b == 0} << i;
        m.high |= uint64_t{b >= 0x80} << i;
        m.cand |= uint64_t{b == key.a || b == key.b || b >= 0x80} << i;
    }
#endif
    return m;
}

// The first set bit at or after `from` and before `to` of one of the masks
// (`field`), or `to`.
size_t fs_first(const std::vector<FsMasks>& m, uint64_t FsMasks::*field, size_t from, size_t to)
{
    for (size_t blk = from / FS_BLOCK; blk * FS_BLOCK < to; ++blk) {
        uint64_t bits = m[blk].*field;
        if (blk * FS_BLOCK < from)
            bits &= ~fs_low_bits(from - blk * FS_BLOCK);
        if (bits)
            return std::min(to, blk * FS_BLOCK + static_cast<size_t>(__builtin_ctzll(bits)));
    }
    return to;
}

// A query of one character alone over an ASCII line at base + start, from
// the places the masks found it in: the best place's score.
int32_t fs_one(const FilterQuery& q, const std::vector<FsMasks>& m, const char* line, size_t start, size_t len)
{
    int32_t best = FILTER_NONE;
    const size_t end = start + len;
    for (size_t blk = start / FS_BLOCK; blk * FS_BLOCK < end; ++blk) {
        const size_t at = blk * FS_BLOCK;
        uint64_t bits = m[blk].cand;
        if (at < start)
            bits &= ~fs_low_bits(start - at);
        if (end - at < FS_BLOCK)
            bits &= fs_low_bits(end - at);
        for (; bits != 0; bits &= bits - 1) {
            const size_t j = at + static_cast<size_t>(__builtin_ctzll(bits)) - start;
            best = std::max(best, filter_score_place(q, {line, len}, FILTER_NAME_COLS, j));
        }
    }
    return best;
}

// The lines of base[0, n), whole lines at file offset `off`: counted, and
// those that could match scored. The piece is looked over once for its
// masks; the lines worth scoring, where each ends, where its content ends
// and whether that is ASCII alone are then read from them (as
// filter_content would find), so a line is read again only to be scored.
// base has FS_BLOCK readable bytes past n.
void fs_piece(Job& job, Stretch& st, FilterScratch& s, std::vector<FsMasks>& m, const char* base, size_t n, int32_t off)
{
    const FsKey& key = job.key;
    const size_t blocks = (n + FS_BLOCK - 1) / FS_BLOCK;
    if (m.size() < blocks)
        m.resize(blocks);
    for (size_t k = 0; k < blocks; ++k) {
        m[k] = fs_block(base + k * FS_BLOCK, key);
        if (key.every_line)
            m[k].cand = ~uint64_t{0};
    }
    // Nothing of the padding past n.
    const uint64_t tail = fs_low_bits(n - (blocks - 1) * FS_BLOCK);
    FsMasks& last = m[blocks - 1];
    last.lf &= tail;
    last.ends &= tail;
    last.high &= tail;
    last.cand &= tail;
    for (size_t k = 0; k < blocks; ++k)
        st.lines += __builtin_popcountll(m[k].lf);
    if (base[n - 1] != '\n')
        ++st.lines;  // the file's last line, without a LF
    if (job.q->empty())
        return;
    size_t line_at = 0;  // where the line after the last LF of the blocks before starts
    size_t next = 0;     // the first byte not yet scored or passed over
    for (size_t blk = 0; blk < blocks; ++blk) {
        const size_t at = blk * FS_BLOCK;
        const uint64_t lf = m[blk].lf;
        uint64_t cand = m[blk].cand;
        if (next > at)
            cand &= ~fs_low_bits(next - at);
        while (cand) {
            const size_t x = at + static_cast<size_t>(__builtin_ctzll(cand));
            const uint64_t before = lf & fs_low_bits(x - at);
            const size_t start = before ? at + static_cast<size_t>(64 - __builtin_clzll(before)) : line_at;
            const size_t end = fs_first(m, &FsMasks::lf, x, n);
            // filter_content: a CR first is the line's own, unless nothing
            // but another follows; a NUL first ends it.
            const char* p = base + start;
            const size_t len = end - start;
            size_t cut = 0;
            if (!(len > 0 && p[0] == '\r' && (len == 1 || p[1] == '\r'))) {
                const size_t limit = start + std::min(len, FILTER_LINE_MAX);
                const size_t from = len > 0 && p[0] == '\r' ? start + 1 : start;
                cut = fs_first(m, &FsMasks::ends, from, limit) - start;
            }
            const bool ascii = fs_first(m, &FsMasks::high, start, start + cut) == start + cut;
            int32_t sc = ascii && key.alone ? fs_one(*job.q, m, p, start, cut)
                                            : filter_score(*job.q, {p, cut}, FILTER_NAME_COLS, s, ascii);
            if (sc != FILTER_NONE)
                st.hits.add(sc, off + static_cast<int32_t>(start));
            next = end + 1;
            if (next - at >= FS_BLOCK)
                break;
            cand &= ~fs_low_bits(next - at);
        }
        if (lf)
            line_at = at + static_cast<size_t>(64 - __builtin_clzll(lf));
    }
}

// Every line that starts in [st.a, st.b); st.a is a line start. `first`
// while this thread has read nothing yet in this scan.
void fs_scan(Job& job, Stretch& st, bool asks, bool& first)
{
    std::vector<char> buf(FS_PIECE + FS_BLOCK);
    std::vector<FsMasks> masks;
    FilterScratch s;
    int32_t off = st.a;
    // A key is looked for after each piece: a small file is never stopped.
    for (; off < st.b; first = false) {
        if (!first && fs_stopping(job, asks))
            return;
        size_t want = static_cast<size_t>(std::min<int64_t>(FS_PIECE, int64_t{job.size} - off));
        ssize_t got = fs_read(job.fd, buf.data(), want, off);
        if (got <= 0)
            return;  // the file shrank: what is gone has no lines
        const char* base = buf.data();
        const size_t len = static_cast<size_t>(got);
        const bool eof = len < want || int64_t{off} + got >= job.size;
        // st.b is a line start, so the lines before it are whole.
        const size_t to_b = static_cast<size_t>(st.b - off);
        size_t n = std::min(len, to_b);
        if (!eof && to_b > len) {
            // The line that goes on past the piece is read again from its start.
            const void* nl = memrchr(base, '\n', len);
            n = nl ? static_cast<size_t>(static_cast<const char*>(nl) - base) + 1 : 0;
        }
        if (n > 0) {
            fs_piece(job, st, s, masks, base, n, off);
            off += static_cast<int32_t>(n);
            continue;
        }
        // A line longer than a whole piece: what the window shows of it is
        // in the piece already.
        ++st.lines;
        if (!job.q->empty())
            fs_line(st, *job.q, s, base, len, off);
        off = fs_line_end(job.fd, off + static_cast<int32_t>(len), job.size, buf.data());
    }
}

// The lines at st.offs (ascending), read through pieces that cover runs of them.
void fs_narrow(Job& job, Stretch& st, bool asks, bool& /*first*/)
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

// The processors this process may run on, which under taskset or a
// container's limit are fewer than the machine's: more threads than that
// only take turns.
unsigned fs_cpus()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned fs_threads(int64_t work)
{
    int64_t want = std::max<int64_t>(1, work / FS_PER_THREAD);
    return static_cast<unsigned>(std::min<int64_t>(want, fs_cpus()));
}

// Stretches for the threads: a few for each, taken in turn by whichever
// thread is free, so that one the machine lets start late, or runs slowly
// beside other work, holds the result up by a small stretch at most.
constexpr unsigned FS_SHARES = 4;

unsigned fs_stretches(int64_t work, unsigned threads)
{
    int64_t want = std::max<int64_t>(1, work / FS_PER_THREAD);
    return static_cast<unsigned>(std::min<int64_t>(want, int64_t{threads} * FS_SHARES));
}

// The key for a query, from the bytes at the start of the file: of the
// ASCII characters its terms must hold, the one seen least there.
FsKey fs_key(int fd, int32_t size, const FilterQuery& q)
{
    FsKey key;
    std::vector<char> sample(static_cast<size_t>(std::min<int32_t>(size, 64 << 10)));
    ssize_t n = sample.empty() ? 0 : fs_read(fd, sample.data(), sample.size(), 0);
    size_t seen[256] = {};
    for (ssize_t i = 0; i < n; ++i)
        ++seen[static_cast<unsigned char>(sample[static_cast<size_t>(i)])];
    size_t best = SIZE_MAX;
    for (const FilterTerm& t : q.terms) {
        if (t.negate)
            continue;
        for (char ch : t.ascii) {
            auto c = static_cast<unsigned char>(ch);
            if (c <= ' ' || c >= 0x7f)
                continue;
            unsigned char other = t.fold_case && c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
            size_t count = seen[c] + (other != c ? seen[other] : 0);
            if (count < best) {
                best = count;
                key = FsKey{false, c, other, false};
            }
        }
    }
    key.alone = !key.every_line && static_cast<unsigned char>(filter_one_char(q)) == key.a;
    return key;
}

// Runs `work` over every stretch on `threads` threads, this one among
// them. Which thread does a stretch changes nothing but the time: each
// stretch keeps its own matches, ranked in the stretches' order. This
// thread asks `interrupted` between its pieces and, once it has no
// stretch left, every millisecond until the others are done, so a key is
// seen however the stretches fell.
template <typename Work>
void fs_run(Job& job, std::vector<Stretch>& parts, unsigned threads, Work work)
{
    std::atomic<size_t> next{0};
    auto worker = [&job, &parts, &next, work](bool asks) {
        bool first = true;
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < parts.size();) {
            if (job.stop.load(std::memory_order_relaxed))
                return;
            work(job, parts[i], asks, first);
        }
    };
    const size_t n_others = std::min<size_t>(threads, parts.size()) - 1;
    std::mutex mu;
    std::condition_variable cv;
    size_t busy = n_others;
    std::vector<std::thread> others;
    for (size_t i = 0; i < n_others; ++i)
        others.emplace_back([&] {
            worker(false);
            std::lock_guard<std::mutex> lock(mu);
            --busy;
            cv.notify_one();
        });
    worker(true);
    if (n_others > 0) {
        std::unique_lock<std::mutex> lock(mu);
        for (;;) {
            lock.unlock();
            bool stop = fs_stopping(job, true);
            lock.lock();
            if (stop || cv.wait_for(lock, std::chrono::milliseconds(1), [&busy] { return busy == 0; }))
                break;
        }
    }
    for (std::thread& t : others)
        t.join();
}

// The stretches' matches as one ranking: for each score, best first, the
// stretches' offsets in the stretches' order, which is file order. The
// chunks are moved, not copied; the last of each is trimmed to what it holds.
void fs_rank(std::vector<Stretch>& parts, FilterHits& out)
{
    out.clear();
    std::vector<int32_t> scores;
    for (const Stretch& p : parts)
        p.hits.scores(scores);
    std::sort(scores.begin(), scores.end(), std::greater<>());
    scores.erase(std::unique(scores.begin(), scores.end()), scores.end());
    for (int32_t sc : scores)
        for (Stretch& p : parts) {
            ScoreBins::Bin* bin = p.hits.find(sc);
            if (!bin)
                continue;
            bin->chunks.back().shrink_to_fit();
            for (auto& chunk : bin->chunks)
                out.add(sc, std::move(chunk));
        }
    for (Stretch& p : parts)
        p.hits = ScoreBins{};
}

// The offsets of the matches in file order. Each run of equal scores is in
// file order already; a radix sort of two passes puts them all in order.
std::vector<int32_t> fs_in_file_order(const FilterHits& hits)
{
    const size_t n = hits.size();
    std::vector<int32_t> a, b(n);
    a.reserve(n);
    hits.each([&a](int32_t off) { a.push_back(off); });
    for (int shift : {0, 16}) {
        std::vector<uint32_t> at(1 << 16, 0);
        for (int32_t v : a)
            ++at[(static_cast<uint32_t>(v) >> shift) & 0xffff];
        uint32_t sum = 0;
        for (uint32_t& c : at) {
            uint32_t k = c;
            c = sum;
            sum += k;
        }
        for (int32_t v : a)
            b[at[(static_cast<uint32_t>(v) >> shift) & 0xffff]++] = v;
        a.swap(b);
    }
    return a;
}

}  // namespace

void FilterHits::clear()
{
    chunks_.clear();
    starts_.clear();
    runs_.clear();
    size_ = 0;
}

void FilterHits::add(int32_t score, std::vector<int32_t>&& offs)
{
    if (offs.empty())
        return;
    starts_.push_back(size_);
    size_ += offs.size();
    chunks_.push_back(std::move(offs));
    if (!runs_.empty() && runs_.back().score == score)
        runs_.back().end = size_;
    else
        runs_.push_back({size_, score});
}

int32_t FilterHits::off(size_t i) const
{
    const size_t c = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), i) - starts_.begin()) - 1;
    return chunks_[c][i - starts_[c]];
}

int32_t FilterHits::score(size_t i) const
{
    auto it = std::upper_bound(runs_.begin(), runs_.end(), i, [](size_t k, const Run& r) { return k < r.end; });
    return it == runs_.end() ? 0 : it->score;
}

FilterHits::operator std::vector<FilterHit>() const
{
    std::vector<FilterHit> out;
    out.reserve(size_);
    size_t r = 0;
    each([&](int32_t off) {
        while (out.size() >= runs_[r].end)
            ++r;
        out.push_back({off, runs_[r].score});
    });
    return out;
}

std::string_view filter_content(const char* p, size_t n)
{
    bool ascii = true;
    return fs_content(p, n, &ascii);
}

FilterRun filter_file(int fd, int32_t size, std::string_view query, FilterResult& res, bool (*interrupted)())
{
    FilterQuery q = filter_parse(query);
    Job job{fd, size, &q, FsKey{}};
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
        offs = fs_in_file_order(res.hits);
        // Reading a line costs about as much as a piece's worth of bytes
        // scanned, so the same share of threads.
        const int64_t work = static_cast<int64_t>(offs.size()) * 64;
        const unsigned threads = fs_threads(work);
        const unsigned n = fs_stretches(work, threads);
        parts.resize(n);
        for (unsigned i = 0; i < n; ++i) {
            size_t a = offs.size() * i / n, b = offs.size() * (i + 1) / n;
            parts[i].offs = std::span<const int32_t>(offs).subspan(a, b - a);
        }
        fs_run(job, parts, threads, fs_narrow);
    } else {
        job.key = fs_key(fd, size, q);
        const unsigned threads = fs_threads(size);
        parts = fs_cut(fd, size, fs_stretches(size, threads));
        if (parts.empty())
            parts.resize(1);
        fs_run(job, parts, threads, fs_scan);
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
