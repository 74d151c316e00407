// The desktop's clipboard, reached through the tools the desktop provides,
// in the order most editors try them: Wayland (wl-copy, wl-paste), X11
// (xclip, then xsel), tmux's paste buffer (handed on to the terminal tmux
// runs in, where tmux can), and for putting only OSC 52 to the terminal. A tool counts as present when its session
// variable is set (WAYLAND_DISPLAY, DISPLAY, TMUX) and the tool is found on PATH; OSC 52 when a terminal is attached to
// the renderer.
//
// Tools run without a shell, the text on their standard input or read from
// their standard output, their standard error discarded, under one time
// limit for the whole call: a tool that hangs is killed and reaped, so the
// pop-up never waits longer than the limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tl {

// 0: the text was handed to a clipboard; -1: none is present, or every
// present one failed.
[[nodiscard]] int clip_put(const char* text, size_t len);

// Reads the clipboard's text into *out, at most limit + 1 bytes, so that
// out->size() > limit tells a larger text. 0: read; -1: no clipboard to read
// from; -2: present, but every tool failed (or the clipboard is empty).
[[nodiscard]] int clip_get(std::string* out, size_t limit);

// Whether any clipboard can be read (tools only; OSC 52 cannot).
[[nodiscard]] bool clip_can_get();

// The time limit of one call, in milliseconds (1500 unless set).
void clip_set_timeout_ms(int ms);
// While a tool runs, idle(us) is called between two looks at it: it may do
// other work for at most us microseconds (a 2 ms sleep when none is set).
void clip_set_idle(void (*idle)(int64_t us));

// Another program run the way the tools are (standard input closed, its
// own process group, killed with it at the time limit), its standard
// output read into *out, at most limit + 1 bytes.
enum class ToolEnd : uint8_t {
    ok,           // exited with status 0
    failed,       // exited otherwise (*status says how), or could not run
    timed_out,    // still running at the limit: killed with its group
    too_large,    // more than limit bytes: *out holds limit + 1 of them
    not_started,  // no pipe or no process
};
struct ToolSetup {
    const char* cwd = nullptr;         // where it runs; nullptr: here
    const char* const* env = nullptr;  // its whole environment; nullptr: ours
    bool new_session = false;          // setsid: no controlling terminal at all
};
[[nodiscard]] ToolEnd tool_run(const char* exe, const char* const* argv, std::string* out, size_t limit, int timeout_ms,
                               const ToolSetup& how, int* status);

// The OSC 52 request that asks the terminal to put text on its clipboard.
[[nodiscard]] std::string clip_osc52_request(const char* text, size_t len);
// The same request for the terminal outside GNU screen (used where $STY is
// set), in pieces that screen passes on.
[[nodiscard]] std::string clip_osc52_through_screen(const char* text, size_t len);

// The backend that answered the last successful call ("wl-copy", "xclip",
// "tmux", "osc52" ...), or "" after a failure. For tests and traces.
const char* clip_last_backend();

}  // namespace tl
