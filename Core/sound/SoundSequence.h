// SoundSequence and SequenceTrack: a step sequencer. Tracks hold notes on a
// step grid and automation lanes (control signals) and play through an
// instrument; the mixer steps every running sequence once per block on the
// audio thread, and the sequence schedules the notes due in that block at
// their exact frames. Step s begins at frame truncate(s x R / T) (f32).
#pragma once
#include <stdint.h>
#include "sound/SynthInstrument.h"
#include "sound/VXSynthSignal.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SoundSequence SoundSequence;
typedef struct SequenceTrack SequenceTrack;
typedef void (*SoundSequenceFinishFunc)(SoundSequence* sequence, void* userdata);

// Velocity 0: a note-off event for that note number.
typedef struct SequenceNote {
    uint32_t step;
    uint32_t length;    // steps
    float note;         // MIDI note number
    float velocity;     // 0..1
} SequenceNote;

enum { kTrackLengthUnknown = 0xFFFFFFFFu };

struct SequenceTrack {
    SynthInstrument* instrument;    // a reference held, or null
    int32_t refCount;
    int32_t noteCount;
    uint32_t length;                // steps; kTrackLengthUnknown: recompute when asked
    int32_t noteCapacity;
    SequenceNote* notes;            // in step order
    ControlSignal* pitchBend;       // made on demand
    float pitchBendRange;           // half steps
    float lastPitchBend;
    int32_t controlSignalCount;
    ControlSignal** controlSignals; // references held
    int32_t nextNote;               // first note the running sequence has not handled
    int32_t openNotes;              // the MIDI loader's counts
    int32_t polyphony;
    int32_t muted;
};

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

void SequenceTrack_init(SequenceTrack* track);
// A new track (one reference) from the allocator; null without memory.
SequenceTrack* SequenceTrack_new(void);
void SequenceTrack_retain(SequenceTrack* track);
void SequenceTrack_release(SequenceTrack* track);
void SequenceTrack_deinit(SequenceTrack* track);
void SequenceTrack_setInstrument(SequenceTrack* track, SynthInstrument* instrument);
SynthInstrument* SequenceTrack_getInstrument(SequenceTrack* track);
void SequenceTrack_addNoteEvent(SequenceTrack* track, uint32_t step, uint32_t length, float note, float velocity);
int  SequenceTrack_removeNoteEvent(SequenceTrack* track, uint32_t step, float note);
void SequenceTrack_clearNotes(SequenceTrack* track);
uint32_t SequenceTrack_getLength(SequenceTrack* track);
int  SequenceTrack_getIndexForStep(SequenceTrack* track, uint32_t step);
int  SequenceTrack_getNoteAtIndex(SequenceTrack* track, int index, uint32_t* step, uint32_t* length, float* note,
                                  float* velocity);
int  SequenceTrack_getControlSignalCount(SequenceTrack* track);
ControlSignal* SequenceTrack_getControlSignal(SequenceTrack* track, int index);
void SequenceTrack_addControlSignal(SequenceTrack* track, ControlSignal* signal);
ControlSignal* SequenceTrack_getSignalForController(SequenceTrack* track, int controller, int create);
ControlSignal* SequenceTrack_getPitchBendSignal(SequenceTrack* track);
void SequenceTrack_clearControlEvents(SequenceTrack* track);
int  SequenceTrack_activeVoiceCount(SequenceTrack* track);
void SequenceTrack_setMuted(SequenceTrack* track, int muted);
int  SequenceTrack_getPolyphony(SequenceTrack* track);
int  SequenceTrack_step(SequenceTrack* track, uint32_t time, int frames, float tempo);
void SequenceTrack_setStep(SequenceTrack* track, int step, int frameOffset, float tempo);

void SoundSequence_init(SoundSequence* sequence);
void SoundSequence_free(SoundSequence* sequence);
SequenceTrack* SoundSequence_addTrack(SoundSequence* sequence);
void SoundSequence_setTrackAtIndex(SoundSequence* sequence, SequenceTrack* track, int index);
SequenceTrack* SoundSequence_getTrackAtIndex(SoundSequence* sequence, int index);
int  SoundSequence_getTrackCount(SoundSequence* sequence);
uint32_t SoundSequence_getLength(SoundSequence* sequence);
void SoundSequence_setTempo(SoundSequence* sequence, float stepsPerSecond);
float SoundSequence_getTempo(SoundSequence* sequence);
void SoundSequence_setLoops(SoundSequence* sequence, int startStep, int endStep, int count);
void SoundSequence_setStep(SoundSequence* sequence, int step, int frameOffset);
void SoundSequence_setTime(SoundSequence* sequence, uint32_t frames);
uint32_t SoundSequence_getTime(SoundSequence* sequence);
int  SoundSequence_getCurrentStep(SoundSequence* sequence, int* frameOffset);
void SoundSequence_goToStep(SoundSequence* sequence, int step, int frameOffset, int play);
void SoundSequence_allNotesOff(SoundSequence* sequence);
int  SoundSequence_isPlaying(SoundSequence* sequence);
// Fills an empty sequence from a Standard MIDI File in the game's bundle: one
// track per channel (format 0) or per track chunk (format 1), one step per
// tick, no instruments. 1 when the whole file was read.
int  SoundSequence_loadMIDIFile(SoundSequence* sequence, const char* path);

// Mixer side (audio thread, under the sound mutex).
void SoundSequence_play(SoundSequence* sequence, SoundSequenceFinishFunc finish, void* userdata);
void SoundSequence_stop(SoundSequence* sequence);
// Advances by `frames`; 0 when the sequence has ended.
int  SoundSequence_step(SoundSequence* sequence, int frames);

#ifdef __cplusplus
}
#endif
