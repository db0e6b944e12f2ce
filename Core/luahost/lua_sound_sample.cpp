// vantorix.sound.sample and vantorix.sound.sampleplayer: sample data from
// compiled audio assets or made empty, saved as WAV or as the runtime's
// audio file, and played through in-memory sample players.
#include <string.h>

#include "foundation/allocator.h"
#include "foundation/asset_reader.h"
#include "foundation/file.h"
#include "foundation/read_error.h"
#include "foundation/sdk_version.h"
#include "luahost/lua_file.h"
#include "luahost/lua_args.h"
#include "luahost/lua_host.h"
#include "luahost/lua_sound_internal.h"
#include "luahost/luahost_internal.h"
#include "sound/AudioSample.h"
#include "sound/SamplePlayer.h"
#include "sound/SoundLib.h"

// Wraps engine samples and sample players as Lua objects. Sample data comes from an import, a
// compiled asset or an empty allocation, and pushSample makes each one an owned object that also
// records its byte size. A player points into a sample's data, so it keeps the sample's Lua object
// in kSlotSample, and the two must change together. Playing goes through lua_startSource first and
// the engine's play second. sample:play builds a player and hands over to the player's own method,
// so both share one path.
const char* const kLuaSampleClass = "vantorix.sound.sample";
const char* const kLuaSamplePlayerClass = "vantorix.sound.sampleplayer";

namespace {

// Sample player slots after the shared source slots.
enum { kSlotSample = 6, kSlotRateMod = 7, kPlayerSlots = 7 };

AudioSample* checkSample(lua_State* L, int index)
{
    // A sample whose finalizer ran (an object a game revived) has no data.
    LuaProxyObject* p = (LuaProxyObject*)luaL_checkudata(L, index, kLuaSampleClass);
    if (p->object == nullptr) luaL_argerror(L, index, "the sample was freed");
    return (AudioSample*)p->object;
}

// The object pointer is null once the player's source has been freed, so methods stop here with an
// argument error.
SamplePlayer* checkPlayer(lua_State* L, int index)
{
    LuaProxyObject* p = (LuaProxyObject*)luaL_checkudata(L, index, kLuaSamplePlayerClass);
    if (p->object == nullptr) luaL_argerror(L, index, "the player was freed");
    return (SamplePlayer*)p->object;
}

void pushSample(lua_State* L, AudioSample* s, int size)
{
    LuaProxyObject* p = lua_pushObject(L, s, kLuaSampleClass);
    // The size sits above the lowest bit, which is left for the ownership flag: size 100 is stored
    // as 200 plus the flag, and the shift in sampleLoad gets 100 back.
    p->sizeAndOwnership = ((uint32_t)size << 1) | kLuaProxyOwned;
}

// Pushes the sample at path: the imported object, else the compiled asset.
int pushSampleAtPath(lua_State* L, const char* path)
{
    if (lua_findImport(L, path) == LUA_TUSERDATA && luaL_testudata(L, -1, kLuaSampleClass)) return 1;
    // Removes whatever the import lookup pushed when it isn't a sample.
    lua_pop(L, 1);
    // Cleared so that a failure reported below belongs to this load.
    vx_clearReadError();
    int size = 0;
    AudioSample* s = (AudioSample*)vx_loadDataAtPath(path, kAssetAudio, &size);
    if (s == nullptr) return lua_pushReadFailure(L, false);
    pushSample(L, s, size);
    return 1;
}

// ---- vantorix.sound.sample ----

int sampleNew(lua_State* L)
{
    if (lua_type(L, 1) == LUA_TSTRING) return pushSampleAtPath(L, lua_checkPath(L, 1));
    // Tests the real type, so a string such as "2" is taken as a path and not as a length.
    if (lua_type(L, 1) != LUA_TNUMBER)
        return luaL_error(L, "vantorix.sound.sample.new argument should be a file path or a number of bytes to allocate");
    double seconds = lua_tonumber(L, 1);
    lua_Integer format = luaL_optinteger(L, 2, kFormat16bitStereo);
    if (format < 0 || format > kFormat16bitStereo) return luaL_argerror(L, 2, "not a sample format");
    // Seconds to bytes: 1.5 seconds of 16-bit mono is 44100 * 2 * 1.5 = 132300.
    double want = (double)kLuaSoundRate * SoundFormat_bytesPerFrame((int)format) * seconds;
    // The limits are tested on the double, because converting one that is too large to int is
    // undefined. Negative lengths become an empty sample; too large ones become -1 and end in the
    // allocation error.
    int capacity = want < 0 ? 0 : (want > 0x7FFFFF00 ? -1 : (int)want);
    size_t size = capacity < 0 ? 0 : AudioSample_sizeForDataLength((uint32_t)capacity);
    AudioSample* s = capacity < 0 ? nullptr : (AudioSample*)vx_calloc(1, size);
    if (s == nullptr) return luaL_error(L, "failed to allocate %d bytes", capacity < 0 ? 0x7FFFFFFF : capacity);
    AudioSample_init(s, (uint32_t)capacity, (int)format, kLuaSoundRate);
    // The sample starts empty with its whole capacity free, which is the room the microphone's
    // record function fills.
    s->length = 0;
    pushSample(L, s, (int)size);
    return 1;
}

int sampleGetSubsample(lua_State* L)
{
    AudioSample* s = checkSample(L, 1);
    AudioSample* sub =
        AudioSample_newSubsample(s, lua_checkIntArg(L, 2), lua_checkIntArg(L, 3));
    // No subsample means no return value.
    if (sub == nullptr) return 0;
    pushSample(L, sub, (int)sizeof(AudioSample));
    return 1;
}

int sampleLoad(lua_State* L)
{
    // Not checkSample: a freed sample gets this method's own error below.
    LuaProxyObject* p = (LuaProxyObject*)luaL_checkudata(L, 1, kLuaSampleClass);
    const char* path = lua_checkPath(L, 2);
    if (lua_findImport(L, path) != LUA_TNIL)
        return luaL_error(L, "the sample at %s was imported into main.vxz, so it can't be loaded from disk", path);
    // Drops the result of the import lookup.
    lua_settop(L, 2);
    AudioSample* s = (AudioSample*)p->object;
    if (s == nullptr || s->data != nullptr) return luaL_error(L, "can't load data into a sample pointer");
    void* buffer = s;
    // The size noted by pushSample tells the loader how large the existing block is, since the
    // data is read into the object's own memory.
    int size = (int)(p->sizeAndOwnership >> 1);
    vx_clearReadError();
    if (vx_loadDataAtPathIntoBuffer(path, kAssetAudio, &buffer, &size) != kAssetOK) return lua_pushReadFailure(L, true);
    lua_pushboolean(L, 1);
    return 1;
}

int sampleGetSampleRate(lua_State* L)
{
    lua_pushinteger(L, checkSample(L, 1)->sampleRate);
    return 1;
}

int sampleGetFormat(lua_State* L)
{
    lua_pushinteger(L, AudioSample_getFormat(checkSample(L, 1)));
    return 1;
}

int sampleGetLength(lua_State* L)
{
    AudioSample* s = checkSample(L, 1);
    // Based on 44100 whatever the sample's own rate is. Capacity uses this for all games, the
    // length just for older ones: 44100 bytes of 16-bit mono give 0.5 seconds here, even at a rate
    // of 22050.
    double bytesPerSecond = (double)SoundFormat_bytesPerFrame(AudioSample_getFormat(s)) * kLuaSoundRate;
    if (vx_gameSDKVersion < 20701) lua_pushnumber(L, s->length / bytesPerSecond);
    else lua_pushnumber(L, s->sampleRate ? (double)AudioSample_getLength(s) / s->sampleRate : 0.0);
    lua_pushnumber(L, s->capacity / bytesPerSecond);
    return 2;
}

int sampleDecompress(lua_State* L)
{
    if (AudioSample_decompress(checkSample(L, 1))) {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushboolean(L, 0);
    lua_pushstring(L, "not enough memory");
    return 2;
}

// Low byte first, whatever the machine's byte order; higher bits of v are dropped. put32 builds on
// it, so 0x00012345 is stored as 45 23 01 00.
void put16(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

void put32(uint8_t* p, uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

void writeWAV(FileHandle* f, int format, uint32_t rate, const uint8_t* data, uint32_t length)
{
    int channels = SoundFormat_isStereo(format) ? 2 : 1;
    // Relies on the 16-bit formats being numbered after the 8-bit ones. ADPCM must be turned away
    // by the caller.
    int bytesPerSample = format >= kFormat16bitMono ? 2 : 1;
    uint8_t h[44];
    memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 plus the data.
    put32(h + 4, length + 36);
    memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, (uint32_t)channels);
    put32(h + 24, rate);
    // Bytes per second, then bytes per frame: 16-bit stereo at 44100 gives 176400 and 4.
    put32(h + 28, rate * (uint32_t)(channels * bytesPerSample));
    put16(h + 32, (uint32_t)(channels * bytesPerSample));
    put16(h + 34, (uint32_t)(8 * bytesPerSample));
    memcpy(h + 36, "data", 4);
    put32(h + 40, length);
    vx_fileWrite(f, h, sizeof h);
    if (bytesPerSample == 2) {
        vx_fileWrite(f, data, length);
        return;
    }
    uint8_t buffer[256];  // WAV's 8-bit samples are unsigned
    uint32_t n = 0;
    for (uint32_t i = 0; i < length; ++i) {
        // Flipping the top bit moves the signed range up by 128: -128 becomes 0, 0 becomes 128 and
        // 127 becomes 255. It goes through a small buffer so the sample itself stays unchanged.
        buffer[n++] = (uint8_t)(data[i] ^ 0x80);
        if (n == sizeof buffer) {
            vx_fileWrite(f, buffer, n);
            n = 0;
        }
    }
    // Writes the rest when the length isn't a multiple of 256.
    if (n != 0) vx_fileWrite(f, buffer, n);
}

int sampleSave(lua_State* L)
{
    AudioSample* s = checkSample(L, 1);
    const char* path = lua_checkPath(L, 2);
    size_t len = strlen(path);
    uint8_t* data = nullptr;
    int format = 0;
    uint32_t rate = 0, length = 0;
    AudioSample_getData(s, &data, &format, &rate, &length);
    // Needs at least one character before the ending and matches lower case: "a.wav" is a WAV
    // file, while "a.WAV" gets the runtime's format.
    bool wav = len >= 5 && strcmp(path + len - 4, ".wav") == 0;
    // A WAV header can only describe PCM; ADPCM bytes under it would play as noise.
    if (wav && SoundFormat_isADPCM(format)) {
        lua_pushboolean(L, 0);
        return 1;
    }
    // Opened after the ADPCM check, so a refused save leaves an existing file untouched.
    FileHandle* f = vx_fileOpen(path, kFileWrite);
    if (f == nullptr) {
        lua_pushboolean(L, 0);
        return 1;
    }
    if (wav) {
        writeWAV(f, format, rate, data, length);
    } else {
        uint8_t h[16];
        memcpy(h, "Vantorix AUD", 12);
        // The rate takes the low 24 bits and the format the top byte: rate 44100 with format value
        // 3 gives 0x0300AC44.
        put32(h + 12, (rate & 0xFFFFFF) | ((uint32_t)format << 24));
        vx_fileWrite(f, h, sizeof h);
        vx_fileWrite(f, data, length);
    }
    vx_fileClose(f);
    lua_pushboolean(L, 1);
    return 1;
}

int samplePlayerNew(lua_State* L);
int playerPlay(lua_State* L);
int playerPlayAt(lua_State* L);

// sample:play and sample:playAt: a fresh player that lives while it plays.
int samplePlayVia(lua_State* L, lua_CFunction play)
{
    // Checked here so that a wrong first argument is reported as a sample error, before a player
    // is made.
    checkSample(L, 1);
    int n = lua_gettop(L);
    lua_pushcfunction(L, samplePlayerNew);
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    lua_replace(L, 1);  // the player takes the sample's place
    lua_pushcfunction(L, play);
    // For sample:play(2) the stack goes from sample, 2 to player, 2 and then to the function,
    // player, 2. The argument count n is unchanged because the player replaced the sample.
    lua_insert(L, 1);
    lua_call(L, n, LUA_MULTRET);
    return lua_gettop(L);
}

int samplePlay(lua_State* L) { return samplePlayVia(L, playerPlay); }
int samplePlayAt(lua_State* L) { return samplePlayVia(L, playerPlayAt); }

int sampleGC(lua_State* L)
{
    if (!lua_collectorFinalizes(L, sampleGC)) return 0;
    LuaProxyObject* p = (LuaProxyObject*)lua_touserdata(L, 1);
    // Must come before the release, or the capture thread could still write into freed memory. It
    // runs for samples this object doesn't own as well.
    if (p != nullptr && p->object != nullptr) lua_micSampleCollected(p->object);  // no more capture into it
    if (p != nullptr && LuaProxyObject_ownsObject(p) && p->object != nullptr) {
        AudioSample_release((AudioSample*)p->object);
        // A revived object then fails in checkSample.
        p->object = nullptr;
    }
    return 0;
}

const luaL_Reg kSampleMethods[] = {
    {"new", sampleNew, 0},
    {"getSubsample", sampleGetSubsample, 0},
    {"load", sampleLoad, 0},
    {"getSampleRate", sampleGetSampleRate, 0},
    {"getFormat", sampleGetFormat, 0},
    {"getLength", sampleGetLength, 0},
    {"play", samplePlay, 0},
    {"playAt", samplePlayAt, 0},
    {"save", sampleSave, 0},
    {"decompress", sampleDecompress, 0},
    {"__gc", sampleGC, 0},
    {nullptr, nullptr, 0},
};

// ---- vantorix.sound.sampleplayer ----

// The classes whose _initobj caches their proxies. A game can call it with
// anything; only a proxy of one of them has the header read here.
const char* const kCachedClasses[] = {kLuaSynthClass, kLuaSamplePlayerClass, kLuaFilePlayerClass,
                                      kLuaInstrumentClass, "vantorix.sound.delayline", kLuaDelayLineTapClass};

int cacheObject(lua_State* L)
{
    LuaProxyObject* p = nullptr;
    for (const char* name : kCachedClasses)
        if ((p = (LuaProxyObject*)luaL_testudata(L, 1, name)) != nullptr) break;
    if (p == nullptr) return luaL_argerror(L, 1, "not a sound source object");
    // A proxy without an engine object has no address to be cached under.
    if (p->object != nullptr) {
        lua_pushvalue(L, 1);
        lua_cacheObject(L, p->object);
        lua_pop(L, 1);
    }
    return 0;
}

// A new player object for the sample object at index, pushed.
SamplePlayer* pushNewPlayer(lua_State* L, int sampleIndex)
{
    // Made absolute because the player is pushed before the index is used again.
    sampleIndex = lua_absindex(L, sampleIndex);
    AudioSample* sample = checkSample(L, sampleIndex);  // before the allocation an error would leak
    SamplePlayer* p = (SamplePlayer*)vx_malloc(sizeof(SamplePlayer));
    if (p == nullptr) luaL_error(L, "failed to allocate %d bytes", (int)sizeof(SamplePlayer));
    SamplePlayer_init(p);
    SamplePlayer_setSample(p, sample);
    // Always installed, whether or not the game sets a finish callback; the Lua function is looked
    // up in the object's slot later.
    SoundSource_setFinishCallback(&p->source, lua_queueSamplePlayerFinished, nullptr);
    lua_pushObject(L, p, kLuaSamplePlayerClass);
    // Keeps the sample object alive for as long as the player uses its data.
    lua_keepValue(L, -1, kSlotSample, sampleIndex);
    return p;
}

int samplePlayerNew(lua_State* L)
{
    if (lua_type(L, 1) == LUA_TSTRING) {
        lua_settop(L, 1);
        // On failure the read error's values are on the stack and become the two results.
        if (pushSampleAtPath(L, lua_checkPath(L, 1)) != 1) return 2;
    } else if (luaL_testudata(L, 1, kLuaSampleClass)) {
        lua_settop(L, 1);
    } else {
        return luaL_error(L,
                          "argument to vantorix.sound.sampleplayer.new should be a file path or a "
                          "vantorix.sound.sample object");
    }
    // In both branches the sample is on top of the stack.
    pushNewPlayer(L, -1);
    return 1;
}

int playerCopy(lua_State* L)
{
    SamplePlayer* from = checkPlayer(L, 1);
    // The copy shares the sample object. Volume and rate are carried over; callbacks, play range
    // and rate modulator are not.
    lua_getiuservalue(L, 1, kSlotSample);
    SamplePlayer* p = pushNewPlayer(L, -1);
    float left = 1, right = 1;
    SamplePlayer_getVolume(from, &left, &right);
    SamplePlayer_setVolume(p, left, right);
    SamplePlayer_setRate(p, SamplePlayer_getRate(from));
    return 1;
}

int playerPlay(lua_State* L)
{
    SamplePlayer* p = checkPlayer(L, 1);
    int repeat = lua_optIntArg(L, 2, 1);
    float rate = (float)luaL_optnumber(L, 3, 0);
    // Drops stale events and puts the source in a channel, so it has to precede the play call. On
    // failure false and the error text are returned.
    if (!lua_startSource(L, 1, &p->source)) return 2;
    SamplePlayer_play(p, repeat, 0, 0.0f, 0.0f, rate);
    lua_pushboolean(L, 1);
    return 1;
}

int playerPlayAt(lua_State* L)
{
    SamplePlayer* p = checkPlayer(L, 1);
    double when = luaL_checknumber(L, 2);
    float left = (float)luaL_optnumber(L, 3, 0);
    // One volume sets both sides. The time is in seconds, so 0.25 becomes frame 11025.
    float right = (float)luaL_optnumber(L, 4, left);
    float rate = (float)luaL_optnumber(L, 5, 0);
    if (!lua_startSource(L, 1, &p->source)) return 2;
    SamplePlayer_play(p, 1, (uint32_t)lua_soundFrames(when), left, right, rate);
    lua_pushboolean(L, 1);
    return 1;
}

int playerIsPlaying(lua_State* L)
{
    lua_pushboolean(L, SamplePlayer_isPlaying(checkPlayer(L, 1)));
    return 1;
}

int playerStop(lua_State* L)
{
    SamplePlayer_stop(checkPlayer(L, 1));
    return 0;
}

int playerSetPaused(lua_State* L)
{
    SamplePlayer_setPaused(checkPlayer(L, 1), lua_toboolean(L, 2));
    return 0;
}

int playerSetFinishCallback(lua_State* L)
{
    checkPlayer(L, 1);
    // Pads missing arguments with nil, so calling this with no function clears both slots. The
    // engine's callback needs no change, as pushNewPlayer has set it.
    lua_settop(L, 3);
    lua_keepValue(L, 1, kSlotFinish, 2);
    lua_keepValue(L, 1, kSlotFinishArg, 3);
    return 0;
}

int playerSetPlayRange(lua_State* L)
{
    // These integers go to the engine as they are, unlike setOffset, which takes seconds.
    SamplePlayer_setPlayRange(checkPlayer(L, 1), lua_checkIntArg(L, 2), lua_checkIntArg(L, 3));
    return 0;
}

// Adapts the parameter type: lua_queueLoopEvent takes void pointers, and calling it through a
// pointer to another function type would be undefined.
void loopThunk(SamplePlayer* player, void* userdata) { lua_queueLoopEvent(player, userdata); }

int playerSetLoopCallback(lua_State* L)
{
    SamplePlayer* p = checkPlayer(L, 1);
    lua_settop(L, 3);
    if (lua_type(L, 2) == LUA_TFUNCTION) {
        // The slots are filled before the engine gets its callback, so an event finds the function
        // in place.
        lua_keepValue(L, 1, kSlotLoop, 2);
        lua_keepValue(L, 1, kSlotLoopArg, 3);
        SamplePlayer_setLoopCallback(p, loopThunk, nullptr);
    } else {
        SamplePlayer_setLoopCallback(p, nullptr, nullptr);
    }
    return 0;
}

int playerSetRate(lua_State* L)
{
    SamplePlayer_setRate(checkPlayer(L, 1), (float)luaL_checknumber(L, 2));
    return 0;
}

int playerGetRate(lua_State* L)
{
    lua_pushnumber(L, SamplePlayer_getRate(checkPlayer(L, 1)));
    return 1;
}

int playerSetRateMod(lua_State* L)
{
    SamplePlayer* p = checkPlayer(L, 1);
    VXSynthSignal* s = lua_checkSoundSignal(L, 2);
    // The same signal again changes nothing; this also covers nil or a number when there is no
    // modulator, since both give a null signal.
    if (s == SamplePlayer_getRateModulator(p)) return 0;
    SamplePlayer_setRateModulator(p, s);
    lua_settop(L, 2);
    // Holds the modulator's Lua object while the player refers to its signal; for nil or a number
    // it replaces the former object.
    lua_keepValue(L, 1, kSlotRateMod, 2);
    return 0;
}

int playerSetVolume(lua_State* L)
{
    SamplePlayer* p = checkPlayer(L, 1);
    float left = (float)luaL_checknumber(L, 2);
    // A missing right volume follows the left: setVolume(0.5) sets both to 0.5.
    float right = lua_isnoneornil(L, 3) ? left : (float)luaL_checknumber(L, 3);
    SamplePlayer_setVolume(p, left, right);
    return 0;
}

int playerGetVolume(lua_State* L)
{
    float left = 0, right = 0;
    SamplePlayer_getVolume(checkPlayer(L, 1), &left, &right);
    lua_pushnumber(L, left);
    lua_pushnumber(L, right);
    return 2;
}

int playerGetOffset(lua_State* L)
{
    SamplePlayer* p = checkPlayer(L, 1);
    AudioSample* s = SamplePlayer_getSample(p);
    // Without a sample or a rate there is nothing to divide by, and nothing is returned.
    if (s == nullptr || s->sampleRate == 0) return 0;
    lua_pushnumber(L, (double)SamplePlayer_getOffset(p) / s->sampleRate);
    return 1;
}

int playerSetOffset(lua_State* L)
{
    SamplePlayer* p = checkPlayer(L, 1);
    AudioSample* s = SamplePlayer_getSample(p);
    double seconds = luaL_checknumber(L, 2);
    // Uses the sample's own rate, not 44100: 0.5 seconds at 22050 is frame 11025, with fractions
    // cut off. Without a sample the call does nothing.
    if (s != nullptr) SamplePlayer_setOffset(p, (int)(s->sampleRate * seconds));
    return 0;
}

int playerGetLength(lua_State* L)
{
    SamplePlayer* p = checkPlayer(L, 1);
    AudioSample* s = SamplePlayer_getSample(p);
    if (s == nullptr || s->sampleRate == 0) return 0;
    lua_pushnumber(L, (double)SamplePlayer_getLength(p) / s->sampleRate);
    return 1;
}

int playerSetSample(lua_State* L)
{
    SamplePlayer* p = checkPlayer(L, 1);
    // The engine switches first; until the slot is overwritten below, the former sample object is
    // still held.
    SamplePlayer_setSample(p, checkSample(L, 2));
    lua_keepValue(L, 1, kSlotSample, 2);
    return 0;
}

int playerGetSample(lua_State* L)
{
    checkPlayer(L, 1);
    // Returns the very object the game passed in or that was loaded, not a new wrapper around the
    // engine's pointer.
    lua_getiuservalue(L, 1, kSlotSample);
    return 1;
}

const luaL_Reg kPlayerMethods[] = {
    {"_initobj", cacheObject, 0},
    {"new", samplePlayerNew, 0},
    {"copy", playerCopy, 0},
    {"play", playerPlay, 0},
    {"playAt", playerPlayAt, 0},
    {"isPlaying", playerIsPlaying, 0},
    {"stop", playerStop, 0},
    {"setPaused", playerSetPaused, 0},
    {"setFinishCallback", playerSetFinishCallback, 0},
    {"setPlayRange", playerSetPlayRange, 0},
    {"setLoopCallback", playerSetLoopCallback, 0},
    {"setRate", playerSetRate, 0},
    {"getRate", playerGetRate, 0},
    {"setRateMod", playerSetRateMod, 0},
    {"setVolume", playerSetVolume, 0},
    {"getVolume", playerGetVolume, 0},
    {"getOffset", playerGetOffset, 0},
    {"setOffset", playerSetOffset, 0},
    {"getLength", playerGetLength, 0},
    {"setSample", playerSetSample, 0},
    {"getSample", playerGetSample, 0},
    {"__gc", lua_collectSourceObject, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" {

void lua_registerSampleClasses(lua_State* L)
{
    registerObjectClass(L, kLuaSampleClass, kSampleMethods, nullptr, 0);
    // Players need slots for the shared callbacks, their sample and the rate modulator; samples
    // keep no Lua values.
    registerObjectClass(L, kLuaSamplePlayerClass, kPlayerMethods, nullptr, kPlayerSlots);
}

// Lets other files push a sample. The new object owns it, so the caller must not release it
// afterwards.
void lua_pushSample(lua_State* L, void* sample, int size) { pushSample(L, (AudioSample*)sample, size); }

int lua_cacheSoundObject(lua_State* L) { return cacheObject(L); }

}  // extern "C"
