// Entries that ask: an entry's text may hold placeholders, holes that are
// filled in when the entry is used.
//
//   {{name}}           asked for, the field starting empty
//   {{name:default}}   asked for, the field starting with the default
//   {{date}} {{time}}  today as YYYY-MM-DD, the time as HH:MM
//   {{clipboard}}      the clipboard's text ({{clipboard:x}}: x when it has none)
//   {{cwd}}            the working directory of the program under the window
//   {{name:a|b|c}}     asked with a list of choices (a typed text is taken too)
//   {{name:a|b|!}}     the same, the choices only
//   {{name$ command}}  asked with the lines of the command's output as choices
//   \{{                a literal "{{"
//
// A placeholder is "{{" right before a name: a letter, then letters,
// digits, "_" or "-", 32 bytes at most; then "}}", or ":" and a default up
// to the next "}}" (a list when it holds "|"), or "$", a blank and a command
// up to the "}}" that closes no "{{" of its own. Anything else is ordinary text, typed as written, so
// that other tools' templates pass through: "{{.Names}}", "{{ item }}",
// "{{json .Config}}", "${{github.sha}}", "{{{name}}}", an unclosed "{{".
// In an entry that holds such a template, "{{end}}", "{{else}}",
// "{{break}}" and "{{continue}}" are the template's too.
//
// A name used again is asked once and filled in everywhere; the first
// default given for it counts. Caret notation is the entry's own: it is
// translated in the text around the placeholders, never in a default or in
// what the user enters. A text that starts with "{{" is never a link; a
// link to a file whose name starts with "{" is written with "./" before the
// name: "{./{notes}.dat}".
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace tl {

enum class PhBuiltin { none, date, time, clipboard, cwd };

// One name of the text, however often it appears.
struct PhSlot {
    std::string name;
    std::string def;  // the default, as written (empty when none is given)
    PhBuiltin builtin = PhBuiltin::none;
    std::vector<std::string> choices;  // {{name:a|b}}: the list, as written
    bool choices_only = false;         // the list ended in "|!"
    std::string command;               // {{name$ command}}: what gives the choices
};

// The text cut into what is typed as it stands and the holes between.
struct PhPiece {
    std::string text;  // translated from caret notation; empty for a hole
    int slot = -1;     // the hole's slot, or -1
};

struct PhTemplate {
    std::vector<PhPiece> pieces;
    std::vector<PhSlot> slots;  // in the order of their first appearance
};

constexpr size_t PH_NAME_MAX = 32;

// An entry's text (from column 31) cut into pieces and slots. A text without
// placeholders gives one piece: the text as caret notation translates it.
[[nodiscard]] PhTemplate ph_parse(std::string_view text);

// A text starting with "{" names a data file, unless it starts with "{{".
[[nodiscard]] bool ph_is_link(std::string_view text);

// A value may be typed when it holds no control character (C0, DEL, C1),
// so that nothing in it can act as Enter, Esc or a key of the program.
[[nodiscard]] bool ph_value_ok(std::string_view value);

// What a built-in gives now: date and time from `now` in local time, cwd and
// clipboard as the caller found them (clipboard_ok false: none could be
// read). False when the value must be asked for instead: a clipboard text
// with a control character (the field then starts with the text before
// it), or no clipboard text and no default.
[[nodiscard]] bool ph_builtin_value(const PhSlot& slot, std::time_t now, std::string_view cwd,
                                    std::string_view clipboard, bool clipboard_ok, std::string* value);

// The finished text, one value per slot. -1 when it would be longer than
// max_bytes (nothing is cut).
[[nodiscard]] int ph_fill(const PhTemplate& t, const std::vector<std::string>& values, size_t max_bytes,
                          std::string* out);

}  // namespace tl
