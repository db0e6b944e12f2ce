// The synth, instrument, signal, LFO, envelope and control-signal tables of
// the C game interface, with the adapters that let a game supply its own
// generator or modulation signal. The adapters run on the audio thread
// inside the mixer, under the sound engine's lock; the game's render
// callback writes into scratch buffers that are mixed in here, never more
// than the block the engine asked for.
#include "gameapi/gameapi_sound_internal.h"

#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "sound/SoundLib.h"
#include "sound/SynthInstrument.h"
#include "sound/VXSynthEnvelope.h"
#include "sound/VXSynthSignal.h"

#include <string.h>

namespace {

// Like a plain null test, but it also reports which argument of which table function was null.
// Callers return early or skip their work on false.
bool have(const void* p, const char* function, const char* argument)
{
    if (p) return true;
    platform_reportNullArgument(function, argument);
    return false;
}

// ---- the game's generator ----

struct GameGenerator {
    // Without it renderAdapter sets an error and mixes nothing. The other callbacks are optional.
    VXSynthRenderFunc render;
    VXSynthNoteOnFunc noteOn;
    VXSynthReleaseFunc release;
    VXSynthSetParameterFunc setParameter;
    VXSynthDeallocFunc dealloc;
    // Null when the generator came through setGenerator; a copied synth then shares the original's
    // userdata pointer.
    VXSynthCopyUserdataFunc copyUserdata;
    // Handed back to the game as the first argument of each callback; this code never looks inside
    // it.
    void* userdata;
};

enum { kScratchFrames = 256 };  // one mixer block
// One pair of buffers serves all game generators. That works because each render fills and mixes
// them before the next begins, under the engine's lock.
int32_t scratchLeft[kScratchFrames];
int32_t scratchRight[kScratchFrames];

GameGenerator* gameOf(VXSynthGenerator* gen) { return (GameGenerator*)gen->state; }

int renderAdapter(VXSynthGenerator* gen, int32_t* left, int32_t* right, int frames, uint32_t increment, int32_t step,
                  int32_t leftStart, int32_t leftEnd, int32_t rightStart, int32_t rightEnd)
{
    GameGenerator* g = gameOf(gen);
    // Returning 0 tells the caller that no samples were mixed.
    if (g->render == nullptr) {
        SoundLib_setError("generator doesn't have render callback");
        return 0;
    }
    if (frames > kScratchFrames) frames = kScratchFrames;  // never asked for by the mixer
    if (frames <= 0) return 0;
    // A mono voice passes null for the right buffer, so the callback must test it. The buffers are
    // not cleared between calls: the game has to write every sample it counts in its answer.
    int count = g->render(g->userdata, scratchLeft, right ? scratchRight : nullptr, frames, increment, step);
    int mixed = gameapi_mixGeneratorOutput(left, scratchLeft, count, frames, leftStart, leftEnd);
    // Both channels use the same count and differ only in their volume ramps, so the left result
    // stands for both.
    if (right) gameapi_mixGeneratorOutput(right, scratchRight, count, frames, rightStart, rightEnd);
    return mixed;
}

void noteOnAdapter(VXSynthGenerator* gen, float note, float velocity, float length)
{
    GameGenerator* g = gameOf(gen);
    if (g->noteOn) g->noteOn(g->userdata, note, velocity, length);
}

void releaseAdapter(VXSynthGenerator* gen, int stop)
{
    GameGenerator* g = gameOf(gen);
    if (g->release) g->release(g->userdata, stop);
}

int setParameterAdapter(VXSynthGenerator* gen, int parameter, float value)
{
    GameGenerator* g = gameOf(gen);
    // Without a callback the answer is 0, the same value a game's own callback may return.
    return g->setParameter ? g->setParameter(g->userdata, parameter, value) : 0;
}

// The game releases its userdata before the record that points to it is freed. Clearing state
// makes a second call return at the null test.
void deallocAdapter(VXSynthGenerator* gen)
{
    GameGenerator* g = gameOf(gen);
    if (g == nullptr) return;
    if (g->dealloc) g->dealloc(g->userdata);
    vx_free(g);
    gen->state = nullptr;
}

void copyAdapter(VXSynthGenerator* from, VXSynthGenerator* to)
{
    GameGenerator* old = gameOf(from);
    GameGenerator* g = (GameGenerator*)vx_malloc(sizeof *g);
    if (g != nullptr) {
        *g = *old;
        // The record was copied whole, so without copyUserdata both generators hold the same
        // userdata pointer. With it, the copy gets whatever the game returns, null included.
        if (old->copyUserdata) g->userdata = old->copyUserdata(old->userdata);
    }
    to->state = g;
    if (g == nullptr) to->render = nullptr;  // without its record the copy stays silent
}

// Both setter variants end here. The callbacks arrive in a temporary, so they are moved to a heap
// record that lives until deallocAdapter frees it.
void installGenerator(VXSynth* synth, int stereo, const GameGenerator& game)
{
    if (!have(synth, "synth_setGenerator", "synth")) return;
    GameGenerator* g = (GameGenerator*)vx_malloc(sizeof *g);
    if (g == nullptr) return;
    *g = game;
    // Zeroed first, so any generator field not set below is null or 0.
    VXSynthGenerator gen = {};
    gen.copy = copyAdapter;
    gen.dealloc = deallocAdapter;
    gen.render = renderAdapter;
    gen.noteOn = noteOnAdapter;
    gen.release = releaseAdapter;
    gen.setParameter = setParameterAdapter;
    gen.state = g;
    // The record is allocated before the lock is taken, to keep the mixer waiting as briefly as
    // possible. Callbacks, envelope flag and stereo flag then change together, and no block is
    // rendered with only some of them replaced.
    SoundLib_lock();
    VXSynth_setGeneratorCallbacks(synth, &gen);
    const VXSynthEnvelope* e = &synth->envelope;
    // An envelope that shapes nothing is switched off: instant attack and decay, full sustain and
    // a release under 0.006. A release of 0.005 passes the test; 0.01 keeps the envelope on.
    if (e->attack == 0 && e->decay == 0 && e->sustain == 1.0f && e->release < 0.006f)
        synth->voiceFlags &= (uint8_t)~kSynthEnvelopeOn;
    // Only the lowest bit counts: 1 and 3 give stereo, 0 and 2 give mono. The else branch matters
    // when a synth goes from a stereo generator to a mono one.
    if (stereo & 1)
        synth->source.flags |= kSourceStereo;
    else
        synth->source.flags &= (uint8_t)~kSourceStereo;
    SoundLib_unlock();
}

void setGenerator(VXSynth* synth, int stereo, VXSynthRenderFunc render, VXSynthNoteOnFunc noteOn,
                  VXSynthReleaseFunc release, VXSynthSetParameterFunc setParameter, VXSynthDeallocFunc dealloc,
                  void* userdata)
{
    installGenerator(synth, stereo, {render, noteOn, release, setParameter, dealloc, nullptr, userdata});
}

void setGeneratorExtended(VXSynth* synth, int stereo, VXSynthRenderFunc render, VXSynthNoteOnFunc noteOn,
                          VXSynthReleaseFunc release, VXSynthSetParameterFunc setParameter,
                          VXSynthDeallocFunc dealloc, VXSynthCopyUserdataFunc copyUserdata, void* userdata)
{
    installGenerator(synth, stereo, {render, noteOn, release, setParameter, dealloc, copyUserdata, userdata});
}

// ---- synths ----

VXSynth* synthCopy(VXSynth* from)
{
    // A null result means either a null source, which is reported, or a failed allocation, which
    // is not.
    if (!have(from, "synth_copy", "synth")) return nullptr;
    VXSynth* s = VXSynth_new();
    if (s) VXSynth_copy(s, from);
    return s;
}
// The cast, unlike taking the address of s->source, passes a null synth on as null, which
// gameapi_freeSource ignores. It relies on the source being the synth's first member.
void freeSynth(VXSynth* s) { gameapi_freeSource((SoundSource*)s); }
void setWaveform(VXSynth* s, SoundWaveform w) { VXSynth_setWaveform(s, (int)w); }
void setSample(VXSynth* s, AudioSample* sample, uint32_t start, uint32_t end)
{
    if (!have(s, "synth_setSample", "synth") || !have(sample, "synth_setSample", "sample")) return;
    // Tested before the synth is touched, so a refused sample leaves the previous sound in place.
    if (SoundFormat_isADPCM(AudioSample_getFormat(sample))) {
        system_sendHostMessage("VXSynth can only play uncompressed samples");
        return;
    }
    VXSynth_setSample(s, sample, (int)start, (int)end);
}
void synthSetVolume(VXSynth* s, float l, float r)
{
    if (have(s, "synth_setVolume", "synth")) SoundSource_setVolume(&s->source, l, r);
}
void synthGetVolume(VXSynth* s, float* l, float* r)
{
    // With a null synth neither output is written, so the game's variables keep their old values.
    if (have(s, "synth_getVolume", "synth")) SoundSource_getVolume(&s->source, l, r);
}

// ---- instruments ----

void freeInstrument(SynthInstrument* i) { gameapi_freeSource((SoundSource*)i); }
// A null instrument is ignored without a report, unlike a null synth.
void instrumentSetVolume(SynthInstrument* i, float l, float r) { if (i) SoundSource_setVolume(&i->source, l, r); }
void instrumentGetVolume(SynthInstrument* i, float* l, float* r) { if (i) SoundSource_getVolume(&i->source, l, r); }

// ---- the game's signal ----

struct GameSignal {
    VXSynthSignal signal;  // first: the engine sees a plain signal
    VXSignalStepFunc step;
    VXSignalNoteOnFunc noteOn;
    VXSignalNoteOffFunc noteOff;
    VXSignalDeallocFunc dealloc;
    void* userdata;
};

// Calls the game's step function and translates its answer into the signal's change fields. With
// 256 frames, a game that sets f to 100 and interframe to 0.2 and returns 0.8 gives changeFrame
// 100, previousValue 0.2 and value 0.8.
float signalStepAdapter(VXSynthSignal* s, int frames)
{
    GameSignal* g = (GameSignal*)s;
    // Starts at the block length, so a game that leaves it alone reports no change inside the
    // block.
    int f = frames;
    float interframe = 0;
    // Without a step function the signal holds its current value.
    float value = g->step ? g->step(g->userdata, &f, &interframe) : s->value;
    if (f >= 0 && f < frames) {  // the change comes later in the block
        s->changeFrame = f;
        s->previousValue = interframe;
    } else {
        // Has to be reset at each step, or a change from an earlier block would be applied again.
        s->changeFrame = -1;
    }
    return value;
}
void signalNoteOnAdapter(VXSynthSignal* s, float note, float velocity, float length)
{
    // No null test is needed here or in signalNoteOffAdapter, because newSignal installs each
    // adapter only when the game supplied its callback.
    GameSignal* g = (GameSignal*)s;
    g->noteOn(g->userdata, note, velocity, length);
}
void signalNoteOffAdapter(VXSynthSignal* s, int stopped, int offset)
{
    GameSignal* g = (GameSignal*)s;
    g->noteOff(g->userdata, stopped, offset);
}

VXSynthSignal* newSignal(VXSignalStepFunc step, VXSignalNoteOnFunc noteOn, VXSignalNoteOffFunc noteOff,
                         VXSignalDeallocFunc dealloc, void* userdata)
{
    GameSignal* g = (GameSignal*)vx_calloc(1, sizeof(GameSignal));
    if (g == nullptr) return nullptr;
    // Comes before the function pointers are set, so that the adapters replace whatever the
    // initialisation put there.
    VXSynthSignal_init(&g->signal);
    g->signal.step = signalStepAdapter;
    if (noteOn) g->signal.noteOn = signalNoteOnAdapter;
    if (noteOff) g->signal.noteOff = signalNoteOffAdapter;
    g->step = step;
    g->noteOn = noteOn;
    g->noteOff = noteOff;
    g->dealloc = dealloc;
    g->userdata = userdata;
    // The caller gets the address of the first member, which is also the address of the whole
    // record. The casts back to GameSignal in the adapters and in freeSignal depend on this.
    return &g->signal;
}

// The game's record mirrors the signal's first three fields: value, the
// frame of this block where it changed, and the value before that frame.
struct GameSignalValue {
    // The game writes this memory directly, so the order and the 4-byte size of the three fields
    // are fixed.
    float value;
    int32_t changeFrame;
    float previousValue;
};

// Copied from the game's record at every step, so a change inside a block
// keeps its frame.
float valueStepAdapter(VXSynthSignal* s, int)
{
    const GameSignalValue* record = (const GameSignalValue*)((GameSignal*)s)->userdata;
    // A signal made without a record reads as a constant 0.
    if (record == nullptr) return 0.0f;
    s->changeFrame = record->changeFrame;
    s->previousValue = record->previousValue;
    return record->value;
}

// Reuses the userdata slot for the game's record. No dealloc callback is set, so freeSignal leaves
// the record to the game, which must keep it alive as long as the signal is stepped.
VXSynthSignal* newSignalValue(void* record)
{
    GameSignal* g = (GameSignal*)newSignal(nullptr, nullptr, nullptr, nullptr, record);
    if (g) g->signal.step = valueStepAdapter;
    return g ? &g->signal : nullptr;
}

// Takes a global signal out of the global set before its memory goes, since the engine could
// otherwise still reach it. Callers hold the sound lock around it.
void unlinkSignal(VXSynthSignal* s)
{
    if (s->flags & kSignalGlobal) VXSynthSignal_setGlobal(s, 0);
}

void freeSignal(VXSynthSignal* s)
{
    if (s == nullptr) return;
    // Reads fields that lie beyond the plain signal, so only signals from newSignal or
    // newSignalValue may come here. LFOs, envelopes and control signals have their own free
    // functions.
    GameSignal* g = (GameSignal*)s;
    SoundLib_lock();
    unlinkSignal(s);
    SoundLib_unlock();
    // Runs after the lock is released, so the game's callback doesn't hold up the mixer. It comes
    // before vx_free because the pointer and the userdata are read from the record.
    if (g->dealloc) g->dealloc(g->userdata);
    vx_free(g);
}

// ---- LFOs, envelopes, control signals ----

VXSynthLFO* newLFO(LFOType type)
{
    VXSynthLFO* l = (VXSynthLFO*)vx_malloc(sizeof(VXSynthLFO));
    if (l == nullptr) return nullptr;
    VXSynthLFO_init(l);
    // The type is set after the initialisation, which would otherwise be working on a struct
    // already in use.
    VXSynthLFO_setType(l, (int)type);
    return l;
}
void freeLFO(VXSynthLFO* l)
{
    if (l == nullptr) return;
    SoundLib_lock();
    unlinkSignal(&l->signal);
    SoundLib_unlock();
    // Two steps: the first cleans up the LFO's contents, the second frees the struct allocated in
    // newLFO.
    VXSynthLFO_free(l);
    vx_free(l);
}
void lfoSetType(VXSynthLFO* l, LFOType type) { VXSynthLFO_setType(l, (int)type); }
void lfoSetArpeggiation(VXSynthLFO* l, int count, float* steps) { VXSynthLFO_setArpeggiation(l, count, steps); }
// The signal's address is taken only after the null test; a null LFO is ignored without a report.
void lfoSetRetrigger(VXSynthLFO* l, int flag) { if (l) VXSynthSignal_setRetrigger(&l->signal, flag); }
void lfoSetGlobal(VXSynthLFO* l, int flag) { if (l) VXSynthSignal_setGlobal(&l->signal, flag); }
float lfoGetValue(VXSynthLFO* l) { return l ? VXSynthSignal_getValue(&l->signal) : 0.0f; }

VXSynthEnvelope* newEnvelope(float attack, float decay, float sustain, float release)
{
    VXSynthEnvelope* e = (VXSynthEnvelope*)vx_malloc(sizeof(VXSynthEnvelope));
    if (e) VXSynthEnvelope_init(e, attack, decay, sustain, release);
    return e;
}
void freeEnvelope(VXSynthEnvelope* e)
{
    if (e == nullptr) return;
    SoundLib_lock();
    unlinkSignal(&e->signal);
    SoundLib_unlock();
    // The envelope is freed directly, with no separate cleanup call as there is for an LFO.
    vx_free(e);
}
void envelopeSetRetrigger(VXSynthEnvelope* e, int flag) { if (e) VXSynthSignal_setRetrigger(&e->signal, flag); }
float envelopeGetValue(VXSynthEnvelope* e) { return e ? VXSynthSignal_getValue(&e->signal) : 0.0f; }

ControlSignal* newControlSignal(void)
{
    ControlSignal* c = (ControlSignal*)vx_malloc(sizeof(ControlSignal));
    if (c) ControlSignal_init(c, 255);
    return c;
}
void freeControlSignal(ControlSignal* c)
{
    if (c == nullptr) return;
    SoundLib_lock();
    unlinkSignal(&c->signal);
    SoundLib_unlock();
    // Ends in the control signal's own release function, not vx_free, so this code never frees the
    // struct itself.
    ControlSignal_release(c);
}
void controlAddEvent(ControlSignal* c, int step, float value, int interpolate)
{
    // The engine takes interpolate before value, while the game's table has them the other way
    // round. As int and float convert silently, passing them in the wrong order would still
    // compile.
    ControlSignal_addEvent(c, step, interpolate, value);
}
int getSignalController(ControlSignal* c)
{
    if (c == nullptr) {
        platform_reportNullArgument("snd_getSignalController", "signal");
        // A null signal answers -1, so it can be told apart from controller 0.
        return -1;
    }
    return c->controller;
}

}  // namespace

int gameapi_mixGeneratorOutput(int32_t* accumulator, const int32_t* scratch, int count, int frames, int32_t start,
                               int32_t end)
{
    if (count > frames) count = frames;  // a game that claims more than it was asked for
    // After the clamp above, a positive count also means positive frames, so the division below
    // can't be by zero.
    if (count <= 0) return 0;
    // The ramp covers the requested block, not the samples delivered, and the division truncates.
    // From 0 to 1000 over 256 frames the step is 3, so the last sample gets 765 and not 1000.
    int32_t step = (end - start) / frames;
    int32_t volume = start;
    for (int i = 0; i < count; ++i) {
        // The product needs 64 bits. Together with the factor 16 below, the shift makes a volume
        // of 2^28 unity: a sample of 2^20 gives 2^48, then 2^16, then 2^20 again.
        int64_t scaled = ((int64_t)scratch[i] * volume) >> 32;
        // The sum is formed at a sixteenth of the accumulator's scale, which drops its lowest four
        // bits: 100 becomes 6 and returns as 96 when silence is added.
        accumulator[i] = (int32_t)(((int64_t)(accumulator[i] >> 4) + scaled) * 16);
        volume += step;
    }
    return count;
}

// Entries are matched to the table type by position, as in the tables below. Engine functions
// stand here directly where their signature already fits; the adapters cover the rest.
const VXApiSynth gameapi_soundSynth = {
    VXSynth_new,
    freeSynth,
    setWaveform,
    setGenerator,
    setSample,
    VXSynth_setAttackTime,
    VXSynth_setDecayTime,
    VXSynth_setSustainLevel,
    VXSynth_setReleaseTime,
    VXSynth_setTranspose,
    VXSynth_setFrequencyModulator,
    VXSynth_getFrequencyModulator,
    VXSynth_setAmplitudeModulator,
    VXSynth_getAmplitudeModulator,
    VXSynth_getParameterCount,
    VXSynth_setParameter,
    VXSynth_setParameterModulator,
    VXSynth_getParameterModulator,
    VXSynth_playNote,
    VXSynth_playMIDINote,
    VXSynth_noteOff,
    VXSynth_stop,
    synthSetVolume,
    synthGetVolume,
    VXSynth_isPlaying,
    VXSynth_getEnvelope,
    VXSynth_setWavetable,
    setGeneratorExtended,
    synthCopy,
    VXSynth_clearEnvelope,
};

const VXApiInstrument gameapi_soundInstrument = {
    SynthInstrument_new,
    freeInstrument,
    SynthInstrument_addVoice,
    SynthInstrument_playNote,
    SynthInstrument_playMIDINote,
    SynthInstrument_setPitchBend,
    SynthInstrument_setPitchBendRange,
    SynthInstrument_setTranspose,
    SynthInstrument_noteOff,
    SynthInstrument_allNotesOff,
    instrumentSetVolume,
    instrumentGetVolume,
    SynthInstrument_activeVoiceCount,
};

// getValue, setScale and setOffset go straight to the engine and work for both kinds of signal
// made here, since each begins with a VXSynthSignal.
const VXApiSignal gameapi_soundSignal = {
    newSignal,
    freeSignal,
    VXSynthSignal_getValue,
    VXSynthSignal_setScale,
    VXSynthSignal_setOffset,
    newSignalValue,
};

const VXApiLFO gameapi_soundLFO = {
    newLFO,
    freeLFO,
    lfoSetType,
    VXSynthLFO_setRate,
    VXSynthLFO_setPhase,
    VXSynthLFO_setCenter,
    VXSynthLFO_setDepth,
    lfoSetArpeggiation,
    VXSynthLFO_setFunction,
    VXSynthLFO_setDelay,
    lfoSetRetrigger,
    lfoGetValue,
    lfoSetGlobal,
    VXSynthLFO_setStartPhase,
    VXSynthLFO_setRandomSeed,
};

const VXApiEnvelope gameapi_soundEnvelope = {
    newEnvelope,
    freeEnvelope,
    VXSynthEnvelope_setAttack,
    VXSynthEnvelope_setDecay,
    VXSynthEnvelope_setSustain,
    VXSynthEnvelope_setRelease,
    VXSynthEnvelope_setLegato,
    envelopeSetRetrigger,
    envelopeGetValue,
    VXSynthEnvelope_setCurvature,
    VXSynthEnvelope_setVelocitySensitivity,
    VXSynthEnvelope_setRateScaling,
};

// controlAddEvent stands in for the engine's function because of its different argument order.
const VXApiControlSignal gameapi_soundControlSignal = {
    newControlSignal,
    freeControlSignal,
    ControlSignal_clearEvents,
    controlAddEvent,
    ControlSignal_removeEvent,
    getSignalController,
};
