// vantorix.graphics.videostream (games of SDK 20700 and later): a video
// stream fed from a file (opened and closed by the object), an HTTP or a
// TCP object of vantorix.network (kept as user value 2), with an optional
// metadata callback (user value 3). Data chunks are copied out of the
// stream during its update and reach the callback from the deferred-callback
// queue, only while the stream's object still exists.
#include <string.h>

#include "foundation/allocator.h"
#include "foundation/file.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_class.h"
#include "luahost/lua_host.h"
#include "luahost/lua_sound_internal.h"
#include "luahost/lua_video.h"
#include "system/lua/lua_system_api.h"
#include "system/system.h"
#include "system/web/video_stream.h"

#include "lauxlib.h"
#include "lua.h"

namespace {

// Wraps an LCDVideoStream in a Lua object whose record also holds the file it opened. streamNew
// picks the source, installs queueMetadata as the data callback and caches the object under the
// stream's address. The game drives the stream by calling update; each chunk is copied by
// queueMetadata, and deliverMetadata later finds the object again by that address and runs its
// callback. The user values keep the connection and the callback reachable for as long as the
// object lives, and streamGC ends it all by freeing the stream and closing the file.
const char* const kStreamClass = "vantorix.graphics.videostream";
const char* const kHTTPClass = "vantorix.network.http";
const char* const kTCPClass = "vantorix.network.tcp";
// Lua refuses a user value index beyond the count the userdata was created with, so objects of
// this class need at least three.
enum { kUVSource = 2, kUVMetadata = 3 };

// The proxy record: the header, then the file the object opened.
struct StreamProxy {
    // Must stay the first member: the same userdata is read both as a LuaProxyObject and as a
    // StreamProxy.
    LuaProxyObject header;
    // Null when the source is a connection; otherwise owned here and closed by streamGC.
    FileHandle* file;
};

LuaProxyObject* checkStreamObject(lua_State* L) { return (LuaProxyObject*)luaL_checkudata(L, 1, kStreamClass); }

// streamGC nulls the object pointer, so a method called after finalisation raises an error instead
// of reaching a freed stream.
LCDVideoStream* streamOf(lua_State* L)
{
    LCDVideoStream* s = (LCDVideoStream*)checkStreamObject(L)->object;
    if (s == nullptr) luaL_error(L, "the video stream was freed");
    return s;
}

struct MetadataEvent {
    // Serves as a lookup key during delivery and is not dereferenced there, because the stream may
    // be gone by then.
    LCDVideoStream* stream;
    int length;
    // First byte of a trailing array; queueMetadata allocates the struct plus the chunk's length.
    uint8_t bytes[1];
};

// Owns the event and frees it on every path, whether or not a callback ran.
int deliverMetadata(void* data)
{
    MetadataEvent* e = (MetadataEvent*)data;
    lua_State* L = gameLuaState;
    if (L != nullptr) {
        int top = lua_gettop(L);
        if (lua_pushCachedObject(L, e->stream) == LUA_TUSERDATA &&
            ((LuaProxyObject*)lua_touserdata(L, -1))->object == e->stream) {
            int object = lua_gettop(L);
            if (lua_getiuservalue(L, object, kUVMetadata) == LUA_TFUNCTION) {
                lua_pushvalue(L, object);
                lua_pushlstring(L, (const char*)e->bytes, (size_t)e->length);
                // The two arguments are the stream object and the bytes. Lua's status 0 is success
                // and 1 a yield, so only values above 1 are reported as errors.
                if (lua_runInExecutionThread(nullptr, 2, 0, 1) > 1) system_captureLuaError();
            }
        }
        lua_settop(L, top);
    }
    vx_free(e);
    return 0;
}

void queueMetadata(LCDVideoStream* stream, RingBuffer* view, int length)
{
    MetadataEvent* e = (MetadataEvent*)vx_malloc(sizeof(MetadataEvent) + (size_t)length);
    if (e == nullptr) return;
    e->stream = stream;
    // The stored length is what the read returned, and that count is what the callback's string
    // gets.
    e->length = RingBuffer_read(view, e->bytes, length);
    if (system_queueCallback(deliverMetadata, e) < 0) vx_free(e);
}

FileHandle* openStreamFile(const char* path)
{
    const int mode = kFileReadBundle | kFileReadData;
    FileHandle* f = vx_fileOpen(path, mode);
    size_t n = strlen(path);
    // "clip" is tried as given and then as "clip.vvs", while "clip.vvs" is tried once. The length
    // test keeps path + n - 4 from pointing before a short name.
    if (f == nullptr && !(n >= 4 && strcmp(path + n - 4, ".vvs") == 0)) {
        char* withExtension = nullptr;
        if (vx_asprintf(&withExtension, "%s.vvs", path) >= 0 && withExtension != nullptr) {
            f = vx_fileOpen(withExtension, mode);
            vx_free(withExtension);
        }
    }
    return f;
}

int streamNew(lua_State* L)
{
    // luaL_testudata yields null on a mismatch instead of raising, which lets the two classes and
    // then a file name be tried in turn.
    LuaProxyObject* source = (LuaProxyObject*)luaL_testudata(L, 1, kHTTPClass);
    bool http = source != nullptr;
    if (source == nullptr) source = (LuaProxyObject*)luaL_testudata(L, 1, kTCPClass);
    FileHandle* file = nullptr;
    if (source == nullptr) {
        if (lua_type(L, 1) != LUA_TSTRING) return luaL_argerror(L, 1, "file name or http or tcp object");
        file = openStreamFile(lua_tostring(L, 1));
        // A file that cannot be opened gives the script no value (nil when assigned), unlike a
        // wrong argument type, which raises an error.
        if (file == nullptr) return 0;
    } else if (source->object == nullptr) {
        return luaL_argerror(L, 1, "the connection was closed");
    }
    LCDVideoStream* s = videoStream_new();
    if (s == nullptr) {
        // No Lua object owns the file yet, so it has to be closed before the error leaves this
        // function.
        if (file) vx_fileClose(file);
        return luaL_error(L, "videostream.new() failed: out of memory");
    }
    StreamProxy* p = (StreamProxy*)lua_newClassObject(L, s, kStreamClass, 0, (int)sizeof(StreamProxy));
    p->file = file;
    // deliverMetadata finds the object through this cache entry; without it no chunk would reach
    // the callback.
    lua_cacheObject(L, s);
    videoStream_setDataCallback(s, queueMetadata, nullptr);
    if (file != nullptr) {
        videoStream_setFile(s, file);
    } else {
        if (http) videoStream_setHTTPConnection(s, (HTTPConnection*)source->object);
        else videoStream_setTCPConnection(s, (TCPConnection*)source->object);
        // The stream uses the connection behind argument 1, so the new object holds a reference
        // that stops the collector from taking it first.
        lua_pushvalue(L, 1);
        lua_setiuservalue(L, -2, kUVSource);
    }
    return 1;
}

int streamGC(lua_State* L)
{
    if (!lua_infinalizer(L)) return 0;  // only the collector frees the stream
    StreamProxy* p = (StreamProxy*)lua_touserdata(L, 1);
    if (p == nullptr) return 0;
    if (LuaProxyObject_ownsObject(&p->header) && p->header.object != nullptr) {
        // The stream was given this file, so it is freed before the file is closed.
        videoStream_free((LCDVideoStream*)p->header.object);
        if (p->file != nullptr) vx_fileClose(p->file);
    }
    p->header.object = nullptr;
    p->file = nullptr;
    return 0;
}

int streamUpdate(lua_State* L)
{
    videoStream_update(streamOf(L));
    return 0;
}

int streamGetVideoPlayer(lua_State* L)
{
    LCDVideoStream* s = streamOf(L);
    lua_pushBorrowedVideoPlayer(L, videoStream_getVideoPlayer(s), 1);
    return 1;
}

int streamGetFilePlayer(lua_State* L)
{
    FilePlayer* fp = videoStream_getFilePlayer(streamOf(L));
    // Returns the object already made for this player, if there is one; a miss still pushes a
    // value, which is popped.
    if (lua_pushCachedObject(L, fp) == LUA_TUSERDATA) return 1;
    lua_pop(L, 1);
    // The player belongs to the stream: the stream's object stays alive behind it.
    LuaProxyObject* o = lua_pushObjectWithUservalues(L, fp, kLuaFilePlayerClass, 1);
    o->sizeAndOwnership &= ~(uint32_t)kLuaProxyOwned;
    lua_pushvalue(L, 1);
    // The top byte of counts gives the user values before the extra one requested above, so 2
    // there selects index 3.
    lua_setiuservalue(L, -2, (int)(o->counts >> 24) + 1);
    return 1;
}

int streamGetBufferedFrameCount(lua_State* L)
{
    lua_pushinteger(L, videoStream_getBufferedFrameCount(streamOf(L)));
    return 1;
}

int streamGetBytesRead(lua_State* L)
{
    lua_pushinteger(L, (lua_Integer)videoStream_getBytesRead(streamOf(L)));
    return 1;
}

int streamSetMetadataCallback(lua_State* L)
{
    streamOf(L);
    if (lua_type(L, 2) != LUA_TFUNCTION) return 0;
    // Dropping further arguments leaves the function on top, where lua_setiuservalue takes it. A
    // value that is not a function leaves the earlier callback in place.
    lua_settop(L, 2);
    lua_setiuservalue(L, 1, kUVMetadata);
    return 0;
}

const luaL_Reg kStreamMethods[] = {
    {"__gc", streamGC, 0},
    {"new", streamNew, 0},
    {"update", streamUpdate, 0},
    {"getVideoPlayer", streamGetVideoPlayer, 0},
    {"getFilePlayer", streamGetFilePlayer, 0},
    {"getBufferedFrameCount", streamGetBufferedFrameCount, 0},
    {"getBytesRead", streamGetBytesRead, 0},
    {"setMetadataCallback", streamSetMetadataCallback, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" void system_registerVideoStreamAPI(lua_State* L)
{
    registerObjectClass(L, kStreamClass, kStreamMethods, nullptr, 3);
}
