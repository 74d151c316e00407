// Fake clipboard tools for tests: a private directory put alone on PATH,
// holding small shell scripts that stand in for xclip, tmux and the rest.
// Every fake writes its arguments to NAME.args; the usual body stores its
// standard input in NAME.in when copying and prints NAME.out when pasting.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/console/clipboard.h"

namespace tl::test {

inline std::string slurp(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

constexpr const char* fake_head = "#!/bin/sh\n"
                                  "PATH=/usr/bin:/bin\n"
                                  "me=$(basename \"$0\")\n"
                                  "echo \"$@\" > \"$FAKE_DIR/$me.args\"\n";

// Copies store their input; pastes answer with their .out file.
constexpr const char* fake_both = "case \"$*\" in\n"
                                  "  *-out*|*--output*|*save-buffer*|*--no-newline*) cat \"$FAKE_DIR/$me.out\" ;;\n"
                                  "  *) cat > \"$FAKE_DIR/$me.in\" ;;\n"
                                  "esac\n";

class FakeTools {
public:
    std::filesystem::path dir;

    // No clipboard session at all until a test sets one.
    void start()
    {
        char tmpl[] = "/tmp/tl-fake-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        const char* p = std::getenv("PATH");
        old_path_ = p ? p : "";
        setenv("PATH", dir.c_str(), 1);
        setenv("FAKE_DIR", dir.c_str(), 1);
        for (const char* v : {"WAYLAND_DISPLAY", "DISPLAY", "TMUX"})
            unsetenv(v);
    }

    // The time limit goes back to what the program uses, for the next test.
    void stop()
    {
        clip_set_timeout_ms(1500);
        setenv("PATH", old_path_.c_str(), 1);
        std::filesystem::remove_all(dir);
    }

    void fake(const std::string& name, const std::string& body)
    {
        std::filesystem::path p = dir / name;
        std::ofstream(p) << fake_head << body;
        std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    }

    void answer(const std::string& name, const std::string& text)
    {
        std::ofstream(dir / (name + ".out"), std::ios::binary) << text;
    }

    bool called(const std::string& name) { return std::filesystem::exists(dir / (name + ".args")); }
    std::string stored(const std::string& name) { return slurp(dir / (name + ".in")); }
    std::string args(const std::string& name) { return slurp(dir / (name + ".args")); }

private:
    std::string old_path_;
};

}  // namespace tl::test
