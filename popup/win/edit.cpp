// The text is a row of cells, each one character (with any combining marks
// that follow it) kept as its UTF-8 bytes, so a legacy byte comes back out
// as it went in. The text is exactly what was typed: blanks at its end are
// text when typed, and the field's empty columns are no part of it. It may
// be longer than the field, which then shows a part of it that holds the
// cursor, with a mark at each edge where more of it lies beyond.
//
// Grab mode moves a second cursor over the screen above the entry form (all
// rows but the last three: 1-22 of 25) and copies from what the console shows there: the pop-up's own
// window in the prompts, the screen of the program underneath in the form.
// Its place and the insert toggle outlive the call and the pop-up.
#include "popup/win/edit.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/cp437.h"
#include "platform/console/keyboard.h"
#include "platform/console/keycodes.h"
#include "platform/console/text.h"
#include "popup/win/winclip.h"
#include "popup/win/screen.h"

namespace tl {

namespace {

// Tab without its scan code, as typed text gives it.
constexpr uint16_t ED_BARE_TAB = 0x0009;
constexpr int ED_CTRL_C = 3;

// The rows above the entry form, which stands on the screen's last three.
int ed_grab_rows() { return std::max(1, con.rows - 3); }

using Cell = std::string;

void (*ed_key_hook)() = nullptr;
uint16_t ed_last_key = 0;

struct Field {
    std::vector<Cell> cells;  // the text
    int w = 0;                // columns of the field; its window has one more
    size_t pos = 0;           // cursor, as a cell index (cells.size(): after the text)
    size_t view = 0;          // the first cell shown
    EditOptions lim;
    // The text's last cell is the blank that closed a grabbed word: it keeps
    // the next word apart, but is no text of the user's unless more follows.
    bool soft_blank = false;
    int textc = 0, backc = 0;  // the window's colours: the field's text on its background
};

int ed_cell_width(const Cell& c) { return std::max(1, u8_width(u8_next(c, 0).cp)); }

int ed_cols(const std::vector<Cell>& cells, size_t from, size_t upto)
{
    int col = 0;
    for (size_t i = from; i < upto && i < cells.size(); ++i)
        col += ed_cell_width(cells[i]);
    return col;
}

bool ed_blank(const Cell& c) { return c == " "; }

bool ed_fits(const std::vector<Cell>& cells, const EditOptions& lim)
{
    size_t bytes = 0;
    for (const Cell& c : cells)
        bytes += c.size();
    if (bytes > lim.max_bytes)
        return false;
    return lim.max_cols <= 0 || ed_cols(cells, 0, cells.size()) <= lim.max_cols;
}

// The characters of a text, each with the combining marks after it.
std::vector<Cell> ed_split(std::string_view s)
{
    std::vector<Cell> out;
    for (size_t i = 0; i < s.size();) {
        U8Char c = u8_next(s, i);
        std::string_view bytes = s.substr(i, static_cast<size_t>(c.len));
        if (u8_width(c.cp) == 0 && !c.legacy && !out.empty())
            out.back().append(bytes);
        else
            out.emplace_back(bytes);
        i += static_cast<size_t>(c.len);
    }
    return out;
}

void ed_load(Field& f, std::string_view text)
{
    f.cells = ed_split(text);
    while (!f.cells.empty() && !ed_fits(f.cells, f.lim))
        f.cells.pop_back();
    f.pos = 0;
    f.view = 0;
}

std::string ed_text(const Field& f)
{
    std::string s;
    for (const Cell& c : f.cells)
        s += c;
    return s;
}

// The text is changed to `next` if it stays within the limits; else it is
// refused with the two-tone signal and nothing changes.
bool ed_change(Field& f, std::vector<Cell> next)
{
    if (!ed_fits(next, f.lim)) {
        beep(Tone::refused);
        return false;
    }
    f.cells = std::move(next);
    f.soft_blank = false;
    return true;
}

void ed_type(Field& f, const Cell& c, bool ins)
{
    std::vector<Cell> next = f.cells;
    if (u8_width(u8_next(c, 0).cp) == 0) {
        // A combining mark joins the character before the cursor.
        if (f.pos == 0)
            return;
        next[f.pos - 1] += c;
        ed_change(f, std::move(next));
        return;
    }
    if (ins || f.pos == next.size())
        next.insert(next.begin() + static_cast<ptrdiff_t>(f.pos), c);
    else
        next[f.pos] = c;
    if (ed_change(f, std::move(next)))
        ++f.pos;
}

void ed_delete(Field& f)
{
    if (f.pos >= f.cells.size())
        return;
    f.cells.erase(f.cells.begin() + static_cast<ptrdiff_t>(f.pos));
    f.soft_blank = false;
}

// Overwrites from the cursor with the first n characters of `capture`
// (fewer when the text would outgrow its limits, with the two-tone signal)
// and puts the cursor after them. `keep_last`: the capture's last
// character is a grabbed word's closing blank, and the cell it falls on
// keeps what it holds (a blank after the text's end), so that words
// grabbed one after the other come out one blank apart.
void ed_paste(Field& f, const std::vector<Cell>& capture, bool keep_last)
{
    if (capture.empty()) {
        // Nothing captured: the text ends at the cursor.
        f.cells.resize(f.pos);
        f.soft_blank = false;
        return;
    }
    for (size_t n = capture.size(); n > 0; --n) {
        std::vector<Cell> next = f.cells;
        size_t copy = keep_last ? n - 1 : n;
        for (size_t i = 0; i < copy; ++i) {
            if (f.pos + i < next.size())
                next[f.pos + i] = capture[i];
            else
                next.push_back(capture[i]);
        }
        bool soft = keep_last && f.pos + n > next.size();
        if (soft)
            next.emplace_back(" ");
        if (ed_fits(next, f.lim)) {
            if (n < capture.size())
                beep(Tone::refused);
            f.cells = std::move(next);
            f.pos += n;
            f.soft_blank = soft;
            return;
        }
    }
    beep(Tone::refused);
}

// The part of the text the field shows: the cursor in it, not on a mark.
// The field's last column is for the cursor after the text or for the mark
// that says more follows; a first cell past the text's start leaves the
// first column to the mark that says so.
bool ed_cursor_shown(const Field& f, size_t view)
{
    int at = (view > 0 ? 1 : 0) + ed_cols(f.cells, view, f.pos);
    return f.pos < f.cells.size() ? at + ed_cell_width(f.cells[f.pos]) <= f.w : at <= f.w;
}

bool ed_rest_shown(const Field& f, size_t view)
{
    return (view > 0 ? 1 : 0) + ed_cols(f.cells, view, f.cells.size()) <= f.w;
}

void ed_scroll(Field& f)
{
    f.view = std::min(f.view, f.pos);
    while (f.view < f.pos && !ed_cursor_shown(f, f.view))
        ++f.view;
    // Room on the right after a deletion: the text comes back from the left.
    while (f.view > 0 && ed_rest_shown(f, f.view - 1) && ed_cursor_shown(f, f.view - 1))
        --f.view;
}

void ed_mark(const Field& f, int col, int top, char32_t ch)
{
    ConCell c;
    c.ch = ch;
    // The field's colours the other way round: no character of the text.
    c.attr = static_cast<uint8_t>(((f.textc & 7) << 4) | (f.backc & 0x0F));
    puttext(col, top, col, top, &c);
}

// Draws the field (its window is the console's) and puts the cursor.
void ed_draw(const Field& f)
{
    const int left = con.left, top = con.top;
    gotoxy(1, 1);
    clreol();
    size_t end = f.view;
    int used = f.view > 0 ? 1 : 0;
    const bool more = !ed_rest_shown(f, f.view);
    std::string shown;
    while (end < f.cells.size() && used + ed_cell_width(f.cells[end]) <= f.w) {
        used += ed_cell_width(f.cells[end]);
        shown += f.cells[end++];
    }
    gotoxy(f.view > 0 ? 2 : 1, 1);
    cputs(shown.c_str());
    if (f.view > 0)
        ed_mark(f, left, top, U'<');
    if (more)
        ed_mark(f, left + f.w, top, U'>');
    gotoxy((f.view > 0 ? 1 : 0) + ed_cols(f.cells, f.view, f.pos) + 1, 1);
}

// What the console shows at a screen cell, as one character of the field,
// with its combining marks; the second half of a wide character is the
// character itself. U+0000, an empty cell, shows as a blank.
Cell ed_screen_cell(int col, int row)
{
    const ConCell* cell = &con.cells[row - 1][col - 1];
    if (cell->ch == CON_RIGHT_HALF && col > 1)
        --cell;
    uint32_t cp = cell->ch;
    if (cp == 0 || cp == CON_RIGHT_HALF)
        cp = ' ';
    Cell c;
    u8_append(c, cp);
    for (char32_t m : con_marks(*cell))
        if (m)
            u8_append(c, m);
    return c;
}

bool ed_screen_blank(int col, int row) { return ed_screen_cell(col, row) == " "; }

// A key in grab mode. Gives the character to act on as if typed in the
// field (a copied character, a key's own character), or -1 for nothing;
// a copied character is put in *copied.
int32_t ed_grab_key(EditKeep& k, std::vector<Cell>& capture, Cell* copied)
{
    window(1, 1, con.cols, ed_grab_rows());
    // A place kept from a larger screen is brought onto this one.
    k.grab_col = std::clamp(k.grab_col, 1, con.cols);
    k.grab_row = std::clamp(k.grab_row, 1, ed_grab_rows());
    cursor(CursorShape::block);
    gotoxy(k.grab_col, k.grab_row);
    if (ed_key_hook)
        ed_key_hook();
    uint16_t code = bioskey(0);
    int32_t ch = -1;
    int& col = k.grab_col;
    int& row = k.grab_row;
    switch (code) {
    case KEY_ESC:
    case ED_BARE_TAB:
        ch = 9;  // leaves grab mode
        break;
    case KEY_CTRL_ENTER:
        capture.clear();
        while (col < con.cols) {
            if (con.cells[row - 1][col - 1].ch == CON_RIGHT_HALF && col > 1) {
                ++col;  // taken with its first half
                continue;
            }
            Cell c = ed_screen_cell(col, row);
            capture.push_back(c);
            ++col;
            if (ed_blank(c))
                break;
        }
        ch = 10;
        break;
    case KEY_ENTER:
        *copied = ed_screen_cell(col, row);
        ch = static_cast<int32_t>(u8_next(*copied, 0).cp);
        col = std::min(col + 1, con.cols);
        break;
    case KEY_HOME: {
        int c = 1;
        while (c < con.cols && ed_screen_blank(c, row))
            ++c;
        if (c == con.cols && ed_screen_blank(c, row))
            c = 1;
        if (c == col)
            col = 1, row = 1;
        else
            col = c;
        break;
    }
    case KEY_END: {
        int c = con.cols;
        while (c > 1 && ed_screen_blank(c, row))
            --c;
        if (c == 1 && ed_screen_blank(c, row))
            c = con.cols;
        if (c == col)
            col = con.cols, row = ed_grab_rows();
        else
            col = c;
        break;
    }
    case KEY_UP:
        row = std::max(row - 1, 1);
        break;
    case KEY_DOWN:
        row = std::min(row + 1, ed_grab_rows());
        break;
    case KEY_LEFT:
        col = std::max(col - 1, 1);
        break;
    case KEY_RIGHT:
        col = std::min(col + 1, con.cols);
        break;
    default:
        ch = key_char(code);
        break;
    }
    return ch;
}

}  // namespace

int32_t key_char(uint16_t code)
{
    // A character beyond ASCII is one key; its character comes beside it.
    if (code == KIN_CHAR)
        return static_cast<int32_t>(kbd_char());
    uint8_t low = code & 0xFF;
    if (low >= 0x80)
        return -1;
    return low;
}

void edit_set_key_hook(void (*hook)()) { ed_key_hook = hook; }

uint16_t edit_last_key() { return ed_last_key; }

EditEnd edit_window(Popup& p, int left, int top, int right, int bottom, std::string& text, const EditOptions& opt)
{
    (void)bottom;
    Field f;
    f.w = std::max(0, right - left);
    f.lim = opt;
    f.textc = p.win.textc;
    f.backc = p.win.backc;
    if (f.w == 0)
        f.lim.max_bytes = 0;  // no room to show anything: nothing is taken
    ed_load(f, text);
    if (opt.cursor)
        f.pos = std::min(*opt.cursor, f.cells.size());
    window(left, top, right, top);
    textcolor(p.win.textc);
    textbackground(p.win.backc);
    clrscr();

    bool grab = false;
    uint16_t last = 0;
    std::vector<Cell> capture;
    int32_t ch = 0;
    bool taken = false;
    for (;;) {
        ed_scroll(f);
        ed_draw(f);
        Cell typed;
        if (grab) {
            ch = ed_grab_key(p.edit, capture, &typed);
            window(left, top, right, top);
        }
        cursor(p.edit.ins_mode ? CursorShape::block : CursorShape::underline);
        gotoxy((f.view > 0 ? 1 : 0) + ed_cols(f.cells, f.view, f.pos) + 1, 1);
        if (!grab) {
            if (ed_key_hook)
                ed_key_hook();
            last = opt.redraw ? kbd_key_or_resize() : bioskey(0);
            if (last == KBD_RESIZE) {
                // The caller's screen is drawn anew at the new size, this
                // field on it, and the editing goes on with what was typed.
                EditPlace at = opt.redraw();
                left = at.left, top = at.top, right = at.right;
                f.w = std::max(0, right - left);
                window(left, top, right, top);
                textcolor(p.win.textc);
                textbackground(p.win.backc);
                clrscr();
                continue;
            }
            if (opt.take && opt.take(last)) {
                taken = true;
                break;
            }
            ch = key_char(last);
            if (ch == ED_CTRL_C)
                ch = 27;
        }
        const std::string was = opt.changed ? ed_text(f) : std::string();

        switch (ch) {
        case 0:
            switch (last) {
            case KEY_HOME:
                f.pos = 0;
                break;
            case KEY_LEFT:
                if (f.pos > 0)
                    --f.pos;
                break;
            case KEY_RIGHT:
                f.pos = std::min(f.pos + 1, f.cells.size());
                break;
            case KEY_END:
                f.pos = f.cells.size();
                break;
            case KEY_INS:
                p.edit.ins_mode = !p.edit.ins_mode;
                break;
            case KEY_DEL:
                ed_delete(f);
                break;
            default:
                break;
            }
            break;
        case 8:
            if (f.pos > 0) {
                --f.pos;
                ed_delete(f);
            }
            break;
        case 9:
            grab = !grab;
            break;
        case 10:
            ed_paste(f, capture, true);
            break;
        case 13:
        case 27:
        case -1:
            break;
        case 22: {
            std::vector<char> clip(EDIT_MAX_BYTES + 1);
            if (p.opt.windows_mode == 0 || get_winclip(clip.data(), EDIT_MAX_BYTES) != WinClip::ok) {
                beep(Tone::refused);
                break;
            }
            // A text that begins with its line end has nothing before it.
            if (static_cast<unsigned char>(clip[0]) < 32)
                clip[0] = '\0';
            if (clip[0])
                ed_paste(f, ed_split(clip.data()), false);
            break;
        }
        case 25:
            f.cells.clear();
            f.soft_blank = false;
            f.pos = 0;
            break;
        default:
            if (typed.empty())
                u8_append(typed, static_cast<char32_t>(ch));
            ed_type(f, typed, p.edit.ins_mode);
            break;
        }
        if (opt.changed && ed_text(f) != was) {
            opt.changed(ed_text(f));
            window(left, top, right, top);
            textcolor(p.win.textc);
            textbackground(p.win.backc);
        }
        if (ch == 13 || ch == 27 || last == KEY_UP || last == KEY_DOWN)
            break;
    }

    ed_last_key = last;
    if (opt.cursor)
        *opt.cursor = f.pos;
    if (f.soft_blank && !f.cells.empty() && ed_blank(f.cells.back()))
        f.cells.pop_back();
    text = ed_text(f);
    cursor(CursorShape::hidden);
    if (taken)
        return EditEnd::taken;
    return ch == 13 ? EditEnd::enter : ch == 27 ? EditEnd::esc : EditEnd::moved;
}

EditEnd edit_window(Popup& p, int left, int top, int right, int bottom, std::string& text)
{
    return edit_window(p, left, top, right, bottom, text, EditOptions{});
}

void edit_show(const Window& w, int left, int top, int right, const std::string& text)
{
    Field f;
    f.textc = w.textc;
    f.backc = w.backc;
    f.w = std::max(0, right - left);
    f.cells = ed_split(text);
    window(left, top, right, top);
    textcolor(w.textc);
    textbackground(w.backc);
    clrscr();
    ed_draw(f);
}

namespace {

// `edit(at, opt)` edits the field once; it is asked again until Enter or Esc.
template <class Edit>
EditEnd ed_top_row(Popup& p, const char* label, int cols, Edit edit)
{
    auto place = [&p, label, cols] {
        int right = std::min<int>(p.win.w_left + cols, p.win.w_right);
        window(p.win.w_left + 1, p.win.w_top, right, p.win.w_top);
        textbackground(p.win.backc);
        textcolor(p.win.textc);
        cputs(label);
        return EditPlace{p.win.w_left + 1 + static_cast<int>(std::strlen(label)), p.win.w_top, right};
    };
    EditOptions opt;
    opt.redraw = [&p, &place] {
        popup_resized(p);
        return place();
    };
    const EditPlace at = place();
    window(at.left, at.top, at.right, at.top);
    clrscr();
    EditEnd r;
    do
        r = edit(at, opt);
    while (r != EditEnd::enter && r != EditEnd::esc);
    return r;
}

}  // namespace

EditEnd edit_top_row(Popup& p, const char* label, int cols, std::string& text)
{
    return ed_top_row(p, label, cols, [&](const EditPlace& at, const EditOptions& opt) {
        return edit_window(p, at.left, at.top, at.right, at.top, text, opt);
    });
}

EditEnd edit_top_row(Popup& p, const char* label, int cols, char* buffer, size_t size)
{
    return ed_top_row(p, label, cols, [&](const EditPlace& at, const EditOptions& opt) {
        return edit_window(p, at.left, at.top, at.right, at.top, buffer, size, opt);
    });
}

EditEnd edit_window(Popup& p, int left, int top, int right, int bottom, char* buffer, size_t size, EditOptions opt)
{
    if (size == 0)
        return EditEnd::esc;
    std::string text(buffer, strnlen(buffer, size - 1));
    opt.max_bytes = std::min(opt.max_bytes, size - 1);
    const EditEnd r = edit_window(p, left, top, right, bottom, text, opt);
    size_t n = text.size();
    if (n > size - 1) {
        n = 0;
        for (size_t i = 0; i < text.size();) {
            size_t len = static_cast<size_t>(u8_next(text, i).len);
            if (i + len > size - 1)
                break;
            i += len;
            n = i;
        }
    }
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return r;
}

}  // namespace tl
