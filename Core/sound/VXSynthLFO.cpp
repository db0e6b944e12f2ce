// LFOs: waveform by type at a 16-bit phase, the block step with its
// discontinuity announcement (all counts in 32-bit unsigned arithmetic, but
// the phase advance rate x frames in 64 bits: from 256 Hz on it passes 2^32),
// the start delay and ramp, and the note-on restart.
#include "sound/VXSynthLFO.h"

#include <string.h>

#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "sound/sound_internal.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// One shift of a 16-bit feedback register: bits 0, 2, 3 and 5 are XORed into the new top bit. Zero
// maps to zero, so the register must hold something else to produce a sequence.
uint16_t shStep(uint16_t x)
{
    return (uint16_t)((x >> 1) | ((((x >> 2) ^ (x >> 3) ^ x ^ (x >> 5)) & 1) << 15));
}

void dropTable(VXSynthLFO* l)
{
    if (l->arpSteps == nullptr) return;
    Lock g(soundLib.mutex);
    vx_free(l->arpSteps);
    l->arpSteps = nullptr;
    l->arpCount = 0;
}

void setInterpolate(VXSynthLFO* l, bool on) { VXSynthSignal_setInterpolate(&l->signal, on ? 1 : 0); }

}  // namespace

// Covers a full cycle, scaled to +-32767, from a quarter-wave table: bit 15 picks the sign, bit 14
// mirrors the quarter, and the low ten bits interpolate between entries. p = 0x200 gives 512 *
// 3211 >> 10 = 1605.
int32_t vxsound::quarterSine(uint32_t p)
{
    static const int16_t T[17] = {0,     3211,  6392,  9511,  12539, 15446, 18204, 20787, 23170,
                                  25329, 27245, 28898, 30273, 31356, 32137, 32609, 32767};
    uint32_t q = p & 0x7FFF;
    if (p & 0x4000) q = 0x8000 - q;
    uint32_t i = q >> 10;
    int32_t s = T[i];
    // At the peak q is 0x4000 and i is 16, the last entry; the remainder is then 0, so T[17] is
    // not read.
    if ((q & 0x3FF) != 0) s += (int32_t)(((int32_t)(q & 0x3FF) * (T[i + 1] - T[i])) >> 10);
    return (p & 0x8000) ? -s : s;
}

extern "C" {

void VXSynthLFO_init(VXSynthLFO* l)
{
    if (l == nullptr) return;
    memset(l, 0, sizeof *l);
    VXSynthSignal_init(&l->signal);
    l->signal.step = VXSynthLFO_step;
    l->signal.noteOn = [](VXSynthSignal* s, float, float, float) {
        VXSynthLFO* l = (VXSynthLFO*)s;
        s->changeFrame = 0;
        s->previousValue = 0.0f;
        if (l->type == kLFOArpeggio && l->delayHold == 0.0f && l->arpCount > 0 && l->arpSteps)
            s->value = l->arpSteps[0];
        l->time = 0.0f;
        if (s->flags & kSignalRetrigger) l->phase = l->startPhase;
    };
    // VXSynthSignal_init left -1, which the step takes as nothing to announce; 0 makes the first
    // step work out a change frame.
    l->signal.changeFrame = 0;
    l->rate = 0x10000;
    l->type = kLFOSquare;
}

// Frees the step table but not the object itself. Other types hold no table, since setType and
// setFunction drop it when they take over.
void VXSynthLFO_free(VXSynthLFO* l)
{
    if (l && l->type == kLFOArpeggio) dropTable(l);
}

void VXSynthLFO_setType(VXSynthLFO* l, int type)
{
    if (l == nullptr) { platform_reportNullArgument("VXSynthLFO_setType", "lfo"); return; }
    if (l->type == kLFOArpeggio && type != kLFOArpeggio) dropTable(l);
    l->type = type;
    setInterpolate(l, type == kLFOTriangle || type == kLFOSine || type == kLFOSawtoothUp || type == kLFOSawtoothDown);
    // Choosing this type again restarts the sequence from the same value, so a custom seed has to
    // be set after the type.
    if (type == kLFOSampleAndHold) l->shRegister = 56062;
}

void VXSynthLFO_setArpeggiation(VXSynthLFO* l, int count, const float* steps)
{
    if (l == nullptr) { platform_reportNullArgument("VXSynthLFO_setArpeggiation", "lfo"); return; }
    if (steps == nullptr) { platform_reportNullArgument("VXSynthLFO_setArpeggiation", "steps"); return; }
    if (count < 0) count = 0;
    // The new table is filled before the lock is taken, so the mutex covers just the swap, and a
    // failed allocation leaves the old arpeggio in place.
    float* table = count > 0 ? (float*)vx_malloc(sizeof(float) * (size_t)count) : nullptr;
    if (count > 0 && table == nullptr) return;
    // Semitones become octaves: 7 is stored as about 0.583.
    for (int i = 0; i < count; ++i) table[i] = steps[i] / 12.0f;
    Lock g(soundLib.mutex);
    vx_free(l->arpSteps);
    l->arpSteps = table;
    l->arpCount = count;
    l->type = kLFOArpeggio;
    setInterpolate(l, false);
}

void VXSynthLFO_setFunction(VXSynthLFO* l, VXSynthLFOFunction f, void* userdata, int interpolate)
{
    if (l == nullptr) return;
    dropTable(l);
    Lock g(soundLib.mutex);
    l->function = f;
    l->functionUserdata = userdata;
    l->type = kLFOFunction;
    setInterpolate(l, interpolate != 0);
}

void VXSynthLFO_setRate(VXSynthLFO* l, float hz)
{
    if (l == nullptr) return;
    l->rate = (int32_t)(hz * 65536.0f);
    // The pending count was worked out at the old rate; 0 makes the next step recompute it.
    l->signal.changeFrame = 0;
}

void VXSynthLFO_setPhase(VXSynthLFO* l, float x)
{
    if (l == nullptr) return;
    // Whole cycles drop out in the 16-bit cast: 1.25 gives 81920, which becomes 16384, a quarter
    // cycle.
    l->phase = (uint16_t)(int32_t)(x * 65536.0f);
    l->signal.changeFrame = 0;
}

// The note-on hook copies this into the phase only when the retrigger flag is set; the running
// phase is untouched here.
void VXSynthLFO_setStartPhase(VXSynthLFO* l, float x)
{
    if (l) l->startPhase = (uint16_t)(int32_t)(x * 65536.0f);
}

void VXSynthLFO_setDelay(VXSynthLFO* l, float hold, float ramp)
{
    if (l == nullptr) return;
    l->delayHold = hold;
    l->delayRamp = ramp;
}

void VXSynthLFO_setRandomSeed(VXSynthLFO* l, uint32_t seed)
{
    if (l == nullptr || l->type != kLFOSampleAndHold) return;
    // Only the low 16 bits count, so 0x10000 also falls back to the default: a zero register would
    // stay zero in shStep.
    l->shRegister = (seed & 0xFFFF) ? (uint16_t)seed : 56062;
}

void VXSynthLFO_setCenter(VXSynthLFO* l, float c) { VXSynthSignal_setOffset(l ? &l->signal : nullptr, c); }
void VXSynthLFO_setDepth(VXSynthLFO* l, float d) { VXSynthSignal_setScale(l ? &l->signal : nullptr, d); }

float VXSynthLFO_waveValue(VXSynthLFO* l, uint16_t p)
{
    switch (l->type) {
    case kLFOSquare: return p < 0x8000 ? 1.0f : -1.0f;
    case kLFOTriangle: {
        float x = (float)p * (1.0f / 16384.0f);
        // The two halves meet at 1.0 at phase 0x8000; 0xC000 gives 3 - 3 = 0 on the way down.
        return p < 0x8000 ? x - 1.0f : 3.0f - x;
    }
    case kLFOSine: return (float)vxsound::quarterSine(p) / 32767.0f;
    case kLFOSampleAndHold: return (float)l->shRegister * (1.0f / 32768.0f) - 1.0f;
    case kLFOSawtoothUp: return (float)p * (1.0f / 32768.0f) - 1.0f;
    case kLFOSawtoothDown: return 1.0f - (float)p * (1.0f / 32768.0f);
    case kLFOArpeggio:
        if (l->arpCount <= 0 || l->arpSteps == nullptr) return 0.0f;
        // Scales the phase to a step index: with 3 steps, 0x8000 gives 98304 >> 16 = 1, the middle
        // one.
        return l->arpSteps[((uint32_t)p * (uint32_t)l->arpCount) >> 16];
    case kLFOFunction: return l->function ? l->functionValue : 0.0f;
    default: return 0.0f;
    }
}

float VXSynthLFO_step(VXSynthSignal* s, int n)
{
    if (s == nullptr) { platform_reportNullArgument("VXSynthLFO_step", "s"); return 0.0f; }
    VXSynthLFO* l = (VXSynthLFO*)s;
    const uint32_t R = (uint32_t)SoundLib_getSampleRate();
    l->time += (float)n / (float)R;
    // A raw 0 leaves just the offset after scaling. Returning here also freezes the phase and the
    // change count during the hold.
    if (l->time < l->delayHold) return 0.0f;
    uint16_t old = l->phase;
    uint32_t rate = (uint32_t)l->rate;
    uint16_t m = (uint16_t)(old + (uint32_t)(((uint64_t)rate * (uint32_t)n) / R));
    float v = VXSynthLFO_waveValue(l, m);
    // previousValue is stored in final units, because VXSynthSignal_step scales only the returned
    // value.
    auto scaled = [&](float x) { return x * s->scale + s->offset; };
    int32_t c = s->changeFrame;
    if (c == -1) {
    } else if (c >= n) {
        // c counts from the start of the previous block, so it is rebased to this one: 700 with
        // 256 frames becomes 444. A c below n was already reached in the previous block, and the
        // next branch looks for a new change.
        s->changeFrame = c - n;
    } else if (rate != 0) {
        // Frames from the end of this block to the phase wrap, plus n to count from its start. At
        // 1 Hz and 44100, m = 0xC000 leaves 16384 * 44100 / 65536 = 11025 frames.
        uint32_t toCycleEnd = (0x10000u - m) * R / rate + (uint32_t)n;
        switch (l->type) {
        case kLFOSquare:
        case kLFOTriangle:
            // Doubling the phase makes it wrap at each half cycle: m = 0x3000 leaves (65536 -
            // 24576) >> 1 = 0x5000, the distance to 0x8000.
            s->changeFrame = (int32_t)(((0x10000u - ((2u * m) & 0xFFFFu)) >> 1) * R / rate + (uint32_t)n);
            if (l->type == kLFOSquare) s->previousValue = scaled(old < 0x8000 ? 1.0f : -1.0f);
            else s->previousValue = scaled(old < 0x8000 ? 1.0f : -1.0f);
            break;
        case kLFOSawtoothUp:
        case kLFOSawtoothDown:
            s->changeFrame = (int32_t)toCycleEnd;
            s->previousValue = scaled(l->type == kLFOSawtoothUp ? 1.0f : -1.0f);
            break;
        case kLFOSampleAndHold:
            l->shRegister = shStep(l->shRegister);
            // v was read before the register shifted, so it is taken again.
            v = VXSynthLFO_waveValue(l, m);
            s->changeFrame = (int32_t)toCycleEnd;
            s->previousValue = scaled(v);
            break;
        case kLFOArpeggio: {
            uint32_t k = (uint32_t)l->arpCount;
            if (k == 0 || l->arpSteps == nullptr) break;
            // The low 16 bits of m * k are the position within the current step. With 4 steps and
            // m = 0x5000 that is 16384, leaving 49152 / 4 = 0x3000 up to the next step at 0x8000.
            s->changeFrame = (int32_t)(((0x10000u - ((m * k) & 0xFFFFu)) / k) * R / rate + (uint32_t)n);
            s->previousValue = scaled(VXSynthLFO_waveValue(l, old));
            break;
        }
        case kLFOFunction:
            if (l->function == nullptr) break;
            s->previousValue = scaled(l->functionValue);
            // The callback runs only when a new change is due, not every block; waveValue returns
            // the held result in between. The old result must be saved as previousValue before
            // this overwrites it.
            l->functionValue = l->function(l, l->functionUserdata);
            v = l->functionValue;
            s->changeFrame = (int32_t)toCycleEnd;
            break;
        default: break;  // sine: nothing to announce
        }
    }
    l->phase = m;
    float sinceHold = l->time - l->delayHold;
    // A zero ramp never enters here, which avoids dividing by zero. With a 2 s ramp, 0.5 s after
    // the hold the wave is at a quarter of its depth.
    if (sinceHold < l->delayRamp) v *= sinceHold / l->delayRamp;
    return v;
}

}  // extern "C"
