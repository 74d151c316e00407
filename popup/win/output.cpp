// Entry output: what Enter and Ctrl-Z do with the chosen entry, the caret
// notation of the texts, and the clipboard as the pop-up sees it.
//
// The chosen line is read into line_buf and its text (from display column
// 31) is translated there in place, so that line_buf afterwards holds the
// line as it was used. What is typed and put on the clipboard is that text
// as UTF-8: a byte that is not UTF-8 goes as the character the window shows
// for it. The kit copies it at once.
#include "popup/win/output.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/console/clipboard.h"
#include "platform/console/console.h"
#include "platform/console/text.h"
#include "platform/kit/kit.h"
#include "popup/win/geometry.h"
#include "popup/win/links.h"
#include "popup/win/paging.h"
#include "popup/win/screen.h"
#include "popup/win/state.h"

namespace tl {

namespace {

constexpr int OUT_NAME_COLS = 30;
constexpr uint16_t OUT_STUFF_CHARS = 0xF000;   // one character per byte, one key per tick

struct SavedWindow {
    char fname[sizeof st.fname];
    int16_t w_left, w_top, w_right, w_bottom, textc, backc, selectc;
};

void save_window(SavedWindow* s)
{
    std::memcpy(s->fname, st.fname, sizeof st.fname);
    s->w_left = st.w_left, s->w_top = st.w_top, s->w_right = st.w_right, s->w_bottom = st.w_bottom;
    s->textc = st.textc, s->backc = st.backc, s->selectc = st.selectc;
}

void restore_window(const SavedWindow& s)
{
    std::memcpy(st.fname, s.fname, sizeof st.fname);
    st.w_left = s.w_left, st.w_top = s.w_top, st.w_right = s.w_right, st.w_bottom = s.w_bottom;
    st.textc = s.textc, st.backc = s.backc, st.selectc = s.selectc;
}

// Draws the window in the current geometry and colours over the restored
// screen and opens fname (or, with fname empty, `other`) into it.
std::FILE* show_file(const char* other)
{
    Screen(0);
    create_window();
    st.scrf = open_file(st.fname[0] ? st.fname : other);
    refresh_window();
    return st.scrf;
}

// A link entry's text: open the file it names in the window it gives.
int follow_link(const char* text)
{
    Link l = link_parse(text);
    // A relative path belongs to the file that holds the link; in the help
    // view, where fname is empty, that is the help file.
    const char* holder = st.fname[0] ? st.fname : st.help_file;
    char path[sizeof st.fname];
    struct stat sb{};
    if (link_resolve(l.path, holder, path, sizeof path) != 0 || stat(path, &sb) != 0) {
        beep(2);
        return -1;
    }

    SavedWindow before;
    save_window(&before);
    std::memcpy(st.fname, path, std::strlen(path) + 1);
    apply_window_fields(l.values, l.count);
    if (show_file(""))
        return 0;
    // It exists but is no data file (a directory, no permission): open_file
    // has sounded its tone. Going back to the file and window the link came
    // from keeps every later pop-up working, as a failed file prompt does.
    restore_window(before);
    show_file(st.help_file);
    return 0;
}

void say_too_long()
{
    textbackground(st.backc);
    textcolor(st.textc);
    const int right = std::max(st.w_left + 5, st.w_right - 14);
    window(st.w_left + 1, st.w_top, right, st.w_top);
    cprintf("%.*s", right - st.w_left, "Entry too long");
    clreol();
    list_window();
    beep(2);
}

}  // namespace

int get_text(int key)
{
    if (st.selectc < 0) {
        st.W_start = backward(st.F_end);   // no bar: the last line of the file
    } else {
        // Below the last line forward stays at F_end: the empty line there.
        for (int i = 1; i < st.select; ++i)
            st.W_start = forward(st.W_start);
    }
    get_line(st.W_start);
    char* text = st.line_buf + u8_skip_columns(st.line_buf, OUT_NAME_COLS);
    if (text[0] == '{')
        return follow_link(text);
    if (st.selectc < 0)
        return 27;
    // Typed cut, an entry would be wrong in silence: the header says so and
    // nothing is typed or copied.
    if (line_too_long()) {
        say_too_long();
        return -1;
    }

    convert_ctrls(text);
    const std::string typed = u8_clean(text);
    put_winclip(typed.c_str());
    if (st.windows_mode == 1 || key == 26)
        return 1;
    // A line that now ends in a caret leaves the window on the screen.
    size_t n = std::strlen(st.line_buf);
    if (n > 0 && st.line_buf[n - 1] == '^')
        st.AltX = 1;
    TSSTUFFKEYBOARD(st.idnum, typed.data(), static_cast<uint16_t>(typed.size()), OUT_STUFF_CHARS);
    return 27;
}

// A caret takes the whole character after it: for a character beyond
// ASCII the low five bits of its code point, for a byte that is not UTF-8
// those of the byte, as on the PC; no part of a character is left behind.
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
        U8Char next = u8_next(std::string_view(in + 1), 0);
        uint32_t code = next.legacy ? static_cast<unsigned char>(in[1]) : next.cp;
        char c = code == '^' ? '^' : static_cast<char>(code & 0x1F);
        if (c == '\0')
            break;   // caret-@, caret-` and caret-blank end the text
        *out++ = c;
        in += 1 + next.len;
    }
    *out = '\0';
}

// The entry types Enter as a carriage return; a text on a Unix clipboard
// ends its lines with LF, and a CR LF pair is one line end.
int put_winclip(const char* text)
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
    return clip_put(lines.data(), lines.size()) == 0 ? 0 : -1;
}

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
    return 0;
}

}  // namespace tl
