// The sound table of the C game interface and its sub-tables: channels,
// players, samples, synths, sequences, tracks, instruments, signals and
// effects. Entries run on the game thread; generator, signal and effect
// callbacks a game installs run on the audio thread inside the mixer.
// Times are seconds unless a name says frames (44,100 a second). Plain C.
#pragma once
#include "vxapi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Declares the handle types, callback signatures and tables of function pointers through which a
// game makes and plays sound. A game starts at VXApiSound, follows one of its pointers to a
// sub-table, creates an object there and passes the handle back to that table's entries. The
// handles are incomplete types, so a game can hold pointers but cannot allocate the objects or
// look inside them. Sound passes from sources through channels, while VXSynthSignal pointers carry
// changing control values into the modulator entries. Entry order fixes the offsets, so moving an
// entry makes an already compiled game call the wrong function.
typedef struct SoundSource SoundSource;
typedef struct SoundChannel SoundChannel;
typedef struct FilePlayer FilePlayer;
typedef struct SamplePlayer SamplePlayer;
typedef struct AudioSample AudioSample;
typedef struct VXSynth VXSynth;
typedef struct SoundSequence SoundSequence;
typedef struct SequenceTrack SequenceTrack;
typedef struct SynthInstrument SynthInstrument;
typedef struct SoundEffect SoundEffect;
typedef struct VXSynthSignal VXSynthSignal;
typedef struct VXSynthLFO VXSynthLFO;
typedef struct VXSynthEnvelope VXSynthEnvelope;
typedef struct ControlSignal ControlSignal;
typedef struct TwoPoleFilter TwoPoleFilter;
typedef struct OnePoleFilter OnePoleFilter;
typedef struct BitCrusher BitCrusher;
typedef struct RingModulator RingModulator;
typedef struct DelayLine DelayLine;
typedef struct DelayLineTap DelayLineTap;
typedef struct Overdrive Overdrive;

// Fills frames of 16-bit samples (right null: mono); 0 when it made nothing.
typedef int (*AudioSourceFunction)(void* userdata, int16_t* left, int16_t* right, int frames);
// The callback gets a plain SoundSource pointer whichever kind of player it was set on. When
// several players share one function, tell them apart by comparing source or through userdata.
typedef void (*VXSoundCallback)(SoundSource* source, void* userdata);
typedef int (*VXMicCallback)(void* userdata, int16_t* samples, int count);
// The userdata argument comes last here but first in AudioSourceFunction and VXMicCallback, so
// casting a function of one type to another would mix up its arguments. The buffer is typed as
// bytes: a 16-bit stereo frame takes 4 of them, so 4,096 bytes hold 1,024 frames.
typedef int (*VXStreamSourceFunction)(uint8_t* buffer, int count, void* userdata);
typedef void (*VXSequenceFinishedCallback)(SoundSequence* sequence, void* userdata);
typedef float (*VXLFOFunction)(VXSynthLFO* lfo, void* userdata);
// Adds frames into left/right (32-bit mix samples); non-zero when the
// effect's output is audible.
typedef int (*VXEffectProc)(SoundEffect* effect, int32_t* left, int32_t* right, int frames, int bufactive);

// A game's synth generator: render returns the number of samples it wrote
// into the scratch buffers (right null for mono).
typedef int (*VXSynthRenderFunc)(void* userdata, int32_t* left, int32_t* right, int frames, uint32_t rate,
                                 int32_t drate);
typedef void (*VXSynthNoteOnFunc)(void* userdata, float note, float velocity, float length);
typedef void (*VXSynthReleaseFunc)(void* userdata, int stop);
typedef int (*VXSynthSetParameterFunc)(void* userdata, int parameter, float value);
typedef void (*VXSynthDeallocFunc)(void* userdata);
// Answers the userdata pointer for a copied synth. Were two synths to hold the same pointer, a
// dealloc function that frees it could release the same memory twice.
typedef void* (*VXSynthCopyUserdataFunc)(void* userdata);

// A game's modulation signal: step may lower *frames (the signal then
// changes after that many) and set *interframe; it answers the new value.
typedef float (*VXSignalStepFunc)(void* userdata, int* frames, float* interframe);
typedef void (*VXSignalNoteOnFunc)(void* userdata, float note, float velocity, float length);
typedef void (*VXSignalNoteOffFunc)(void* userdata, int stopped, int offset);
typedef void (*VXSignalDeallocFunc)(void* userdata);

typedef struct VXApiSoundChannel {
    SoundChannel* (*newChannel)(void);
    void (*freeChannel)(SoundChannel* channel);
    // To the compiler SoundSource is unrelated to FilePlayer, SamplePlayer and VXSynth, so passing
    // one of those handles here takes an explicit cast. The cast also silences type checking, and
    // a wrong handle then compiles without a warning.
    int (*addSource)(SoundChannel* channel, SoundSource* source);
    int (*removeSource)(SoundChannel* channel, SoundSource* source);
    // The callback has the AudioSourceFunction form, where a null right buffer means mono, so a
    // callback that may be installed with stereo 0 must test right before writing to it. Keep the
    // returned source: it is the handle that removeSource takes.
    SoundSource* (*addCallbackSource)(SoundChannel* channel, AudioSourceFunction callback, void* userdata,
                                      int stereo);
    int (*addEffect)(SoundChannel* channel, SoundEffect* effect);
    int (*removeEffect)(SoundChannel* channel, SoundEffect* effect);
    void (*setVolume)(SoundChannel* channel, float volume);
    float (*getVolume)(SoundChannel* channel);
    void (*setVolumeModulator)(SoundChannel* channel, VXSynthSignal* modulator);
    VXSynthSignal* (*getVolumeModulator)(SoundChannel* channel);
    // The table has no matching getter for pan, unlike volume, so a game that needs the current
    // setting has to remember it.
    void (*setPan)(SoundChannel* channel, float pan);
    void (*setPanModulator)(SoundChannel* channel, VXSynthSignal* modulator);
    VXSynthSignal* (*getPanModulator)(SoundChannel* channel);
    // The level comes back as a signal, the same type that the modulator setters take. One
    // channel's level can therefore be handed to another object's modulator, for example to
    // setVolumeModulator of a second channel.
    VXSynthSignal* (*getDryLevelSignal)(SoundChannel* channel);
    VXSynthSignal* (*getWetLevelSignal)(SoundChannel* channel);
    // The result has the type addSource accepts, which allows one channel's output to be fed into
    // another channel.
    SoundSource* (*getOutputAsSource)(SoundChannel* channel);
} VXApiSoundChannel;

typedef struct VXApiFilePlayer {
    FilePlayer* (*newPlayer)(void);
    void (*freePlayer)(FilePlayer* player);
    int (*loadIntoPlayer)(FilePlayer* player, const char* path);
    // A longer buffer gives more slack before an underrun but costs memory. Half a second is
    // 22,050 frames, or 88,200 bytes if the sound is 16-bit stereo.
    void (*setBufferLength)(FilePlayer* player, float seconds);
    int (*play)(FilePlayer* player, int repeat);
    int (*isPlaying)(FilePlayer* player);
    void (*pause)(FilePlayer* player);
    void (*stop)(FilePlayer* player);
    void (*setVolume)(FilePlayer* player, float left, float right);
    void (*getVolume)(FilePlayer* player, float* left, float* right);
    float (*getLength)(FilePlayer* player);
    void (*setOffset)(FilePlayer* player, float seconds);
    // The rate scales playing speed, so a file of 10 seconds played at 2.0 lasts 5 seconds.
    void (*setRate)(FilePlayer* player, float rate);
    // Both ends are in seconds. A range of 2.0 to 6.0 makes a pass of 4 seconds, or 176,400 frames
    // at normal rate.
    void (*setLoopRange)(FilePlayer* player, float start, float end);
    // An underrun means that playback needed data before the buffer had been refilled.
    // setStopOnUnderrun is the entry that sets how the player reacts to one.
    int (*didUnderrun)(FilePlayer* player);
    void (*setFinishCallback)(FilePlayer* player, VXSoundCallback callback, void* userdata);
    void (*setLoopCallback)(FilePlayer* player, VXSoundCallback callback, void* userdata);
    float (*getOffset)(FilePlayer* player);
    float (*getRate)(FilePlayer* player);
    void (*setStopOnUnderrun)(FilePlayer* player, int flag);
    // The fade length is in frames, unlike the seconds taken by setOffset and setBufferLength: a
    // fade of half a second is 22,050. Passing 0.5 by mistake compiles, because the float converts
    // to the integer 0.
    void (*fadeVolume)(FilePlayer* player, float left, float right, int32_t frames, VXSoundCallback callback,
                       void* userdata);
    void (*setStreamSource)(FilePlayer* player, VXStreamSourceFunction source, void* userdata, float seconds);
    void (*setRateModulator)(FilePlayer* player, VXSynthSignal* modulator);
    VXSynthSignal* (*getRateModulator)(FilePlayer* player);
} VXApiFilePlayer;

typedef struct VXApiSample {
    // The size is in bytes, not frames. One second of 16-bit mono at 44,100 frames a second needs
    // 88,200 bytes, and stereo needs twice that.
    AudioSample* (*newSampleBuffer)(int byteCount);
    // Works on a sample the game already has, whereas load takes a path alone and answers a new
    // handle.
    int (*loadIntoSample)(AudioSample* sample, const char* path);
    AudioSample* (*load)(const char* path);
    AudioSample* (*newSampleFromData)(uint8_t* data, SoundFormat format, uint32_t rate, int byteCount,
                                      int freeData);
    // Results come back through the four output pointers. outData receives an address, so the
    // caller passes the address of a pointer and not a buffer to be filled. The byte count is
    // unsigned here but a signed int in newSampleFromData, so convert with care when passing it
    // on.
    void (*getData)(AudioSample* sample, uint8_t** outData, SoundFormat* outFormat, uint32_t* outRate,
                    uint32_t* outByteCount);
    void (*freeSample)(AudioSample* sample);
    float (*getLength)(AudioSample* sample);
    int (*decompress)(AudioSample* sample);
} VXApiSample;

typedef struct VXApiSamplePlayer {
    SamplePlayer* (*newPlayer)(void);
    void (*freePlayer)(SamplePlayer* player);
    void (*setSample)(SamplePlayer* player, AudioSample* sample);
    // The rate is part of starting the sample, unlike the file player's play entry, which leaves
    // it to setRate. A rate of 0.5 makes a sample of 1 second last 2 seconds.
    int (*play)(SamplePlayer* player, int repeat, float rate);
    int (*isPlaying)(SamplePlayer* player);
    void (*stop)(SamplePlayer* player);
    void (*setVolume)(SamplePlayer* player, float left, float right);
    void (*getVolume)(SamplePlayer* player, float* left, float* right);
    float (*getLength)(SamplePlayer* player);
    void (*setOffset)(SamplePlayer* player, float seconds);
    void (*setRate)(SamplePlayer* player, float rate);
    // The range is a pair of integers, whereas setOffset takes float seconds. A fractional
    // argument is cut off without an error: 0.5 arrives as 0.
    void (*setPlayRange)(SamplePlayer* player, int start, int end);
    void (*setFinishCallback)(SamplePlayer* player, VXSoundCallback callback, void* userdata);
    void (*setLoopCallback)(SamplePlayer* player, VXSoundCallback callback, void* userdata);
    float (*getOffset)(SamplePlayer* player);
    float (*getRate)(SamplePlayer* player);
    // One entry covers both directions through its flag; the file player's table has a pause entry
    // without a flag instead.
    void (*setPaused)(SamplePlayer* player, int flag);
    void (*setRateModulator)(SamplePlayer* player, VXSynthSignal* modulator);
    VXSynthSignal* (*getRateModulator)(SamplePlayer* player);
} VXApiSamplePlayer;

typedef struct VXApiSynth {
    VXSynth* (*newSynth)(void);
    void (*freeSynth)(VXSynth* synth);
    void (*setWaveform)(VXSynth* synth, SoundWaveform waveform);
    // Ties the generator's callbacks to one userdata pointer, which each of them receives as its
    // first argument. Because render runs on the audio thread while game code runs on another,
    // fields of userdata that both sides touch need atomics or another form of synchronization.
    // The same holds for memory that render reads: freeing it while the generator is installed
    // leaves render with a dangling pointer.
    void (*setGenerator)(VXSynth* synth, int stereo, VXSynthRenderFunc render, VXSynthNoteOnFunc noteOn,
                         VXSynthReleaseFunc release, VXSynthSetParameterFunc setParameter,
                         VXSynthDeallocFunc dealloc, void* userdata);
    void (*setSample)(VXSynth* synth, AudioSample* sample, uint32_t sustainStart, uint32_t sustainEnd);
    void (*setAttack)(VXSynth* synth, float seconds);
    void (*setDecay)(VXSynth* synth, float seconds);
    void (*setSustain)(VXSynth* synth, float level);
    void (*setRelease)(VXSynth* synth, float seconds);
    // Twelve half steps make an octave, so 12 doubles the frequency and -12 halves it. The float
    // type allows finer steps, such as 0.5 for a quarter tone.
    void (*setTranspose)(VXSynth* synth, float halfSteps);
    void (*setFrequencyModulator)(VXSynth* synth, VXSynthSignal* modulator);
    VXSynthSignal* (*getFrequencyModulator)(VXSynth* synth);
    void (*setAmplitudeModulator)(VXSynth* synth, VXSynthSignal* modulator);
    VXSynthSignal* (*getAmplitudeModulator)(VXSynth* synth);
    int (*getParameterCount)(VXSynth* synth);
    int (*setParameter)(VXSynth* synth, int parameter, float value);
    void (*setParameterModulator)(VXSynth* synth, int parameter, VXSynthSignal* modulator);
    VXSynthSignal* (*getParameterModulator)(VXSynth* synth, int parameter);
    // Takes the pitch in hertz, while playMIDINote takes a note number. In standard tuning the
    // frequency is 440 * 2^((note - 69) / 12), so note 69 is 440 Hz and note 81 is 880 Hz. Both
    // arguments are floats, so the compiler cannot notice a mix-up: 69 passed here asks for a low
    // 69 Hz tone.
    void (*playNote)(VXSynth* synth, float frequency, float velocity, float length, uint32_t when);
    void (*playMIDINote)(VXSynth* synth, float note, float velocity, float length, uint32_t when);
    void (*noteOff)(VXSynth* synth, uint32_t when);
    void (*stop)(VXSynth* synth);
    void (*setVolume)(VXSynth* synth, float left, float right);
    void (*getVolume)(VXSynth* synth, float* left, float* right);
    int (*isPlaying)(VXSynth* synth);
    // The handle fits the entries of VXApiEnvelope, which reach settings the synth's own four
    // envelope setters lack, such as curvature and velocity sensitivity.
    VXSynthEnvelope* (*getEnvelope)(VXSynth* synth);
    // The wave size is given as its base-2 logarithm: 256 samples is passed as 8. With 4 columns
    // and 2 rows the table then spans 8 waves, or 2,048 samples.
    int (*setWavetable)(VXSynth* synth, AudioSample* sample, int log2size, int columns, int rows);
    // Takes the same arguments as setGenerator with copyUserdata inserted before userdata. It has
    // its own slot because adding a parameter to setGenerator would break games compiled against
    // the shorter list.
    void (*setGeneratorExtended)(VXSynth* synth, int stereo, VXSynthRenderFunc render, VXSynthNoteOnFunc noteOn,
                                 VXSynthReleaseFunc release, VXSynthSetParameterFunc setParameter,
                                 VXSynthDeallocFunc dealloc, VXSynthCopyUserdataFunc copyUserdata,
                                 void* userdata);
    VXSynth* (*copy)(VXSynth* synth);
    void (*clearEnvelope)(VXSynth* synth);
} VXApiSynth;

typedef struct VXApiSequence {
    SoundSequence* (*newSequence)(void);
    void (*freeSequence)(SoundSequence* sequence);
    int (*loadMIDIFile)(SoundSequence* sequence, const char* path);
    uint32_t (*getTime)(SoundSequence* sequence);
    void (*setTime)(SoundSequence* sequence, uint32_t time);
    void (*setLoops)(SoundSequence* sequence, int startStep, int endStep, int loops);
    // An integer cannot carry a fractional tempo such as 7.5 steps a second. Use getTempo, the
    // last entry of this table, when the value will be passed back to setTempo.
    int (*getTempoRounded)(SoundSequence* sequence);
    // The unit is steps a second, not beats a minute. A tempo of 120 beats a minute with 4 steps
    // to the beat is 120 / 60 * 4 = 8.
    void (*setTempo)(SoundSequence* sequence, float stepsPerSecond);
    int (*getTrackCount)(SoundSequence* sequence);
    SequenceTrack* (*addTrack)(SoundSequence* sequence);
    // The index is unsigned while getTrackCount answers a signed int. For an empty sequence, count
    // - 1 is -1, which becomes 4,294,967,295 as a 32-bit index, so test the count first.
    SequenceTrack* (*getTrackAtIndex)(SoundSequence* sequence, unsigned int index);
    void (*setTrackAtIndex)(SoundSequence* sequence, SequenceTrack* track, unsigned int index);
    void (*allNotesOff)(SoundSequence* sequence);
    int (*isPlaying)(SoundSequence* sequence);
    uint32_t (*getLength)(SoundSequence* sequence);
    void (*play)(SoundSequence* sequence, VXSequenceFinishedCallback finished, void* userdata);
    void (*stop)(SoundSequence* sequence);
    int (*getCurrentStep)(SoundSequence* sequence, int* timeOffset);
    void (*goToStep)(SoundSequence* sequence, int step, int play);
    float (*getTempo)(SoundSequence* sequence);
} VXApiSequence;

typedef struct VXApiTwoPoleFilter {
    TwoPoleFilter* (*newFilter)(void);
    void (*freeFilter)(TwoPoleFilter* filter);
    void (*setType)(TwoPoleFilter* filter, TwoPoleFilterType type);
    void (*setFrequency)(TwoPoleFilter* filter, float frequency);
    void (*setFrequencyModulator)(TwoPoleFilter* filter, VXSynthSignal* modulator);
    VXSynthSignal* (*getFrequencyModulator)(TwoPoleFilter* filter);
    void (*setGain)(TwoPoleFilter* filter, float gain);
    void (*setResonance)(TwoPoleFilter* filter, float resonance);
    void (*setResonanceModulator)(TwoPoleFilter* filter, VXSynthSignal* modulator);
    VXSynthSignal* (*getResonanceModulator)(TwoPoleFilter* filter);
} VXApiTwoPoleFilter;

typedef struct VXApiOnePoleFilter {
    OnePoleFilter* (*newFilter)(void);
    void (*freeFilter)(OnePoleFilter* filter);
    void (*setParameter)(OnePoleFilter* filter, float parameter);
    void (*setParameterModulator)(OnePoleFilter* filter, VXSynthSignal* modulator);
    VXSynthSignal* (*getParameterModulator)(OnePoleFilter* filter);
} VXApiOnePoleFilter;

typedef struct VXApiBitCrusher {
    BitCrusher* (*newBitCrusher)(void);
    void (*freeBitCrusher)(BitCrusher* crusher);
    void (*setAmount)(BitCrusher* crusher, float amount);
    void (*setAmountModulator)(BitCrusher* crusher, VXSynthSignal* modulator);
    VXSynthSignal* (*getAmountModulator)(BitCrusher* crusher);
    void (*setUndersampling)(BitCrusher* crusher, float amount);
    void (*setUndersamplingModulator)(BitCrusher* crusher, VXSynthSignal* modulator);
    VXSynthSignal* (*getUndersamplingModulator)(BitCrusher* crusher);
    void (*setExponential)(BitCrusher* crusher, int flag);
    void (*setDepth)(BitCrusher* crusher, float depth);
    void (*setDepthModulator)(BitCrusher* crusher, VXSynthSignal* modulator);
    VXSynthSignal* (*getDepthModulator)(BitCrusher* crusher);
    void (*setDownsampling)(BitCrusher* crusher, float amount);
    void (*setDownsamplingModulator)(BitCrusher* crusher, VXSynthSignal* modulator);
    VXSynthSignal* (*getDownsamplingModulator)(BitCrusher* crusher);
} VXApiBitCrusher;

typedef struct VXApiRingModulator {
    RingModulator* (*newRingmod)(void);
    void (*freeRingmod)(RingModulator* ring);
    // Ring modulation multiplies the input by an oscillator, which yields the sum and difference
    // of their frequencies: a 440 Hz tone with a 100 Hz ring gives 340 Hz and 540 Hz.
    void (*setFrequency)(RingModulator* ring, float frequency);
    void (*setFrequencyModulator)(RingModulator* ring, VXSynthSignal* modulator);
    VXSynthSignal* (*getFrequencyModulator)(RingModulator* ring);
} VXApiRingModulator;

typedef struct VXApiDelayLine {
    // The length is counted in frames, so an echo of a quarter of a second needs 11,025.
    DelayLine* (*newDelayLine)(int frames, int stereo);
    void (*freeDelayLine)(DelayLine* line);
    void (*setLength)(DelayLine* line, int frames);
    // In a feedback delay the output is scaled and fed back in, so 0.5 gives repeats at 0.5, 0.25
    // and 0.125 of the first level. At 1.0 or more the repeats no longer die away.
    void (*setFeedback)(DelayLine* line, float feedback);
    DelayLineTap* (*addTap)(DelayLine* line, int delay);
    // Tap entries take the tap handle alone, without its line, so a game that drops the result of
    // addTap has no way here to adjust or free that tap.
    void (*freeTap)(DelayLineTap* tap);
    void (*setTapDelay)(DelayLineTap* tap, int frames);
    void (*setTapDelayModulator)(DelayLineTap* tap, VXSynthSignal* modulator);
    VXSynthSignal* (*getTapDelayModulator)(DelayLineTap* tap);
    void (*setFlipChannels)(DelayLineTap* tap, int flip);
} VXApiDelayLine;

typedef struct VXApiOverdrive {
    Overdrive* (*newOverdrive)(void);
    void (*freeOverdrive)(Overdrive* drive);
    void (*setGain)(Overdrive* drive, float gain);
    void (*setLimit)(Overdrive* drive, float limit);
    void (*setLimitModulator)(Overdrive* drive, VXSynthSignal* modulator);
    VXSynthSignal* (*getLimitModulator)(Overdrive* drive);
    void (*setOffset)(Overdrive* drive, float offset);
    void (*setOffsetModulator)(Overdrive* drive, VXSynthSignal* modulator);
    VXSynthSignal* (*getOffsetModulator)(Overdrive* drive);
} VXApiOverdrive;

typedef struct VXApiEffect {
    SoundEffect* (*newEffect)(VXEffectProc process, void* userdata);
    void (*freeEffect)(SoundEffect* effect);
    void (*setMix)(SoundEffect* effect, float level);
    void (*setMixModulator)(SoundEffect* effect, VXSynthSignal* modulator);
    VXSynthSignal* (*getMixModulator)(SoundEffect* effect);
    void (*setUserdata)(SoundEffect* effect, void* userdata);
    void* (*getUserdata)(SoundEffect* effect);
    // The built-in effects hang off this table by pointer, as in
    // sound->effect->twopolefilter->newFilter. Since the sub-tables are not embedded, one of them
    // can grow at its end without shifting the entries here.
    const VXApiTwoPoleFilter* twopolefilter;
    const VXApiOnePoleFilter* onepolefilter;
    const VXApiBitCrusher* bitcrusher;
    const VXApiRingModulator* ringmod;
    const VXApiDelayLine* delayline;
    const VXApiOverdrive* overdrive;
} VXApiEffect;

typedef struct VXApiLFO {
    VXSynthLFO* (*newLFO)(LFOType type);
    void (*freeLFO)(VXSynthLFO* lfo);
    void (*setType)(VXSynthLFO* lfo, LFOType type);
    void (*setRate)(VXSynthLFO* lfo, float rate);
    void (*setPhase)(VXSynthLFO* lfo, float phase);
    void (*setCenter)(VXSynthLFO* lfo, float center);
    void (*setDepth)(VXSynthLFO* lfo, float depth);
    // A pointer carries no length, so count must match the array: the steps 0, 4, 7 go with 3. A
    // larger count would allow reads past the end.
    void (*setArpeggiation)(VXSynthLFO* lfo, int count, float* steps);
    void (*setFunction)(VXSynthLFO* lfo, VXLFOFunction function, void* userdata, int interpolate);
    void (*setDelay)(VXSynthLFO* lfo, float holdoff, float ramptime);
    void (*setRetrigger)(VXSynthLFO* lfo, int flag);
    float (*getValue)(VXSynthLFO* lfo);
    void (*setGlobal)(VXSynthLFO* lfo, int global);
    void (*setStartPhase)(VXSynthLFO* lfo, float phase);
    void (*setRandomSeed)(VXSynthLFO* lfo, uint32_t seed);
} VXApiLFO;

typedef struct VXApiEnvelope {
    // Three arguments are times but the third, sustain, is a level; as floats they can be swapped
    // unnoticed. With 0.1, 0.2, 0.5, 0.3 the level rises for 0.1 seconds, falls for 0.2 to half,
    // holds there, and fades for 0.3 after release.
    VXSynthEnvelope* (*newEnvelope)(float attack, float decay, float sustain, float release);
    void (*freeEnvelope)(VXSynthEnvelope* envelope);
    void (*setAttack)(VXSynthEnvelope* envelope, float seconds);
    void (*setDecay)(VXSynthEnvelope* envelope, float seconds);
    void (*setSustain)(VXSynthEnvelope* envelope, float level);
    void (*setRelease)(VXSynthEnvelope* envelope, float seconds);
    void (*setLegato)(VXSynthEnvelope* envelope, int flag);
    void (*setRetrigger)(VXSynthEnvelope* envelope, int flag);
    float (*getValue)(VXSynthEnvelope* envelope);
    void (*setCurvature)(VXSynthEnvelope* envelope, float amount);
    void (*setVelocitySensitivity)(VXSynthEnvelope* envelope, float velsens);
    void (*setRateScaling)(VXSynthEnvelope* envelope, float scaling, float startNote, float endNote);
} VXApiEnvelope;

typedef struct VXApiSoundSource {
    void (*setVolume)(SoundSource* source, float left, float right);
    void (*getVolume)(SoundSource* source, float* left, float* right);
    int (*isPlaying)(SoundSource* source);
    void (*setFinishCallback)(SoundSource* source, VXSoundCallback callback, void* userdata);
} VXApiSoundSource;

typedef struct VXApiControlSignal {
    ControlSignal* (*newSignal)(void);
    void (*freeSignal)(ControlSignal* signal);
    void (*clearEvents)(ControlSignal* signal);
    void (*addEvent)(ControlSignal* signal, int step, float value, int interpolate);
    void (*removeEvent)(ControlSignal* signal, int step);
    // Answers the controller number, the same kind of key that getSignalForController on the track
    // looks signals up by.
    int (*getSignalController)(ControlSignal* signal);
} VXApiControlSignal;

typedef struct VXApiTrack {
    SequenceTrack* (*newTrack)(void);
    void (*freeTrack)(SequenceTrack* track);
    void (*setInstrument)(SequenceTrack* track, SynthInstrument* instrument);
    SynthInstrument* (*getInstrument)(SequenceTrack* track);
    void (*addNoteEvent)(SequenceTrack* track, uint32_t step, uint32_t length, float note, float velocity);
    // A step alone does not identify a note, because a chord puts several on one step. With notes
    // 60 and 64 at step 0, removing step 0 and note 60 leaves 64 in place.
    void (*removeNoteEvent)(SequenceTrack* track, uint32_t step, float note);
    void (*clearNotes)(SequenceTrack* track);
    int (*getControlSignalCount)(SequenceTrack* track);
    ControlSignal* (*getControlSignal)(SequenceTrack* track, int index);
    void (*clearControlEvents)(SequenceTrack* track);
    // Polyphony depends on overlap, not on the number of notes: one note on steps 0 to 4 and
    // another on steps 2 to 6 need two voices.
    int (*getPolyphony)(SequenceTrack* track);
    int (*getNotesActive)(SequenceTrack* track);
    void (*setMuted)(SequenceTrack* track, int mute);
    uint32_t (*getLength)(SequenceTrack* track);
    // Turns a step into an index for getNoteAtIndex, which lets a game start reading notes partway
    // through a track.
    int (*getIndexForStep)(SequenceTrack* track, uint32_t step);
    int (*getNoteAtIndex)(SequenceTrack* track, int index, uint32_t* outStep, uint32_t* outLength, float* outNote,
                          float* outVelocity);
    ControlSignal* (*getSignalForController)(SequenceTrack* track, int controller, int create);
} VXApiTrack;

typedef struct VXApiInstrument {
    SynthInstrument* (*newInstrument)(void);
    void (*freeInstrument)(SynthInstrument* instrument);
    int (*addVoice)(SynthInstrument* instrument, VXSynth* synth, float rangeStart, float rangeEnd, float transpose);
    // Answers the synth that took the note, which gives the game a handle for that voice.
    VXSynth* (*playNote)(SynthInstrument* instrument, float frequency, float velocity, float length, uint32_t when);
    VXSynth* (*playMIDINote)(SynthInstrument* instrument, float note, float velocity, float length, uint32_t when);
    void (*setPitchBend)(SynthInstrument* instrument, float bend);
    // Given in half steps: a bend of 2 half steps upward multiplies the frequency by 2^(2/12),
    // about 1.122, taking 440 Hz to about 494 Hz.
    void (*setPitchBendRange)(SynthInstrument* instrument, float halfSteps);
    void (*setTranspose)(SynthInstrument* instrument, float halfSteps);
    // Takes a note number even for notes started by frequency through playNote. Convert with 69 +
    // 12 * log2(frequency / 440), which makes 880 Hz note 81.
    void (*noteOff)(SynthInstrument* instrument, float note, uint32_t when);
    void (*allNotesOff)(SynthInstrument* instrument, uint32_t when);
    void (*setVolume)(SynthInstrument* instrument, float left, float right);
    void (*getVolume)(SynthInstrument* instrument, float* left, float* right);
    int (*activeVoiceCount)(SynthInstrument* instrument);
} VXApiInstrument;

// A record given to newSignalValue is read again at every step, so it must stay valid as long as
// the signal is in use. With value 1.0, frame 64 and earlier value 0.5, frames 0 to 63 of the
// block use 0.5 and the rest use 1.0.
typedef struct VXApiSignal {
    VXSynthSignal* (*newSignal)(VXSignalStepFunc step, VXSignalNoteOnFunc noteOn, VXSignalNoteOffFunc noteOff,
                                VXSignalDeallocFunc dealloc, void* userdata);
    void (*freeSignal)(VXSynthSignal* signal);
    float (*getValue)(VXSynthSignal* signal);
    void (*setScale)(VXSynthSignal* signal, float scale);
    void (*setOffset)(VXSynthSignal* signal, float offset);
    // At every step the signal copies the record's first three fields: the
    // value (float), the frame of the block where it changed (int32_t, -1 for
    // the whole block) and the value before that frame (float).
    VXSynthSignal* (*newSignalValue)(void* record);
} VXApiSignal;

typedef struct VXApiSound {
    const VXApiSoundChannel* channel;
    const VXApiFilePlayer* fileplayer;
    const VXApiSample* sample;
    const VXApiSamplePlayer* sampleplayer;
    const VXApiSynth* synth;
    const VXApiSequence* sequence;
    const VXApiEffect* effect;
    const VXApiLFO* lfo;
    const VXApiEnvelope* envelope;
    const VXApiSoundSource* source;
    const VXApiControlSignal* controlsignal;
    const VXApiTrack* track;
    const VXApiInstrument* instrument;
    uint32_t (*getCurrentTime)(void);
    // Shares its name with the channel table's addSource but takes a callback, as
    // addCallbackSource does, without naming a channel. Keep the result for removeSource.
    SoundSource* (*addSource)(AudioSourceFunction callback, void* userdata, int stereo);
    SoundChannel* (*getDefaultChannel)(void);
    int (*addChannel)(SoundChannel* channel);
    int (*removeChannel)(SoundChannel* channel);
    int (*setMicCallback)(VXMicCallback callback, void* userdata, int source);
    // The changed callback has no userdata parameter, so it must reach the game's state through
    // globals or statics.
    void (*getHeadphoneState)(int* headphone, int* microphone, void (*changed)(int headphone, int microphone));
    void (*setOutputsActive)(int headphone, int speaker);
    int (*removeSource)(SoundSource* source);
    // Sits after the plain entries and apart from the other sub-tables. Grouping it with them
    // would shift every entry from getCurrentTime to removeSource by one pointer.
    const VXApiSignal* signal;
    const char* (*getError)(void);
    // The answer comes through the callback, not as a return value, so work that depends on
    // allowed belongs in the callback.
    void (*requestAccess)(void (*callback)(int allowed, void* userdata), void* userdata);
} VXApiSound;

#ifdef __cplusplus
}
#endif
