// vantorix.sound.channel, channelsource and signalvalue: the mixer's
// channels as Lua objects, a channel's output played as a source elsewhere,
// and its level meters as signals. A channel object in the mixer is
// retained, so it lives while it is mixed; the default channel's object is
// made at registration and owns nothing.
#include "foundation/allocator.h"
#include "foundation/sdk_version.h"
#include "luahost/lua_sound_internal.h"
#include "sound/SoundLib.h"

// Wraps mixer channels, their outputs and their level signals in Lua userdata and settles who owns
// each. Adding an ordinary source only notes the channel in the source's slot, and the start code
// reads it there later; a source that never ends joins at once. Effects and modulators handed to a
// channel are also kept in its user-value slots, so the collector cannot free them while the
// channel object lives. Channels made by scripts are freed by their finalizer, while the default
// channel and the level signals have the ownership bit cleared. The classes must be registered
// before the default channel's object is made.
const char* const kLuaSignalValueClass = "vantorix.sound.signalvalue";
const char* const kLuaChannelSourceClass = "vantorix.sound.channelsource";

namespace {

// Channel slots: the effect objects by address, the pan and volume
// modulators, the dry and wet level objects once asked for.
enum { kSlotEffects = 1, kSlotPanMod = 2, kSlotVolumeMod = 3, kSlotDry = 4, kSlotWet = 5, kChannelSlots = 5 };
// A signalvalue keeps its channel object; a channelsource its channel
// (slot 1, as every source).
enum { kSignalValueSlots = 1, kChannelSourceSlots = 1 };

// Registry reference of the default channel's object, valid for one Lua state. LUA_NOREF makes
// lua_pushDefaultChannelObject build a new object.
int defaultChannelRef = LUA_NOREF;

SoundChannel* checkChannel(lua_State* L, int index = 1)
{
    LuaProxyObject* p = (LuaProxyObject*)luaL_checkudata(L, index, kLuaChannelClass);
    // channelGC clears the pointer, so a userdata reached after its finalizer ran raises an
    // argument error here.
    if (p->object == nullptr) luaL_argerror(L, index, "the channel was freed");
    return (SoundChannel*)p->object;
}

// Pushes a channel object with its effect table.
LuaProxyObject* pushChannelObject(lua_State* L, SoundChannel* c)
{
    LuaProxyObject* p = lua_pushObject(L, c, kLuaChannelClass);
    lua_newtable(L);
    lua_setiuservalue(L, -2, kSlotEffects);
    return p;
}

int channelNew(lua_State* L)
{
    SoundChannel* c = (SoundChannel*)vx_malloc(sizeof(SoundChannel));
    if (c == nullptr) return luaL_error(L, "failed to allocate %d bytes", (int)sizeof(SoundChannel));
    SoundChannel_init(c);
    LuaProxyObject* p = pushChannelObject(L, c);
    // The extra retain stands for the mixer's use of the channel and is given back by
    // channelRemove. If the mixer does not take the channel, the script still gets the object, but
    // only its own references keep it alive.
    if (SoundLib_addChannel(c)) lua_retain(L, p);
    return 1;
}

int channelRemove(lua_State* L)
{
    SoundChannel* c = checkChannel(L);
    LuaProxyObject* p = (LuaProxyObject*)lua_touserdata(L, 1);
    // The release depends on the mixer really having held the channel, so a second remove() does
    // not release twice. The memory stays until channelGC runs.
    if (SoundLib_removeChannel(c) && LuaProxyObject_retainCount(p) > 0) lua_release(L, p);
    return 0;
}

int channelAddEffect(lua_State* L) { return lua_changeChannelEffect(L, 1); }
int channelRemoveEffect(lua_State* L) { return lua_changeChannelEffect(L, 0); }

bool isEndlessSource(lua_State* L, int index)
{
    return luaL_testudata(L, index, kLuaDelayLineTapClass) != nullptr ||
           luaL_testudata(L, index, kLuaChannelSourceClass) != nullptr;
}

// Returns true, or false when a source that never ends cannot join. For other sources true means
// that the channel was noted; they join when lua_prepareSource runs.
int channelAddSource(lua_State* L)
{
    SoundChannel* c = checkChannel(L);
    SoundSource* s = lua_checkSoundSource(L, 2);
    lua_settop(L, 2);
    if (isEndlessSource(L, 2)) {
        // Taps and channel outputs never finish: they join now and stay
        // anchored until removeSource.
        if (!SoundChannel_addSource(c, s)) {
            lua_pushboolean(L, 0);
            return 1;
        }
        lua_anchorPlayingSource(L, 2, s);
    }
    // Besides naming the channel for the next start, this reference keeps the channel object alive
    // as long as the source's object.
    lua_keepValue(L, 2, kSlotChannel, 1);
    lua_pushboolean(L, 1);
    return 1;
}

int channelRemoveSource(lua_State* L)
{
    SoundChannel* c = checkChannel(L);
    SoundSource* s = lua_checkSoundSource(L, 2);
    SoundChannel_removeSource(c, s);
    lua_forgetPlayingSource(L, s);
    // With the slot empty, lua_sourceChannel falls back to the default channel, so a later start
    // plays there.
    lua_pushnil(L);
    lua_setiuservalue(L, 2, kSlotChannel);
    return 0;
}

int channelSetPan(lua_State* L)
{
    SoundChannel_setPan(checkChannel(L), (float)luaL_checknumber(L, 2));
    return 0;
}

int channelSetVolume(lua_State* L)
{
    SoundChannel_setVolume(checkChannel(L), (float)luaL_checknumber(L, 2));
    return 0;
}

int channelGetVolume(lua_State* L)
{
    lua_pushnumber(L, SoundChannel_getVolume(checkChannel(L)));
    return 1;
}

int channelSetPanMod(lua_State* L)
{
    SoundChannel* c = checkChannel(L);
    SoundChannel_setPanModulator(c, lua_checkSoundSignal(L, 2));
    // Pads a missing argument with nil, so index 2 is valid and an absent signal overwrites the
    // one kept before.
    lua_settop(L, 2);
    lua_keepValue(L, 1, kSlotPanMod, 2);
    return 0;
}

int channelSetVolumeMod(lua_State* L)
{
    SoundChannel* c = checkChannel(L);
    SoundChannel_setVolumeModulator(c, lua_checkSoundSignal(L, 2));
    lua_settop(L, 2);
    lua_keepValue(L, 1, kSlotVolumeMod, 2);
    return 0;
}

// Makes the signal object on first request and keeps it in the given slot, so later calls return
// the same object.
int levelSignal(lua_State* L, int slot, VXSynthSignal* (*get)(SoundChannel*))
{
    SoundChannel* c = checkChannel(L);
    if (lua_getiuservalue(L, 1, slot) == LUA_TUSERDATA) return 1;
    lua_pop(L, 1);
    LuaProxyObject* p = lua_pushObject(L, get(c), kLuaSignalValueClass);
    // The signal comes from the channel, so the Lua object must not count as its owner.
    p->sizeAndOwnership &= ~(uint32_t)kLuaProxyOwned;
    // The signal object holds its channel, and the channel holds the signal in its slot. The
    // collector handles such a cycle, and neither is collected while a script can reach the other.
    lua_keepValue(L, -1, 1, 1);
    lua_pushvalue(L, -1);
    lua_setiuservalue(L, 1, slot);
    return 1;
}

int channelGetDryLevelSignal(lua_State* L) { return levelSignal(L, kSlotDry, SoundChannel_getDryLevelSignal); }
int channelGetWetLevelSignal(lua_State* L) { return levelSignal(L, kSlotWet, SoundChannel_getWetLevelSignal); }

int channelGetOutputAsSource(lua_State* L)
{
    SoundChannel* c = checkChannel(L);
    // Has to be read before the next call, which creates the output when there is none; afterwards
    // a new output could not be told from an old one.
    bool existed = c->output != nullptr;
    SoundSource* s = SoundChannel_getOutputAsSource(c);
    if (s == nullptr) return luaL_error(L, "failed to allocate %d bytes", (int)sizeof(ChannelOutputSource));
    // While the output's object is still cached, the same one is returned and no further reference
    // is taken.
    if (lua_pushCachedObject(L, s) == LUA_TUSERDATA) return 1;
    lua_pop(L, 1);
    // The engine hands out one caller's reference, when it makes the
    // source; every later Lua object takes a reference of its own.
    if (existed) SoundSource_retain(s);
    lua_pushObject(L, s, kLuaChannelSourceClass);
    lua_pushvalue(L, -1);
    lua_cacheObject(L, s);
    lua_pop(L, 1);
    return 1;
}

int channelGC(lua_State* L)
{
    // Unless lua_collectorFinalizes agrees, the call leaves the channel untouched.
    if (!lua_collectorFinalizes(L, channelGC)) return 0;
    LuaProxyObject* p = (LuaProxyObject*)lua_touserdata(L, 1);
    if (p != nullptr && LuaProxyObject_ownsObject(p) && p->object != nullptr) {
        SoundChannel* c = (SoundChannel*)p->object;
        // The state may close while the channel is mixed. Its effects are
        // not touched: they may have been collected in the same cycle.
        SoundLib_removeChannel(c);
        // The channel has left the mixer by now, so its contents can be torn down; vx_free then
        // returns the block that channelNew got from vx_malloc.
        SoundChannel_free(c);
        vx_free(c);
        p->object = nullptr;
    }
    return 0;
}

const luaL_Reg kChannelMethods[] = {
    {"new", channelNew, 0},
    {"remove", channelRemove, 0},
    {"addEffect", channelAddEffect, 0},
    {"removeEffect", channelRemoveEffect, 0},
    {"addSource", channelAddSource, 0},
    {"removeSource", channelRemoveSource, 0},
    {"setPan", channelSetPan, 0},
    {"setPanMod", channelSetPanMod, 0},
    {"setVolume", channelSetVolume, 0},
    {"getVolume", channelGetVolume, 0},
    {"setVolumeMod", channelSetVolumeMod, 0},
    {"getDryLevelSignal", channelGetDryLevelSignal, 20600},
    {"getWetLevelSignal", channelGetWetLevelSignal, 20600},
    {"getOutputAsSource", channelGetOutputAsSource, 30100},
    {"__gc", channelGC, 0},
    {nullptr, nullptr, 0},
};

// ---- channelsource ----

SoundSource* checkChannelSource(lua_State* L)
{
    LuaProxyObject* p = (LuaProxyObject*)luaL_checkudata(L, 1, kLuaChannelSourceClass);
    if (p->object == nullptr) luaL_argerror(L, 1, "the source was freed");
    return (SoundSource*)p->object;
}

int channelSourceSetVolume(lua_State* L) { return lua_setSourceVolume(L, checkChannelSource(L)); }
int channelSourceGetVolume(lua_State* L) { return lua_pushSourceVolume(L, checkChannelSource(L)); }

const luaL_Reg kChannelSourceMethods[] = {
    {"setVolume", channelSourceSetVolume, 0},
    {"getVolume", channelSourceGetVolume, 0},
    {"__gc", lua_collectSourceObject, 0},
    {nullptr, nullptr, 0},
};

// ---- signalvalue ----

int signalValueGetValue(lua_State* L)
{
    // Takes whatever lua_checkSoundSignal accepts, not just a signalvalue; a null result becomes a
    // type error.
    VXSynthSignal* s = lua_checkSoundSignal(L, 1);
    if (s == nullptr) return luaL_typeerror(L, 1, "signal type (lfo, envelope or controlsignal) or signal value");
    lua_pushnumber(L, s->value);
    return 1;
}

const luaL_Reg kSignalValueMethods[] = {
    {"getValue", signalValueGetValue, 20600},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" {

// Tries the source classes in turn and raises an argument error when none matches or the object
// was already freed. A class that is not registered simply does not match.
SoundSource* lua_checkSoundSource(lua_State* L, int index)
{
    const char* classes[] = {kLuaSynthClass,        kLuaSamplePlayerClass,  kLuaFilePlayerClass,
                             kLuaInstrumentClass,   kLuaDelayLineTapClass,  kLuaChannelSourceClass};
    for (const char* name : classes) {
        LuaProxyObject* p = (LuaProxyObject*)luaL_testudata(L, index, name);
        if (p == nullptr) continue;
        if (p->object == nullptr) break;
        // The object is stored as an untyped pointer, so the cast holds only for types that begin
        // with a SoundSource. A class added to the list must meet this too.
        return (SoundSource*)p->object;
    }
    luaL_argerror(L, index, "valid source type");
    return nullptr;
}

// Expects the channel object at index 1 and the effect at index 2. Both the channel's methods and
// the module's default-channel functions come through here.
int lua_changeChannelEffect(lua_State* L, int add)
{
    SoundChannel* c = checkChannel(L);
    SoundEffect* e = lua_checkSoundEffect(L, 2);
    if (add) SoundChannel_addEffect(c, e);
    else SoundChannel_removeEffect(c, e);
    lua_getiuservalue(L, 1, kSlotEffects);
    // Index 2 stores the effect object under its address; 0 stores nil there, which removes the
    // entry and lets the effect be collected.
    lua_keepEffect(L, -1, e, add ? 2 : 0);
    return 0;
}

// effectIndex must be absolute, because the key is pushed before it is read: -1 would copy the key
// instead of the effect. Keys are addresses, so adding an effect twice leaves one entry.
void lua_keepEffect(lua_State* L, int tableIndex, SoundEffect* effect, int effectIndex)
{
    tableIndex = lua_absindex(L, tableIndex);
    if (!lua_istable(L, tableIndex)) return;
    lua_pushlightuserdata(L, effect);
    if (effectIndex != 0) lua_pushvalue(L, effectIndex);
    else lua_pushnil(L);
    lua_rawset(L, tableIndex);
}

int lua_makeDefaultChannelObject(lua_State* L)
{
    LuaProxyObject* p = pushChannelObject(L, SoundLib_getDefaultChannel());
    // Without the ownership bit channelGC skips this object, so closing the Lua state does not
    // free the engine's default channel.
    p->sizeAndOwnership &= ~(uint32_t)kLuaProxyOwned;
    defaultChannelRef = luaL_ref(L, LUA_REGISTRYINDEX);
    return 0;
}

void lua_pushDefaultChannelObject(lua_State* L)
{
    if (defaultChannelRef == LUA_NOREF || lua_rawgeti(L, LUA_REGISTRYINDEX, defaultChannelRef) != LUA_TUSERDATA) {
        // Only a reference that was looked up has pushed a value; with LUA_NOREF the test stops
        // early and there is nothing to pop.
        if (defaultChannelRef != LUA_NOREF) lua_pop(L, 1);
        lua_makeDefaultChannelObject(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, defaultChannelRef);
    }
}

void lua_resetChannelState(void) { defaultChannelRef = LUA_NOREF; }

void lua_registerChannelClasses(lua_State* L)
{
    // The last argument is the number of user-value slots. A slot added to the enum must raise
    // kChannelSlots as well, since Lua does not store a value beyond an object's count.
    registerObjectClass(L, kLuaChannelClass, kChannelMethods, nullptr, kChannelSlots);
    if (vx_gameSDKVersion >= 30100)
        registerObjectClass(L, kLuaChannelSourceClass, kChannelSourceMethods, nullptr, kChannelSourceSlots);
    if (vx_gameSDKVersion >= 20600)
        registerObjectClass(L, kLuaSignalValueClass, kSignalValueMethods, nullptr, kSignalValueSlots);
}

}  // extern "C"
