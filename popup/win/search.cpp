// Type-ahead and search read the file from its start on every key; there is
// no index. To stay quick on large files they read it in large pieces of
// their own instead of line by line through the paging buffer, and a search
// looks for its text with memmem over an upper-cased copy of each piece:
// only lines where the text (or a letter that upper-cases into it) can be
// are decoded and compared character by character. A line is seen as the
// paging buffer shows it: the content up to its first CR, within what
// line_buf holds. Whatever the large reads cannot decide (a read that comes up
// short, a line longer than a piece) goes on line by line through get_line.
#include "popup/win/search.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <utf8proc.h>

#include "platform/console/console.h"
#include "platform/console/cp437.h"
#include "popup/win/edit.h"
#include "popup/win/paging.h"
#include "popup/win/screen.h"
#include "popup/win/scroll.h"
#include "platform/console/text.h"

namespace tl {

namespace {

constexpr size_t SR_PIECE = size_t{1} << 20;
constexpr size_t SR_LINE_MAX = PG_LINE_MAX;
constexpr size_t SR_NONE = static_cast<size_t>(-1);

char sr_ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The upper case of the character at s[*i]; *i moves past it.
char32_t sr_upper_at(std::string_view s, size_t* i)
{
    auto b = static_cast<unsigned char>(s[*i]);
    if (b < 0x80) {
        ++*i;
        return static_cast<char32_t>(sr_ascii_upper(static_cast<char>(b)));
    }
    U8Char c = u8_next(s, *i);
    *i += static_cast<size_t>(c.len);
    return u8_upper(c.cp);
}

std::u32string sr_upper_cps(std::string_view s)
{
    std::u32string out;
    for (size_t i = 0; i < s.size();)
        out += sr_upper_at(s, &i);
    return out;
}

// The line as get_line leaves it in line_buf: cut to what it holds, at the
// first CR or LF after another byte and at a NUL; CR and LF alone are empty.
std::string_view sr_content(const char* p, size_t n)
{
    n = std::min(n, SR_LINE_MAX);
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

// The UTF-8 of every character beyond ASCII whose upper case is ASCII
// (dotless i, long s): where these are, a line may hold an ASCII text that
// memmem over the upper-cased bytes does not see.
const std::vector<std::string>& sr_into_ascii()
{
    static const std::vector<std::string> seqs = [] {
        std::vector<std::string> v;
        // Letters with case all lie in the first two planes.
        for (char32_t cp = 0x80; cp < 0x20000; ++cp)
            if (u8_upper(cp) < 0x80 && utf8proc_codepoint_valid(static_cast<utf8proc_int32_t>(cp))) {
                std::string s;
                u8_append(s, cp);
                v.push_back(s);
            }
        return v;
    }();
    return seqs;
}

std::vector<char>& sr_piece()
{
    static std::vector<char> b(SR_PIECE);
    return b;
}

std::vector<char>& sr_folded()
{
    static std::vector<char> b(SR_PIECE);
    return b;
}

// Reads the piece at off; false when the file gives fewer bytes than F_end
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

// The first line start at or after `from` (a line start) where `find` says
// a line qualifies, else the start of the last line, or the place where the
// large reads stop deciding. find(buf, n) looks at the whole lines in
// buf[0, n) and gives the start of the first that qualifies, or SR_NONE.
template <class Qualifies>
int32_t sr_skip(const Pager& pg, int32_t from, Qualifies find)
{
    if (!pg.scrf || from >= pg.F_end)
        return from;
    char* buf = sr_piece().data();
    int32_t off = from;
    for (;;) {
        size_t want = std::min<size_t>(SR_PIECE, static_cast<size_t>(pg.F_end - off));
        if (!sr_read(pg, off, want, buf))
            return off;
        bool at_end = off + static_cast<int32_t>(want) >= pg.F_end;
        size_t whole = want;
        if (!at_end) {
            const void* lf = memrchr(buf, '\n', want);
            if (!lf)
                return off;   // one line longer than a piece
            whole = static_cast<size_t>(static_cast<const char*>(lf) - buf) + 1;
        }
        size_t hit = find(buf, whole);
        if (hit != SR_NONE)
            return off + static_cast<int32_t>(hit);
        if (at_end) {
            const void* lf = whole > 1 ? memrchr(buf, '\n', whole - 1) : nullptr;
            size_t last = lf ? static_cast<size_t>(static_cast<const char*>(lf) - buf) + 1 : 0;
            return off + static_cast<int32_t>(last);
        }
        off += static_cast<int32_t>(whole);
    }
}

size_t sr_line_len(const char* buf, size_t p, size_t n)
{
    const void* lf = std::memchr(buf + p, '\n', n - p);
    return lf ? static_cast<size_t>(static_cast<const char*>(lf) - (buf + p)) + 1 : n - p;
}

// The first line from `from` on that sorts at or after t; the last line
// when none does.
int32_t sr_first_at_or_after(Pager& pg, std::string_view t)
{
    // Most lines are decided by their first byte: only a line that starts
    // with the text's first letter, or with a byte beyond ASCII or a line
    // end, is compared whole.
    size_t k = 0;
    const char32_t first = t.empty() ? 0 : sr_upper_at(t, &k);
    auto find = [t, first](const char* buf, size_t n) {
        for (size_t p = 0; p < n;) {
            size_t len = sr_line_len(buf, p, n);
            auto b = static_cast<unsigned char>(buf[p]);
            if (b >= 0x80 || b == '\r' || b == '\n' || b == 0 || t.empty()) {
                if (sorts_at_or_before(t, sr_content(buf + p, len)))
                    return p;
            } else {
                auto u = static_cast<char32_t>(sr_ascii_upper(static_cast<char>(b)));
                if (u > first || (u == first && sorts_at_or_before(t, sr_content(buf + p, len))))
                    return p;
            }
            p += len;
        }
        return SR_NONE;
    };
    for (int32_t p = 0;;) {
        p = sr_skip(pg, p, find);
        // Up to a NUL, as the window shows it.
        int32_t next = get_line(pg, p).next;
        if (next >= pg.F_end || sorts_at_or_before(t, pg.line_buf))
            return p;
        p = next;
    }
}

// a-z to A-Z, eight bytes at a time; every other byte as it is. A byte's
// low seven bits are compared with 'a' and 'z' by adding to each so that
// its high bit tells; bytes of 80h and above never change.
void sr_fold(const char* in, char* out, size_t n)
{
    constexpr uint64_t ones = 0x0101010101010101ULL;
    constexpr uint64_t high = 0x80 * ones;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, in + i, 8);
        uint64_t low7 = w & ~high;
        uint64_t from_a = low7 + (0x80 - 'a') * ones;       // high bit: >= 'a'
        uint64_t past_z = low7 + (0x80 - 'z' - 1) * ones;   // high bit: > 'z'
        uint64_t lower = from_a & ~past_z & ~w & high;
        w ^= lower >> 2;                                     // 80h >> 2 is the case bit 20h
        std::memcpy(out + i, &w, 8);
    }
    for (; i < n; ++i)
        out[i] = sr_ascii_upper(in[i]);
}

// A text searched for, with what finds its candidate lines fast.
// What marks a place where the needle may start: a byte string looked for
// in the piece (or in its upper-cased copy), or a single byte that counts
// only where it is not part of a valid UTF-8 character.
struct Mark {
    bool folded;
    bool legacy;
    std::string bytes;
};

// A text searched for, with the marks that find its candidate lines fast:
// its longest run of ASCII in the upper-cased copy, with the letters beyond
// ASCII that upper-case into that run; or, with no ASCII in it, every way of
// writing its first character (each character whose upper case it is, as
// UTF-8 and as a PC byte).
struct Needle {
    std::string text;   // upper case
    std::vector<Mark> marks;
    bool needs_fold = false;
};

// True when buf[i] is a byte of its own, not inside a valid character. A
// character that covers i starts at most three bytes back, at a byte that
// is not a continuation; the decoder reaches that byte as a start.
bool sr_lone_byte(const char* buf, size_t n, size_t i)
{
    auto cont = [&](size_t k) { return (static_cast<unsigned char>(buf[k]) & 0xC0) == 0x80; };
    size_t j = i;
    while (j > 0 && i - j < 3 && cont(j))
        --j;
    U8Char c = u8_next(std::string_view(buf, n), j);
    return c.legacy ? j == i : j + static_cast<size_t>(c.len) <= i;
}

size_t sr_mark_at(const Mark& m, const char* buf, const char* folded, size_t q, size_t n)
{
    const char* hay = m.folded ? folded : buf;
    if (m.bytes.size() == 2) {
        // memmem goes a byte at a time for two bytes; memchr for the second
        // is many times faster, even where it is common.
        for (size_t from = q + 1; from < n;) {
            const void* h = std::memchr(hay + from, m.bytes[1], n - from);
            if (!h)
                return SR_NONE;
            size_t at = static_cast<size_t>(static_cast<const char*>(h) - hay);
            if (hay[at - 1] == m.bytes[0])
                return at - 1;
            from = at + 1;
        }
        return SR_NONE;
    }
    while (q < n) {
        const void* h = memmem(hay + q, n - q, m.bytes.data(), m.bytes.size());
        if (!h)
            return SR_NONE;
        size_t at = static_cast<size_t>(static_cast<const char*>(h) - hay);
        if (!m.legacy || sr_lone_byte(buf, n, at))
            return at;
        q = at + 1;
    }
    return SR_NONE;
}

Needle sr_needle(std::string_view t)
{
    Needle nd;
    nd.text = std::string(t);
    std::string anchor;
    for (size_t i = 0; i < t.size();) {
        size_t j = i;
        while (j < t.size() && static_cast<unsigned char>(t[j]) < 0x80)
            ++j;
        if (j - i > anchor.size())
            anchor = std::string(t.substr(i, j - i));
        i = j;
        while (i < t.size() && static_cast<unsigned char>(t[i]) >= 0x80)
            ++i;
    }
    if (!anchor.empty()) {
        nd.needs_fold = true;
        nd.marks.push_back({true, false, anchor});
        for (const std::string& s : sr_into_ascii()) {
            size_t k = 0;
            if (anchor.find(static_cast<char>(sr_upper_at(s, &k))) != std::string::npos)
                nd.marks.push_back({false, false, s});
        }
        return nd;
    }
    if (t.empty())
        return nd;
    size_t k = 0;
    char32_t first = sr_upper_at(t, &k);
    // Letters with case all lie in the first two planes.
    for (char32_t cp = 0x80; cp < 0x20000; ++cp)
        if (u8_upper(cp) == first && utf8proc_codepoint_valid(static_cast<utf8proc_int32_t>(cp))) {
            std::string s;
            u8_append(s, cp);
            nd.marks.push_back({false, false, s});
        }
    if (first >= 0x20000)
        nd.marks.push_back({false, false, std::string(t.substr(0, k))});
    for (int b = 0x80; b <= 0xFF; ++b)
        if (u8_upper(cp437_to_ucs(static_cast<uint8_t>(b))) == first)
            nd.marks.push_back({false, true, std::string(1, static_cast<char>(b))});
    return nd;
}

// The line holding the needle, from `from` on; the last line when none
// does. *after is the offset of the line after it.
int32_t sr_find_text(Pager& pg, const Needle& nd, int32_t from, int32_t* after)
{
    auto find = [&nd](const char* buf, size_t n) {
        char* folded = sr_folded().data();
        if (nd.needs_fold)
            sr_fold(buf, folded, n);
        // The next place of each mark from q on, found again only once q has
        // passed it.
        constexpr size_t unknown = SR_NONE - 1;
        std::vector<size_t> at(nd.marks.size(), unknown);
        for (size_t q = 0; q < n;) {
            size_t c = SR_NONE;
            for (size_t i = 0; i < nd.marks.size(); ++i) {
                if (at[i] == unknown || (at[i] != SR_NONE && at[i] < q))
                    at[i] = sr_mark_at(nd.marks[i], buf, folded, q, n);
                c = std::min(c, at[i]);
            }
            if (c == SR_NONE)
                return SR_NONE;
            const void* lf = c > q ? memrchr(buf + q, '\n', c - q) : nullptr;
            size_t start = lf ? static_cast<size_t>(static_cast<const char*>(lf) - buf) + 1 : q;
            size_t len = sr_line_len(buf, start, n);
            if (holds_text(sr_content(buf + start, len), nd.text))
                return start;
            q = start + len;
        }
        return SR_NONE;
    };
    for (int32_t p = from;;) {
        if (!nd.text.empty())
            p = sr_skip(pg, p, find);
        int32_t next = get_line(pg, p).next;
        if (next >= pg.F_end || holds_text(pg.line_buf, nd.text)) {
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

bool sorts_at_or_before(std::string_view text, std::string_view line)
{
    size_t i = 0, j = 0;
    while (i < text.size()) {
        if (j >= line.size())
            return false;
        char32_t a = sr_upper_at(text, &i);
        char32_t b = sr_upper_at(line, &j);
        if (a != b)
            return a < b;
    }
    return true;
}

bool holds_text(std::string_view line, std::string_view text)
{
    if (text.empty())
        return true;
    std::u32string l = sr_upper_cps(line);
    std::u32string t = sr_upper_cps(text);
    return l.find(t) != std::u32string::npos;
}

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
        auto label = [&pp] {
            int right = std::min<int>(pp.win.w_left + 31, pp.win.w_right);
            window(pp.win.w_left + 1, pp.win.w_top, right, pp.win.w_top);
            textbackground(pp.win.backc);
            textcolor(pp.win.textc);
            cputs("Find: ");
            return EditPlace{pp.win.w_left + 7, pp.win.w_top, right};
        };
        EditOptions opt;
        opt.redraw = [&pp, &label] {
            popup_resized(pp);
            return label();
        };
        EditPlace at = label();
        window(at.left, at.top, at.right, at.top);
        clrscr();
        int r;
        do
            r = edit_window(pp, at.left, at.top, at.right, at.top, pp.find.search, sizeof pp.find.search, opt);
        while (r != ED_ENTER && r != ED_ESC);
    } else {
        p = pp.sel.W_start;
        for (int i = 0; i < pp.sel.select; ++i)
            p = forward(pp.pg, p);
    }

    sr_upper_search(pp.find);
    Needle nd = sr_needle(pp.find.search);

    int32_t after = 0;
    pp.sel.W_start = sr_find_text(pp.pg, nd, p, &after);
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
