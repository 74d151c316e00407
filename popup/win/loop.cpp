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
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/console/keycodes.h"
#include "platform/console/speaker.h"
#include "platform/console/text.h"
#include "popup/win/datadir.h"
#include "popup/win/edit.h"
#include "popup/win/editor.h"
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
constexpr int CH_CTRL_C = 3;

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

// The hotkey, pressed again in the open window, closes it; without this it
// would read as the key it is made of (Alt-A: the append form).
bool lp_hotkey(uint16_t key)
{
    const HotkeyRecord* h = st.hotkey ? st.hotkey : &st.key_struct;
    return h->scan != 0 && (key >> 8) == h->scan && (bioskey(2) & h->shift) == h->shift;
}

// Where the window and the bar stood before a find, to go back to when it
// finds nothing.
struct LpPlace {
    int32_t start;
    int16_t select;
};

LpPlace lp_place() { return {st.W_start, st.select}; }

// The offset of the line under the bar.
int32_t lp_selected()
{
    int32_t p = st.W_start;
    for (int i = 1; i < st.select; ++i)
        p = forward(p);
    return p;
}

// The line under the bar, read into line_buf.
void lp_read_selected() { get_line(lp_selected()); }

// A find that ended on a line that is no match goes back: the window and
// the bar stay where they were, the header says so and the two-tone sounds,
// so that Enter never types a line that was not asked for.
void lp_not_found(const LpPlace& was)
{
    st.W_start = was.start;
    st.select = was.select;
    header_note("Nothing found");
    create_window();
    refresh_window();
    beep(2);
}

// A type-ahead key (ch 0: Backspace). The first one of a pop-up starts a new
// text: letters typed in the pop-up before are no part of what is asked
// for now. A text that cannot take another character says so.
void lp_type_ahead(char32_t ch, bool* fresh)
{
    if (ch && *fresh)
        st.search[0] = '\0';
    *fresh = false;
    const LpPlace was = lp_place();
    const std::string before = st.search;
    move_to(st.search, ch);
    if (ch && before == st.search) {
        beep(2);
        return;
    }
    lp_read_selected();
    if (st.search[0] && !sorts_at_or_before(st.search, st.line_buf))
        lp_not_found(was);
}

// Ctrl-S, "/" and "\" (prompt) or Ctrl-L.
void lp_search(bool prompt)
{
    const LpPlace was = lp_place();
    // Ctrl-L looks from the line after the selected one.
    const int32_t from = prompt ? 0 : forward(lp_selected());
    if (prompt)
        cPgUp();
    search_string(prompt ? 1 : 0);
    const int32_t at = lp_selected();
    get_line(at);
    if (at < from || at >= st.F_end || !holds_text(st.line_buf, st.search))
        lp_not_found(was);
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

// The data file went away (or changed into something unreadable) while
// the copy stayed resident: the window says so, in its list area, until a
// key is pressed, rather than show a frame and close.
void lp_say_unable()
{
    struct stat sb {};
    const char* why = stat(st.fname, &sb) != 0         ? std::strerror(errno)
                      : !S_ISREG(sb.st_mode)            ? "not a regular file"
                      : access(st.fname, R_OK) != 0     ? std::strerror(errno)
                                                        : "cannot be read";
    const int room = std::max(1, st.w_right - st.w_left - 3);
    const std::string name = u8_shown(st.fname);
    const std::string lines[] = {"Unable to open", name, why, "", "Press a key"};
    for (int i = 0; i < 5; ++i) {
        if (st.w_top + 2 + i >= st.w_bottom)
            break;
        gotoxy(2, 2 + i);
        cputs(lines[i].substr(0, u8_fit(lines[i], room)).c_str());
    }
    (void)bioskey(0);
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

// Every folder of dir, made private (0700) where it is missing, as a data
// folder is; those that exist are left as they are.
void mkdir_parents(const std::string& dir)
{
    for (size_t at = 1; at <= dir.size(); ++at)
        if (at == dir.size() || dir[at] == '/')
            (void)mkdir(dir.substr(0, at).c_str(), 0700);
}

// A name typed in the file prompt as a path: a bare name (no "/") is
// looked for as the command line looks for it, the user's data folder
// first; "~/" is the home directory, as in a link; any other relative name
// is from the directory of the current data file (during the help, of the
// file it was shown over, else of the help file).
bool lp_prompt_path(const std::string& name, char* out, size_t size)
{
    if (name.find('/') == std::string::npos) {
        const std::string p = datadir_find(name, datadir_program());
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
        // A new bare name goes into the user's data folder, made if need be.
        const std::string user = datadir_user();
        if (!user.empty() && std::strncmp(path, user.c_str(), user.size()) == 0)
            mkdir_parents(user);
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
bool lp_key(uint16_t key, int16_t* unload, bool* fresh)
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
        lp_type_ahead(0, fresh);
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
    bool fresh = true;   // no type-ahead key yet in this pop-up
    lp_back_from_help();
    output_new_popup();
    Screen(1);
    st.AltX = 0;
    cursor(0);
    create_window();
    if (!open_file(st.fname)) {
        lp_say_unable();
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
        uint16_t key = kbd_key_or_resize();
        if (key == KBD_RESIZE) {
            lp_resized();
            continue;
        }
        int32_t ch = lp_char(key);
        if (key == KEY_ALT_X) {
            st.AltX = 1;
            ch = CH_ESC;
        }
        if (ch == CH_CTRL_C || lp_hotkey(key))
            ch = CH_ESC;
        deselect();
        bool done = false;
        if (ch == CH_ESC) {
            st.resume = st.W_start;
            done = true;
        } else if (ch == CH_ENTER || ch == CH_CTRL_Z) {
            done = lp_output(ch);
        } else if (ch == CH_BACKSPACE) {
            lp_type_ahead(0, &fresh);
        } else if (ch == CH_CTRL_S || ch == '/' || ch == '\\') {
            lp_search(true);
        } else if (ch == CH_CTRL_L) {
            lp_search(false);
        } else if (lp_printable(ch)) {
            lp_type_ahead(static_cast<char32_t>(ch), &fresh);
        } else if (ch == 0) {
            done = lp_key(key, &unload, &fresh);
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
