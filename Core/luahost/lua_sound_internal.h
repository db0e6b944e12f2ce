// Internals shared by the files of the Lua sound module: class names, the
// user value slots each class keeps, the start rule, the finished-sound
// queue's producers and handlers, and the argument checks. Game thread
// only, except the queue producers (audio thread).
#pragma once
#include "lauxlib.h"
#include "lua.h"
#include "luahost/lua_class.h"
#include "sound/SoundChannel.h"
#include "sound/SoundSource.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const char* const kLuaSynthClass;
extern const char* const kLuaSampleClass;
extern const char* const kLuaSamplePlayerClass;
extern const char* const kLuaChannelClass;
extern const char* const kLuaInstrumentClass;
extern const char* const kLuaFilePlayerClass;
extern const char* const kLuaEnvelopeClass;
extern const char* const kLuaSignalValueClass;
extern const char* const kLuaChannelSourceClass;
extern const char* const kLuaDelayLineTapClass;

static const int kLuaSoundRate = 44100;

// User value slots shared by every source class: 1 the channel it was
// added to, 2/3 the finish callback and its argument, 4/5 the loop
// callback and its argument.
enum {
    kSlotChannel = 1,
    kSlotFinish = 2,
    kSlotFinishArg = 3,
    kSlotLoop = 4,
    kSlotLoopArg = 5,
    kSlotFade = 6,     // file players only
    kSlotFadeArg = 7,
};

typedef void (*LuaSoundHandler)(lua_State* L, SoundSource* source);

// Queue producers: engine callbacks, run on the audio thread.
void lua_queueSourceFinished(SoundSource* source, void* userdata);
void lua_queueSamplePlayerFinished(SoundSource* source, void* userdata);
void lua_queueLoopEvent(void* source, void* userdata);
// Completion of a file player's volume fade (a FilePlayerCallback).
void lua_queueFadeFinished(void* source, void* userdata);

void lua_dropQueuedSoundEvents(SoundSource* source);

// Handlers run by the drain (game thread, inside one protected call).
void lua_handleSourceFinished(lua_State* L, SoundSource* source);
void lua_handleSamplePlayerFinished(lua_State* L, SoundSource* source);
void lua_handleLoopEvent(lua_State* L, SoundSource* source);
void lua_handleFadeFinished(lua_State* L, SoundSource* source);

// With the object on top: runs the function in slot fn as f(object, arg).
void lua_callObjectCallback(lua_State* L, int fnSlot, int argSlot);
// Keeps value (index) in the object's (index obj) user value slot.
void lua_keepValue(lua_State* L, int obj, int slot, int value);

// The start rule: drops stale events, adds the source to its channel when it
// is in none, anchors the object (at index obj) in the playing table.
// 1 on success; 0 with false and the engine's error text pushed.
int lua_startSource(lua_State* L, int obj, SoundSource* source);
// The start rule's two halves: the first (drop and channel) before the
// engine's play, the second (the playing table) once it succeeded.
int lua_prepareSource(lua_State* L, int obj, SoundSource* source);
void lua_anchorPlayingSource(lua_State* L, int obj, SoundSource* source);
void lua_forgetPlayingSource(lua_State* L, SoundSource* source);
// Pushes the channel the object (index obj) keeps, or the default channel.
SoundChannel* lua_sourceChannel(lua_State* L, int obj);

// setVolume(left, optional right) and getVolume of any source (object at 1).
int lua_setSourceVolume(lua_State* L, SoundSource* source);
int lua_pushSourceVolume(lua_State* L, SoundSource* source);
// __gc of an owned source: no stale events, out of its channel, released.
int lua_collectSourceObject(lua_State* L);
// The same without the collector check, for finalizers that made it.
int lua_freeSourceObject(lua_State* L);
// channel:addEffect / removeEffect with the channel object at 1 and the effect at 2.
int lua_changeChannelEffect(lua_State* L, int add);
// A number kept under key in the table at index; "value required for '%s' key" when absent.
double lua_requiredNumberField(lua_State* L, int table, const char* key);

// A source's flag bits read under the sound mutex (the mixer writes the same byte).
int lua_sourceFlags(SoundSource* source);

// Frames from seconds, truncated toward zero.
static inline int lua_soundFrames(double seconds) { return (int)(seconds * kLuaSoundRate); }
// A "when" on the sound clock as an engine frame (0: now).
uint32_t lua_soundWhen(lua_State* L, int index);

void lua_registerSampleClasses(lua_State* L);
void lua_registerSignalClasses(lua_State* L);
void lua_registerInstrumentClass(lua_State* L);
// nil, false or a number: no modulator; an lfo, envelope or controlsignal:
// its signal; anything else raises a type error.
struct VXSynthSignal* lua_checkSoundSignal(lua_State* L, int index);
void lua_registerSynthClasses(lua_State* L);
// A new instrument object with the synth object at synthIndex as its one
// voice (the synth keeps its finish callback), pushed; raises when refused.
struct SynthInstrument* lua_pushInstrumentForSynth(lua_State* L, int synthIndex);
int lua_instrumentVoiceSlot(void);
extern const char* const kLuaControlSignalClass;
void lua_registerFilePlayerClass(lua_State* L);
void lua_registerChannelClasses(lua_State* L);
void lua_registerEffectClasses(lua_State* L);
void lua_registerSequenceClasses(lua_State* L);
void lua_registerMicInput(lua_State* L);
// The default channel's Lua object (not owned), made at registration.
void lua_pushDefaultChannelObject(lua_State* L);
int  lua_makeDefaultChannelObject(lua_State* L);
void lua_resetChannelState(void);
// A synth, sampleplayer, fileplayer, instrument, delaylinetap or
// channelsource object: its source; else an argument error "valid source type".
SoundSource* lua_checkSoundSource(lua_State* L, int index);
// An effect object: its effect; else an error.
SoundEffect* lua_checkSoundEffect(lua_State* L, int index);
// Effect objects keyed by address in the table at tableIndex, kept or dropped.
void lua_keepEffect(lua_State* L, int tableIndex, SoundEffect* effect, int effectIndex);
// The microphone: a sample object being collected stops being the target;
// the game launch forgets the recording.
void lua_micSampleCollected(void* sample);
void lua_resetMicInput(void);

// The object classes' _initobj: enters the new object in the object cache.
int lua_cacheSoundObject(lua_State* L);
// Note numbers from names ("C4" 60, "A4" 69, "Bb3" 58) or numbers.
double lua_parseNoteName(lua_State* L, const char* text);
double lua_checkNote(lua_State* L, int index);

#ifdef __cplusplus
}
#endif
