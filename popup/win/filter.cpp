// The filter mode. The query is edited by the line editor on the header
// row; after every key that changes it the file is filtered again (from
// the last matches where the query only narrows them), and a key typed
// while a large file is scanned stops the scan, so typing never waits
// behind it. With an empty query the list is the window's own view of the
// file, moved as always; with a query it is the matches, best first, each
// row drawn with its matched characters in a colour of their own.
//
// The mode keeps its query and matches between keys and pop-ups for the
// file they were made for: another file (a link, the help) starts with an
// empty query; the same file changed on disk is filtered again.
#include "popup/win/filter.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/console/keycodes.h"
#include "platform/console/text.h"
#include "popup/win/edit.h"
#include "popup/win/filter_scan.h"
#include "popup/win/loop.h"
#include "popup/win/paging.h"
#include "popup/win/screen.h"
#include "popup/win/scroll.h"
#include "popup/win/state.h"

namespace tl {

namespace {

static_assert(FILTER_LINE_MAX == sizeof st.line_buf - 1, "the filter sees a line as the window reads it");

constexpr const char* FV_PROMPT = "> ";
constexpr int FV_PROMPT_COLS = 2;

struct FilterView {
    std::string query;
    FilterResult res;
    bool stale = true;           // res does not answer query yet
    size_t sel = 0, top = 0;     // indexes into res.hits
    size_t cursor = 0;           // in the field, in characters
    std::string path;            // the file res was made for
    FileStamp stamp;
};

FilterView fv;
bool fv_start = false;

const char* fv_path() { return st.fname[0] ? st.fname : st.help_file; }

bool fv_key_waiting() { return bioskey(1) != 0; }

// With a query the list is the matches; without one, the file.
bool fv_hits_shown() { return !fv.res.query.empty() && fv.res.complete && !filter_parse(fv.res.query).empty(); }

int fv_rows() { return std::max<int>(1, st.n_lines); }

// Filters for the query; false when a key stopped it first.
bool fv_run(bool interruptible)
{
    if (!st.scrf) {
        fv.res = FilterResult{};
        fv.res.query = fv.query;
        fv.res.complete = true;
        fv.res.total = 0;
        fv.stale = false;
        return true;
    }
    if (filter_file(fileno(st.scrf), st.F_end, fv.query, fv.res, interruptible ? fv_key_waiting : nullptr) !=
        FilterRun::Done)
        return false;
    fv.stale = false;
    fv.sel = 0;
    fv.top = 0;
    return true;
}

// The file the window now shows, against the one the matches were made for.
void fv_check_file()
{
    FileStamp now = open_stamp();
    if (fv.path != fv_path()) {
        fv.path = fv_path();
        fv.query.clear();
        fv.res = FilterResult{};
        fv.stale = true;
    } else if (!stamp_equal(now, fv.stamp)) {
        fv.res = FilterResult{};
        fv.stale = true;
    }
    fv.stamp = now;
}

// A colour for the matched characters that stands out from both colours
// of the row.
int fv_mark_colour(int back, int text)
{
    for (int c : {14, 10, 11, 13, 12, 15})
        if (c != back && c != text)
            return c;
    return text;
}

// One list row of the matches, its matched characters marked.
void fv_row(int r, size_t idx)
{
    list_window();
    textbackground(st.textc);
    textcolor(st.backc);
    gotoxy(1, r);
    clreol();
    if (idx >= fv.res.hits.size())
        return;
    const bool bar = idx == fv.sel && st.selectc >= 0;
    const int back = bar ? st.selectc : st.textc;
    const int text = bar ? st.textc : st.backc;
    const int mark = fv_mark_colour(back, text);
    if (bar) {
        textbackground(back);
        clreol();
    }
    get_line(fv.res.hits[idx].off);
    const std::string line = st.line_buf;
    const std::vector<uint16_t> marks = filter_marks(filter_parse(fv.res.query), line, FILTER_NAME_COLS);
    const size_t shown = u8_fit(line, st.w_right - st.w_left - 1);
    // Written one column wider than the list, as every row of the list is.
    window(st.w_left + 1, st.w_top + 1, st.w_right, st.w_bottom);
    gotoxy(1, r);
    std::string run;
    bool run_marked = false;
    auto flush = [&] {
        if (run.empty())
            return;
        textcolor(run_marked ? mark : text);
        cputs(run.c_str());
        run.clear();
    };
    for (size_t i = 0; i < shown;) {
        U8Char c = u8_next(line, i);
        bool m = std::binary_search(marks.begin(), marks.end(), static_cast<uint16_t>(i));
        // Combining marks go with their base, whatever was matched.
        if (m != run_marked && u8_width(c.cp) > 0) {
            flush();
            run_marked = m;
        }
        run.append(line, i, static_cast<size_t>(c.len));
        i += static_cast<size_t>(c.len);
    }
    flush();
    list_window();
}

// The footer: the file's name and, at the right, matches/total.
void fv_footer()
{
    char count[48];
    const size_t total = fv.res.total < 0 ? 0 : static_cast<size_t>(fv.res.total);
    std::snprintf(count, sizeof count, " %zu/%zu", fv_hits_shown() ? fv.res.hits.size() : total, total);
    const int width = st.w_right - st.w_left - 1;
    const int ccols = static_cast<int>(std::strlen(count));
    window(st.w_left + 1, st.w_bottom, st.w_right, st.w_bottom);
    textbackground(st.backc);
    textcolor(st.textc);
    gotoxy(1, 1);
    const char* name = st.fname[0] ? st.fname : "";
    int room = std::max(0, width - ccols);
    std::string shown(name, u8_fit(name, room));
    cputs(shown.c_str());
    clreol();
    if (ccols <= width) {
        gotoxy(width - ccols + 1, 1);
        cputs(count);
    }
}

// Where the field stands: the header row after the prompt, short of the title.
EditPlace fv_place_field()
{
    const int right = std::max(st.w_left + 5, st.w_right - 14);
    window(st.w_left + 1, st.w_top, right, st.w_top);
    textbackground(st.backc);
    textcolor(st.textc);
    clrscr();
    cputs(FV_PROMPT);
    return EditPlace{st.w_left + 1 + FV_PROMPT_COLS, st.w_top, right};
}

void fv_draw_list()
{
    if (!fv_hits_shown()) {
        refresh_window();
        mark_select(st.select);
    } else {
        const size_t rows = static_cast<size_t>(fv_rows());
        if (fv.sel < fv.top)
            fv.top = fv.sel;
        if (fv.sel >= fv.top + rows)
            fv.top = fv.sel - rows + 1;
        for (int r = 1; r <= st.n_lines; ++r)
            fv_row(r, fv.top + static_cast<size_t>(r - 1));
    }
    fv_footer();
}

EditPlace fv_draw()
{
    fv_draw_list();
    return fv_place_field();
}

// The bar of the window on the line at off, as far down as the window lets.
void fv_put_bar(int32_t off)
{
    st.W_start = off;
    st.select = 1;
    if (off > st.Last_W) {
        st.W_start = st.Last_W;
        int row = 1;
        for (int32_t p = st.Last_W; p < off && row < st.n_lines; p = forward(p))
            ++row;
        st.select = static_cast<int16_t>(row);
    }
}

// The selected match where the loop looks for the selected entry.
void fv_select_for_loop()
{
    if (fv_hits_shown() && fv.sel < fv.res.hits.size())
        fv_put_bar(fv.res.hits[fv.sel].off);
}

bool fv_is_move(uint16_t key)
{
    switch (key) {
    case KEY_UP:
    case KEY_DOWN:
    case KEY_PGUP:
    case KEY_PGDN:
    case KEY_HOME:
    case KEY_END:
    case KEY_CTRL_PGUP:
    case KEY_CTRL_PGDN:
        return true;
    default:
        return false;
    }
}

// A move through the matches. Without a bar the list itself moves.
void fv_move(uint16_t key)
{
    const size_t n = fv.res.hits.size();
    if (n == 0)
        return;
    const size_t page = static_cast<size_t>(fv_rows());
    const bool bar = st.selectc >= 0;
    size_t& at = bar ? fv.sel : fv.top;
    const size_t last = bar ? n - 1 : (n > page ? n - page : 0);
    switch (key) {
    case KEY_UP:
        at = at > 0 ? at - 1 : 0;
        break;
    case KEY_DOWN:
        at = std::min(at + 1, last);
        break;
    case KEY_PGUP:
        at = at > page ? at - page : 0;
        break;
    case KEY_PGDN:
        at = std::min(at + page, last);
        break;
    case KEY_HOME:
    case KEY_CTRL_PGUP:
        at = 0;
        break;
    default:
        at = last;
        break;
    }
    if (!bar)
        fv.sel = fv.top;
}

// Keys of the field's own: the rest the mode or the loop acts on.
bool fv_editor_key(uint16_t key)
{
    int32_t ch = key_char(key);
    if (ch == 0)
        return key == KEY_LEFT || key == KEY_RIGHT || key == KEY_DEL || key == KEY_INS;
    if (ch == 9 || ch == 13 || ch == 26)
        return false;
    // Backspace, Ctrl-J, Ctrl-V, Ctrl-Y, Esc and Ctrl-C, and characters.
    return ch >= 32 || ch == -1 || ch == 8 || ch == 10 || ch == 22 || ch == 25 || ch == 27 || ch == 3;
}

FilterStep fv_leave()
{
    fv_select_for_loop();
    refresh_window();
    return FilterStep{true, 0};
}

}  // namespace

void filter_set_start(bool on) { fv_start = on; }

bool filter_starts_on() { return fv_start; }

void filter_reset()
{
    fv = FilterView{};
    fv_start = false;
}

FilterStep filter_mode()
{
    fv_check_file();
    if (fv.stale)
        (void)fv_run(false);
    EditPlace at = fv_draw();
    fv.cursor = SIZE_MAX;   // after the query a pop-up starts with
    EditOptions opt;
    opt.cursor = &fv.cursor;
    opt.take = [](uint16_t key) { return !fv_editor_key(key); };
    opt.changed = [](const std::string& text) {
        fv.query = text;
        fv.stale = true;
        if (fv_run(true))
            fv_draw_list();
    };
    opt.redraw = [] {
        popup_resized();
        return fv_draw();
    };
    for (;;) {
        int r = edit_window(at.left, at.top, at.right, at.top, fv.query, opt);
        if (r == ED_ESC) {
            if (fv.query.empty())
                return fv_leave();
            fv.query.clear();
            fv.cursor = 0;
            (void)fv_run(false);
            at = fv_draw();
            continue;
        }
        if (r != ED_TAKEN)
            continue;
        const uint16_t key = edit_last_key();
        if (fv.stale) {
            (void)fv_run(false);
            fv_draw_list();
        }
        if (key_char(key) == 9)
            return fv_leave();
        if (fv_is_move(key) && fv_hits_shown()) {
            fv_move(key);
            fv_draw_list();
            continue;
        }
        const int32_t ch = key_char(key);
        if (ch > 0 && ch != 13 && ch != 26)
            continue;   // a control character the field does not take: nothing
        // Nothing matches: there is no entry to use.
        if ((ch == 13 || ch == 26) && fv_hits_shown() && fv.res.hits.empty())
            continue;
        fv_select_for_loop();
        return FilterStep{false, key};
    }
}

}  // namespace tl
