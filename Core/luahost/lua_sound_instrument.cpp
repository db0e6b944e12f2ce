// vantorix.sound.instrument: synth voices played as one source by note. The
// instrument object keeps its voices' synth objects in a list, so a voice
// lives as long as the instrument.
#include <math.h>

#include "foundation/allocator.h"
#include "luahost/lua_sound_internal.h"
#include "sound/SoundLib.h"
#include "sound/SynthInstrument.h"
#include "sound/VXSynth.h"

// Exposes a note-playing sound source to Lua and turns its calls into SynthInstrument calls. Both
// ways to make an instrument go through pushNewInstrument, which puts the voices table in place
// before addVoiceTo appends a synth to it. The two play methods work out a note number their own
// way and meet in playNoteNumber, which starts the source before it plays the note. Times arrive
// in seconds and reach the engine as frames, so 0.5 becomes 22050.
const char* const kLuaInstrumentClass = "vantorix.sound.instrument";

namespace {

// In the shared source slots, slot 2 is the finish callback; an instrument object keeps its table
// of synth objects there instead. Code that handles sources in general must not read that slot of
// an instrument as a function.
enum { kSlotVoices = 2, kInstrumentSlots = 2 };  // 1 is the channel

SynthInstrument* checkInstrument(lua_State* L)
{
    LuaProxyObject* p = (LuaProxyObject*)luaL_checkudata(L, 1, kLuaInstrumentClass);
    if (p->object == nullptr) luaL_argerror(L, 1, "the instrument was freed");
    return (SynthInstrument*)p->object;
}

// Adds the synth object at index as a voice of the instrument object at
// inst; the synth's own finish callback goes unless keepFinish.
void addVoiceTo(lua_State* L, int inst, SynthInstrument* in, int index, float low, float high, float transpose,
                bool keepFinish)
{
    VXSynth* v = (VXSynth*)((LuaProxyObject*)luaL_checkudata(L, index, kLuaSynthClass))->object;
    // A synth whose engine object is gone raises the same error as one the engine refuses.
    if (v == nullptr || !SynthInstrument_addVoice(in, v, low, high, transpose))
        luaL_error(L, "synths may only be in one instrument or channel at a time");
    if (!keepFinish) SoundSource_setFinishCallback(&v->source, nullptr, nullptr);
    if (lua_getiuservalue(L, inst, kSlotVoices) != LUA_TTABLE)
        luaL_error(L, "was expecting a table for kValueVoices");
    lua_pushvalue(L, index);
    // Appends at length + 1. The table is now on top of the stack, so index has to be positive to
    // still name the synth.
    lua_rawseti(L, -2, (lua_Integer)lua_rawlen(L, -2) + 1);
    lua_pop(L, 1);
}

void addVoice(lua_State* L, SynthInstrument* in, int index, float low, float high, float transpose)
{
    addVoiceTo(L, 1, in, index, low, high, transpose, false);
}

SynthInstrument* pushNewInstrument(lua_State* L)
{
    SynthInstrument* in = SynthInstrument_new();
    if (in == nullptr) luaL_error(L, "failed to allocate %d bytes", (int)sizeof(SynthInstrument));
    // The engine runs this callback on the audio thread, so it just queues the event and calls no
    // Lua.
    SoundSource_setFinishCallback(&in->source, lua_queueSourceFinished, nullptr);
    lua_pushObject(L, in, kLuaInstrumentClass);
    lua_newtable(L);
    lua_setiuservalue(L, -2, kSlotVoices);
    return in;
}

int instrumentNew(lua_State* L)
{
    lua_settop(L, 1);
    SynthInstrument* in = pushNewInstrument(L);
    // Needed because addVoice expects the instrument at 1; a raised error there leaves no result.
    lua_insert(L, 1);  // the instrument at 1, the synth (or nil) at 2
    if (!lua_isnil(L, 2)) addVoice(L, in, 2, -10000, 10000, 0);
    lua_settop(L, 1);
    return 1;
}

int instrumentAddVoice(lua_State* L)
{
    SynthInstrument* in = checkInstrument(L);
    int n = lua_gettop(L);
    float low = -10000, high = 10000, transpose = 0;
    if (n == 3) {
        // One note makes a single-key voice, transposed by its distance from 60: note 36 gives low
        // = high = 36 and transpose 24, and 36 + 24 = 60. With a range, the low note is the
        // reference unless a fifth argument gives the transpose.
        low = high = (float)lua_checkNote(L, 3);
        transpose = 60 - low;
    } else if (n == 4 || n == 5) {
        low = (float)lua_checkNote(L, 3);
        high = (float)lua_checkNote(L, 4);
        transpose = n == 5 ? (float)luaL_checknumber(L, 5) : 60 - low;
    }
    addVoice(L, in, 2, low, high, transpose);
    return 0;
}

int instrumentSetPitchBend(lua_State* L)
{
    SynthInstrument_setPitchBend(checkInstrument(L), (float)luaL_checknumber(L, 2));
    return 0;
}

int instrumentSetPitchBendRange(lua_State* L)
{
    SynthInstrument_setPitchBendRange(checkInstrument(L), (float)luaL_checknumber(L, 2));
    return 0;
}

int instrumentSetTranspose(lua_State* L)
{
    SynthInstrument_setTranspose(checkInstrument(L), (float)luaL_checknumber(L, 2));
    return 0;
}

int playNoteNumber(lua_State* L, SynthInstrument* in, double note)
{
    float volume = lua_isnoneornil(L, 3) ? 1.0f : (float)luaL_checknumber(L, 3);
    // Silent notes return nothing and leave the source unstarted.
    if (volume == 0.0f) return 0;
    float length = lua_isnoneornil(L, 4) ? -1.0f : (float)luaL_checknumber(L, 4);
    double when = luaL_optnumber(L, 5, 0);
    // On failure the stack already holds false and the error text, hence 2 results.
    if (!lua_startSource(L, 1, &in->source)) return 2;
    SynthInstrument_playMIDINote(in, (float)note, volume, length, (uint32_t)lua_soundFrames(when));
    lua_pushboolean(L, 1);
    return 1;
}

int instrumentPlayNote(lua_State* L)
{
    SynthInstrument* in = checkInstrument(L);
    double note = 0;
    // Frequency to note number, 12 to the octave: 440 Hz gives 105.376 - 36.376 = 69, and 880 Hz
    // gives 81.
    if (lua_type(L, 2) == LUA_TNUMBER) note = 12.0 * log2(lua_tonumber(L, 2)) - 36.376316562;
    else if (lua_type(L, 2) == LUA_TSTRING) note = lua_parseNoteName(L, lua_tostring(L, 2));
    else return luaL_typeerror(L, 2, "note name or pitch");
    return playNoteNumber(L, in, note);
}

int instrumentPlayMIDINote(lua_State* L)
{
    SynthInstrument* in = checkInstrument(L);
    return playNoteNumber(L, in, lua_checkNote(L, 2));
}

int instrumentNoteOff(lua_State* L)
{
    SynthInstrument* in = checkInstrument(L);
    SynthInstrument_noteOff(in, (float)lua_checkNote(L, 2), (uint32_t)lua_soundFrames(luaL_optnumber(L, 3, 0)));
    return 0;
}

int instrumentAllNotesOff(lua_State* L)
{
    SynthInstrument_allNotesOff(checkInstrument(L), (uint32_t)lua_soundFrames(luaL_optnumber(L, 2, 0)));
    return 0;
}

int instrumentIsPlaying(lua_State* L)
{
    lua_pushboolean(L, SoundSource_isPlaying(&checkInstrument(L)->source));
    return 1;
}

int instrumentSetVolume(lua_State* L) { return lua_setSourceVolume(L, &checkInstrument(L)->source); }
int instrumentGetVolume(lua_State* L) { return lua_pushSourceVolume(L, &checkInstrument(L)->source); }

int instrumentGC(lua_State* L)
{
    // Finalizing goes on just when this check passes, so other calls of __gc leave the source
    // alone.
    if (!lua_collectorFinalizes(L, instrumentGC)) return 0;
    LuaProxyObject* p = (LuaProxyObject*)lua_touserdata(L, 1);
    if (p == nullptr || p->object == nullptr) return 0;
    SoundSource* s = (SoundSource*)p->object;
    // Queued events name the source by pointer, so they go before it is released, and so does its
    // place in the channel.
    lua_dropQueuedSoundEvents(s);
    SoundChannel_removeSource(lua_sourceChannel(L, 1), s);
    if (LuaProxyObject_ownsObject(p)) {
        SoundSource_release(s);
        // From here checkInstrument raises for this object instead of using the released source.
        p->object = nullptr;
    }
    return 0;
}

// stop and allNotesOff share one function, so stop also takes an optional time in seconds.
const luaL_Reg kInstrumentMethods[] = {
    {"_initobj", lua_cacheSoundObject, 0},
    {"new", instrumentNew, 0},
    {"addVoice", instrumentAddVoice, 0},
    {"setPitchBend", instrumentSetPitchBend, 20600},
    {"setPitchBendRange", instrumentSetPitchBendRange, 20600},
    {"setTranspose", instrumentSetTranspose, 0},
    {"playNote", instrumentPlayNote, 0},
    {"playMIDINote", instrumentPlayMIDINote, 0},
    {"noteOff", instrumentNoteOff, 0},
    {"allNotesOff", instrumentAllNotesOff, 0},
    {"stop", instrumentAllNotesOff, 30100},
    {"isPlaying", instrumentIsPlaying, 30100},
    {"setVolume", instrumentSetVolume, 0},
    {"getVolume", instrumentGetVolume, 0},
    {"__gc", instrumentGC, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" SynthInstrument* lua_pushInstrumentForSynth(lua_State* L, int synthIndex)
{
    // Made absolute first, since an index of -1 would name the new instrument once that is pushed.
    synthIndex = lua_absindex(L, synthIndex);
    SynthInstrument* in = pushNewInstrument(L);
    // The instrument is on top here, not at 1, so addVoice can't be used.
    addVoiceTo(L, lua_gettop(L), in, synthIndex, -10000, 10000, 0, true);
    return in;
}

// Gives code outside this namespace the slot number of the voices table.
extern "C" int lua_instrumentVoiceSlot(void) { return kSlotVoices; }

extern "C" void lua_registerInstrumentClass(lua_State* L)
{
    registerObjectClass(L, kLuaInstrumentClass, kInstrumentMethods, nullptr, kInstrumentSlots);
}
