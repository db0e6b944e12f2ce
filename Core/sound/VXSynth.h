// VXSynth: a playable voice, one note at a time through a generator (a
// built-in waveform, a sample, a wavetable or a game's own callbacks), shaped
// by an embedded envelope and modulated in frequency, amplitude and generator
// parameters. Notes are scheduled on the engine's played-frame counter; the
// render splits a block only where something changes, never below 16 frames.
#pragma once
#include <stdint.h>
#include "sound/AudioSample.h"
#include "sound/SoundSource.h"
#include "sound/VXSynthEnvelope.h"
#include "sound/VXSynthSignal.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    kWaveSquare    = 0,
    kWaveTriangle  = 1,
    kWaveSine      = 2,
    kWaveNoise     = 3,
    kWaveSawtooth  = 4,
    kWavePOPhase   = 5,
    kWavePODigital = 6,
    kWavePOVosim   = 7,
} SoundWaveform;

typedef struct VXSynth VXSynth;
typedef struct VXSynthGenerator VXSynthGenerator;

// Adds the signal into the buffers (right null: mono) with 4.28 gains ramping
// from start to end; the phase grows by `increment` per frame (2^32: one cycle
// per frame) and the increment by `step`. Non-zero when it added sound.
typedef int (*VXSynthGeneratorRenderFunc)(VXSynthGenerator* gen, int32_t* left, int32_t* right, int frames,
                                          uint32_t increment, int32_t step, int32_t leftStart, int32_t leftEnd,
                                          int32_t rightStart, int32_t rightEnd);
typedef void (*VXSynthGeneratorCopyFunc)(VXSynthGenerator* source, VXSynthGenerator* destination);
typedef void (*VXSynthGeneratorDeallocFunc)(VXSynthGenerator* gen);
typedef void (*VXSynthGeneratorNoteOnFunc)(VXSynthGenerator* gen, float note, float velocity, float length);
typedef void (*VXSynthGeneratorReleaseFunc)(VXSynthGenerator* gen, int stop);
typedef int (*VXSynthGeneratorSetParameterFunc)(VXSynthGenerator* gen, int parameter, float value);

struct VXSynthGenerator {
    VXSynthGeneratorCopyFunc copy;        // null: no state to copy
    VXSynthGeneratorDeallocFunc dealloc;  // null: state freed with vx_free
    VXSynthGeneratorRenderFunc render;
    VXSynthGeneratorNoteOnFunc noteOn;
    VXSynthGeneratorReleaseFunc release;
    int32_t parameterCount;
    VXSynthGeneratorSetParameterFunc setParameter;
    uint32_t phase;
    uint32_t aux;                         // simple waveforms: duty, noise register
    VXSynth* owner;
    void* state;
};

enum { kSynthNoNote = 0xFFFFFFFFu };

typedef struct VXSynthNote {
    uint32_t start;     // played-frame time; kSynthNoNote: no note
    float length;       // seconds until the automatic release; -1: held
    float velocity;
    float frequency;    // Hz
} VXSynthNote;

enum {
    kSynthReleased   = 1 << 0,
    kSynthEnvelopeOn = 1 << 1,
};

struct VXSynth {
    SoundSource source;
    VXSynthGenerator generator;
    int32_t previousLeftGain;   // 4.28, reached at the end of the last segment
    int32_t previousRightGain;
    VXSynthNote current;
    VXSynthNote pending;
    int32_t framesPlayed;       // since the current note started; -1: none sounds
    uint8_t voiceFlags;
    VXSynthEnvelope envelope;
    float transpose;            // semitones
    VXSynthSignal* frequencyModulator;  // octaves
    float lastFrequencyModulatorValue;
    VXSynthSignal* amplitudeModulator;
    int32_t parameterModulatorCount;
    VXSynthSignal** parameterModulators;  // by parameter number
};

// State of a sample generator.
typedef struct SynthSampleVoice {
    AudioSample* sample;   // a reference held
    int32_t loopStart;
    int32_t loopEnd;       // 0: no loop
    int32_t position;
    uint16_t fraction;
    uint8_t inLoop;
} SynthSampleVoice;

// State of a wavetable generator: cells of 2^S samples, columns x rows.
typedef struct SynthWavetable {
    AudioSample* sample;   // 16-bit mono, a reference held
    uint16_t cellBits;
    int32_t cellCount;
    uint16_t columns;
    uint16_t rows;
    int32_t x, y;          // 16.16 cells
    int32_t previousX, previousY;  // -1: none
} SynthWavetable;

void VXSynth_init(VXSynth* voice);
// A new voice (one reference) from the allocator; null without memory.
VXSynth* VXSynth_new(void);
void VXSynth_copy(VXSynth* destination, VXSynth* source);
void VXSynth_free(SoundSource* voice);
void VXSynth_setWaveform(VXSynth* voice, int waveform);
void VXSynth_setSample(VXSynth* voice, AudioSample* sample, int sustainStart, int sustainEnd);
int  VXSynth_setWavetable(VXSynth* voice, AudioSample* sample, int log2CellSize, int columns, int rows);
void VXSynth_setGeneratorCallbacks(VXSynth* voice, const VXSynthGenerator* generator);
void VXSynth_clearEnvelope(VXSynth* voice);
void VXSynth_setAttackTime(VXSynth* voice, float seconds);
void VXSynth_setDecayTime(VXSynth* voice, float seconds);
void VXSynth_setSustainLevel(VXSynth* voice, float level);
void VXSynth_setReleaseTime(VXSynth* voice, float seconds);
VXSynthEnvelope* VXSynth_getEnvelope(VXSynth* voice);
int  VXSynth_getParameterCount(VXSynth* voice);
int  VXSynth_setParameter(VXSynth* voice, int parameter, float value);
void VXSynth_setParameterModulator(VXSynth* voice, int parameter, VXSynthSignal* signal);
VXSynthSignal* VXSynth_getParameterModulator(VXSynth* voice, int parameter);
void VXSynth_setFrequencyModulator(VXSynth* voice, VXSynthSignal* signal);
VXSynthSignal* VXSynth_getFrequencyModulator(VXSynth* voice);
void VXSynth_setAmplitudeModulator(VXSynth* voice, VXSynthSignal* signal);
VXSynthSignal* VXSynth_getAmplitudeModulator(VXSynth* voice);
void VXSynth_setTranspose(VXSynth* voice, float semitones);
void VXSynth_playNote(VXSynth* voice, float frequency, float velocity, float length, uint32_t when);
void VXSynth_playMIDINote(VXSynth* voice, float note, float velocity, float length, uint32_t when);
void VXSynth_noteOff(VXSynth* voice, uint32_t when);
void VXSynth_stop(VXSynth* voice);
int  VXSynth_isPlaying(VXSynth* voice);
int  VXSynth_render(SoundSource* voice, int32_t* left, int32_t* right, int frames);

// The built-in generators' render functions (the voice caps the noise clock).
int VXSynth_renderNoise(VXSynthGenerator* gen, int32_t* left, int32_t* right, int frames, uint32_t increment,
                        int32_t step, int32_t leftStart, int32_t leftEnd, int32_t rightStart, int32_t rightEnd);

#ifdef __cplusplus
}
#endif
