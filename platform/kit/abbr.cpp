// Typing one key at a time is one byte a read (or one character's UTF-8),
// so the tracker's common path is a byte appended to a short buffer, and
// only a word end after a word that began with the trigger is looked up.
#include "platform/kit/abbr.h"

#include <algorithm>
#include <cstring>

namespace tl {

namespace {

constexpr char abbr_paste_start[] = "\x1b[200~";
constexpr char abbr_paste_end[] = "\x1b[201~";
// Both markers are six bytes long, so this one length skips the start marker and tells when the
// end marker is complete.
constexpr uint8_t abbr_marker_len = 6;

// Bytes from 0x80 up count without being decoded, so a UTF-8 character never ends a word,
// whichever byte of it arrives.
bool abbr_word_byte(uint8_t b)
{
    return b >= 0x80 || (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_';
}

bool abbr_punct(uint8_t b) { return b > 0x20 && b < 0x7F && !abbr_word_byte(b); }

bool abbr_erase_byte(uint8_t b) { return b == 0x7F || b == 0x08; }

// Returns an index into names, not into sorted. The word is compared whole, trigger included;
// lower_bound lands on the first of equal names.
int abbr_lookup(const Abbr& a)
{
    const std::string_view w(a.word, a.len);
    auto it = std::lower_bound(a.sorted.begin(), a.sorted.end(), w,
                               [](const std::pair<std::string, int>& e, std::string_view v) { return e.first < v; });
    return it != a.sorted.end() && it->first == w ? it->second : -1;
}

// Takes one byte that is not ESC. The order of the tests matters: the expanded state lasts for
// exactly one key, then word ends, erasing and control bytes are handled, so only word bytes and
// the trigger reach the last switch.
AbbrOut abbr_key(Abbr& a, uint8_t b)
{
    AbbrOut out;
    const bool word_end = b == ' ' || b == '\t' || b == '\r' || b == '\n' || (abbr_punct(b) && b != a.trigger);
    if (a.st == Abbr::St::expanded) {
        if (abbr_erase_byte(b)) {
            out = {AbbrAct::take_back, a.last};
            const std::string& name = a.names[static_cast<size_t>(a.last)];
            // The word stands before the cursor again as typed, so it is put back: after ";br", a
            // space and Backspace, len is 3 and another space expands it again. The copy fits
            // because only names of at most ABBR_MAX bytes get into sorted.
            std::memcpy(a.word, name.data(), name.size());
            a.len = static_cast<uint8_t>(name.size());
            a.st = Abbr::St::word;
            return out;
        }
        a.st = Abbr::St::fresh;
    }
    if (word_end) {
        if (a.st == Abbr::St::word) {
            const int e = abbr_lookup(a);
            if (e >= 0) {
                a.st = Abbr::St::expanded;
                a.last = e;
                return {AbbrAct::expand, e};
            }
        }
        a.st = Abbr::St::fresh;
        return out;
    }
    if (abbr_erase_byte(b)) {
        switch (a.st) {
        case Abbr::St::word:
            // Drops one whole character: continuation bytes go until the lead byte has gone too.
            // With ";é" (3B C3 A9), one Backspace takes len from 3 to 1.
            while (a.len > 0 && (static_cast<uint8_t>(a.word[--a.len]) & 0xC0) == 0x80) {
            }
            if (a.len == 0)
                a.st = Abbr::St::fresh;
            break;
        case Abbr::St::plain:
            // The count is at least 1 in this state, so it cannot wrap; at 0 the cursor is back at
            // the word's start.
            if (--a.plain == 0)
                a.st = Abbr::St::fresh;
            break;
        default:
            // The word end before the cursor erased: the word before it
            // is not known.
            a.st = Abbr::St::unknown;
        }
        return out;
    }
    if (b < 0x20) {
        a.st = Abbr::St::unknown;  // a Ctrl key
        return out;
    }
    switch (a.st) {
    case Abbr::St::fresh:
        if (b == a.trigger) {
            a.word[0] = static_cast<char>(b);
            a.len = 1;
            a.st = Abbr::St::word;
        } else {
            a.plain = 1;
            a.st = Abbr::St::plain;
        }
        break;
    case Abbr::St::word:
        if (a.len < ABBR_MAX && (abbr_word_byte(b))) {
            a.word[a.len++] = static_cast<char>(b);
        } else {
            // A second trigger or a full buffer rules out a match, so only the length is kept from
            // here: ";a;" gives 2 + 1 = 3 characters to erase.
            a.plain = static_cast<uint32_t>(abbr_chars(std::string_view(a.word, a.len))) + 1;
            a.st = Abbr::St::plain;
        }
        break;
    case Abbr::St::plain:
        a.plain += (b & 0xC0) != 0x80;
        break;
    default:
        break;
    }
    return out;
}

// Follows a bracketed paste to its end marker, across reads.
void abbr_in_paste(Abbr& a, const char* p, size_t n)
{
    for (size_t i = 0; i < n && a.in_paste; ++i) {
        if (p[i] == abbr_paste_end[a.paste_match]) {
            if (++a.paste_match == abbr_marker_len)
                a.in_paste = false;
        } else {
            // ESC occurs only at the marker's start, so a failed match can restart only there: in
            // ESC ESC [201~ the second ESC counts as the first byte matched.
            a.paste_match = p[i] == 0x1B ? 1 : 0;
        }
    }
}

}  // namespace

size_t abbr_chars(std::string_view s)
{
    size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

// The range is tested before the cast, which would otherwise turn 0x13B into ';'.
bool abbr_trigger_ok(int c) { return c >= 0 && c < 0x80 && abbr_punct(static_cast<uint8_t>(c)) && c != '_'; }

bool abbr_name_ok(std::string_view name, uint8_t trigger)
{
    if (name.size() < 2 || name.size() > ABBR_MAX || static_cast<uint8_t>(name[0]) != trigger)
        return false;
    return std::all_of(name.begin() + 1, name.end(), [](char c) { return abbr_word_byte(static_cast<uint8_t>(c)); });
}

void abbr_init(Abbr& a, uint8_t trigger, std::vector<std::string> names)
{
    a = Abbr{};
    a.trigger = trigger;
    a.names = std::move(names);
    for (size_t i = 0; i < a.names.size(); ++i)
        if (abbr_name_ok(a.names[i], trigger))
            a.sorted.emplace_back(a.names[i], static_cast<int>(i));
    // Stable: of equal names the first stays first, and lookup finds it.
    std::stable_sort(a.sorted.begin(), a.sorted.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
}

AbbrOut abbr_feed(Abbr& a, const char* p, size_t n)
{
    if (n == 0)
        return {};
    if (a.in_paste) {
        abbr_in_paste(a, p, n);
        // Even when the paste ends within this read, what it left before the cursor was not
        // tracked.
        a.st = Abbr::St::unknown;
        return {};
    }
    const auto b0 = static_cast<uint8_t>(p[0]);
    if (n == 1 && b0 != 0x1B)
        return abbr_key(a, b0);
    // One character's UTF-8 is one key.
    const size_t want = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    // The lead byte gives the length: é is C3 A9, so want is 2. For an ASCII or continuation byte
    // want is 0, which never equals n here.
    if (want == n) {
        for (size_t i = 0; i < n; ++i)
            abbr_key(a, static_cast<uint8_t>(p[i]));
        return {};
    }
    // An escape sequence, or several keys at once.
    a.st = Abbr::St::unknown;
    const std::string_view v(p, n);
    // Only the last start marker can belong to a paste still open; if its end is in this read as
    // well, in_paste is false again on return.
    const size_t start = v.rfind(abbr_paste_start);
    if (start != std::string_view::npos) {
        a.in_paste = true;
        a.paste_match = 0;
        abbr_in_paste(a, p + start + abbr_marker_len, n - start - abbr_marker_len);
    }
    return {};
}

void abbr_forget(Abbr& a) { a.st = Abbr::St::unknown; }

// With the expansion dropped, a Backspace that follows is an ordinary one, not a take-back. Any
// other state is left alone.
void abbr_refused(Abbr& a)
{
    if (a.st == Abbr::St::expanded)
        a.st = Abbr::St::fresh;
}

// Colours and erasing do not count: ESC [31m gives false, ESC [2;5H true. Nor does a backspace
// byte, which echoed typing can produce.
bool abbr_moves(const char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const auto b = static_cast<uint8_t>(p[i]);
        if (b >= 0x20)
            continue;
        if (b == '\r' || b == '\n' || b == '\v' || b == '\f')
            return true;
        if (b != 0x1B || i + 1 >= n)
            continue;
        const auto c = static_cast<uint8_t>(p[++i]);
        if (c == '7' || c == '8' || c == 'D' || c == 'E' || c == 'M' || c == 'c')
            return true;
        if (c == ']' || c == 'P' || c == '_' || c == '^') {
            // A string: its body moves nothing.
            while (i + 1 < n && p[i + 1] != 0x07 && p[i + 1] != 0x1B)
                ++i;
            // The loop stops before the BEL or ESC that ends the string, so the outer loop reads
            // that byte next.
            continue;
        }
        if (c != '[')
            continue;
        while (i + 1 < n && static_cast<uint8_t>(p[i + 1]) >= 0x20 && static_cast<uint8_t>(p[i + 1]) < 0x40)
            ++i;
        if (i + 1 >= n)
            return false;
        const auto f = static_cast<uint8_t>(p[++i]);
        // strchr also finds the terminating NUL, hence the test for f being 0.
        if (std::strchr("ABCDEFGHIZadef`", f) && f != 0)
            return true;
    }
    return false;
}

void abbr_output(Abbr& a, const char* p, size_t n)
{
    // Unknown becomes fresh here too, so after a new prompt line a word counts again without a
    // word end typed first.
    if (a.st != Abbr::St::fresh && abbr_moves(p, n))
        a.st = Abbr::St::fresh;
}

}  // namespace tl
