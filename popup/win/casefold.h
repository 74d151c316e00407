// Case-blind comparisons, as type-ahead and search make them: case is
// ignored for every letter that has an upper-case form; order is by code
// point. The line finders (linescan.h) decide as these do, faster. Defined
// here, inline: the finders' callers test every candidate line with them.
#pragma once

#include <string>
#include <string_view>

#include "platform/console/text.h"

namespace tl {

namespace casefold_detail {

// The upper case of the character at s[*i]; *i moves past it.
inline char32_t upper_at(std::string_view s, size_t* i)
{
    auto b = static_cast<unsigned char>(s[*i]);
    if (b < 0x80) {
        ++*i;
        return (b >= 'a' && b <= 'z') ? static_cast<char32_t>(b - 'a' + 'A') : static_cast<char32_t>(b);
    }
    U8Char c = u8_next(s, *i);
    *i += static_cast<size_t>(c.len);
    return u8_upper(c.cp);
}

inline std::u32string upper_cps(std::string_view s)
{
    std::u32string out;
    for (size_t i = 0; i < s.size();)
        out += upper_at(s, &i);
    return out;
}

}  // namespace casefold_detail

// True when `text` sorts at or before `line` (a prefix sorts before).
[[nodiscard]] inline bool sorts_at_or_before(std::string_view text, std::string_view line)
{
    size_t i = 0, j = 0;
    while (i < text.size()) {
        if (j >= line.size())
            return false;
        char32_t a = casefold_detail::upper_at(text, &i);
        char32_t b = casefold_detail::upper_at(line, &j);
        if (a != b)
            return a < b;
    }
    return true;
}

// True when `line` holds `text`.
[[nodiscard]] inline bool holds_text(std::string_view line, std::string_view text)
{
    if (text.empty())
        return true;
    return casefold_detail::upper_cps(line).find(casefold_detail::upper_cps(text)) != std::u32string::npos;
}

}  // namespace tl
