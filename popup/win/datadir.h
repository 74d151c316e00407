// Where a bare data file name (one without a "/") is looked for, the same
// for the command line and the file prompt: the user's own data folder
// first, then beside the program (a build folder), then the installed
// share/typelark/ next to the program's bin/.
#pragma once

#include <string>
#include <vector>

namespace tl {

// The running executable's directory with its trailing "/"; argv0's when
// the system cannot say; "" (the current directory) for a bare argv0.
std::string datadir_program(const char* argv0 = nullptr);
// share/typelark/ beside the bin/ folder `program_dir` ("" when unknown).
std::string datadir_share(const std::string& program_dir);
// $XDG_DATA_HOME/typelark/, else ~/.local/share/typelark/; "" when neither
// names an absolute place.
std::string datadir_user();
// The places in the order they are tried; the program's own is always one
// ("" for the current directory), the others only when known.
std::vector<std::string> datadir_places(const std::string& program_dir);
// The first place that has the name, else the first place, where the
// user's own file belongs.
std::string datadir_find(const std::string& name, const std::string& program_dir);

// Tests: the path taken for the running executable; nullptr: the real one.
void datadir_exe_path(const char* path);

}  // namespace tl
