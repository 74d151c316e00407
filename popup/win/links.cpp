/*
 * Turns a link entry's text into a path and up to seven 16-bit numbers, and separately builds the
 * file name to open from such a path. Parsing copies no text: the path is a view, so the entry's
 * text must outlive the Link. Resolving writes to the caller's buffer only once the result is
 * known to fit.
 */
#include "popup/win/links.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace tl {

int16_t link_number(std::string_view piece)
{
    size_t i = 0;
    while (i < piece.size() && (piece[i] == ' ' || (piece[i] >= '\t' && piece[i] <= '\r')))
        ++i;
    bool neg = false;
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-'))
        neg = piece[i++] == '-';
    // Unsigned arithmetic wraps, so any length of digits keeps exactly the
    // low 16 bits of the number written.
    uint16_t v = 0;
    // "70000" wraps to 4464 and "65535" is returned as -1.
    for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i)
        v = static_cast<uint16_t>(v * 10u + static_cast<unsigned>(piece[i] - '0'));
    if (neg)
        v = static_cast<uint16_t>(0u - v);
    return static_cast<int16_t>(v);
}

Link link_parse(const char* text)
{
    Link l;
    std::string_view t(text);
    if (!t.empty() && t[0] == '{')
        t.remove_prefix(1);
    size_t end = t.find_first_of(",}");
    l.path = t.substr(0, end);
    if (end == std::string_view::npos)
        return l;
    // The rest begins at the separator itself, so its first piece is empty and skipped: "{a,5,,7}"
    // gives 5 and 7 with count 2.
    std::string_view rest = t.substr(end);
    while (!rest.empty() && l.count < 7) {
        size_t sep = rest.find_first_of(",}");
        std::string_view piece = rest.substr(0, sep);
        if (!piece.empty())
            l.values[l.count++] = link_number(piece);
        if (sep == std::string_view::npos)
            break;
        rest.remove_prefix(sep + 1);
    }
    return l;
}

int link_resolve(std::string_view path, const char* holder, char* out, size_t size)
{
    if (path.empty())
        return -1;
    std::string_view dir;
    // Declared out here because dir views its characters until the copy below.
    std::string home;
    if (path.substr(0, 2) == "~/") {
        // The home directory, as the file prompt takes it.
        const char* h = std::getenv("HOME");
        if (!h || h[0] != '/')
            return -1;
        home = std::string(h) + "/";
        dir = home;
        path.remove_prefix(2);
    } else if (path[0] != '/' && holder) {
        std::string_view h(holder);
        size_t slash = h.rfind('/');
        if (slash != std::string_view::npos)
            dir = h.substr(0, slash + 1);
    }
    // Equality fails too, as the NUL needs a byte: 5 + 4 characters need size 10.
    if (dir.size() + path.size() >= size)
        return -1;
    if (!dir.empty())
        std::memcpy(out, dir.data(), dir.size());
    std::memcpy(out + dir.size(), path.data(), path.size());
    out[dir.size() + path.size()] = '\0';
    return 0;
}

}  // namespace tl
