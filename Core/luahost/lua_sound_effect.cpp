// The effect classes (twopolefilter, onepolefilter, bitcrusher, ringmod,
// delayline, overdrive) and delaylinetap, the source that reads a delay
// line. Each effect object keeps its modulator objects; a tap keeps its
// line. A collected effect leaves its channel first, and a collected line
// takes its taps out of the mixer, so the audio thread never reads freed
// memory.
#include <string.h>
#include <strings.h>

#include "foundation/allocator.h"
#include "luahost/lua_sound_internal.h"
#include "sound/DelayLine.h"
#include "sound/SoundEffects.h"
#include "sound/SoundLib.h"

// Exposes the engine's sound effects and delay line taps to Lua. A constructor allocates a zeroed
// engine struct, hands it to a userdata of its class and then initialises it; setters check the
// object at index 1 and forward a number, a flag or a signal to the engine. A signal used as a
// modulator is also stored in a slot of its effect or tap, so that Lua can't collect it while the
// engine holds the pointer. Collection goes through effectGC for effects and through the shared
// source finaliser for taps. The classes have to be registered before a constructor runs.
const char* const kLuaDelayLineTapClass = "vantorix.sound.delaylinetap";

namespace {

const char* const kTwoPole = "vantorix.sound.twopolefilter";
const char* const kOnePole = "vantorix.sound.onepolefilter";
const char* const kCrusher = "vantorix.sound.bitcrusher";
const char* const kRing = "vantorix.sound.ringmod";
const char* const kDelay = "vantorix.sound.delayline";
const char* const kOverdrive = "vantorix.sound.overdrive";
// lua_checkSoundEffect walks this list, so a new effect class must be added here or setMix,
// setMixMod and adding it to a channel would reject its objects. The tap class is left out because
// a tap is a source, not an effect.
const char* const kEffectClasses[] = {kTwoPole, kOnePole, kCrusher, kRing, kDelay, kOverdrive};

// Slot 1 of every effect: its mix modulator; slots 2 to 5 the class's own.
enum { kSlotMixMod = 1, kSlotMod2 = 2, kSlotMod3 = 3, kSlotMod4 = 4, kSlotMod5 = 5, kEffectSlots = 5 };
// Tap slots after the shared channel slot: the line object, the delay modulator.
enum { kSlotLine = 2, kSlotDelayMod = 3, kTapSlots = 3 };

// Raises for a wrong class, and also for an object whose finaliser has already cleared the
// pointer. The caller casts the result itself, so classname and the cast must name the same type;
// the compiler can't check that.
void* checkObject(lua_State* L, const char* classname)
{
    LuaProxyObject* p = (LuaProxyObject*)luaL_checkudata(L, 1, classname);
    if (p->object == nullptr) luaL_argerror(L, 1, "the effect was freed");
    return p->object;
}

// Checks a signal at index 2 and keeps its object in slot of the object at 1.
VXSynthSignal* keepSignal(lua_State* L, int slot)
{
    // The signal is checked before the slot is touched, so a bad argument raises and leaves the
    // former modulator in place.
    VXSynthSignal* s = lua_checkSoundSignal(L, 2);
    lua_settop(L, 2);
    lua_keepValue(L, 1, slot, 2);
    return s;
}

// Leaves the new userdata on top of the stack, which is why the constructors can end with a plain
// return of 1. From the push on, the struct belongs to that userdata, so an error raised later in
// a constructor leaks nothing: the finaliser frees it.
void* newEffect(lua_State* L, size_t size, const char* classname)
{
    void* e = vx_calloc(1, size);
    if (e == nullptr) luaL_error(L, "failed to allocate %d bytes", (int)size);
    lua_pushObject(L, e, classname);
    return e;
}

// Detaches, then frees with the class's own release (null: memory only).
int effectGC(lua_State* L, lua_CFunction self, void (*release)(void*))
{
    // self has to be the very function registered as __gc. That is why a class with its own
    // release needs a C function of its own, as delayGC is, rather than a shared one with a
    // parameter.
    if (!lua_collectorFinalizes(L, self)) return 0;
    LuaProxyObject* p = (LuaProxyObject*)lua_touserdata(L, 1);
    // A proxy that doesn't own its object must leave it alone, and a null object means that an
    // earlier call has done the work.
    if (p == nullptr || !LuaProxyObject_ownsObject(p) || p->object == nullptr) return 0;
    // This cast, like the one in lua_checkSoundEffect, needs each effect struct to begin with its
    // SoundEffect part.
    SoundEffect* e = (SoundEffect*)p->object;
    SoundLib_removeEffect(e);  // when attached
    // The class's release runs while the struct is still valid, as it needs the pointers stored in
    // it; only then is the struct itself freed.
    if (release != nullptr) release(e);
    vx_free(e);
    // The cleared pointer turns a second finaliser call into a no-op and makes later method calls
    // raise instead of using freed memory.
    p->object = nullptr;
    return 0;
}

// One function serves all six effect classes, since lua_checkSoundEffect accepts any of them.
int effectSetMix(lua_State* L)
{
    SoundEffect_setMix(lua_checkSoundEffect(L, 1), (float)luaL_checknumber(L, 2));
    return 0;
}

int effectSetMixMod(lua_State* L)
{
    SoundEffect* e = lua_checkSoundEffect(L, 1);
    SoundEffect_setMixModulator(e, keepSignal(L, kSlotMixMod));
    return 0;
}

// Defines a method that takes one number. Both checks raise before the engine is called, so a bad
// call changes nothing. C++ doesn't fix the order in which the two arguments are evaluated, so a
// call wrong in both may report either error.
#define NUMBER_SETTER(name, type, classname, call)                                 \
    int name(lua_State* L)                                                         \
    {                                                                              \
        call((type*)checkObject(L, classname), (float)luaL_checknumber(L, 2));     \
        return 0;                                                                  \
    }
// Defines a method that takes one signal. Within a class each modulator needs its own slot: if
// frequency and resonance shared one, setting the second would drop the reference that keeps the
// first alive.
#define SIGNAL_SETTER(name, type, classname, slot, call)                           \
    int name(lua_State* L)                                                         \
    {                                                                              \
        type* e = (type*)checkObject(L, classname);                                \
        call(e, keepSignal(L, slot));                                              \
        return 0;                                                                  \
    }

// ---- twopolefilter ----

int filterTypeFromName(lua_State* L, const char* name)
{
    // Several spellings share a number, and case is ignored: "LowPass" and "lopass" both give 0,
    // "HiShelf" gives 6.
    static const struct {
        const char* name;
        int type;
    } kNames[] = {{"lowpass", 0}, {"lopass", 0},   {"highpass", 1}, {"hipass", 1},    {"bandpass", 2},
                  {"notch", 3},   {"peq", 4},      {"lowshelf", 5}, {"loshelf", 5},   {"highshelf", 6},
                  {"hishelf", 6}};
    for (const auto& n : kNames)
        if (strcasecmp(name, n.name) == 0) return n.type;
    // luaL_error doesn't return; the return statement only satisfies the compiler.
    return luaL_error(L, "unknown filter type: %s", name);
}

void setFilterType(lua_State* L, TwoPoleFilter* f, int index)
{
    // lua_isinteger doesn't convert, so the kind of value decides: 2 is passed on as a type
    // number, the string "2" is looked up as a name and raises, and the float 2.0 ends in the
    // argument error.
    if (lua_isinteger(L, index)) TwoPoleFilter_setType(f, (int)lua_tointeger(L, index));
    else if (lua_type(L, index) == LUA_TSTRING) TwoPoleFilter_setType(f, filterTypeFromName(L, lua_tostring(L, index)));
    else luaL_argerror(L, index, "expected a valid filter type");
}

int twoPoleNew(lua_State* L)
{
    // Pads a missing argument with nil, so index 1 is the type and the new object always lands at
    // index 2.
    lua_settop(L, 1);
    TwoPoleFilter* f = (TwoPoleFilter*)newEffect(L, sizeof(TwoPoleFilter), kTwoPole);
    TwoPoleFilter_init(f);
    // The type is set after the init call so that init can't overwrite it. A bad type raises here,
    // and the unfinished filter is left to the collector.
    if (!lua_isnil(L, 1)) setFilterType(L, f, 1);
    return 1;
}

int twoPoleSetType(lua_State* L)
{
    setFilterType(L, (TwoPoleFilter*)checkObject(L, kTwoPole), 2);
    return 0;
}

NUMBER_SETTER(twoPoleSetFrequency, TwoPoleFilter, kTwoPole, TwoPoleFilter_setFrequency)
NUMBER_SETTER(twoPoleSetResonance, TwoPoleFilter, kTwoPole, TwoPoleFilter_setResonance)
NUMBER_SETTER(twoPoleSetGain, TwoPoleFilter, kTwoPole, TwoPoleFilter_setGain)
SIGNAL_SETTER(twoPoleSetFrequencyMod, TwoPoleFilter, kTwoPole, kSlotMod2, TwoPoleFilter_setFrequencyModulator)
SIGNAL_SETTER(twoPoleSetResonanceMod, TwoPoleFilter, kTwoPole, kSlotMod3, TwoPoleFilter_setResonanceModulator)

int plainEffectGC(lua_State* L) { return effectGC(L, plainEffectGC, nullptr); }

// The all-null entry ends the table. The five classes without a release step share plainEffectGC;
// only the delay line needs its own.
const luaL_Reg kTwoPoleMethods[] = {
    {"new", twoPoleNew, 0},
    {"setType", twoPoleSetType, 0},
    {"setFrequency", twoPoleSetFrequency, 0},
    {"setResonance", twoPoleSetResonance, 0},
    {"setGain", twoPoleSetGain, 0},
    {"setFrequencyMod", twoPoleSetFrequencyMod, 0},
    {"setResonanceMod", twoPoleSetResonanceMod, 0},
    {"setMix", effectSetMix, 0},
    {"setMixMod", effectSetMixMod, 0},
    {"__gc", plainEffectGC, 0},
    {nullptr, nullptr, 0},
};

// ---- onepolefilter ----

int onePoleNew(lua_State* L)
{
    OnePoleFilter_init((OnePoleFilter*)newEffect(L, sizeof(OnePoleFilter), kOnePole));
    return 1;
}

NUMBER_SETTER(onePoleSetParameter, OnePoleFilter, kOnePole, OnePoleFilter_setParameter)
SIGNAL_SETTER(onePoleSetParameterMod, OnePoleFilter, kOnePole, kSlotMod2, OnePoleFilter_setParameterModulator)

const luaL_Reg kOnePoleMethods[] = {
    {"new", onePoleNew, 0},
    {"setParameter", onePoleSetParameter, 0},
    {"setParameterMod", onePoleSetParameterMod, 0},
    {"setMix", effectSetMix, 0},
    {"setMixMod", effectSetMixMod, 0},
    {"__gc", plainEffectGC, 0},
    {nullptr, nullptr, 0},
};

// ---- bitcrusher ----

int crusherNew(lua_State* L)
{
    BitCrusher_init((BitCrusher*)newEffect(L, sizeof(BitCrusher), kCrusher));
    return 1;
}

// The crusher is the class that fills every slot: its four modulators take 2 to 5 beside the mix
// modulator in 1. A further one would need a higher kEffectSlots.
NUMBER_SETTER(crusherSetAmount, BitCrusher, kCrusher, BitCrusher_setAmount)
NUMBER_SETTER(crusherSetUndersampling, BitCrusher, kCrusher, BitCrusher_setUndersampling)
NUMBER_SETTER(crusherSetDepth, BitCrusher, kCrusher, BitCrusher_setDepth)
NUMBER_SETTER(crusherSetDownsampling, BitCrusher, kCrusher, BitCrusher_setDownsampling)
SIGNAL_SETTER(crusherSetAmountMod, BitCrusher, kCrusher, kSlotMod2, BitCrusher_setAmountModulator)
SIGNAL_SETTER(crusherSetUndersamplingMod, BitCrusher, kCrusher, kSlotMod3, BitCrusher_setUndersamplingModulator)
SIGNAL_SETTER(crusherSetDepthMod, BitCrusher, kCrusher, kSlotMod4, BitCrusher_setDepthModulator)
SIGNAL_SETTER(crusherSetDownsamplingMod, BitCrusher, kCrusher, kSlotMod5, BitCrusher_setDownsamplingModulator)

int crusherSetExponential(lua_State* L)
{
    // Lua truth applies: nil, false or a missing argument switches it off, and anything else, even
    // 0, switches it on.
    BitCrusher_setExponential((BitCrusher*)checkObject(L, kCrusher), (uint8_t)lua_toboolean(L, 2));
    return 0;
}

const luaL_Reg kCrusherMethods[] = {
    {"new", crusherNew, 0},
    {"setAmount", crusherSetAmount, 0},
    {"setUndersampling", crusherSetUndersampling, 0},
    {"setAmountMod", crusherSetAmountMod, 0},
    {"setUndersamplingMod", crusherSetUndersamplingMod, 0},
    {"setExponential", crusherSetExponential, 30100},
    {"setDepth", crusherSetDepth, 30100},
    {"setDownsampling", crusherSetDownsampling, 30100},
    {"setDepthMod", crusherSetDepthMod, 30100},
    {"setDownsamplingMod", crusherSetDownsamplingMod, 30100},
    {"setMix", effectSetMix, 0},
    {"setMixMod", effectSetMixMod, 0},
    {"__gc", plainEffectGC, 0},
    {nullptr, nullptr, 0},
};

// ---- ringmod ----

int ringNew(lua_State* L)
{
    RingModulator_init((RingModulator*)newEffect(L, sizeof(RingModulator), kRing));
    return 1;
}

NUMBER_SETTER(ringSetFrequency, RingModulator, kRing, RingModulator_setFrequency)
SIGNAL_SETTER(ringSetFrequencyMod, RingModulator, kRing, kSlotMod2, RingModulator_setFrequencyModulator)

const luaL_Reg kRingMethods[] = {
    {"new", ringNew, 0},
    {"setFrequency", ringSetFrequency, 0},
    {"setFrequencyMod", ringSetFrequencyMod, 0},
    {"setMix", effectSetMix, 0},
    {"setMixMod", effectSetMixMod, 0},
    {"__gc", plainEffectGC, 0},
    {nullptr, nullptr, 0},
};

// ---- overdrive ----

int overdriveNew(lua_State* L)
{
    Overdrive_init((Overdrive*)newEffect(L, sizeof(Overdrive), kOverdrive));
    return 1;
}

NUMBER_SETTER(overdriveSetGain, Overdrive, kOverdrive, Overdrive_setGain)
NUMBER_SETTER(overdriveSetLimit, Overdrive, kOverdrive, Overdrive_setLimit)
NUMBER_SETTER(overdriveSetOffset, Overdrive, kOverdrive, Overdrive_setOffset)
SIGNAL_SETTER(overdriveSetLimitMod, Overdrive, kOverdrive, kSlotMod2, Overdrive_setLimitModulator)
SIGNAL_SETTER(overdriveSetOffsetMod, Overdrive, kOverdrive, kSlotMod3, Overdrive_setOffsetModulator)

const luaL_Reg kOverdriveMethods[] = {
    {"new", overdriveNew, 0},
    {"setGain", overdriveSetGain, 0},
    {"setLimit", overdriveSetLimit, 0},
    {"setOffset", overdriveSetOffset, 0},
    {"setLimitMod", overdriveSetLimitMod, 0},
    {"setOffsetMod", overdriveSetOffsetMod, 0},
    {"setMix", effectSetMix, 0},
    {"setMixMod", effectSetMixMod, 0},
    {"__gc", plainEffectGC, 0},
    {nullptr, nullptr, 0},
};

// ---- delayline and delaylinetap ----

int delayFrames(lua_State* L, DelayLine* line, int index)
{
    // Converts a delay to frames and checks it against the line. A delay equal to the length is
    // accepted: on a line of 1000 frames, 1000 passes and 1001 raises.
    int frames = lua_soundFrames(luaL_checknumber(L, index));
    if (frames > line->length) luaL_error(L, "tap delay can't be greater than delay line length");
    return frames;
}

int delayNew(lua_State* L)
{
    int frames = lua_soundFrames(luaL_checknumber(L, 1));
    // Tested before anything is allocated, since the frame count sizes the buffer.
    if (frames < 0) return luaL_argerror(L, 1, "length must not be negative");
    DelayLine* line = (DelayLine*)newEffect(L, sizeof(DelayLine), kDelay);
    // A failed init counts as an error only if memory was really wanted, so a line of length 0 is
    // still returned. The size in the message is two 32-bit values a frame: 100 frames give 800
    // bytes.
    if (!DelayLine_init(line, frames, 1) && frames > 0)
        return luaL_error(L, "failed to allocate %d bytes", (int)(frames * 2 * sizeof(int32_t)));
    return 1;
}

int delayAddTap(lua_State* L)
{
    DelayLine* line = (DelayLine*)checkObject(L, kDelay);
    // May raise, so it comes before the allocation; at this point there is no tap yet that could
    // leak.
    int frames = delayFrames(L, line, 2);
    DelayLineTap* tap = (DelayLineTap*)vx_calloc(1, sizeof(DelayLineTap));
    if (tap == nullptr) return luaL_error(L, "failed to allocate %d bytes", (int)sizeof(DelayLineTap));
    DelayLine_addTap(tap, line, frames);
    lua_pushObject(L, tap, kLuaDelayLineTapClass);
    // Index 1 is the line and -1 the tap just pushed. The slot keeps the line alive as long as the
    // tap, whose line pointer tapSetDelay reads without a check.
    lua_keepValue(L, -1, kSlotLine, 1);
    return 1;
}

NUMBER_SETTER(delaySetFeedback, DelayLine, kDelay, DelayLine_setFeedback)

// The taps of a line that is about to go leave every channel (they would
// read its buffers on the audio thread).
void detachTaps(DelayLine* line)
{
    // Each pass removes at most one tap and then starts over, because a removal changes the list
    // being walked. A line with two taps in channels takes three passes, the last of which finds
    // nothing and returns.
    for (;;) {
        SoundSource* found = nullptr;
        // The lock is held from the search to the removal, so the source found can't leave its
        // list in between.
        SoundLib_lock();
        for (SoundChannel* c = SoundLib_getDefaultChannel(); c != nullptr && found == nullptr; c = c->next)
            for (SoundSource* s = c->sources; s != nullptr; s = s->next)
                if (s->render == DelayLineTap_render && ((DelayLineTap*)s)->line == line) {
                    found = s;
                    break;
                }
        if (found != nullptr) SoundLib_removeSource(found);
        SoundLib_unlock();
        if (found == nullptr) return;
    }
}

// Runs from effectGC after the line has left its channel as an effect. The taps have to go before
// DelayLine_free, as they read the buffers it releases.
void releaseLine(void* line)
{
    detachTaps((DelayLine*)line);
    DelayLine_free((DelayLine*)line);
}

int delayGC(lua_State* L) { return effectGC(L, delayGC, releaseLine); }

const luaL_Reg kDelayMethods[] = {
    {"_initobj", lua_cacheSoundObject, 0},
    {"new", delayNew, 0},
    {"addTap", delayAddTap, 0},
    {"setFeedback", delaySetFeedback, 0},
    {"setMix", effectSetMix, 0},
    {"setMixMod", effectSetMixMod, 0},
    {"__gc", delayGC, 0},
    {nullptr, nullptr, 0},
};

// Shares checkObject with the effects, so a freed tap is also reported as a freed effect.
DelayLineTap* checkTap(lua_State* L)
{
    return (DelayLineTap*)checkObject(L, kLuaDelayLineTapClass);
}

int tapSetDelay(lua_State* L)
{
    DelayLineTap* tap = checkTap(L);
    // The limit is checked again here, because addTap only tested the first delay.
    DelayLineTap_setDelay(tap, delayFrames(L, tap->line, 2));
    return 0;
}

int tapSetDelayMod(lua_State* L)
{
    DelayLineTap* tap = checkTap(L);
    DelayLineTap_setDelayModulator(tap, keepSignal(L, kSlotDelayMod));
    return 0;
}

int tapSetFlipChannels(lua_State* L)
{
    // A missing argument reads as false and so turns flipping off.
    DelayLineTap_setChannelsFlipped(checkTap(L), lua_toboolean(L, 2));
    return 0;
}

// Volume belongs to the source part of the tap, so the helpers shared with other sources do the
// work.
int tapSetVolume(lua_State* L) { return lua_setSourceVolume(L, &checkTap(L)->source); }
int tapGetVolume(lua_State* L) { return lua_pushSourceVolume(L, &checkTap(L)->source); }

// A tap is finalised as a source, not by effectGC, which would treat it as an effect.
const luaL_Reg kTapMethods[] = {
    {"_initobj", lua_cacheSoundObject, 0},
    {"setDelay", tapSetDelay, 0},
    {"setDelayMod", tapSetDelayMod, 0},
    {"setFlipChannels", tapSetFlipChannels, 0},
    {"setVolume", tapSetVolume, 0},
    {"getVolume", tapGetVolume, 0},
    {"__gc", lua_collectSourceObject, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" {

SoundEffect* lua_checkSoundEffect(lua_State* L, int index)
{
    // luaL_testudata gives null instead of raising, so one class after another can be tried. A
    // freed effect has the right class but a null object; it falls through to the same error as a
    // foreign value.
    for (const char* name : kEffectClasses) {
        LuaProxyObject* p = (LuaProxyObject*)luaL_testudata(L, index, name);
        if (p != nullptr && p->object != nullptr) return (SoundEffect*)p->object;
    }
    luaL_error(L, "argument to add/removeEffect must be a vantorix.sound.effect object");
    return nullptr;
}

// Every effect class gets the full slot count, even if it uses fewer, so the slot numbers mean the
// same throughout. The tap has its own count, because its slots follow the source layout.
void lua_registerEffectClasses(lua_State* L)
{
    registerObjectClass(L, kOnePole, kOnePoleMethods, nullptr, kEffectSlots);
    registerObjectClass(L, kTwoPole, kTwoPoleMethods, nullptr, kEffectSlots);
    registerObjectClass(L, kCrusher, kCrusherMethods, nullptr, kEffectSlots);
    registerObjectClass(L, kRing, kRingMethods, nullptr, kEffectSlots);
    registerObjectClass(L, kDelay, kDelayMethods, nullptr, kEffectSlots);
    registerObjectClass(L, kLuaDelayLineTapClass, kTapMethods, nullptr, kTapSlots);
    registerObjectClass(L, kOverdrive, kOverdriveMethods, nullptr, kEffectSlots);
}

}  // extern "C"
