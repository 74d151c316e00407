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
#include <cstring>
#include <string>
#include <vector>

#include <utf8proc.h>

#include "platform/console/console.h"
#include "popup/win/edit.h"
#include "popup/win/paging.h"
#include "popup/win/screen.h"
#include "popup/win/state.h"
#include "platform/console/text.h"

namespace tl {

namespace {

constexpr size_t SR_PIECE = size_t{1} << 20;
constexpr size_t SR_LINE_MAX = sizeof st.line_buf - 1;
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
bool sr_read(int32_t off, size_t want, char* buf)
{
    int fd = fileno(st.scrf);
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
template <class Find>
int32_t sr_skip(int32_t from, Find find)
{
    if (!st.scrf || from >= st.F_end)
        return from;
    char* buf = sr_piece().data();
    int32_t off = from;
    for (;;) {
        size_t want = std::min<size_t>(SR_PIECE, static_cast<size_t>(st.F_end - off));
        if (!sr_read(off, want, buf))
            return off;
        bool at_end = off + static_cast<int32_t>(want) >= st.F_end;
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
int32_t sr_first_at_or_after(std::string_view t)
{
    auto find = [t](const char* buf, size_t n) {
        for (size_t p = 0; p < n;) {
            size_t len = sr_line_len(buf, p, n);
            if (sorts_at_or_before(t, sr_content(buf + p, len)))
                return p;
            p += len;
        }
        return SR_NONE;
    };
    for (int32_t p = 0;;) {
        p = sr_skip(p, find);
        int32_t next = get_line(p);
        if (next >= st.F_end || sorts_at_or_before(t, st.line_buf))
            return p;
        p = next;
    }
}

// A text searched for, with what finds its candidate lines fast.
struct Needle {
    std::string text;                 // upper case
    std::string anchor;               // its longest run of ASCII bytes
    std::vector<std::string> into_ascii;   // of the letters beyond ASCII that upper-case into the anchor
};

// Candidate places in buf[q, n): the anchor in the upper-cased copy, a
// character that upper-cases into ASCII, or (without an anchor) any byte
// beyond ASCII. The earliest, or SR_NONE.
size_t sr_candidate(const Needle& nd, const char* buf, const char* folded, size_t q, size_t n)
{
    size_t best = SR_NONE;
    auto consider = [&](const char* hay, std::string_view what) {
        if (q >= n)
            return;
        const void* h = memmem(hay + q, n - q, what.data(), what.size());
        if (h)
            best = std::min(best, static_cast<size_t>(static_cast<const char*>(h) - hay));
    };
    if (nd.anchor.empty()) {
        for (size_t i = q; i < n; ++i)
            if (static_cast<unsigned char>(buf[i]) >= 0x80)
                return i;
        return SR_NONE;
    }
    consider(folded, nd.anchor);
    for (const std::string& s : nd.into_ascii)
        consider(buf, s);
    return best;
}

// The line holding the needle, from `from` on; the last line when none
// does. *after is the offset of the line after it.
int32_t sr_find_text(const Needle& nd, int32_t from, int32_t* after)
{
    auto find = [&nd](const char* buf, size_t n) {
        char* folded = sr_folded().data();
        if (!nd.anchor.empty())
            for (size_t i = 0; i < n; ++i)
                folded[i] = sr_ascii_upper(buf[i]);
        for (size_t q = 0; q < n;) {
            size_t c = sr_candidate(nd, buf, folded, q, n);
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
            p = sr_skip(p, find);
        int32_t next = get_line(p);
        if (next >= st.F_end || holds_text(st.line_buf, nd.text)) {
            *after = next;
            return p;
        }
        p = next;
    }
}

// The search text in upper case, in place, cut to its buffer if a letter's
// upper case takes more bytes. A byte that is not UTF-8 stays as it is.
void sr_upper_search()
{
    std::string_view s(st.search);
    std::string out;
    for (size_t i = 0; i < s.size();) {
        U8Char c = u8_next(s, i);
        std::string one;
        if (c.legacy)
            one = s.substr(i, 1);
        else
            u8_append(one, u8_upper(c.cp));
        if (out.size() + one.size() >= sizeof st.search)
            break;
        out += one;
        i += static_cast<size_t>(c.len);
    }
    std::memcpy(st.search, out.c_str(), out.size() + 1);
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

void move_to(char* text, char32_t ch)
{
    std::string t(text);
    if (ch == 0) {
        size_t last = 0;
        for (size_t i = 0; i < t.size(); i += static_cast<size_t>(u8_next(t, i).len))
            last = i;
        t.resize(t.empty() ? 0 : last);
    } else if (sr_chars(t) < TYPE_AHEAD_MAX) {
        std::string more = t;
        u8_append(more, ch);
        if (more.size() < sizeof st.search)
            t = more;
    }
    std::memcpy(text, t.c_str(), t.size() + 1);

    int32_t p = sr_first_at_or_after(t);
    st.select = 1;
    if (p <= st.Last_W) {
        st.W_start = p;
    } else {
        st.W_start = st.Last_W;
        for (int32_t q = st.Last_W; q < p; q = forward(q))
            ++st.select;
    }
    refresh_window();
}

void search_string(int prompt)
{
    int32_t p = 0;
    if (prompt) {
        int right = std::min<int>(st.w_left + 31, st.w_right);
        window(st.w_left + 1, st.w_top, right, st.w_top);
        textbackground(st.backc);
        textcolor(st.textc);
        cputs("Find: ");
        window(st.w_left + 7, st.w_top, right, st.w_top);
        clrscr();
        int r;
        do
            r = edit_window(st.w_left + 7, st.w_top, right, st.w_top, st.search, sizeof st.search);
        while (r != 13 && r != 27);
    } else {
        p = st.W_start;
        for (int i = 0; i < st.select; ++i)
            p = forward(p);
    }

    sr_upper_search();
    Needle nd;
    nd.text = st.search;
    std::string_view t(nd.text);
    for (size_t i = 0; i < t.size();) {
        size_t j = i;
        while (j < t.size() && static_cast<unsigned char>(t[j]) < 0x80)
            ++j;
        if (j - i > nd.anchor.size())
            nd.anchor = std::string(t.substr(i, j - i));
        i = j;
        while (i < t.size() && static_cast<unsigned char>(t[i]) >= 0x80)
            ++i;
    }
    for (const std::string& s : sr_into_ascii()) {
        size_t k = 0;
        if (nd.anchor.find(static_cast<char>(sr_upper_at(s, &k))) != std::string::npos)
            nd.into_ascii.push_back(s);
    }

    int32_t after = 0;
    st.W_start = sr_find_text(nd, p, &after);
    st.last_find = after;
    st.select = 1;
    if (st.W_start > st.Last_W) {
        st.W_start = st.Last_W;
        int16_t n = 0;
        for (int32_t q = st.Last_W; q < st.last_find; q = forward(q))
            ++n;
        st.select = std::max<int16_t>(n, 1);
    }
    // The prompt may have covered the title: the frame is drawn again.
    if (prompt)
        create_window();
    refresh_window();
}

}  // namespace tl
