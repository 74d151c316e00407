// The filter mode. The query is edited by the line editor on the header
// row; after every key that changes it the file is filtered again (from
// the last matches where the query only narrows them), and a key typed
// while a large file is scanned stops the scan, so typing never waits
// behind it. With an empty query the list is the window's own view of the
// file, moved as always; with a query it is the matches, best first, each
// row drawn with its matched characters in a colour of their own.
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
#include "popup/win/paging.h"
#include "popup/win/screen.h"
#include "popup/win/scroll.h"
#include "popup/win/model.h"

namespace tl {

namespace {

static_assert(FILTER_LINE_MAX == PG_LINE_MAX, "the filter sees a line as the window reads it");

constexpr const char* FV_PROMPT = "> ";
constexpr int FV_PROMPT_COLS = 2;

const char* fv_path(const Popup& p) { return p.win.fname[0] ? p.win.fname : p.opt.help_file; }

bool fv_key_waiting() { return bioskey(1) != 0; }

// With a query the list is the matches; without one, the file.
bool fv_hits_shown(const FilterKeep& f)
{
    return !f.res.query.empty() && f.res.complete && !filter_parse(f.res.query).empty();
}

int fv_rows(const Popup& p) { return std::max(1, p.win.n_lines); }

// Filters for the query; false when a key stopped it first.
bool fv_run(Popup& p, bool interruptible)
{
    FilterKeep& f = p.filter;
    if (!p.pg.scrf) {
        f.res = FilterResult{};
        f.res.query = f.query;
        f.res.complete = true;
        f.res.total = 0;
        f.stale = false;
        return true;
    }
    if (filter_file(fileno(p.pg.scrf), p.pg.F_end, f.query, f.res, interruptible ? fv_key_waiting : nullptr) !=
        FilterRun::Done)
        return false;
    f.stale = false;
    f.sel = 0;
    f.top = 0;
    return true;
}

// The file the window now shows, against the one the matches were made for.
void fv_check_file(Popup& p)
{
    FilterKeep& f = p.filter;
    FileStamp now = open_stamp(p.pg);
    if (f.path != fv_path(p)) {
        f.path = fv_path(p);
        f.query.clear();
        f.res = FilterResult{};
        f.stale = true;
    } else if (!stamp_equal(now, f.stamp)) {
        f.res = FilterResult{};
        f.stale = true;
    }
    f.stamp = now;
}

// One list row of the matches, its matched characters marked.
void fv_row(Popup& p, int r, size_t idx)
{
    const Window& w = p.win;
    const FilterKeep& f = p.filter;
    list_window(w);
    textbackground(w.textc);
    textcolor(w.backc);
    gotoxy(1, r);
    clreol();
    if (idx >= f.res.hits.size())
        return;
    const bool bar = idx == f.sel && w.selectc >= 0;
    const int back = bar ? w.selectc : w.textc;
    const int text = bar ? w.textc : w.backc;
    const int mark = filter_mark_colour(back, text);
    if (bar) {
        textbackground(back);
        clreol();
    }
    const std::string line(get_line(p.pg, f.res.hits.off(idx)).text);
    const std::vector<uint16_t> marks = filter_marks(filter_parse(f.res.query), line, FILTER_NAME_COLS);
    filter_put_marked(w, r, std::string_view(line).substr(0, u8_fit(line, list_width(w))), marks, text, mark);
}

// The footer: the file's name and, at the right, matches/total.
void fv_footer(const Popup& p)
{
    const Window& w = p.win;
    const FilterKeep& f = p.filter;
    char count[48];
    const size_t total = f.res.total < 0 ? 0 : static_cast<size_t>(f.res.total);
    std::snprintf(count, sizeof count, " %zu/%zu", fv_hits_shown(f) ? f.res.hits.size() : total, total);
    const int width = list_width(w);
    const int ccols = static_cast<int>(std::strlen(count));
    window(w.w_left + 1, w.w_bottom, w.w_right, w.w_bottom);
    textbackground(w.backc);
    textcolor(w.textc);
    gotoxy(1, 1);
    std::string shown(w.fname, u8_fit(w.fname, std::max(0, width - ccols)));
    cputs(shown.c_str());
    clreol();
    if (ccols <= width) {
        gotoxy(width - ccols + 1, 1);
        cputs(count);
    }
}

int fv_field_right(const Window& w) { return std::max(w.w_left + 5, w.w_right - 14); }

void fv_prompt(const Window& w)
{
    // One column wider than the prompt, so that writing it never scrolls.
    window(w.w_left + 1, w.w_top, w.w_left + FV_PROMPT_COLS + 1, w.w_top);
    textbackground(w.backc);
    textcolor(w.textc);
    gotoxy(1, 1);
    cputs(FV_PROMPT);
}

// Where the field stands: the header row after the prompt, short of the title.
EditPlace fv_place_field(const Window& w)
{
    window(w.w_left + 1, w.w_top, fv_field_right(w), w.w_top);
    textbackground(w.backc);
    textcolor(w.textc);
    clrscr();
    fv_prompt(w);
    return EditPlace{w.w_left + 1 + FV_PROMPT_COLS, w.w_top, fv_field_right(w)};
}

void fv_draw_list(Popup& p)
{
    FilterKeep& f = p.filter;
    if (!fv_hits_shown(f)) {
        refresh_window(p.win, p.pg, p.sel, p.find.search);
        if (p.sel.select > p.sel.max_select)
            p.sel.select = std::max(1, p.sel.max_select);
        mark_select(p.win, p.sel.select);
        // The window's own header went over the prompt; the field draws itself.
        fv_prompt(p.win);
    } else {
        const size_t rows = static_cast<size_t>(fv_rows(p));
        if (f.sel < f.top)
            f.top = f.sel;
        if (f.sel >= f.top + rows)
            f.top = f.sel - rows + 1;
        for (int r = 1; r <= p.win.n_lines; ++r)
            fv_row(p, r, f.top + static_cast<size_t>(r - 1));
    }
    fv_footer(p);
}

EditPlace fv_draw(Popup& p)
{
    fv_draw_list(p);
    return fv_place_field(p.win);
}

// The window's bar on the line at off, as far down as the window lets.
void fv_put_bar(Popup& p, int32_t off)
{
    Selection& s = p.sel;
    s.W_start = off;
    s.select = 1;
    if (off > s.Last_W) {
        s.W_start = s.Last_W;
        int row = 1;
        for (int32_t at = s.Last_W; at < off && row < p.win.n_lines; at = forward(p.pg, at))
            ++row;
        s.select = row;
    }
}

// The selected match where the loop looks for the selected entry.
void fv_select_for_loop(Popup& p)
{
    const FilterKeep& f = p.filter;
    if (fv_hits_shown(f) && f.sel < f.res.hits.size())
        fv_put_bar(p, f.res.hits.off(f.sel));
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
void fv_move(Popup& p, uint16_t key)
{
    FilterKeep& f = p.filter;
    const size_t n = f.res.hits.size();
    if (n == 0)
        return;
    const size_t page = static_cast<size_t>(fv_rows(p));
    const bool bar = p.win.selectc >= 0;
    size_t& at = bar ? f.sel : f.top;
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
        f.sel = f.top;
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

FilterStep fv_leave(Popup& p)
{
    fv_select_for_loop(p);
    refresh_window(p.win, p.pg, p.sel, p.find.search);
    return FilterStep{true, 0};
}

}  // namespace

int filter_mark_colour(int back, int text)
{
    for (int c : {14, 10, 11, 13, 12, 15})
        if (c != back && c != text)
            return c;
    return text;
}

void filter_put_marked(const Window& w, int r, std::string_view shown, const std::vector<uint16_t>& marks, int text,
                       int mark)
{
    window(w.w_left + 1, w.w_top + 1, w.w_right, w.w_bottom);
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
    for (size_t i = 0; i < shown.size();) {
        U8Char c = u8_next(shown, i);
        const bool m = std::binary_search(marks.begin(), marks.end(), static_cast<uint16_t>(i));
        if (m != run_marked && u8_width(c.cp) > 0) {
            flush();
            run_marked = m;
        }
        run.append(shown.substr(i, static_cast<size_t>(c.len)));
        i += static_cast<size_t>(c.len);
    }
    flush();
    list_window(w);
}

FilterStep filter_mode(Popup& p)
{
    FilterKeep& f = p.filter;
    fv_check_file(p);
    if (f.stale)
        (void)fv_run(p, false);
    EditPlace at = fv_draw(p);
    f.cursor = SIZE_MAX;  // after the query a pop-up starts with
    EditOptions opt;
    opt.cursor = &f.cursor;
    opt.take = [](uint16_t key) { return !fv_editor_key(key); };
    opt.changed = [&p](const std::string& text) {
        p.filter.query = text;
        p.filter.stale = true;
        // Keys typed ahead come first: only the last of them is filtered for.
        if (!fv_key_waiting() && fv_run(p, true))
            fv_draw_list(p);
    };
    opt.redraw = [&p] {
        popup_resized(p);
        return fv_draw(p);
    };
    for (;;) {
        const EditEnd r = edit_window(p, at.left, at.top, at.right, at.top, f.query, opt);
        if (r == EditEnd::esc) {
            if (f.query.empty())
                return fv_leave(p);
            f.query.clear();
            f.cursor = 0;
            (void)fv_run(p, false);
            at = fv_draw(p);
            continue;
        }
        if (r != EditEnd::taken)
            continue;
        const uint16_t key = edit_last_key();
        if (f.stale) {
            (void)fv_run(p, false);
            fv_draw_list(p);
        }
        const int32_t ch = key_char(key);
        if (ch == 9)
            return fv_leave(p);
        if (fv_is_move(key) && fv_hits_shown(f)) {
            fv_move(p, key);
            fv_draw_list(p);
            continue;
        }
        if (ch > 0 && ch != 13 && ch != 26)
            continue;  // a control character the field does not take: nothing
        // Nothing matches: there is no entry to use.
        if ((ch == 13 || ch == 26) && fv_hits_shown(f) && f.res.hits.empty())
            continue;
        fv_select_for_loop(p);
        return FilterStep{false, key};
    }
}

}  // namespace tl
