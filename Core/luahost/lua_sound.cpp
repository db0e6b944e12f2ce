// vantorix.sound: the module table and its constants, the object cache and
// playing table that map engine sources to their Lua objects, the start
// rule every player follows, and the finished-sound queue that carries the
// engine's finish and loop events from the audio thread to the game's Lua
// callbacks once per frame.
#include <stdint.h>
#include <string.h>

#include <mutex>

#include "foundation/sdk_version.h"
#include "luahost/lua_host.h"
#include "luahost/lua_sound_internal.h"
#include "luahost/luahost_internal.h"
#include "sound/SamplePlayer.h"
#include "sound/SoundLib.h"

const char* const kLuaChannelClass = "vantorix.sound.channel";

namespace {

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
int drainingCount;

int playingRef = LUA_NOREF;

void push(SoundSource* source, LuaSoundHandler handler)
{
    std::lock_guard<std::recursive_mutex> g(queue.mutex);
    int n = __atomic_load_n(&queue.count, __ATOMIC_RELAXED);
    if (n < kQueueSlots) {
        queue.events[n] = {source, handler};
        __atomic_store_n(&queue.count, n + 1, __ATOMIC_RELEASE);
    } else {
        queue.events[kQueueSlots - 1] = {source, handler};
    }
}

int runDrained(lua_State* L)
{
    for (int i = 0; i < drainingCount; ++i) draining[i].handler(L, draining[i].source);
    return 0;
}

// Pushes the playing table, creating it on first need.
void pushPlaying(lua_State* L)
{
    if (playingRef != LUA_NOREF && lua_rawgeti(L, LUA_REGISTRYINDEX, playingRef) == LUA_TTABLE) return;
    if (playingRef != LUA_NOREF) lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    playingRef = luaL_ref(L, LUA_REGISTRYINDEX);
}

// Shared tail of the finished handlers: the object's callback, the source
// out of its channel when it stopped, the object collectable again.
void finishSource(lua_State* L, SoundSource* source, bool stillPlaying)
{
    SoundChannel* channel = SoundLib_getDefaultChannel();
    if (lua_pushCachedObject(L, source) == LUA_TUSERDATA) {
        int obj = lua_gettop(L);
        channel = lua_sourceChannel(L, obj);
        lua_callObjectCallback(L, kSlotFinish, kSlotFinishArg);
    }
    lua_pop(L, 1);
    if (!stillPlaying && (source->flags & kSourceInChannel)) SoundChannel_removeSource(channel, source);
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

const luaL_Reg kSoundFunctions[] = {
    {"getSampleRate", getSampleRate, 0},
    {"resetTime", resetTime, 0},
    {"getCurrentTime", getCurrentTime, 0},
    {"getHeadphoneState", getHeadphoneState, 10007},
    {"setOutputsActive", setOutputsActive, 10007},
    {nullptr, nullptr, 0},
};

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
#undef K

}  // namespace

extern "C" {

void lua_queueSourceFinished(SoundSource* source, void*) { push(source, lua_handleSourceFinished); }
void lua_queueSamplePlayerFinished(SoundSource* source, void*) { push(source, lua_handleSamplePlayerFinished); }
void lua_queueLoopEvent(void* source, void*) { push((SoundSource*)source, lua_handleLoopEvent); }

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

int lua_runSoundCallbackQueue(lua_State* L)
{
    if (__atomic_load_n(&queue.count, __ATOMIC_ACQUIRE) == 0) return 0;
    {
        std::lock_guard<std::recursive_mutex> g(queue.mutex);
        drainingCount = queue.count;
        memcpy(draining, queue.events, sizeof(SoundCallbackEvent) * (size_t)drainingCount);
        __atomic_store_n(&queue.count, 0, __ATOMIC_RELEASE);
    }
    return lua_pcallCFunction(L, runDrained);
}

void lua_handleSourceFinished(lua_State* L, SoundSource* source)
{
    finishSource(L, source, (source->flags & kSourcePlaying) != 0);
}

void lua_handleSamplePlayerFinished(lua_State* L, SoundSource* source)
{
    finishSource(L, source, SamplePlayer_isPlaying((SamplePlayer*)source) != 0);
}

void lua_handleLoopEvent(lua_State* L, SoundSource* source)
{
    if (lua_pushCachedObject(L, source) == LUA_TUSERDATA) lua_callObjectCallback(L, kSlotLoop, kSlotLoopArg);
    lua_pop(L, 1);
}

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
    obj = lua_absindex(L, obj);
    lua_pushvalue(L, value);
    lua_setiuservalue(L, obj, slot);
}

SoundChannel* lua_sourceChannel(lua_State* L, int obj)
{
    SoundChannel* channel = SoundLib_getDefaultChannel();
    lua_getiuservalue(L, obj, kSlotChannel);
    LuaProxyObject* c = (LuaProxyObject*)luaL_testudata(L, -1, kLuaChannelClass);
    if (c != nullptr && c->object != nullptr) channel = (SoundChannel*)c->object;
    lua_pop(L, 1);
    return channel;
}

int lua_startSource(lua_State* L, int obj, SoundSource* source)
{
    obj = lua_absindex(L, obj);
    lua_dropQueuedSoundEvents(source);
    if (!(source->flags & kSourceInChannel) && !SoundChannel_addSource(lua_sourceChannel(L, obj), source)) {
        lua_pushboolean(L, 0);
        const char* why = SoundLib_getError();
        lua_pushstring(L, why ? why : "couldn't add the source to its channel");
        return 0;
    }
    pushPlaying(L);
    lua_pushlightuserdata(L, source);
    lua_pushvalue(L, obj);
    lua_rawset(L, -3);
    lua_pop(L, 1);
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
    registerStaticClass(L, "vantorix.sound", kSoundFunctions, kSoundConstants);
    lua_registerSynthClasses(L);
    lua_registerInstrumentClass(L);
    lua_registerSignalClasses(L);
    lua_registerSampleClasses(L);
}

void lua_resetSoundAPI(void) { playingRef = LUA_NOREF; }

}  // extern "C"
