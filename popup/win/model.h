// The pop-up's model: a few value types, each handed to the functions that
// need it, and `Popup`, the one object that owns them.
//
// What carries from one pop-up to the next (the window and its file, the
// place and the bar in it, the search text, what the start-up set) is a
// member of `Popup`, and the program keeps one `Popup` for as long as it
// runs (tsrmain.h says where). The pager is the only part acquired and
// released per pop-up: its file is closed when the pop-up ends.
//
// What every writer keeps:
//   - window: the box lies on the console (1 <= w_left, w_right <= con.cols,
//     1 <= w_top, w_bottom <= con.rows) and its list area has a row and a
//     column (w_right - w_left >= 2, w_bottom - w_top >= 2); values from
//     outside come in through apply_window_fields (geometry.h), which
//     brings them into range; n_lines = w_bottom - w_top - 1 whenever the
//     window is on the screen;
//   - colours: textc and backc 0-15; selectc 0-15, or negative for no bar;
//   - selection: 0 <= W_start <= W_end <= F_end; select >= 1 (it may pass
//     max_select for a moment: the loop lowers it before drawing the bar);
//   - fname, help_file and search are NUL-terminated in their arrays: a path
//     that does not fit is refused by whoever stores it, never cut.
#pragma once

#include <climits>
#include <cstdint>
#include <string>

#include "popup/win/filter_scan.h"
#include "popup/win/paging.h"

namespace tl {

// Where the pop-up is drawn, in what colours, and the data file it shows.
// Copied whole to be put back (the help, a link that cannot be opened, a
// window fitted onto a smaller terminal for one pop-up).
struct Window {
    // 1-based screen columns and rows, corners inclusive; the outermost
    // cells are the frame.
    int w_left = 5;
    int w_top = 5;
    int w_right = 75;
    int w_bottom = 20;
    int n_lines = 0;  // list rows, w_bottom - w_top - 1 once the window is drawn

    // textc is the frame's text and the list's background, backc the
    // frame's background and the list's text; a negative selectc: no bar.
    int textc = 4;
    int backc = 15;
    int selectc = 3;

    // The data file; empty while the help is shown. Up to PATH_MAX - 1 bytes.
    char fname[PATH_MAX] = "";
};

// Where the window stands in the file, as offsets of line starts, and the
// bar's row in it.
struct Selection {
    int32_t W_start = 0;  // the line on list row 1
    int32_t W_end = 0;    // just past the last line shown
    int32_t Last_W = 0;   // the first line of the last full window
    int max_select = 0;   // the lowest row the bar may stand on
    int select = 1;       // the bar's row, from 1
    int32_t resume = 0;   // W_start for the next pop-up
};

// Type-ahead and search: up to 29 characters of UTF-8.
struct Find {
    char search[128] = "";
    int32_t last_find = 0;  // just past the line of the last hit
};

// What the line editor keeps between its fields and pop-ups.
struct EditKeep {
    bool ins_mode = false;
    int grab_col = 40;
    int grab_row = 11;
};

// The hotkey: the BIOS shift bits that must be held (1 right Shift, 2 left
// Shift, 4 Ctrl, 8 Alt), the scan code of the key, and a name for the banner.
struct HotkeyRecord {
    uint8_t shift = 0x0A;
    uint8_t scan = 0x1E;
    char name[40] = "Alt-Left-Shift-A";
};

// What the start-up sets and the pop-up only reads.
struct Options {
    int windows_mode = -1;        // -X: -1 not given, 0 no clipboard, 1 window stays
    bool keep_clipboard = false;  // --keep-clipboard: Enter leaves the clipboard as it was
    char help_file[PATH_MAX] = "";
    bool NOTSR = false;       // test mode or --print: one pop-up, not resident
    bool filtering = false;   // -F, or --print without --no-filter: pop-ups start filtering
    uint8_t expand = 0;       // --expand: the abbreviations' trigger; 0 when off
    bool expand_all = false;  // --expand=all: on the alternate screen too
    HotkeyRecord hotkey{};
    // As the kit reports it: the high byte is nonzero while a released copy
    // waits to leave.
    uint16_t idnum = 0;
};

// The window, file and place current when the help was shown; the next
// pop-up goes back to them. Empty win.fname: nothing to go back to.
struct BeforeHelp {
    Window win;
    int select = 1;
    int32_t resume = 0;
};

// A window fitted onto the terminal for one pop-up (geometry.h): where it
// was placed, and where it was shown after fitting.
struct WindowFit {
    Window placed;
    Window shown;
    bool open = false;
};

// The last change made from the window, to take back (editor.h): the bytes
// from `at` were `was` before it and are `now` after it, in the file `path`
// as the change left it (`after`).
struct Undo {
    bool ready = false;
    std::string path;
    FileStamp after;
    int64_t at = 0;
    std::string was, now;
};

// What the mode keeps between keys and pop-ups, for the file it was made
// for: another file (a link, the help) starts with an empty query, the same
// file changed on disk is filtered again.
struct FilterKeep {
    std::string query;
    FilterResult res;
    bool stale = true;        // res does not answer query yet
    size_t sel = 0, top = 0;  // the bar's match and the first one shown
    size_t cursor = 0;        // in the field, in characters
    std::string path;         // the file res was made for
    FileStamp stamp;
};

struct Popup {
    Window win;
    WindowFit fit;
    Selection sel;
    Find find;
    Pager pg;
    BeforeHelp before_help;
    EditKeep edit;
    Undo undo;
    FilterKeep filter;
    Options opt;
    bool AltX = false;  // this pop-up leaves its window on the screen
};

// The rules above that can be checked without the file and the screen's
// contents.
[[nodiscard]] bool popup_valid(const Popup& p);

}  // namespace tl
