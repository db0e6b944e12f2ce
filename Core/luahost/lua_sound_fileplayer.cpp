// vantorix.sound.fileplayer: audio files streamed from the disk through the
// engine's file players. A player enters the playing table only once the
// engine's play succeeded; its finish, loop and fade events come back
// through the finished-sound queue.
#include <string.h>

#include "foundation/allocator.h"
#include "foundation/file.h"
#include "foundation/sdk_version.h"
#include "luahost/lua_file.h"
#include "luahost/lua_args.h"
#include "luahost/lua_sound_internal.h"
#include "sound/FilePlayer.h"
#include "sound/SoundLib.h"

// Lets scripts load, play and control streamed audio files. Both play and unpausing end in
// playWithCount, which prepares the source, starts the engine and only on success remembers the
// repeat count and anchors the object. Script callbacks and their arguments sit in slots of the
// object, while the engine is given C functions that merely queue an event. Failures to load or
// start come back as nil or false with a text, whereas wrong arguments raise. The finaliser pauses
// the player before its memory goes.
const char* const kLuaFilePlayerClass = "vantorix.sound.fileplayer";

namespace {

// After the shared source and fade slots: the rate modulator and the
// repeat count of the last play (a resumed play repeats it).
enum { kSlotRateMod = 8, kSlotLastRepeat = 9, kFilePlayerSlots = 9 };

FilePlayer* checkPlayer(lua_State* L, int index = 1)
{
    LuaProxyObject* p = (LuaProxyObject*)luaL_checkudata(L, index, kLuaFilePlayerClass);
    if (p->object == nullptr) luaL_argerror(L, index, "the player was freed");
    return (FilePlayer*)p->object;
}

// Pushes the two results of a failed call, so a caller can return its value directly. A null text
// is replaced, as the script should always get a string.
int pushFailure(lua_State* L, bool asNil, const char* text)
{
    if (asNil) lua_pushnil(L);
    else lua_pushboolean(L, 0);
    lua_pushstring(L, text ? text : "unknown error");
    return 2;
}

// The constructor asks for nil and load for false as first result. The reason is the file layer's
// last error, so call this right after the failed load, before another file operation can replace
// it.
int pushNoData(lua_State* L, bool asNil, const char* path)
{
    if (asNil) lua_pushnil(L);
    else lua_pushboolean(L, 0);
    const char* why = vx_fileGetLastErrorText();
    lua_pushfstring(L, "Couldn't load file at %s: %s", path, why ? why : "");
    return 2;
}

void setBufferSeconds(FilePlayer* p, double seconds)
{
    // Zero, a negative number or NaN fails this test and leaves the buffer as it was.
    if (seconds > 0) FilePlayer_setBufferLength(p, (float)seconds, 0);
}

int filePlayerNew(lua_State* L)
{
    FilePlayer* p = (FilePlayer*)vx_malloc(sizeof(FilePlayer));
    if (p == nullptr) return luaL_error(L, "failed to allocate %d bytes", (int)sizeof(FilePlayer));
    // vx_malloc doesn't clear the memory, so the init must come before any other use of the
    // player.
    FilePlayer_init(p);
    SoundSource_setFinishCallback(&p->source, lua_queueSourceFinished, nullptr);
    // Pads both arguments with nil, so the checks below can read index 1 and 2 and the new object
    // lands at index 3.
    lua_settop(L, 2);
    lua_pushObject(L, p, kLuaFilePlayerClass);  // owned before anything can raise
    // lua_type doesn't convert, so the string "2" is a path while the number 2 is a buffer length.
    // With nil or no argument the player starts out empty.
    if (lua_type(L, 1) == LUA_TSTRING) {
        const char* path = lua_checkPath(L, 1);
        FilePlayer_load(p, path);
        // Whether data arrived decides here, not the result of the load. On failure the player
        // already pushed is simply left to the collector.
        if (!FilePlayer_hasData(p)) return pushNoData(L, true, path);
        if (!lua_isnil(L, 2)) setBufferSeconds(p, luaL_checknumber(L, 2));
    } else if (LuaProxyObject* http = (LuaProxyObject*)luaL_testudata(L, 1, "vantorix.network.http")) {
        if (http->object == nullptr) return luaL_argerror(L, 1, "the connection was closed");
        FilePlayer_setHTTPSource(p, (HTTPConnection*)http->object, lua_optIntArg(L, 2, 0));
    } else if (lua_type(L, 1) == LUA_TNUMBER) {
        setBufferSeconds(p, lua_tonumber(L, 1));
    } else if (!lua_isnoneornil(L, 1)) {
        return luaL_typeerror(L, 1, "file path or buffer length");
    }
    return 1;
}

int filePlayerLoad(lua_State* L)
{
    FilePlayer* p = checkPlayer(L);
    const char* path = lua_checkPath(L, 2);
    // Two failures with different sources of text: a refused load is explained by the sound
    // library, a load that yielded no data by the file layer.
    if (!FilePlayer_load(p, path)) return pushFailure(L, false, SoundLib_getError());
    if (!FilePlayer_hasData(p)) return pushNoData(L, false, path);
    lua_pushboolean(L, 1);
    return 1;
}

// Expects the player at index 1 and returns the number of Lua results. The early return of 2
// relies on lua_prepareSource having pushed its two failure values.
int playWithCount(lua_State* L, FilePlayer* p, int repeat)
{
    if (!lua_prepareSource(L, 1, &p->source)) return 2;
    if (!FilePlayer_play(p, repeat)) {
        // Undoes the preparation after a failed start. A player that is still sounding from an
        // earlier play keeps its place.
        if (!SoundSource_isPlaying(&p->source)) SoundLib_removeSource(&p->source);
        return pushFailure(L, false, SoundLib_getError());
    }
    lua_pushinteger(L, repeat);
    // Stored only after a successful start, so a failed play doesn't change what a later resume
    // repeats.
    lua_setiuservalue(L, 1, kSlotLastRepeat);
    lua_anchorPlayingSource(L, 1, &p->source);
    lua_pushboolean(L, 1);
    return 1;
}

// Without a count: once from the start, forever over a loop range, and a
// resumed play repeats the count it was started with.
int defaultRepeat(lua_State* L, FilePlayer* p)
{
    // The order matters: a loop range wins over the offset. Without one, a player paused midway
    // after play(3) resumes with 3, but at offset 0 it gets 1.
    if (p->loopEnd.bytes != 0) return 0;
    if (FilePlayer_getOffset(p) <= 0) return 1;
    lua_getiuservalue(L, 1, kSlotLastRepeat);
    // The slot is still empty if the offset was moved before the first play; the count is then 1.
    int repeat = lua_isinteger(L, -1) ? (int)lua_tointeger(L, -1) : 1;
    lua_pop(L, 1);
    return repeat;
}

int filePlayerPlay(lua_State* L)
{
    FilePlayer* p = checkPlayer(L);
    // The count is read before the stack is cut down to the player.
    int repeat = lua_isnoneornil(L, 2) ? defaultRepeat(L, p) : lua_checkIntArg(L, 2);
    lua_settop(L, 1);
    return playWithCount(L, p, repeat);
}

int filePlayerIsPlaying(lua_State* L)
{
    lua_pushboolean(L, SoundSource_isPlaying(&checkPlayer(L)->source));
    return 1;
}

int filePlayerStop(lua_State* L)
{
    FilePlayer* p = checkPlayer(L);
    FilePlayer_stop(p);
    // Rewinding makes the next play start at the beginning, and lets defaultRepeat choose 1
    // instead of the last count.
    FilePlayer_seekToFrame(p, 0);
    return 0;
}

// Keeps the offset, unlike stop, so that a later play resumes from here.
void pause(FilePlayer* p)
{
    FilePlayer_pause(p);
    SoundLib_removeSource(&p->source);
}

int filePlayerPause(lua_State* L)
{
    pause(checkPlayer(L));
    return 0;
}

int filePlayerSetPaused(lua_State* L)
{
    FilePlayer* p = checkPlayer(L);
    // A missing argument counts as false and so starts playback. Pausing returns nothing, while
    // resuming returns the results of playWithCount.
    if (lua_toboolean(L, 2)) {
        pause(p);
        return 0;
    }
    lua_settop(L, 1);
    return playWithCount(L, p, defaultRepeat(L, p));
}

int filePlayerDidUnderrun(lua_State* L)
{
    lua_pushboolean(L, FilePlayer_didUnderrun(checkPlayer(L)));
    return 1;
}

int filePlayerSetStopOnUnderrun(lua_State* L)
{
    FilePlayer_setStopOnUnderrun(checkPlayer(L), lua_toboolean(L, 2));
    return 0;
}

int filePlayerSetBufferSize(lua_State* L)
{
    FilePlayer* p = checkPlayer(L);
    float seconds = (float)luaL_checknumber(L, 2);
    // Changing the buffer during playback is treated as a script error and raises; a failed resize
    // only returns false and a text.
    if (SoundSource_isPlaying(&p->source))
        return luaL_error(L, "vantorix.sound.fileplayer.setBufferSize may not be called while the file is playing");
    if (!FilePlayer_setBufferLength(p, seconds, 1)) return pushFailure(L, false, SoundLib_getError());
    lua_pushboolean(L, 1);
    return 1;
}

int filePlayerSetFinishCallback(lua_State* L)
{
    checkPlayer(L);
    // Padding with nil means that setFinishCallback(nil) clears both the function and its
    // argument. The engine needs no call, as its callback was set in the constructor.
    lua_settop(L, 3);
    lua_keepValue(L, 1, kSlotFinish, 2);
    lua_keepValue(L, 1, kSlotFinishArg, 3);
    return 0;
}

// These run no Lua code themselves; they only pass the event on to the queue.
void loopThunk(FilePlayer* player, void* userdata) { lua_queueLoopEvent(player, userdata); }
void fadeThunk(FilePlayer* player, void* userdata) { lua_queueFadeFinished(player, userdata); }

// A function at index fn (and its argument after it) becomes the loop callback.
void setLoopCallbackAt(lua_State* L, FilePlayer* p, int fn)
{
    // Anything but a function leaves the current callback in place. The caller must have padded
    // the stack up to fn + 1, where the argument is read.
    if (lua_type(L, fn) != LUA_TFUNCTION) return;
    lua_keepValue(L, 1, kSlotLoop, fn);
    lua_keepValue(L, 1, kSlotLoopArg, fn + 1);
    // Set last, so that the slots are filled before the engine can report a loop.
    FilePlayer_setLoopCallback(p, loopThunk, nullptr);
}

int filePlayerSetLoopRange(lua_State* L)
{
    FilePlayer* p = checkPlayer(L);
    float start = (float)luaL_checknumber(L, 2);
    int fn = 3;
    float end = 0;
    // The end is optional, which moves the callback: in setLoopRange(1, 2, f, a) f is at index 4,
    // in setLoopRange(1, f, a) it is at 3 and the end stays 0.
    if (lua_type(L, 3) == LUA_TNUMBER) {
        end = (float)lua_tonumber(L, 3);
        fn = 4;
    }
    lua_settop(L, fn + 1);
    FilePlayer_setLoopRange(p, start, end);
    setLoopCallbackAt(L, p, fn);
    return 0;
}

int filePlayerSetLoopCallback(lua_State* L)
{
    FilePlayer* p = checkPlayer(L);
    lua_settop(L, 3);
    setLoopCallbackAt(L, p, 2);
    return 0;
}

int filePlayerSetRate(lua_State* L)
{
    FilePlayer_setRate(checkPlayer(L), (float)luaL_checknumber(L, 2));
    return 0;
}

int filePlayerGetRate(lua_State* L)
{
    lua_pushnumber(L, FilePlayer_getRate(checkPlayer(L)));
    return 1;
}

int filePlayerSetRateMod(lua_State* L)
{
    FilePlayer* p = checkPlayer(L);
    VXSynthSignal* s = lua_checkSoundSignal(L, 2);
    if (s == FilePlayer_getRateModulator(p)) return 0;
    // The engine switches to the new signal before the slot is overwritten, because that slot may
    // be all that keeps the old one alive.
    FilePlayer_setRateModulator(p, s);
    lua_settop(L, 2);
    lua_keepValue(L, 1, kSlotRateMod, 2);
    return 0;
}

int filePlayerSetVolume(lua_State* L)
{
    FilePlayer* p = checkPlayer(L);
    float left = (float)luaL_checknumber(L, 2);
    // One volume serves both sides: setVolume(0.5) sets left and right to 0.5.
    float right = lua_isnoneornil(L, 3) ? left : (float)luaL_checknumber(L, 3);
    double fade = luaL_optnumber(L, 4, 0);
    // Must be read before the stack is padded, since afterwards index 5 always exists.
    bool hasCallback = !lua_isnone(L, 5);
    lua_settop(L, 6);
    if (lua_type(L, 5) == LUA_TFUNCTION) {
        lua_keepValue(L, 1, kSlotFade, 5);
        lua_keepValue(L, 1, kSlotFadeArg, 6);
    }
    if (fade > 0)
        FilePlayer_fadeVolume(p, left, right, lua_soundFrames(fade), hasCallback ? fadeThunk : nullptr, nullptr);
    else
        FilePlayer_setVolume(p, left, right);
    return 0;
}

int filePlayerGetVolume(lua_State* L) { return lua_pushSourceVolume(L, &checkPlayer(L)->source); }

int filePlayerGetLength(lua_State* L)
{
    FilePlayer* p = checkPlayer(L);
    int frames = FilePlayer_getLength(p);
    // A sample rate of 0 can't be divided by, so the script gets nil and a text. Otherwise 88200
    // frames at 44100 give 2.0 seconds.
    if (p->sampleRate == 0) {
        lua_pushnil(L);
        lua_pushfstring(L, "The file at %s could not be loaded", p->path ? p->path : "(none)");
        return 2;
    }
    lua_pushnumber(L, (double)frames / p->sampleRate);
    return 1;
}

int filePlayerGetOffset(lua_State* L)
{
    FilePlayer* p = checkPlayer(L);
    int frames = FilePlayer_getOffset(p);
    // Unlike getLength, this reports 0 when the rate is unknown or the offset negative, so the
    // result is always a number.
    lua_pushnumber(L, p->sampleRate == 0 || frames < 0 ? 0.0 : (double)frames / p->sampleRate);
    return 1;
}

int filePlayerSetOffset(lua_State* L)
{
    FilePlayer_setOffset(checkPlayer(L), (float)luaL_checknumber(L, 2));
    return 0;
}

int filePlayerGC(lua_State* L)
{
    if (!lua_collectorFinalizes(L, filePlayerGC)) return 0;
    LuaProxyObject* p = (LuaProxyObject*)lua_touserdata(L, 1);
    // The player is paused while its struct still exists, as lua_freeSourceObject comes next.
    // Ownership is tested here too, so that a player belonging to someone else keeps playing.
    if (p != nullptr && LuaProxyObject_ownsObject(p) && p->object != nullptr) FilePlayer_pause((FilePlayer*)p->object);
    return lua_freeSourceObject(L);
}

const luaL_Reg kFilePlayerMethods[] = {
    {"_initobj", lua_cacheSoundObject, 0},
    {"new", filePlayerNew, 0},
    {"load", filePlayerLoad, 0},
    {"play", filePlayerPlay, 0},
    {"isPlaying", filePlayerIsPlaying, 0},
    {"stop", filePlayerStop, 0},
    {"pause", filePlayerPause, 0},
    {"setPaused", filePlayerSetPaused, 30100},
    {"didUnderrun", filePlayerDidUnderrun, 0},
    {"setStopOnUnderrun", filePlayerSetStopOnUnderrun, 0},
    {"setBufferSize", filePlayerSetBufferSize, 0},
    {"setFinishCallback", filePlayerSetFinishCallback, 0},
    {"setLoopRange", filePlayerSetLoopRange, 0},
    {"setLoopCallback", filePlayerSetLoopCallback, 0},
    {"setRate", filePlayerSetRate, 0},
    {"getRate", filePlayerGetRate, 0},
    {"setRateMod", filePlayerSetRateMod, 0},
    {"setVolume", filePlayerSetVolume, 0},
    {"getVolume", filePlayerGetVolume, 0},
    {"getLength", filePlayerGetLength, 0},
    {"getOffset", filePlayerGetOffset, 0},
    {"setOffset", filePlayerSetOffset, 0},
    {"__gc", filePlayerGC, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

// The slot count must cover the highest slot in use, 9 for the last repeat count; a new slot means
// raising kFilePlayerSlots as well.
extern "C" void lua_registerFilePlayerClass(lua_State* L)
{
    registerObjectClass(L, kLuaFilePlayerClass, kFilePlayerMethods, nullptr, kFilePlayerSlots);
}
