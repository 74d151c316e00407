// The keyboard encodings that tell Esc from Alt without a wait, asked of the
// terminal while the window is open: the kitty keyboard protocol, else
// xterm's modifyOtherKeys at level 2. A terminal offers one by answering
// its query; every terminal answers the primary device attributes, which go
// last, so that their answer ends the wait.
#pragma once

#include <cstddef>
#include <string>

namespace tl {

// The queries, in this order: kitty's flags, xterm's modifyOtherKeys
// level, the device attributes.
constexpr const char* KM_QUERY = "\033[?u\033[?4m\033[c";

enum class KmEncoding { None, Kitty, ModifyOtherKeys };

struct KmAnswers {
    bool kitty = false;  // CSI ? flags u
    int mok_level = -1;  // CSI > 4 ; level m; -1: not answered
    bool done = false;   // CSI ? ... c: nothing more will come
    // Cursor reports (CSI row ; col R) asked for by a width probe: how many
    // are wanted, and the columns of those that came.
    int reports_wanted = 0;
    int reports = 0;
    int report_col[8] = {};
};

// The width probe, once per run where the screen is the program's own
// (test mode, before the first frame): a cluster of each kind terminals
// disagree on, drawn at the top left and followed by a cursor report,
// then the row cleared. The reports come before the device attributes.
[[nodiscard]] std::string km_probe_bytes(int* reports);
// The same where the cursor stands, on a screen that is not ours (the
// kit's start, on the fresh line after the banner): each cluster drawn
// from the saved cursor, which comes back after each, and erased at the
// end. The columns reported count from the cursor's own.
[[nodiscard]] std::string km_probe_here_bytes(int* reports);
// What the reports say, the first cluster drawn from column `from`: each
// kind drawn in 1 or 2 columns counts so.
void km_probe_apply(const KmAnswers& a, int from = 1);

// Takes the answers out of what the terminal sent, wherever they stand, and
// leaves everything else (keys typed meanwhile) in `bytes`, in order. An
// answer cut at the end of `bytes` stays there for the next call.
void km_take_answers(std::string& bytes, KmAnswers* a);

// The encoding to use: kitty's where offered, else modifyOtherKeys.
[[nodiscard]] KmEncoding km_choose(const KmAnswers& a);

// Turning it on, and the bytes that give the terminal back its own setting:
// kitty's flags are pushed and popped, so whatever the program underneath
// had set comes back; modifyOtherKeys is set back to the level it had.
[[nodiscard]] std::string km_on_bytes(KmEncoding e);
[[nodiscard]] std::string km_off_bytes(KmEncoding e, int mok_level);

}  // namespace tl
