// The sound engine's records that other modules embed (the system sound
// player keeps a channel, a sample player and a sample of its own): the
// common source header, the channel, the sample and the sample player, with
// their fields in the engine's order. Until the engine lands, the stand-in
// in soundlib_standin.cpp is their least working form.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SoundSource SoundSource;
typedef struct SoundChannel SoundChannel;
typedef void (*SoundSourceFinishCallback)(SoundSource* source, void* userdata);
typedef int (*SoundSourceRender)(SoundSource* source, int32_t* left, int32_t* right, int frames);

enum { kSoundSourceStereo = 1, kSoundSourcePlaying = 2, kSoundSourceInChannel = 8 };

struct SoundSource {
    SoundSource* next;
    float leftVolume, rightVolume;
    uint8_t flags;
    int16_t referenceCount;  // -1: not counted
    void (*free)(SoundSource* source);
    SoundSourceRender render;
    SoundSourceFinishCallback finish;
    void* finishUserdata;
};

struct SoundChannel {
    SoundChannel* next;
    SoundSource* sources;
    void* effects;
    float pan, volume;
    void* panModulator;
    float lastPan;
    void* volumeModulator;
    float lastVolume;
    uint8_t levelSignals[64];
    void* outputSource;
};

// Format in the low 8 bits of word (0/1 8-bit mono/stereo, 2/3 16-bit, 4/5 ADPCM).
typedef struct AudioSample {
    uint32_t word;
    int32_t capacity;
    uint32_t rate;
    struct AudioSample* parent;
    uint8_t* data;
    uint32_t length;  // bytes
} AudioSample;

typedef struct SamplePlayer {
    SoundSource source;
    AudioSample* sample;
    uint32_t startFrame;
    int32_t repeat;       // 1 last pass, 0 forever
    int32_t position;     // frames
    int32_t step;         // 16.16 source frames per output frame
    uint32_t phase;       // 16.16 fraction of the position
    float rate;
    int scheduled;
} SamplePlayer;

void SoundSource_init(SoundSource* source, SoundSourceRender render, void (*free)(SoundSource*));
void SoundSource_setFinishCallback(SoundSource* source, SoundSourceFinishCallback callback, void* userdata);
int  SoundSource_isPlaying(SoundSource* source);
void SoundChannel_init(SoundChannel* channel);
int  SoundChannel_addSource(SoundChannel* channel, SoundSource* source);
int  SoundChannel_removeSource(SoundChannel* channel, SoundSource* source);
void AudioSample_initWithData(AudioSample* sample, uint8_t* data, int format, uint32_t rate, uint32_t length,
                              int ownsData);
void SamplePlayer_init(SamplePlayer* player);
void SamplePlayer_setSample(SamplePlayer* player, AudioSample* sample);
void SamplePlayer_play(SamplePlayer* player, int repeatCount, uint32_t startFrame, float left, float right,
                       float rate);
void SamplePlayer_stop(SamplePlayer* player);
int  SamplePlayer_isPlaying(SamplePlayer* player);

#ifdef __cplusplus
}
#endif
