// DelayLine: an effect keeping the last `length` frames of its channel in a
// ring buffer; it outputs the input delayed by the full length, feeds the
// delayed signal back, and stops once its input has been silent for a
// length. DelayLineTap: a source that plays the same buffer at a shorter
// delay in any channel, crossfading or gliding when its delay changes.
#pragma once
#include <stdint.h>
#include "sound/SoundEffect.h"
#include "sound/SoundSource.h"
#include "sound/VXSynthSignal.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DelayLine {
    SoundEffect effect;        // flag bit 1 set for a stereo line
    int32_t length;            // frames in each buffer
    int32_t silenceCountdown;  // frames of silent input since the last audible block
    float feedback;
    uint8_t stereoInput;       // the last audible block had a right buffer
    int32_t writeIndex;        // next position written; also the oldest frame
    int32_t* left;
    int32_t* right;            // stereo lines only
} DelayLine;

typedef struct DelayLineTap {
    SoundSource source;
    DelayLine* line;           // not owned: the line must outlive its taps
    int32_t delay;             // frames
    int32_t previousDelay;     // the effective delay of the previous block
    uint16_t fraction;         // the glide's fractional read position
    uint8_t flipped;           // bit 0: swap left and right
    VXSynthSignal* delayModulator;  // seconds
} DelayLineTap;

// 1, or 0 when the buffers cannot be had (the line then has length 0 and stays silent).
int  DelayLine_init(DelayLine* line, int length, int stereo);
void DelayLine_free(DelayLine* line);
// Keeps the newest frames; takes the sound mutex (the audio thread reads the buffers).
void DelayLine_setLength(DelayLine* line, int frames);
void DelayLine_setFeedback(DelayLine* line, float feedback);
void DelayLine_addTap(DelayLineTap* tap, DelayLine* line, int delay);
int  DelayLine_render(SoundEffect* effect, int32_t* left, int32_t* right, int frames, int audible);
void DelayLineTap_setDelay(DelayLineTap* tap, int frames);
void DelayLineTap_setDelayModulator(DelayLineTap* tap, VXSynthSignal* signal);
VXSynthSignal* DelayLineTap_getDelayModulator(DelayLineTap* tap);
void DelayLineTap_setChannelsFlipped(DelayLineTap* tap, int flipped);
int  DelayLineTap_render(SoundSource* tap, int32_t* left, int32_t* right, int frames);

#ifdef __cplusplus
}
#endif
