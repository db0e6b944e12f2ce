// Least form of the sequencer until tracks and notes land: a sequence has
// nothing to play, so a step ends it, and setting the time only stores it.
// Weak, so the sequencer's own functions replace both.
#include "sound/SoundSequence.h"

extern "C" __attribute__((weak)) int SoundSequence_step(SoundSequence* sequence, int frames)
{
    sequence->time += (uint32_t)frames;
    return 0;
}

extern "C" __attribute__((weak)) void SoundSequence_setTime(SoundSequence* sequence, uint32_t frames)
{
    sequence->time = frames;
}
