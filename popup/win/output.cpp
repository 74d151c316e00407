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

#include <ctime>
#include <utility>
#include <vector>

#include "platform/console/clipboard.h"
#include "platform/console/console.h"
#include "platform/console/keycodes.h"
#include "platform/console/record.h"
#include "platform/console/text.h"
#include "platform/kit/kit.h"
#include "popup/win/edit.h"
#include "popup/win/loop.h"
#include "popup/win/geometry.h"
#include "popup/win/links.h"
#include "popup/win/placeholder.h"
#include "popup/win/paging.h"
#include "popup/win/screen.h"
#include "popup/win/state.h"

namespace tl {

namespace {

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

constexpr size_t OUT_CLIP_MAX = 4096;

// What was entered for each name in this pop-up, offered again next time.
std::vector<std::pair<std::string, std::string>> out_answers;

std::string* out_answer(const std::string& name)
{
    for (auto& a : out_answers)
        if (a.first == name)
            return &a.second;
    return nullptr;
}

// The values of the built-ins, and where each other slot's field starts.
// The slots to ask for are added to `ask`.
void out_prefill(const PhTemplate& t, std::vector<std::string>* values, std::vector<size_t>* ask)
{
    std::string cwd, clip;
    bool have_cwd = false, have_clip = false, clip_ok = false;
    const std::time_t now = std::time(nullptr);
    for (size_t i = 0; i < t.slots.size(); ++i) {
        const PhSlot& s = t.slots[i];
        if (s.builtin == PhBuiltin::cwd && !have_cwd) {
            cwd = kit_foreground_cwd();
            have_cwd = true;
        }
        if (s.builtin == PhBuiltin::clipboard && !have_clip) {
            // -X0 keeps the clipboard out of the pop-up, as for Ctrl-V.
            clip_ok = st.windows_mode != 0 && clip_get(&clip, OUT_CLIP_MAX) == 0 && clip.size() <= OUT_CLIP_MAX;
            have_clip = true;
        }
        if (s.builtin != PhBuiltin::none && ph_builtin_value(s, now, cwd, clip, clip_ok, &(*values)[i]))
            continue;
        if (s.builtin == PhBuiltin::none) {
            const std::string* before = out_answer(s.name);
            (*values)[i] = before ? *before : s.def;
        }
        ask->push_back(i);
    }
}

// Asks for each slot in `ask` on the window's top row: Enter (or Down) goes
// on to the next, Up back to the one before, Esc abandons the entry (false).
// A value with a control character is refused with the two-tone signal and
// stays in the field to be edited.
bool out_ask(const PhTemplate& t, const std::vector<size_t>& ask, std::vector<std::string>* values)
{
    const int inner = st.w_right - st.w_left - 1;
    size_t k = 0;
    while (k < ask.size()) {
        const size_t i = ask[k];
        std::string name = u8_shown(t.slots[i].name);
        name.resize(u8_fit(name, std::max(1, inner / 2 - 2)));
        const std::string prompt = name + ": ";
        auto label = [&prompt] {
            window(st.w_left + 1, st.w_top, st.w_right - 1, st.w_top);
            textbackground(st.backc);
            textcolor(st.textc);
            clrscr();
            cputs(prompt.c_str());
            return EditPlace{st.w_left + 1 + u8_columns(prompt), st.w_top, st.w_right - 1};
        };
        EditOptions opt;
        opt.redraw = [&label] {
            popup_resized();
            return label();
        };
        const EditPlace at = label();
        std::string& v = (*values)[i];
        int r = edit_window(at.left, at.top, at.right, at.top, v, opt);
        if (r == ED_ESC)
            return false;
        if (r == 0 && edit_last_key() == KEY_UP) {
            if (k > 0)
                --k;
            continue;
        }
        if (!ph_value_ok(v)) {
            beep(2);
            continue;
        }
        if (std::string* a = out_answer(t.slots[i].name))
            *a = v;
        else
            out_answers.emplace_back(t.slots[i].name, v);
        ++k;
    }
    return true;
}

// Why Enter did nothing, on the window's top row.
void say_in_header(const char* why)
{
    textbackground(st.backc);
    textcolor(st.textc);
    const int right = std::max(st.w_left + 5, st.w_right - 14);
    window(st.w_left + 1, st.w_top, right, st.w_top);
    cprintf("%.*s", right - st.w_left, why);
    clreol();
    list_window();
    beep(2);
}

void say_too_long() { say_in_header("Entry too long"); }

}  // namespace

void output_new_popup() { out_answers.clear(); }

int get_text(int key)
{
    const int32_t before = st.W_start;
    if (st.selectc < 0) {
        st.W_start = backward(st.F_end);   // no bar: the last line of the file
    } else {
        // Below the last line forward stays at F_end: the empty line there.
        for (int i = 1; i < st.select; ++i)
            st.W_start = forward(st.W_start);
    }
    get_line(st.W_start);
    char* text = st.line_buf + record_split(st.line_buf).text_start;
    if (ph_is_link(text))
        return follow_link(text);
    if (st.selectc < 0)
        return 27;
    // A name alone (or a name whose TAB is missing) would close the window
    // and type nothing, as if it had worked.
    if (*text == '\0') {
        say_in_header("No text to type");
        return -1;
    }
    // Typed cut, an entry would be wrong in silence: the header says so and
    // nothing is typed or copied.
    if (line_too_long()) {
        say_too_long();
        return -1;
    }

    // The caret notation and the placeholders: the holes are asked for first.
    PhTemplate t = ph_parse(text);
    std::vector<std::string> values(t.slots.size());
    std::vector<size_t> ask;
    out_prefill(t, &values, &ask);
    if (!ask.empty()) {
        bool done = out_ask(t, ask, &values);
        create_window();
        if (!done) {
            st.W_start = before;
            refresh_window();
            return -1;
        }
    }
    std::string finished;
    const size_t room = sizeof st.line_buf - 1 - static_cast<size_t>(text - st.line_buf);
    if (ph_fill(t, values, room, &finished) != 0) {
        st.W_start = before;
        refresh_window();
        say_too_long();
        return -1;
    }
    std::memcpy(text, finished.c_str(), finished.size() + 1);
    const std::string typed = u8_clean(text);
    if (st.windows_mode == 1 || key == 26) {
        put_winclip(typed.c_str());
        return 1;
    }
    // A line that now ends in a caret leaves the window on the screen; a
    // caret that ends a value is only typed.
    size_t n = std::strlen(st.line_buf);
    const bool own_end = t.pieces.empty() || t.pieces.back().slot < 0;
    if (n > 0 && st.line_buf[n - 1] == '^' && own_end)
        st.AltX = 1;
    // Typed first: the typing goes on while a clipboard tool starts.
    TSSTUFFKEYBOARD(st.idnum, typed.data(), static_cast<uint16_t>(typed.size()), OUT_STUFF_CHARS);
    put_winclip(typed.c_str());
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
