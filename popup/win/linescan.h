// Finding lines in a buffer of whole lines at memory speed, for type-ahead,
// search and the filter: the line that sorts at or after a text, and the
// line that holds a text, both case-blind as sorts_at_or_before and
// holds_text decide. Most lines are turned down a block of bytes at a time,
// without decoding them: a type-ahead line by its first bytes, a search by
// the bytes of one rare character of the text in each of its case forms.
// Only the lines left are decoded and compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "popup/win/casefold.h"

namespace tl {

// Every buffer given to a finder must have this many readable bytes past
// its end (their values do not matter).
constexpr size_t SCAN_PAD = 64;
constexpr size_t SCAN_NONE = static_cast<size_t>(-1);

// The line as the paging buffer shows it: the bytes up to the first CR or
// LF after another byte, cut at a NUL and at `max` bytes; CR or LF alone is
// empty. p[0, n) is the line with its end.
[[nodiscard]] std::string_view scan_content(const char* p, size_t n, size_t max);

// The first line that sorts at or after a text.
class FirstAtOrAfter {
public:
    FirstAtOrAfter(std::string_view text, size_t line_max);
    // The start of the first line in buf[0, n) that sorts at or after the
    // text, or SCAN_NONE. buf[0, n) holds whole lines.
    [[nodiscard]] size_t find(const char* buf, size_t n) const;

private:
    enum Verdict : uint8_t { NO, YES, COMPARE, CR, LEAD2 };
    [[nodiscard]] bool takes(const char* buf, size_t p, size_t n) const;
    [[nodiscard]] Verdict by_first(char32_t upper) const;

    std::string text_;
    size_t line_max_;
    char32_t first_ = 0;
    bool one_char_ = false;
    Verdict by_byte_[256] = {};
    Verdict cr_ = NO;               // CR followed by content
    Verdict lead2_[30][64] = {};    // C2-DF and a continuation byte
    Verdict lead2_alone_[30] = {};  // C2-DF as a PC byte
    uint8_t ranges_[3][2] = {};     // first bytes worth a look
    int n_ranges_ = 0;
};

// The first line that holds a text.
class Holding {
public:
    // `text` in upper case, as search keeps it.
    Holding(std::string_view text, size_t line_max);
    // The start of the first line in buf[0, n) that holds the text, or
    // SCAN_NONE. The first call picks the rarest character from what it is
    // given.
    [[nodiscard]] size_t find(const char* buf, size_t n);
    // For tests: the bytes the lines are looked for by.
    struct Pattern {
        uint8_t b0, b1;
        bool pair;
    };
    [[nodiscard]] const std::vector<Pattern>& patterns() const { return pats_; }

private:
    void choose(const char* buf, size_t n);
    [[nodiscard]] bool holds(std::string_view line) const;
    [[nodiscard]] std::vector<Pattern> padded(size_t k) const;
    template <class Bits>
    [[nodiscard]] size_t scan(const char* buf, size_t n, const Bits& pattern_bits) const;

    std::string text_;
    size_t line_max_;
    bool ascii_ = true;
    bool chosen_ = false;
    bool every_line_ = false;  // no character narrows it
    std::vector<Pattern> pats_;
};

}  // namespace tl
