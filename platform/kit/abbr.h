// The word tracker for abbreviations: follows the word the user is typing,
// one read of the terminal at a time, and says when a word end has just
// completed an abbreviation, or when Backspace takes the last expansion
// back. It knows abbreviations only by name: what one stands for is the
// caller's. It never looks at what the program writes, except to learn
// that the cursor went elsewhere.
//
// The rules: a word runs from the last word end (a blank, Tab, Enter or an
// ASCII punctuation character other than the trigger). A read that holds
// more than one key is a paste or a macro, never typing; so is anything in
// a bracketed paste. A control key other than Tab, Enter and Backspace, and
// any key sent as an escape sequence (cursor, function, Alt, a mouse
// report), leave the cursor in a place the tracker cannot know: no word
// counts until the next word end. Output that moves the cursor (a line
// end, a carriage return, a cursor motion) starts afresh there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tl {

// The longest abbreviation, in bytes, the trigger included.
constexpr size_t ABBR_MAX = 64;

enum class AbbrAct : uint8_t {
    none,
    expand,     // the read's one byte is the word end after abbreviation `entry`
    take_back,  // the read's one byte is Backspace right after expanding `entry`
};

// What typing an abbreviation's text came to.
enum class AbbrTyped : uint8_t {
    typed,         // the text is given
    needs_window,  // it asks for values: again, with the window open
    too_long,      // refused with the bell
    nothing,       // nothing to type (no such entry any more, a link, abandoned)
};

struct AbbrOut {
    AbbrAct act = AbbrAct::none;
    int entry = -1;  // index into the names as given
};

struct Abbr {
    enum class St : uint8_t {
        fresh,     // at a word's start
        word,      // in a word that starts with the trigger: `word` holds it
        plain,     // in another word, `plain` characters long
        unknown,   // somewhere the tracker cannot know, until a word end
        expanded,  // just after an expansion
    } st = St::fresh;
    uint8_t trigger = ';';
    uint8_t len = 0;
    char word[ABBR_MAX];
    uint32_t plain = 0;
    int last = -1;  // the entry expanded, while st is expanded
    bool in_paste = false;
    uint8_t paste_match = 0;                          // bytes of the paste's end marker seen
    std::vector<std::pair<std::string, int>> sorted;  // names, for lookup
    std::vector<std::string> names;
};

// Whether a name is an abbreviation: the trigger, then 1 or more letters,
// digits, "_" or characters beyond ASCII, at most ABBR_MAX bytes in all.
[[nodiscard]] bool abbr_name_ok(std::string_view name, uint8_t trigger);
// Whether c may be a trigger: an ASCII punctuation character.
[[nodiscard]] bool abbr_trigger_ok(int c);
// Names that are not abbreviations are kept (indexes stay) but never match;
// of two equal names the first counts.
void abbr_init(Abbr& a, uint8_t trigger, std::vector<std::string> names);

// One read of the terminal, as it goes on to the program (the hotkey taken
// out). An expansion or a take-back is said only for a read of one byte.
AbbrOut abbr_feed(Abbr& a, const char* p, size_t n);
// The hotkey, or the window: the cursor may be anywhere afterwards.
void abbr_forget(Abbr& a);
// The caller did not expand after all (refused, abandoned): the word end
// went on to the program as typed.
void abbr_refused(Abbr& a);
// The program's output, whole sequences only.
void abbr_output(Abbr& a, const char* p, size_t n);
// Characters of a UTF-8 text (the bytes that are not continuation bytes).
[[nodiscard]] size_t abbr_chars(std::string_view s);
// Whether output moves the cursor elsewhere than typing would.
[[nodiscard]] bool abbr_moves(const char* p, size_t n);

}  // namespace tl
