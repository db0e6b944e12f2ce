// Signal stepping: once per block whoever reads it (the stepped flag and the
// stepped list make the check and the clean-up cost what is actually used),
// the global list stepped by the mixer even when nothing reads it, note hooks.
#include "sound/VXSynthSignal.h"

#include <math.h>

#include "sound/sound_internal.h"

namespace {
// Both lists are linked through the same next field, so a signal may be on only one of them at a
// time.
VXSynthSignal* globals = nullptr;  // audio thread and setters, under the sound mutex
VXSynthSignal* stepped = nullptr;  // audio thread
}  // namespace

extern "C" {

// Flags are ORed in and offset is not written, so the memory must be zeroed first, as
// VXSynthLFO_init does.
void VXSynthSignal_init(VXSynthSignal* s)
{
    if (s == nullptr) return;
    s->flags |= kSignalActive;
    s->scale = 1.0f;
    s->changeFrame = -1;
}

void VXSynthSignal_step(VXSynthSignal* s, int frames)
{
    // Both bits are tested at once: active must be set and stepped clear, so a second reader in
    // the same block gets the value already computed.
    if (s == nullptr || (s->flags & (kSignalActive | kSignalStepped)) != kSignalActive || s->step == nullptr) return;
    float raw = s->step(s, frames);
    s->value = raw * s->scale + s->offset;
    s->flags |= kSignalStepped;
    // A global signal's next belongs to the global list, so it is not pushed here; endBuffer
    // clears its flag by walking that list.
    if (!(s->flags & kSignalGlobal)) {
        s->next = stepped;
        stepped = s;
    }
}

// Takes effect at the next step; the current value is not rescaled.
void VXSynthSignal_setScale(VXSynthSignal* s, float scale)
{
    if (s) s->scale = scale;
}

void VXSynthSignal_setOffset(VXSynthSignal* s, float offset)
{
    if (s) s->offset = offset;
}

float VXSynthSignal_getValue(VXSynthSignal* s) { return s ? s->value : 0.0f; }

void VXSynthSignal_noteOn(VXSynthSignal* s, float frequency, float velocity, float length)
{
    if (s == nullptr || !(s->flags & kSignalActive) || s->noteOn == nullptr) return;
    float l = 12.0f * log2f(frequency);
    // Each doubling of the frequency adds 12: 220 Hz gives about 93.376 - 36.376 = 57. The
    // frequency must be above zero for the logarithm to be finite.
    float note = (float)((double)l - 36.376316562);
    s->noteOn(s, note, velocity, length);
}

void VXSynthSignal_noteOff(VXSynthSignal* s, int stopped, int offset)
{
    if (s == nullptr || !(s->flags & kSignalActive) || s->noteOff == nullptr) return;
    s->noteOff(s, stopped, offset);
}

void VXSynthSignal_setGlobal(VXSynthSignal* s, int on)
{
    if (s == nullptr) return;
    std::lock_guard<std::recursive_mutex> g(soundLib.mutex);
    bool is = (s->flags & kSignalGlobal) != 0;
    // Linking a signal that is already global would make the list loop, so the flag is checked
    // first.
    if (on && !is) {
        s->next = globals;
        globals = s;
    } else if (!on && is) {
        // Walking the links rather than the signals lets the head be removed in the same way as
        // the others.
        for (VXSynthSignal** link = &globals; *link != nullptr; link = &(*link)->next)
            if (*link == s) {
                *link = s->next;
                s->next = nullptr;
                break;
            }
    }
    if (on) s->flags |= kSignalGlobal;
    else s->flags &= (uint8_t)~kSignalGlobal;
}

void VXSynthSignal_setRetrigger(VXSynthSignal* s, int on)
{
    if (s == nullptr) return;
    if (on) s->flags |= kSignalRetrigger;
    else s->flags &= (uint8_t)~kSignalRetrigger;
}

void VXSynthSignal_setInterpolate(VXSynthSignal* s, int on)
{
    if (s == nullptr) return;
    if (on) s->flags |= kSignalInterpolate;
    else s->flags &= (uint8_t)~kSignalInterpolate;
}

void VXSynthSignal_markInUse(VXSynthSignal* s)
{
    if (s) s->flags |= kSignalInUse;
}

void VXSynthSignal_stepGlobals(int frames)
{
    for (VXSynthSignal* s = globals; s != nullptr; s = s->next) VXSynthSignal_step(s, frames);
}

// Must run after each block: a signal whose stepped flag stays set would keep its old value in the
// next one.
void VXSynthSignal_endBuffer(void)
{
    for (VXSynthSignal* s = globals; s != nullptr; s = s->next) s->flags &= (uint8_t)~kSignalStepped;
    for (VXSynthSignal* s = stepped; s != nullptr;) {
        // The link is read before it is cleared below, or the walk would stop at the first signal.
        VXSynthSignal* next = s->next;
        s->flags &= (uint8_t)~kSignalStepped;
        s->next = nullptr;
        s = next;
    }
    stepped = nullptr;
}

// Only the list heads are cleared; the signals' own flags and links stay as they are.
void VXSynthSignal_resetGlobals(void)
{
    globals = nullptr;
    stepped = nullptr;
}

}  // extern "C"
