// Internals shared by the sound engine's files: the global state record, the
// 4.28 arithmetic helpers and the running game's SDK version word. Every mix
// frame sum wraps at 32 bits rather than overflowing.
#pragma once
#include <stdint.h>
#include <atomic>
#include <mutex>
#include "foundation/sdk_version.h"
#include "sound/SoundLib.h"


struct FilePlayer;

struct SoundLibState {
    std::atomic<SoundChannel*> requestedHead;  // written by the game thread
    SoundChannel* activeHead;                  // audio thread, under the mutex
    SoundChannel defaultChannel;
    SoundSequence* sequences;
    FilePlayer* savedFilePlayers;              // the normal context while pushed
    uint32_t savedFrameCounter;
    SoundSequence* savedSequences;
    std::atomic<uint32_t> frameCounter;
    std::atomic<uint32_t> blocksMixed;         // how the push/pop wait sees a live mixer
    std::atomic<int> sampleRate;
    const char* lastError;
    std::recursive_mutex mutex;
    int32_t left[kSoundBlockFrames];
    int32_t right[kSoundBlockFrames];
    int16_t callbackLeft[kSoundBlockFrames];
    int16_t callbackRight[kSoundBlockFrames];
};

extern SoundLibState soundLib;

namespace vxsound {

inline int32_t wrapAdd(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
inline int32_t shl4(int32_t a) { return (int32_t)((uint32_t)a << 4); }
// a + s * G with the 4.28 rule: ((a >> 4) + ((s * G) >> 32)) << 4.
inline int32_t addScaled(int32_t a, int32_t s, int32_t g)
{
    return shl4((a >> 4) + (int32_t)(((int64_t)s * g) >> 32));
}

}  // namespace vxsound

namespace vxsound {
// The 17-entry quarter-wave sine at a 16-bit phase, +-32767 (LFO, ring modulator).
int32_t quarterSine(uint32_t phase);
}  // namespace vxsound

namespace vxsound {
// Frame at which a step begins: truncate(step x R / tempo) in f32; 0 without a tempo.
uint32_t frameOfStep(uint32_t step, float tempo);
// Frame and step counts from float arithmetic: a tempo near 0 or of billions
// of steps a second gives values past the integer range, which saturate
// (NaN, from a tempo of 0, counts as 0).
inline int64_t saturateInt64(float x)
{
    if (!(x == x)) return 0;
    if (x >= 9223372036854775807.0f) return INT64_MAX;
    if (x <= -9223372036854775808.0f) return INT64_MIN;
    return (int64_t)x;
}
inline int32_t saturateInt32(float x)
{
    int64_t v = saturateInt64(x);
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : (int32_t)v);
}
}  // namespace vxsound
typedef struct SequenceTrack SequenceTrack;
namespace vxsound {
// A track's block step; `shift` frames into the block is where `time` falls.
int stepTrack(SequenceTrack* track, uint32_t time, int frames, float tempo, int shift);
}  // namespace vxsound
