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
#include "popup/win/filter.h"
#include "popup/win/geometry.h"
#include "popup/win/links.h"
#include "popup/win/output.h"
#include "popup/win/paging.h"
#include "popup/win/screen.h"
#include "popup/win/scroll.h"
#include "popup/win/search.h"

namespace tl {

namespace {

constexpr int CH_ENTER = 13;
constexpr int CH_ESC = 27;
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

void lp_refresh(Popup& p) { refresh_window(p.win, p.pg, p.sel, p.find.search); }

// The hotkey, pressed again in the open window, closes it; without this it
// would read as the key it is made of (Alt-A: the append form).
bool lp_hotkey(const HotkeyRecord& h, uint16_t key)
{
    return h.scan != 0 && (key >> 8) == h.scan && (bioskey(2) & h.shift) == h.shift;
}

// Where the window and the bar stood before a find, to go back to when it
// finds nothing.
struct LpPlace {
    int32_t start;
    int select;
};

LpPlace lp_place(const Selection& sel) { return {sel.W_start, sel.select}; }

// The offset of the line under the bar.
int32_t lp_selected(Popup& p)
{
    int32_t at = p.sel.W_start;
    for (int i = 1; i < p.sel.select; ++i)
        at = forward(p.pg, at);
    return at;
}

// A find that ended on a line that is no match goes back: the window and
// the bar stay where they were, the header says so and the two-tone sounds,
// so that Enter never types a line that was not asked for.
void lp_not_found(Popup& p, const LpPlace& was)
{
    p.sel.W_start = was.start;
    p.sel.select = was.select;
    header_note("Nothing found");
    create_window(p.win);
    lp_refresh(p);
    beep(Tone::refused);
}

// A type-ahead key (ch 0: Backspace). The first one of a pop-up starts a new
// text: letters typed in the pop-up before are no part of what is asked
// for now. A text that cannot take another character says so.
void lp_type_ahead(Popup& p, char32_t ch, bool* fresh)
{
    if (ch && *fresh)
        p.find.search[0] = '\0';
    *fresh = false;
    const LpPlace was = lp_place(p.sel);
    const std::string before = p.find.search;
    move_to(p, ch);
    if (ch && before == p.find.search) {
        beep(Tone::refused);
        return;
    }
    // The line under the bar, up to a NUL as the window shows it.
    const char* line = get_line(p.pg, lp_selected(p)).text.data();
    if (p.find.search[0] && !sorts_at_or_before(p.find.search, line))
        lp_not_found(p, was);
}

// Ctrl-S, "/" and "\" (prompt) or Ctrl-L.
void lp_search(Popup& p, bool prompt)
{
    const LpPlace was = lp_place(p.sel);
    // Ctrl-L looks from the line after the selected one.
    const int32_t from = prompt ? 0 : forward(p.pg, lp_selected(p));
    if (prompt)
        cPgUp(p.win, p.pg, p.sel, p.find.search);
    search_string(p, prompt);
    const int32_t at = lp_selected(p);
    const char* line = get_line(p.pg, at).text.data();
    if (at < from || at >= p.pg.F_end || !holds_text(line, p.find.search))
        lp_not_found(p, was);
}

void lp_recolour(Popup& p)
{
    create_window(p.win);
    lp_refresh(p);
}

void lp_reshape(Popup& p) { window_reshaped(p); }

// The data file went away (or changed into something unreadable) while
// the copy stayed resident: the window says so, in its list area, until a
// key is pressed, rather than show a frame and close.
void lp_say_unable(const Window& w)
{
    struct stat sb {};
    const char* why = stat(w.fname, &sb) != 0      ? std::strerror(errno)
                      : !S_ISREG(sb.st_mode)       ? "not a regular file"
                      : access(w.fname, R_OK) != 0 ? std::strerror(errno)
                                                   : "cannot be read";
    const int room = std::max(1, w.w_right - w.w_left - 3);
    const std::string name = u8_shown(w.fname);
    const std::string lines[] = {"Unable to open", name, why, "", "Press a key"};
    for (int i = 0; i < 5; ++i) {
        if (w.w_top + 2 + i >= w.w_bottom)
            break;
        gotoxy(2, 2 + i);
        cputs(lines[i].substr(0, u8_fit(lines[i], room)).c_str());
    }
    (void)bioskey(0);
}

void lp_full_screen(Window& w)
{
    w.w_left = 1;
    w.w_top = 1;
    w.w_right = con.cols;
    w.w_bottom = con.rows;
    w.selectc = -1;
}

// One edge moves by `step`, then is kept inside the screen and away from the
// opposite edge: the limits keep 12 columns to the right edge, 10 to the left
// one, and 4 rows between top and bottom.
void lp_move_left(Window& w, int step)
{
    w.w_left += step;
    if (w.w_left == 0)
        w.w_left = 1;
    if (w.w_left > w.w_right - 12)
        --w.w_left;
}

void lp_move_top(Window& w, int step)
{
    w.w_top += step;
    if (w.w_top == 0)
        w.w_top = 1;
    if (w.w_top > w.w_bottom - 4)
        --w.w_top;
}

void lp_move_right(Window& w, int step)
{
    w.w_right += step;
    if (w.w_right > con.cols)
        w.w_right = con.cols;
    if (w.w_right < w.w_left + 10)
        ++w.w_right;
}

void lp_move_bottom(Window& w, int step)
{
    w.w_bottom += step;
    if (w.w_bottom > con.rows)
        w.w_bottom = con.rows;
    if (w.w_bottom < w.w_top + 4)
        ++w.w_bottom;
}

void lp_help(Popup& p)
{
    struct stat sb {};
    if (stat(p.opt.help_file, &sb) != 0) {
        beep(Tone::low);
        return;
    }
    int32_t was = p.sel.W_start;
    if (!open_shown(p, p.opt.help_file)) {
        // It exists but cannot be read: the low tone has sounded; the
        // current file comes back as it was.
        if (open_shown(p, p.win.fname)) {
            p.sel.W_start = was;
            lp_refresh(p);
        }
        return;
    }
    // The data file that was current comes back with the next pop-up; from
    // the help itself there is nothing new to remember.
    if (p.win.fname[0])
        p.before_help = BeforeHelp{p.win, p.sel.select, was};
    p.win.textc = 1;
    p.win.backc = 15;
    p.win.fname[0] = '\0';
    lp_full_screen(p.win);
    lp_reshape(p);
}

// The pop-up starts on the data file that was current before the help.
void lp_back_from_help(Popup& p)
{
    BeforeHelp& b = p.before_help;
    if (!p.win.fname[0] && b.win.fname[0]) {
        p.win = b.win;
        p.sel.select = b.select;
        p.sel.resume = b.resume;
    }
    b.win.fname[0] = '\0';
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
bool lp_prompt_path(const Popup& p, const std::string& name, char* out, size_t size)
{
    if (name.find('/') == std::string::npos) {
        const std::string path = datadir_find(name, datadir_program());
        if (path.size() >= size)
            return false;
        std::memcpy(out, path.c_str(), path.size() + 1);
        return true;
    }
    const char* before = p.before_help.win.fname;
    const char* holder = p.win.fname[0] ? p.win.fname : before[0] ? before : p.opt.help_file;
    return link_resolve(name, holder, out, size) == 0;
}

// Alt-F and Alt-N: a name on the window's top row, then that file in the
// window from its first line; a name that cannot be opened (or Esc) gives
// the low tone and the file that was open again.
void lp_file_prompt(Popup& p, bool create)
{
    std::string name;
    if (edit_top_row(p, "File: ", 60, name) == EditEnd::esc)
        name.clear();

    char path[sizeof p.win.fname];
    bool named = !name.empty() && lp_prompt_path(p, name, path, sizeof path);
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
    const char* previous = p.win.fname[0] ? p.win.fname : p.opt.help_file;
    char keep[sizeof p.win.fname];
    std::memcpy(keep, previous, std::strlen(previous) + 1);
    // The prompt may have covered the title: the frame is drawn again.
    create_window(p.win);
    if (named && open_shown(p, path)) {
        std::memcpy(p.win.fname, path, std::strlen(path) + 1);
    } else {
        if (!named)
            beep(Tone::low);
        open_shown(p, keep);
    }
    lp_refresh(p);
}

void lp_unload()
{
    clrscr();
    gotoxy(8, 8);
    cputs("Unloading resident copy...");
    delay(1000);
}

// Enter or Ctrl-Z. True when the pop-up is to end.
bool lp_output(Popup& p, int ch)
{
    int32_t before = p.sel.W_start;
    OutResult r = get_text(p, ch);
    switch (r) {
    case OutResult::copied:
    case OutResult::done:
        p.sel.resume = p.sel.W_start;
        p.sel.select = p.sel.W_start <= p.sel.Last_W ? 2 : p.sel.select + 1;
        if (r == OutResult::done)
            return true;
        lp_refresh(p);
        break;
    case OutResult::link_followed:
        p.sel.W_start = 0;
        p.sel.resume = 0;
        p.sel.select = 1;
        break;
    case OutResult::nothing:
        // A link to a missing file, an entry too long or abandoned: the
        // window still shows what it showed, so it goes back to that start
        // and that row.
        p.sel.W_start = before;
        break;
    }
    return false;
}

// Keys without a character. True when the pop-up is to end.
bool lp_key(Popup& p, uint16_t key, bool* unload, bool* fresh)
{
    const bool bar = p.win.selectc >= 0;
    switch (key) {
    case KEY_UP:
        if (bar && p.sel.select >= 2)
            --p.sel.select;
        else
            go_up(p.win, p.pg, p.sel);
        break;
    case KEY_DOWN:
        if (bar && p.sel.select <= p.win.n_lines - 1)
            ++p.sel.select;
        else
            go_down(p.win, p.pg, p.sel);
        break;
    case KEY_HOME:
        p.sel.select = 1;
        break;
    case KEY_END:
        p.sel.select = p.win.n_lines;
        break;
    case KEY_PGUP:
        PgUp(p.win, p.pg, p.sel, p.find.search);
        break;
    case KEY_PGDN:
        PgDn(p.win, p.pg, p.sel, p.find.search);
        break;
    case KEY_CTRL_PGUP:
        cPgUp(p.win, p.pg, p.sel, p.find.search);
        break;
    case KEY_CTRL_PGDN:
        cPgDn(p.win, p.pg, p.sel, p.find.search);
        break;
    case KEY_F1:
        lp_help(p);
        break;
    case KEY_F2:
        p.win.textc = (p.win.textc + 1) & 15;
        lp_recolour(p);
        break;
    case KEY_F3:
        p.win.backc = (p.win.backc + 1) & 15;
        lp_recolour(p);
        break;
    case KEY_F4:
        p.win.selectc = (p.win.selectc + 1) & 15;
        lp_recolour(p);
        break;
    case KEY_SHIFT_F4:
        p.win.selectc = -1;
        lp_recolour(p);
        break;
    case KEY_F5:
    case KEY_SHIFT_F5:
        lp_move_left(p.win, key == KEY_F5 ? -1 : 1);
        lp_reshape(p);
        break;
    case KEY_F6:
    case KEY_SHIFT_F6:
        lp_move_top(p.win, key == KEY_F6 ? -1 : 1);
        lp_reshape(p);
        break;
    case KEY_F7:
    case KEY_SHIFT_F7:
        lp_move_right(p.win, key == KEY_F7 ? 1 : -1);
        lp_reshape(p);
        break;
    case KEY_F8:
    case KEY_SHIFT_F8:
        lp_move_bottom(p.win, key == KEY_F8 ? 1 : -1);
        lp_reshape(p);
        break;
    case KEY_F9:
        lp_full_screen(p.win);
        lp_reshape(p);
        break;
    case KEY_LEFT:
        lp_type_ahead(p, 0, fresh);
        break;
    case KEY_ALT_F:
    case KEY_ALT_N:
        lp_file_prompt(p, key == KEY_ALT_N);
        break;
    case KEY_ALT_E:
    case KEY_ALT_I:
        insert_new(p, key == KEY_ALT_E ? EditorOp::change : key == KEY_ALT_I ? EditorOp::insert : EditorOp::append);
        break;
    case KEY_ALT_A:
        cPgDn(p.win, p.pg, p.sel, p.find.search);
        insert_new(p, key == KEY_ALT_E ? EditorOp::change : key == KEY_ALT_I ? EditorOp::insert : EditorOp::append);
        break;
    case KEY_ALT_D:
        insert_new(p, EditorOp::erase);
        break;
    case KEY_ALT_U:
        undo_change(p);
        break;
    case KEY_ALT_R:
        lp_unload();
        *unload = true;
        return true;
    default:
        break;
    }
    return false;
}

}  // namespace

void display_set_key_hook(void (*hook)()) { lp_key_hook = hook; }

bool display(Popup& p)
{
    bool unload = false;
    bool fresh = true;  // no type-ahead key yet in this pop-up
    lp_back_from_help(p);
    output_new_popup();
    Screen(ScreenOp::save);
    p.AltX = false;
    cursor(CursorShape::hidden);
    create_window(p.win);
    if (!open_shown(p, p.win.fname)) {
        lp_say_unable(p.win);
        Screen(ScreenOp::restore);
        return false;
    }
    p.sel.W_start = p.sel.resume;
    lp_refresh(p);

    // Filtering, the mode reads the keys and hands the loop those it acts on.
    bool filtering = p.opt.filtering;
    for (;;) {
        uint16_t key;
        if (filtering) {
            FilterStep step = filter_mode(p);
            if (step.left) {
                filtering = false;
                continue;
            }
            key = step.key;
        } else {
            if (p.sel.select > p.sel.max_select)
                p.sel.select = p.sel.max_select;
            mark_select(p.win, p.sel.select);
            if (lp_key_hook)
                lp_key_hook();
            key = kbd_key_or_resize();
            if (key == KBD_RESIZE) {
                popup_resized(p);
                continue;
            }
            if (key == KEY_TAB) {
                deselect(p.win, p.sel);
                filtering = true;
                continue;
            }
        }
        int32_t ch = lp_char(key);
        if (key == KEY_ALT_X) {
            p.AltX = true;
            ch = CH_ESC;
        }
        if (ch == CH_CTRL_C || lp_hotkey(p.opt.hotkey, key))
            ch = CH_ESC;
        deselect(p.win, p.sel);
        bool done = false;
        if (ch == CH_ESC) {
            p.sel.resume = p.sel.W_start;
            done = true;
        } else if (ch == CH_ENTER || ch == CH_CTRL_Z) {
            done = lp_output(p, ch);
        } else if (ch == CH_BACKSPACE) {
            lp_type_ahead(p, 0, &fresh);
        } else if (ch == CH_CTRL_S || ch == '/' || ch == '\\') {
            lp_search(p, true);
        } else if (ch == CH_CTRL_L) {
            lp_search(p, false);
        } else if (lp_printable(ch)) {
            lp_type_ahead(p, static_cast<char32_t>(ch), &fresh);
        } else if (ch == 0) {
            done = lp_key(p, key, &unload, &fresh);
        }
        if (done)
            break;
    }

    close_file(p.pg);
    Screen(p.AltX ? ScreenOp::keep_window : ScreenOp::restore);
    cursor(CursorShape::underline);
    return unload;
}

}  // namespace tl
