// The window: a frame in textc on backc with the title at the top right, the
// search text at the top left and the file name along the bottom; inside it
// the list area, with the two colours exchanged.
//
// Lines are written in a window one column wider and one row taller than the
// list area: a line that fills the list's width leaves the cursor just past
// it there, instead of wrapping into the next row or scrolling the list.
//
// The terminal has one video page in 80 x 25 colour text, so the video
// state is always mode 3 on page 0, and the cursor is the console's own.
#include "popup/win/screen.h"

#include <algorithm>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/text.h"
#include "platform/console/speaker.h"
#include "popup/win/paging.h"
#include "popup/win/state.h"

namespace tl {

namespace {

constexpr const char* SCR_TITLE = "Typelark 1.20";
constexpr int SCR_TITLE_LEN = 13;

const char* scr_note = nullptr;   // for the next refresh_window only
constexpr int SCR_MODE_CO80 = 3;
constexpr int SCR_MODE_MONO = 7;

std::vector<ConCell> saved_screen;
int16_t saved_x = 1, saved_y = 1;

}  // namespace

void GetVideoMode()
{
    st.curmode = SCR_MODE_CO80;
    st.pagenum = 0;
}

void SaveCursor()
{
    st.oldpos = static_cast<int16_t>(((con.y - 1) << 8) | (con.x - 1));
    st.oldcur = static_cast<int16_t>((con.cur_start << 8) | con.cur_end);
    // The monochrome adapter reports the colour adapter's underline lines.
    if (st.curmode == SCR_MODE_MONO && st.oldcur == 0x0607)
        st.oldcur = 0x0C0D;
}

void RestoreCursor()
{
    int row = ((st.oldpos >> 8) & 0xFF) + 1;
    int col = (st.oldpos & 0xFF) + 1;
    con.y = std::clamp(row, 1, con.rows);
    con.x = std::clamp(col, 1, con.cols);
    con_set_cursor_shape(static_cast<uint8_t>((st.oldcur >> 8) & 0xFF),
                         static_cast<uint8_t>(st.oldcur & 0xFF));
}

void fixrows()
{
    int m = st.curmode;
    if (m != 0 && m != 1 && m != 2 && m != 3 && m != SCR_MODE_MONO)
        m = SCR_MODE_CO80;
    textmode(m);
    // 40-column modes become their 80-column sisters.
    if (m == 0)
        textmode(2);
    else if (m == 1)
        textmode(SCR_MODE_CO80);
}

void cursor(int shape)
{
    switch (shape) {
    case 0:
        con_set_cursor_shape(0x20, 0);
        break;
    case 1:
        con_set_cursor_shape(6, 7);
        break;
    case 2:
        con_set_cursor_shape(0, 7);
        break;
    default:
        break;
    }
}

void Screen(int save)
{
    if (save) {
        saved_x = static_cast<int16_t>(wherex());
        saved_y = static_cast<int16_t>(wherey());
        saved_screen.resize(static_cast<size_t>(con.cols) * static_cast<size_t>(con.rows));
        gettext(1, 1, con.cols, con.rows, saved_screen.data());
        return;
    }
    window(1, 1, con.cols, con.rows);
    if (!st.AltX)
        if (saved_screen.size() == static_cast<size_t>(con.cols) * static_cast<size_t>(con.rows))
            puttext(1, 1, con.cols, con.rows, saved_screen.data());
    gotoxy(saved_x, saved_y);
}

void header_note(const char* note) { scr_note = note; }

void list_window() { window(st.w_left + 1, st.w_top + 1, st.w_right - 1, st.w_bottom - 1); }

void create_window()
{
    window(st.w_left, st.w_top, st.w_right, st.w_bottom);
    textbackground(st.backc);
    textcolor(st.textc);
    clrscr();
    if (st.w_right - st.w_left > SCR_TITLE_LEN) {
        gotoxy(st.w_right - st.w_left - (SCR_TITLE_LEN - 1), 1);
        cputs(SCR_TITLE);
    }
    textcolor(st.backc);
    list_window();
    textbackground(st.textc);
    clrscr();
    st.n_lines = static_cast<int16_t>(st.w_bottom - st.w_top - 1);
}

void refresh_window()
{
    if (st.W_start > st.Last_W)
        st.W_start = st.Last_W;
    int32_t pos = st.W_start;

    textbackground(st.backc);
    window(st.w_left + 1, st.w_top, std::max(st.w_left + 5, st.w_right - 14), st.w_top);
    textcolor(st.textc);
    if (scr_note) {
        cputs(scr_note);
        cputs(st.search[0] ? ": " : "");
        cputs(st.search);
        scr_note = nullptr;
    } else if (st.search[0]) {
        cputs("Find: ");
        cputs(st.search);
    }
    clreol();

    // Names on Unix are case-sensitive: the footer shows the path as given.
    textcolor(st.textc);
    window(st.w_left + 1, st.w_bottom, st.w_right, st.w_bottom);
    // At most as many columns as the list is wide, cut between characters.
    cprintf("%.*s", static_cast<int>(u8_fit(st.fname, st.w_right - st.w_left - 1)), st.fname);
    clreol();

    list_window();
    textbackground(st.textc);
    textcolor(st.backc);
    for (int r = 1; r <= st.n_lines; ++r) {
        pos = get_short_line(pos);
        gotoxy(1, r);
        clreol();
        window(st.w_left + 1, st.w_top + 1, st.w_right, st.w_bottom);
        gotoxy(1, r);
        cputs(st.line_buf);
        list_window();
    }
    st.W_end = pos;
}

void beep(int kind)
{
    if (kind == 2) {
        sound(1500);
        delay(200);
        sound(1000);
        delay(150);
    } else if (kind == 3) {
        sound(100);
        delay(150);
    } else {
        return;
    }
    nosound();
}

}  // namespace tl
