// Window values from outside: the -W option and link entries. Each value
// present is applied by the option's rules (left and top at least 1, a
// window at least 16 columns wide and 4 rows high, right and bottom edges
// lowered to the screen's); then the result is brought onto the screen,
// which is the terminal's. A window that the minimum size pushes past the right or bottom
// edge keeps its size and moves left or up instead, so -W=70,1,80,25 gives
// columns 65 to 80. A colour outside its range is not taken: the colour
// stays as it was.
#include "popup/win/geometry.h"

#include <algorithm>

#include "platform/console/console.h"

namespace tl {

namespace {

constexpr int GEO_MIN_WIDE = 15;  // right - left, from the option
constexpr int GEO_MIN_HIGH = 3;   // bottom - top
constexpr int GEO_LIST_MIN = 2;   // a list area of one row and one column

// Brings one axis onto the screen, keeping its size where it fits.
void geo_fit(int& lo, int& hi, int limit, int min_span)
{
    lo = std::max(lo, 1);
    // An edge left untouched by the values can end up before the other one.
    if (hi - lo < GEO_LIST_MIN)
        hi = lo + min_span;
    if (hi > limit) {
        lo -= hi - limit;
        hi = limit;
    }
    lo = std::max(lo, 1);
}

bool geo_colour(int v) { return v >= 0 && v <= 15; }

bool geo_same_box(const Window& a, const Window& b)
{
    return a.w_left == b.w_left && a.w_top == b.w_top && a.w_right == b.w_right && a.w_bottom == b.w_bottom;
}

void geo_set_box(Window& w, const Window& from)
{
    w.w_left = from.w_left;
    w.w_top = from.w_top;
    w.w_right = from.w_right;
    w.w_bottom = from.w_bottom;
}

}  // namespace

void apply_window_fields(Window& w, const int16_t* v, int n)
{
    int left = w.w_left, top = w.w_top, right = w.w_right, bottom = w.w_bottom;
    if (n > 0)
        left = v[0] > 1 ? v[0] : 1;
    if (n > 1)
        top = v[1] > 1 ? v[1] : 1;
    if (n > 2) {
        int r = std::min<int>(v[2], con.cols);
        right = r > left + GEO_MIN_WIDE ? r : left + GEO_MIN_WIDE;
    }
    if (n > 3) {
        int b = std::min<int>(v[3], con.rows);
        bottom = b > top + GEO_MIN_HIGH ? b : top + GEO_MIN_HIGH;
    }
    geo_fit(left, right, con.cols, GEO_MIN_WIDE);
    geo_fit(top, bottom, con.rows, GEO_MIN_HIGH);
    w.w_left = left;
    w.w_top = top;
    w.w_right = right;
    w.w_bottom = bottom;

    if (n > 4 && geo_colour(v[4]))
        w.textc = v[4];
    if (n > 5 && geo_colour(v[5]))
        w.backc = v[5];
    if (n > 6 && v[6] <= 15)
        w.selectc = v[6];
}

bool fit_window_to_screen(Window& w)
{
    bool moved = false;
    auto fit = [&moved](int& lo, int& hi, int limit) {
        if (hi - lo + 1 > limit) {
            lo = 1;  // wider than the screen: only now is it shrunk
            hi = limit;
            moved = true;
        } else if (hi > limit) {
            lo -= hi - limit;
            hi = limit;
            moved = true;
        }
    };
    fit(w.w_left, w.w_right, con.cols);
    fit(w.w_top, w.w_bottom, con.rows);
    return moved;
}

void fit_popup_begin(WindowFit& f, Window& w)
{
    f.placed = w;
    fit_window_to_screen(w);
    f.shown = w;
    f.open = true;
}

void fit_popup_again(WindowFit& f, Window& w)
{
    // Moved or reshaped since it was shown: that is now where it was placed.
    if (!f.open || !geo_same_box(w, f.shown))
        f.placed = w;
    geo_set_box(w, f.placed);
    fit_window_to_screen(w);
    f.shown = w;
    f.open = true;
}

void fit_popup_end(WindowFit& f, Window& w)
{
    if (f.open && geo_same_box(w, f.shown))
        geo_set_box(w, f.placed);
    f.open = false;
}

}  // namespace tl
