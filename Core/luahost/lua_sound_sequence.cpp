// vantorix.sound.sequence and vantorix.sound.track: step sequences and their
// tracks. Steps are 1-based here and 0-based in the engine. A playing
// sequence object is retained until its finish, which the audio thread
// hands to the game thread through the deferred-callback queue.
#include "foundation/allocator.h"
#include "foundation/sdk_version.h"
#include "luahost/lua_args.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_host.h"
#include "luahost/lua_sound_internal.h"
#include "sound/SoundLib.h"
#include "sound/SoundSequence.h"
#include "sound/SynthInstrument.h"

// Exposes engine sequences and tracks to Lua as two userdata classes whose functions unwrap a
// proxy, convert steps and arguments, and call the engine. User values on the Lua objects mirror
// the engine's links: a sequence object holds its track objects and finish function, a track
// object its instrument and control-signal list, so the collector keeps what the engine points to.
// Code that changes a link has to update both sides. Playing prepares the instruments, retains the
// sequence object and starts the engine; the engine's finish then queues a game-thread call that
// runs the Lua function and drops that retain.
const char* const kLuaSequenceClass = "vantorix.sound.sequence";
const char* const kLuaTrackClass = "vantorix.sound.track";

namespace {

// User-value slots count from 1, and the last constant of each enum is the slot count given to
// registerObjectClass. A new slot needs that count raised, since Lua stores nothing in a user
// value the object was not created with.
enum { kSlotTracks = 1, kSlotSequenceFinish = 2, kSequenceSlots = 2 };
enum { kSlotInstrument = 1, kSlotControlSignals = 2, kTrackSlots = 2 };

// Works on argument 1 only. A null object is what sequenceGC leaves behind, so a finalized
// sequence raises a Lua error here instead of reaching the engine.
SoundSequence* checkSequence(lua_State* L)
{
    LuaProxyObject* p = (LuaProxyObject*)luaL_checkudata(L, 1, kLuaSequenceClass);
    if (p->object == nullptr) luaL_argerror(L, 1, "the sequence was freed");
    return (SoundSequence*)p->object;
}

// Takes an index because a track arrives both as self and as an argument of the sequence methods.
SequenceTrack* toTrack(lua_State* L, int index)
{
    LuaProxyObject* p = (LuaProxyObject*)luaL_checkudata(L, index, kLuaTrackClass);
    if (p->object == nullptr) luaL_argerror(L, index, "the track was freed");
    return (SequenceTrack*)p->object;
}

// A track object for an engine track (taking a reference of its own), pushed.
void pushTrack(lua_State* L, SequenceTrack* t)
{
    // trackGC releases one reference per owning object, so this object needs one apart from the
    // sequence's.
    SequenceTrack_retain(t);
    lua_pushObject(L, t, kLuaTrackClass);
}

// Step 5 becomes 4 and step 1 becomes 0; 0 and negative steps are clamped to 0 as well.
int engineStep(lua_Integer step) { return step < 1 ? 0 : (int)(step - 1); }

// ---- sequence ----

int sequenceNew(lua_State* L)
{
    SoundSequence* s = (SoundSequence*)vx_malloc(sizeof(SoundSequence));
    if (s == nullptr) return luaL_error(L, "failed to allocate %d bytes", (int)sizeof(SoundSequence));
    SoundSequence_init(s);
    // The object is pushed before the table and tracks are built, so that a Lua error in those
    // allocations leaves the record with a proxy for the collector to finalize.
    lua_pushObject(L, s, kLuaSequenceClass);
    int obj = lua_gettop(L);
    lua_newtable(L);
    // Only a real string counts as a path; a number is not converted. With no arguments index 1 is
    // the new object itself, which is not a string either, so the sequence starts with an empty
    // track table.
    if (lua_type(L, 1) == LUA_TSTRING) {
        // A file that cannot be read leaves the sequence without tracks.
        SoundSequence_loadMIDIFile(s, lua_tostring(L, 1));
        // Engine index i is stored at key i + 1 even when an earlier index is empty: tracks at 0
        // and 2 land at keys 1 and 3, which keeps the keys in step with getTrackAtIndex.
        for (int i = 0; i < SoundSequence_getTrackCount(s); ++i) {
            SequenceTrack* t = SoundSequence_getTrackAtIndex(s, i);
            if (t == nullptr) continue;
            pushTrack(L, t);
            lua_rawseti(L, -2, i + 1);
        }
    }
    // Pops the table, which leaves the sequence object on top as the result.
    lua_setiuservalue(L, obj, kSlotTracks);
    return 1;
}

// Runs on the game thread: the finish callback, then the object goes.
int runSequenceFinish(void* userdata)
{
    // The call was queued earlier, so the Lua state may be gone by now, and a retain count of 0
    // means there is no play left to finish.
    lua_State* L = gameLuaState;
    LuaProxyObject* p = (LuaProxyObject*)userdata;
    if (L == nullptr || p == nullptr || LuaProxyObject_retainCount(p) == 0) return 0;
    int top = lua_gettop(L);
    // The queue carries only the raw proxy pointer; its registry reference turns that back into
    // the Lua value.
    lua_rawgeti(L, LUA_REGISTRYINDEX, p->anchor);
    if (lua_getiuservalue(L, -1, kSlotSequenceFinish) == LUA_TFUNCTION) {
        // The stack holds the object and then the function, so -2 is the sequence, passed as the
        // only argument. A Lua error is reported and execution carries on, so the release below
        // still happens.
        lua_pushvalue(L, -2);
        if (lua_pcallWithErrorHandler(L, 1, 0) != 0 && lua_hostServices.captureLuaError != nullptr)
            lua_hostServices.captureLuaError();
    }
    lua_settop(L, top);
    // Balances the retain in sequencePlay. It comes last because the object has to outlive its own
    // callback.
    lua_release(L, p);
    return 0;
}

// The engine's finish callback (audio thread, or the game thread's stop).
void sequenceFinished(SoundSequence*, void* userdata)
{
    // No Lua call is made here, since the Lua state belongs to the game thread. The userdata is
    // the proxy that sequencePlay retained.
    if (lua_hostServices.queueCallback != nullptr) lua_hostServices.queueCallback(runSequenceFinish, userdata);
}

// Notes ending inside the sequence report nothing; each instrument joins
// its channel (its own, or from SDK 30100 its first voice's).
void prepareInstruments(lua_State* L, SoundSequence* s)
{
    // Repeated before each start, so instruments assigned since the previous one are covered too.
    // Tracks without an instrument are skipped.
    for (int i = 0; i < SoundSequence_getTrackCount(s); ++i) {
        SequenceTrack* t = SoundSequence_getTrackAtIndex(s, i);
        SynthInstrument* in = t ? SequenceTrack_getInstrument(t) : nullptr;
        if (in == nullptr) continue;
        SoundSource_setFinishCallback(&in->source, nullptr, nullptr);
        SoundChannel* channel = SoundLib_getDefaultChannel();
        // One value is pushed whether or not the instrument has a Lua object, and the pop after
        // this block removes it. Without an object the source goes to the default channel.
        if (lua_pushCachedObject(L, in) == LUA_TUSERDATA) {
            int obj = lua_gettop(L);
            bool hasChannel = lua_getiuservalue(L, obj, kSlotChannel) != LUA_TNIL;
            lua_pop(L, 1);
            // Each test pushes one more value: the voice table, its first voice, then that voice's
            // channel. Only a userdata of the channel class is stored as the instrument's own
            // channel, and an instrument that already has one keeps it.
            if (vx_gameSDKVersion >= 30100 && !hasChannel &&
                lua_getiuservalue(L, obj, lua_instrumentVoiceSlot()) == LUA_TTABLE &&
                lua_rawgeti(L, -1, 1) == LUA_TUSERDATA) {
                if (lua_getiuservalue(L, -1, kSlotChannel) == LUA_TUSERDATA &&
                    luaL_testudata(L, -1, kLuaChannelClass) != nullptr)
                    lua_setiuservalue(L, obj, kSlotChannel);
            }
            // The chain above can stop after one, two or three pushes, so the stack is cut back to
            // a known height rather than popped by count.
            lua_settop(L, obj);
            channel = lua_sourceChannel(L, obj);
        }
        lua_pop(L, 1);
        // A source already in a channel stays where it is, so repeated plays do not add it twice.
        if (!(lua_sourceFlags(&in->source) & kSourceInChannel)) SoundChannel_addSource(channel, &in->source);
    }
}

int sequencePlay(lua_State* L)
{
    SoundSequence* s = checkSequence(L);
    // A missing callback becomes nil here, so playing without one clears the function kept from an
    // earlier play. This happens before the running test, so a second play of a running sequence
    // still replaces its finish function.
    lua_settop(L, 2);
    lua_keepValue(L, 1, kSlotSequenceFinish, 2);
    prepareInstruments(L, s);
    // One retain per running play: a second play of a running sequence
    // does nothing in the engine and would never be released.
    if (SoundSequence_isPlaying(s)) return 0;
    // The retain has to precede the start, because the audio thread may report the finish at any
    // moment after it.
    LuaProxyObject* p = lua_retain(L, (LuaProxyObject*)lua_touserdata(L, 1));
    SoundSequence_play(s, sequenceFinished, p);
    return 0;
}

int sequenceStop(lua_State* L)
{
    // The finish function is not called from here; it goes through sequenceFinished and the queue
    // like a natural end.
    SoundSequence_stop(checkSequence(L));
    return 0;
}

int sequenceIsPlaying(lua_State* L)
{
    lua_pushboolean(L, checkSequence(L)->passCounter > 0);
    return 1;
}

int sequenceGoToStep(lua_State* L)
{
    SoundSequence* s = checkSequence(L);
    lua_Integer step = lua_checkIntArg(L, 2);
    int play = lua_toboolean(L, 3);
    if (play) prepareInstruments(L, s);
    // Positive steps drop by one, so 9 becomes 8, while 0 and negative steps pass through
    // unchanged instead of being clamped as engineStep does. No finish callback is passed and no
    // retain is taken on this path.
    SoundSequence_goToStep(s, step <= 0 ? (int)step : (int)(step - 1), 0, play);
    return 0;
}

int sequenceGetCurrentStep(lua_State* L)
{
    // Engine step 0 is reported as 1.
    lua_pushinteger(L, SoundSequence_getCurrentStep(checkSequence(L), nullptr) + 1);
    return 1;
}

int sequenceGetTempo(lua_State* L)
{
    lua_pushnumber(L, SoundSequence_getTempo(checkSequence(L)));
    return 1;
}

int sequenceSetTempo(lua_State* L)
{
    SoundSequence* s = checkSequence(L);
    // Narrowed before the range test, so a number too large for a float, such as 1e300, reaches it
    // as infinity and is refused. The test is a negated range because every ordered comparison
    // with NaN is false.
    float tempo = (float)luaL_checknumber(L, 2);
    // 0 holds the sequence at its first step; NaN, a negative or an infinite
    // tempo has no step clock.
    if (!(tempo >= 0 && tempo <= 3.4e38f)) return luaL_argerror(L, 2, "tempo must be 0 or more steps per second");
    SoundSequence_setTempo(s, tempo);
    return 0;
}

int sequenceSetLoops(lua_State* L)
{
    SoundSequence* s = checkSequence(L);
    // With only a count the loop spans the whole sequence: a length of 64 gives steps 0 to 63. The
    // end is computed from the length at this call. An explicit nil still counts as an argument,
    // so setLoops(4, nil) takes the longer form below.
    if (lua_gettop(L) <= 2) {
        int count = lua_checkIntArg(L, 2);
        SoundSequence_setLoops(s, 0, (int)SoundSequence_getLength(s) - 1, count);
        return 0;
    }
    lua_Integer start = lua_checkIntArg(L, 2);
    int end = lua_checkIndexArg(L, 3);
    // The start is clamped by engineStep, the end goes on as lua_checkIndexArg returned it, and a
    // missing count is 0.
    SoundSequence_setLoops(s, engineStep(start), end, lua_optIntArg(L, 4, 0));
    return 0;
}

int sequenceGetTrackCount(lua_State* L)
{
    lua_pushinteger(L, SoundSequence_getTrackCount(checkSequence(L)));
    return 1;
}

int sequenceGetTrackAtIndex(lua_State* L)
{
    SoundSequence* s = checkSequence(L);
    lua_Integer index = luaL_checkinteger(L, 2);
    lua_getiuservalue(L, 1, kSlotTracks);
    // The kept table is asked first, so repeated calls give the same Lua object and comparisons
    // between them hold.
    if (lua_rawgeti(L, -1, index) == LUA_TUSERDATA) return 1;
    lua_pop(L, 1);
    // The range is tested before the cast, so 0, negative and oversized indexes give null and the
    // script gets no value. Index 1 asks the engine for track 0.
    SequenceTrack* t = index >= 1 && index <= INT32_MAX ? SoundSequence_getTrackAtIndex(s, (int)(index - 1)) : nullptr;
    if (t == nullptr) return 0;
    pushTrack(L, t);
    lua_pushvalue(L, -1);
    // The table is at -3, below the track and its copy. Storing pops the copy and leaves the track
    // as the result.
    lua_rawseti(L, -3, index);
    return 1;
}

void setTrackAt(lua_State* L, SoundSequence* s, lua_Integer index, int trackIndex)
{
    // Both argument checks raise before anything changes, so a bad call leaves the engine's list
    // and the Lua table in agreement.
    if (index < 1 || index > 0xFFFF) luaL_argerror(L, 2, "track index out of range");
    SequenceTrack* t = lua_isnoneornil(L, trackIndex) ? nullptr : toTrack(L, trackIndex);
    SoundSequence_setTrackAtIndex(s, t, (int)(index - 1));
    lua_getiuservalue(L, 1, kSlotTracks);
    if (t != nullptr) lua_pushvalue(L, trackIndex);
    else lua_pushnil(L);
    // Storing the object keeps it alive with the sequence; storing nil removes the key to match
    // the emptied engine slot.
    lua_rawseti(L, -2, index);
    lua_pop(L, 1);
}

int sequenceSetTrackAtIndex(lua_State* L)
{
    SoundSequence* s = checkSequence(L);
    // A nil or missing track empties the slot.
    setTrackAt(L, s, luaL_checkinteger(L, 2), 3);
    return 0;
}

int sequenceAddTrack(lua_State* L)
{
    SoundSequence* s = checkSequence(L);
    bool made = lua_isnoneornil(L, 2);
    lua_settop(L, 2);
    if (made) {
        SequenceTrack* t = SequenceTrack_new();
        if (t == nullptr) return luaL_error(L, "failed to allocate %d bytes", (int)sizeof(SequenceTrack));
        // No extra retain here, unlike pushTrack: the reference that came with the new track
        // passes to this object.
        lua_pushObject(L, t, kLuaTrackClass);
        lua_replace(L, 2);
    } else {
        // Checked while the track is still argument 2, so that the error names the position the
        // script used.
        toTrack(L, 2);
    }
    // Appends after the last track: with two tracks the new index is 3, engine index 2. The upper
    // limit is enforced in setTrackAt.
    lua_pushinteger(L, SoundSequence_getTrackCount(s) + 1);
    lua_insert(L, 2);  // index at 2, track at 3
    setTrackAt(L, s, lua_tointeger(L, 2), 3);
    // Only a track created here is returned; the caller already has one it passed in.
    if (!made) return 0;
    lua_settop(L, 3);
    return 1;
}

int sequenceGetLength(lua_State* L)
{
    lua_pushinteger(L, (lua_Integer)SoundSequence_getLength(checkSequence(L)));
    return 1;
}

int sequenceAllNotesOff(lua_State* L)
{
    SoundSequence_allNotesOff(checkSequence(L));
    return 0;
}

int sequenceGC(lua_State* L)
{
    if (!lua_collectorFinalizes(L, sequenceGC)) return 0;
    LuaProxyObject* p = (LuaProxyObject*)lua_touserdata(L, 1);
    // A proxy that does not own its sequence leaves the record alone. For an owner the contents
    // are freed before the memory from sequenceNew, and the null pointer prevents a second free.
    if (p != nullptr && LuaProxyObject_ownsObject(p) && p->object != nullptr) {
        SoundSequence_free((SoundSequence*)p->object);  // unlinked from the mixer, no finish
        vx_free(p->object);
        p->object = nullptr;
    }
    return 0;
}

// The null row ends the list, so new methods go above it.
const luaL_Reg kSequenceMethods[] = {
    {"new", sequenceNew, 0},
    {"play", sequencePlay, 0},
    {"stop", sequenceStop, 0},
    {"isPlaying", sequenceIsPlaying, 0},
    {"goToStep", sequenceGoToStep, 0},
    {"getCurrentStep", sequenceGetCurrentStep, 0},
    {"getTempo", sequenceGetTempo, 0},
    {"setTempo", sequenceSetTempo, 0},
    {"setLoops", sequenceSetLoops, 0},
    {"getTrackCount", sequenceGetTrackCount, 0},
    {"getTrackAtIndex", sequenceGetTrackAtIndex, 0},
    {"setTrackAtIndex", sequenceSetTrackAtIndex, 0},
    {"addTrack", sequenceAddTrack, 0},
    {"getLength", sequenceGetLength, 0},
    {"allNotesOff", sequenceAllNotesOff, 0},
    {"__gc", sequenceGC, 0},
    {nullptr, nullptr, 0},
};

// ---- track ----

int trackNew(lua_State* L)
{
    SequenceTrack* t = SequenceTrack_new();
    if (t == nullptr) return luaL_error(L, "failed to allocate %d bytes", (int)sizeof(SequenceTrack));
    lua_pushObject(L, t, kLuaTrackClass);
    return 1;
}

int trackGetPolyphony(lua_State* L)
{
    lua_pushinteger(L, SequenceTrack_getPolyphony(toTrack(L, 1)));
    return 1;
}

int trackGetNotesActive(lua_State* L)
{
    lua_pushinteger(L, SequenceTrack_activeVoiceCount(toTrack(L, 1)));
    return 1;
}

int trackSetInstrument(lua_State* L)
{
    SequenceTrack* t = toTrack(L, 1);
    lua_settop(L, 2);
    if (luaL_testudata(L, 2, kLuaSynthClass) != nullptr) {
        // A synth is swapped for an instrument at the same index, so the code below deals with one
        // type only. Nil matches neither class and raises.
        lua_pushInstrumentForSynth(L, 2);
        lua_replace(L, 2);
    } else if (luaL_testudata(L, 2, kLuaInstrumentClass) == nullptr) {
        return luaL_typeerror(L, 2, "instrument or synth");
    }
    // Setting the instrument the track already has returns here, without touching the engine.
    if (lua_getiuservalue(L, 1, kSlotInstrument) != LUA_TNIL && lua_rawequal(L, -1, 2)) return 0;
    SynthInstrument* in = (SynthInstrument*)((LuaProxyObject*)lua_touserdata(L, 2))->object;
    // The engine receives only a raw pointer, so this user value is what keeps the instrument
    // object alive along with the track.
    lua_keepValue(L, 1, kSlotInstrument, 2);
    SequenceTrack_setInstrument(t, in);
    return 0;
}

int trackGetInstrument(lua_State* L)
{
    // Called only for its checks. The result is the object stored by setInstrument, or nil if none
    // was set.
    toTrack(L, 1);
    lua_getiuservalue(L, 1, kSlotInstrument);
    return 1;
}

int trackSetMuted(lua_State* L)
{
    SequenceTrack_setMuted(toTrack(L, 1), lua_toboolean(L, 2));
    return 0;
}

void pushNote(lua_State* L, uint32_t step, uint32_t length, float note, float velocity)
{
    lua_createtable(L, 0, 4);
    // Widened before adding 1, so the highest 32-bit step becomes 4294967296 instead of wrapping
    // to 0.
    lua_pushinteger(L, (lua_Integer)step + 1);
    lua_setfield(L, -2, "step");
    lua_pushinteger(L, (lua_Integer)length);
    lua_setfield(L, -2, "length");
    lua_pushnumber(L, note);
    lua_setfield(L, -2, "note");
    lua_pushnumber(L, velocity);
    lua_setfield(L, -2, "velocity");
}

int trackGetNotes(lua_State* L)
{
    SequenceTrack* t = toTrack(L, 1);
    // The defaults cover the whole track. getNotes(3) sets both bounds to 2 and returns a single
    // step; getNotes(3, 6) covers engine steps 2 to 5, both included. A nil first argument ignores
    // the second.
    uint32_t first = 0, last = UINT32_MAX;
    if (!lua_isnoneornil(L, 2)) {
        first = (uint32_t)engineStep(lua_checkIntArg(L, 2));
        last = lua_isnoneornil(L, 3) ? first : (uint32_t)engineStep(lua_checkIntArg(L, 3));
    }
    lua_newtable(L);
    int n = 0;
    uint32_t step = 0, length = 0;
    float note = 0, velocity = 0;
    // The loop relies on notes being ordered by step, since it stops at the first one past the
    // range. It also ends when the engine has no note at that index.
    for (int i = first == 0 ? 0 : SequenceTrack_getIndexForStep(t, first);
         SequenceTrack_getNoteAtIndex(t, i, &step, &length, &note, &velocity) && step <= last; ++i) {
        if (step < first) continue;
        pushNote(L, step, length, note, velocity);
        lua_rawseti(L, -2, ++n);
    }
    return 1;
}

// A note length in steps, as the engine keeps it (32 bits, unsigned).
uint32_t noteLength(lua_State* L, double length, const char* where)
{
    // The bounds exclude 2 to the power 32 and the negation catches NaN, so the cast is always
    // defined. Fractions are dropped: 2.7 becomes 2.
    if (!(length >= 0 && length < 4294967296.0)) luaL_error(L, "bad argument %s (note length out of range)", where);
    return (uint32_t)length;
}

void addNoteFromTable(lua_State* L, SequenceTrack* t, int table)
{
    // Later pushes would shift a relative index such as the -1 from trackSetNotes.
    table = lua_absindex(L, table);
    double step = lua_requiredNumberField(L, table, "step");
    double length = lua_requiredNumberField(L, table, "length");
    lua_getfield(L, table, "velocity");
    float velocity = (float)luaL_optnumber(L, -1, 0);
    lua_pop(L, 1);
    if (lua_getfield(L, table, "note") == LUA_TNIL) luaL_error(L, "value required for '%s' key", "note");
    float note = (float)lua_checkNote(L, lua_gettop(L));
    lua_pop(L, 1);
    // Tested before the cast, because converting an out-of-range double to an integer is
    // undefined. Every field is checked before the engine call, so a bad table adds no note.
    if (!lua_fitsInt(step)) luaL_error(L, "bad argument 'step' (number out of range)");
    SequenceTrack_addNoteEvent(t, (uint32_t)engineStep((lua_Integer)step), noteLength(L, length, "'length'"), note,
                               velocity);
}

int trackAddNote(lua_State* L)
{
    SequenceTrack* t = toTrack(L, 1);
    if (lua_istable(L, 2)) {
        addNoteFromTable(L, t, 2);
        return 0;
    }
    lua_Integer step = lua_checkIntArg(L, 2);
    float note = (float)lua_checkNote(L, 3);
    double length = luaL_checknumber(L, 4);
    // Same limits as noteLength, but here the error can name argument 4.
    if (!(length >= 0 && length < 4294967296.0)) luaL_argerror(L, 4, "note length out of range");
    float velocity = (float)luaL_optnumber(L, 5, 1);
    SequenceTrack_addNoteEvent(t, (uint32_t)engineStep(step), (uint32_t)length, note, velocity);
    return 0;
}

int trackRemoveNote(lua_State* L)
{
    SequenceTrack* t = toTrack(L, 1);
    lua_Integer step = lua_checkIntArg(L, 2);
    SequenceTrack_removeNoteEvent(t, (uint32_t)engineStep(step), (float)lua_checkNote(L, 3));
    return 0;
}

int trackClearNotes(lua_State* L)
{
    SequenceTrack_clearNotes(toTrack(L, 1));
    return 0;
}

int trackSetNotes(lua_State* L)
{
    SequenceTrack* t = toTrack(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    // The old notes go first and the new ones are added one by one, so an error in the third entry
    // leaves the first two in the track.
    SequenceTrack_clearNotes(t);
    // The first nil ends the list, so entries after a gap are not read.
    for (lua_Integer i = 1; lua_rawgeti(L, 2, i) != LUA_TNIL; ++i) {
        if (!lua_istable(L, -1)) luaL_error(L, "expected note table");
        addNoteFromTable(L, t, -1);
        lua_pop(L, 1);
    }
    return 0;
}

int trackGetLength(lua_State* L)
{
    lua_pushinteger(L, (lua_Integer)SequenceTrack_getLength(toTrack(L, 1)));
    return 1;
}

// Pushes the kept control-signal list, building it on first use.
void pushControlSignals(lua_State* L, SequenceTrack* t)
{
    // Expects the track at index 1. The list is left on top on both paths, and it is the kept
    // table itself, not a copy.
    if (lua_getiuservalue(L, 1, kSlotControlSignals) == LUA_TTABLE) return;
    lua_pop(L, 1);
    int n = SequenceTrack_getControlSignalCount(t);
    lua_createtable(L, n, 0);
    for (int i = 0; i < n; ++i) {
        ControlSignal* c = SequenceTrack_getControlSignal(t, i);
        // controlGC releases one reference, so each object made here takes its own.
        ControlSignal_retain(c);
        lua_pushObject(L, c, kLuaControlSignalClass);
        lua_rawseti(L, -2, i + 1);
    }
    lua_pushvalue(L, -1);
    lua_setiuservalue(L, 1, kSlotControlSignals);
}

int trackGetControlSignals(lua_State* L)
{
    pushControlSignals(L, toTrack(L, 1));
    return 1;
}

int trackAddControlSignal(lua_State* L)
{
    SequenceTrack* t = toTrack(L, 1);
    LuaProxyObject* c = (LuaProxyObject*)luaL_checkudata(L, 2, kLuaControlSignalClass);
    if (c->object == nullptr) return luaL_argerror(L, 2, "the signal was freed");
    // The list has to exist before the engine gets the signal. Built afterwards, it would already
    // contain the new one under a second Lua object.
    pushControlSignals(L, t);
    SequenceTrack_addControlSignal(t, (ControlSignal*)c->object);
    lua_pushvalue(L, 2);
    // The count now includes the new signal, so with two before, the object goes to key 3 and
    // stays alive with the track.
    lua_rawseti(L, -2, SequenceTrack_getControlSignalCount(t));
    return 0;
}

int trackGC(lua_State* L)
{
    if (!lua_collectorFinalizes(L, trackGC)) return 0;
    LuaProxyObject* p = (LuaProxyObject*)lua_touserdata(L, 1);
    if (p != nullptr && LuaProxyObject_ownsObject(p) && p->object != nullptr) {
        // Drops only this object's reference; a sequence using the track holds its own.
        SequenceTrack_release((SequenceTrack*)p->object);
        p->object = nullptr;
    }
    return 0;
}

const luaL_Reg kTrackMethods[] = {
    {"new", trackNew, 0},
    {"getPolyphony", trackGetPolyphony, 0},
    {"getNotesActive", trackGetNotesActive, 0},
    {"setInstrument", trackSetInstrument, 0},
    {"getInstrument", trackGetInstrument, 0},
    {"setMuted", trackSetMuted, 0},
    {"getNotes", trackGetNotes, 0},
    {"addNote", trackAddNote, 0},
    {"removeNote", trackRemoveNote, 0},
    {"clearNotes", trackClearNotes, 0},
    {"setNotes", trackSetNotes, 0},
    {"getLength", trackGetLength, 0},
    {"getControlSignals", trackGetControlSignals, 0},
    {"addControlSignal", trackAddControlSignal, 0},
    {"__gc", trackGC, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

// Registers both classes with their method tables and user-value counts.
extern "C" void lua_registerSequenceClasses(lua_State* L)
{
    registerObjectClass(L, kLuaSequenceClass, kSequenceMethods, nullptr, kSequenceSlots);
    registerObjectClass(L, kLuaTrackClass, kTrackMethods, nullptr, kTrackSlots);
}
