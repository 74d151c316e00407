// The filter over a whole data file, or over a list of strings. A file is
// read in large pieces by as many threads as the process may run on, each
// over its own stretch of lines; a piece is first looked over a block at a
// time for the lines that could match at all, and only those are scored.
// What matches is kept as its line's offset in ranked order, four bytes a
// match, with its score once for every run of equal scores; nothing is kept
// for a line that does not match, and nothing is copied to rank them. A query that only narrows the previous
// one (filter_narrows) reads just the lines that matched before. A scan can
// be stopped between two pieces, so a key typed meanwhile is never kept
// waiting behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "popup/win/filter_match.h"

namespace tl {

// A line is seen as the window shows it: at most this many bytes of content.
constexpr size_t FILTER_LINE_MAX = 4096;
// The name is the first 30 columns of a data file's line.
constexpr int FILTER_NAME_COLS = 30;

// The content of the line at p (n bytes up to its LF or the end of the
// file): up to the first CR or LF after another byte, cut at a NUL and at
// FILTER_LINE_MAX.
[[nodiscard]] std::string_view filter_content(const char* p, size_t n);

struct FilterHit {
    int32_t off;  // the line's offset in the file, or its index in a list
    int32_t score;
};

// Best first; equal scores in file order.
[[nodiscard]] inline bool filter_before(const FilterHit& a, const FilterHit& b)
{
    return a.score != b.score ? a.score > b.score : a.off < b.off;
}

// A file's matches, ranked: the offsets best first, in the chunks the scan
// gathered them in (so ranking moves chunks, never offsets), and the score
// of each run of equal ones.
class FilterHits {
public:
    [[nodiscard]] size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }
    void clear();
    [[nodiscard]] int32_t off(size_t i) const;
    [[nodiscard]] int32_t score(size_t i) const;
    [[nodiscard]] FilterHit operator[](size_t i) const { return {off(i), score(i)}; }
    // Every match with its score, as a list of strings' filter gives them.
    operator std::vector<FilterHit>() const;  // NOLINT: compared with such lists

    // Built best first: more offsets of a score no higher than the last.
    void add(int32_t score, std::vector<int32_t>&& offs);
    // f(off) for every match, best first.
    template <typename F>
    void each(F f) const
    {
        for (const std::vector<int32_t>& c : chunks_)
            for (int32_t o : c)
                f(o);
    }

private:
    struct Run {
        size_t end;  // just past the run's last match
        int32_t score;
    };
    std::vector<std::vector<int32_t>> chunks_;
    std::vector<size_t> starts_;  // the index of each chunk's first match
    std::vector<Run> runs_;
    size_t size_ = 0;
};

// What a file's filter holds between two keys.
struct FilterResult {
    std::string query;  // what `hits` answers, when complete
    bool complete = false;
    FilterHits hits;     // ranked; empty for an empty query
    int32_t total = -1;  // lines in the file, once counted
};

enum class FilterRun : uint8_t {
    Done,     // res answers the query
    Stopped,  // `interrupted` said so; res is as it was
};

// Filters the first `size` bytes of the file open on fd by `query` into res,
// from res's own hits where the query narrows them. `interrupted`, when
// given, is asked between pieces; once it says true the scan stops.
[[nodiscard]] FilterRun filter_file(int fd, int32_t size, std::string_view query, FilterResult& res,
                                    bool (*interrupted)());

// The lines of the file, as the window counts them.
[[nodiscard]] int32_t filter_count_lines(int fd, int32_t size);

// A list of strings filtered by query: the indexes of those that match,
// ranked. name_cols as for filter_score (0: the whole string is a text).
[[nodiscard]] std::vector<FilterHit> filter_strings(std::string_view query, std::span<const std::string> items,
                                                    int name_cols = 0);

}  // namespace tl
