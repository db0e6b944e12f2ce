// Test seam of the sound engine's stand-in: until the mixer and its sources
// exist, a generator installed here is the only thing SoundLib_mix renders.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Adds frames into buffer (interleaved left, right); returns non-zero when it added output.
typedef int (*SoundStandinGenerator)(int32_t* buffer, int frames, void* userdata);
void SoundLib_standinSetGenerator(SoundStandinGenerator generator, void* userdata);
// Counts of SoundLib_fillFilePlayerBuffers and SoundLib_reset calls.
int  SoundLib_standinFillCount(void);
int  SoundLib_standinResetCount(void);
// Channels pushed and not yet popped.
int  SoundLib_standinChannelDepth(void);

#ifdef __cplusplus
}
#endif
