// One pop-up: save the screen, draw the window, open the data file at the
// remembered place, then one key at a time until Esc, Alt-X, Alt-R or an
// entry that was used. The bar is drawn before each key and removed after
// it, so every action starts from a window without a bar.
//
// Keys are matched by their character first and only then, when it is 0,
// by the whole BIOS code. Keys whose actions live elsewhere (type-ahead,
// search, the editors, the file prompt) only redraw the bar until those are
// there.
#include "popup/win/loop.h"

#include <sys/stat.h>

#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/console/speaker.h"
#include "popup/win/output.h"
#include "popup/win/paging.h"
#include "popup/win/screen.h"
#include "popup/win/scroll.h"
#include "popup/win/state.h"

namespace tl {

namespace {

enum : uint16_t {
    KEY_ALT_X = 0x2D00,
    KEY_ALT_R = 0x1300,
    KEY_UP = 0x4800,
    KEY_DOWN = 0x5000,
    KEY_HOME = 0x4700,
    KEY_END = 0x4F00,
    KEY_PGUP = 0x4900,
    KEY_PGDN = 0x5100,
    KEY_CTRL_PGUP = 0x8400,
    KEY_CTRL_PGDN = 0x7600,
    KEY_F1 = 0x3B00,
    KEY_F2 = 0x3C00,
    KEY_F3 = 0x3D00,
    KEY_F4 = 0x3E00,
    KEY_SHIFT_F4 = 0x5700,
    KEY_F5 = 0x3F00,
    KEY_SHIFT_F5 = 0x5800,
    KEY_F6 = 0x4000,
    KEY_SHIFT_F6 = 0x5900,
    KEY_F7 = 0x4100,
    KEY_SHIFT_F7 = 0x5A00,
    KEY_F8 = 0x4200,
    KEY_SHIFT_F8 = 0x5B00,
    KEY_F9 = 0x4300,
};

constexpr int CH_ESC = 27;
constexpr int CH_ENTER = 13;
constexpr int CH_CTRL_Z = 26;

void (*lp_key_hook)() = nullptr;

// The character of a key as the loop compares it: the low byte as a signed
// byte, a-z upper-cased.
int lp_char(uint16_t key)
{
    int c = static_cast<int8_t>(key & 0xFF);
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

void lp_recolour()
{
    create_window();
    refresh_window();
}

// The window moved or changed its size: the screen under it comes back and
// it is drawn anew. The last full window and the rows that can be selected
// follow the new height, so the bar stays on the file's lines and inside
// the window, and the end of the file can still be shown.
void lp_reshape()
{
    Screen(0);
    create_window();
    fit_window();
    refresh_window();
}

void lp_full_screen()
{
    st.w_left = 1;
    st.w_top = 1;
    st.w_right = CON_COLS;
    st.w_bottom = CON_ROWS;
    st.selectc = -1;
}

// One edge moves by `step`, then is kept inside the screen and away from the
// opposite edge: the limits keep 12 columns to the right edge, 10 to the left
// one, and 4 rows between top and bottom.
void lp_move_left(int step)
{
    st.w_left = static_cast<int16_t>(st.w_left + step);
    if (st.w_left == 0)
        st.w_left = 1;
    if (st.w_left > st.w_right - 12)
        --st.w_left;
}

void lp_move_top(int step)
{
    st.w_top = static_cast<int16_t>(st.w_top + step);
    if (st.w_top == 0)
        st.w_top = 1;
    if (st.w_top > st.w_bottom - 4)
        --st.w_top;
}

void lp_move_right(int step)
{
    st.w_right = static_cast<int16_t>(st.w_right + step);
    if (st.w_right > CON_COLS)
        st.w_right = CON_COLS;
    if (st.w_right < st.w_left + 10)
        ++st.w_right;
}

void lp_move_bottom(int step)
{
    st.w_bottom = static_cast<int16_t>(st.w_bottom + step);
    if (st.w_bottom > CON_ROWS)
        st.w_bottom = CON_ROWS;
    if (st.w_bottom < st.w_top + 4)
        ++st.w_bottom;
}

void lp_help()
{
    struct stat sb {};
    if (stat(st.help_file, &sb) != 0) {
        beep(3);
        return;
    }
    int32_t was = st.W_start;
    if (!open_file(st.help_file)) {
        // It exists but cannot be read: open_file has sounded the low tone;
        // the current file comes back as it was.
        if (open_file(st.fname)) {
            st.W_start = was;
            refresh_window();
        }
        return;
    }
    st.textc = 1;
    st.backc = 15;
    st.fname[0] = '\0';
    lp_full_screen();
    lp_reshape();
}

void lp_unload()
{
    clrscr();
    gotoxy(8, 8);
    cputs("Unloading resident copy...");
    delay(1000);
}

// Enter or Ctrl-Z. True when the pop-up is to end.
bool lp_output(int ch)
{
    int32_t before = st.W_start;
    int r = get_text(ch);
    if (r == 1 || r == 27) {
        st.resume = st.W_start;
        st.select = st.W_start <= st.Last_W ? 2 : static_cast<int16_t>(st.select + 1);
        if (r == 27)
            return true;
        refresh_window();
    } else if (r == 0) {
        st.W_start = 0;
        st.resume = 0;
        st.select = 1;
    } else {
        // A link to a missing file: the window still shows what it showed,
        // so it goes back to that start and that row.
        st.W_start = before;
    }
    return false;
}

// Keys without a character. True when the pop-up is to end.
bool lp_key(uint16_t key, int16_t* unload)
{
    const bool bar = st.selectc >= 0;
    switch (key) {
    case KEY_UP:
        if (bar && st.select >= 2)
            --st.select;
        else
            go_up();
        break;
    case KEY_DOWN:
        if (bar && st.select <= st.n_lines - 1)
            ++st.select;
        else
            go_down();
        break;
    case KEY_HOME:
        st.select = 1;
        break;
    case KEY_END:
        st.select = st.n_lines;
        break;
    case KEY_PGUP:
        PgUp();
        break;
    case KEY_PGDN:
        PgDn();
        break;
    case KEY_CTRL_PGUP:
        cPgUp();
        break;
    case KEY_CTRL_PGDN:
        cPgDn();
        break;
    case KEY_F1:
        lp_help();
        break;
    case KEY_F2:
        st.textc = (st.textc + 1) & 15;
        lp_recolour();
        break;
    case KEY_F3:
        st.backc = (st.backc + 1) & 15;
        lp_recolour();
        break;
    case KEY_F4:
        st.selectc = (st.selectc + 1) & 15;
        lp_recolour();
        break;
    case KEY_SHIFT_F4:
        st.selectc = -1;
        lp_recolour();
        break;
    case KEY_F5:
    case KEY_SHIFT_F5:
        lp_move_left(key == KEY_F5 ? -1 : 1);
        lp_reshape();
        break;
    case KEY_F6:
    case KEY_SHIFT_F6:
        lp_move_top(key == KEY_F6 ? -1 : 1);
        lp_reshape();
        break;
    case KEY_F7:
    case KEY_SHIFT_F7:
        lp_move_right(key == KEY_F7 ? 1 : -1);
        lp_reshape();
        break;
    case KEY_F8:
    case KEY_SHIFT_F8:
        lp_move_bottom(key == KEY_F8 ? 1 : -1);
        lp_reshape();
        break;
    case KEY_F9:
        lp_full_screen();
        lp_reshape();
        break;
    case KEY_ALT_R:
        lp_unload();
        *unload = 1;
        return true;
    default:
        break;
    }
    return false;
}

}  // namespace

void display_set_key_hook(void (*hook)()) { lp_key_hook = hook; }

int16_t display()
{
    int16_t unload = 0;
    Screen(1);
    st.AltX = 0;
    cursor(0);
    create_window();
    if (!open_file(st.fname)) {
        delay(1000);
        Screen(0);
        return 0;
    }
    st.W_start = st.resume;
    refresh_window();

    for (;;) {
        if (st.select > st.max_select)
            st.select = st.max_select;
        mark_select(st.select);
        if (lp_key_hook)
            lp_key_hook();
        uint16_t key = bioskey(0);
        int ch = lp_char(key);
        if (key == KEY_ALT_X) {
            st.AltX = 1;
            ch = CH_ESC;
        }
        deselect();
        bool done = false;
        if (ch == CH_ESC) {
            st.resume = st.W_start;
            done = true;
        } else if (ch == CH_ENTER || ch == CH_CTRL_Z) {
            done = lp_output(ch);
        } else if (ch == 0) {
            done = lp_key(key, &unload);
        }
        if (done)
            break;
    }

    close_file();
    Screen(0);
    cursor(1);
    return unload;
}

}  // namespace tl
