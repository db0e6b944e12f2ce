// Sequence tracks: notes kept in step order (equal steps in the order added),
// control signals and the pitch-bend lane, and the per-block step that turns
// the notes due in a block into instrument notes at their exact frames.
// Note list changes take the sound mutex: the audio thread walks the list.
#include <math.h>
#include <string.h>

#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "sound/SoundSequence.h"
#include "sound/sound_internal.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;
// The array grows by a fixed 128 notes at a time, so most additions need no allocation.
constexpr int kNoteGrowth = 128;

// Returns true when the track is null, after reporting the calling function's name, so each caller
// can leave in one line.
bool nullTrack(SequenceTrack* t, const char* function)
{
    if (t != nullptr) return false;
    platform_reportNullArgument(function, "track");
    return true;
}

// First note whose step is at or after s (upper: after s).
int lowerBound(const SequenceTrack* t, uint32_t s, bool upper)
{
    // Binary search over the half-open range lo to hi, which relies on the notes being sorted by
    // step. With steps 0, 4, 4, 8 and s = 4 it returns 1, or 3 when upper is set; when no note
    // qualifies it returns noteCount, so callers must check the index before reading.
    int lo = 0, hi = t->noteCount;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (upper ? t->notes[mid].step <= s : t->notes[mid].step < s) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

}  // namespace

namespace vxsound {
uint32_t frameOfStep(uint32_t step, float tempo)
{
    // The negated test catches NaN as well as zero and negative tempos, before the division below.
    // The tempo is in steps per second: at a rate of 44100 and tempo 8, step 4 falls on frame
    // 22050.
    if (!(tempo > 0.0f)) return 0;
    float f = (float)step * (float)SoundLib_getSampleRate() / tempo;
    // As a float the constant is 2 to the power 32, so anything that would not fit is pinned to
    // the last frame; converting it directly would be undefined.
    return f >= 4294967295.0f ? 0xFFFFFFFFu : (uint32_t)f;
}
}  // namespace vxsound

extern "C" {

void SequenceTrack_init(SequenceTrack* t)
{
    if (t == nullptr) return;
    // Clears everything, including pointers, without freeing anything, so it must not be run on a
    // track that already owns notes, signals or an instrument.
    memset(t, 0, sizeof *t);
    t->refCount = 1;
}

SequenceTrack* SequenceTrack_new(void)
{
    SequenceTrack* t = (SequenceTrack*)vx_malloc(sizeof(SequenceTrack));
    if (t) SequenceTrack_init(t);
    return t;
}

void SequenceTrack_retain(SequenceTrack* t)
{
    if (t) ++t->refCount;
}

void SequenceTrack_release(SequenceTrack* t)
{
    // Only the call that brings the count to zero goes on to tear the track down and free its
    // memory.
    if (t == nullptr || --t->refCount > 0) return;
    SequenceTrack_deinit(t);
    vx_free(t);
}

void SequenceTrack_deinit(SequenceTrack* t)
{
    if (t == nullptr) return;
    // Held for the whole teardown, so the audio thread cannot walk the notes or signals while they
    // are being freed. Pointers and counts are reset as well, which leaves a track that lives
    // outside the heap empty and not dangling.
    Lock g(soundLib.mutex);
    vx_free(t->notes);
    t->notes = nullptr;
    t->noteCount = t->noteCapacity = 0;
    for (int i = 0; i < t->controlSignalCount; ++i) ControlSignal_release(t->controlSignals[i]);
    vx_free(t->controlSignals);
    t->controlSignals = nullptr;
    t->controlSignalCount = 0;
    ControlSignal_release(t->pitchBend);
    t->pitchBend = nullptr;
    if (t->instrument) SoundSource_release(&t->instrument->source);
    t->instrument = nullptr;
}

void SequenceTrack_setInstrument(SequenceTrack* t, SynthInstrument* instrument)
{
    if (nullTrack(t, "SequenceTrack_setInstrument")) return;
    Lock g(soundLib.mutex);
    // The new instrument is retained before the old one is released. If both are the same object,
    // releasing first could drop its last reference and leave the track with a freed instrument.
    if (instrument) SoundSource_retain(&instrument->source);
    if (t->instrument) SoundSource_release(&t->instrument->source);
    t->instrument = instrument;
    // The bend range is kept on the track and handed to each instrument it is given, so it
    // survives a change of instrument.
    if (instrument) SynthInstrument_setPitchBendRange(instrument, t->pitchBendRange);
}

SynthInstrument* SequenceTrack_getInstrument(SequenceTrack* t)
{
    if (nullTrack(t, "SequenceTrack_getInstrument")) return nullptr;
    return t->instrument;
}

void SequenceTrack_addNoteEvent(SequenceTrack* t, uint32_t step, uint32_t length, float note, float velocity)
{
    if (nullTrack(t, "SequenceTrack_addNoteEvent")) return;
    // Written as a negated test so that NaN becomes 0 too. A velocity of 0 is kept in the list and
    // later acts as a note-off in stepTrack.
    if (!(velocity >= 0.0f)) velocity = 0.0f;
    if (velocity > 1.0f) velocity = 1.0f;
    Lock g(soundLib.mutex);
    if (t->noteCount == t->noteCapacity) {
        // Refuses to grow once the byte size of the array would pass the int range. The note is
        // then dropped without an error, as it is when the reallocation fails; the existing notes
        // stay intact in both cases.
        if (t->noteCapacity > INT32_MAX / (int)sizeof(SequenceNote) - kNoteGrowth) return;
        int capacity = t->noteCapacity + kNoteGrowth;
        auto* grown = (SequenceNote*)vx_realloc(t->notes, sizeof(SequenceNote) * (size_t)capacity);
        if (grown == nullptr) return;
        t->notes = grown;
        t->noteCapacity = capacity;
    }
    // Notes that arrive in order are appended without a search. Otherwise the upper bound places
    // the note after those with an equal step: adding step 4 to 0, 4, 4, 8 gives index 3, which
    // keeps the order of addition.
    int at = (t->noteCount == 0 || t->notes[t->noteCount - 1].step <= step) ? t->noteCount : lowerBound(t, step, true);
    memmove(&t->notes[at + 1], &t->notes[at], sizeof(SequenceNote) * (size_t)(t->noteCount - at));
    t->notes[at] = SequenceNote{step, length, note, velocity};
    ++t->noteCount;
    // Inserting before the playback cursor shifts the pending note up by one, so the cursor
    // follows it. Without this the last note played would sound again. The new note itself lies in
    // the past and is not played in this pass; one inserted exactly at the cursor is.
    if (at < t->nextNote) ++t->nextNote;
    // A known length can only grow here. An unknown one stays unknown, because this note alone
    // does not tell where the track ends; getLength will rescan.
    if (t->length != kTrackLengthUnknown) {
        uint32_t end = step + length;
        if (end > t->length) t->length = end;
    }
}

int SequenceTrack_removeNoteEvent(SequenceTrack* t, uint32_t step, float note)
{
    if (nullTrack(t, "SequenceTrack_removeNoteEvent")) return 0;
    Lock g(soundLib.mutex);
    // Starts at the first note with this step and looks only through the run of equal steps,
    // removing the first one whose pitch matches exactly.
    for (int i = lowerBound(t, step, false); i < t->noteCount && t->notes[i].step == step; ++i) {
        if (t->notes[i].note != note) continue;
        // The removed note may have been the one that set the track's end. Another note could end
        // at the same step, so the length is marked unknown and worked out again on request, which
        // avoids a scan per removal.
        if (t->notes[i].step + t->notes[i].length == t->length) t->length = kTrackLengthUnknown;
        memmove(&t->notes[i], &t->notes[i + 1], sizeof(SequenceNote) * (size_t)(t->noteCount - i - 1));
        --t->noteCount;
        // Mirrors the insertion: when a note before the cursor goes, the cursor steps back,
        // otherwise one pending note would be skipped.
        if (i < t->nextNote) --t->nextNote;
        return 1;
    }
    return 0;
}

void SequenceTrack_clearNotes(SequenceTrack* t)
{
    if (t == nullptr) return;
    Lock g(soundLib.mutex);
    vx_free(t->notes);
    t->notes = nullptr;
    t->noteCount = t->noteCapacity = 0;
    // The cursor and length must go back to 0 with the notes. An empty track has a known length of
    // 0, so no rescan is needed.
    t->nextNote = 0;
    t->length = 0;
}

uint32_t SequenceTrack_getLength(SequenceTrack* t)
{
    if (nullTrack(t, "SequenceTrack_getLength")) return 0;
    // The length is cached and recomputed only after a removal has marked it unknown. All notes
    // have to be visited, since the list is sorted by start and an early long note can end last:
    // step 0 with length 16 outlasts step 8 with length 2.
    if (t->length == kTrackLengthUnknown) {
        Lock g(soundLib.mutex);
        uint32_t m = 0;
        for (int i = 0; i < t->noteCount; ++i)
            if (t->notes[i].step + t->notes[i].length > m) m = t->notes[i].step + t->notes[i].length;
        t->length = m;
    }
    return t->length;
}

int SequenceTrack_getIndexForStep(SequenceTrack* t, uint32_t step) { return t ? lowerBound(t, step, false) : 0; }

int SequenceTrack_getNoteAtIndex(SequenceTrack* t, int index, uint32_t* step, uint32_t* length, float* note,
                                 float* velocity)
{
    if (t == nullptr || index < 0 || index >= t->noteCount) return 0;
    const SequenceNote& n = t->notes[index];
    // Each output pointer is optional, and none is written when the index is out of range.
    if (step) *step = n.step;
    if (length) *length = n.length;
    if (note) *note = n.note;
    if (velocity) *velocity = n.velocity;
    return 1;
}

int SequenceTrack_getControlSignalCount(SequenceTrack* t) { return t ? t->controlSignalCount : 0; }

ControlSignal* SequenceTrack_getControlSignal(SequenceTrack* t, int index)
{
    if (t == nullptr || index < 0 || index >= t->controlSignalCount) return nullptr;
    return t->controlSignals[index];
}

void SequenceTrack_addControlSignal(SequenceTrack* t, ControlSignal* s)
{
    if (t == nullptr || s == nullptr) return;
    // The list is copied into a new array one slot larger, and the old one is freed only once the
    // copy is complete, so a failed allocation leaves the track unchanged. The same signal added
    // twice is listed, and retained, twice.
    auto* grown = (ControlSignal**)vx_malloc(sizeof(ControlSignal*) * (size_t)(t->controlSignalCount + 1));
    if (grown == nullptr) return;
    Lock g(soundLib.mutex);
    for (int i = 0; i < t->controlSignalCount; ++i) grown[i] = t->controlSignals[i];
    ControlSignal_retain(s);
    grown[t->controlSignalCount] = s;
    vx_free(t->controlSignals);
    t->controlSignals = grown;
    ++t->controlSignalCount;
}

ControlSignal* SequenceTrack_getSignalForController(SequenceTrack* t, int controller, int create)
{
    if (nullTrack(t, "SequenceTrack_getSignalForController")) return nullptr;
    // Only positive controller numbers are looked up. For zero or below, no existing signal
    // matches, and a call that gets past the next check makes a new one.
    if (controller > 0)
        for (int i = 0; i < t->controlSignalCount; ++i)
            if (t->controlSignals[i]->controller == controller) return t->controlSignals[i];
    // Games built for an SDK before 20600 get a new signal even when create is 0; later ones get
    // null.
    if (!create && vx_gameSDKVersion >= 20600) return nullptr;
    ControlSignal* s = (ControlSignal*)vx_malloc(sizeof(ControlSignal));
    if (s == nullptr) return nullptr;
    ControlSignal_init(s, controller);
    SequenceTrack_addControlSignal(t, s);
    // addControlSignal returns nothing, so the reference count shows whether it worked: on success
    // the track has added its own reference to the one held here.
    if (s->refCount < 2) {  // the list could not grow
        ControlSignal_release(s);
        return nullptr;
    }
    ControlSignal_release(s);  // the track's reference remains
    return s;
}

ControlSignal* SequenceTrack_getPitchBendSignal(SequenceTrack* t)
{
    if (nullTrack(t, "SequenceTrack_getPitchBendSignal")) return nullptr;
    // Made on first use and then kept. The caller receives the track's own pointer without an
    // extra reference.
    if (t->pitchBend == nullptr) {
        ControlSignal* s = (ControlSignal*)vx_malloc(sizeof(ControlSignal));
        if (s == nullptr) return nullptr;
        ControlSignal_init(s, 0);
        Lock g(soundLib.mutex);
        t->pitchBend = s;
    }
    return t->pitchBend;
}

void SequenceTrack_clearControlEvents(SequenceTrack* t)
{
    if (nullTrack(t, "SequenceTrack_clearControlEvents")) return;
    for (int i = 0; i < t->controlSignalCount; ++i) ControlSignal_clearEvents(t->controlSignals[i]);
    ControlSignal_clearEvents(t->pitchBend);
}

int SequenceTrack_activeVoiceCount(SequenceTrack* t)
{
    if (t == nullptr || t->instrument == nullptr) return 0;
    return SynthInstrument_activeVoiceCount(t->instrument);
}

void SequenceTrack_setMuted(SequenceTrack* t, int muted)
{
    if (t) t->muted = muted;
}

int SequenceTrack_getPolyphony(SequenceTrack* t) { return t ? t->polyphony : 0; }

int SequenceTrack_step(SequenceTrack* t, uint32_t time, int n, float T)
{
    if (nullTrack(t, "SequenceTrack_step")) return 0;
    return vxsound::stepTrack(t, time, n, T, 0);
}

}  // extern "C"

// `shift`: frames into the block at which `time` falls (after a loop point).
int vxsound::stepTrack(SequenceTrack* t, uint32_t time, int n, float T, int shift)
{
    SynthInstrument* inst = t->instrument;
    if (inst == nullptr) return 0;
    // With no notes left and no voice sounding the track is idle, and the pitch-bend signal is not
    // advanced either. While a voice still rings out the step continues, so that its bend keeps
    // moving.
    if (t->nextNote >= t->noteCount && SynthInstrument_activeVoiceCount(inst) == 0) return 0;
    if (ControlSignal* pb = t->pitchBend) {
        VXSynthSignal_step(&pb->signal, n);
        // The bend is applied before this block's notes are started, and passed on only when its
        // value differs from the one last sent.
        if (pb->signal.value != t->lastPitchBend) {
            SynthInstrument_setPitchBend(inst, pb->signal.value);
            t->lastPitchBend = pb->signal.value;
        }
    }
    const uint32_t now = SoundLib_getCurrentFrame();
    // Summed in 64 bits, so a block near the top of the frame range does not wrap and hide its
    // notes.
    const uint64_t limit = (uint64_t)time + (uint32_t)(n > 0 ? n : 0);
    while (t->nextNote < t->noteCount) {
        const SequenceNote& note = t->notes[t->nextNote];
        uint32_t frame = vxsound::frameOfStep(note.step, T);
        // Notes are sorted by step, so the first one beyond the block ends the search; the cursor
        // stays on it for the next block.
        if ((uint64_t)frame >= limit) break;
        ++t->nextNote;
        // The cursor has already moved on, so muted notes are consumed and do not burst out
        // together when the track is unmuted.
        if (t->muted) continue;
        // Moves the note from track time to the engine's frame clock. With time 1000, frame 1100,
        // shift 0 and now 50000 it starts at 50100. The unsigned arithmetic stays right when the
        // clock wraps.
        uint32_t when = now + (uint32_t)shift + frame - time;
        // The note's length is turned from steps into seconds, so 4 steps at tempo 8 last half a
        // second. Zero velocity ends the note instead, and its length is ignored.
        if (note.velocity > 0.0f)
            SynthInstrument_playMIDINote(inst, note.note, note.velocity, (float)note.length / T, when);
        else
            SynthInstrument_noteOff(inst, note.note, when);
    }
    return 1;
}

extern "C" void SequenceTrack_setStep(SequenceTrack* t, int step, int offset, float T)
{
    if (nullTrack(t, "SequenceTrack_setStep")) return;
    // Control signals get the tempo in whole steps per second: 7.6 becomes 7, while 0.5 is passed
    // as it is. The notes keep using the exact tempo in stepTrack.
    float whole = truncf(T);  // T may pass the int range
    if (!(whole > 0.0f)) whole = T;  // below one step per second: the tempo itself, never 0
    for (int i = 0; i < t->controlSignalCount; ++i) ControlSignal_setStep(t->controlSignals[i], step, offset, whole);
    if (t->pitchBend) ControlSignal_setStep(t->pitchBend, step, offset, whole);
    uint32_t s = step < 0 ? 0u : (uint32_t)step;
    // Puts the cursor on the first note at or after the step, so notes before it are skipped and
    // those exactly on it still play. A negative step counts as 0.
    if (t->noteCount > 0 && t->notes[0].step < s) t->nextNote = lowerBound(t, s, false);
    else t->nextNote = 0;
}
