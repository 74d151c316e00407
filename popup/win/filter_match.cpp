// The filter's matcher and its score.
//
// How a line is scored. A line's score is the sum of its positive terms'
// scores; ties keep file order (the caller sorts stably). Each character a
// term matches earns:
//
//   16  for being matched at all, so that a term's score grows with its
//       length before any bonus counts;
//   +10 at a word start (start of the line, after a blank), +9 after "/" or
//       "\" (a path's next part), +8 after any other punctuation ("-", "_",
//       ".", ":" ...), +7 at a case change (aB) or where digits meet letters:
//       people remember a command by the starts of its words, so "gco"
//       should prefer "git checkout" to "logcollector";
//   twice that bonus for the term's first character, because what one types
//       first is nearly always the start of a word;
//   for a character right after the previous match, the largest of 4, its
//       own bonus and the bonus at the start of its run: a run that began at
//       a word start keeps the word start's worth, so "check" typed whole
//       beats "c...h...e" picked out of five words;
//   +4 inside the name (the first name columns), since the name is what a
//       user reads first and picks by.
//
// Each gap between two matched characters costs 3, and 1 more for every
// further character skipped: scattered matches rank below close ones, yet a
// long word between two word starts costs little more than a short one. The
// text before the first match costs nothing, so a line is not punished for
// a long name. A fuzzy term takes the best of all the ways its characters
// can be matched (dynamic programming over the line); an exact or anchored
// term the best of its occurrences, scored by the same rule.
#include "popup/win/filter_match.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <utf8proc.h>

#include "platform/console/text.h"

namespace tl {

namespace {

constexpr int32_t FM_MATCH = 16;
constexpr int32_t FM_WORD = 10;
constexpr int32_t FM_SLASH = 9;
constexpr int32_t FM_PUNCT = 8;
constexpr int32_t FM_CAMEL = 7;
constexpr int32_t FM_CONSEC = 4;
constexpr int32_t FM_NAME = 4;
constexpr int32_t FM_GAP_OPEN = 3;
constexpr int32_t FM_GAP_EXT = 1;
constexpr int32_t FM_NEG = -1000000000;

enum class Cls : uint8_t { Blank, Slash, Punct, Lower, Upper, Letter, Digit };

Cls fm_class_slow(char32_t c)
{
    if (c < 0x80) {
        if (c == ' ' || c == '\t')
            return Cls::Blank;
        if (c == '/' || c == '\\')
            return Cls::Slash;
        if (c >= 'a' && c <= 'z')
            return Cls::Lower;
        if (c >= 'A' && c <= 'Z')
            return Cls::Upper;
        if (c >= '0' && c <= '9')
            return Cls::Digit;
        return Cls::Punct;
    }
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LT:
        return Cls::Upper;
    case UTF8PROC_CATEGORY_LL:
        return Cls::Lower;
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
        return Cls::Letter;
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
        return Cls::Digit;
    case UTF8PROC_CATEGORY_ZS:
        return Cls::Blank;
    default:
        return Cls::Punct;
    }
}

// The classes of ASCII, worked out once.
struct AsciiClasses {
    Cls c[128];
    AsciiClasses()
    {
        for (char32_t i = 0; i < 128; ++i)
            c[i] = fm_class_slow(i);
    }
};
const AsciiClasses fm_ascii;

Cls fm_class(char32_t c) { return c < 0x80 ? fm_ascii.c[c] : fm_class_slow(c); }

bool fm_letter(Cls c) { return c == Cls::Lower || c == Cls::Upper || c == Cls::Letter; }

// The bonus of a character of class `cur` after one of class `prev`.
int32_t fm_bonus(Cls prev, Cls cur)
{
    if (cur == Cls::Blank || cur == Cls::Slash || cur == Cls::Punct)
        return 0;
    switch (prev) {
    case Cls::Blank:
        return FM_WORD;
    case Cls::Slash:
        return FM_SLASH;
    case Cls::Punct:
        return FM_PUNCT;
    default:
        break;
    }
    if (prev == Cls::Lower && cur == Cls::Upper)
        return FM_CAMEL;
    if ((prev == Cls::Digit) != (cur == Cls::Digit) && (fm_letter(prev) || fm_letter(cur)))
        return FM_CAMEL;
    return 0;
}

// fm_bonus for every pair of classes, worked out once.
struct BonusTable {
    uint8_t b[7][7];
    BonusTable()
    {
        for (int p = 0; p < 7; ++p)
            for (int c = 0; c < 7; ++c)
                b[p][c] = static_cast<uint8_t>(fm_bonus(static_cast<Cls>(p), static_cast<Cls>(c)));
    }
};
const BonusTable fm_bonus_tab;

inline uint8_t fm_bonus_of(Cls prev, Cls cur) { return fm_bonus_tab.b[static_cast<int>(prev)][static_cast<int>(cur)]; }

int fm_mode(bool fold_case, bool strip_marks) { return (fold_case ? 1 : 0) | (strip_marks ? 2 : 0); }

// The folded form of one character into out; returns how many (0 for a mark
// that is stripped, several for "ß" or "İ").
int fm_fold_char(char32_t c, bool fold_case, bool strip_marks, char32_t* out, int room)
{
    if (c < 0x80) {
        out[0] = (fold_case && c >= 'A' && c <= 'Z') ? c + 32 : c;
        return 1;
    }
    int opt = UTF8PROC_DECOMPOSE;
    if (fold_case)
        opt |= UTF8PROC_CASEFOLD;
    if (strip_marks)
        opt |= UTF8PROC_STRIPMARK;
    utf8proc_int32_t buf[32];
    utf8proc_ssize_t n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), buf, 32,
                                                 static_cast<utf8proc_option_t>(opt), nullptr);
    if (n < 0 || n > 32) {
        out[0] = c;
        return 1;
    }
    int k = std::min(static_cast<int>(n), room);
    for (int i = 0; i < k; ++i)
        out[i] = static_cast<char32_t>(buf[i]);
    return k;
}

std::u32string fm_fold_text(std::string_view s, bool fold_case, bool strip_marks)
{
    std::u32string out;
    char32_t tmp[32];
    for (size_t i = 0; i < s.size();) {
        U8Char c = u8_next(s, i);
        i += static_cast<size_t>(c.len);
        int n = fm_fold_char(c.cp, fold_case, strip_marks, tmp, 32);
        out.append(tmp, static_cast<size_t>(n));
    }
    return out;
}

bool fm_has_upper(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        U8Char c = u8_next(s, i);
        i += static_cast<size_t>(c.len);
        if (fm_class(c.cp) == Cls::Upper)
            return true;
    }
    return false;
}

bool fm_has_mark(std::string_view s)
{
    std::u32string d = fm_fold_text(s, false, false);
    for (char32_t c : d) {
        auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
        if (cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_MC || cat == UTF8PROC_CATEGORY_ME)
            return true;
    }
    return false;
}

bool fm_blank(char c) { return c == ' ' || c == '\t'; }

// The term as written, with its marks taken off.
FilterTerm fm_term(std::string_view w)
{
    FilterTerm t;
    if (!w.empty() && w[0] == '!') {
        t.negate = true;
        t.kind = FilterKind::Exact;
        w.remove_prefix(1);
    }
    if (!w.empty() && w[0] == '\'') {
        t.kind = FilterKind::Exact;
        w.remove_prefix(1);
    } else if (!w.empty() && w[0] == '^') {
        t.kind = FilterKind::Exact;
        t.prefix = true;
        w.remove_prefix(1);
    }
    if (!w.empty() && w.back() == '$') {
        t.kind = FilterKind::Exact;
        t.suffix = true;
        w.remove_suffix(1);
    }
    t.fold_case = !fm_has_upper(w);
    t.strip_marks = !fm_has_mark(w);
    t.pat = fm_fold_text(w, t.fold_case, t.strip_marks);
    for (char32_t c : t.pat)
        if (c < 0x80)
            t.ascii += static_cast<char>(c);
    return t;
}

// The last blank-separated word of q (empty when q ends in a blank).
std::string_view fm_last_word(std::string_view q)
{
    size_t i = q.size();
    while (i > 0 && !fm_blank(q[i - 1]))
        --i;
    return q.substr(i);
}

using Folded = FilterScratch::Folded;

void fm_fold_line(Folded& f, std::string_view line, int name_cols, bool fold_case, bool strip_marks)
{
    // Room for every character's folded form: one code point a byte, and a
    // few for a character of several bytes that unfolds further.
    const size_t room = 3 * line.size() + 32;
    if (f.cp.size() < room) {
        f.cp.resize(room);
        f.at.resize(room);
        f.bonus.resize(room);
    }
    size_t n = 0;
    size_t name_end = 0;
    size_t trim_end = 0;
    int col = 0;
    bool in_name = false;
    Cls prev = Cls::Blank;
    char32_t tmp[32];
    for (size_t i = 0; i < line.size();) {
        auto byte = static_cast<unsigned char>(line[i]);
        if (byte < 0x80) {
            // ASCII: one character, one column, folded in place.
            Cls cls = fm_class(byte);
            f.cp[n] = (fold_case && byte >= 'A' && byte <= 'Z') ? byte + 32u : byte;
            f.at[n] = static_cast<uint16_t>(std::min<size_t>(i, UINT16_MAX));
            f.bonus[n] = fm_bonus_of(prev, cls);
            ++n;
            in_name = col < name_cols;
            ++col;
            if (in_name)
                name_end = n;
            if (cls != Cls::Blank)
                trim_end = n;
            prev = cls;
            ++i;
            continue;
        }
        U8Char c = u8_next(line, i);
        Cls cls = fm_class(c.cp);
        int32_t b = fm_bonus_of(prev, cls);
        int w = u8_width(c.cp);
        in_name = col < name_cols || (w == 0 && in_name);
        col += w;
        int k = fm_fold_char(c.cp, fold_case, strip_marks, tmp, static_cast<int>(std::min<size_t>(32, room - n)));
        for (int q = 0; q < k; ++q) {
            f.cp[n] = tmp[q];
            f.at[n] = static_cast<uint16_t>(std::min<size_t>(i, UINT16_MAX));
            f.bonus[n] = static_cast<uint8_t>(q == 0 ? b : 0);
            ++n;
        }
        if (in_name)
            name_end = n;
        if (cls != Cls::Blank)
            trim_end = n;
        prev = cls;
        i += static_cast<size_t>(c.len);
    }
    f.len = n;
    f.name_end = name_end;
    f.trim_end = trim_end;
    f.ready = true;
}

Folded& fm_folded(FilterScratch& s, const FilterTerm& t)
{
    Folded& f = s.fold[fm_mode(t.fold_case, t.strip_marks)];
    if (!f.ready)
        fm_fold_line(f, s.line, s.name_cols, t.fold_case, t.strip_marks);
    return f;
}

// A line as the scoring reads it: its folded characters, each one's bonus
// and byte offset, where the name ends and where the trailing blanks begin.
// Two kinds, so that a line of ASCII alone (nearly every line of a data
// file) is scored straight from its bytes: each byte is then one character
// and one column, folding it is one comparison, and the folded copy with
// its tables, most of a scan's work, is never made.
struct FoldedLine {
    const Folded& f;
    [[nodiscard]] size_t len() const { return f.len; }
    [[nodiscard]] char32_t cp(size_t j) const { return f.cp[j]; }
    [[nodiscard]] int32_t bonus(size_t j) const { return f.bonus[j]; }
    [[nodiscard]] uint16_t at(size_t j) const { return f.at[j]; }
    [[nodiscard]] int32_t name(size_t j) const { return j < f.name_end ? FM_NAME : 0; }
    [[nodiscard]] size_t trim_end() const { return f.trim_end; }
    // visit(j) for each place of c, in order, until it says false.
    template <typename Visit>
    void each(char32_t c, Visit visit) const
    {
        for (size_t j = 0; j < f.len; ++j)
            if (f.cp[j] == c && !visit(j))
                return;
    }
};

struct AsciiLine {
    const unsigned char* s;
    size_t n;
    size_t name_end;
    bool fold;
    [[nodiscard]] size_t len() const { return n; }
    [[nodiscard]] char32_t cp(size_t j) const
    {
        const unsigned c = s[j];
        return fold && c - 'A' < 26u ? c + 32 : c;
    }
    [[nodiscard]] int32_t bonus(size_t j) const
    {
        return fm_bonus_of(j > 0 ? fm_ascii.c[s[j - 1]] : Cls::Blank, fm_ascii.c[s[j]]);
    }
    [[nodiscard]] uint16_t at(size_t j) const { return static_cast<uint16_t>(std::min<size_t>(j, UINT16_MAX)); }
    [[nodiscard]] int32_t name(size_t j) const { return j < name_end ? FM_NAME : 0; }
    [[nodiscard]] size_t trim_end() const
    {
        size_t e = n;
        while (e > 0 && (s[e - 1] == ' ' || s[e - 1] == '\t'))
            --e;
        return e;
    }
    // As FoldedLine's, sixteen bytes a step: a character is mostly found in
    // a few places of a line, and the bytes between are not looked at one by one.
    template <typename Visit>
    void each(char32_t c, Visit visit) const
    {
        if (c >= 0x80 || (fold && c - 'A' < 26u))
            return;
        const auto a = static_cast<unsigned char>(c);
        const auto b = fold && c - 'a' < 26u ? static_cast<unsigned char>(c - 32) : a;
        size_t j = 0;
#if defined(__SSE2__)
        const __m128i va = _mm_set1_epi8(static_cast<char>(a));
        const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
        for (; j + 16 <= n; j += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j));
            auto bits =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb))));
            for (; bits != 0; bits &= bits - 1)
                if (!visit(j + static_cast<size_t>(__builtin_ctz(bits))))
                    return;
        }
#endif
        for (; j < n; ++j)
            if ((s[j] == a || s[j] == b) && !visit(j))
                return;
    }
};

AsciiLine fm_ascii_line(std::string_view line, int name_cols, bool fold)
{
    const size_t name_end = name_cols > 0 ? std::min(line.size(), static_cast<size_t>(name_cols)) : 0;
    return AsciiLine{reinterpret_cast<const unsigned char*>(line.data()), line.size(), name_end, fold};
}

// An occurrence of the whole pattern at s, scored as consecutive matches.
template <typename Line>
int32_t fm_run_score(const Line& f, size_t s, size_t m)
{
    int32_t total = 0;
    int32_t run = f.bonus(s);
    for (size_t t = 0; t < m; ++t) {
        int32_t b = f.bonus(s + t);
        int32_t got;
        if (t == 0) {
            got = 2 * b;
        } else {
            run = std::max({run, b, FM_CONSEC});
            got = run;
        }
        total += FM_MATCH + got + f.name(s + t);
    }
    return total;
}

// The best occurrence of an exact or anchored term: its score and start.
template <typename Line>
int32_t fm_exact(const Line& f, const FilterTerm& t, size_t* start)
{
    const size_t m = t.pat.size();
    const size_t n = f.len();
    if (m > n)
        return FILTER_NONE;
    size_t lo = 0;
    size_t hi = n - m;
    if (t.suffix) {
        const size_t trim_end = f.trim_end();
        if (trim_end < m)
            return FILTER_NONE;
        lo = std::max(lo, trim_end - m);
        hi = std::min(hi, trim_end - m);
    }
    if (t.prefix)
        hi = std::min<size_t>(hi, 0);
    int32_t best = FILTER_NONE;
    for (size_t s = lo; s <= hi && lo <= hi; ++s) {
        if (f.cp(s) != t.pat[0])
            continue;
        size_t k = 1;
        while (k < m && f.cp(s + k) == t.pat[k])
            ++k;
        if (k < m)
            continue;
        int32_t sc = fm_run_score(f, s, m);
        if (sc > best) {
            best = sc;
            *start = s;
        }
    }
    return best;
}

// fm_fuzzy's table without its marks, row by row over only the places that
// match, each row the list of its cells that can be reached: most of a
// line is none of the pattern's characters, and a cell there is never
// more than unreachable. The best gap into a place j from the row before
// is max(h[q] - 3 - (j - 2 - q)) over its cells q <= j - 2, that is
// max(h[q] + q) - 1 - j, kept as the places go right. Scores, runs and
// the choice between equal ones are the table's.
template <typename Line>
int32_t fm_fuzzy_sparse(const Line& f, const FilterTerm& t, FilterScratch& s, size_t lo, size_t w)
{
    using Cell = FilterScratch::Cell;
    const std::u32string& p = t.pat;
    const char32_t* cp = s.win_cp.data();
    const uint8_t* bonus = s.win_bonus.data();
    std::vector<Cell>& prev = s.cells_a;
    std::vector<Cell>& cur = s.cells_b;
    prev.clear();
    for (size_t j = 0; j < w; ++j)
        if (cp[j] == p[0])
            prev.push_back({static_cast<uint32_t>(j), FM_MATCH + 2 * bonus[j] + f.name(lo + j), bonus[j]});
    for (size_t i = 1; i < p.size(); ++i) {
        const char32_t c = p[i];
        cur.clear();
        size_t q = 0;  // the next cell of prev not yet taken into `most`
        int64_t most = INT64_MIN;
        for (size_t j = 0; j < w; ++j) {
            if (cp[j] != c)
                continue;
            while (q < prev.size() && prev[q].j + 2 <= j) {
                most = std::max<int64_t>(most, int64_t{prev[q].h} + prev[q].j);
                ++q;
            }
            const int32_t b = bonus[j];
            const int32_t here = FM_MATCH + f.name(lo + j);
            int32_t best = FM_NEG;
            int32_t run = 0;
            if (most != INT64_MIN) {
                best = static_cast<int32_t>(most - 1 - static_cast<int64_t>(j)) + here + b;
                run = b;
            }
            if (q < prev.size() && prev[q].j + 1 == j) {
                int32_t rb = std::max({prev[q].r, b, FM_CONSEC});
                int32_t sc = prev[q].h + here + rb;
                if (sc >= best) {
                    best = sc;
                    run = rb;
                }
            }
            if (best > FM_NEG / 2)
                cur.push_back({static_cast<uint32_t>(j), best, run});
        }
        std::swap(prev, cur);
        if (prev.empty())
            return FILTER_NONE;
    }
    int32_t best = FM_NEG;
    for (const Cell& c : prev)
        best = std::max(best, c.h);
    return best > FM_NEG / 2 ? best : FILTER_NONE;
}

// The best way to match the pattern as a subsequence. With `marks`, the
// whole table is kept and the way taken is traced back into it.
template <typename Line>
int32_t fm_fuzzy(const Line& f, const FilterTerm& t, FilterScratch& s, std::vector<uint16_t>* marks)
{
    const std::u32string& p = t.pat;
    const size_t m = p.size();
    if (m == 1) {
        // One character: its best place alone, in one pass.
        // No place scores above a word start in the name, and of equal
        // places the first counts, so the first such place ends the search.
        constexpr int32_t top = FM_MATCH + 2 * FM_WORD + FM_NAME;
        static_assert(FM_WORD >= FM_SLASH && FM_WORD >= FM_PUNCT && FM_WORD >= FM_CAMEL);
        int32_t best = FM_NEG;
        size_t at = 0;
        f.each(p[0], [&](size_t j) {
            int32_t sc = FM_MATCH + 2 * f.bonus(j) + f.name(j);
            if (sc > best) {
                best = sc;
                at = j;
            }
            return best < top;
        });
        if (best == FM_NEG)
            return FILTER_NONE;
        if (marks)
            marks->push_back(f.at(at));
        return best;
    }
    // The first place the pattern can start, and whether it fits at all.
    const size_t n = f.len();
    size_t lo = n;
    size_t k = 0;
    for (size_t j = 0; j < n && k < m; ++j)
        if (f.cp(j) == p[k]) {
            if (k == 0)
                lo = j;
            ++k;
        }
    if (k < m)
        return FILTER_NONE;
    size_t hi = n;
    while (hi > lo && f.cp(hi - 1) != p[m - 1])
        --hi;
    const size_t w = hi - lo;

    // Rows of scores and of run bonuses; with marks, every row is kept.
    std::vector<int32_t> all_h, all_r;
    std::vector<uint8_t> diag;
    if (marks) {
        all_h.assign(m * w, FM_NEG);
        all_r.assign(m * w, 0);
        diag.assign(m * w, 0);
    }
    // The window's characters and bonuses, worked out once for all rows.
    // A row's run bonus is only read where that row matched, so only the
    // first row of scores needs filling.
    if (s.row_a.size() < w) {
        for (auto* v : {&s.row_a, &s.row_b, &s.run_a, &s.run_b})
            v->resize(w);
        s.win_cp.resize(w);
        s.win_bonus.resize(w);
    }
    for (size_t j = 0; j < w; ++j) {
        s.win_cp[j] = f.cp(lo + j);
        s.win_bonus[j] = static_cast<uint8_t>(f.bonus(lo + j));
    }
    const char32_t* cp = s.win_cp.data();
    const uint8_t* bonus = s.win_bonus.data();
    if (!marks)
        return fm_fuzzy_sparse(f, t, s, lo, w);
    std::fill_n(s.row_a.begin(), w, FM_NEG);
    std::vector<int32_t>* hp = &s.row_a;
    std::vector<int32_t>* hc = &s.row_b;
    std::vector<int32_t>* rp = &s.run_a;
    std::vector<int32_t>* rc = &s.run_b;

    for (size_t j = 0; j < w; ++j)
        if (cp[j] == p[0]) {
            (*hp)[j] = FM_MATCH + 2 * bonus[j] + f.name(lo + j);
            (*rp)[j] = bonus[j];
        }
    if (marks) {
        std::copy(hp->begin(), hp->end(), all_h.begin());
        std::copy(rp->begin(), rp->end(), all_r.begin());
    }
    for (size_t i = 1; i < m; ++i) {
        int32_t gap = FM_NEG;
        const char32_t c = p[i];
        for (size_t j = 0; j < w; ++j) {
            if (j >= 2)
                gap = std::max(gap - FM_GAP_EXT, (*hp)[j - 2] - FM_GAP_OPEN);
            if (cp[j] != c) {
                (*hc)[j] = FM_NEG;
                continue;
            }
            const int32_t b = bonus[j];
            const int32_t here = FM_MATCH + f.name(lo + j);
            int32_t best = FM_NEG;
            int32_t run = 0;
            bool d = false;
            if (gap > FM_NEG / 2) {
                best = gap + here + b;
                run = b;
            }
            if (j >= 1 && (*hp)[j - 1] > FM_NEG / 2) {
                int32_t rb = std::max({(*rp)[j - 1], b, FM_CONSEC});
                int32_t sc = (*hp)[j - 1] + here + rb;
                if (sc >= best) {
                    best = sc;
                    run = rb;
                    d = true;
                }
            }
            (*hc)[j] = best;
            (*rc)[j] = run;
            if (marks) {
                all_h[i * w + j] = best;
                all_r[i * w + j] = run;
                diag[i * w + j] = d ? 1 : 0;
            }
        }
        std::swap(hp, hc);
        std::swap(rp, rc);
    }
    int32_t best = FM_NEG;
    size_t at = 0;
    for (size_t j = 0; j < w; ++j)
        if ((*hp)[j] > best) {
            best = (*hp)[j];
            at = j;
        }
    if (best <= FM_NEG / 2)
        return FILTER_NONE;
    if (marks) {
        size_t j = at;
        for (size_t i = m; i-- > 0;) {
            marks->push_back(f.at(lo + j));
            if (i == 0)
                break;
            if (diag[i * w + j]) {
                --j;
                continue;
            }
            // The gap this match came over: the earlier match it was scored from.
            int32_t want = all_h[i * w + j] - (FM_MATCH + f.name(lo + j) + f.bonus(lo + j));
            for (size_t q = j - 1; q-- > 0;)
                if (all_h[(i - 1) * w + q] - FM_GAP_OPEN - FM_GAP_EXT * static_cast<int32_t>(j - 2 - q) == want) {
                    j = q;
                    break;
                }
        }
    }
    return best;
}

// Whether every byte of the line is ASCII, sixteen (or eight) at a time.
bool fm_ascii_only(std::string_view line)
{
    const char* p = line.data();
    size_t n = line.size();
#if defined(__SSE2__)
    __m128i acc16 = _mm_setzero_si128();
    for (; n >= 16; p += 16, n -= 16)
        acc16 = _mm_or_si128(acc16, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    if (_mm_movemask_epi8(acc16) != 0)
        return false;
#endif
    uint64_t acc = 0;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        acc |= w;
    }
    for (; n > 0; ++p, --n)
        acc |= static_cast<unsigned char>(*p);
    return (acc & 0x8080808080808080ull) == 0;
}

// Whether the term's ASCII characters can be found in order in the line:
// false only when the line certainly does not match. A byte beyond ASCII
// may fold into anything, so a line that has one is never refused here.
// Each character is looked for with memchr, in both cases where case is
// ignored, which skips the bytes between at the speed of the library.
bool fm_may_match(const FilterTerm& t, std::string_view line, bool ascii)
{
    const std::string& a = t.ascii;
    if (a.empty() || !ascii)
        return true;
    const char* p = line.data();
    const char* end = p + line.size();
    for (char c : a) {
        const size_t left = static_cast<size_t>(end - p);
        const void* lo = std::memchr(p, c, left);
        const char* at = static_cast<const char*>(lo);
        if (t.fold_case && c >= 'a' && c <= 'z') {
            // Only the part before the lower-case find can hold an earlier capital.
            size_t upto = at ? static_cast<size_t>(at - p) : left;
            if (const void* up = std::memchr(p, c - 32, upto))
                at = static_cast<const char*>(up);
        }
        if (!at)
            return false;
        p = at + 1;
    }
    return true;
}

template <typename Line>
int32_t fm_term_score(const Line& f, const FilterTerm& t, FilterScratch& s, std::vector<uint16_t>* marks)
{
    if (t.negate) {
        size_t start = 0;
        return fm_exact(f, t, &start) != FILTER_NONE ? FILTER_NONE : 0;
    }
    if (t.kind == FilterKind::Fuzzy)
        return fm_fuzzy(f, t, s, marks);
    size_t start = 0;
    int32_t sc = fm_exact(f, t, &start);
    if (sc != FILTER_NONE && marks)
        for (size_t i = 0; i < t.pat.size(); ++i)
            marks->push_back(f.at(start + i));
    return sc;
}

int32_t fm_score(const FilterQuery& q, std::string_view line, int name_cols, FilterScratch& s, bool ascii,
                 std::vector<uint16_t>* marks)
{
    // A term of one character is found as fast as it would be looked for.
    for (const FilterTerm& t : q.terms)
        if (!t.negate && t.pat.size() > 1 && !fm_may_match(t, line, ascii))
            return FILTER_NONE;
    if (!ascii) {
        s.line = line;
        s.name_cols = name_cols;
        for (Folded& f : s.fold)
            f.ready = false;
    }
    int32_t total = 0;
    for (const FilterTerm& t : q.terms) {
        // A negated term that cannot be there excludes nothing.
        if (t.negate && !fm_may_match(t, line, ascii))
            continue;
        int32_t sc = ascii ? fm_term_score(fm_ascii_line(line, name_cols, t.fold_case), t, s, marks)
                           : fm_term_score(FoldedLine{fm_folded(s, t)}, t, s, marks);
        if (sc == FILTER_NONE)
            return FILTER_NONE;
        total += sc;
    }
    return total;
}

}  // namespace

FilterQuery filter_parse(std::string_view query)
{
    FilterQuery q;
    size_t i = 0;
    while (i < query.size()) {
        while (i < query.size() && fm_blank(query[i]))
            ++i;
        size_t e = i;
        while (e < query.size() && !fm_blank(query[e]))
            ++e;
        if (e > i) {
            FilterTerm t = fm_term(query.substr(i, e - i));
            if (!t.pat.empty())
                q.terms.push_back(std::move(t));
        }
        i = e;
    }
    return q;
}

bool filter_narrows(std::string_view prev, std::string_view next)
{
    if (next.substr(0, prev.size()) != prev)
        return false;
    std::string_view last = fm_last_word(prev);
    if (last.empty())
        return true;
    FilterTerm t = fm_term(last);
    if (t.pat.empty())
        return true;
    if (next.size() == prev.size())
        return true;
    // A longer "!term" excludes less, and "term$" typed on turns the "$"
    // into a character to find.
    return !t.negate && !t.suffix;
}

int32_t filter_score(const FilterQuery& q, std::string_view line, int name_cols, FilterScratch& s)
{
    return fm_score(q, line, name_cols, s, fm_ascii_only(line), nullptr);
}

int32_t filter_score(const FilterQuery& q, std::string_view line, int name_cols, FilterScratch& s, bool ascii)
{
    return fm_score(q, line, name_cols, s, ascii, nullptr);
}

char filter_one_char(const FilterQuery& q)
{
    if (q.terms.size() != 1)
        return 0;
    const FilterTerm& t = q.terms[0];
    if (t.negate || t.kind != FilterKind::Fuzzy || t.pat.size() != 1 || t.pat[0] >= 0x80)
        return 0;
    return static_cast<char>(t.pat[0]);
}

int32_t filter_score_place(const FilterQuery& q, std::string_view line, int name_cols, size_t j)
{
    // As fm_fuzzy scores each place of a term of one character.
    const AsciiLine f = fm_ascii_line(line, name_cols, q.terms[0].fold_case);
    return FM_MATCH + 2 * f.bonus(j) + f.name(j);
}

std::vector<uint16_t> filter_marks(const FilterQuery& q, std::string_view line, int name_cols)
{
    FilterScratch s;
    std::vector<uint16_t> marks;
    if (fm_score(q, line, name_cols, s, fm_ascii_only(line), &marks) == FILTER_NONE)
        return {};
    std::sort(marks.begin(), marks.end());
    marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
    return marks;
}

}  // namespace tl
