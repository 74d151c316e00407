// The PC speaker and the millisecond pause. A terminal has one sound, the
// bell: each signal rings it once. Tests make pauses instant and count them.
#pragma once

namespace tl {

void sound(unsigned hz);
void nosound();
// Flushes the renderer first, so the pause shows what it pauses on.
void delay(unsigned ms);

struct SpeakerLog {
    unsigned signals = 0;  // times sound() started a tone from silence
    unsigned long paused_ms = 0;
};
// Tests: pauses return at once and are only added up.
void spk_fake(bool on);
const SpeakerLog& spk_log();
void spk_reset();

}  // namespace tl
