// The window: a frame in textc on backc with the title at the top right, the
// search text at the top left and the file name along the bottom; inside it
// the list area, with the two colours exchanged.
//
// Lines are written in a window one column wider and one row taller than the
// list area: a line that fills the list's width leaves the cursor just past
// it there, instead of wrapping into the next row or scrolling the list.
#include "popup/win/screen.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/speaker.h"
#include "platform/console/text.h"
#include "notice.h"
#include "popup/win/geometry.h"

namespace tl {

namespace {

const char* scr_note = nullptr;  // for the next refresh_window only

// The screen under the window, kept by the screen layer from save to restore.
std::vector<ConCell> saved_screen;
int saved_x = 1, saved_y = 1;

}  // namespace

SavedCursor SaveCursor() { return SavedCursor{con.x, con.y, con.cur_start, con.cur_end}; }

void RestoreCursor(const SavedCursor& c)
{
    con.y = std::clamp(c.y, 1, con.rows);
    con.x = std::clamp(c.x, 1, con.cols);
    con_set_cursor_shape(c.start, c.end);
}

void fixrows() { textmode(); }

void cursor(CursorShape shape)
{
    switch (shape) {
    case CursorShape::hidden:
        con_set_cursor_shape(0x20, 0);
        break;
    case CursorShape::underline:
        con_set_cursor_shape(6, 7);
        break;
    case CursorShape::block:
        con_set_cursor_shape(0, 7);
        break;
    }
}

void Screen(ScreenOp op)
{
    if (op == ScreenOp::save) {
        saved_x = wherex();
        saved_y = wherey();
        saved_screen.resize(static_cast<size_t>(con.cols) * static_cast<size_t>(con.rows));
        gettext(1, 1, con.cols, con.rows, saved_screen.data());
        return;
    }
    window(1, 1, con.cols, con.rows);
    if (op == ScreenOp::restore)
        if (saved_screen.size() == static_cast<size_t>(con.cols) * static_cast<size_t>(con.rows))
            puttext(1, 1, con.cols, con.rows, saved_screen.data());
    gotoxy(saved_x, saved_y);
}

void header_note(const char* note) { scr_note = note; }

void list_window(const Window& w) { window(w.w_left + 1, w.w_top + 1, w.w_right - 1, w.w_bottom - 1); }

void create_window(Window& w)
{
    constexpr int title_len = static_cast<int>(sizeof TL_VERSION - 1);
    window(w.w_left, w.w_top, w.w_right, w.w_bottom);
    textbackground(w.backc);
    textcolor(w.textc);
    clrscr();
    if (w.w_right - w.w_left > title_len) {
        gotoxy(w.w_right - w.w_left - (title_len - 1), 1);
        cputs(TL_VERSION);
    }
    textcolor(w.backc);
    list_window(w);
    textbackground(w.textc);
    clrscr();
    w.n_lines = w.w_bottom - w.w_top - 1;
}

void refresh_window(const Window& w, Pager& pg, Selection& sel, const char* search)
{
    if (sel.W_start > sel.Last_W)
        sel.W_start = sel.Last_W;
    int32_t pos = sel.W_start;

    textbackground(w.backc);
    const int header_right = std::max(w.w_left + 5, w.w_right - 14);
    window(w.w_left + 1, w.w_top, header_right, w.w_top);
    textcolor(w.textc);
    std::string header;
    if (scr_note) {
        header = std::string(scr_note) + (search[0] ? ": " : "") + search;
        scr_note = nullptr;
    } else if (search[0]) {
        header = std::string("Find: ") + search;
    }
    // A search text may be longer than the header: it is cut short of the
    // header's last column, where the row would scroll away.
    header.resize(u8_fit(header, header_right - w.w_left - 1));
    cputs(header.c_str());
    clreol();

    // Names on Unix are case-sensitive: the footer shows the path as given.
    textcolor(w.textc);
    window(w.w_left + 1, w.w_bottom, w.w_right, w.w_bottom);
    // At most as many columns as the list is wide, cut between characters.
    cprintf("%.*s", static_cast<int>(u8_fit(w.fname, list_width(w))), w.fname);
    clreol();

    list_window(w);
    textbackground(w.textc);
    textcolor(w.backc);
    for (int r = 1; r <= w.n_lines; ++r) {
        PgLine line = get_short_line(pg, pos, list_width(w));
        pos = line.next;
        gotoxy(1, r);
        clreol();
        window(w.w_left + 1, w.w_top + 1, w.w_right, w.w_bottom);
        gotoxy(1, r);
        cputs(line.text.data());
        list_window(w);
    }
    sel.W_end = pos;
}

void beep(Tone tone)
{
    switch (tone) {
    case Tone::refused:
        sound(1500);
        delay(200);
        sound(1000);
        delay(150);
        break;
    case Tone::low:
        sound(100);
        delay(150);
        break;
    }
    nosound();
}

void fit_window(Pager& pg, Selection& sel, int n_lines)
{
    int32_t lw = pg.F_end;
    int count = 0;
    for (int i = 0; i < n_lines; ++i) {
        lw = backward(pg, lw);
        if (lw > 0)
            ++count;
    }
    sel.Last_W = lw;
    sel.max_select = std::max(1, std::min(n_lines, count + 1));
}

bool open_shown(Popup& p, const char* path)
{
    const PgOpen r = open_file(p.pg, path);
    clrscr();
    if (r == PgOpen::no_memory) {
        gotoxy(8, 8);
        cputs("Out of Memory!");
        delay(3000);
    } else if (r == PgOpen::cannot_open) {
        beep(Tone::low);
    }
    p.sel.W_start = p.sel.W_end = 0;
    p.find.last_find = 0;
    fit_window(p.pg, p.sel, p.win.n_lines);
    return r == PgOpen::ok;
}

void window_reshaped(Popup& p)
{
    Screen(ScreenOp::restore);
    create_window(p.win);
    fit_window(p.pg, p.sel, p.win.n_lines);
    refresh_window(p.win, p.pg, p.sel, p.find.search);
}

void popup_resized(Popup& p)
{
    Screen(ScreenOp::save);
    fit_popup_again(p.fit, p.win);
    cursor(CursorShape::hidden);
    window_reshaped(p);
}

}  // namespace tl
