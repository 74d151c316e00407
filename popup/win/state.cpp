/*
 * Holds the browser's one shared state object, returns it to its member defaults, and checks its
 * fields against each other without reading the data file or the screen.
 */
#include "popup/win/state.h"

#include <cstring>

namespace tl {

State st;

void state_reset()
{
    st = State{};
    // What start-up does first; done here too, so that code under test that
    // goes through the hotkey never meets a null one.
    st.hotkey = &st.key_struct;
}

// The search stops at the array's size, so an unterminated string gives false instead of a read
// past its end.
static bool terminated(const char* s, size_t n) { return std::memchr(s, '\0', n) != nullptr; }

bool state_valid()
{
    // A difference of 2 leaves one row inside the frame: top 5 and bottom 7 give n_lines 1.
    const bool geometry = st.w_left >= 1 && st.w_right <= 80 && st.w_top >= 1 && st.w_bottom <= 25 &&
                          st.w_right - st.w_left >= 2 && st.w_bottom - st.w_top >= 2;
    const bool colours = st.textc >= 0 && st.textc <= 15 && st.backc >= 0 && st.backc <= 15 && st.selectc <= 15;
    const bool paging = 0 <= st.B_start && st.B_start <= st.B_end && st.B_end <= st.F_end &&
                        st.B_end - st.B_start <= st.bufsize;
    const bool window = 0 <= st.W_start && st.W_start <= st.W_end && st.W_end <= st.F_end;
    const bool strings = terminated(st.fname, sizeof st.fname) && terminated(st.help_file, sizeof st.help_file) &&
                         terminated(st.search, sizeof st.search) && terminated(st.line_buf, sizeof st.line_buf) &&
                         terminated(st.key_struct.name, sizeof st.key_struct.name);
    // Comparing the two null tests accepts both pointers set or both null, so a freshly reset
    // state passes.
    return geometry && colours && paging && window && strings && st.select >= 1 &&
           (st.scrf == nullptr) == (st.buff == nullptr);
}

}  // namespace tl
