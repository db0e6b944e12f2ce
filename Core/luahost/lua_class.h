// Class registration and proxy objects: how binding modules lay their classes
// out in the registry and in the global namespace (filtered by the running
// game's SDK version), the userdata that stands for a C object, the retain
// count that keeps it alive for C code, and the weak cache that finds the
// proxy of a C pointer again. Game thread only.
#pragma once
#include <stdint.h>

#include "lauxlib.h"
#include "lua.h"

#ifdef __cplusplus
extern "C" {
#endif

// The 24-byte header of every proxy userdata; binder bytes may follow.
typedef struct LuaProxyObject {
    uint32_t counts;  // bits 0-23 retain count, bits 24-31 the class's userval_count
    int32_t anchor;   // registry reference while retained, LUA_NOREF (-2) otherwise
    uint32_t sizeAndOwnership;  // bit 0: the proxy owns the object; bits 1-31: binder size
    void* object;
} LuaProxyObject;

enum { kLuaProxyHeaderSize = 24, kLuaProxyRetainMask = 0x00FFFFFF, kLuaProxyOwned = 1 };

static inline int LuaProxyObject_retainCount(const LuaProxyObject* o) { return (int)(o->counts & kLuaProxyRetainMask); }
static inline int LuaProxyObject_ownsObject(const LuaProxyObject* o) { return (int)(o->sizeAndOwnership & kLuaProxyOwned); }

// 1 success; 0 a path component is not a table (message on the stack);
// 3 a null class name (reported).
int registerClass(lua_State* L, const char* classname, const luaL_Reg* functions, const luaL_Const* constants,
                  int isStatic, int uservalueCount);
int registerObjectClass(lua_State* L, const char* classname, const luaL_Reg* functions, const luaL_Const* constants,
                        int uservalueCount);
int registerStaticClass(lua_State* L, const char* classname, const luaL_Reg* functions, const luaL_Const* constants);

// An integer entry of a class's constant list, for every SDK version.
static inline luaL_Const lua_integerConstant(const char* name, lua_Integer value)
{
    luaL_Const c;
    c.name = name;
    c.type = LUAL_CONST_INTEGER;
    c.value.i = value;
    c.minSDKVersion = 0;
    return c;
}

// Pushes the table that holds the last component of a dotted name (creating
// missing tables on the way) and returns that component inside `name`; null
// with "expected '%s' to be a table" as the only stack value on failure.
const char* lua_getTableForDottedName(lua_State* L, const char* name);
// Sets a C function under a dotted global name: 1, or 0 (null name, or a
// path component that is not a table).
int lua_registerGlobalFunction(lua_State* L, lua_CFunction fn, const char* name);

// For class __index functions: object at 1, key at 2; pushes the raw
// metatable entry and returns 1, or 0 with nothing pushed.
int lua_indexFromMetatable(lua_State* L);
// For classes whose __index starts with lua_indexFromMetatable: the VM then
// reads their method entries itself, without the call (lua_setmetaindex).
void lua_declareClassIndex(lua_State* L, const luaL_Reg* functions);

// Whether the collector is running self as the finalizer of the object at
// 1. A finalizer a game calls by hand (or with an object of another class)
// must free nothing: the object stays in use.
int lua_collectorFinalizes(lua_State* L, lua_CFunction self);

// A new proxy of the registered class, pushed; record size 0 means 24.
LuaProxyObject* lua_newClassObject(lua_State* L, void* object, const char* classname, int extraUservalues,
                                   int recordSize);
LuaProxyObject* lua_pushObjectWithUservalues(lua_State* L, void* object, const char* classname, int extraUservalues);
LuaProxyObject* lua_pushObject(lua_State* L, void* object, const char* classname);

LuaProxyObject* lua_retain(lua_State* L, LuaProxyObject* object);
void lua_release(lua_State* L, LuaProxyObject* object);

// The weak object cache: C pointer -> proxy, while Lua still holds the proxy.
void lua_resetObjectCache(void);
void lua_newWeakValueTable(lua_State* L);
void lua_cacheObject(lua_State* L, void* object);
int lua_pushCachedObject(lua_State* L, void* object);
// Pushes the cache table itself (1), or nil (0) while there is none: for
// code that looks many objects up, each with one lua_rawgetp on it.
int lua_pushObjectCache(lua_State* L);
// A C pointer being freed while a live proxy of the game's state still holds
// it: the proxy takes ownership and frees it when collected. 1 when taken.
int lua_adoptCachedObject(void* object);

// Calls a global function by dotted name with the nargs values on top:
// 0 with all results kept, or 2 with the message on top.
int lua_callFunction(lua_State* L, const char* name, int nargs);

#ifdef __cplusplus
}
#endif
