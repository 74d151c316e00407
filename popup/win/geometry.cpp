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
#include "popup/win/state.h"

namespace tl {

namespace {

constexpr int GEO_MIN_WIDE = 15;   // right - left, from the option
constexpr int GEO_MIN_HIGH = 3;    // bottom - top
constexpr int GEO_LIST_MIN = 2;    // a list area of one row and one column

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

struct GeoBox {
    int16_t l, t, r, b;
    bool operator==(const GeoBox&) const = default;
};
GeoBox geo_placed{}, geo_shown{};
bool geo_open = false;

GeoBox geo_now() { return GeoBox{st.w_left, st.w_top, st.w_right, st.w_bottom}; }

void geo_set(const GeoBox& g)
{
    st.w_left = g.l;
    st.w_top = g.t;
    st.w_right = g.r;
    st.w_bottom = g.b;
}

}  // namespace

void apply_window_fields(const int16_t* v, int n)
{
    // Wider than int16_t: left 32767 plus the minimum width must not wrap.
    int left = st.w_left, top = st.w_top, right = st.w_right, bottom = st.w_bottom;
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
    st.w_left = static_cast<int16_t>(left);
    st.w_top = static_cast<int16_t>(top);
    st.w_right = static_cast<int16_t>(right);
    st.w_bottom = static_cast<int16_t>(bottom);

    if (n > 4 && geo_colour(v[4]))
        st.textc = v[4];
    if (n > 5 && geo_colour(v[5]))
        st.backc = v[5];
    if (n > 6 && v[6] <= 15)
        st.selectc = v[6];
}

bool fit_window_to_screen()
{
    bool moved = false;
    auto fit = [&moved](int16_t& lo, int16_t& hi, int limit) {
        if (hi - lo + 1 > limit) {
            lo = 1;   // wider than the screen: only now is it shrunk
            hi = static_cast<int16_t>(limit);
            moved = true;
        } else if (hi > limit) {
            lo = static_cast<int16_t>(lo - (hi - limit));
            hi = static_cast<int16_t>(limit);
            moved = true;
        }
    };
    fit(st.w_left, st.w_right, con.cols);
    fit(st.w_top, st.w_bottom, con.rows);
    return moved;
}

}  // namespace tl

namespace tl {

void fit_popup_begin()
{
    geo_placed = geo_now();
    fit_window_to_screen();
    geo_shown = geo_now();
    geo_open = true;
}

void fit_popup_again()
{
    // Moved or reshaped since it was shown: that is now where it was placed.
    if (!geo_open || !(geo_now() == geo_shown))
        geo_placed = geo_now();
    geo_set(geo_placed);
    fit_window_to_screen();
    geo_shown = geo_now();
    geo_open = true;
}

void fit_popup_end()
{
    if (geo_open && geo_now() == geo_shown)
        geo_set(geo_placed);
    geo_open = false;
}

}  // namespace tl
