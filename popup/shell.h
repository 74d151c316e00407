// Key bindings for shells: a snippet for the start-up file of bash, zsh or
// fish that runs the picker on a key and puts the chosen text into the
// command line at the cursor, without running it, and saves the command
// line as a new entry on a second key.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace tl {

// The bytes a terminal sends for a key named like "Alt-Shift-A", "Ctrl-T",
// "Alt-x", "F5" or "Ctrl-F5"; nothing for a name that is no key, or for a
// plain character, which would take the key from typing.
std::optional<std::string> shell_key_bytes(std::string_view name);

// Prints the snippet for `shell` on `out`: the picker's key from `key_name`
// (nullptr or "": Alt-Shift-A), the key that saves the command line as an
// entry from `save_key_name` (nullptr or "": Alt-Shift-S), the program run
// from `exe`; with `no_filter` the picker starts without filtering. 0, or
// -1 after saying on `err` what was wrong.
[[nodiscard]] int shell_snippet(std::string_view shell, const char* key_name, const char* save_key_name,
                                const std::string& exe, std::FILE* out, std::FILE* err, bool no_filter = false);

}  // namespace tl
