// The pop-up state: every variable that the start-up code and the parts of
// the pop-up browser share. There is one instance, `st`, with static
// lifetime: it outlives each pop-up, so the next one resumes on the same file,
// at the same place, in the same window. Nothing else is passed between the
// browser's operations. `state_reset` gives every variable its initial value,
// so that each test starts from a freshly started program.
//
// What every writer keeps (`state_valid` checks the parts that can be
// checked without the file):
//   - geometry: 1 <= w_left, w_right <= 80, 1 <= w_top, w_bottom <= 25, and
//     the list area has a row and a column (w_right - w_left >= 2,
//     w_bottom - w_top >= 2); values from outside come in through
//     apply_window_fields (geometry.h), which brings them into range;
//   - colours: textc and backc 0-15; selectc 0-15, or negative for no bar;
//   - n_lines = w_bottom - w_top - 1 whenever the window is on the screen;
//   - 0 <= B_start <= B_end <= F_end, B_end - B_start <= bufsize;
//     0 <= W_start <= W_end <= F_end; select >= 1;
//   - fname, help_file and search are NUL-terminated in their arrays: a path
//     that does not fit is refused by whoever stores it, never cut;
//   - scrf and buff are both open or both absent.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>

namespace tl {

// The hotkey: the BIOS shift bits that must be held (1 right Shift, 2 left
// Shift, 4 Ctrl, 8 Alt), the scan code of the key, and a name for the banner.
struct HotkeyRecord {
    uint8_t shift = 0x0A;
    uint8_t scan = 0x1E;
    char name[40] = "Alt-Left-Shift-A";
};

struct State {
    // Window geometry, 1-based screen columns and rows, corners inclusive;
    // the outermost cells are the frame.
    int16_t w_left = 5;
    int16_t w_top = 5;
    int16_t w_right = 75;
    int16_t w_bottom = 20;
    int16_t n_lines = 0;   // w_bottom - w_top - 1 once the window is drawn

    // Colours: textc is the frame's text and the list's background, backc the
    // frame's background and the list's text; a negative selectc: no bar.
    int16_t textc = 4;
    int16_t backc = 15;
    int16_t selectc = 3;

    // The current data file and its paging buffer. Paths hold up to
    // PATH_MAX - 1 characters.
    char fname[PATH_MAX] = "";
    std::FILE* scrf = nullptr;
    unsigned char* buff = nullptr;
    int16_t bufsize = 0;
    int32_t F_end = 0;
    int32_t B_start = 0;
    int32_t B_end = 0;

    // Window position and selection, as file offsets of line starts.
    int32_t W_start = 0;
    int32_t W_end = 0;
    int32_t Last_W = 0;
    int16_t max_select = 0;
    int16_t select = 1;
    int32_t resume = 0;

    // Type-ahead and search: up to 29 characters of UTF-8.
    char search[128] = "";
    int32_t last_find = 0;

    // The line most recently read, without its line end; also the edit
    // buffer of the file prompt and of the entry editor. Room for a line of
    // 4096 bytes: an entry is typed whole or not at all.
    char line_buf[4097] = "";

    // Modes and flags.
    int16_t windows_mode = -1;
    int16_t AltX = 0;
    char help_file[PATH_MAX] = "";
    int16_t NOTSR = 0;

    // Resident shell and video state.
    HotkeyRecord key_struct{};
    HotkeyRecord* hotkey = nullptr;   // start-up and state_reset point it at key_struct
    // 16 bits, unsigned because the kit reports it so: the high byte is
    // nonzero while a released copy waits to leave.
    uint16_t idnum = 0;
    int16_t pagenum = 0;

    // Owned by single parts, kept here so that a reset clears them too.
    int16_t curmode = 0;
    int16_t oldcur = 0;
    int16_t oldpos = 0;
    uint8_t SaveVideoPageNum = 0;
    int16_t ins_mode = 0;
    int16_t grab_col = 40;
    int16_t grab_row = 11;

    // The data file, window and place current before the help was shown;
    // the next pop-up goes back to them. Empty fname: nothing to go back to.
    struct {
        char fname[PATH_MAX];
        int16_t w_left, w_top, w_right, w_bottom, textc, backc, selectc, select;
        int32_t resume;
    } before_help{};
};

extern State st;

// Back to the values of a freshly started program. Closes nothing: callers
// that hold a file or a buffer release it first.
void state_reset();

// The invariants above that hold at any moment (not the ones about what the
// screen shows).
[[nodiscard]] bool state_valid();

}  // namespace tl
