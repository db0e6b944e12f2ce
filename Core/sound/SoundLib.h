// The sound engine's global entry points used by the runtime's audio
// callback and game loads. Samples are stereo pairs of signed 32-bit values
// on a 24-bit scale (a 16-bit value shifted left by 8).
#pragma once
#include <stdint.h>
#include "sound/sound_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Creates the engine's recursive mutex (once, at runtime start).
void SoundLib_initMutex(void);
void SoundLib_setSampleRate(int rate);
int  SoundLib_getSampleRate(void);
// Audio thread, before each mix: refills the file players' decoded buffers.
void SoundLib_fillFilePlayerBuffers(void);
// Adds `frames` frames of every channel into buffer; non-zero when any
// channel added output. Runs under the engine's recursive mutex.
int  SoundLib_mix(int32_t* buffer, int frames);
void SoundLib_reset(void);

// The engine's recursive mutex, around changes the audio thread must not
// see half done.
void SoundLib_lock(void);
void SoundLib_unlock(void);
uint32_t SoundLib_getCurrentFrame(void);

// Channels after the default one; 0 when null or already listed (add) or
// not listed or the first of the list (remove).
int  SoundLib_addChannel(SoundChannel* channel);
int  SoundLib_removeChannel(SoundChannel* channel);

// Channel stack: pushing a channel makes it the only one mixed (the system's
// own channel while the game is suspended) until it is popped again.
void SoundLib_pushChannel(SoundChannel* channel);
void SoundLib_popChannel(void);

#ifdef __cplusplus
}
#endif
