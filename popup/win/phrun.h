// Choices that come from a command: {{name$ command}}. The command is the
// data file's own, so it runs only from a file that no one else could have
// written it into (as a shell reads its start-up file): the user's own,
// writable by no one else. It runs with /bin/sh -c in the working directory
// of the program under the window, in a session of its own (no terminal),
// its standard input closed, the values given so far in its environment,
// for at most PH_RUN_MS and PH_RUN_MAX bytes of output.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tl {

constexpr int PH_RUN_MS = 1500;
constexpr size_t PH_RUN_MAX = 1024 * 1024;

// Why the data file open on fd may not run commands, or nullptr when it may.
[[nodiscard]] const char* ph_file_may_run(int fd);

struct PhRunResult {
    std::vector<std::string> lines;  // the choices
    std::string why;                 // what went wrong, for the window; empty when nothing did
};

// Runs the command in `cwd` with `values` (name, value) added to the
// environment; a name's "-" becomes "_", so that the shell can read it.
[[nodiscard]] PhRunResult ph_run(const std::string& command, const std::string& cwd,
                                 const std::vector<std::pair<std::string, std::string>>& values);

// A command's output as choices: its lines (LF or CR LF), without the
// empty ones and those that hold a control character.
[[nodiscard]] std::vector<std::string> ph_output_lines(std::string_view out);

}  // namespace tl
