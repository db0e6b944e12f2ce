// SamplePlayer: the source that plays an AudioSample from memory once, n
// times, forever or back and forth, within a range, at a rate (negative plays
// backwards) with an optional rate modulator and a scheduled start. ADPCM
// samples decode a little ahead into a small buffer. Stop and pause fade out
// over one segment, resume fades in. Renders on the audio thread.
#pragma once
#include <stdint.h>
#include "sound/AudioSample.h"
#include "sound/IMAADPCM.h"
#include "sound/SoundSource.h"
#include "sound/VXSynthSignal.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SamplePlayer SamplePlayer;
typedef void (*SamplePlayerCallback)(SamplePlayer* player, void* userdata);

enum {
    kPlayerFadeOut     = 1 << 0,
    kPlayerFadeIn      = 1 << 1,
    kPlayerPaused      = 1 << 2,
    kPlayerScheduled   = 1 << 3,
    kPlayerPlayVolumes = 1 << 4,
};

typedef struct SamplePlayerADPCM {
    IMAADPCMDecoder decoder;
    int16_t* buffer;      // decoded samples; the first belongs to the position
    int32_t capacity;     // samples
    int32_t waiting;      // decoded samples not yet played
} SamplePlayerADPCM;

struct SamplePlayer {
    SoundSource source;
    AudioSample* sample;          // a reference held
    SamplePlayerADPCM* adpcm;     // compressed samples only
    uint32_t startFrame;          // engine time of a scheduled start
    int32_t pendingOffset;
    int32_t pendingRangeStart;
    int32_t pendingRangeEnd;      // 0 = the whole sample
    float playLeftVolume;
    float playRightVolume;
    int32_t requestedStep;        // 16.16; 0 = from the rate at the start
    int32_t requestedRepeat;
    int32_t repeat;               // 1 last pass, 0 forever, -1 back and forth, n passes
    int32_t rangeStart;
    int32_t rangeEnd;
    SamplePlayerCallback loopCallback;
    void* loopUserdata;
    int32_t position;             // frames
    VXSynthSignal* rateModulator;
    float lastModulatorValue;
    float leftVolume;             // the player volume (setVolume)
    float rightVolume;
    float rate;
    int32_t step;                 // 16.16 source frames per output frame
    uint16_t phase;
    uint8_t playerFlags;
};

void SamplePlayer_init(SamplePlayer* player);
void SamplePlayer_free(SoundSource* player);
void SamplePlayer_setSample(SamplePlayer* player, AudioSample* sample);
AudioSample* SamplePlayer_getSample(SamplePlayer* player);
void SamplePlayer_play(SamplePlayer* player, int repeat, uint32_t startFrame, float left, float right, float rate);
int  SamplePlayer_isPlaying(SamplePlayer* player);
void SamplePlayer_stop(SamplePlayer* player);
void SamplePlayer_setPaused(SamplePlayer* player, int paused);
void SamplePlayer_setRate(SamplePlayer* player, float rate);
float SamplePlayer_getRate(SamplePlayer* player);
void SamplePlayer_setRateModulator(SamplePlayer* player, VXSynthSignal* signal);
VXSynthSignal* SamplePlayer_getRateModulator(SamplePlayer* player);
void SamplePlayer_setPlayRange(SamplePlayer* player, int start, int end);
void SamplePlayer_setOffset(SamplePlayer* player, int frame);
int  SamplePlayer_getOffset(SamplePlayer* player);
int  SamplePlayer_getLength(SamplePlayer* player);
void SamplePlayer_setLoopCallback(SamplePlayer* player, SamplePlayerCallback callback, void* userdata);
void SamplePlayer_setVolume(SamplePlayer* player, float left, float right);
void SamplePlayer_getVolume(SamplePlayer* player, float* left, float* right);
int  SamplePlayer_render(SoundSource* player, int32_t* left, int32_t* right, int frames);

#ifdef __cplusplus
}
#endif
