// SoundEffect: the common header of every effect a channel runs over its
// mixed block, after the sources and before volume and pan. Effects are not
// reference counted: their owner frees them once out of the channel.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SoundEffect SoundEffect;
typedef struct VXSynthSignal VXSynthSignal;

// Processes the block in place (right null: a mono block). `audible` is 1 when
// the block holds sound so far; the result 1 when the effect leaves sound.
typedef int (*SoundEffectRenderFunc)(SoundEffect* effect, int32_t* left, int32_t* right, int frames, int audible);

enum {
    kEffectAttached = 1 << 0,  // in a channel's effect list
    kEffectStereo   = 1 << 1,  // the mixer widens a mono block before this effect
};

struct SoundEffect {
    uint8_t flags;
    SoundEffect* next;
    float mix;                  // wet share, 1.0 = processed only
    VXSynthSignal* mixModulator; // added to mix
    SoundEffectRenderFunc render;
    void* userdata;
};

// Flags 0 and 1, next, render, mix modulator and userdata cleared; mix 1.0.
void SoundEffect_init(SoundEffect* effect);

#ifdef __cplusplus
}
#endif
