// VXSynthEnvelope: an ADSR modulation signal with a shaped stage curve,
// velocity sensitivity and note-dependent rate scaling. Times are seconds
// since the note started (-1: idle); every synth voice embeds one and asks it
// for its next stage boundary so that it can ramp exactly between stages.
#pragma once
#include <stdint.h>
#include "sound/VXSynthSignal.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { kEnvelopeLegato = 1 << 0 };

typedef struct VXSynthEnvelope {
    VXSynthSignal signal;
    uint8_t flags;
    float attack, decay;      // seconds
    float sustain;            // fraction of the note level
    float release;            // seconds
    float velocitySensitivity;
    float rateScaleAmount, rateScaleStart, rateScaleEnd;
    float blockStartTime;
    float currentTime;        // -1 while idle
    float timeScale;          // the clock runs this many times faster
    float noteLevel;          // reached at the end of the attack
    float releaseTime;        // -1: no release scheduled
    float startValue;         // where the attack starts
    float lastValue;          // last attack/decay value; the release starts there
    float curve[15];          // stage shape at 1/16 .. 15/16
} VXSynthEnvelope;

void VXSynthEnvelope_reset(VXSynthEnvelope* env);
void VXSynthEnvelope_init(VXSynthEnvelope* env, float attack, float decay, float sustain, float release);
void VXSynthEnvelope_setAttack(VXSynthEnvelope* env, float seconds);
void VXSynthEnvelope_setDecay(VXSynthEnvelope* env, float seconds);
void VXSynthEnvelope_setSustain(VXSynthEnvelope* env, float level);
void VXSynthEnvelope_setRelease(VXSynthEnvelope* env, float seconds);
void VXSynthEnvelope_setVelocitySensitivity(VXSynthEnvelope* env, float sensitivity);
void VXSynthEnvelope_setLegato(VXSynthEnvelope* env, int on);
void VXSynthEnvelope_setCurvature(VXSynthEnvelope* env, float curvature);
void VXSynthEnvelope_setRateScaling(VXSynthEnvelope* env, float amount, float startNote, float endNote);

float VXSynthEnvelope_step(VXSynthSignal* signal, int frames);
float VXSynthEnvelope_valueAtTime(VXSynthEnvelope* env, float time);
// Seconds from `time` to the next stage boundary (-1: none), the level there in *level.
float VXSynthEnvelope_nextEvent(VXSynthEnvelope* env, float* level, float time);
void VXSynthEnvelope_trigger(VXSynthEnvelope* env, float velocity, float length);
void VXSynthEnvelope_noteOn(VXSynthSignal* signal, float note, float velocity, float length);
void VXSynthEnvelope_noteOff(VXSynthSignal* signal, int stopped, int offset);

#ifdef __cplusplus
}
#endif
