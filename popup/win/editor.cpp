// The entry editor. The form stands on the screen's last three rows (23-25
// of 25) while the rows above show the program underneath, which is what
// grab mode copies from. What is written
// goes through the rewrite (rewrite.h): the file on disk is replaced in one
// step or not at all, and only while it is still the file the window shows.
//
// Afterwards the new, changed or appended entry (after a deletion, the one
// that followed) is the window's top line and selected, unless it lies in
// the last full window; then the window shows the end of the file and the
// bar keeps its row. When nothing was written the window is as it was.
#include "popup/win/editor.h"

#include <algorithm>
#include <string>

#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/console/keycodes.h"
#include "platform/console/record.h"
#include "platform/console/speaker.h"
#include "platform/console/text.h"
#include "popup/win/edit.h"
#include "popup/win/geometry.h"
#include "popup/win/paging.h"
#include "popup/win/rewrite.h"
#include "popup/win/screen.h"
#include "popup/win/state.h"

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

void en_form()
{
    Screen(0);
    window(1, en_top(), en_cols(), con.rows);
    textbackground(st.textc);
    clrscr();
    textcolor(st.backc);
    gotoxy(1, 2);
    cputs("Name:");
    gotoxy(1, 3);
    cputs("Type:");
}

void en_text_field()
{
    window(EN_FIELD_LEFT, en_text_row(), en_text_right(), en_text_row());
    textbackground(st.backc);
    textcolor(st.textc);
    clrscr();
}

// A message in the text field, long enough to be read.
void en_say_in_form(const std::string& msg)
{
    en_text_field();
    // One column short of the field's edge: a full row would scroll it away.
    cputs(en_fit(msg, en_text_right() - EN_FIELD_LEFT).c_str());
    delay(EN_MESSAGE_MS);
}

// Without a form (a deletion): on the window's top row.
void en_say_in_window(const std::string& msg)
{
    window(st.w_left + 1, st.w_top, st.w_right - 1, st.w_top);
    textbackground(st.backc);
    textcolor(st.textc);
    clrscr();
    cputs(en_fit(msg, st.w_right - st.w_left - 2).c_str());
    delay(EN_MESSAGE_MS);
}

void en_read_only()
{
    gotoxy(10, 2);
    cputs(en_fit(std::string(st.fname) + " is read only.", en_cols() - 10).c_str());
    // On a narrow screen the prompt moves left rather than off it.
    gotoxy(std::max(1, std::min(60, en_cols() - 15)), 3);
    cputs("press any key...");
    (void)bioskey(0);
}

void en_show_name()
{
    if (en_cols() > 38) {
        gotoxy(38, 2);
        cputs(en_fit(st.fname, en_cols() - 38).c_str());
    }
}

EditPlace en_name_place() { return {EN_FIELD_LEFT, en_name_row(), en_name_right()}; }
EditPlace en_text_place() { return {EN_FIELD_LEFT, en_text_row(), en_text_right()}; }

// The terminal was resized with the form open: the console shows the
// program underneath at the new size; that is the screen to give back, the
// window is fitted to it for afterwards, and the form comes back on the
// new last rows with both fields' values.
void en_form_again(const std::string& other, const EditPlace& other_at)
{
    Screen(1);
    fit_popup_again();
    en_form();
    en_show_name();
    edit_show(other_at.left, other_at.top, other_at.right, other);
}

// The name field, then the text field, until Enter in the text field (true)
// or Esc in either (false). Up and Down go from one to the other, keeping
// what was typed. Both fields show their values from the start. Neither may
// make the record longer than a line the window reads whole.
bool en_edit(std::string* name, std::string* text)
{
    edit_show(EN_FIELD_LEFT, en_name_row(), en_name_right(), *name);
    edit_show(EN_FIELD_LEFT, en_text_row(), en_text_right(), *text);
    for (;;) {
        EditOptions on;
        on.max_cols = EN_NAME_COLS;
        on.max_bytes = EDIT_MAX_BYTES - std::min(EDIT_MAX_BYTES - 1, text->size() + 1);
        on.redraw = [&] {
            en_form_again(*text, en_text_place());
            return en_name_place();
        };
        EditPlace at = en_name_place();
        if (edit_window(at.left, at.top, at.right, at.top, *name, on) == ED_ESC)
            return false;
        edit_show(at.left, en_name_row(), en_name_right(), *name);
        EditOptions ot;
        ot.max_bytes = EDIT_MAX_BYTES - std::min(EDIT_MAX_BYTES, entry_record(*name, "").size());
        ot.redraw = [&] {
            en_form_again(*name, en_name_place());
            return en_text_place();
        };
        at = en_text_place();
        int r = edit_window(at.left, at.top, at.right, at.top, *text, ot);
        if (r == ED_ESC)
            return false;
        edit_show(at.left, en_text_row(), en_text_right(), *text);
        if (r == ED_ENTER) {
            if (entry_record(*name, *text).size() <= EDIT_MAX_BYTES)
                return true;
            beep(2);   // the name grew after the text was written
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
int32_t en_line_start(int32_t off)
{
    off = std::min(off, st.F_end);
    return off <= 0 ? 0 : forward(backward(off));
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

void insert_new(uint16_t key, int flag)
{
    // The help is shown from no data file, and nothing of it is written.
    if (!st.fname[0]) {
        en_say_in_window("The help cannot be changed.");
        create_window();
        refresh_window();
        return;
    }
    const int32_t top = st.W_start;
    const bool erase = flag != 0;
    const bool append = !erase && key == KEY_ALT_A;

    // The selected line; for an append, the last line of the file.
    int32_t s = st.W_start;
    if (append) {
        s = backward(st.F_end);
    } else {
        for (int i = 1; i < st.select; ++i)
            s = forward(s);
    }
    const int32_t n = forward(s);
    std::string bytes;
    for (int32_t o = s; o < n; ++o)
        bytes += static_cast<char>(get_char(o));
    get_line(s);
    std::string name, text;
    entry_split(st.line_buf, &name, &text);
    const char* partial = en_partial_line(bytes, st.line_buf);

    Rewrite rw;
    rw.path = st.fname;
    rw.seen = open_stamp();
    rw.line_start = s;
    rw.line = bytes;
    rw.op = erase ? RewriteOp::erase : (append || key == KEY_ALT_I) ? RewriteOp::insert_after : RewriteOp::replace;
    std::string record;
    bool go = false;
    if (partial && rw.op != RewriteOp::insert_after) {
        en_say_in_window(partial);
    } else if (erase) {
        go = !text.empty();   // a line without a text is not deleted
    } else {
        en_form();
        if (!rewrite_writable(st.fname)) {
            en_read_only();
        } else {
            en_show_name();
            en_text_field();
            if (key == KEY_ALT_I) {
                std::string more = name + "+";
                name = more.substr(0, u8_fit(more, EN_NAME_COLS));
                text.clear();
            } else if (append) {
                name.clear();
                text.clear();
            }
            go = en_edit(&name, &text) && !text.empty();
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
                en_say_in_window(msg);
            else
                en_say_in_form(msg);
        }
        if (r == RW_OK || r == RW_CHANGED) {
            // The window shows the file as it is now.
            open_file(st.fname);
            if (r == RW_OK) {
                st.resume = static_cast<int32_t>(placed);
                st.W_start = st.resume;
                if (st.resume <= st.Last_W)
                    st.select = 1;
                else
                    st.select = std::min(st.select, st.max_select);
            } else {
                st.W_start = en_line_start(top);
            }
        }
    }
    Screen(0);
    create_window();
    refresh_window();
}

}  // namespace tl
