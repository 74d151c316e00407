/*
 * Turns tones into terminal bells and pauses into sleeps, tallying both in one log; fake mode
 * skips just the sleep.
 */
#include "platform/console/speaker.h"

#include <ctime>

#include "platform/console/console.h"
#include "platform/console/render.h"

namespace tl {

namespace {
bool spk_sounding = false;
bool spk_is_fake = false;
SpeakerLog spk;
}  // namespace

void sound(unsigned)
{
    // Calling sound, sound, nosound, sound counts two signals, since a tone already on is ignored.
    if (spk_sounding)
        return;
    spk_sounding = true;
    ++spk.signals;
    ++con.bells;  // the renderer rings the terminal bell
}

void nosound() { spk_sounding = false; }

void delay(unsigned ms)
{
    rend_flush();
    spk.paused_ms += ms;
    if (spk_is_fake)
        return;
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // An interrupting signal leaves the unslept time in ts, so the next pass sleeps only the
    // remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void spk_fake(bool on) { spk_is_fake = on; }

const SpeakerLog& spk_log() { return spk; }

void spk_reset()
{
    // Fake mode and con.bells keep their values across a reset.
    spk = SpeakerLog{};
    spk_sounding = false;
}

}  // namespace tl
