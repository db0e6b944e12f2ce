// Sequences: tracks, tempo, loops and the step position; the per-block step
// that plays each track's notes due in the block and wraps at the loop end
// (the loop point falls one frame before the loop end's frame, so each pass
// of the loop plays one frame short; loops kept so for the games that time to it).
#include <string.h>

#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "sound/SoundSequence.h"
#include "sound/sound_internal.h"

using vxsound::frameOfStep;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

bool nullSequence(SoundSequence* s, const char* function)
{
    if (s != nullptr) return false;
    platform_reportNullArgument(function, "seq");
    return true;
}

// Makes sure at least count slots exist. The new array is allocated and filled before the mutex is
// taken, so the audio thread waits only for the swap and cannot be left holding the freed array.
// Added slots are null: growing from 2 to 5 leaves slots 2 to 4 empty. Without memory the old
// array stays as it was.
bool growSlots(SoundSequence* s, int count)
{
    if (count <= s->trackCount) return true;
    auto* grown = (SequenceTrack**)vx_malloc(sizeof(SequenceTrack*) * (size_t)count);
    if (grown == nullptr) return false;
    for (int i = 0; i < count; ++i) grown[i] = i < s->trackCount ? s->tracks[i] : nullptr;
    Lock g(soundLib.mutex);
    vx_free(s->tracks);
    s->tracks = grown;
    s->trackCount = count;
    return true;
}

}  // namespace

extern "C" {

void SoundSequence_init(SoundSequence* s)
{
    if (s == nullptr) return;
    memset(s, 0, sizeof *s);
    s->tempo = 16.0f;
}

void SoundSequence_free(SoundSequence* s)
{
    if (nullSequence(s, "SoundSequence_free")) return;
    Lock g(soundLib.mutex);
    // Walking the address of each link lets one assignment unlink the head of the list and a later
    // entry alike.
    for (SoundSequence** link = &soundLib.sequences; *link != nullptr; link = &(*link)->next)
        if (*link == s) {
            *link = s->next;  // still running: unlinked so the mixer never steps freed tracks
            break;
        }
    s->next = nullptr;
    s->passCounter = 0;
    for (int i = 0; i < s->trackCount; ++i) SequenceTrack_release(s->tracks[i]);
    vx_free(s->tracks);
    s->tracks = nullptr;
    s->trackCount = 0;
}

SequenceTrack* SoundSequence_addTrack(SoundSequence* s)
{
    if (nullSequence(s, "SoundSequence_addTrack")) return nullptr;
    SequenceTrack* t = SequenceTrack_new();
    if (t == nullptr) platform_reportNullArgument("SequenceTrack_init", "track");
    // Read before growSlots raises trackCount, so it names the new last slot.
    int index = s->trackCount;
    if (!growSlots(s, index + 1)) {
        SequenceTrack_release(t);
        return nullptr;
    }
    Lock g(soundLib.mutex);
    // The slot takes over the reference that SequenceTrack_new made, so there is no retain here;
    // the caller gets a pointer without a reference of its own.
    s->tracks[index] = t;
    return t;
}

void SoundSequence_setTrackAtIndex(SoundSequence* s, SequenceTrack* t, int index)
{
    if (nullSequence(s, "SoundSequence_setTrackAtIndex") || index < 0) return;
    if (!growSlots(s, index + 1)) return;
    Lock g(soundLib.mutex);
    // Retain comes before release: putting a track into the slot it already holds must not drop
    // its last reference in between.
    SequenceTrack_retain(t);
    SequenceTrack_release(s->tracks[index]);
    s->tracks[index] = t;
}

SequenceTrack* SoundSequence_getTrackAtIndex(SoundSequence* s, int index)
{
    if (nullSequence(s, "SoundSequence_getTrackAtIndex")) return nullptr;
    return index >= 0 && index < s->trackCount ? s->tracks[index] : nullptr;
}

int SoundSequence_getTrackCount(SoundSequence* s) { return s ? s->trackCount : 0; }

// The longest track decides, in steps; empty slots are passed over and a sequence without tracks
// gives 0.
uint32_t SoundSequence_getLength(SoundSequence* s)
{
    if (nullSequence(s, "SoundSequence_getLength")) return 0;
    uint32_t m = 0;
    for (int i = 0; i < s->trackCount; ++i)
        if (s->tracks[i]) {
            uint32_t l = SequenceTrack_getLength(s->tracks[i]);
            if (l > m) m = l;
        }
    return m;
}

void SoundSequence_setTempo(SoundSequence* s, float T)
{
    if (nullSequence(s, "SoundSequence_setTempo")) return;
    Lock g(soundLib.mutex);
    if (T > 0.0f) {
        // Rescales the position so that the sequence stays on the same step: frame 44100 at 16
        // steps per second becomes frame 22050 at 32. The clamp below is needed because converting
        // a float beyond the uint32_t range is undefined; a NaN ends up as 0.
        float t = (float)s->time * s->tempo / T;
        s->time = t >= 4294967295.0f ? 0xFFFFFFFFu : (t > 0.0f ? (uint32_t)t : 0u);
    } else {
        s->time = 0;
    }
    s->tempo = T;
}

float SoundSequence_getTempo(SoundSequence* s) { return s ? s->tempo : 0.0f; }

void SoundSequence_setLoops(SoundSequence* s, int start, int end, int count)
{
    if (nullSequence(s, "SoundSequence_setLoops")) return;
    Lock g(soundLib.mutex);
    s->loopStart = start;
    // Stored one higher so that 0 can mean no loop. Looping steps 0 to 15 stores 16, the step
    // whose first frame bounds the loop, and an end of -1 switches looping off.
    s->loopEnd = end + 1;
    s->loopCount = count;
}

void SoundSequence_setStep(SoundSequence* s, int step, int offset)
{
    if (nullSequence(s, "SoundSequence_setStep")) return;
    Lock g(soundLib.mutex);
    for (int i = 0; i < s->trackCount; ++i) {
        if (s->tracks[i] == nullptr) {
            platform_reportNullArgument("SequenceTrack_setStep", "track");
            continue;
        }
        SequenceTrack_setStep(s->tracks[i], step, offset, s->tempo);
    }
    // The cast lets a negative offset subtract through unsigned wrap-around: offset -10 on a step
    // that begins at frame 1000 gives 990.
    s->time = frameOfStep(step < 0 ? 0u : (uint32_t)step, s->tempo) + (uint32_t)offset;
}

void SoundSequence_setTime(SoundSequence* s, uint32_t frames)
{
    if (nullSequence(s, "SoundSequence_setTime")) return;
    const float R = (float)SoundLib_getSampleRate();
    const float T = s->tempo;
    // Without a positive tempo a step has no length in frames, so the whole time is passed as an
    // offset from step 0.
    if (!(T > 0.0f)) {
        SoundSequence_setStep(s, 0, (int)frames);
        return;
    }
    // Splits the time into a whole step and the frames left over. At 44100 Hz and tempo 16, frame
    // 10000 is step 3.6; step 3 begins at frame 8268, which leaves an offset of 1732.
    float x = (float)frames * T / R;
    int step = x >= 2147483647.0f ? INT32_MAX : (int)x;
    int offset = (int)(frames - frameOfStep((uint32_t)step, T));
    SoundSequence_setStep(s, step, offset);
}

uint32_t SoundSequence_getTime(SoundSequence* s)
{
    if (s == nullptr) return 0;
    Lock g(soundLib.mutex);  // the audio thread moves it
    return s->time;
}

int SoundSequence_getCurrentStep(SoundSequence* s, int* offset)
{
    if (nullSequence(s, "SoundSequence_getCurrentStep")) return 0;
    Lock g(soundLib.mutex);
    const float R = (float)SoundLib_getSampleRate();
    const float T = s->tempo;
    // Inverts the truncation in frameOfStep. At 44100 Hz and tempo 16, step 3 begins at frame
    // 8268, where a plain time x T / R gives 2.9997 and would report step 2; this form gives
    // 3.00007 there and still stays below 3 at frame 8267.
    float x = ((float)(s->time + 1) * T - 1.0f) / R;
    int step = x > 0.0f ? (x >= 2147483647.0f ? INT32_MAX : (int)x) : 0;
    if (offset) *offset = (int)(s->time - frameOfStep((uint32_t)step, T));
    return step;
}

void SoundSequence_goToStep(SoundSequence* s, int step, int offset, int play)
{
    if (nullSequence(s, "SoundSequence_goToStep")) return;
    Lock g(soundLib.mutex);
    SoundSequence_setStep(s, step, offset);
    if (!play) return;
    for (int i = 0; i < s->trackCount; ++i) {
        SequenceTrack* t = s->tracks[i];
        if (t == nullptr || t->muted || t->instrument == nullptr) continue;
        // Starts the notes up to and including the target step and moves nextNote past them, so
        // that they don't count as unhandled when the sequence runs on. Note-off events (velocity
        // 0) are passed over without a sound. Lengths go from steps to seconds: 8 steps at tempo
        // 16 last 0.5.
        while (t->nextNote < t->noteCount && t->notes[t->nextNote].step <= (uint32_t)(step < 0 ? 0 : step)) {
            const SequenceNote& n = t->notes[t->nextNote++];
            if (n.velocity > 0.0f)
                SynthInstrument_playMIDINote(t->instrument, n.note, n.velocity, (float)n.length / s->tempo, 0);
        }
    }
}

void SoundSequence_allNotesOff(SoundSequence* s)
{
    if (nullSequence(s, "SoundSequence_allNotesOff")) return;
    Lock g(soundLib.mutex);
    // Read once, so the instruments of all tracks get the same frame.
    uint32_t now = SoundLib_getCurrentFrame();
    for (int i = 0; i < s->trackCount; ++i)
        if (s->tracks[i] && s->tracks[i]->instrument) SynthInstrument_allNotesOff(s->tracks[i]->instrument, now);
}

int SoundSequence_isPlaying(SoundSequence* s)
{
    if (s == nullptr) return 0;
    Lock g(soundLib.mutex);
    return s->passCounter > 0 ? 1 : 0;
}

// Advances by n frames. Without a wrap the tracks are stepped once for the whole block; with one,
// the block is split into f frames before the loop point and n - f after it. The result stays 1
// while a track reports activity or the position is still before the loop end, so silence inside a
// loop doesn't end the sequence.
int SoundSequence_step(SoundSequence* s, int n)
{
    if (nullSequence(s, "SoundSequence_step")) return 0;
    const float R = (float)SoundLib_getSampleRate();
    const float T = s->tempo;
    const uint32_t t = s->time;
    bool sounding = false;
    int f = n;
    bool wraps = false;
    if (s->loopEnd > 0 && T > 0.0f) {
        uint32_t endFrame = frameOfStep((uint32_t)s->loopEnd, T);
        sounding = t < endFrame;
        // A loopCount of 0 is never used up; with 2, the sequence wraps while passCounter is 1 and
        // plays on past the loop end once it is 2.
        bool used = s->loopCount != 0 && s->loopCount <= s->passCounter;
        float reached = (float)((uint64_t)t + (uint32_t)n) * T / R;
        if (!used && reached >= (float)s->loopEnd) {
            wraps = true;
            // Frames to play before the wrap, held within 0..n. With the loop end at frame 44100,
            // t at 44000 and n of 256, f is 99 and the other 157 frames belong to the next pass.
            int64_t before = (int64_t)endFrame - t - 1;
            f = before < 0 ? 0 : (before > n ? n : (int)before);
        }
    }
    for (int i = 0; i < s->trackCount; ++i)
        if (s->tracks[i] && SequenceTrack_step(s->tracks[i], t, f, T)) sounding = true;
    if (wraps) {
        // An endless loop leaves the counter alone, so it cannot overflow however long it runs.
        if (s->loopCount > 0) ++s->passCounter;
        // Leaves time at the end of this block, n - f frames past the loop start, which is why
        // this path returns without the addition below.
        SoundSequence_setStep(s, s->loopStart, n - f);
        // The frames after the loop point: notes from the loop start, each at its own frame.
        uint32_t from = frameOfStep(s->loopStart < 0 ? 0u : (uint32_t)s->loopStart, T);
        for (int i = 0; i < s->trackCount; ++i)
            if (s->tracks[i] && vxsound::stepTrack(s->tracks[i], from, n - f, T, f)) sounding = true;
        return sounding ? 1 : 0;
    }
    s->time = t + (uint32_t)n;
    return sounding ? 1 : 0;
}

}  // extern "C"
