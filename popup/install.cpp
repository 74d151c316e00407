// Installation as a resident program: find a copy that is already there
// (and wake it if it waits to be released), refuse a hotkey that another
// copy uses, and hand the hotkey to the kit, which carries the session
// from here on.
#include <cstdio>

#include "platform/kit/kit.h"
#include "popup/abbrev.h"
#include "popup/typelark.h"

namespace tl {

int install_resident(Popup& p)
{
    const HotkeyRecord* hk = &p.opt.hotkey;
    uint16_t idnum = 0;
    if (TSCHECKRESIDENT("Typelark", &idnum) == -1) {
        printf("\nTypelark is already installed!\n");
        if (idnum >> 8) {
            printf("But it is currently waiting to be released from memory.\n");
            printf("Attempting to restart Typelark...\n");
            TSRESTART(static_cast<uint8_t>(idnum & 0xFF));
        }
        return 2;
    }
    p.opt.idnum = idnum;
    if (TSCHECKHOTKEY(hk->scan) == -1) {
        printf("  Typelark cannot be loaded because:");
        printf("\n  another resident copy currently running in this terminal is using the hotkey: %s", hk->name);
        return 255;
    }
    kit_set_callbacks(TSRMAIN, nullptr);
    if (p.opt.expand)
        abbrev_start(p);
    TSDOINIT(hk->scan, hk->shift);
    printf("Bad DoInit\n\n");
    return 255;
}

}  // namespace tl
