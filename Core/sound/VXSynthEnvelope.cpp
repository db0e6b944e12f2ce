// Envelopes: the stage shape is a 17-point curve read with linear
// interpolation; the value at any time is computed from the stage times, so
// the owning voice can evaluate it at segment ends rather than per frame.
#include "sound/VXSynthEnvelope.h"

#include <math.h>
#include <string.h>

#include "foundation/platform.h"
#include "sound/SoundLib.h"

namespace {

// `t` runs from 0 to T and is mapped to 16 cells. The curve array holds the 15 inner points, while
// the ends 0 and 1 are implied; halfway, x is 8 and the result is curve[7], the point at 8/16. T
// must not be 0: callers come here with t below T.
float shape(const VXSynthEnvelope* e, float t, float T, float a, float b)
{
    float x = t * 16.0f / T;
    int i = (int)floorf(x);
    if (i < 0) i = 0;
    // Rounding can bring x to 16; the last cell is then used with f at 1, which gives the end
    // level b.
    if (i > 15) i = 15;
    float f = x - (float)i;
    float c0 = i == 0 ? 0.0f : e->curve[i - 1];
    float c1 = i + 1 >= 16 ? 1.0f : e->curve[i];
    float s = (1.0f - f) * c0 + f * c1;
    return s * (b - a) + a;
}

// Sensitivity blends between full level and velocity: velocity 0.5 gives 0.5 at sensitivity 1,
// 0.75 at 0.5 and 1 at 0.
float levelFor(const VXSynthEnvelope* e, float velocity)
{
    return (float)((double)velocity * e->velocitySensitivity + 1.0 - e->velocitySensitivity);
}

}  // namespace

extern "C" {

// Leaves the envelope idle, with no release scheduled. The curve has to be filled in explicitly,
// because the zeroes left by the memset are not a straight line.
void VXSynthEnvelope_reset(VXSynthEnvelope* e)
{
    if (e == nullptr) return;
    memset(e, 0, sizeof *e);
    VXSynthSignal_init(&e->signal);
    e->signal.step = VXSynthEnvelope_step;
    e->signal.noteOn = VXSynthEnvelope_noteOn;
    e->signal.noteOff = VXSynthEnvelope_noteOff;
    e->currentTime = -1.0f;
    e->releaseTime = -1.0f;
    e->velocitySensitivity = 1.0f;
    e->timeScale = 1.0f;
    VXSynthEnvelope_setCurvature(e, 0.0f);
}

void VXSynthEnvelope_init(VXSynthEnvelope* e, float attack, float decay, float sustain, float release)
{
    if (e == nullptr) return;
    VXSynthEnvelope_reset(e);
    e->attack = attack;
    e->decay = decay;
    e->sustain = sustain;
    e->release = release;
}

void VXSynthEnvelope_setAttack(VXSynthEnvelope* e, float v) { if (e) e->attack = v; }
void VXSynthEnvelope_setDecay(VXSynthEnvelope* e, float v) { if (e) e->decay = v; }
void VXSynthEnvelope_setSustain(VXSynthEnvelope* e, float v) { if (e) e->sustain = v; }
void VXSynthEnvelope_setRelease(VXSynthEnvelope* e, float v) { if (e) e->release = v; }
void VXSynthEnvelope_setVelocitySensitivity(VXSynthEnvelope* e, float v) { if (e) e->velocitySensitivity = v; }

void VXSynthEnvelope_setLegato(VXSynthEnvelope* e, int on)
{
    if (e == nullptr) return;
    if (on) e->flags |= kEnvelopeLegato;
    else e->flags &= (uint8_t)~kEnvelopeLegato;
}

// Fills the inner points with 1 - (2^(bx) - x * 2^b), which is 0 at x = 0 and 1 at x = 1 for any
// b, matching the ends implied in `shape`. Curvature 0 gives a straight line; curvature 1 is
// already at about 0.94 halfway. NaN counts as 0.
void VXSynthEnvelope_setCurvature(VXSynthEnvelope* e, float c)
{
    if (e == nullptr) return;
    if (!(c >= 0.0f)) c = 0.0f;
    if (c > 1.0f) c = 1.0f;
    float b = -8.0f * c;
    float pb = exp2f(b);
    for (int i = 1; i <= 15; ++i) {
        float x = (float)i / 16.0f;
        e->curve[i - 1] = 1.0f - (exp2f(b * x) - x * pb);
    }
}

void VXSynthEnvelope_setRateScaling(VXSynthEnvelope* e, float amount, float start, float end)
{
    // Note-on divides by end - start, so an empty or reversed range is refused and the earlier
    // settings stay.
    if (e == nullptr || !(end > start)) return;
    e->rateScaleAmount = amount;
    e->rateScaleStart = start;
    e->rateScaleEnd = end;
}

// Not a pure read: before the release it records lastValue, the level the release will fall from,
// and past the release's end it sets the envelope idle. A stage of zero length is passed over.
float VXSynthEnvelope_valueAtTime(VXSynthEnvelope* e, float t)
{
    if (e == nullptr) { platform_reportNullArgument("VXSynthEnvelope_valueAtTime", "env"); return 0.0f; }
    t *= e->timeScale;
    float sus = e->sustain * e->noteLevel;
    if (e->releaseTime < 0.0f || t < e->releaseTime) {
        float v;
        if (t < e->attack) v = shape(e, t, e->attack, e->startValue, e->noteLevel);
        else if (t - e->attack < e->decay) v = shape(e, t - e->attack, e->decay, e->noteLevel, sus);
        else v = sus;
        e->lastValue = v;
        return v;
    }
    float r = t - e->releaseTime;
    // lastValue is no longer updated here, so the tail has a fixed start: with a straight curve
    // and a last value of 0.8, half the release gives 0.4.
    if (r < e->release) return shape(e, r, e->release, e->lastValue, 0.0f);
    e->currentTime = -1.0f;
    return 0.0f;
}

float VXSynthEnvelope_step(VXSynthSignal* s, int frames)
{
    if (s == nullptr) { platform_reportNullArgument("VXSynthEnvelope_step", "s"); return 0.0f; }
    // The cast relies on `signal` being the first member of the envelope.
    VXSynthEnvelope* e = (VXSynthEnvelope*)s;
    s->changeFrame = -1;
    if (e->currentTime == -1.0f) return 0.0f;
    e->blockStartTime = e->currentTime;
    // The clock moves to the block's end, so the value returned is the one there: 441 frames at
    // 44100 Hz add 0.01 s.
    e->currentTime += (float)frames / (float)SoundLib_getSampleRate();
    return VXSynthEnvelope_valueAtTime(e, e->currentTime);
}

// With attack 0.1 and decay 0.2, time 0.04 gives 0.06 s to go and the note level. In the sustain
// stage the next event is the scheduled release, or -1 for a held note.
float VXSynthEnvelope_nextEvent(VXSynthEnvelope* e, float* level, float t)
{
    if (e == nullptr) { platform_reportNullArgument("VXSynthEnvelope_nextEvent", "env"); return 0.0f; }
    // A boundary less than a millisecond away counts as passed, so the caller is not sent into a
    // tiny segment just before it: with attack 0.1, time 0.0995 already looks to the decay's end.
    const float slack = 0.001f;
    float out, result;
    if (e->releaseTime < 0.0f || e->releaseTime - slack > t) {
        if (e->attack - slack > t) {
            out = e->noteLevel;
            result = e->attack - t;
        } else {
            out = e->sustain * e->noteLevel;
            if (e->attack + e->decay - slack > t) result = e->attack + e->decay - t;
            else result = e->releaseTime >= 0.0f ? e->releaseTime - t : -1.0f;
        }
    } else {
        out = 0.0f;
        float left = e->release - (t - e->releaseTime);
        result = left > slack ? left : -1.0f;
    }
    if (level) *level = out;
    return result;
}

void VXSynthEnvelope_trigger(VXSynthEnvelope* e, float velocity, float length)
{
    if (e == nullptr) { platform_reportNullArgument("VXSynthEnvelope_trigger", "env"); return; }
    e->signal.changeFrame = -1;
    float l = levelFor(e, velocity);
    // A level of 0, as from velocity 0 at full sensitivity, acts as a note-off and begins the
    // release unless one is already set.
    if (l > 0.0f) {
        bool idle = e->currentTime == -1.0f;
        // A running envelope attacks from its present value, which avoids a jump, unless
        // retriggering is asked for. It has to be read before the note level and clock below are
        // replaced, as the evaluation uses both.
        e->startValue = (idle || (e->signal.flags & kSignalRetrigger)) ? 0.0f
                                                                        : VXSynthEnvelope_valueAtTime(e, e->currentTime);
        e->noteLevel = l;
        e->blockStartTime = e->currentTime = 0.0f;
        e->timeScale = 1.0f;
        // A held note's length of -1 is stored as it is and means that no release is scheduled.
        e->releaseTime = length;
    } else if (e->releaseTime < 0.0f) {
        e->releaseTime = e->currentTime;
    }
}

void VXSynthEnvelope_noteOn(VXSynthSignal* s, float note, float velocity, float length)
{
    if (s == nullptr) { platform_reportNullArgument("VXSynthEnvelope_noteOn", "s"); return; }
    VXSynthEnvelope* e = (VXSynthEnvelope*)s;
    float scale = 1.0f;
    if (e->rateScaleAmount != 0.0f && note > e->rateScaleStart) {
        // The scale rises linearly across the range: with amount 2 from note 60 to 72, note 66
        // gives 1.5. Notes up to the start keep 1, and those from the end on get the full amount.
        if (note >= e->rateScaleEnd) scale = e->rateScaleAmount;
        else
            scale = (e->rateScaleAmount - 1.0f) * (note - e->rateScaleStart) / (e->rateScaleEnd - e->rateScaleStart) +
                    1.0f;
    }
    // A legato note changes the level and lets the stages run on. If a release is scheduled but
    // not reached, it moves: at 0.5 s, a length of 0.3 puts it at 0.8. Once in the release, the
    // envelope is triggered anew.
    if ((e->flags & kEnvelopeLegato) && e->currentTime != -1.0f) {
        if (e->releaseTime < 0.0f) {
            e->noteLevel = levelFor(e, velocity);
            return;
        }
        if (e->releaseTime > e->currentTime) {
            e->noteLevel = levelFor(e, velocity);
            e->releaseTime = e->currentTime + length;
            return;
        }
    }
    VXSynthEnvelope_trigger(e, velocity, length);
    // Set after the trigger, which resets the scale to 1.
    e->timeScale = scale;
}

void VXSynthEnvelope_noteOff(VXSynthSignal* s, int stopped, int)
{
    if (s == nullptr) { platform_reportNullArgument("VXSynthEnvelope_noteOff", "s"); return; }
    VXSynthEnvelope* e = (VXSynthEnvelope*)s;
    // A hard stop goes idle at once, without a tail. Otherwise the release starts at the present
    // time, and a second note-off cannot restart it because releaseTime is then already set.
    if (stopped) {
        e->currentTime = -1.0f;
        return;
    }
    if (e->releaseTime < 0.0f) e->releaseTime = e->currentTime;
}

}  // extern "C"
