// vantorix.sound.synth: the Lua face of the engine's synth voices, with the
// note-name parser the other note-taking classes share.
#include <math.h>
#include <string.h>

#include "foundation/allocator.h"
#include "luahost/lua_args.h"
#include "luahost/lua_sound_internal.h"
#include "sound/SoundLib.h"
#include "sound/VXSynthEnvelope.h"
#include "sound/AudioSample.h"
#include "sound/SoundLib.h"
#include "sound/VXSynth.h"

// Lets Lua scripts create, configure and play VXSynth voices. A script holds a proxy userdata
// whose object pointer is the voice, and methods reach that voice through checkSynth. Modulator
// signals attached from Lua are also stored in the proxy's user value slots, so the collector
// keeps them as long as the proxy. Both play methods reduce a pitch or note to a frequency and
// meet in playFrequency. synthGC releases an owned voice and nulls the pointer, which checkSynth
// then refuses.
const char* const kLuaSynthClass = "vantorix.sound.synth";

namespace {

// Synth slots after the shared source slots (4 and 5 are unused: no loop).
enum { kSlotFrequencyMod = 6, kSlotAmplitudeMod = 7, kSlotParameterMods = 8, kSynthSlots = 8 };

// Besides checking the class, this refuses a proxy whose pointer synthGC has nulled. luaL_argerror
// does not return, so callers can use the result without a null test.
VXSynth* checkSynth(lua_State* L, int index)
{
    LuaProxyObject* p = (LuaProxyObject*)luaL_checkudata(L, index, kLuaSynthClass);
    if (p->object == nullptr) luaL_argerror(L, index, "the synth was freed");
    return (VXSynth*)p->object;
}

// Waveform or sample (with sustain frames) at index: setWaveform's forms.
bool setSound(lua_State* L, VXSynth* v, int index)
{
    if (LuaProxyObject* s = (LuaProxyObject*)luaL_testudata(L, index, kLuaSampleClass)) {
        AudioSample* sample = (AudioSample*)s->object;
        if (sample == nullptr) luaL_argerror(L, index, "the sample was freed");
        // The format is tested before the voice is touched, so a refused sample leaves the current
        // sound in place.
        if (SoundFormat_isADPCM(AudioSample_getFormat(sample)))
            luaL_error(L, "vantorix.sound.synth can only play uncompressed samples");
        // The sustain frames are read from the two stack slots after the sample and default to 0,
        // so a caller must not have pushed values of its own there.
        VXSynth_setSample(v, sample, lua_optIntArg(L, index + 1, 0), lua_optIntArg(L, index + 2, 0));
        return true;
    }
    // lua_isinteger takes only Lua's integer subtype: 2 counts as a waveform constant, while 2.0
    // and "2" fall through to false, which both callers turn into an error.
    if (lua_isinteger(L, index)) {
        VXSynth_setWaveform(v, (int)lua_tointeger(L, index));
        return true;
    }
    return false;
}

// Equal temperament with note 69 at 440 Hz and twelve notes to a doubling: 81 gives 880 and 60
// gives about 261.63. Fractional notes work too.
double noteToFrequency(double note) { return 440.0 * pow(2.0, (note - 69.0) / 12.0); }

int synthNew(lua_State* L)
{
    // Fixes the argument count before the proxy is pushed. With new(sample) alone the proxy would
    // otherwise land at index 2, where setSound looks for a sustain frame.
    lua_settop(L, 3);
    VXSynth* v = VXSynth_new();
    if (v == nullptr) return luaL_error(L, "failed to allocate %d bytes", (int)sizeof(VXSynth));
    SoundSource_setFinishCallback(&v->source, lua_queueSourceFinished, nullptr);
    lua_pushObject(L, v, kLuaSynthClass);  // owned before anything can raise
    if (!lua_isnoneornil(L, 1) && !setSound(L, v, 1))
        return luaL_typeerror(L, 1, "waveform type constant or vantorix.sound.sample object");
    return 1;
}

int synthCopy(lua_State* L)
{
    VXSynth* from = checkSynth(L, 1);
    VXSynth* v = VXSynth_new();
    if (v == nullptr) return luaL_error(L, "failed to allocate %d bytes", (int)sizeof(VXSynth));
    VXSynth_copy(v, from);
    // Only the engine side of the finish callback is set up here. The Lua function and argument
    // stored by synthSetFinishCallback are not carried over to the copy.
    SoundSource_setFinishCallback(&v->source, lua_queueSourceFinished, nullptr);
    lua_pushObject(L, v, kLuaSynthClass);
    int copy = lua_gettop(L);
    // A modulated copy needs its own reference to the signal object, because the original proxy
    // may be collected first.
    if (VXSynth_getFrequencyModulator(v) != nullptr) {
        lua_getiuservalue(L, 1, kSlotFrequencyMod);
        lua_setiuservalue(L, copy, kSlotFrequencyMod);
    }
    if (VXSynth_getAmplitudeModulator(v) != nullptr) {
        lua_getiuservalue(L, 1, kSlotAmplitudeMod);
        lua_setiuservalue(L, copy, kSlotAmplitudeMod);
    }
    bool hasParameterMods = false;
    for (int i = 0; i < v->parameterModulatorCount; ++i) hasParameterMods |= v->parameterModulators[i] != nullptr;
    if (hasParameterMods) {
        if (lua_getiuservalue(L, 1, kSlotParameterMods) != LUA_TTABLE)
            return luaL_error(L, "was expecting a table for kValueParamMods");
        // The copy gets a table of its own, so a later setParameterMod on one synth does not
        // change what the other keeps alive.
        lua_newtable(L);
        for (lua_pushnil(L); lua_next(L, -3) != 0;) {
            // lua_rawset consumes a key and a value, but lua_next needs the key again for the next
            // step, so the key is doubled and one stays on the stack.
            lua_pushvalue(L, -2);
            lua_insert(L, -2);
            lua_rawset(L, -4);
        }
        // Takes the new table off the stack; the pop after it removes the source table, which
        // leaves the copy's proxy on top as the result.
        lua_setiuservalue(L, copy, kSlotParameterMods);
        lua_pop(L, 1);
    }
    return 1;
}

int synthSetWavetable(lua_State* L)
{
    VXSynth* v = checkSynth(L, 1);
    AudioSample* sample = (AudioSample*)((LuaProxyObject*)luaL_checkudata(L, 2, kLuaSampleClass))->object;
    if (sample == nullptr) return luaL_argerror(L, 2, "the sample was freed");
    lua_Integer cell = lua_checkIntArg(L, 3);
    // A power of two has a single bit set, so clearing its lowest bit gives 0: 256 & 255 is 0,
    // while 96 & 95 is 64. The loop below then turns 256 into 8 bits.
    if (cell < 2 || (cell & (cell - 1)) != 0) return luaL_error(L, "wavetable size must be a power of two");
    int bits = 0;
    while (((lua_Integer)1 << bits) < cell) ++bits;
    int columns = lua_optIntArg(L, 4, 0), rows = lua_optIntArg(L, 5, 0);
    if (!VXSynth_setWavetable(v, sample, bits, columns, rows)) {
        // The engine's message can be null, so a fixed text takes its place.
        const char* why = SoundLib_getError();
        return luaL_error(L, "%s", why ? why : "couldn't set the wavetable");
    }
    return 0;
}

int synthSetEnvelopeCurvature(lua_State* L)
{
    VXSynthEnvelope_setCurvature(VXSynth_getEnvelope(checkSynth(L, 1)), (float)luaL_checknumber(L, 2));
    return 0;
}

int synthGetEnvelope(lua_State* L)
{
    VXSynth* v = checkSynth(L, 1);
    // The synth's own envelope: not owned, and it keeps the synth alive.
    LuaProxyObject* e = lua_pushObject(L, VXSynth_getEnvelope(v), kLuaEnvelopeClass);
    e->sizeAndOwnership &= ~(uint32_t)kLuaProxyOwned;
    lua_keepValue(L, -1, 1, 1);
    return 1;
}

int synthSetLegato(lua_State* L)
{
    // Lua truth applies: nil or a missing argument turns legato off, and any other value except
    // false turns it on, even 0.
    VXSynthEnvelope_setLegato(VXSynth_getEnvelope(checkSynth(L, 1)), lua_toboolean(L, 2));
    return 0;
}

int synthSetWaveform(lua_State* L)
{
    if (!setSound(L, checkSynth(L, 1), 2))
        return luaL_error(L, "setWaveform expects a waveform constant or a vantorix.sound.sample object");
    return 0;
}

int synthClearEnvelope(lua_State* L)
{
    VXSynth_clearEnvelope(checkSynth(L, 1));
    return 0;
}

int synthSetADSR(lua_State* L)
{
    VXSynth* v = checkSynth(L, 1);
    // Each number is checked just before it is applied, so an error on a later argument leaves the
    // earlier settings changed.
    VXSynth_setAttackTime(v, (float)luaL_checknumber(L, 2));
    VXSynth_setDecayTime(v, (float)luaL_checknumber(L, 3));
    VXSynth_setSustainLevel(v, (float)luaL_checknumber(L, 4));
    VXSynth_setReleaseTime(v, (float)luaL_checknumber(L, 5));
    // Curvature is optional and is left as it was unless the sixth argument is a real number; a
    // numeric string is ignored here.
    if (lua_type(L, 6) == LUA_TNUMBER) VXSynthEnvelope_setCurvature(VXSynth_getEnvelope(v), (float)lua_tonumber(L, 6));
    return 0;
}

int synthSetAttack(lua_State* L)
{
    VXSynth_setAttackTime(checkSynth(L, 1), (float)luaL_checknumber(L, 2));
    return 0;
}
int synthSetDecay(lua_State* L)
{
    VXSynth_setDecayTime(checkSynth(L, 1), (float)luaL_checknumber(L, 2));
    return 0;
}
int synthSetSustain(lua_State* L)
{
    VXSynth_setSustainLevel(checkSynth(L, 1), (float)luaL_checknumber(L, 2));
    return 0;
}
int synthSetRelease(lua_State* L)
{
    VXSynth_setReleaseTime(checkSynth(L, 1), (float)luaL_checknumber(L, 2));
    return 0;
}

int synthSetParameter(lua_State* L)
{
    VXSynth_setParameter(checkSynth(L, 1), lua_checkIntArg(L, 2), (float)luaL_checknumber(L, 3));
    return 0;
}

int synthSetVolume(lua_State* L) { return lua_setSourceVolume(L, &checkSynth(L, 1)->source); }
int synthGetVolume(lua_State* L) { return lua_pushSourceVolume(L, &checkSynth(L, 1)->source); }

// Attaches the signal at index 2 with set when it differs from get's, and
// keeps its object in slot.
void setModulator(lua_State* L, VXSynth* v, int slot, VXSynthSignal* (*get)(VXSynth*),
                  void (*set)(VXSynth*, VXSynthSignal*))
{
    VXSynthSignal* s = lua_checkSoundSignal(L, 2);
    // With the signal already attached there is nothing to change.
    if (s == get(v)) return;
    set(v, s);
    // Drops extra arguments so the signal is on top at index 2. The slot is rewritten only after
    // the voice has switched, so the old signal object stays referenced until then.
    lua_settop(L, 2);
    lua_keepValue(L, 1, slot, 2);
}

int synthSetFrequencyMod(lua_State* L)
{
    VXSynth* v = checkSynth(L, 1);
    setModulator(L, v, kSlotFrequencyMod, VXSynth_getFrequencyModulator, VXSynth_setFrequencyModulator);
    return 0;
}

int synthSetAmplitudeMod(lua_State* L)
{
    VXSynth* v = checkSynth(L, 1);
    setModulator(L, v, kSlotAmplitudeMod, VXSynth_getAmplitudeModulator, VXSynth_setAmplitudeModulator);
    return 0;
}

int synthSetParameterMod(lua_State* L)
{
    VXSynth* v = checkSynth(L, 1);
    int n = lua_checkIntArg(L, 2);
    VXSynthSignal* s = lua_checkSoundSignal(L, 3);
    if (s == VXSynth_getParameterModulator(v, n)) return 0;
    VXSynth_setParameterModulator(v, n, s);
    // The table is made on first use; until then the slot reads as nil, which must be popped.
    if (lua_getiuservalue(L, 1, kSlotParameterMods) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        // lua_setiuservalue pops what it stores, so a second reference stays on the stack for the
        // write below.
        lua_pushvalue(L, -1);
        lua_setiuservalue(L, 1, kSlotParameterMods);
    }
    lua_pushvalue(L, 3);
    // Keyed by parameter number, so a new signal replaces the reference to the one it displaces.
    lua_rawseti(L, -2, n);
    return 0;
}

int playFrequency(lua_State* L, VXSynth* v, double frequency)
{
    float volume = lua_isnoneornil(L, 3) ? 1.0f : (float)luaL_checknumber(L, 3);
    // A missing length is passed on as -1. All the optional arguments are read before the source
    // starts, so a bad one raises with nothing started.
    float length = lua_isnoneornil(L, 4) ? -1.0f : (float)luaL_checknumber(L, 4);
    double when = luaL_optnumber(L, 5, 0);
    // When the start fails, the top two stack values go back to the script in place of true.
    if (!lua_startSource(L, 1, &v->source)) return 2;
    VXSynth_playNote(v, (float)frequency, volume, length, (uint32_t)lua_soundFrames(when));
    lua_pushboolean(L, 1);
    return 1;
}

int synthPlayNote(lua_State* L)
{
    VXSynth* v = checkSynth(L, 1);
    double frequency = 0;
    // lua_type tells numbers from numeric strings. A number is already a frequency here, so
    // playNote(69) asks for 69 Hz where playMIDINote(69) asks for 440.
    if (lua_type(L, 2) == LUA_TNUMBER) frequency = lua_tonumber(L, 2);
    else if (lua_type(L, 2) == LUA_TSTRING) frequency = noteToFrequency(lua_parseNoteName(L, lua_tostring(L, 2)));
    else return luaL_typeerror(L, 2, "note name or pitch");
    return playFrequency(L, v, frequency);
}

int synthPlayMIDINote(lua_State* L)
{
    VXSynth* v = checkSynth(L, 1);
    return playFrequency(L, v, noteToFrequency(lua_checkNote(L, 2)));
}

int synthNoteOff(lua_State* L)
{
    VXSynth* v = checkSynth(L, 1);
    VXSynth_noteOff(v, (uint32_t)lua_soundFrames(luaL_optnumber(L, 2, 0)));
    return 0;
}

int synthStop(lua_State* L)
{
    VXSynth_stop(checkSynth(L, 1));
    return 0;
}

int synthIsPlaying(lua_State* L)
{
    lua_pushboolean(L, VXSynth_isPlaying(checkSynth(L, 1)));
    return 1;
}

int synthSetFinishCallback(lua_State* L)
{
    checkSynth(L, 1);
    // Missing arguments become nil, so a call with no function clears both slots.
    lua_settop(L, 3);
    lua_keepValue(L, 1, kSlotFinish, 2);
    lua_keepValue(L, 1, kSlotFinishArg, 3);
    return 0;
}

int synthGC(lua_State* L)
{
    if (!lua_collectorFinalizes(L, synthGC)) return 0;
    LuaProxyObject* p = (LuaProxyObject*)lua_touserdata(L, 1);
    if (p == nullptr || p->object == nullptr) return 0;
    VXSynth* v = (VXSynth*)p->object;
    if (VXSynth_isPlaying(v)) VXSynth_noteOff(v, 0);
    if (LuaProxyObject_ownsObject(p)) {
        // Queued events go first and the source leaves the sound library before its release, so
        // neither still refers to it afterwards.
        lua_dropQueuedSoundEvents(&v->source);
        SoundLib_removeSource(&v->source);
        SoundSource_release(&v->source);
        // Makes a second run return early and lets checkSynth report the synth as freed.
        p->object = nullptr;
    }
    return 0;
}

const luaL_Reg kSynthMethods[] = {
    {"_initobj", lua_cacheSoundObject, 0},
    {"new", synthNew, 0},
    {"copy", synthCopy, 0},
    {"setWaveform", synthSetWaveform, 0},
    {"setWavetable", synthSetWavetable, 20100},
    {"setEnvelopeCurvature", synthSetEnvelopeCurvature, 11300},
    {"getEnvelope", synthGetEnvelope, 11300},
    {"setLegato", synthSetLegato, 0},
    {"clearEnvelope", synthClearEnvelope, 20600},
    {"setADSR", synthSetADSR, 0},
    {"setAttack", synthSetAttack, 0},
    {"setDecay", synthSetDecay, 0},
    {"setSustain", synthSetSustain, 0},
    {"setRelease", synthSetRelease, 0},
    {"setParameter", synthSetParameter, 0},
    {"setVolume", synthSetVolume, 0},
    {"getVolume", synthGetVolume, 0},
    {"setFrequencyMod", synthSetFrequencyMod, 0},
    {"setAmplitudeMod", synthSetAmplitudeMod, 0},
    {"setParameterMod", synthSetParameterMod, 0},
    {"playNote", synthPlayNote, 0},
    {"playMIDINote", synthPlayMIDINote, 0},
    {"noteOff", synthNoteOff, 0},
    {"stop", synthStop, 0},
    {"isPlaying", synthIsPlaying, 0},
    {"setFinishCallback", synthSetFinishCallback, 0},
    {"__gc", synthGC, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" {

double lua_parseNoteName(lua_State* L, const char* text)
{
    // Values for a name without an octave: "C" is 48, the same as "C3".
    static const int kLetters[7] = {57, 59, 48, 50, 52, 53, 55};  // A to G
    char c = text[0];
    // Only the first letter is folded to upper case. A 'b' in second place means flat, so "bb" is
    // B flat, 58.
    if (c >= 'a' && c <= 'g') c = (char)(c - 'a' + 'A');
    if (c < 'A' || c > 'G') luaL_error(L, "couldn't parse note \"%s\"", text);
    double note = kLetters[c - 'A'];
    const char* p = text + 1;
    if (*p == 'b') {
        note -= 1;
        ++p;
    } else if (*p == '#') {
        note += 1;
        ++p;
    }
    if ((*p >= '0' && *p <= '9') || *p == '-') {
        bool negative = *p == '-';
        if (*p == '-' || *p == '+') ++p;
        // The digit loop stops once the value reaches 100000, so it never exceeds 999999 and the
        // multiplication by 12 cannot overflow.
        long octave = 0;
        while (*p >= '0' && *p <= '9' && octave < 100000) octave = octave * 10 + (*p++ - '0');
        // Octave 3 cancels out: "C4" is 48 + 48 - 36 = 60, "F#4" is 66 and "A-1" is 57 - 12 - 36 =
        // 9.
        note += (double)((negative ? -octave : octave) * 12 - 36);
    }
    return note;
}

double lua_checkNote(lua_State* L, int index)
{
    if (lua_type(L, index) == LUA_TNUMBER) {
        double n = lua_tonumber(L, index);
        // Written as a negated range test so that NaN, which fails every comparison, is refused
        // too.
        if (!(n > -1e9 && n < 1e9)) luaL_argerror(L, index, "note number out of range");
        return n;
    }
    if (lua_type(L, index) == LUA_TSTRING) return lua_parseNoteName(L, lua_tostring(L, index));
    luaL_typeerror(L, index, "note name or MIDI note number");
    return 0;
}

// kSynthSlots must cover the highest slot number used above, which is kSlotParameterMods.
void lua_registerSynthClasses(lua_State* L) { registerObjectClass(L, kLuaSynthClass, kSynthMethods, nullptr, kSynthSlots); }

}  // extern "C"
