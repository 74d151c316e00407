// Both finders look at a buffer 64 bytes at a time and turn each block into
// a bit mask of the places worth a look (a line start whose first byte may
// qualify; a byte pair of one case form of the anchor character); only those
// places reach the byte-by-byte code. With SSE2 a block takes a few vector
// instructions; without it the same masks are built a byte at a time.
#include "popup/win/linescan.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <utf8proc.h>

#include "platform/console/cp437.h"
#include "platform/console/text.h"

namespace tl {

namespace {

constexpr int MAX_PATTERNS = 16;

char32_t upper_ascii(unsigned char b) { return (b >= 'a' && b <= 'z') ? b - 'a' + 'A' : b; }

// The upper case of the character at s[*i], as the comparisons decode it;
// *i moves past it.
char32_t upper_at(std::string_view s, size_t* i)
{
    auto b = static_cast<unsigned char>(s[*i]);
    if (b < 0x80) {
        ++*i;
        return upper_ascii(b);
    }
    U8Char c = u8_next(s, *i);
    *i += static_cast<size_t>(c.len);
    return u8_upper(c.cp);
}

// Every character whose upper case differs from it, as (upper, character),
// in order of the upper case. Letters with case all lie in the first two
// planes.
const std::vector<std::pair<char32_t, char32_t>>& lower_forms()
{
    static const std::vector<std::pair<char32_t, char32_t>> v = [] {
        std::vector<std::pair<char32_t, char32_t>> out;
        for (char32_t cp = 0; cp < 0x20000; ++cp) {
            char32_t u = u8_upper(cp);
            if (u != cp && utf8proc_codepoint_valid(static_cast<utf8proc_int32_t>(cp)))
                out.emplace_back(u, cp);
        }
        std::sort(out.begin(), out.end());
        return out;
    }();
    return v;
}

uint64_t low_bits(size_t k) { return k >= 64 ? ~uint64_t{0} : (uint64_t{1} << k) - 1; }

#if defined(__SSE2__)
using V = __m128i;
V load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
V splat(uint8_t b) { return _mm_set1_epi8(static_cast<char>(b)); }
uint64_t bits(V v) { return static_cast<uint16_t>(_mm_movemask_epi8(v)); }
#endif

// Bit i: p[i] is a LF and p[i + 1] lies in one of three ranges (a range
// may be given twice).
struct StartBits {
    uint8_t ranges[3][2];
#if defined(__SSE2__)
    V lf, lo[3], span[3];
    explicit StartBits(const uint8_t (*r)[2], int n)
    {
        for (int i = 0; i < 3; ++i) {
            int k = std::min(i, n - 1);
            ranges[i][0] = r[k][0];
            ranges[i][1] = r[k][1];
            lo[i] = splat(ranges[i][0]);
            span[i] = splat(static_cast<uint8_t>(ranges[i][1] - ranges[i][0]));
        }
        lf = splat('\n');
    }
    uint64_t operator()(const char* p) const
    {
        uint64_t m = 0;
        for (int k = 0; k < 4; ++k) {
            uint64_t ends = bits(_mm_cmpeq_epi8(load(p + 16 * k), lf));
            if (!ends)
                continue;
            V next = load(p + 16 * k + 1);
            V in = _mm_setzero_si128();
            for (int r = 0; r < 3; ++r) {
                V d = _mm_sub_epi8(next, lo[r]);
                in = _mm_or_si128(in, _mm_cmpeq_epi8(_mm_min_epu8(d, span[r]), d));
            }
            m |= (ends & bits(in)) << (16 * k);
        }
        return m;
    }
#else
    explicit StartBits(const uint8_t (*r)[2], int n)
    {
        for (int i = 0; i < 3; ++i) {
            int k = std::min(i, n - 1);
            ranges[i][0] = r[k][0];
            ranges[i][1] = r[k][1];
        }
    }
    uint64_t operator()(const char* p) const
    {
        uint64_t m = 0;
        for (int i = 0; i < 64; ++i) {
            if (p[i] != '\n')
                continue;
            auto b = static_cast<uint8_t>(p[i + 1]);
            for (const auto& r : ranges)
                if (b >= r[0] && b <= r[1])
                    m |= uint64_t{1} << i;
        }
        return m;
    }
#endif
};

// Bit i: a pattern starts at p[i]. NP patterns (NP > 0) are known at
// compile time, so that their bytes stay in registers.
template <int NP>
struct PatternBits {
#if defined(__SSE2__)
    V b0[NP], b1[NP], pair[NP];
    explicit PatternBits(const std::vector<Holding::Pattern>& pats)
    {
        for (int j = 0; j < NP; ++j) {
            b0[j] = splat(pats[static_cast<size_t>(j)].b0);
            b1[j] = splat(pats[static_cast<size_t>(j)].b1);
            // A single byte matches whatever follows it.
            pair[j] = pats[static_cast<size_t>(j)].pair ? _mm_setzero_si128() : splat(0xFF);
        }
    }
    uint64_t operator()(const char* p) const
    {
        uint64_t m = 0;
        for (int k = 0; k < 4; ++k) {
            V x0 = load(p + 16 * k);
            V x1 = load(p + 16 * k + 1);
            V hit = _mm_setzero_si128();
            for (int j = 0; j < NP; ++j)
                hit = _mm_or_si128(
                    hit, _mm_and_si128(_mm_cmpeq_epi8(x0, b0[j]), _mm_or_si128(pair[j], _mm_cmpeq_epi8(x1, b1[j]))));
            m |= bits(hit) << (16 * k);
        }
        return m;
    }
#else
    const std::vector<Holding::Pattern>& pats;
    explicit PatternBits(const std::vector<Holding::Pattern>& p) : pats(p) {}
    uint64_t operator()(const char* p) const
    {
        uint64_t m = 0;
        for (int i = 0; i < 64; ++i)
            for (const Holding::Pattern& pt : pats)
                if (static_cast<uint8_t>(p[i]) == pt.b0 && (!pt.pair || static_cast<uint8_t>(p[i + 1]) == pt.b1))
                    m |= uint64_t{1} << i;
        return m;
    }
#endif
};

size_t line_len(const char* buf, size_t p, size_t n)
{
    const void* lf = std::memchr(buf + p, '\n', n - p);
    return lf ? static_cast<size_t>(static_cast<const char*>(lf) - (buf + p)) + 1 : n - p;
}

bool is_cont(uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

std::string_view scan_content(const char* p, size_t n, size_t max)
{
    n = std::min(n, max);
    for (size_t i = 1; i < n; ++i)
        if (p[i] == '\r' || p[i] == '\n') {
            n = i;
            break;
        }
    if (n == 1 && (p[0] == '\r' || p[0] == '\n'))
        n = 0;
    if (const void* z = std::memchr(p, '\0', n))
        n = static_cast<size_t>(static_cast<const char*>(z) - p);
    return {p, n};
}

// --- type-ahead --------------------------------------------------------------

FirstAtOrAfter::Verdict FirstAtOrAfter::by_first(char32_t upper) const
{
    if (upper != first_)
        return upper > first_ ? YES : NO;
    return one_char_ ? YES : COMPARE;
}

FirstAtOrAfter::FirstAtOrAfter(std::string_view text, size_t line_max) : text_(text), line_max_(line_max)
{
    if (text_.empty())
        return;
    size_t k = 0;
    first_ = upper_at(text_, &k);
    one_char_ = k == text_.size();
    cr_ = by_first('\r');
    for (int b = 0; b < 256; ++b) {
        if (b == 0 || b == '\n')
            by_byte_[b] = NO;  // an empty line
        else if (b == '\r')
            by_byte_[b] = CR;
        else if (b < 0x80)
            by_byte_[b] = by_first(upper_ascii(static_cast<unsigned char>(b)));
        else if (b >= 0xC2 && b <= 0xDF)
            by_byte_[b] = LEAD2;
        else if (b >= 0xE0 && b <= 0xF4)
            by_byte_[b] = COMPARE;  // three or four bytes: decoded
        else
            by_byte_[b] = by_first(u8_upper(cp437_to_ucs(static_cast<uint8_t>(b))));
    }
    bool worth[256];
    for (int b = 0; b < 256; ++b)
        worth[b] = by_byte_[b] != NO && !(b == '\r' && cr_ == NO);
    for (int lead = 0; lead < 30; ++lead) {
        auto b0 = static_cast<uint8_t>(0xC2 + lead);
        lead2_alone_[lead] = by_first(u8_upper(cp437_to_ucs(b0)));
        bool any = lead2_alone_[lead] != NO;
        for (int c = 0; c < 64; ++c) {
            char32_t cp = (static_cast<char32_t>(b0 & 0x1F) << 6) | static_cast<char32_t>(c);
            lead2_[lead][c] = by_first(u8_upper(cp));
            any = any || lead2_[lead][c] != NO;
        }
        worth[b0] = any;
    }
    // The bytes worth a look as at most three ranges; where there are more,
    // the narrowest gaps are looked at too.
    std::vector<std::pair<int, int>> runs;
    for (int b = 0; b < 256; ++b)
        if (worth[b]) {
            if (!runs.empty() && runs.back().second == b - 1)
                runs.back().second = b;
            else
                runs.emplace_back(b, b);
        }
    while (runs.size() > 3) {
        size_t best = 0;
        for (size_t i = 1; i + 1 < runs.size(); ++i)
            if (runs[i + 1].first - runs[i].second < runs[best + 1].first - runs[best].second)
                best = i;
        runs[best].second = runs[best + 1].second;
        runs.erase(runs.begin() + static_cast<long>(best) + 1);
    }
    n_ranges_ = static_cast<int>(runs.size());
    for (size_t r = 0; r < runs.size(); ++r) {
        ranges_[r][0] = static_cast<uint8_t>(runs[r].first);
        ranges_[r][1] = static_cast<uint8_t>(runs[r].second);
    }
}

bool FirstAtOrAfter::takes(const char* buf, size_t p, size_t n) const
{
    auto b0 = static_cast<uint8_t>(buf[p]);
    // Past the last byte the line ends.
    auto b1 = p + 1 < n ? static_cast<uint8_t>(buf[p + 1]) : uint8_t{'\n'};
    Verdict v = by_byte_[b0];
    if (v == CR)
        v = (b1 == '\r' || b1 == '\n') ? NO : cr_;
    else if (v == LEAD2)
        v = is_cont(b1) ? lead2_[b0 - 0xC2][b1 - 0x80] : lead2_alone_[b0 - 0xC2];
    if (v != COMPARE)
        return v == YES;
    return sorts_at_or_before(text_, scan_content(buf + p, line_len(buf, p, n), line_max_));
}

size_t FirstAtOrAfter::find(const char* buf, size_t n) const
{
    if (n == 0)
        return SCAN_NONE;
    if (text_.empty() || takes(buf, 0, n))
        return 0;
    if (n_ranges_ == 0)
        return SCAN_NONE;
    const StartBits starts_in(ranges_, n_ranges_);
    for (size_t base = 0; base < n; base += 64) {
        uint64_t m = starts_in(buf + base) & low_bits(n - base);
        for (; m; m &= m - 1) {
            size_t p = base + static_cast<size_t>(__builtin_ctzll(m)) + 1;
            if (p < n && takes(buf, p, n))
                return p;
        }
    }
    return SCAN_NONE;
}

// --- search ------------------------------------------------------------------

Holding::Holding(std::string_view text, size_t line_max) : text_(text), line_max_(line_max)
{
    for (char& c : text_)
        if (static_cast<unsigned char>(c) >= 0x80)
            ascii_ = false;
        else
            c = static_cast<char>(upper_ascii(static_cast<unsigned char>(c)));
}

// The anchor: the character of the text whose case forms are rarest in what
// the first read holds. A form of one byte is looked for as it is; a longer
// one by the rarest pair of bytes in it; a PC byte (a byte that is not
// UTF-8 where it stands) by itself, the line deciding whether it is one.
void Holding::choose(const char* buf, size_t n)
{
    chosen_ = true;
    const size_t sample = std::min<size_t>(n, 16384);
    auto count = [&](const Pattern& pt) {
        size_t c = 0;
        for (size_t i = 0; i < sample; ++i)
            c += static_cast<uint8_t>(buf[i]) == pt.b0 && (!pt.pair || static_cast<uint8_t>(buf[i + 1]) == pt.b1);
        return c;
    };
    const auto& lower = lower_forms();
    size_t best_score = SCAN_NONE;
    for (size_t i = 0; i < text_.size();) {
        char32_t t = upper_at(text_, &i);
        std::vector<char32_t> forms;
        if (u8_upper(t) == t)
            forms.push_back(t);
        auto range = std::equal_range(lower.begin(), lower.end(), std::pair<char32_t, char32_t>(t, 0),
                                      [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto it = range.first; it != range.second; ++it)
            forms.push_back(it->second);
        std::vector<Pattern> pats;
        size_t score = 0;
        for (char32_t f : forms) {
            char e[4];
            int len = u8_encode(f, e);
            Pattern best{static_cast<uint8_t>(e[0]), 0, false};
            size_t best_count = count(best);
            for (int j = 0; j + 1 < len; ++j) {
                Pattern pt{static_cast<uint8_t>(e[j]), static_cast<uint8_t>(e[j + 1]), true};
                size_t c = count(pt);
                if (j == 0 || c < best_count) {
                    best = pt;
                    best_count = c;
                }
            }
            pats.push_back(best);
            score += best_count;
        }
        for (int b = 0x80; b < 0x100; ++b)
            if (u8_upper(cp437_to_ucs(static_cast<uint8_t>(b))) == t) {
                Pattern pt{static_cast<uint8_t>(b), 0, false};
                pats.push_back(pt);
                score += count(pt);
            }
        // Each form costs a little on every block, found or not.
        score += 4 * pats.size();
        if (!pats.empty() && pats.size() <= MAX_PATTERNS && score < best_score) {
            best_score = score;
            pats_ = std::move(pats);
        }
    }
    every_line_ = pats_.empty();
}

bool Holding::holds(std::string_view line) const
{
    if (ascii_) {
        bool plain = true;
        for (char c : line)
            plain = plain && static_cast<unsigned char>(c) < 0x80;
        if (plain) {
            // Upper-cased byte for byte, the line is its upper-case letters.
            const size_t m = text_.size();
            for (size_t s = 0; s + m <= line.size(); ++s) {
                size_t k = 0;
                while (k < m &&
                       upper_ascii(static_cast<unsigned char>(line[s + k])) == static_cast<unsigned char>(text_[k]))
                    ++k;
                if (k == m)
                    return true;
            }
            return false;
        }
    }
    return holds_text(line, text_);
}

// clang-format off
size_t Holding::find(const char* buf, size_t n)
{
    if (n == 0)
        return SCAN_NONE;
    if (text_.empty())
        return 0;
    if (!chosen_)
        choose(buf, n);
    if (every_line_) {
        for (size_t p = 0; p < n;) {
            size_t len = line_len(buf, p, n);
            if (holds(scan_content(buf + p, len, line_max_)))
                return p;
            p += len;
        }
        return SCAN_NONE;
    }
    switch (pats_.size()) {
    case 1: return scan(buf, n, PatternBits<1>(pats_));
    case 2: return scan(buf, n, PatternBits<2>(pats_));
    case 3: return scan(buf, n, PatternBits<3>(pats_));
    case 4: return scan(buf, n, PatternBits<4>(pats_));
    case 5: case 6: return scan(buf, n, PatternBits<6>(padded(6)));
    case 7: case 8: return scan(buf, n, PatternBits<8>(padded(8)));
    default: return scan(buf, n, PatternBits<MAX_PATTERNS>(padded(MAX_PATTERNS)));
    }
}
// clang-format on

// The patterns with the first repeated up to k.
std::vector<Holding::Pattern> Holding::padded(size_t k) const
{
    std::vector<Pattern> v = pats_;
    v.resize(k, pats_.front());
    return v;
}

template <class Bits>
size_t Holding::scan(const char* buf, size_t n, const Bits& pattern_bits) const
{
    size_t settled = 0;  // a line start: no line before it holds the text
    for (size_t base = 0; base < n;) {
        uint64_t m = pattern_bits(buf + base) & low_bits(n - base);
        if (settled > base)
            m &= ~low_bits(settled - base);
        while (m) {
            size_t at = base + static_cast<size_t>(__builtin_ctzll(m));
            const void* lf = at > settled ? memrchr(buf + settled, '\n', at - settled) : nullptr;
            size_t start = lf ? static_cast<size_t>(static_cast<const char*>(lf) - buf) + 1 : settled;
            size_t len = line_len(buf, start, n);
            if (holds(scan_content(buf + start, len, line_max_)))
                return start;
            settled = start + len;
            m &= ~low_bits(settled - base);
        }
        base = std::max(base + 64, settled - settled % 64);
    }
    return SCAN_NONE;
}

}  // namespace tl
