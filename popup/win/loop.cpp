// One pop-up: save the screen, draw the window, open the data file at the
// remembered place, then one key at a time until Esc, Alt-X, Alt-R or an
// entry that was used. The bar is drawn before each key and removed after
// it, so every action starts from a window without a bar.
//
// Keys are matched by their character first and only then, when it is 0,
// by the whole BIOS code.
#include "popup/win/loop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/console/keycodes.h"
#include "platform/console/speaker.h"
#include "platform/console/text.h"
#include "popup/win/edit.h"
#include "popup/win/editor.h"
#include "popup/win/filter.h"
#include "popup/win/geometry.h"
#include "popup/win/links.h"
#include "popup/win/output.h"
#include "popup/win/paging.h"
#include "popup/win/screen.h"
#include "popup/win/scroll.h"
#include "popup/win/search.h"
#include "popup/win/state.h"

namespace tl {

namespace {

constexpr int CH_ESC = 27;
constexpr int CH_ENTER = 13;
constexpr int CH_CTRL_Z = 26;
constexpr int CH_BACKSPACE = 8;
constexpr int CH_CTRL_L = 12;
constexpr int CH_CTRL_S = 19;

void (*lp_key_hook)() = nullptr;

// The character of a key as the loop compares it: upper-cased, -1 for the
// byte FFh.
int32_t lp_char(uint16_t key)
{
    int32_t c = key_char(key);
    return c > 0 ? static_cast<int32_t>(u8_upper(static_cast<char32_t>(c))) : c;
}

// A character that extends the type-ahead text: not a control, C0 or C1.
bool lp_printable(int32_t c) { return c >= 32 && c != 127 && !(c >= 0x80 && c < 0xA0); }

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

// The terminal was resized and the console already has its new size and
// the screen under the window: that screen is kept for the end, and the
// window is fitted to it as when a pop-up starts, then drawn whole. The
// help's full screen is fitted like any window.
void lp_resized()
{
    Screen(1);
    fit_popup_again();
    cursor(0);
    lp_reshape();
}

void lp_full_screen()
{
    st.w_left = 1;
    st.w_top = 1;
    st.w_right = con.cols;
    st.w_bottom = con.rows;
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
    if (st.w_right > con.cols)
        st.w_right = con.cols;
    if (st.w_right < st.w_left + 10)
        ++st.w_right;
}

void lp_move_bottom(int step)
{
    st.w_bottom = static_cast<int16_t>(st.w_bottom + step);
    if (st.w_bottom > con.rows)
        st.w_bottom = con.rows;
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
    // The data file that was current comes back with the next pop-up; from
    // the help itself there is nothing new to remember.
    if (st.fname[0]) {
        auto& b = st.before_help;
        std::memcpy(b.fname, st.fname, sizeof b.fname);
        b.w_left = st.w_left, b.w_top = st.w_top, b.w_right = st.w_right, b.w_bottom = st.w_bottom;
        b.textc = st.textc, b.backc = st.backc, b.selectc = st.selectc;
        b.select = st.select;
        b.resume = was;
    }
    st.textc = 1;
    st.backc = 15;
    st.fname[0] = '\0';
    lp_full_screen();
    lp_reshape();
}

// The pop-up starts on the data file that was current before the help.
void lp_back_from_help()
{
    auto& b = st.before_help;
    if (st.fname[0] || !b.fname[0]) {
        b.fname[0] = '\0';
        return;
    }
    std::memcpy(st.fname, b.fname, sizeof st.fname);
    st.w_left = b.w_left, st.w_top = b.w_top, st.w_right = b.w_right, st.w_bottom = b.w_bottom;
    st.textc = b.textc, st.backc = b.backc, st.selectc = b.selectc;
    st.select = b.select;
    st.resume = b.resume;
    b.fname[0] = '\0';
}

// A name typed in the file prompt as a path: "~/" from the home directory,
// any other relative name from the directory of the current data file
// (during the help, of the file it was shown over, else of the help file).
bool lp_prompt_path(const std::string& name, char* out, size_t size)
{
    if (name.rfind("~/", 0) == 0) {
        const char* home = std::getenv("HOME");
        if (!home || !*home)
            return false;
        std::string p = std::string(home) + "/" + name.substr(2);
        if (p.size() >= size)
            return false;
        std::memcpy(out, p.c_str(), p.size() + 1);
        return true;
    }
    const char* holder = st.fname[0] ? st.fname : st.before_help.fname[0] ? st.before_help.fname : st.help_file;
    return link_resolve(name, holder, out, size) == 0;
}

// Alt-F and Alt-N: a name on the window's top row, then that file in the
// window from its first line; a name that cannot be opened (or Esc) gives
// the low tone and the file that was open again.
void lp_file_prompt(bool create)
{
    auto label = [] {
        int right = std::min<int>(st.w_left + 60, st.w_right);
        window(st.w_left + 1, st.w_top, right, st.w_top);
        textbackground(st.backc);
        textcolor(st.textc);
        cputs("File: ");
        return EditPlace{st.w_left + 7, st.w_top, right};
    };
    EditOptions opt;
    opt.redraw = [&label] {
        lp_resized();
        return label();
    };
    EditPlace at = label();
    window(at.left, at.top, at.right, at.top);
    clrscr();
    std::string name;
    int r;
    do
        r = edit_window(at.left, at.top, at.right, at.top, name, opt);
    while (r != ED_ENTER && r != ED_ESC);
    if (r == ED_ESC)
        name.clear();

    char path[sizeof st.fname];
    bool named = !name.empty() && lp_prompt_path(name, path, sizeof path);
    // Created exclusively: an existing file (or a link planted under the
    // name) is never truncated or followed; the mode comes from the umask.
    if (named && create) {
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0)
            close(fd);
    }
    const char* previous = st.fname[0] ? st.fname : st.help_file;
    char keep[sizeof st.fname];
    std::memcpy(keep, previous, std::strlen(previous) + 1);
    // The prompt may have covered the title: the frame is drawn again.
    create_window();
    if (named && open_file(path)) {
        std::memcpy(st.fname, path, std::strlen(path) + 1);
    } else {
        if (!named)
            beep(3);
        open_file(keep);
    }
    refresh_window();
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
    case KEY_LEFT:
        move_to(st.search, 0);
        break;
    case KEY_ALT_F:
    case KEY_ALT_N:
        lp_file_prompt(key == KEY_ALT_N);
        break;
    case KEY_ALT_E:
    case KEY_ALT_I:
        insert_new(key, 0);
        break;
    case KEY_ALT_A:
        cPgDn();
        insert_new(key, 0);
        break;
    case KEY_ALT_D:
        insert_new(1, 1);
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

void popup_resized() { lp_resized(); }

void display_set_key_hook(void (*hook)()) { lp_key_hook = hook; }

int16_t display()
{
    int16_t unload = 0;
    lp_back_from_help();
    output_new_popup();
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

    // Filtering, the mode reads the keys and hands the loop those it acts on.
    bool filtering = filter_starts_on();
    for (;;) {
        uint16_t key;
        if (filtering) {
            FilterStep step = filter_mode();
            if (step.left) {
                filtering = false;
                continue;
            }
            key = step.key;
        } else {
            if (st.select > st.max_select)
                st.select = st.max_select;
            mark_select(st.select);
            if (lp_key_hook)
                lp_key_hook();
            key = kbd_key_or_resize();
            if (key == KBD_RESIZE) {
                lp_resized();
                continue;
            }
            if (key == KEY_TAB) {
                deselect();
                filtering = true;
                continue;
            }
        }
        int32_t ch = lp_char(key);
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
        } else if (ch == CH_BACKSPACE) {
            move_to(st.search, 0);
        } else if (ch == CH_CTRL_S || ch == '/' || ch == '\\') {
            cPgUp();
            search_string(1);
        } else if (ch == CH_CTRL_L) {
            search_string(0);
        } else if (lp_printable(ch)) {
            move_to(st.search, static_cast<char32_t>(ch));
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
