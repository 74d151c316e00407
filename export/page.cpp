// The pages: their names, their header and footer, and the forms in which
// text reaches a page or the console.
//
// The first page is named by the user or after the input; continuation pages
// are named directory + base + three-digit number + extension, from parts
// taken once from the first page's name, and live in its directory. Links
// between pages name the file only, so they resolve beside the page that
// holds them wherever the chain is opened from.
#include <algorithm>
#include <cstdio>
#include <string>

#include "export/settings.h"
#include "export/tl2html.h"

namespace tl::html {

namespace {

std::string escaped(std::string_view s, bool attr)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
            if (attr) {
                out += "&quot;";
                break;
            }
            [[fallthrough]];
        default: out += c;
        }
    }
    return out;
}

size_t file_name_at(std::string_view path)
{
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

}  // namespace

std::string html_text(std::string_view s) { return escaped(s, false); }
std::string html_attr(std::string_view s) { return escaped(s, true); }

// The links between pages are unquoted attribute values: the file name is
// percent-encoded so that nothing in it can end the value or read as a
// scheme, query or fragment.
std::string page_href(std::string_view page_path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : page_path.substr(file_name_at(page_path))) {
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '.' || c == '-' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Bytes in a valid UTF-8 character that starts at s[i], else 0.
static size_t utf8_length(std::string_view s, size_t i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xF0 && c < 0xF5 ? 4 : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 0;
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 >= 0x90))
        return 0;
    return n;
}

// Control characters from a data file or a path never reach the terminal as
// they are: C0 controls and DEL in caret notation, C1 controls and bytes that
// are not UTF-8 as \x and their bytes.
std::string shown(std::string_view s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = utf8_length(s, i);
        const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0;
        if (n == 0 || c1) {
            for (size_t k = i; k < i + std::max<size_t>(n, 1); ++k) {
                const auto b = static_cast<unsigned char>(s[k]);
                out += "\\x";
                out += hex[b >> 4];
                out += hex[b & 15];
            }
            i += std::max<size_t>(n, 1);
            continue;
        }
        if (c < 32) {
            out += '^';
            out += static_cast<char>(c + '@');
        } else if (c == 127) {
            out += "^?";
        } else {
            out.append(s.substr(i, n));
        }
        i += n;
    }
    return out;
}

// The input's path up to the first "." of its file name, with ".htm". Dots
// that begin the file name belong to the name, so ".notes.dat" gives
// ".notes.htm", not ".htm".
std::string default_page(std::string_view input)
{
    size_t i = file_name_at(input);
    while (i < input.size() && input[i] == '.')
        ++i;
    size_t dot = input.find('.', i);
    return std::string(input.substr(0, dot)) + ".htm";
}

void page_parts(std::string_view first, std::string& dir, std::string& base, std::string& ext)
{
    const size_t fn = file_name_at(first);
    const size_t dot = first.rfind('.');
    if (dot != std::string_view::npos && dot >= fn)
        ext = std::string(first.substr(dot, 4));
    else
        ext = ".htm";

    size_t from = 0;
    if (fn > 0) {
        dir = std::string(first.substr(0, fn - 1));
        from = fn - 1;
    } else {
        dir.clear();
    }
    base = std::string(first.substr(from, 5));
    for (size_t i = 1; i < base.size(); ++i) {
        bool stop = base[i] == '.' || base[i] == ' ';
        bool after_other = base[i - 1] != '.' && base[i - 1] != ' ';
        if (stop && after_other) {
            base.resize(i);
            break;
        }
    }
}

std::string continuation_name(const std::string& dir, const std::string& base, int seq,
                              const std::string& ext)
{
    char num[16];
    std::snprintf(num, sizeof num, "%3.3d", seq);
    return dir + base.substr(0, 5) + num + ext;
}

}  // namespace tl::html
