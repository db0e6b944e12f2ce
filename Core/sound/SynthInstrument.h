// SynthInstrument: a polyphonic source of synth voices, each covering a
// note range with its own transpose. A note takes a free voice in range, else
// the one released longest ago, else steals the oldest sounding note.
#pragma once
#include <stdint.h>
#include "sound/SoundSource.h"
#include "sound/VXSynth.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct InstrumentVoice {
    VXSynth* synth;          // a reference held; its in-a-channel flag set
    uint32_t noteOnFrame;    // played-frame time of its last note-on
    uint32_t noteOffFrame;   // of its last release; 0 while held
    float lowestNote;
    float highestNote;
    float transpose;         // half steps
    float currentNote;       // 0: free
} InstrumentVoice;

typedef struct SynthInstrument {
    SoundSource source;
    InstrumentVoice* voices;
    int32_t voiceCount;
    float transpose;         // half steps
    float pitchBendRange;    // half steps, 12 by default
} SynthInstrument;

void SynthInstrument_init(SynthInstrument* instrument);
// A new instrument (one reference) from the allocator; null without memory.
SynthInstrument* SynthInstrument_new(void);
int  SynthInstrument_addVoice(SynthInstrument* instrument, VXSynth* synth, float lowestNote, float highestNote,
                              float transpose);
VXSynth* SynthInstrument_playMIDINote(SynthInstrument* instrument, float note, float velocity, float length,
                                      uint32_t when);
VXSynth* SynthInstrument_playNote(SynthInstrument* instrument, float frequency, float velocity, float length,
                                  uint32_t when);
void SynthInstrument_setPitchBendRange(SynthInstrument* instrument, float halfSteps);
void SynthInstrument_setPitchBend(SynthInstrument* instrument, float bend);
void SynthInstrument_setTranspose(SynthInstrument* instrument, float halfSteps);
void SynthInstrument_noteOff(SynthInstrument* instrument, float note, uint32_t when);
void SynthInstrument_allNotesOff(SynthInstrument* instrument, uint32_t when);
int  SynthInstrument_activeVoiceCount(SynthInstrument* instrument);
int  SynthInstrument_render(SoundSource* instrument, int32_t* left, int32_t* right, int frames);
void SynthInstrument_free(SoundSource* instrument);

#ifdef __cplusplus
}
#endif
