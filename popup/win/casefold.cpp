// The comparisons letter by letter. The line finders keep an upper-case
// step of their own, inlined into their loops; this one is for whole lines.
#include "popup/win/casefold.h"

#include <string>

#include "platform/console/text.h"

namespace tl {

namespace {

char cf_ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The upper case of the character at s[*i]; *i moves past it.
char32_t cf_upper_at(std::string_view s, size_t* i)
{
    auto b = static_cast<unsigned char>(s[*i]);
    if (b < 0x80) {
        ++*i;
        return static_cast<char32_t>(cf_ascii_upper(static_cast<char>(b)));
    }
    U8Char c = u8_next(s, *i);
    *i += static_cast<size_t>(c.len);
    return u8_upper(c.cp);
}

std::u32string cf_upper_cps(std::string_view s)
{
    std::u32string out;
    for (size_t i = 0; i < s.size();)
        out += cf_upper_at(s, &i);
    return out;
}

}  // namespace

bool sorts_at_or_before(std::string_view text, std::string_view line)
{
    size_t i = 0, j = 0;
    while (i < text.size()) {
        if (j >= line.size())
            return false;
        char32_t a = cf_upper_at(text, &i);
        char32_t b = cf_upper_at(line, &j);
        if (a != b)
            return a < b;
    }
    return true;
}

bool holds_text(std::string_view line, std::string_view text)
{
    if (text.empty())
        return true;
    std::u32string l = cf_upper_cps(line);
    std::u32string t = cf_upper_cps(text);
    return l.find(t) != std::u32string::npos;
}

}  // namespace tl
