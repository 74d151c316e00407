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
#include "platform/console/text.h"

namespace tl::html {

namespace {

// A control character in an attribute (an address): its bytes
// percent-encoded, as an address would carry them.
std::string controls_encoded(const std::string& s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        const bool c1 = c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(s[i + 1]) < 0xA0;
        if (c < 0x20 || c == 0x7F || c1) {
            for (size_t k = 0; k < (c1 ? 2u : 1u); ++k) {
                const auto b = static_cast<unsigned char>(s[i + k]);
                out += '%';
                out += hex[b >> 4];
                out += hex[b & 15];
            }
            i += c1 ? 1 : 0;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Pages are UTF-8: a byte that is not is written as the character of its
// PC glyph. A control character (C0 but TAB, DEL, C1) is never written as
// it is, where a browser would take it raw or a terminal showing the page
// would act on it: in text it is shown as the messages show it (^[,
// \xC2\x9B), in an attribute percent-encoded. Then the markup characters
// are escaped.
// clang-format off
std::string escaped(std::string_view raw, bool attr)
{
    const std::string s = attr ? controls_encoded(u8_clean(raw)) : visible(raw);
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
// clang-format on

size_t file_name_at(std::string_view path)
{
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

}  // namespace

// A TAB is kept: HTML takes it as a blank, and it moves nothing on a
// terminal.
std::string visible(std::string_view raw)
{
    const std::string s = u8_clean(raw);
    std::string out;
    for (size_t at = 0;;) {
        const size_t tab = s.find('\t', at);
        out += u8_shown(std::string_view(s).substr(at, tab == std::string::npos ? tab : tab - at));
        if (tab == std::string::npos)
            return out;
        out += '\t';
        at = tab + 1;
    }
}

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
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
            c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Control characters from a data file or a path never reach the terminal as
// they are: the text model's form for messages (^[, \xC2\x9B).
std::string shown(std::string_view s) { return u8_shown(s); }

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

std::string continuation_name(const std::string& dir, const std::string& base, int seq, const std::string& ext)
{
    char num[16];
    std::snprintf(num, sizeof num, "%3.3d", seq);
    return dir + base.substr(0, 5) + num + ext;
}

}  // namespace tl::html
