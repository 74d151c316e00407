// What the shadow's layers share, and nothing outside them sees: the
// cells, the state, the pen. shadow_screen.cpp keeps the cells and answers
// libvterm's callbacks and the queries; shadow_feed.cpp takes the child's
// output, by the fast paths or through libvterm around its faults;
// shadow_pen.cpp turns pens into SGR and PC colours.
#pragma once

#include <vterm.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/kit/otrk.h"

namespace tl::shadow_detail {

constexpr int SH_CHARS = 4;  // a character and up to three combining marks

struct ShCell {
    uint32_t chars[SH_CHARS];  // chars[0]: 0 erased, -1 right half of a wide one
    VTermColor fg, bg;
    uint8_t width;
    uint8_t bold : 1, italic : 1, blink : 1, reverse : 1, strike : 1, underline : 2;
    uint8_t unknown : 1;  // shown before we started; never written since
    uint8_t font;
    uint8_t extra;  // SH_DIM ...: what libvterm does not keep
};

constexpr uint8_t SH_DIM = 1, SH_CONCEAL = 2, SH_OVERLINE = 4;

struct ShBuffer {
    std::vector<ShCell> store;
    std::vector<ShCell*> rows;
};

struct Shadow {
    VTerm* vt = nullptr;
    VTermState* state = nullptr;
    int rows = 0, cols = 0;
    ShBuffer buf[2];  // the main screen and the alternate one
    int cur = 0;      // which of them is shown
    ShCell pen{};
    VTermPos cursor{0, 0};
    uint8_t saved_extra = 0;    // the pen's extras when the cursor was saved
    bool phantom = false;       // a character was just put in the last column
    VTermPos glyph_at{-1, -1};  // where the last one libvterm put went
    Otrk trk;                   // where libvterm's parser is, and the modes
    std::string held;           // an unfinished sequence not yet given to libvterm
    size_t held_len = 0;
    bool discard = false;          // inside a sequence too long to hold: dropped
    bool mute = false;             // inside a string libvterm does not know: dropped
    bool vt_cursor_stale = false;  // libvterm's cursor is behind ours
    bool vt_pen_stale = false;     // libvterm's pen is behind ours
    bool last_fast = false;        // the last character was stored by us
    bool text_last = false;        // the last thing the child wrote was a character
    VTermColor def_fg{}, def_bg{};
    char last_glyph[8] = {};  // the last character printed, for REP
    size_t last_glyph_len = 0;
    bool cursor_visible = true;
    bool cursor_blink = true;
    int cursor_shape = 0;  // VTERM_PROP_CURSORSHAPE_*, 0 while never set
    bool altscreen = false;
    bool margins_set = false;        // a DECSLRM with numbers reached libvterm
    bool distrust = false;           // libvterm reported a place off the screen
    bool restoring = false;          // a restored cursor may be off it, for a moment
    bool shrunk_since_save = false;  // the saved cursor may be off the screen
    unsigned rebuilds = 0;           // how often libvterm was started afresh
};

extern Shadow sh;

inline ShCell* sh_row(int r) { return sh.buf[sh.cur].rows[static_cast<size_t>(r)]; }

struct ShPen {
    bool bold, italic, blink, reverse, strike;
    int underline, font;
    VTermColor fg, bg;
    uint8_t extra = 0;
};

// shadow_screen.cpp
bool sh_get_cell(int row, int col, VTermScreenCell* out);
// A libvterm of the shadow's size with the shadow's callbacks, reset; any
// before it is freed.
void sh_open_vt();
// Every cell blank and unknown, on both screens.
void sh_forget_cells();

// shadow_feed.cpp
// Brings libvterm's cursor up to ours before it sees anything else.
void sh_sync();
std::string sh_split_csi(const uint8_t* s, size_t n);
// libvterm and the shadow to a new size, around libvterm's faults there.
void sh_resize_vt(int rows, int cols);
// libvterm lost: started afresh with the modes the tracker knows, the
// cursor, the pen; every cell unknown.
void sh_rebuild();

// shadow_pen.cpp
int sh_pc_colour(VTermColor c, bool fg);
void sh_sgr_pen(std::string& whole, const ShPen& p);
ShPen sh_cell_pen(const VTermScreenCell& c, int row, int col);
ShPen sh_pen_of(const ShCell& c);
void sh_read_pen();

}  // namespace tl::shadow_detail

namespace tl {

// For tests: a cell as libvterm's screen layer describes one.
bool shadow_get_cell(int row, int col, VTermScreenCell* out);

}  // namespace tl
