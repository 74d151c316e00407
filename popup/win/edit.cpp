// The field is a row of cells, each one character (with any combining marks
// that follow it) kept as its UTF-8 bytes, so a legacy byte comes back out
// as it went in. An empty cell is a terminator: the text is everything
// before the first one. The cells always fill the field's width exactly;
// a blank and a terminator take one column, a wide character two. Typing,
// inserting or pasting a wider character pushes cells off the end; a
// narrower one lets a blank (or a terminator, after Ctrl-Y) in at the end.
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
#include "popup/win/output.h"
#include "popup/win/screen.h"

namespace tl {

namespace {

// Tab without its scan code, as typed text gives it.
constexpr uint16_t ED_BARE_TAB = 0x0009;

// The rows above the entry form, which stands on the screen's last three.
int ed_grab_rows() { return std::max(1, con.rows - 3); }
constexpr size_t ED_CLIP_MAX = 127;

using Cell = std::string;   // empty: a terminator

void (*ed_key_hook)() = nullptr;
uint16_t ed_last_key = 0;

struct Field {
    std::vector<Cell> cells;
    int w = 0;         // columns
    size_t pos = 0;    // cursor, as a cell index
};

int ed_cell_width(const Cell& c)
{
    if (c.empty())
        return 1;
    return std::max(1, u8_width(u8_next(c, 0).cp));
}

int ed_col(const Field& f, size_t upto)
{
    int col = 0;
    for (size_t i = 0; i < upto && i < f.cells.size(); ++i)
        col += ed_cell_width(f.cells[i]);
    return col;
}

int ed_total(const Field& f) { return ed_col(f, f.cells.size()); }

bool ed_blank(const Cell& c) { return c == " "; }

// Back to exactly w columns: cells fall off the end, or blanks come in (a
// terminator where the text already ended).
void ed_refit(Field& f)
{
    int total = ed_total(f);
    while (total > f.w && !f.cells.empty()) {
        total -= ed_cell_width(f.cells.back());
        f.cells.pop_back();
    }
    while (total < f.w) {
        bool ended = !f.cells.empty() && f.cells.back().empty();
        f.cells.push_back(ended ? Cell{} : Cell{" "});
        ++total;
    }
    f.pos = std::min(f.pos, f.cells.size());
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
    f.cells.clear();
    int used = 0;
    for (Cell& c : ed_split(text)) {
        int cw = ed_cell_width(c);
        if (used + cw > f.w)
            break;
        used += cw;
        f.cells.push_back(std::move(c));
    }
    ed_refit(f);
    f.pos = 0;
}

std::string ed_text(const Field& f)
{
    std::string s;
    for (const Cell& c : f.cells) {
        if (c.empty())
            break;
        s += c;
    }
    return s;
}

void ed_type(Field& f, const Cell& c, bool ins)
{
    if (f.pos >= f.cells.size())
        return;
    if (u8_width(u8_next(c, 0).cp) == 0) {
        // A combining mark joins the character before the cursor.
        if (f.pos > 0 && !f.cells[f.pos - 1].empty())
            f.cells[f.pos - 1] += c;
        return;
    }
    if (ed_col(f, f.pos) + ed_cell_width(c) > f.w)
        return;
    if (ins)
        f.cells.insert(f.cells.begin() + static_cast<ptrdiff_t>(f.pos), c);
    else
        f.cells[f.pos] = c;
    ed_refit(f);
    ++f.pos;
}

// The character at the cursor goes; the text closes up and keeps its
// length with blanks at its end (before the first terminator).
void ed_delete(Field& f)
{
    if (f.pos >= f.cells.size())
        return;
    int freed = ed_cell_width(f.cells[f.pos]);
    f.cells.erase(f.cells.begin() + static_cast<ptrdiff_t>(f.pos));
    auto end = std::find_if(f.cells.begin(), f.cells.end(), [](const Cell& c) { return c.empty(); });
    f.cells.insert(end, static_cast<size_t>(freed), Cell{" "});
    ed_refit(f);
}

// The capture, cut to the room left, overwrites from the cursor all but its
// last character; the cursor goes past that last one. So a grabbed word
// with its ending blank, pasted into blanks, leaves one blank after it.
void ed_paste(Field& f, const std::vector<Cell>& capture)
{
    int room = f.w - ed_col(f, f.pos);
    size_t n = 0;
    for (int used = 0; n < capture.size(); ++n) {
        int cw = ed_cell_width(capture[n]);
        if (used + cw > room)
            break;
        used += cw;
    }
    if (n == 0) {
        for (size_t i = f.pos; i < f.cells.size(); ++i)
            f.cells[i].clear();
        ed_refit(f);
        return;
    }
    for (size_t i = 0; i + 1 < n; ++i) {
        if (f.pos + i < f.cells.size())
            f.cells[f.pos + i] = capture[i];
        else
            f.cells.push_back(capture[i]);
    }
    f.pos += n;
    ed_refit(f);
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
        ch = 9;   // leaves grab mode
        break;
    case KEY_CTRL_ENTER:
        capture.clear();
        while (col < con.cols) {
            if (con.cells[row - 1][col - 1].ch == CON_RIGHT_HALF && col > 1) {
                ++col;   // taken with its first half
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

int edit_window(Popup& p, int left, int top, int right, int bottom, std::string& text)
{
    Field f;
    f.w = std::max(0, right - left);
    ed_load(f, text);
    window(left, top, right, bottom);
    textcolor(p.win.textc);
    textbackground(p.win.backc);
    clrscr();

    bool grab = false;
    uint16_t last = 0;
    std::vector<Cell> capture;
    int32_t ch = 0;
    for (;;) {
        gotoxy(1, 1);
        cputs(ed_text(f).c_str());
        clreol();
        Cell typed;
        if (grab) {
            ch = ed_grab_key(p.edit, capture, &typed);
            window(left, top, right, bottom);
        }
        cursor(p.edit.ins_mode ? CursorShape::block : CursorShape::underline);
        gotoxy(ed_col(f, f.pos) + 1, 1);
        if (!grab) {
            if (ed_key_hook)
                ed_key_hook();
            last = bioskey(0);
            ch = key_char(last);
        }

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
            case KEY_END: {
                size_t e = f.cells.size();
                while (e > 0 && ed_blank(f.cells[e - 1]))
                    --e;
                f.pos = e;
                break;
            }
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
            ed_paste(f, capture);
            break;
        case 13:
        case 27:
        case -1:
            break;
        case 22: {
            char clip[ED_CLIP_MAX + 1];
            if (p.opt.windows_mode == 0 || get_winclip(clip, ED_CLIP_MAX) != 0) {
                beep(Tone::refused);
                break;
            }
            capture = ed_split(clip);
            ed_paste(f, capture);
            break;
        }
        case 25:
            for (Cell& c : f.cells)
                c.clear();
            ed_refit(f);
            f.pos = 0;
            break;
        default:
            if (typed.empty())
                u8_append(typed, static_cast<char32_t>(ch));
            ed_type(f, typed, p.edit.ins_mode);
            break;
        }
        if (ch == 13 || ch == 27 || last == KEY_UP || last == KEY_DOWN)
            break;
    }

    ed_last_key = last;
    text = ed_text(f);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    cursor(CursorShape::hidden);
    return ch;
}

int edit_window(Popup& p, int left, int top, int right, int bottom, char* buffer, size_t size)
{
    if (size == 0)
        return 27;
    std::string text(buffer, strnlen(buffer, size - 1));
    int r = edit_window(p, left, top, right, bottom, text);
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
