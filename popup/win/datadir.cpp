/*
 * Finds data files by trying directories in order: the user's own, the program's, then the share
 * directory beside the program's. The directory from `datadir_program` is what the other functions
 * expect as `dir`. Names are simply appended, so a directory must end in a slash, or be empty for
 * the current one. A path set through `datadir_exe_path` counts only if set before
 * `datadir_program` runs.
 */
#include "popup/win/datadir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace tl {

namespace {

const char* dd_exe = nullptr;

bool dd_exists(const std::string& path)
{
    struct stat sb {};
    return path.size() < PATH_MAX && stat(path.c_str(), &sb) == 0;
}

}  // namespace

// Only the pointer is kept, so the string must outlive later calls of `datadir_program`.
void datadir_exe_path(const char* path) { dd_exe = path; }

std::string datadir_program(const char* argv0)
{
    std::string exe;
    if (dd_exe) {
        exe = dd_exe;
    } else {
        char buf[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
        // `readlink` adds no terminating NUL, hence the length; a result that fills the buffer may
        // be cut short and is not used.
        if (n > 0 && static_cast<size_t>(n) < sizeof buf)
            exe.assign(buf, static_cast<size_t>(n));
        else if (argv0)
            exe = argv0;
    }
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

std::string datadir_share(const std::string& dir)
{
    if (dir.empty())
        return {};
    // The search starts before the closing slash: "/opt/bin/" gives the parent "/opt/" and so
    // "/opt/share/typelark/".
    const size_t slash = dir.find_last_of('/', dir.size() >= 2 ? dir.size() - 2 : 0);
    const std::string parent = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
    return (dir == "/" ? dir : parent) + "share/typelark/";
}

std::string datadir_user()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/typelark/";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/share/typelark/";
    return {};
}

std::vector<std::string> datadir_places(const std::string& dir)
{
    std::vector<std::string> places;
    const std::string user = datadir_user(), share = datadir_share(dir);
    if (!user.empty())
        places.push_back(user);
    places.push_back(dir);
    if (!share.empty())
        places.push_back(share);
    return places;
}

std::string datadir_find(const std::string& name, const std::string& dir)
{
    const std::vector<std::string> places = datadir_places(dir);
    for (const std::string& p : places)
        if (dd_exists(p + name))
            return p + name;
    // Found nowhere, the name is placed in the first directory; `dir` is always in the list, so
    // `front()` is valid.
    return places.front() + name;
}

}  // namespace tl
