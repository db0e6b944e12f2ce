// vantorix.graphics.video: compiled videos played frame by frame into an
// image (user value 1 keeps it alive) or the screen. The video stream class
// needs the network objects and is registered by the system layer through
// the host services.
#include "luahost/lua_file.h"
#include "luahost/lua_video.h"

#include "foundation/allocator.h"
#include "foundation/sdk_version.h"
#include "graphics/LCDFrame.h"
#include "graphics/graphics_api.h"
#include "luahost/lua_graphics_internal.h"
#include "luahost/lua_host.h"
#include "luahost/luahost_internal.h"

namespace {

// Slots of the proxy's user values, which the collector follows: whatever is stored there lives at
// least as long as the proxy does.
enum { kUVContext = 1, kUVOwner = 2 };

LuaProxyObject* checkVideo(lua_State* L) { return (LuaProxyObject*)luaL_checkudata(L, 1, kLuaVideoClass); }

// luaL_error does not return, so callers use the result without a null check. The pointer is null
// once videoGC has run on the proxy.
LCDVideoPlayer* playerOf(lua_State* L)
{
    LCDVideoPlayer* p = (LCDVideoPlayer*)checkVideo(L)->object;
    if (p == nullptr) luaL_error(L, "the video player was freed");
    return p;
}

int videoNew(lua_State* L)
{
    // A video that fails to load gives no result, which a script sees as nil, not as an error.
    const char* path = lua_checkPath(L, 1);
    LCDVideoPlayer* p = gfx_loadVideo(path);
    if (p == nullptr) return 0;
    lua_pushObject(L, p, kLuaVideoClass);
    return 1;
}

int videoGC(lua_State* L)
{
    // Called by hand (with any object), the player may still be in use:
    // only the collector frees it.
    if (!lua_infinalizer(L)) return 0;
    LuaProxyObject* o = (LuaProxyObject*)lua_touserdata(L, 1);
    // A borrowed player is left to the object that owns it.
    if (o != nullptr && LuaProxyObject_ownsObject(o) && o->object != nullptr) gfx_freeVideoPlayer((LCDVideoPlayer*)o->object);
    // Cleared for borrowed players too, so a method called on the proxy after its finalizer raises
    // the error in playerOf instead of using a stale pointer.
    if (o != nullptr) o->object = nullptr;
    return 0;
}

int videoGetSize(lua_State* L)
{
    LCDVideoPlayer* p = playerOf(L);
    lua_pushinteger(L, p->width);
    lua_pushinteger(L, p->height);
    return 2;
}

int videoGetFrameCount(lua_State* L)
{
    lua_pushinteger(L, playerOf(L)->frameCount);
    return 1;
}

int videoGetFrameRate(lua_State* L)
{
    lua_pushnumber(L, playerOf(L)->frameRate);
    return 1;
}

int videoGetCurrentFrame(lua_State* L)
{
    lua_pushinteger(L, playerOf(L)->currentFrame);
    return 1;
}

int videoSetContext(lua_State* L)
{
    LCDVideoPlayer* p = playerOf(L);
    LCDBitmap* image = lua_checkImage(L, 2);
    // The player must accept the image first: on failure the error leaves the user value holding
    // the former one.
    if (!LCDVideoPlayer_setContext(p, image)) return luaL_error(L, "%s", p->errorText);
    // Drops extra arguments so that the image is on top, where lua_setiuservalue takes it from.
    lua_settop(L, 2);
    lua_setiuservalue(L, 1, kUVContext);
    return 0;
}

int videoUseScreenContext(lua_State* L)
{
    LCDVideoPlayer* p = playerOf(L);
    if (!gfx_useScreenContext(p)) return luaL_error(L, "%s", p->errorText);
    // Lets go of the former image, and makes getContext ask the player again instead of returning
    // that image.
    lua_pushnil(L);
    lua_setiuservalue(L, 1, kUVContext);
    return 0;
}

int videoGetContext(lua_State* L)
{
    LCDVideoPlayer* p = playerOf(L);
    if (lua_getiuservalue(L, 1, kUVContext) == LUA_TUSERDATA) return 1;
    lua_pop(L, 1);
    LCDBitmap* b = LCDVideoPlayer_getContext(p);
    if (b == nullptr) return luaL_error(L, "%s", p->errorText);
    lua_pushBorrowedImage(L, b);
    LuaProxyObject* image = (LuaProxyObject*)lua_touserdata(L, -1);
    image->sizeAndOwnership = (uint32_t)LCDBitmap_size(b) << 1;  // counted, not owned
    // One copy goes into the user value, the other is the result, so later calls return this same
    // object.
    lua_pushvalue(L, -1);
    lua_setiuservalue(L, 1, kUVContext);
    return 1;
}

int videoRenderFrame(lua_State* L)
{
    LCDVideoPlayer* p = playerOf(L);
    lua_Integer n = luaL_checkinteger(L, 2);
    // Lua counts frames from 1, the player from 0: 1 becomes 0 and 65536 becomes 65535, while 0
    // and 65537 become -1. The range is tested before the cast, which could otherwise turn
    // 4294967297 into 1.
    int frame = n < 1 || n > 0x10000 ? -1 : (int)n - 1;
    if (gfx_renderVideoFrame(p, frame)) {
        lua_pushboolean(L, 1);
        return 1;
    }
    // Unlike the context methods, a failure here is returned as false and the text, not raised.
    lua_pushboolean(L, 0);
    lua_pushstring(L, p->errorText);
    return 2;
}

const luaL_Reg kVideoMethods[] = {
    {"__gc", videoGC, 0},
    {"new", videoNew, 0},
    {"getSize", videoGetSize, 0},
    {"getFrameCount", videoGetFrameCount, 0},
    {"getFrameRate", videoGetFrameRate, 0},
    {"setContext", videoSetContext, 0},
    {"getContext", videoGetContext, 0},
    {"useScreenContext", videoUseScreenContext, 0},
    {"renderFrame", videoRenderFrame, 0},
    {"getCurrentFrame", videoGetCurrentFrame, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" void lua_pushBorrowedVideoPlayer(lua_State* L, LCDVideoPlayer* player, int ownerIndex)
{
    // Made absolute before the proxy is pushed, since -1 would then mean the proxy itself.
    ownerIndex = lua_absindex(L, ownerIndex);
    LuaProxyObject* o = lua_pushObjectWithUservalues(L, player, kLuaVideoClass, 1);
    // Without the flag videoGC does not free the player.
    o->sizeAndOwnership &= ~(uint32_t)kLuaProxyOwned;
    lua_pushvalue(L, ownerIndex);
    lua_setiuservalue(L, -2, kUVOwner);
}

extern "C" void lua_registerVideoAPI(lua_State* L)
{
    registerObjectClass(L, kLuaVideoClass, kVideoMethods, nullptr, 1);
    // Versions from 20700 on get the stream class, provided the host has set the hook.
    if (vx_gameSDKVersion > 20699 && lua_hostServices.registerVideoStreamAPI != nullptr)
        lua_hostServices.registerVideoStreamAPI(L);
}
