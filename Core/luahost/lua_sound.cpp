// vantorix.sound: the module table and its constants, the object cache and
// playing table that map engine sources to their Lua objects, the start
// rule every player follows, the module's default-channel effects and
// playingSources, and the finished-sound queue that carries the engine's
// finish, loop and fade events from the audio thread to the game's Lua
// callbacks once per frame.
#include <stdint.h>
#include <string.h>

#include <mutex>

#include "foundation/sdk_version.h"
#include "luahost/lua_host.h"
#include "luahost/lua_sound_internal.h"
#include "luahost/luahost_internal.h"
#include "sound/FilePlayer.h"
#include "sound/SamplePlayer.h"
#include "sound/SoundLib.h"

// Connects the sound engine's events to Lua callbacks and keeps the Lua object of a started source
// alive. Engine callbacks append a source pointer and a handler to a fixed queue under a mutex;
// lua_runSoundCallbackQueue copies the queue out, unlocks and runs the handlers in a protected
// call. Handlers find the Lua object through the object cache and call the function in its
// user-value slots. Starting a source drops its stale events, joins its channel and anchors its
// object in a registry table until the finish handler removes it. lua_registerSoundAPI must run
// for each new Lua state.
const char* const kLuaChannelClass = "vantorix.sound.channel";

namespace {

// The source is a bare pointer that holds no reference, so a source's events have to be dropped
// before it is released; lua_freeSourceObject does this.
struct SoundCallbackEvent {
    SoundSource* source;
    LuaSoundHandler handler;
};

enum { kQueueSlots = 32 };

struct SoundCallbackQueue {
    SoundCallbackEvent events[kQueueSlots];
    int count;  // written under the mutex; read once unlocked by the drain
    // One mutex for the process: the audio thread may hold it while a new
    // game registers the module, so it is never made again.
    std::recursive_mutex mutex;
};
SoundCallbackQueue queue;

// The drain's copy, reached by the protected C function.
SoundCallbackEvent draining[kQueueSlots];
// Number of valid entries in draining. It is set under the queue's mutex, but runDrained reads it
// after the mutex is released.
int drainingCount;

// Registry reference of the playing table, which maps a source's address to its Lua object. The
// table holds its values strongly, so an entry keeps the object from being collected. The number
// has meaning in one Lua state only.
int playingRef = LUA_NOREF;

// Records an event without touching Lua, so it can run on a thread that does not hold the Lua
// state.
void push(SoundSource* source, LuaSoundHandler handler)
{
    std::lock_guard<std::recursive_mutex> g(queue.mutex);
    int n = __atomic_load_n(&queue.count, __ATOMIC_RELAXED);
    if (n < kQueueSlots) {
        queue.events[n] = {source, handler};
        __atomic_store_n(&queue.count, n + 1, __ATOMIC_RELEASE);
    } else {
        // A full queue keeps its first 31 events and overwrites the last slot: a 33rd event
        // replaces the 32nd, and the count stays at 32.
        queue.events[kQueueSlots - 1] = {source, handler};
    }
}

// Works on the copy, so a callback may start or stop sources and queue new events; those wait for
// the next run. An error that escapes a handler ends the loop and drops the remaining events of
// this batch.
int runDrained(lua_State* L)
{
    for (int i = 0; i < drainingCount; ++i) draining[i].handler(L, draining[i].source);
    return 0;
}

// Pushes the playing table, creating it on first need.
void pushPlaying(lua_State* L)
{
    if (playingRef != LUA_NOREF && lua_rawgeti(L, LUA_REGISTRYINDEX, playingRef) == LUA_TTABLE) return;
    // lua_rawgeti has pushed a value even when it is not a table, so that value must go before the
    // new table is pushed.
    if (playingRef != LUA_NOREF) lua_pop(L, 1);
    lua_newtable(L);
    // luaL_ref pops what it stores; the duplicate is what leaves the table on the stack for the
    // caller.
    lua_pushvalue(L, -1);
    playingRef = luaL_ref(L, LUA_REGISTRYINDEX);
}

// Shared tail of the finished handlers: the object's callback, the source
// out of its channel when it stopped, the object collectable again.
void finishSource(lua_State* L, SoundSource* source, bool stillPlaying)
{
    // The default channel is the fallback for a source that no longer has a Lua object to name its
    // channel.
    SoundChannel* channel = SoundLib_getDefaultChannel();
    if (lua_pushCachedObject(L, source) == LUA_TUSERDATA) {
        int obj = lua_gettop(L);
        channel = lua_sourceChannel(L, obj);
        lua_callObjectCallback(L, kSlotFinish, kSlotFinishArg);
    }
    lua_pop(L, 1);
    if (!stillPlaying) SoundChannel_removeSource(channel, source);
    lua_forgetPlayingSource(L, source);
}

int getSampleRate(lua_State* L)
{
    lua_pushinteger(L, SoundLib_getSampleRate());
    return 1;
}

int resetTime(lua_State*)
{
    SoundLib_resetTime();
    return 0;
}

int getCurrentTime(lua_State* L)
{
    // The cast applies to the frame count before the division, so the seconds keep their fraction.
    lua_pushnumber(L, (double)SoundLib_getCurrentFrame() / kLuaSoundRate);
    return 1;
}

int getHeadphoneState(lua_State* L)
{
    // The simulator has no headphone jack: nothing is ever connected and no
    // change is ever reported, so a kept callback would never run.
    lua_pushboolean(L, 0);
    lua_pushboolean(L, 0);
    return 2;
}

int setOutputsActive(lua_State* L)
{
    int headphones = lua_toboolean(L, 1), speaker = lua_toboolean(L, 2);
    lua_pushfstring(L, "vantorix.sound.setOutputsActive(%d, %d) has no effect in the simulator", headphones, speaker);
    if (lua_hostServices.sendHostMessage == nullptr) fprintf(stderr, "%s\n", lua_tostring(L, -1));
    else lua_hostServices.sendHostMessage(lua_tostring(L, -1));
    return 0;
}

// The module's effects are the default channel's: its object keeps them.
int changeDefaultEffect(lua_State* L, int add)
{
    // Leaves the effect alone on the stack, then slides the channel object beneath it. The result,
    // channel at 1 and effect at 2, is the layout of a channel method call that
    // lua_changeChannelEffect reads.
    lua_settop(L, 1);
    lua_pushDefaultChannelObject(L);
    lua_insert(L, 1);
    return lua_changeChannelEffect(L, add);
}

int addEffect(lua_State* L) { return changeDefaultEffect(L, 1); }
int removeEffect(lua_State* L) { return changeDefaultEffect(L, 0); }

int playingSources(lua_State* L)
{
    // The pointers first, under the lock: pushing objects may collect, and a
    // collected source leaves its channel list.
    int count = 0;
    SoundLib_lock();
    for (SoundChannel* c = SoundLib_getDefaultChannel(); c != nullptr; c = c->next)
        for (SoundSource* s = c->sources; s != nullptr; s = s->next) ++count;
    SoundLib_unlock();
    // The list is a userdata on the Lua stack, so the collector frees it even if a later call
    // raises an error. The extra element keeps the size above zero when nothing is in a channel.
    SoundSource** list = (SoundSource**)lua_newuserdatauv(L, sizeof(SoundSource*) * (size_t)(count + 1), 0);
    int n = 0;
    // Sources may have joined or left while the lock was open for the allocation. The n < count
    // test stops newcomers from writing past the list, and n holds the number really copied.
    SoundLib_lock();
    for (SoundChannel* c = SoundLib_getDefaultChannel(); c != nullptr; c = c->next)
        for (SoundSource* s = c->sources; s != nullptr && n < count; s = s->next) list[n++] = s;
    SoundLib_unlock();
    lua_createtable(L, n, 0);
    for (int i = 0; i < n; ++i) {
        // lua_pushCachedObject leaves one value on the stack either way: lua_rawseti consumes the
        // object, and the other branch pops the placeholder.
        if (lua_pushCachedObject(L, list[i]) == LUA_TUSERDATA) lua_rawseti(L, -2, i + 1);
        else lua_pop(L, 1);
    }
    return 1;
}

int playSystemSound(lua_State* L)
{
    int n = (int)luaL_checkinteger(L, 1);
    if (lua_hostServices.playSystemSound != nullptr) lua_hostServices.playSystemSound(n);
    return 0;
}

const luaL_Reg kSoundFunctions[] = {
    {"getSampleRate", getSampleRate, 0},
    {"resetTime", resetTime, 0},
    {"getCurrentTime", getCurrentTime, 0},
    {"addEffect", addEffect, 0},
    {"removeEffect", removeEffect, 0},
    {"playingSources", playingSources, 0},
    {"getHeadphoneState", getHeadphoneState, 10007},
    {"setOutputsActive", setOutputsActive, 10007},
    {nullptr, nullptr, 0},
};

// The token becomes the Lua name through #name: K(kWaveSine, 2) expands to {"kWaveSine",
// LUAL_CONST_INTEGER, {2}, 0}.
#define K(name, value) {#name, LUAL_CONST_INTEGER, {value}, 0}
const luaL_Const kSoundConstants[] = {
    K(kFormat8bitMono, 0),   K(kFormat8bitStereo, 1), K(kFormat16bitMono, 2),     K(kFormat16bitStereo, 3),
    K(kWaveSquare, 0),       K(kWaveTriangle, 1),     K(kWaveSine, 2),            K(kWaveNoise, 3),
    K(kWaveSawtooth, 4),     K(kWavePOPhase, 5),      K(kWavePODigital, 6),       K(kWavePOVosim, 7),
    K(kLFOSquare, 0),        K(kLFOTriangle, 1),      K(kLFOSine, 2),             K(kLFOSampleAndHold, 3),
    K(kLFOSawtoothUp, 4),    K(kLFOSawtoothDown, 5),  K(kFilterLowPass, 0),       K(kFilterHighPass, 1),
    K(kFilterBandPass, 2),   K(kFilterNotch, 3),      K(kFilterPEQ, 4),           K(kFilterLowShelf, 5),
    K(kFilterHighShelf, 6),  {nullptr, 0, {0}, 0},
};

// The system apps' sound numbers. Previous-selection and menu-close carry
// the numbers the system-sound player plays them for, so that each
// constant reaches its own sound.
const luaL_Const kSystemSoundConstants[] = {
    K(kSoundSelectNext, 0), K(kSoundSelectPrevious, 1), K(kSoundAction, 2),   K(kSoundDenial, 3),
    K(kSoundAlert, 4),      K(kSoundError, 5),          K(kSoundMenuOpen, 6), K(kSoundMenuClose, 7),
    K(kSoundVolume00, 8),   K(kSoundVolume01, 9),       K(kSoundVolume02, 10), K(kSoundVolume03, 11),
    K(kSoundVolume04, 12),  K(kSoundVolume05, 13),      K(kSoundVolume06, 14), K(kSoundVolume07, 15),
    K(kSoundVolume08, 16),  K(kSoundVolume09, 17),      K(kSoundVolume10, 18), K(kSoundScreenshot, 19),
    {nullptr, 0, {0}, 0},
};
#undef K

}  // namespace

extern "C" {

void lua_queueSourceFinished(SoundSource* source, void*) { push(source, lua_handleSourceFinished); }
void lua_queueSamplePlayerFinished(SoundSource* source, void*) { push(source, lua_handleSamplePlayerFinished); }
void lua_queueLoopEvent(void* source, void*) { push((SoundSource*)source, lua_handleLoopEvent); }
void lua_queueFadeFinished(void* source, void*) { push((SoundSource*)source, lua_handleFadeFinished); }

// Compacts the queue in place and keeps the order of the other events: with A, B, A queued,
// dropping A leaves B and a count of 1.
void lua_dropQueuedSoundEvents(SoundSource* source)
{
    std::lock_guard<std::recursive_mutex> g(queue.mutex);
    int kept = 0;
    for (int i = 0; i < queue.count; ++i)
        if (queue.events[i].source != source) queue.events[kept++] = queue.events[i];
    __atomic_store_n(&queue.count, kept, __ATOMIC_RELEASE);
}

void lua_clearSoundCallbackQueue(void)
{
    std::lock_guard<std::recursive_mutex> g(queue.mutex);
    __atomic_store_n(&queue.count, 0, __ATOMIC_RELEASE);
}

// Meant to be called regularly with the game's state. Returns 0 when nothing is queued, otherwise
// the result of the protected call.
int lua_runSoundCallbackQueue(lua_State* L)
{
    // Lets an idle call skip the mutex. If an event arrives just after this read, it stays queued
    // for the next call.
    if (__atomic_load_n(&queue.count, __ATOMIC_ACQUIRE) == 0) return 0;
    {
        // The mutex covers only the copy and the reset. Holding it while Lua callbacks run would
        // make the queueing thread wait for game code.
        std::lock_guard<std::recursive_mutex> g(queue.mutex);
        drainingCount = queue.count;
        memcpy(draining, queue.events, sizeof(SoundCallbackEvent) * (size_t)drainingCount);
        __atomic_store_n(&queue.count, 0, __ATOMIC_RELEASE);
    }
    return lua_pcallCFunction(L, runDrained);
}

void lua_handleSourceFinished(lua_State* L, SoundSource* source)
{
    finishSource(L, source, SoundSource_isPlaying(source) != 0);
}

void lua_handleSamplePlayerFinished(lua_State* L, SoundSource* source)
{
    finishSource(L, source, SamplePlayer_isPlaying((SamplePlayer*)source) != 0);
}

// A loop does not end playback, so the source keeps its channel and its entry in the playing
// table.
void lua_handleLoopEvent(lua_State* L, SoundSource* source)
{
    if (lua_pushCachedObject(L, source) == LUA_TUSERDATA) lua_callObjectCallback(L, kSlotLoop, kSlotLoopArg);
    lua_pop(L, 1);
}

void lua_handleFadeFinished(lua_State* L, SoundSource* source)
{
    if (lua_pushCachedObject(L, source) == LUA_TUSERDATA) {
        int obj = lua_gettop(L);
        lua_callObjectCallback(L, kSlotFade, kSlotFadeArg);
        lua_pushnil(L);  // one-shot
        lua_setiuservalue(L, obj, kSlotFade);
        lua_pushnil(L);
        lua_setiuservalue(L, obj, kSlotFadeArg);
    }
    lua_pop(L, 1);
}

// Expects the object on top of the stack and leaves it there, whether the slot holds no function,
// the call succeeds or it fails. The callback receives the object and the value of argSlot; a
// failure goes to the host and does not reach the caller.
void lua_callObjectCallback(lua_State* L, int fnSlot, int argSlot)
{
    int obj = lua_gettop(L);
    if (lua_getiuservalue(L, obj, fnSlot) != LUA_TFUNCTION) {
        lua_settop(L, obj);
        return;
    }
    lua_pushvalue(L, obj);
    lua_getiuservalue(L, obj, argSlot);
    if (lua_pcallWithErrorHandler(L, 2, 0) != 0 && lua_hostServices.captureLuaError != nullptr)
        lua_hostServices.captureLuaError();
    lua_settop(L, obj);
}

void lua_keepValue(lua_State* L, int obj, int slot, int value)
{
    // The push below shifts relative indexes, so obj is made absolute first. value is read before
    // anything is pushed and may be relative.
    obj = lua_absindex(L, obj);
    lua_pushvalue(L, value);
    lua_setiuservalue(L, obj, slot);
}

// Falls back to the default channel when the slot is empty or the channel object has already been
// freed.
SoundChannel* lua_sourceChannel(lua_State* L, int obj)
{
    SoundChannel* channel = SoundLib_getDefaultChannel();
    lua_getiuservalue(L, obj, kSlotChannel);
    LuaProxyObject* c = (LuaProxyObject*)luaL_testudata(L, -1, kLuaChannelClass);
    if (c != nullptr && c->object != nullptr) channel = (SoundChannel*)c->object;
    lua_pop(L, 1);
    return channel;
}

// Returns 1 when the source is ready to play. On failure it returns 0 with false and an error text
// on the stack, for the caller to hand back to Lua.
int lua_prepareSource(lua_State* L, int obj, SoundSource* source)
{
    obj = lua_absindex(L, obj);
    // A finish event left from an earlier play would otherwise be delivered during the new one,
    // taking the source out of its channel and removing its anchor.
    lua_dropQueuedSoundEvents(source);
    if (!(lua_sourceFlags(source) & kSourceInChannel) && !SoundChannel_addSource(lua_sourceChannel(L, obj), source)) {
        lua_pushboolean(L, 0);
        const char* why = SoundLib_getError();
        lua_pushstring(L, why ? why : "couldn't add the source to its channel");
        return 0;
    }
    return 1;
}

void lua_anchorPlayingSource(lua_State* L, int obj, SoundSource* source)
{
    obj = lua_absindex(L, obj);
    pushPlaying(L);
    lua_pushlightuserdata(L, source);
    lua_pushvalue(L, obj);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

// Anchors only after the source is in its channel, so a failed start leaves no entry in the
// playing table.
int lua_startSource(lua_State* L, int obj, SoundSource* source)
{
    if (!lua_prepareSource(L, obj, source)) return 0;
    lua_anchorPlayingSource(L, obj, source);
    return 1;
}

void lua_forgetPlayingSource(lua_State* L, SoundSource* source)
{
    pushPlaying(L);
    lua_pushlightuserdata(L, source);
    lua_pushnil(L);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

int lua_sourceFlags(SoundSource* source)
{
    SoundLib_lock();
    int flags = source->flags;
    SoundLib_unlock();
    return flags;
}

int lua_setSourceVolume(lua_State* L, SoundSource* source)
{
    float left = (float)luaL_checknumber(L, 2);
    // One argument sets both sides: setVolume(0.5) gives left 0.5 and right 0.5.
    float right = lua_isnoneornil(L, 3) ? left : (float)luaL_checknumber(L, 3);
    SoundSource_setVolume(source, left, right);
    return 0;
}

int lua_pushSourceVolume(lua_State* L, SoundSource* source)
{
    float left = 0, right = 0;
    SoundSource_getVolume(source, &left, &right);
    lua_pushnumber(L, left);
    lua_pushnumber(L, right);
    return 2;
}

int lua_collectSourceObject(lua_State* L)
{
    if (!lua_collectorFinalizes(L, lua_collectSourceObject)) return 0;
    return lua_freeSourceObject(L);
}

int lua_freeSourceObject(lua_State* L)
{
    LuaProxyObject* p = (LuaProxyObject*)lua_touserdata(L, 1);
    if (p != nullptr && LuaProxyObject_ownsObject(p) && p->object != nullptr) {
        SoundSource* source = (SoundSource*)p->object;
        // Queued events go first, since they would still point at the source after the release
        // below.
        lua_dropQueuedSoundEvents(source);
        // Only reachable here when not playing (or the game is closing): the
        // channel's reference goes with the object.
        SoundLib_removeSource(source);
        SoundSource_release(source);
        // Marks the object as freed, so a second call does nothing.
        p->object = nullptr;
    }
    return 0;
}

// Turns a time in seconds on the engine's clock into a frame number, or 0 for a time that is
// absent, not positive or already reached. With the clock at frame 1000, a time worth 999.5 frames
// gives 0, and one worth 1002.7 gives 1002.
uint32_t lua_soundWhen(lua_State* L, int index)
{
    double when = luaL_optnumber(L, index, 0);
    if (when <= 0) return 0;
    double frame = when * kLuaSoundRate;
    uint32_t now = SoundLib_getCurrentFrame();
    return frame <= (double)now ? 0 : (uint32_t)frame;
}

void lua_registerSoundAPI(lua_State* L)
{
    playingRef = LUA_NOREF;  // a reference of an earlier state means nothing here
    registerStaticClass(L, "vantorix.sound", kSoundFunctions, kSoundConstants);
    lua_registerSynthClasses(L);
    lua_registerInstrumentClass(L);
    lua_registerSignalClasses(L);
    lua_registerSampleClasses(L);
    lua_registerFilePlayerClass(L);
    lua_registerChannelClasses(L);
    lua_registerSequenceClasses(L);
    lua_registerMicInput(L);
    lua_registerEffectClasses(L);
    // Needs the channel class, so it has to follow lua_registerChannelClasses.
    lua_makeDefaultChannelObject(L);
    if (lua_hostServices.isSystemGame != nullptr && lua_hostServices.isSystemGame()) {
        lua_registerGlobalFunction(L, playSystemSound, "vantorix.sound.playSystemSound");
        lua_getglobal(L, "vantorix");
        lua_getfield(L, -1, "sound");
        for (const luaL_Const* k = kSystemSoundConstants; k->name != nullptr; ++k) {
            lua_pushinteger(L, k->value.i);
            lua_setfield(L, -2, k->name);
        }
        lua_pop(L, 2);
    }
}

// Forgets the references without releasing them in the registry, so no Lua state is needed here.
void lua_resetSoundAPI(void)
{
    playingRef = LUA_NOREF;
    lua_resetChannelState();
    lua_resetMicInput();
}

}  // extern "C"
