// The entry editor. The form stands on the screen's last three rows (23-25
// of 25) while the rows above show the program underneath, which is what
// grab mode copies from. What is written
// goes through the rewrite (rewrite.h): the file on disk is replaced in one
// step or not at all, and only while it is still the file the window shows.
//
// Afterwards the new, changed or appended entry (after a deletion, the one
// that followed) is selected: the window's top line, or, when it lies in
// the last full window, its row there. When nothing was written the window
// is as it was.
#include "popup/win/editor.h"

#include <algorithm>
#include <string>

#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/console/record.h"
#include "platform/console/speaker.h"
#include "platform/console/text.h"
#include "popup/win/edit.h"
#include "popup/win/geometry.h"
#include "popup/win/paging.h"
#include "popup/win/rewrite.h"
#include "popup/win/screen.h"
#include "popup/win/scroll.h"

namespace tl {

namespace {

constexpr int EN_NAME_COLS = 29;
constexpr int EN_TEXT_COLS = 73;
constexpr int EN_SEP_COL = 30;
constexpr int EN_FIELD_LEFT = 6;
constexpr int EN_MESSAGE_MS = 3000;

// The form's rows and width follow the terminal: its last three rows, at
// most 80 columns; on a narrow one the fields end at its edge.
int en_top() { return con.rows - 2; }
int en_name_row() { return con.rows - 1; }
int en_text_row() { return con.rows; }
int en_cols() { return std::min(80, con.cols); }
int en_name_right() { return std::min(EN_FIELD_LEFT + EN_NAME_COLS, con.cols); }
int en_text_right() { return std::min(EN_FIELD_LEFT + EN_TEXT_COLS, con.cols - 1); }

// Text for one row of the console: nothing in it acts on the terminal, and
// it fits `cols` columns.
std::string en_fit(const std::string& s, int cols)
{
    std::string shown = u8_shown(s);
    return shown.substr(0, u8_fit(shown, cols));
}

void en_form(const Window& w)
{
    Screen(ScreenOp::restore);
    window(1, en_top(), en_cols(), con.rows);
    textbackground(w.textc);
    clrscr();
    textcolor(w.backc);
    gotoxy(1, 2);
    cputs("Name:");
    gotoxy(1, 3);
    cputs("Type:");
}

void en_text_field(const Window& w)
{
    window(EN_FIELD_LEFT, en_text_row(), en_text_right(), en_text_row());
    textbackground(w.backc);
    textcolor(w.textc);
    clrscr();
}

// A message in the text field, long enough to be read.
void en_say_in_form(const Window& w, const std::string& msg)
{
    en_text_field(w);
    // One column short of the field's edge: a full row would scroll it away.
    cputs(en_fit(msg, en_text_right() - EN_FIELD_LEFT).c_str());
    delay(EN_MESSAGE_MS);
}

// Without a form (a deletion): on the window's top row.
void en_say_in_window(const Window& w, const std::string& msg)
{
    window(w.w_left + 1, w.w_top, w.w_right - 1, w.w_top);
    textbackground(w.backc);
    textcolor(w.textc);
    clrscr();
    cputs(en_fit(msg, w.w_right - w.w_left - 2).c_str());
    delay(EN_MESSAGE_MS);
}

// Why the file will not be written ("... is read only."), until a key.
void en_refused(const std::string& why)
{
    gotoxy(10, 2);
    cputs(en_fit(why, en_cols() - 10).c_str());
    // On a narrow screen the prompt moves left rather than off it.
    gotoxy(std::max(1, std::min(60, en_cols() - 15)), 3);
    cputs("press any key...");
    (void)bioskey(0);
}

void en_show_name(const Window& w)
{
    if (en_cols() > 38) {
        gotoxy(38, 2);
        cputs(en_fit(w.fname, en_cols() - 38).c_str());
    }
}

EditPlace en_name_place() { return {EN_FIELD_LEFT, en_name_row(), en_name_right()}; }
EditPlace en_text_place() { return {EN_FIELD_LEFT, en_text_row(), en_text_right()}; }

// The terminal was resized with the form open: the console shows the
// program underneath at the new size; that is the screen to give back, the
// window is fitted to it for afterwards, and the form comes back on the
// new last rows with both fields' values.
void en_form_again(Popup& p, const std::string& other, const EditPlace& other_at)
{
    Screen(ScreenOp::save);
    fit_popup_again(p.fit, p.win);
    en_form(p.win);
    en_show_name(p.win);
    edit_show(p.win, other_at.left, other_at.top, other_at.right, other);
}

// The name field, then the text field, until Enter in the text field (true)
// or Esc in either (false). Up and Down go from one to the other, keeping
// what was typed. Both fields show their values from the start. Neither may
// make the record longer than a line the window reads whole.
bool en_edit(Popup& p, std::string* name, std::string* text)
{
    edit_show(p.win, EN_FIELD_LEFT, en_name_row(), en_name_right(), *name);
    edit_show(p.win, EN_FIELD_LEFT, en_text_row(), en_text_right(), *text);
    for (;;) {
        EditOptions on;
        on.max_cols = EN_NAME_COLS;
        on.max_bytes = EDIT_MAX_BYTES - std::min(EDIT_MAX_BYTES - 1, text->size() + 1);
        on.redraw = [&] {
            en_form_again(p, *text, en_text_place());
            return en_name_place();
        };
        EditPlace at = en_name_place();
        if (edit_window(p, at.left, at.top, at.right, at.top, *name, on) == EditEnd::esc)
            return false;
        edit_show(p.win, at.left, en_name_row(), en_name_right(), *name);
        EditOptions ot;
        ot.max_bytes = EDIT_MAX_BYTES - std::min(EDIT_MAX_BYTES, entry_record(*name, "").size());
        ot.redraw = [&] {
            en_form_again(p, *name, en_name_place());
            return en_text_place();
        };
        at = en_text_place();
        const EditEnd r = edit_window(p, at.left, at.top, at.right, at.top, *text, ot);
        if (r == EditEnd::esc)
            return false;
        edit_show(p.win, at.left, en_text_row(), en_text_right(), *text);
        if (r == EditEnd::enter) {
            if (entry_record(*name, *text).size() <= EDIT_MAX_BYTES)
                return true;
            beep(Tone::refused);  // the name grew after the text was written
        }
    }
}

// Whether the line's content, as the window read it, is the whole line
// but its line end: a CR inside a line ends what is shown, and a line
// longer than the window reads is cut; changing or deleting such a line
// would lose what is not shown.
const char* en_partial_line(const std::string& bytes, const std::string& content)
{
    std::string_view b = bytes;
    if (!b.empty() && b.back() == '\n')
        b.remove_suffix(1);
    if (!b.empty() && b.back() == '\r')
        b.remove_suffix(1);
    if (b == content)
        return nullptr;
    if (b.find('\r', 1) != std::string_view::npos)
        return "Not changed: a CR inside this line hides the rest of it";
    return "Not changed: this line is longer than an entry can be";
}

// A line start at or after off in the file as it is now.
int32_t en_line_start(Pager& pg, int32_t off)
{
    off = std::min(off, pg.F_end);
    return off <= 0 ? 0 : forward(pg, backward(pg, off));
}

// Kept once the rewrite is in place and the file open again: the change
// covers the selected line's bytes and whatever the file grew or shrank by.
void en_keep_undo(Pager& pg, Undo& en_undo, const Rewrite& rw)
{
    const FileStamp after = open_stamp(pg);
    const int64_t len = static_cast<int64_t>(rw.line.size()) + after.size - rw.seen.size;
    en_undo.ready = false;
    if (len < 0 || after.size < 0)
        return;
    en_undo.path = rw.path;
    en_undo.after = after;
    en_undo.at = rw.line_start;
    en_undo.was = rw.line;
    en_undo.now = get_bytes(pg, static_cast<int32_t>(rw.line_start), static_cast<int32_t>(rw.line_start + len));
    en_undo.ready = true;
}

// The bar on the line at `off`: the window's top line, or in the last full
// window its row there, so that Enter types what was just written.
void en_select(Pager& pg, Selection& sel, int32_t off)
{
    off = en_line_start(pg, off);
    if (off >= pg.F_end && pg.F_end > 0)
        off = backward(pg, pg.F_end);  // the last line was deleted: the new last one
    sel.resume = off;
    sel.W_start = off;
    sel.select = 1;
    if (off > sel.Last_W) {
        sel.W_start = sel.Last_W;
        for (int32_t q = sel.Last_W; q < off; q = forward(pg, q))
            ++sel.select;
        sel.resume = sel.W_start;
    }
}

}  // namespace

void entry_split(const std::string& line, std::string* name, std::string* text)
{
    // As the entry is used (a TAB in the name's columns ends it), and the
    // name no longer than the form's field.
    const RecordSplit split = record_split(line);
    const std::string whole = line.substr(0, split.name_end);
    *name = whole.substr(0, u8_fit(whole, EN_NAME_COLS));
    while (!name->empty() && name->back() == ' ')
        name->pop_back();
    *text = line.substr(split.text_start);
}

std::string entry_record(const std::string& name, const std::string& text)
{
    return name + std::string(static_cast<size_t>(std::max(1, EN_SEP_COL - u8_columns(name))), ' ') + text;
}

void insert_new(Popup& p, EditorOp op)
{
    // The help is shown from no data file, and nothing of it is written.
    if (!p.win.fname[0]) {
        en_say_in_window(p.win, "The help cannot be changed.");
        create_window(p.win);
        refresh_window(p.win, p.pg, p.sel, p.find.search);
        return;
    }
    const int32_t top = p.sel.W_start;
    const bool erase = op == EditorOp::erase;
    const bool append = op == EditorOp::append;

    // The selected line; for an append, the last line of the file.
    int32_t s = p.sel.W_start;
    if (append) {
        s = backward(p.pg, p.pg.F_end);
    } else {
        for (int i = 1; i < p.sel.select; ++i)
            s = forward(p.pg, s);
    }
    const int32_t n = forward(p.pg, s);
    // A line that is to change or go is refused when it is longer than an
    // entry can be: a little more than an entry tells that, however long
    // the line is. A new line after such a line goes where the next line
    // starts, which the rewrite checks without the long line's bytes.
    const bool after = append || op == EditorOp::insert;
    const int32_t enough = static_cast<int32_t>(std::min<int64_t>(n, int64_t(s) + PG_LINE_MAX + 3));
    const bool past_long_line = after && n > enough;
    const std::string bytes = get_bytes(p.pg, s, enough);
    std::string name, text;
    entry_split(get_line(p.pg, s).text.data(), &name, &text);  // up to a NUL, as shown
    const char* partial = en_partial_line(bytes, p.pg.line_buf);

    Rewrite rw;
    rw.path = p.win.fname;
    rw.seen = open_stamp(p.pg);
    rw.line_start = past_long_line ? n : s;
    rw.line = past_long_line ? std::string_view() : std::string_view(bytes);
    rw.op = erase                                ? RewriteOp::erase
            : (append || op == EditorOp::insert) ? RewriteOp::insert_after
                                                 : RewriteOp::replace;
    std::string record;
    bool go = false;
    if (partial && rw.op != RewriteOp::insert_after) {
        en_say_in_window(p.win, partial);
    } else if (erase) {
        go = !text.empty();  // a line without a text is not deleted
    } else {
        en_form(p.win);
        if (std::string why; rewrite_allowed(p.win.fname, &why) != RW_OK) {
            en_refused(why);
        } else {
            en_show_name(p.win);
            en_text_field(p.win);
            if (op == EditorOp::insert) {
                std::string more = name + "+";
                name = more.substr(0, u8_fit(more, EN_NAME_COLS));
                text.clear();
            } else if (append) {
                name.clear();
                text.clear();
            }
            go = en_edit(p, &name, &text) && !text.empty();
            record = entry_record(name, text);
        }
    }
    rw.record = record;

    if (go) {
        std::string msg;
        int64_t placed = 0;
        int r = rewrite_file(rw, &msg, &placed);
        if (r != RW_OK) {
            if (erase)
                en_say_in_window(p.win, msg);
            else
                en_say_in_form(p.win, msg);
        }
        if (r == RW_OK || r == RW_CHANGED) {
            // The window shows the file as it is now.
            open_shown(p, p.win.fname);
            if (r == RW_OK) {
                en_keep_undo(p.pg, p.undo, rw);
                en_select(p.pg, p.sel, static_cast<int32_t>(placed));
            } else {
                p.sel.W_start = en_line_start(p.pg, top);
            }
        }
    }
    Screen(ScreenOp::restore);
    create_window(p.win);
    refresh_window(p.win, p.pg, p.sel, p.find.search);
}

bool entry_form(Popup& p, std::string* name, std::string* text)
{
    Screen(ScreenOp::save);
    en_form(p.win);
    en_show_name(p.win);
    en_text_field(p.win);
    const bool go = en_edit(p, name, text) && !text->empty();
    Screen(ScreenOp::restore);
    return go;
}

void undo_change(Popup& p)
{
    Undo& en_undo = p.undo;
    if (!en_undo.ready || en_undo.path != p.win.fname) {
        header_note("Nothing to undo");
        refresh_window(p.win, p.pg, p.sel, p.find.search);
        beep(Tone::refused);
        return;
    }
    Rewrite rw;
    rw.path = p.win.fname;
    rw.seen = en_undo.after;
    rw.line_start = en_undo.at;
    rw.line = en_undo.now;
    rw.op = RewriteOp::restore;
    rw.record = en_undo.was;
    std::string msg;
    int r = rewrite_file(rw, &msg);
    if (r == RW_CHANGED) {
        en_undo.ready = false;
        msg = "Not undone, changed on disk since the change: " + std::string(p.win.fname);
    }
    if (r != RW_OK)
        en_say_in_window(p.win, msg);
    if (r == RW_OK || r == RW_CHANGED) {
        const int32_t top = p.sel.W_start;
        open_shown(p, p.win.fname);
        if (r == RW_OK) {
            en_undo.ready = false;
            en_select(p.pg, p.sel, static_cast<int32_t>(rw.line_start));
        } else {
            p.sel.W_start = en_line_start(p.pg, top);
        }
    }
    Screen(ScreenOp::restore);
    create_window(p.win);
    refresh_window(p.win, p.pg, p.sel, p.find.search);
}

}  // namespace tl
