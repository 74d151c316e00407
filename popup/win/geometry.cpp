// Stand-in: values are taken as they are.
#include "popup/win/geometry.h"

#include "popup/win/state.h"

namespace tl {

void apply_window_fields(const int16_t* v, int n)
{
    int16_t* dst[] = {&st.w_left, &st.w_top, &st.w_right, &st.w_bottom, &st.textc, &st.backc, &st.selectc};
    for (int i = 0; i < n && i < 7; ++i)
        *dst[i] = v[i];
}

}  // namespace tl
