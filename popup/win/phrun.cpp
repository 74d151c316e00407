// Commands of placeholders, run through the clipboard's tool runner: the
// same time limit, the same kill of the whole process group.
#include "popup/win/phrun.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "platform/console/clipboard.h"
#include "popup/win/placeholder.h"

extern char** environ;

namespace tl {

const char* ph_file_may_run(int fd)
{
    struct stat sb {};
    if (fd < 0 || fstat(fd, &sb) != 0)
        return "not run: the data file cannot be checked";
    if (sb.st_uid != geteuid())
        return "not run: the data file is not yours";
    if (sb.st_mode & (S_IWGRP | S_IWOTH))
        return "not run: others may write the data file";
    return nullptr;
}

std::vector<std::string> ph_output_lines(std::string_view out)
{
    std::vector<std::string> lines;
    while (!out.empty()) {
        size_t nl = out.find('\n');
        std::string_view line = out.substr(0, nl);
        out.remove_prefix(nl == std::string_view::npos ? out.size() : nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty() && ph_value_ok(line))
            lines.emplace_back(line);
    }
    return lines;
}

PhRunResult ph_run(const std::string& command, const std::string& cwd,
                   const std::vector<std::pair<std::string, std::string>>& values)
{
    PhRunResult r;
    struct stat sb {};
    if (cwd.empty() || stat(cwd.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode) || access(cwd.c_str(), X_OK) != 0) {
        r.why = cwd.empty() ? "the working directory is not known" : "cannot run in " + cwd;
        return r;
    }
    // Our environment, with the values over any variable of the same name.
    std::vector<std::string> env;
    std::vector<std::string> names;
    for (const auto& [name, value] : values) {
        std::string n = name;
        for (char& c : n)
            if (c == '-')
                c = '_';
        names.push_back(n + "=");
        env.push_back(n + "=" + value);
    }
    for (char** e = environ; e && *e; ++e) {
        std::string_view var(*e);
        bool replaced = false;
        for (const std::string& n : names)
            replaced = replaced || var.substr(0, n.size()) == n;
        if (!replaced)
            env.emplace_back(var);
    }
    std::vector<const char*> envp;
    for (const std::string& e : env)
        envp.push_back(e.c_str());
    envp.push_back(nullptr);

    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    ToolSetup how;
    how.cwd = cwd.c_str();
    how.env = envp.data();
    how.new_session = true;
    std::string out;
    int status = 0;
    const ToolEnd end = tool_run("/bin/sh", argv, &out, PH_RUN_MAX, PH_RUN_MS, how, &status);
    char why[96] = "";
    switch (end) {
    case ToolEnd::ok:
        break;
    case ToolEnd::too_large:
        // The last line may be cut: only whole ones are offered.
        out.resize(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
        std::snprintf(why, sizeof why, "only the first %zu KB of the output", PH_RUN_MAX / 1024);
        break;
    case ToolEnd::timed_out:
        std::snprintf(why, sizeof why, "the command took longer than %d.%d s: ended", PH_RUN_MS / 1000,
                      PH_RUN_MS % 1000 / 100);
        break;
    case ToolEnd::failed:
        if (WIFEXITED(status))
            std::snprintf(why, sizeof why, "the command failed (exit status %d)", WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            std::snprintf(why, sizeof why, "the command was killed (signal %d)", WTERMSIG(status));
        else
            std::snprintf(why, sizeof why, "the command failed");
        break;
    case ToolEnd::not_started:
        std::snprintf(why, sizeof why, "the command could not be started");
        break;
    }
    r.why = why;
    if (end == ToolEnd::ok || end == ToolEnd::too_large) {
        r.lines = ph_output_lines(out);
        if (r.lines.empty() && r.why.empty())
            r.why = "the command gave no choices";
    }
    return r;
}

}  // namespace tl
