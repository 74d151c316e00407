// The filter's matcher: a query of blank-separated terms, every one of which
// a line must satisfy, and a score that ranks the lines that do. It knows
// nothing of the window: it sees a line's bytes and where its name ends
// (the first name_cols display columns; 0 for a plain list of strings).
//
// A term is matched as a subsequence of the line ("gco" finds "git
// checkout") unless it says otherwise:
//   'term   the term's characters next to each other (exact);
//   ^term   exact, at the very start of the line (the start of the name);
//   term$   exact, at the end of the line, trailing blanks aside (the end of
//           the text);
//   !term   the line must not hold the term (exact; ^ and $ may follow).
// A term made only of these marks is no term and matches every line.
//
// Case and accents, each decided for every term on its own: a term with no
// upper-case letter (of any script that has case) ignores case; a term with
// no accent or other combining mark ignores them, so "cafe" finds "Café" and
// "istanbul" finds "İstanbul". Both sides are compared as utf8proc leaves
// them: canonical decomposition, marks stripped when accents are ignored,
// case folded when case is. Per term, so that typing a capital in one term
// never widens what an earlier "!term" excluded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tl {

enum class FilterKind : uint8_t { Fuzzy, Exact };

struct FilterTerm {
    FilterKind kind = FilterKind::Fuzzy;
    bool prefix = false;  // ^: at the start of the line
    bool suffix = false;  // $: at the end of the line
    bool negate = false;  // !: the line must not match
    bool fold_case = true;
    bool strip_marks = true;
    std::u32string pat;  // folded as the line will be
    std::string ascii;   // the pattern's ASCII characters, for the quick test
};

struct FilterQuery {
    std::vector<FilterTerm> terms;
    [[nodiscard]] bool empty() const { return terms.empty(); }
};

[[nodiscard]] FilterQuery filter_parse(std::string_view query);

// True when every line that matches `next` also matches `prev`: the new
// query can be answered from the old one's matches instead of the file.
[[nodiscard]] bool filter_narrows(std::string_view prev, std::string_view next);

// What the matcher needs of one line, worked out once per folding and kept
// between lines so that a scan allocates nothing per line.
struct FilterScratch {
    struct Folded {
        bool ready = false;
        size_t len = 0;              // folded characters in use
        std::vector<char32_t> cp;    // folded characters
        std::vector<uint16_t> at;    // byte offset of the character each came from
        std::vector<uint8_t> bonus;  // its word-start bonus
        size_t name_end = 0;         // first folded character past the name
        size_t trim_end = 0;         // just past the last non-blank
    };
    Folded fold[4];  // by (fold_case, strip_marks)
    std::vector<int32_t> row_a, row_b, run_a, run_b;
    std::vector<char32_t> win_cp;    // the characters a fuzzy term is matched over
    std::vector<uint8_t> win_bonus;  // and their bonuses
    struct Cell {
        uint32_t j;
        int32_t h, r;  // score and run bonus
    };
    std::vector<Cell> cells_a, cells_b;  // the reachable cells of two rows
    std::string_view line;
    int name_cols = 0;
};

// No match.
constexpr int32_t FILTER_NONE = INT32_MIN;

// The line's score for the query, or FILTER_NONE. An empty query matches
// every line with score 0.
[[nodiscard]] int32_t filter_score(const FilterQuery& q, std::string_view line, int name_cols, FilterScratch& s);
// The same for a line already known to hold no byte beyond ASCII (`ascii`)
// or to hold one, as a scan learns while it finds where the line ends.
[[nodiscard]] int32_t filter_score(const FilterQuery& q, std::string_view line, int name_cols, FilterScratch& s,
                                   bool ascii);

// A query of one character alone (one term, matched as a subsequence, of
// one ASCII character) can be scored from where a scan found that
// character: its byte, as the term holds it, or 0 for any other query.
[[nodiscard]] char filter_one_char(const FilterQuery& q);
// For such a query, the score of its character matched at byte j of a line
// of ASCII alone; the line's score is the best of its places, the first of
// equal ones.
[[nodiscard]] int32_t filter_score_place(const FilterQuery& q, std::string_view line, int name_cols, size_t j);

// The byte offsets in `line` of the characters the query's positive terms
// matched, ascending and without repeats, for the list to mark; empty when
// the line does not match.
[[nodiscard]] std::vector<uint16_t> filter_marks(const FilterQuery& q, std::string_view line, int name_cols);

}  // namespace tl
