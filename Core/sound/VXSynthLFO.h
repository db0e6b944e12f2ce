// VXSynthLFO: the low-frequency oscillator signal. Its 16-bit phase advances
// once per mix block; it announces its next discontinuity (a flip, a cycle
// end, an arpeggio step) through the signal's change frame, counted down
// from block to block, so consumers can place the jump at the exact frame.
#pragma once
#include <stdint.h>
#include "sound/VXSynthSignal.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    kLFOSquare        = 0,
    kLFOTriangle      = 1,
    kLFOSine          = 2,
    kLFOSampleAndHold = 3,
    kLFOSawtoothUp    = 4,
    kLFOSawtoothDown  = 5,
    kLFOArpeggio      = 6,
    kLFOFunction      = 7,
} LFOType;

typedef struct VXSynthLFO VXSynthLFO;
typedef float (*VXSynthLFOFunction)(VXSynthLFO* lfo, void* userdata);

struct VXSynthLFO {
    VXSynthSignal signal;
    int32_t type;             // LFOType
    float delayHold;          // seconds of centre value after a note-on
    float delayRamp;          // seconds of fade-in after the hold
    float time;               // seconds since the last note-on (or creation)
    int32_t rate;             // Hz, 16.16
    uint16_t startPhase;
    uint16_t phase;           // 65536 = one cycle
    uint16_t shRegister;      // sample and hold
    int32_t arpCount;         // arpeggio: steps in octaves
    float* arpSteps;
    float functionValue;      // function: the held result
    VXSynthLFOFunction function;
    void* functionUserdata;
};

void VXSynthLFO_init(VXSynthLFO* lfo);
void VXSynthLFO_free(VXSynthLFO* lfo);
void VXSynthLFO_setType(VXSynthLFO* lfo, int type);
void VXSynthLFO_setArpeggiation(VXSynthLFO* lfo, int count, const float* semitones);
void VXSynthLFO_setFunction(VXSynthLFO* lfo, VXSynthLFOFunction function, void* userdata, int interpolate);
void VXSynthLFO_setRate(VXSynthLFO* lfo, float hz);
void VXSynthLFO_setPhase(VXSynthLFO* lfo, float phase);
void VXSynthLFO_setStartPhase(VXSynthLFO* lfo, float phase);
void VXSynthLFO_setDelay(VXSynthLFO* lfo, float hold, float ramp);
void VXSynthLFO_setRandomSeed(VXSynthLFO* lfo, uint32_t seed);
void VXSynthLFO_setCenter(VXSynthLFO* lfo, float center);
void VXSynthLFO_setDepth(VXSynthLFO* lfo, float depth);
float VXSynthLFO_step(VXSynthSignal* signal, int frames);
// The waveform at phase p before depth and centre.
float VXSynthLFO_waveValue(VXSynthLFO* lfo, uint16_t phase);

#ifdef __cplusplus
}
#endif
