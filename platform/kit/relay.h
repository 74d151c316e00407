// The relay: the user's shell on a pty, bytes passed both ways between it
// and the real terminal, the hotkey looked for in what the user types, and
// the pop-up run over the frozen screen when it comes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kit/abbr.h"

namespace tl {

struct RelaySetup {
    uint8_t scan = 0x1E, shift = 0x0A;
    void (*popup)() = nullptr;                          // runs with the child frozen
    std::string (*answer)(std::string_view) = nullptr;  // control requests
    // What the program printed last, ending where the cursor stands (its
    // banner), so that the shadow knows those rows too.
    std::string preamble;
    // Abbreviations: expanded when `abbrev_text` is given. It gives the
    // text of abbreviation i, asked with the window open when `window`.
    uint8_t abbrev_trigger = ';';
    bool abbrev_alt_screen = false;  // on the alternate screen too
    AbbrTyped (*abbrev_text)(size_t i, bool window, std::string* text) = nullptr;
};

// Runs until the shell ends; returns the exit status (0). Returns 255 with
// *err when it cannot start (no terminal, no pty, no private directory);
// the terminal is then untouched.
[[nodiscard]] int relay_run(const RelaySetup& s, std::string* err);

// Takes a cursor position report (1-based) out of what was typed: `held`
// has the bytes so far and keeps only what could still begin a report;
// the rest, in order, is added to `pass`. False until a whole one is found.
[[nodiscard]] bool relay_take_cpr(std::string& held, std::string& pass, int* row, int* col);

[[nodiscard]] bool relay_running();
// The process group the child's terminal has in the foreground (the program
// the user sees), or -1 while the relay is not running.
[[nodiscard]] int relay_foreground_pgrp();
// Hands the first stuffed key over now, even from inside the pop-up.
void relay_stuff_now();
// The hotkey, and abbreviations, on or off; off takes effect for the next
// byte typed.
void relay_hotkey_enable(bool on);
// The abbreviations' names, each the trigger and one word (abbr.h); the
// word being typed is forgotten.
void relay_set_abbrevs(std::vector<std::string> names);

}  // namespace tl
