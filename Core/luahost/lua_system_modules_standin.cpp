// Least forms of the Lua menu, sound and scoreboards modules: the
// registrations install nothing, sound samples from archives only own their
// blocks, and the finished-sound queue is always empty.
#include "foundation/allocator.h"
#include "luahost/lua_class.h"
#include "luahost/lua_host.h"
#include "luahost/lua_vxz.h"
#include "luahost/luahost_internal.h"

#include "lauxlib.h"
#include "lua.h"

namespace {
const char* const kSampleClass = "vantorix.sound.sample";

int freeSample(lua_State* L)
{
    LuaProxyObject* p = (LuaProxyObject*)lua_touserdata(L, 1);
    if (p != nullptr && LuaProxyObject_ownsObject(p) && p->object != nullptr) {
        vx_free(p->object);
        p->object = nullptr;
    }
    return 0;
}

const luaL_Reg kSample[] = {
    {"__gc", freeSample, 0},
    {nullptr, nullptr, 0},
};
}  // namespace

extern "C" {

void lua_registerSoundAPI(lua_State* L) { registerObjectClass(L, kSampleClass, kSample, nullptr, 0); }
void lua_registerScoreboardsAPI(lua_State*) {}

void lua_pushSample(lua_State* L, void* sample, int size)
{
    LuaProxyObject* p = lua_pushObject(L, sample, kSampleClass);
    p->sizeAndOwnership = ((uint32_t)size << 1) | kLuaProxyOwned;
}

void lua_clearSoundCallbackQueue(void) {}
int lua_runSoundCallbackQueue(lua_State*) { return 0; }
void lua_resetSoundAPI(void) {}

}  // extern "C"
