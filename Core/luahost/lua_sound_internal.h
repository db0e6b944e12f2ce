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
};

typedef void (*LuaSoundHandler)(lua_State* L, SoundSource* source);

// Queue producers: engine callbacks, run on the audio thread.
void lua_queueSourceFinished(SoundSource* source, void* userdata);
void lua_queueSamplePlayerFinished(SoundSource* source, void* userdata);
void lua_queueLoopEvent(void* source, void* userdata);

void lua_dropQueuedSoundEvents(SoundSource* source);

// Handlers run by the drain (game thread, inside one protected call).
void lua_handleSourceFinished(lua_State* L, SoundSource* source);
void lua_handleSamplePlayerFinished(lua_State* L, SoundSource* source);
void lua_handleLoopEvent(lua_State* L, SoundSource* source);

// With the object on top: runs the function in slot fn as f(object, arg).
void lua_callObjectCallback(lua_State* L, int fnSlot, int argSlot);
// Keeps value (index) in the object's (index obj) user value slot.
void lua_keepValue(lua_State* L, int obj, int slot, int value);

// The start rule: drops stale events, adds the source to its channel when it
// is in none, anchors the object (at index obj) in the playing table.
// 1 on success; 0 with false and the engine's error text pushed.
int lua_startSource(lua_State* L, int obj, SoundSource* source);
void lua_forgetPlayingSource(lua_State* L, SoundSource* source);
// Pushes the channel the object (index obj) keeps, or the default channel.
SoundChannel* lua_sourceChannel(lua_State* L, int obj);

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

// The object classes' _initobj: enters the new object in the object cache.
int lua_cacheSoundObject(lua_State* L);
// Note numbers from names ("C4" 60, "A4" 69, "Bb3" 58) or numbers.
double lua_parseNoteName(lua_State* L, const char* text);
double lua_checkNote(lua_State* L, int index);

#ifdef __cplusplus
}
#endif
