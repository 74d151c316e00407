// What the terminal named by $TERM can do that changes what the renderer
// draws, as its terminfo description says. A capability the description
// lacks, and every capability of a terminal it does not know, takes the
// form that is right on any terminal.
#pragma once

namespace tl {

struct TermCaps {
    // The name was found in the terminfo database.
    bool known = false;
    // Erasing fills cells with the current background. Without it an erase
    // shows the terminal's own default background, so blanks are printed.
    bool bce = false;
    // Colours the terminal has: 8 means the bright foregrounds are the
    // normal ones in bold; 16 and more take SGR 90-97; 256 and more may take
    // 24-bit colour where COLORTERM offers it.
    int colors = 8;
    // An alternate screen to draw on and leave, giving the terminal's own
    // screen back (smcup).
    bool altscreen = false;
};

// The description of `term` (nullptr or "": none). Looked up once per name.
[[nodiscard]] TermCaps term_caps(const char* term);

}  // namespace tl
