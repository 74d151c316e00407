// The clipboard as the pop-up sees it: what an entry puts there, and what
// Ctrl-V in a field takes from it.
#include "popup/win/winclip.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/console/clipboard.h"
#include "platform/console/text.h"

namespace tl {

// The entry types Enter as a carriage return; a text on a Unix clipboard
// ends its lines with LF, and a CR LF pair is one line end.
WinClip put_winclip(const char* text)
{
    std::string lines;
    for (const char* p = text; *p; ++p) {
        if (*p == '\r') {
            if (p[1] != '\n')
                lines += '\n';
            continue;
        }
        lines += *p;
    }
    return clip_put(lines.data(), lines.size()) == 0 ? WinClip::ok : WinClip::none;
}

WinClip get_winclip(char* buffer, unsigned max)
{
    // Larger texts are refused, as 64 KiB and more always were.
    size_t limit = std::min<size_t>(max, 65535);
    std::string text;
    int r = clip_get(&text, limit);
    if (r != 0)
        return r == -1 ? WinClip::none : WinClip::failed;
    if (text.size() > limit)
        return WinClip::too_large;
    text.resize(std::strlen(text.c_str()));
    // The first character is taken whatever it is; from the second on, a
    // control character (C0 or C1) ends the text. The clipboard is UTF-8:
    // every other character stays whole.
    size_t end = text.empty() ? 0 : static_cast<size_t>(u8_next(text, 0).len);
    while (end < text.size()) {
        U8Char c = u8_next(text, end);
        if (!c.legacy && (c.cp < 0x20 || (c.cp >= 0x80 && c.cp < 0xA0)))
            break;
        end += static_cast<size_t>(c.len);
    }
    // A byte that is not UTF-8 becomes its glyph, as everywhere; should the
    // text then outgrow the buffer, it ends after the last whole character
    // that fits.
    std::string clean = u8_clean(std::string_view(text).substr(0, end));
    clean.resize(u8_fit_bytes(clean, limit));
    std::memcpy(buffer, clean.data(), clean.size());
    buffer[clean.size()] = '\0';
    return WinClip::ok;
}

}  // namespace tl
