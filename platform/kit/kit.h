// The resident kit: what keeps the program between the keyboard, the screen
// and every program the user runs, and calls the pop-up on the hotkey.
// The operations keep the names the program was designed around, with the
// arguments that act; the program provides the pop-up callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kit/abbr.h"

namespace tl {

// -1: a copy with this 8-byte identifier is resident (*idnum: its number,
// high byte nonzero while it waits to be released); 0: none is (*idnum: the
// number this copy will get).
int TSCHECKRESIDENT(const char* id8, uint16_t* idnum);
void TSRESTART(uint8_t num);
// -1 when an enclosing copy of the kit already uses this scan code.
int TSCHECKHOTKEY(uint8_t scan);
// Installs and runs resident; returns only on failure (-1). On success the
// run ends, with status 0, when the session it carries ends.
int TSDOINIT(uint8_t scan, uint8_t shift);
// 0 when the kit can find this combination in what a terminal sends; 1 when
// it is ordinary typing (a character key without Ctrl or Alt), which always
// goes to the program; 2 when no terminal sends it in a form the kit knows.
int kit_hotkey_usable(uint8_t scan, uint8_t shift);
void TSRELEASE(uint8_t num);
// True when the last request to a resident copy (TSCHECKRESIDENT, TSRELEASE)
// reached it but got no answer, or an answer that was not a yes.
bool kit_unanswered();
// Queues text to be typed into the program underneath once the pop-up is
// over. Without a resident kit (test mode) the text is kept for
// kit_take_test_typed().
int TSSTUFFKEYBOARD(uint16_t idnum, const char* text, size_t len);

// Abbreviations that expand as they are typed, in every program under the
// copy: their names (each the trigger and one word), the trigger, whether
// they expand on the alternate screen too, and the routine that types
// abbreviation i through TSSTUFFKEYBOARD, as the window types an entry
// (`window`: called again with the window open, to ask for values). Given
// before TSDOINIT, and again whenever the names change.
struct KitAbbrevs {
    std::vector<std::string> names;
    uint8_t trigger = ';';
    bool alt_screen = false;
    AbbrTyped (*type)(size_t i, bool window) = nullptr;
};
void kit_set_abbrevs(const KitAbbrevs& a);

// What the program printed just before TSDOINIT, ending at the cursor: the
// screen under a pop-up then shows it too, not only what came after.
void kit_set_preamble(const std::string& printed);

// The working directory of the program the user sees under the pop-up (the
// pty's foreground process), or, without a resident kit, this program's own;
// empty when it cannot be found.
std::string kit_foreground_cwd();

// The program's pop-up routine and, when it has one, its clean-up callback
// (nullptr: none): called with 0 before going resident, 1 on release.
void kit_set_callbacks(void (*popup)(), void (*cleanup)(int16_t flag));

// What a resident copy tells another copy that asks about it (its hotkey
// and data file, say): one line without controls, made by the program when
// asked. kit_describe_resident asks the copy this one runs under; false
// when there is none or it gives no answer.
void kit_set_describe(std::string (*describe)());
bool kit_describe_resident(std::string* text);

// Test mode: the text that would have been typed, taken once; and whether
// any was handed over at all (an entry with an empty text counts).
std::string kit_take_test_typed();
bool kit_test_stuffed();

// The resident copy's answer to one control request (tests drive it
// directly): "CHECK <identifier in hex>", "RELEASE n", "RESTART n", "HOTKEY",
// "DESCRIBE".
std::string kit_answer(std::string_view request);
bool kit_released();
// Forgets everything but the callbacks (tests).
void kit_reset();

}  // namespace tl
