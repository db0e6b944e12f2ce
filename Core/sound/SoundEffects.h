// The built-in effects after the common SoundEffect header: the two-pole
// (biquad) and one-pole filters, the bit crusher, the ring modulator and the
// overdrive. Renders run on the audio thread under the sound mutex; setters
// store single words without it (a block sees the old or the new value).
#pragma once
#include <stdint.h>
#include "sound/SoundEffect.h"
#include "sound/VXSynthSignal.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    kFilterLowPass   = 0,
    kFilterHighPass  = 1,
    kFilterBandPass  = 2,
    kFilterNotch     = 3,
    kFilterPEQ       = 4,
    kFilterLowShelf  = 5,
    kFilterHighShelf = 6,
} TwoPoleFilterType;

typedef struct TwoPoleFilter {
    SoundEffect effect;
    float a1, a2, b0, b1, b2;           // divided by a0
    float state[8];                     // left x1 x2 y1 y2, right x1 x2 y1 y2
    float cachedFrequency, cachedResonance, cachedGain;
    uint8_t hasState;                   // may still sound on silent input
    uint8_t dirty;                      // a setter ran
    float frequency;                    // Hz
    VXSynthSignal* frequencyModulator;
    float gain;                         // dB
    float resonance;                    // 0..1
    VXSynthSignal* resonanceModulator;
    int32_t type;                       // TwoPoleFilterType
} TwoPoleFilter;

typedef struct OnePoleFilter {
    SoundEffect effect;
    float parameter;                    // -1..1: below 0 low-pass, above 0 high-pass
    float leftState, rightState;
    VXSynthSignal* parameterModulator;
} OnePoleFilter;

typedef struct BitCrusher {
    SoundEffect effect;
    uint8_t exponential;
    float depth;
    VXSynthSignal* depthModulator;
    float downsampling;
    VXSynthSignal* downsamplingModulator;
    float amount;
    VXSynthSignal* amountModulator;
    float undersampling;
    VXSynthSignal* undersamplingModulator;
} BitCrusher;

typedef struct RingModulator {
    SoundEffect effect;
    float frequency;                    // Hz, 220 by default
    VXSynthSignal* frequencyModulator;
    uint32_t phase;                     // 16 bits used
} RingModulator;

typedef struct Overdrive {
    SoundEffect effect;
    float gain;
    float limit, previousLimit;
    VXSynthSignal* limitModulator;
    float offset, previousOffset;
    VXSynthSignal* offsetModulator;
} Overdrive;

void SoundEffect_setMix(SoundEffect* effect, float mix);
void SoundEffect_setMixModulator(SoundEffect* effect, VXSynthSignal* signal);
VXSynthSignal* SoundEffect_getMixModulator(SoundEffect* effect);

void TwoPoleFilter_init(TwoPoleFilter* filter);
void TwoPoleFilter_setType(TwoPoleFilter* filter, int type);
void TwoPoleFilter_setFrequency(TwoPoleFilter* filter, float hz);
void TwoPoleFilter_setResonance(TwoPoleFilter* filter, float resonance);
void TwoPoleFilter_setGain(TwoPoleFilter* filter, float dB);
void TwoPoleFilter_setFrequencyModulator(TwoPoleFilter* filter, VXSynthSignal* signal);
VXSynthSignal* TwoPoleFilter_getFrequencyModulator(TwoPoleFilter* filter);
void TwoPoleFilter_setResonanceModulator(TwoPoleFilter* filter, VXSynthSignal* signal);
VXSynthSignal* TwoPoleFilter_getResonanceModulator(TwoPoleFilter* filter);
// Recomputes a1..b2 from frequency f (Hz), resonance r and gain (dB) for the filter's type.
void TwoPoleFilter_computeCoefficients(TwoPoleFilter* filter, float f, float r, float gain);
int  TwoPoleFilter_render(SoundEffect* effect, int32_t* left, int32_t* right, int frames, int audible);

void OnePoleFilter_init(OnePoleFilter* filter);
void OnePoleFilter_setParameter(OnePoleFilter* filter, float parameter);
void OnePoleFilter_setParameterModulator(OnePoleFilter* filter, VXSynthSignal* signal);
VXSynthSignal* OnePoleFilter_getParameterModulator(OnePoleFilter* filter);
int  OnePoleFilter_render(SoundEffect* effect, int32_t* left, int32_t* right, int frames, int audible);

void BitCrusher_init(BitCrusher* crusher);
void BitCrusher_setExponential(BitCrusher* crusher, uint8_t on);
void BitCrusher_setDepth(BitCrusher* crusher, float depth);
void BitCrusher_setDownsampling(BitCrusher* crusher, float amount);
void BitCrusher_setAmount(BitCrusher* crusher, float amount);
void BitCrusher_setUndersampling(BitCrusher* crusher, float amount);
void BitCrusher_setDepthModulator(BitCrusher* crusher, VXSynthSignal* signal);
VXSynthSignal* BitCrusher_getDepthModulator(BitCrusher* crusher);
void BitCrusher_setDownsamplingModulator(BitCrusher* crusher, VXSynthSignal* signal);
VXSynthSignal* BitCrusher_getDownsamplingModulator(BitCrusher* crusher);
void BitCrusher_setAmountModulator(BitCrusher* crusher, VXSynthSignal* signal);
VXSynthSignal* BitCrusher_getAmountModulator(BitCrusher* crusher);
void BitCrusher_setUndersamplingModulator(BitCrusher* crusher, VXSynthSignal* signal);
VXSynthSignal* BitCrusher_getUndersamplingModulator(BitCrusher* crusher);
int  BitCrusher_render(SoundEffect* effect, int32_t* left, int32_t* right, int frames, int audible);

void RingModulator_init(RingModulator* ring);
void RingModulator_setFrequency(RingModulator* ring, float hz);
void RingModulator_setFrequencyModulator(RingModulator* ring, VXSynthSignal* signal);
VXSynthSignal* RingModulator_getFrequencyModulator(RingModulator* ring);
int  RingModulator_render(SoundEffect* effect, int32_t* left, int32_t* right, int frames, int audible);

void Overdrive_init(Overdrive* drive);
void Overdrive_setGain(Overdrive* drive, float gain);
void Overdrive_setLimit(Overdrive* drive, float limit);
void Overdrive_setOffset(Overdrive* drive, float offset);
void Overdrive_setLimitModulator(Overdrive* drive, VXSynthSignal* signal);
VXSynthSignal* Overdrive_getLimitModulator(Overdrive* drive);
void Overdrive_setOffsetModulator(Overdrive* drive, VXSynthSignal* signal);
VXSynthSignal* Overdrive_getOffsetModulator(Overdrive* drive);
int  Overdrive_render(SoundEffect* effect, int32_t* left, int32_t* right, int frames, int audible);

// 4.28 and 8.24 gains of a float: saturating at 7.0 and 127.0, truncated toward zero.
int32_t SoundEffect_gain428(float gain);
int32_t SoundEffect_gain824(float gain);

#ifdef __cplusplus
}
#endif
