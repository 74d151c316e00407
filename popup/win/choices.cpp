// Questions with choices. The field is the line editor's, the choices are
// filtered after every key that changes it, and the keys that move the bar
// are taken from the field before it sees them.
#include "popup/win/choices.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/console/console.h"
#include "platform/console/keycodes.h"
#include "platform/console/text.h"
#include "popup/win/filter.h"
#include "popup/win/filter_match.h"
#include "popup/win/filter_scan.h"
#include "popup/win/screen.h"

namespace tl {

namespace {

// `sel` and `top` index `hits`, not the choices; a hit's `off` is the index into `q.choices`. With
// no hits `sel` stays 0, so it must be checked against `hits.size()` before use.
struct ChoiceView {
    std::vector<FilterHit> hits;
    size_t sel = 0;       // the bar's match
    bool on_list = true;  // false: the bar is above the list (the text as typed)
    size_t top = 0;       // the first match shown
};

// A change of the text starts over at the first hit. With no hits the bar goes above the list, so
// that Enter looks at the typed text instead.
void cv_filter(const ChoiceQuestion& q, const std::string& query, ChoiceView& v)
{
    v.hits = filter_strings(query, q.choices);
    v.sel = 0;
    v.top = 0;
    v.on_list = !v.hits.empty();
}

// One row of the list: the choice, its matched characters marked.
void cv_row(const Window& w, int r, const std::string& text, const std::string& query, bool bar)
{
    list_window(w);
    const int back = bar && w.selectc >= 0 ? w.selectc : w.textc;
    const int fore = bar && w.selectc >= 0 ? w.textc : w.backc;
    const int mark = filter_mark_colour(back, fore);
    textbackground(back);
    textcolor(fore);
    gotoxy(1, r);
    clreol();
    // The marks are worked out on the whole text, before it is cut to the list's width.
    const std::vector<uint16_t> marks = filter_marks(filter_parse(query), text, 0);
    const std::string shown = u8_shown(text.substr(0, u8_fit(text, list_width(w))));
    filter_put_marked(w, r, shown, marks, fore, mark);
}

// The note is written and the rest of the row cleared before the count goes in at the right; the
// other way round `clreol` would wipe the count. At width 40 the count " 3/12" starts at column 36
// and the note gets at most 34, which leaves a gap of one. A count wider than the row is left out.
// The list's window is set again at the end, for whatever draws next.
void cv_footer(const Window& w, const std::string& note, const std::string& count)
{
    const int width = list_width(w);
    const int ccols = static_cast<int>(count.size());
    window(w.w_left + 1, w.w_bottom, w.w_right, w.w_bottom);
    textbackground(w.backc);
    textcolor(w.textc);
    gotoxy(1, 1);
    const std::string shown = u8_shown(note);
    cputs(shown.substr(0, u8_fit(shown, std::max(0, width - ccols - 1))).c_str());
    clreol();
    if (ccols > 0 && ccols <= width) {
        gotoxy(width - ccols + 1, 1);
        cputs(count.c_str());
    }
    list_window(w);
}

void cv_draw(Popup& p, const ChoiceQuestion& q, const std::string& query, ChoiceView& v)
{
    const Window& w = p.win;
    const size_t rows = static_cast<size_t>(std::max(1, w.n_lines));
    // Scrolls no further than it takes to show the bar: with 10 rows, `top` 0 and `sel` 12, `top`
    // becomes 3 and hits 3 to 12 show.
    if (v.sel < v.top)
        v.top = v.sel;
    if (v.sel >= v.top + rows)
        v.top = v.sel - rows + 1;
    // Rows past the last hit are drawn empty, which wipes what a longer list left there.
    for (int r = 1; r <= w.n_lines; ++r) {
        const size_t idx = v.top + static_cast<size_t>(r - 1);
        if (idx < v.hits.size())
            cv_row(w, r, q.choices[static_cast<size_t>(v.hits[idx].off)], query, v.on_list && idx == v.sel);
        else
            cv_row(w, r, "", "", false);
    }
    char count[48];
    std::snprintf(count, sizeof count, " %zu/%zu", v.hits.size(), q.choices.size());
    cv_footer(w, q.note, count);
}

bool cv_is_move(uint16_t key) { return key == KEY_UP || key == KEY_DOWN || key == KEY_PGUP || key == KEY_PGDN; }

// A move of the bar; false for Up above the list when it is already there
// (or may not go there): the question before.
bool cv_move(const Popup& p, const ChoiceQuestion& q, uint16_t key, ChoiceView& v)
{
    const size_t n = v.hits.size();
    const size_t page = static_cast<size_t>(std::max(1, p.win.n_lines));
    switch (key) {
    // From the first hit, Up leaves the question at once when `only` is set; otherwise the bar
    // goes above the list and a second Up leaves.
    case KEY_UP:
        if (!v.on_list || n == 0)
            return false;
        if (v.sel > 0)
            --v.sel;
        else if (q.only)
            return false;
        else
            v.on_list = false;
        return true;
    case KEY_DOWN:
        if (n == 0)
            return true;
        if (!v.on_list)
            v.on_list = true;
        else
            v.sel = std::min(v.sel + 1, n - 1);
        return true;
    case KEY_PGUP:
        if (n > 0 && v.on_list)
            v.sel = v.sel > page ? v.sel - page : 0;
        return true;
    default:
        // Page Down from above the list lands on the last row of the first page: with 10 rows and
        // 25 hits `sel` becomes 9, then 19, then 24.
        if (n > 0) {
            v.sel = v.on_list ? std::min(v.sel + page, n - 1) : std::min(page - 1, n - 1);
            v.on_list = true;
        }
        return true;
    }
}

}  // namespace

void choice_note(const Window& w, const std::string& note) { cv_footer(w, note, ""); }

AskEnd choice_ask(Popup& p, const ChoiceQuestion& q, const std::function<EditPlace()>& label, std::string& value)
{
    ChoiceView v;
    cv_filter(q, value, v);
    size_t cursor = SIZE_MAX;
    EditOptions opt;
    opt.cursor = &cursor;
    opt.take = [](uint16_t key) { return cv_is_move(key); };
    opt.changed = [&](const std::string& text) {
        cv_filter(q, text, v);
        cv_draw(p, q, text, v);
    };
    opt.redraw = [&] {
        popup_resized(p);
        cv_draw(p, q, value, v);
        return label();
    };
    cv_draw(p, q, value, v);
    EditPlace at = label();
    // A bar key ends the edit with `taken`; the bar is moved and the edit entered again on the
    // same `value`. `cursor` and `v` live outside the loop, so they carry over from one round to
    // the next.
    for (;;) {
        const EditEnd r = edit_window(p, at.left, at.top, at.right, at.top, value, opt);
        if (r == EditEnd::esc)
            return AskEnd::abandoned;
        if (r == EditEnd::taken) {
            if (!cv_move(p, q, edit_last_key(), v))
                return AskEnd::back;
            cv_draw(p, q, value, v);
            continue;
        }
        if (r != EditEnd::enter)
            continue;
        if (v.on_list && v.sel < v.hits.size()) {
            value = q.choices[static_cast<size_t>(v.hits[v.sel].off)];
            return AskEnd::taken;
        }
        // Reached with the bar above the list. Under `only` the text must equal a choice byte for
        // byte, case included; a refused text stays in the field and the loop asks again.
        if (!q.only || std::find(q.choices.begin(), q.choices.end(), value) != q.choices.end())
            return AskEnd::taken;
        beep(Tone::refused);
    }
}

}  // namespace tl
