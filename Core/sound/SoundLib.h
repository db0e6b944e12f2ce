// The sound engine's global state and its entry points: the recursive sound
// mutex, the channel contexts (normal, or the one the system pushes while it
// suspends the game), the running sequences, the frame counter, the last error
// and the mixer. Mix frames are signed 32-bit with full scale +-2^23 (a 16-bit
// sample shifted left by 8); gains are 4.28 fixed point.
#pragma once
#include <stdint.h>
#include "sound/SoundChannel.h"
#include "sound/SoundEffect.h"
#include "sound/SoundSource.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SoundSequence SoundSequence;

enum { kSoundBlockFrames = 256 };

void SoundLib_initMutex(void);
void SoundLib_lock(void);
void SoundLib_unlock(void);

// Runtime start and every game launch: the default channel alone, no
// sequences, file players or global signals, frame counter 0.
void SoundLib_reset(void);

void SoundLib_setError(const char* text);
const char* SoundLib_getError(void);
void SoundLib_setSampleRate(int rate);
int  SoundLib_getSampleRate(void);
// Audio thread, before each block: refills the active file players.
void SoundLib_fillFilePlayerBuffers(void);

SoundChannel* SoundLib_getDefaultChannel(void);
int  SoundLib_addChannel(SoundChannel* channel);
int  SoundLib_removeChannel(SoundChannel* channel);
// The system's own context while the game is suspended; both wait (up to a
// second, polling each millisecond) until the audio thread took the switch.
void SoundLib_pushChannel(SoundChannel* channel);
void SoundLib_popChannel(void);

void SoundLib_resetTime(void);
uint32_t SoundLib_getCurrentFrame(void);

CallbackSource* SoundLib_addCallbackSource(AudioSourceFunction callback, void* userdata, int stereo);
int  SoundLib_removeSource(SoundSource* source);
int  SoundLib_removeEffect(SoundEffect* effect);

// Renders `frames` (at most 256) stereo frames of every channel, adding them
// interleaved into the zeroed output; 1 when any channel added sound.
int  SoundLib_mix(int32_t* output, int frames);

// 4.28 gain of a float: 7.0 and above (and NaN) cap at 0x70000000.
int32_t SoundLib_capGain(float gain);

#ifdef __cplusplus
}
#endif
