// Entry output: what Enter and Ctrl-Z do with the chosen entry, the caret
// notation of the texts, and the clipboard as the pop-up sees it.
#include "popup/win/output.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/clipboard.h"

namespace tl {

int get_text(int) { return 27; }

void convert_ctrls(char* text)
{
    char* out = text;
    const char* in = text;
    while (*in) {
        if (*in != '^') {
            *out++ = *in++;
            continue;
        }
        if (in[1] == '\0')
            break;   // a caret at the very end is dropped
        char c = in[1] == '^' ? '^' : static_cast<char>(in[1] & 0x1F);
        if (c == '\0')
            break;   // caret-@, caret-` and caret-blank end the text
        *out++ = c;
        in += 2;
    }
    *out = '\0';
}

int put_winclip(const char* text) { return clip_put(text, std::strlen(text)) == 0 ? 0 : -1; }

int get_winclip(char* buffer, unsigned max)
{
    // Larger texts are refused, as 64 KiB and more always were.
    size_t limit = std::min<size_t>(max, 65535);
    std::string text;
    int r = clip_get(&text, limit);
    if (r != 0)
        return r == -1 ? -1 : -2;
    if (text.size() > limit)
        return -3;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    // The first byte is taken whatever it is; from the second on, a control
    // character or any byte of 128 and above ends the text.
    size_t n = std::strlen(buffer);
    for (size_t i = 1; i <= n; ++i)
        if (static_cast<signed char>(buffer[i]) < 32)
            buffer[i] = '\0';
    return 0;
}

}  // namespace tl
