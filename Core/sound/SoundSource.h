// SoundSource: the header every playable object starts with (players, synths,
// instruments, taps, callback sources, channel outputs). Sources are reference
// counted (-1: not counted); the last release calls the free callback, then
// frees the block with vx_free. Render callbacks run on the audio thread under
// the sound mutex and add already-scaled mix frames (full scale +-2^23).
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SoundSource SoundSource;

// Adds `frames` frames into left (and right, when not null; null: mono into
// left only). Non-zero when it produced sound.
typedef int (*SoundSourceRenderFunc)(SoundSource* source, int32_t* left, int32_t* right, int frames);
typedef void (*SoundSourceFreeFunc)(SoundSource* source);
typedef void (*SoundSourceFinishFunc)(SoundSource* source, void* userdata);

enum {
    kSourceStereo    = 1 << 0,  // renders a separate right signal
    kSourcePlaying   = 1 << 1,
    kSourceDeferred  = 1 << 2,  // mixer only: left for the stereo pass of this block
    kSourceInChannel = 1 << 3,
    // bits 4 to 7 belong to the concrete source type
};

struct SoundSource {
    SoundSource* next;          // the owning channel's source list
    float leftVolume;           // 0..1
    float rightVolume;
    uint8_t flags;
    int16_t refCount;           // -1: not reference counted
    SoundSourceFreeFunc free;   // at the last release, before the memory goes
    SoundSourceRenderFunc render;
    SoundSourceFinishFunc finish;
    void* finishUserdata;
};

// Clears flag bits 0-3, one reference, volumes 1.0; a null render adds nothing.
void SoundSource_init(SoundSource* source, SoundSourceRenderFunc render, SoundSourceFreeFunc free);
void SoundSource_retain(SoundSource* source);
void SoundSource_release(SoundSource* source);
void SoundSource_setVolume(SoundSource* source, float left, float right);  // each clamped to 0..1
void SoundSource_getVolume(SoundSource* source, float* left, float* right);
int  SoundSource_isPlaying(SoundSource* source);
void SoundSource_setFinishCallback(SoundSource* source, SoundSourceFinishFunc callback, void* userdata);

// A game's generator: fills blocks of 16-bit samples; 0 when it made nothing.
typedef int (*AudioSourceFunction)(void* userdata, int16_t* left, int16_t* right, int frames);

typedef struct CallbackSource {
    SoundSource source;
    AudioSourceFunction callback;
    void* userdata;
} CallbackSource;

// Replays the last block captured from its channel (before volume and pan).
typedef struct ChannelOutputSource {
    SoundSource source;
    uint8_t valid;
    uint8_t stereo;
    int32_t left[256];
    int32_t right[256];
} ChannelOutputSource;

#ifdef __cplusplus
}
#endif
