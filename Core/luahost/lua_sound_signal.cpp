// vantorix.sound.signal, lfo, envelope and controlsignal: the modulators a
// game builds and attaches to synths and players. Attaching stores the
// signal object in the receiver's user values, so a modulator lives while
// anything that renders with it does.
#include <string.h>

#include "foundation/allocator.h"
#include "luahost/lua_args.h"
#include "luahost/lua_sound_internal.h"
#include "sound/VXSynthEnvelope.h"
#include "sound/VXSynthLFO.h"
#include "sound/VXSynthSignal.h"

// Exposes LFOs, envelopes and control signals to Lua as three userdata classes, plus a static
// table of functions that work on any of them. A constructor allocates and initializes an engine
// record and wraps it in a proxy; methods unwrap argument 1 and call the engine, and the finalizer
// takes the record off the global list before giving it up. The shared functions treat each record
// as a plain signal, so the signal part has to stay at the start of all three. The exported
// helpers at the end do argument checks that other bindings share.
const char* const kLuaLFOClass = "vantorix.sound.lfo";
const char* const kLuaEnvelopeClass = "vantorix.sound.envelope";
const char* const kLuaControlSignalClass = "vantorix.sound.controlsignal";

namespace {

// Tries the three classes in turn and returns null for anything else without raising, so each
// caller chooses its own error.
LuaProxyObject* testSignalObject(lua_State* L, int index)
{
    for (const char* name : {kLuaLFOClass, kLuaEnvelopeClass, kLuaControlSignalClass})
        if (LuaProxyObject* p = (LuaProxyObject*)luaL_testudata(L, index, name)) return p;
    return nullptr;
}

// Accepts only the three modulator classes. Signal values, which lua_checkSoundSignal also takes,
// are refused here because the callers change settings of the signal.
VXSynthSignal* checkPlainSignal(lua_State* L, int index)
{
    LuaProxyObject* p = testSignalObject(L, index);
    if (p == nullptr || p->object == nullptr) luaL_typeerror(L, index, "signal type (lfo, envelope or controlsignal)");
    return (VXSynthSignal*)p->object;
}

int signalGetValue(lua_State* L)
{
    // Null comes back for nil, booleans and numbers, so it has to be tested before the read. The
    // value is the one stored in the signal; reading does not advance it.
    VXSynthSignal* s = lua_checkSoundSignal(L, 1);
    if (s == nullptr) return luaL_typeerror(L, 1, "signal type (lfo, envelope or controlsignal) or signal value");
    lua_pushnumber(L, s->value);
    return 1;
}

int signalSetScale(lua_State* L)
{
    VXSynthSignal_setScale(checkPlainSignal(L, 1), (float)luaL_checknumber(L, 2));
    return 0;
}

int signalSetOffset(lua_State* L)
{
    VXSynthSignal_setOffset(checkPlainSignal(L, 1), (float)luaL_checknumber(L, 2));
    return 0;
}

int signalSetGlobal(lua_State* L)
{
    // A missing argument counts as false and turns the global setting off.
    VXSynthSignal_setGlobal(checkPlainSignal(L, 1), lua_toboolean(L, 2));
    return 0;
}

int signalSetRetrigger(lua_State* L)
{
    VXSynthSignal_setRetrigger(checkPlainSignal(L, 1), lua_toboolean(L, 2));
    return 0;
}

// Takes a signal off the global list before its memory goes: the mixer
// steps every global signal each block.
void unlink(VXSynthSignal* s)
{
    // Signals that were never made global skip the engine call.
    if (s->flags & kSignalGlobal) VXSynthSignal_setGlobal(s, 0);
}

// ---- lfo ----

VXSynthLFO* checkLFO(lua_State* L)
{
    return (VXSynthLFO*)((LuaProxyObject*)luaL_checkudata(L, 1, kLuaLFOClass))->object;
}

int lfoNew(lua_State* L)
{
    VXSynthLFO* l = (VXSynthLFO*)vx_malloc(sizeof(VXSynthLFO));
    if (l == nullptr) return luaL_error(L, "failed to allocate %d bytes", (int)sizeof(VXSynthLFO));
    VXSynthLFO_init(l);
    // The proxy takes the record before the type is set, so from here the collector is responsible
    // for freeing it.
    lua_pushObject(L, l, kLuaLFOClass);
    // Only a true integer sets the type. A float such as 2.0, a string or nothing at all leaves
    // the initial type without an error; with no arguments index 1 is the new object, which is not
    // an integer.
    if (lua_isinteger(L, 1)) VXSynthLFO_setType(l, (int)lua_tointeger(L, 1));
    return 1;
}

// Generates the LFO setters that take one required number, so a wrong argument raises before the
// engine is called.
#define LFO_SETTER(name, call)                                  \
    int name(lua_State* L)                                      \
    {                                                           \
        call(checkLFO(L), (float)luaL_checknumber(L, 2));       \
        return 0;                                               \
    }
LFO_SETTER(lfoSetCenter, VXSynthLFO_setCenter)
LFO_SETTER(lfoSetDepth, VXSynthLFO_setDepth)
LFO_SETTER(lfoSetRate, VXSynthLFO_setRate)
LFO_SETTER(lfoSetPhase, VXSynthLFO_setPhase)
LFO_SETTER(lfoSetStartPhase, VXSynthLFO_setStartPhase)
#undef LFO_SETTER

int lfoSetType(lua_State* L)
{
    // Stricter than the constructor: anything without an integer value raises, while 2.0 is
    // accepted as 2.
    VXSynthLFO_setType(checkLFO(L), (int)luaL_checkinteger(L, 2));
    return 0;
}

int lfoSetDelay(lua_State* L)
{
    VXSynthLFO_setDelay(checkLFO(L), (float)luaL_checknumber(L, 2), (float)luaL_checknumber(L, 3));
    return 0;
}

int lfoSetArpeggio(lua_State* L)
{
    VXSynthLFO* l = checkLFO(L);
    int n = lua_gettop(L) - 1;
    // The buffer is a Lua userdata so that the collector reclaims it if a later argument raises.
    // It sits above the arguments and leaves their indexes alone: setArpeggio(0, 4, 7) has n = 3,
    // reads arguments 2 to 4 and keeps the buffer at 5. With no steps the engine gets a count of 0
    // and a null pointer.
    float* steps = n > 0 ? (float*)lua_newuserdatauv(L, sizeof(float) * (size_t)n, 0) : nullptr;
    for (int i = 0; i < n; ++i) steps[i] = (float)luaL_checknumber(L, i + 2);
    VXSynthLFO_setArpeggiation(l, n, steps);
    return 0;
}

int lfoSetRandomSeed(lua_State* L)
{
    // The fraction is dropped and the remainder taken, so 70000 gives seed 4464.
    VXSynthLFO_setRandomSeed(checkLFO(L), (uint32_t)((int64_t)luaL_checknumber(L, 2) % 65536));
    return 0;
}

int lfoGC(lua_State* L)
{
    if (!lua_collectorFinalizes(L, lfoGC)) return 0;
    LuaProxyObject* p = (LuaProxyObject*)lua_touserdata(L, 1);
    if (p != nullptr && LuaProxyObject_ownsObject(p) && p->object != nullptr) {
        // The order matters: off the global list first, then what the LFO itself holds, then the
        // record. A mixer step over a freed record would read dead memory.
        unlink((VXSynthSignal*)p->object);
        VXSynthLFO_free((VXSynthLFO*)p->object);
        vx_free(p->object);
        p->object = nullptr;
    }
    return 0;
}

// setOffset and setCenter share one function, as do setScale and setDepth, so on an LFO object
// these names change centre and depth rather than calling the plain signal setters.
const luaL_Reg kLFOMethods[] = {
    {"new", lfoNew, 0},
    {"setType", lfoSetType, 0},
    {"setGlobal", signalSetGlobal, 0},
    {"setCenter", lfoSetCenter, 0},
    {"setOffset", lfoSetCenter, 30002},
    {"setDepth", lfoSetDepth, 0},
    {"setScale", lfoSetDepth, 30002},
    {"setRate", lfoSetRate, 0},
    {"setPhase", lfoSetPhase, 0},
    {"setStartPhase", lfoSetStartPhase, 20100},
    {"setDelay", lfoSetDelay, 0},
    {"setArpeggio", lfoSetArpeggio, 0},
    {"setRetrigger", signalSetRetrigger, 0},
    {"getValue", signalGetValue, 20600},
    {"setRandomSeed", lfoSetRandomSeed, 30100},
    {"__gc", lfoGC, 0},
    {nullptr, nullptr, 0},
};

// ---- envelope ----

VXSynthEnvelope* checkEnvelope(lua_State* L)
{
    return (VXSynthEnvelope*)((LuaProxyObject*)luaL_checkudata(L, 1, kLuaEnvelopeClass))->object;
}

int envelopeNew(lua_State* L)
{
    // Arguments first: a bad one raises an error, which must not leave the record behind.
    float attack = (float)luaL_optnumber(L, 1, 0), decay = (float)luaL_optnumber(L, 2, 0);
    // With no arguments attack, decay and release are 0 and sustain is 1, so the envelope holds at
    // full level.
    float sustain = (float)luaL_optnumber(L, 3, 1), release = (float)luaL_optnumber(L, 4, 0);
    VXSynthEnvelope* e = (VXSynthEnvelope*)vx_malloc(sizeof(VXSynthEnvelope));
    if (e == nullptr) return luaL_error(L, "failed to allocate %d bytes", (int)sizeof(VXSynthEnvelope));
    VXSynthEnvelope_init(e, attack, decay, sustain, release);
    lua_pushObject(L, e, kLuaEnvelopeClass);
    return 1;
}

// Generates the envelope setters that take one required number, in the same way as the LFO ones.
#define ENV_SETTER(name, call)                                     \
    int name(lua_State* L)                                         \
    {                                                              \
        call(checkEnvelope(L), (float)luaL_checknumber(L, 2));     \
        return 0;                                                  \
    }
ENV_SETTER(envelopeSetAttack, VXSynthEnvelope_setAttack)
ENV_SETTER(envelopeSetDecay, VXSynthEnvelope_setDecay)
ENV_SETTER(envelopeSetSustain, VXSynthEnvelope_setSustain)
ENV_SETTER(envelopeSetRelease, VXSynthEnvelope_setRelease)
ENV_SETTER(envelopeSetCurvature, VXSynthEnvelope_setCurvature)
ENV_SETTER(envelopeSetVelocitySensitivity, VXSynthEnvelope_setVelocitySensitivity)
#undef ENV_SETTER

int envelopeSetRateScaling(lua_State* L)
{
    VXSynthEnvelope* e = checkEnvelope(L);
    float amount = (float)luaL_checknumber(L, 2);
    // This note range applies unless both ends are given; a single one is ignored. Ends that are
    // given go through lua_checkNote, so they take whatever note forms addNote takes.
    float start = 36, end = 84;
    if (!lua_isnoneornil(L, 3) && !lua_isnoneornil(L, 4)) {
        start = (float)lua_checkNote(L, 3);
        end = (float)lua_checkNote(L, 4);
    }
    VXSynthEnvelope_setRateScaling(e, amount, start, end);
    return 0;
}

int envelopeSetLegato(lua_State* L)
{
    VXSynthEnvelope_setLegato(checkEnvelope(L), lua_toboolean(L, 2));
    return 0;
}

int envelopeTrigger(lua_State* L)
{
    // A missing length is passed as -1, which keeps it distinct from an explicit 0.
    VXSynthEnvelope_trigger(checkEnvelope(L), (float)luaL_checknumber(L, 2), (float)luaL_optnumber(L, 3, -1));
    return 0;
}

int envelopeGC(lua_State* L)
{
    if (!lua_collectorFinalizes(L, envelopeGC)) return 0;
    LuaProxyObject* p = (LuaProxyObject*)lua_touserdata(L, 1);
    if (p != nullptr && LuaProxyObject_ownsObject(p) && p->object != nullptr) {
        // Unlinked while the record is still valid. Unlike an LFO, an envelope has no free call of
        // its own here, so only the record's memory is returned.
        unlink((VXSynthSignal*)p->object);
        vx_free(p->object);
        p->object = nullptr;
    }
    return 0;
}

const luaL_Reg kEnvelopeMethods[] = {
    {"new", envelopeNew, 0},
    {"setAttack", envelopeSetAttack, 0},
    {"setDecay", envelopeSetDecay, 0},
    {"setSustain", envelopeSetSustain, 0},
    {"setRelease", envelopeSetRelease, 0},
    {"setCurvature", envelopeSetCurvature, 11300},
    {"setVelocitySensitivity", envelopeSetVelocitySensitivity, 11300},
    {"setRateScaling", envelopeSetRateScaling, 11300},
    {"setLegato", envelopeSetLegato, 0},
    {"setRetrigger", signalSetRetrigger, 0},
    {"setGlobal", signalSetGlobal, 0},
    {"trigger", envelopeTrigger, 0},
    {"setScale", signalSetScale, 0},
    {"setOffset", signalSetOffset, 0},
    {"getValue", signalGetValue, 20600},
    {"__gc", envelopeGC, 0},
    {nullptr, nullptr, 0},
};

// ---- controlsignal ----

ControlSignal* checkControl(lua_State* L)
{
    return (ControlSignal*)((LuaProxyObject*)luaL_checkudata(L, 1, kLuaControlSignalClass))->object;
}

int controlNew(lua_State* L)
{
    int controller = (int)luaL_optinteger(L, 1, 0);  // before the record: an error must not leak it
    ControlSignal* c = (ControlSignal*)vx_malloc(sizeof(ControlSignal));
    if (c == nullptr) return luaL_error(L, "failed to allocate %d bytes", (int)sizeof(ControlSignal));
    ControlSignal_init(c, controller);
    lua_pushObject(L, c, kLuaControlSignalClass);
    return 1;
}

void addEventFromTable(lua_State* L, ControlSignal* c, int table)
{
    // The field reads below push values, which would shift a relative index such as -1.
    table = lua_absindex(L, table);
    double step = lua_requiredNumberField(L, table, "step");
    double value = lua_requiredNumberField(L, table, "value");
    lua_getfield(L, table, "interpolate");
    int interpolate = lua_toboolean(L, -1);
    lua_pop(L, 1);
    // The fraction is dropped before subtracting, so step 4.6 becomes 4 and then engine step 3. A
    // missing interpolate field is false. All fields are read first, so a bad table adds no event.
    ControlSignal_addEvent(c, (int)step - 1, interpolate, (float)value);
}

int controlAddEvent(lua_State* L)
{
    ControlSignal* c = checkControl(L);
    // In the positional form the script gives step, value, interpolate, while the engine takes
    // interpolate before the value, hence the swapped argument indexes.
    if (lua_istable(L, 2)) addEventFromTable(L, c, 2);
    else
        ControlSignal_addEvent(c, lua_checkIndexArg(L, 2), lua_toboolean(L, 4), (float)luaL_checknumber(L, 3));
    return 0;
}

int controlClearEvents(lua_State* L)
{
    ControlSignal_clearEvents(checkControl(L));
    return 0;
}

int controlGetControllerType(lua_State* L)
{
    lua_pushinteger(L, checkControl(L)->controller);
    return 1;
}

int controlSetControllerType(lua_State* L)
{
    // Stored as 8 bits, so only 0 to 255 are kept unchanged.
    checkControl(L)->controller = (uint8_t)luaL_checkinteger(L, 2);
    return 0;
}

int controlIndex(lua_State* L)
{
    // Methods are looked up first; only a key not found there is compared with "events". Any other
    // key returns nothing, which Lua sees as nil.
    if (lua_indexFromMetatable(L)) return 1;
    const char* key = lua_tostring(L, 2);
    if (key == nullptr || strcmp(key, "events") != 0) return 0;
    ControlSignal* c = checkControl(L);
    // A fresh table is built on each read, so editing it does not change the signal until it is
    // assigned back to events.
    lua_createtable(L, c->count, 0);
    for (int i = 0; i < c->count; ++i) {
        lua_createtable(L, 0, 3);
        // The top bit of the stored step is the interpolate flag and the low 31 bits are the step:
        // 0x80000003 reads as step 4 with interpolate true.
        lua_pushinteger(L, (lua_Integer)(c->events[i].step & 0x7FFFFFFF) + 1);
        lua_setfield(L, -2, "step");
        lua_pushnumber(L, c->events[i].value);
        lua_setfield(L, -2, "value");
        lua_pushboolean(L, (c->events[i].step >> 31) != 0);
        lua_setfield(L, -2, "interpolate");
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

int controlNewIndex(lua_State* L)
{
    ControlSignal* c = checkControl(L);
    const char* key = lua_tostring(L, 2);
    // Assignments to other keys are ignored without an error.
    if (key == nullptr || strcmp(key, "events") != 0) return 0;
    // Checked before clearing, so assigning something other than a table leaves the current events
    // in place.
    luaL_checktype(L, 3, LUA_TTABLE);
    ControlSignal_clearEvents(c);
    // Takes the same fields controlIndex produces, so a table read from events can be assigned
    // back. Reading stops at the first nil, and an error in a later entry leaves the earlier ones
    // added.
    for (lua_Integer i = 1; lua_rawgeti(L, 3, i) != LUA_TNIL; ++i) {
        if (!lua_istable(L, -1)) luaL_typeerror(L, 3, "table of event tables");
        addEventFromTable(L, c, -1);
        lua_pop(L, 1);
    }
    return 0;
}

int controlGC(lua_State* L)
{
    if (!lua_collectorFinalizes(L, controlGC)) return 0;
    LuaProxyObject* p = (LuaProxyObject*)lua_touserdata(L, 1);
    if (p != nullptr && LuaProxyObject_ownsObject(p) && p->object != nullptr) {
        unlink((VXSynthSignal*)p->object);
        // Released rather than freed, because a track that uses the signal can hold a reference of
        // its own.
        ControlSignal_release((ControlSignal*)p->object);
        p->object = nullptr;
    }
    return 0;
}

const luaL_Reg kControlMethods[] = {
    {"new", controlNew, 0},
    {"__index", controlIndex, 0},
    {"__newindex", controlNewIndex, 0},
    {"addEvent", controlAddEvent, 0},
    {"clearEvents", controlClearEvents, 0},
    {"getControllerType", controlGetControllerType, 0},
    {"setControllerType", controlSetControllerType, 0},
    {"getValue", signalGetValue, 20600},
    {"setOffset", signalSetOffset, 30002},
    {"setScale", signalSetScale, 30002},
    {"__gc", controlGC, 0},
    {nullptr, nullptr, 0},
};

// The same functions as the methods, called with the signal as the first argument, so they accept
// all three classes.
const luaL_Reg kSignalFunctions[] = {
    {"getValue", signalGetValue, 20200},
    {"setScale", signalSetScale, 0},
    {"setOffset", signalSetOffset, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" {

double lua_requiredNumberField(lua_State* L, int table, const char* key)
{
    // Nil is tested apart so that the error names the missing key. The field is popped before
    // returning, so callers can read several in a row without the stack growing.
    if (lua_getfield(L, table, key) == LUA_TNIL) luaL_error(L, "value required for '%s' key", key);
    double v = luaL_checknumber(L, -1);
    lua_pop(L, 1);
    return v;
}

VXSynthSignal* lua_checkSoundSignal(lua_State* L, int index)
{
    int t = lua_type(L, index);
    // These types mean that no signal was given, and null lets the caller treat them as a plain
    // value. A string, table or foreign userdata raises below instead.
    if (t == LUA_TNONE || t == LUA_TNIL || t == LUA_TBOOLEAN || t == LUA_TNUMBER) return nullptr;
    LuaProxyObject* p = testSignalObject(L, index);
    if (p == nullptr) p = (LuaProxyObject*)luaL_testudata(L, index, kLuaSignalValueClass);
    if (p == nullptr) luaL_typeerror(L, index, "signal type (lfo, envelope or controlsignal) or signal value");
    return (VXSynthSignal*)p->object;
}

void lua_registerSignalClasses(lua_State* L)
{
    // The signal table is static and has no objects of its own; the three modulator classes are
    // registered with the number of user values each object carries.
    registerStaticClass(L, "vantorix.sound.signal", kSignalFunctions, nullptr);
    registerObjectClass(L, kLuaLFOClass, kLFOMethods, nullptr, 0);
    registerObjectClass(L, kLuaEnvelopeClass, kEnvelopeMethods, nullptr, 1);  // a synth's own keeps the synth
    registerObjectClass(L, kLuaControlSignalClass, kControlMethods, nullptr, 0);
}

}  // extern "C"
