// The sequence, track and effect tables of the C game interface. Effects
// leave their channel before they are freed; a delay line keeps the list of
// its taps so that freeing the line frees them (a tap reads the line's
// buffers). Game thread only, except the game's effect callbacks (audio
// thread, inside the mixer).
#include "gameapi/gameapi_sound_internal.h"

#include "foundation/allocator.h"
#include "sound/DelayLine.h"
#include "sound/SoundEffect.h"
#include "sound/SoundEffects.h"
#include "sound/SoundLib.h"
#include "sound/SoundSequence.h"

#include <math.h>

namespace {

// ---- sequences and tracks ----

SoundSequence* newSequence(void)
{
    // The block comes from vx_malloc, so its fields hold nothing usable until SoundSequence_init
    // has run. When the allocation fails the init is skipped and the game gets null.
    SoundSequence* s = (SoundSequence*)vx_malloc(sizeof(SoundSequence));
    if (s) SoundSequence_init(s);
    return s;
}
void freeSequence(SoundSequence* s)
{
    if (s == nullptr) return;
    // SoundSequence_free deals with the sequence's contents and has to come first, because vx_free
    // then gives back the block that those contents are reached through.
    SoundSequence_free(s);
    vx_free(s);
}
// lroundf rounds to the nearest whole number, halves away from zero, so 119.6 becomes 120 and
// 120.5 becomes 121. The last entry of the sequence table hands out the same tempo unrounded.
int getTempoRounded(SoundSequence* s) { return s ? (int)lroundf(SoundSequence_getTempo(s)) : 0; }
// The engine's answer is narrowed to 0 or 1: a positive value of whatever size gives 1, while
// zero, a negative value or a null sequence gives 0.
int isPlaying(SoundSequence* s) { return s && SoundSequence_isPlaying(s) > 0 ? 1 : 0; }
SequenceTrack* getTrackAtIndex(SoundSequence* s, unsigned int i) { return SoundSequence_getTrackAtIndex(s, (int)i); }
void setTrackAtIndex(SoundSequence* s, SequenceTrack* t, unsigned int i) { SoundSequence_setTrackAtIndex(s, t, (int)i); }
void setTime(SoundSequence* s, uint32_t time) { SoundSequence_setTime(s, time); }
// The engine's fourth parameter is the play flag; its third is fixed at 0 here, since the game's
// call has no counterpart for it.
void goToStep(SoundSequence* s, int step, int play) { SoundSequence_goToStep(s, step, 0, play); }

// The engine ends a sequence on the audio thread: the game hears of it on
// the game thread.
struct FinishRecord {
    VXSequenceFinishedCallback callback;
    void* userdata;
    SoundSequence* sequence;
};
// The record is not freed after delivery. It may be in the queue more than once, and each delivery
// reads it again.
int deliverFinished(void* p)
{
    FinishRecord* r = (FinishRecord*)p;
    r->callback(r->sequence, r->userdata);
    return 0;
}
// Has the engine's finish signature, so play can install it directly. The sequence is stored
// before the record is queued, so the delivery on the game thread finds it filled in.
void queueFinished(SoundSequence* s, void* p)
{
    FinishRecord* r = (FinishRecord*)p;
    r->sequence = s;
    system_queueCallback(deliverFinished, r);
}
void play(SoundSequence* s, VXSequenceFinishedCallback finished, void* userdata)
{
    // Without a callback, or when no record can be made, r stays null and the engine gets neither
    // adapter nor userdata. The sequence still plays in that case; only the notice is left out.
    // Each play with a callback makes a fresh record, so one still queued from an earlier play
    // keeps its own callback.
    FinishRecord* r = finished ? (FinishRecord*)gameapi_newRecord(sizeof(FinishRecord), nullptr) : nullptr;
    if (r) *r = {finished, userdata, s};
    SoundSequence_play(s, r ? queueFinished : nullptr, r);
}

void freeTrack(SequenceTrack* t) { if (t) SequenceTrack_release(t); }
void removeNoteEvent(SequenceTrack* t, uint32_t step, float note) { SequenceTrack_removeNoteEvent(t, step, note); }
int getPolyphony(SequenceTrack* t) { return t ? SequenceTrack_getPolyphony(t) : 0; }

// ---- effects ----

SoundEffect* newEffect(VXEffectProc process, void* userdata)
{
    SoundEffect* e = (SoundEffect*)vx_malloc(sizeof(SoundEffect));
    if (e == nullptr) return nullptr;
    SoundEffect_init(e);
    // These two assignments follow SoundEffect_init so that nothing it writes can replace the
    // game's procedure and userdata.
    e->render = process;
    e->userdata = userdata;
    return e;
}
void freeEffect(SoundEffect* e)
{
    if (e == nullptr) return;
    // The mixer calls the effect's render procedure through this block, so the effect has to be
    // out of its channel before the memory goes.
    SoundLib_removeEffect(e);
    vx_free(e);
}
void setUserdata(SoundEffect* e, void* userdata) { if (e) e->userdata = userdata; }
void* getUserdata(SoundEffect* e) { return e ? e->userdata : nullptr; }

// Init is a template argument, not a parameter, so each instantiation is a plain function without
// arguments that fits the `newEffect` style slot of its table.
template <typename T, void (*Init)(T*)>
T* newEngineEffect()
{
    T* e = (T*)vx_malloc(sizeof(T));
    if (e) Init(e);
    return e;
}
template <typename T>
void freeEngineEffect(T* e)
{
    // The cast needs T to begin with its SoundEffect. The address is then also that of the
    // allocated block, so the vx_free in freeEffect releases the whole T.
    freeEffect((SoundEffect*)e);
}
void setFilterType(TwoPoleFilter* f, TwoPoleFilterType type) { TwoPoleFilter_setType(f, (int)type); }
void setExponential(BitCrusher* c, int flag) { BitCrusher_setExponential(c, flag ? 1 : 0); }

// A line and the taps made from it.
struct GameTap {
    DelayLineTap tap;  // first: the engine frees the block with the last reference
    GameTap* nextTap;
};
struct GameDelayLine {
    DelayLine line;  // first: it is the effect
    // Head of the list, newest tap first, null when the line has no taps.
    GameTap* taps;
};

DelayLine* newDelayLine(int frames, int stereo)
{
    // The zeroed block gives an empty tap list. freeDelayLine walks that list until it meets null,
    // so it must not start with leftover memory.
    GameDelayLine* g = (GameDelayLine*)vx_calloc(1, sizeof(GameDelayLine));
    if (g == nullptr) return nullptr;
    // A line that fails to initialise never reaches the game: its block is freed here and null
    // returned.
    if (!DelayLine_init(&g->line, frames, stereo)) {
        vx_free(g);
        return nullptr;
    }
    return &g->line;
}

DelayLineTap* addTap(DelayLine* line, int delay)
{
    if (line == nullptr) return nullptr;
    GameTap* t = (GameTap*)vx_calloc(1, sizeof(GameTap));
    if (t == nullptr) return nullptr;
    DelayLine_addTap(&t->tap, line, delay);
    // The cast back is valid only for a line made by newDelayLine, since the list head lies behind
    // the engine's own struct. The tap goes in at the front: after adding A and then B the list
    // reads B, A.
    GameDelayLine* g = (GameDelayLine*)line;
    t->nextTap = g->taps;
    g->taps = t;
    return &t->tap;
}

void freeTap(DelayLineTap* tap)
{
    if (tap == nullptr) return;
    GameTap* t = (GameTap*)tap;
    // A tap without a line is on no list, so there is nothing to unlink and it goes straight to
    // release.
    if (tap->line) {
        // p points at the link that leads to the tap, not at the tap before it, so the head needs
        // no special case. With the list B, A, freeing A stops at B's nextTap and writes null
        // there; freeing B rewrites taps itself.
        GameTap** p = &((GameDelayLine*)tap->line)->taps;
        while (*p && *p != t) p = &(*p)->nextTap;
        if (*p) *p = t->nextTap;
    }
    // Unlinking has to be finished by now, because this may release the last reference and with it
    // the block that holds nextTap.
    gameapi_freeSource(&tap->source);
}

void freeDelayLine(DelayLine* line)
{
    if (line == nullptr) return;
    // The loop below ends because freeTap takes the head off the list each time. Taps the game has
    // already freed are no longer listed, so they are not freed twice. The taps go before
    // DelayLine_free because they read the buffers it releases.
    GameDelayLine* g = (GameDelayLine*)line;
    while (g->taps) freeTap(&g->taps->tap);
    SoundLib_removeEffect(&line->effect);
    DelayLine_free(line);
    vx_free(g);
}

void setFlipChannels(DelayLineTap* tap, int flip) { DelayLineTap_setChannelsFlipped(tap, flip); }

// The initialisers are positional, here and in the tables below: an entry moved or left out shifts
// the later ones into the wrong slots. Engine functions whose signature already fits are entered
// directly, the rest through an adapter above.
const VXApiTwoPoleFilter twopolefilter = {
    newEngineEffect<TwoPoleFilter, TwoPoleFilter_init>,
    freeEngineEffect<TwoPoleFilter>,
    setFilterType,
    TwoPoleFilter_setFrequency,
    TwoPoleFilter_setFrequencyModulator,
    TwoPoleFilter_getFrequencyModulator,
    TwoPoleFilter_setGain,
    TwoPoleFilter_setResonance,
    TwoPoleFilter_setResonanceModulator,
    TwoPoleFilter_getResonanceModulator,
};

const VXApiOnePoleFilter onepolefilter = {
    newEngineEffect<OnePoleFilter, OnePoleFilter_init>,
    freeEngineEffect<OnePoleFilter>,
    OnePoleFilter_setParameter,
    OnePoleFilter_setParameterModulator,
    OnePoleFilter_getParameterModulator,
};

const VXApiBitCrusher bitcrusher = {
    newEngineEffect<BitCrusher, BitCrusher_init>,
    freeEngineEffect<BitCrusher>,
    BitCrusher_setAmount,
    BitCrusher_setAmountModulator,
    BitCrusher_getAmountModulator,
    BitCrusher_setUndersampling,
    BitCrusher_setUndersamplingModulator,
    BitCrusher_getUndersamplingModulator,
    setExponential,
    BitCrusher_setDepth,
    BitCrusher_setDepthModulator,
    BitCrusher_getDepthModulator,
    BitCrusher_setDownsampling,
    BitCrusher_setDownsamplingModulator,
    BitCrusher_getDownsamplingModulator,
};

const VXApiRingModulator ringmod = {
    newEngineEffect<RingModulator, RingModulator_init>,
    freeEngineEffect<RingModulator>,
    RingModulator_setFrequency,
    RingModulator_setFrequencyModulator,
    RingModulator_getFrequencyModulator,
};

// Taps have no table of their own; their functions follow those of the line here and take the
// DelayLineTap that addTap returned.
const VXApiDelayLine delayline = {
    newDelayLine,
    freeDelayLine,
    DelayLine_setLength,
    DelayLine_setFeedback,
    addTap,
    freeTap,
    DelayLineTap_setDelay,
    DelayLineTap_setDelayModulator,
    DelayLineTap_getDelayModulator,
    setFlipChannels,
};

const VXApiOverdrive overdrive = {
    newEngineEffect<Overdrive, Overdrive_init>,
    freeEngineEffect<Overdrive>,
    Overdrive_setGain,
    Overdrive_setLimit,
    Overdrive_setLimitModulator,
    Overdrive_getLimitModulator,
    Overdrive_setOffset,
    Overdrive_setOffsetModulator,
    Overdrive_getOffsetModulator,
};

}  // namespace

const VXApiSequence gameapi_soundSequence = {
    newSequence,
    freeSequence,
    SoundSequence_loadMIDIFile,
    SoundSequence_getTime,
    setTime,
    SoundSequence_setLoops,
    getTempoRounded,
    SoundSequence_setTempo,
    SoundSequence_getTrackCount,
    SoundSequence_addTrack,
    getTrackAtIndex,
    setTrackAtIndex,
    SoundSequence_allNotesOff,
    isPlaying,
    SoundSequence_getLength,
    play,
    SoundSequence_stop,
    SoundSequence_getCurrentStep,
    goToStep,
    SoundSequence_getTempo,
};

const VXApiTrack gameapi_soundTrack = {
    SequenceTrack_new,
    freeTrack,
    SequenceTrack_setInstrument,
    SequenceTrack_getInstrument,
    SequenceTrack_addNoteEvent,
    removeNoteEvent,
    SequenceTrack_clearNotes,
    SequenceTrack_getControlSignalCount,
    SequenceTrack_getControlSignal,
    SequenceTrack_clearControlEvents,
    getPolyphony,
    SequenceTrack_activeVoiceCount,
    SequenceTrack_setMuted,
    SequenceTrack_getLength,
    SequenceTrack_getIndexForStep,
    SequenceTrack_getNoteAtIndex,
    SequenceTrack_getSignalForController,
};

// The entries before the nested tables work on the SoundEffect that the specific effects also
// begin with. The nested tables are held by address, so they must be defined above.
const VXApiEffect gameapi_soundEffect = {
    newEffect,
    freeEffect,
    SoundEffect_setMix,
    SoundEffect_setMixModulator,
    SoundEffect_getMixModulator,
    setUserdata,
    getUserdata,
    &twopolefilter,
    &onepolefilter,
    &bitcrusher,
    &ringmod,
    &delayline,
    &overdrive,
};
