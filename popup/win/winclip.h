// The clipboard as the pop-up sees it.
#pragma once

namespace tl {

enum class WinClip {
    ok,
    none,       // no clipboard to reach (or, putting, every one failed)
    failed,     // a clipboard is there, but reading it failed or it is empty
    too_large,  // more than 65535 bytes, or than the caller's buffer: refused whole
};

// The entry's text on the clipboard, its CRs as LF line ends.
WinClip put_winclip(const char* text);

// The clipboard's text into buffer (max bytes and a NUL): the first
// character whatever it is, then up to the first control character, every
// character whole and UTF-8.
WinClip get_winclip(char* buffer, unsigned max);

}  // namespace tl
