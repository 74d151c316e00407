// The terminfo database through the library ncurses ships. Only the
// low-level calls are used: nothing of curses' screen handling runs, and
// the description is let go at once.
#include "platform/console/termcaps.h"

#include <term.h>

#include <string>

namespace tl {

namespace {

TermCaps termcaps_read(const char* term)
{
    TermCaps caps;
    int err = 0;
    // fd 2 only answers isatty for the library; nothing is written.
    if (setupterm(const_cast<char*>(term), 2, &err) != 0)
        return caps;
    caps.known = true;
    caps.bce = tigetflag(const_cast<char*>("bce")) > 0;
    int colors = tigetnum(const_cast<char*>("colors"));
    // A description without colours still gets the eight every ANSI
    // terminal draws; fewer would leave the window unreadable.
    caps.colors = colors >= 8 ? colors : 8;
    char* smcup = tigetstr(const_cast<char*>("smcup"));
    caps.altscreen = smcup != nullptr && smcup != reinterpret_cast<char*>(-1) && *smcup;
    del_curterm(cur_term);
    return caps;
}

}  // namespace

TermCaps term_caps(const char* term)
{
    static std::string last_name;
    static TermCaps last;
    static bool have = false;
    if (!term || !*term)
        return TermCaps{};
    if (have && last_name == term)
        return last;
    last = termcaps_read(term);
    last_name = term;
    have = true;
    return last;
}

}  // namespace tl
