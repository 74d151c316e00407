#include "platform/console/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/console/ambiguous.h"
#include "platform/console/cp437.h"

namespace tl {

U8Char u8_next(std::string_view s, size_t pos)
{
    auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos);
    utf8proc_int32_t cp = -1;
    utf8proc_ssize_t n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
    if (n > 0 && cp >= 0)
        return {static_cast<char32_t>(cp), static_cast<int>(n), false};
    return {cp437_to_ucs(*p), 1, true};
}

int u8_width(char32_t cp)
{
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0))
        return 1;
    return utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
}

namespace {

// The widths terminals were seen to draw, by kind; 0: not seen.
int u8_drawn[U8_KINDS] = {};

// A cluster longer than this counts by its first code points only.
constexpr int U8_CLUSTER_MAX = 32;

bool u8_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

bool u8_regional(char32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

}  // namespace

bool u8_joins(char32_t prev, char32_t next, int32_t* state)
{
    // A control is a glyph of its own here, never part of a cluster.
    if (u8_control(prev) || u8_control(next)) {
        *state = 0;
        return false;
    }
    return !utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev), static_cast<utf8proc_int32_t>(next),
                                             state);
}

// utf8proc has no East Asian width: the ambiguous ones are compiled in, so
// that a resident copy maps no library of character properties for them.
static bool u8_ambiguous(char32_t cp)
{
    if (cp < u8_ambiguous_ranges[0].first)
        return false;
    auto r = std::upper_bound(std::begin(u8_ambiguous_ranges), std::end(u8_ambiguous_ranges), cp,
                              [](char32_t c, const U8Range& x) { return c < x.first; });
    return cp <= r[-1].last;
}

U8Kind u8_cluster_kind(const char32_t* cps, int n)
{
    if (n < 2)
        return n == 1 && u8_ambiguous(cps[0]) ? U8_AMBIG : U8_PLAIN;
    if (u8_regional(cps[0]) && u8_regional(cps[1]))
        return U8_FLAG;
    bool vs16 = false, vs15 = false;
    for (int i = 1; i < n; ++i) {
        if (cps[i] == 0x200D && i + 1 < n)
            return U8_ZWJ;
        vs16 = vs16 || cps[i] == 0xFE0F;
        vs15 = vs15 || cps[i] == 0xFE0E;
    }
    return vs16 ? U8_VS16 : vs15 ? U8_VS15 : u8_ambiguous(cps[0]) ? U8_AMBIG : U8_PLAIN;
}

int u8_cluster_width(const char32_t* cps, int n)
{
    if (n <= 0)
        return 0;
    int base = u8_width(cps[0]);
    if (base == 0 || n == 1)
        return base;
    U8Kind kind = u8_cluster_kind(cps, n);
    if (kind == U8_AMBIG)
        return base;
    if (kind != U8_PLAIN && u8_drawn[kind] != 0)
        return u8_drawn[kind];
    switch (kind) {
    case U8_FLAG:
    case U8_VS16:
        return 2;
    case U8_VS15:
        return 1;
    default:
        return base;
    }
}

bool u8_cluster_trusted(const char32_t* cps, int n)
{
    U8Kind kind = u8_cluster_kind(cps, n);
    if (kind == U8_AMBIG)
        return u8_drawn[kind] != 2;
    return kind == U8_PLAIN || u8_drawn[kind] != 0;
}

void u8_set_drawn_width(U8Kind kind, int width)
{
    if (kind != U8_PLAIN && kind < U8_KINDS)
        u8_drawn[kind] = width == 1 || width == 2 ? width : 0;
}

U8Cluster u8_cluster(std::string_view s, size_t pos)
{
    U8Char c = u8_next(s, pos);
    size_t i = pos + static_cast<size_t>(c.len);
    char32_t cps[U8_CLUSTER_MAX];
    int n = 0;
    cps[n++] = c.cp;
    if (!c.legacy) {
        int32_t state = 0;
        char32_t prev = c.cp;
        while (i < s.size()) {
            U8Char d = u8_next(s, i);
            if (d.legacy || !u8_joins(prev, d.cp, &state))
                break;
            if (n < U8_CLUSTER_MAX)
                cps[n++] = d.cp;
            prev = d.cp;
            i += static_cast<size_t>(d.len);
        }
    }
    return {i - pos, u8_cluster_width(cps, n), u8_cluster_kind(cps, n), u8_cluster_trusted(cps, n)};
}

// ASCII followed by ASCII is one column a byte: most text never reaches
// the tables.
static size_t u8_step(std::string_view s, size_t i, int* w)
{
    if (static_cast<unsigned char>(s[i]) < 0x80 && (i + 1 == s.size() || static_cast<unsigned char>(s[i + 1]) < 0x80)) {
        *w = 1;
        return 1;
    }
    U8Cluster c = u8_cluster(s, i);
    *w = c.width;
    return c.len;
}

int u8_columns(std::string_view s)
{
    int cols = 0;
    for (size_t i = 0; i < s.size();) {
        int w;
        i += u8_step(s, i, &w);
        cols += w;
    }
    return cols;
}

size_t u8_fit(std::string_view s, int cols)
{
    int used = 0;
    size_t i = 0;
    while (i < s.size()) {
        int w;
        size_t len = u8_step(s, i, &w);
        if (used + w > cols)
            break;
        used += w;
        i += len;
    }
    return i;
}

size_t u8_skip_columns(std::string_view s, int cols)
{
    int used = 0;
    size_t i = 0;
    while (i < s.size()) {
        int w;
        size_t len = u8_step(s, i, &w);
        if (used >= cols && w > 0)
            break;
        used += w;
        i += len;
    }
    return i;
}

size_t u8_cut_tail(std::string_view s)
{
    size_t n = s.size(), p = n;
    while (p > 0 && n - p < 3 && (static_cast<unsigned char>(s[p - 1]) & 0xC0) == 0x80)
        --p;
    if (p == 0)
        return 0;
    const size_t have = n - (p - 1);
    auto lead = static_cast<unsigned char>(s[p - 1]);
    size_t len = (lead >= 0xF0 && lead <= 0xF4)   ? 4
                 : (lead >= 0xE0 && lead <= 0xEF) ? 3
                 : (lead >= 0xC2 && lead <= 0xDF) ? 2
                                                  : 1;
    if (len <= have)
        return 0;
    // The second byte of some leads has a narrower range (no overlong
    // forms, no surrogates, nothing beyond U+10FFFF).
    if (have >= 2) {
        auto b = static_cast<unsigned char>(s[p]);
        if ((lead == 0xE0 && b < 0xA0) || (lead == 0xED && b > 0x9F) || (lead == 0xF0 && b < 0x90) ||
            (lead == 0xF4 && b > 0x8F))
            return 0;
    }
    return have;
}

size_t u8_fit_bytes(std::string_view s, size_t max)
{
    size_t i = 0;
    while (i < s.size()) {
        size_t len = static_cast<size_t>(u8_next(s, i).len);
        if (i + len > max)
            break;
        i += len;
    }
    return i;
}

int u8_encode(char32_t cp, char* out)
{
    return static_cast<int>(
        utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), reinterpret_cast<utf8proc_uint8_t*>(out)));
}

void u8_append(std::string& out, char32_t cp)
{
    char b[4];
    out.append(b, static_cast<size_t>(u8_encode(cp, b)));
}

namespace {

// The length of the run of s from `from` on that is valid UTF-8 (as
// u8_next decodes it: no overlong form, no surrogate, nothing past
// U+10FFFF) and, when `plain`, holds no control character (C0, DEL, C1)
// either. Such a run is copied as it stands, without decoding it.
size_t u8_plain_run(std::string_view s, size_t from, bool plain)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = from;
    while (i < n) {
        // Eight ASCII bytes at a time.
        while (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            constexpr uint64_t ones = 0x0101010101010101ULL, high = 0x8080808080808080ULL;
            if (w & high)
                break;
            // A byte below 20h, or DEL, stops the plain run (a byte less
            // than n borrows into its high bit in w - n, as a zero byte does
            // in x - 1).
            const uint64_t del = w ^ (0x7F * ones);
            if (plain && ((((w - 0x20 * ones) & ~w) | ((del - ones) & ~del)) & high))
                break;
            i += 8;
        }
        if (i >= n)
            break;
        const unsigned char b = p[i];
        if (b < 0x80) {
            if (plain && (b < 0x20 || b == 0x7F))
                return i - from;
            ++i;
            continue;
        }
        size_t len;
        unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            if (plain && b == 0xC2)
                lo = 0xA0;  // C1 controls are C2 80-9F
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0)
                lo = 0xA0;
            else if (b == 0xED)
                hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0)
                lo = 0x90;
            else if (b == 0xF4)
                hi = 0x8F;
        } else {
            return i - from;
        }
        if (i + len > n || p[i + 1] < lo || p[i + 1] > hi)
            return i - from;
        for (size_t k = 2; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80)
                return i - from;
        i += len;
    }
    return i - from;
}

}  // namespace

std::string u8_shown(std::string_view s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const size_t run = u8_plain_run(s, i, true);
        out.append(s.substr(i, run));
        i += run;
        if (i >= s.size())
            break;
        U8Char c = u8_next(s, i);
        const auto n = static_cast<size_t>(c.len);
        if (c.legacy || (c.cp >= 0x80 && c.cp < 0xA0)) {
            for (size_t k = i; k < i + n; ++k) {
                const auto b = static_cast<unsigned char>(s[k]);
                out += "\\x";
                out += hex[b >> 4];
                out += hex[b & 15];
            }
        } else if (c.cp < 0x20 || c.cp == 0x7F) {
            out += '^';
            out += static_cast<char>(c.cp ^ 0x40);
        } else {
            out.append(s.substr(i, n));
        }
        i += n;
    }
    return out;
}

std::string u8_clean(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const size_t run = u8_plain_run(s, i, false);
        out.append(s.substr(i, run));
        i += run;
        if (i >= s.size())
            break;
        U8Char c = u8_next(s, i);
        if (c.legacy)
            u8_append(out, c.cp);
        else
            out.append(s.substr(i, static_cast<size_t>(c.len)));
        i += static_cast<size_t>(c.len);
    }
    return out;
}

char32_t u8_upper(char32_t cp) { return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp))); }

}  // namespace tl
