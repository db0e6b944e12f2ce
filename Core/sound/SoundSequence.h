// The mixer's view of a step sequence: the running list, the finish callback
// and the pass counter. The sequencer (tracks, notes, tempo) fills in the rest
// of the record and the step and time functions.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SoundSequence SoundSequence;
typedef struct SequenceTrack SequenceTrack;
typedef void (*SoundSequenceFinishFunc)(SoundSequence* sequence, void* userdata);

struct SoundSequence {
    SoundSequence* next;            // the engine's running list
    SoundSequenceFinishFunc finish;
    void* finishUserdata;
    int32_t trackCount;
    SequenceTrack** tracks;         // references held; a slot may be empty
    int32_t loopStart;              // step
    int32_t loopEnd;                // end step + 1; 0 = no loop
    int32_t loopCount;              // 0 = forever
    int32_t passCounter;            // 0 while stopped
    uint32_t time;                  // frames
    float tempo;                    // steps per second
};

// Mixer side (audio thread, under the sound mutex).
void SoundSequence_play(SoundSequence* sequence, SoundSequenceFinishFunc finish, void* userdata);
void SoundSequence_stop(SoundSequence* sequence);
// Advances by `frames`; 0 when the sequence has ended.
int  SoundSequence_step(SoundSequence* sequence, int frames);
void SoundSequence_setTime(SoundSequence* sequence, uint32_t frames);

#ifdef __cplusplus
}
#endif
