// Stand-in until the resident kit exists: nothing is ever resident.
#include "platform/kit.h"

namespace tl {

namespace {
// Collects what TSSTUFFKEYBOARD is given until kit_take_test_typed takes it.
std::string kit_typed;
}

int TSCHECKRESIDENT(const char*, uint16_t* idnum)
{
    *idnum = 1;
    return 0;
}

void TSRESTART(uint8_t) {}

void TSSETSTACK(void*, void*) {}

int TSCHECKHOTKEY(uint8_t) { return 0; }

int TSDOINIT(uint8_t, uint8_t, uint16_t, uint16_t) { return -1; }

void TSRELEASE(uint8_t) {}

int TSSTUFFKEYBOARD(uint16_t, const char* text, uint16_t len, uint16_t)
{
    // Taken by length, so text needs no terminator.
    kit_typed.append(text, len);
    return 0;
}

void kit_set_callbacks(void (*)(), void (*)(int16_t)) {}

std::string kit_take_test_typed()
{
    std::string s;
    // The swap hands over the text and empties the store, so the same text is not returned twice.
    s.swap(kit_typed);
    return s;
}

}  // namespace tl
