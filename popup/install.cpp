// Installation as a resident program: find a copy that is already there
// (and wake it if it waits to be released), refuse a hotkey that another
// copy uses, and hand the hotkey to the kit, which carries the session
// from here on.
#include <cstdio>

#include "platform/kit/kit.h"
#include "popup/typelark.h"

namespace tl {

namespace {

// The memory a copy reserves beyond its code and data: the small heap, then
// the stack area whose lower half is the pop-up's stack and whose upper half
// the kit's.
constexpr uint16_t HEAP_LEN = 256;
constexpr uint16_t STACK_LEN = 12288;
unsigned char stack_area[STACK_LEN];

// Where the program's data would start, in paragraphs after the start of
// its process: right behind the 256-byte header, with the heap behind the
// pop-up state.
constexpr uint16_t PSP_PARA = 0;
constexpr uint16_t DATA_PARA = 0x10;

}  // namespace

uint16_t SizeOfCode(uint16_t kind)
{
    const uint16_t heap_start = static_cast<uint16_t>(sizeof(Popup));
    uint16_t end;
    switch (kind) {
    case 1: end = heap_start; break;
    case 2: end = static_cast<uint16_t>(heap_start + HEAP_LEN); break;
    case 3: end = static_cast<uint16_t>(heap_start + HEAP_LEN + STACK_LEN); break;
    default: return 0;
    }
    return static_cast<uint16_t>(DATA_PARA + static_cast<uint16_t>(end + 16) / 16 - PSP_PARA);
}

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
    TSSETSTACK(stack_area + STACK_LEN / 2 - 16, stack_area + STACK_LEN - 16);
    if (TSCHECKHOTKEY(hk->scan) == -1) {
        printf("  Typelark cannot be loaded because:");
        printf("\n  another resident copy currently running in this terminal is using the hotkey: %s", hk->name);
        return 255;
    }
    kit_set_callbacks(TSRMAIN, TSRCLEANUP);
    TSDOINIT(hk->scan, hk->shift, 0x1010, SizeOfCode(3));
    printf("Bad DoInit\n\n");
    return 255;
}

}  // namespace tl
