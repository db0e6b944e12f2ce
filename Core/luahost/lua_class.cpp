// Class registration and proxy objects. A class table is both the registry
// metatable of its instances (under the full dotted name, so it carries
// __name) and the value at that dotted path of the global namespace. Entries
// newer than the running game's SDK version are left out, so one list serves
// every SDK version.
#include "luahost/lua_class.h"

#include <string.h>

#include "foundation/platform.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_host.h"
#include "foundation/sdk_version.h"

namespace {
// Registry reference of the weak cache table; LUA_NOREF while there is none.
int objectCacheRef = LUA_NOREF;

// Goes by the name alone: an entry called __index counts even if its function is null. A null list
// counts as one without the entry.
bool hasIndexFunction(const luaL_Reg* l)
{
    for (; l != nullptr && l->name != nullptr; ++l)
        if (strcmp(l->name, "__index") == 0) return true;
    return false;
}
}  // namespace

extern "C" {

// Walks all but the last part of the name down from the global table, creating tables that are
// absent. For "a.b.c" it leaves the table a.b on top of the stack and returns a pointer to "c"
// inside name, so the result lives only as long as name does. On failure it returns null with a
// message on top instead of a table.
const char* lua_getTableForDottedName(lua_State* L, const char* name)
{
    const char* dot = strchr(name, '.');
    if (dot == nullptr) {
        lua_pushglobaltable(L);
        return name;
    }
    lua_pushglobaltable(L);
    const char* part = name;
    while (dot != nullptr) {
        char component[256];
        size_t n = (size_t)(dot - part);
        if (n > sizeof component - 1) n = sizeof component - 1;
        memcpy(component, part, n);
        component[n] = '\0';
        int t = lua_getfield(L, -1, component);
        if (t == LUA_TNIL) {
            lua_pop(L, 1);
            lua_newtable(L);
            // lua_setfield pops the value it stores, so a copy goes into the parent and the new
            // table stays on top for the next step.
            lua_pushvalue(L, -1);
            lua_setfield(L, -3, component);
        } else if (t != LUA_TTABLE) {
            // The whole stack is emptied here, the caller's arguments included, so after a null
            // result the message is at index 1 and no earlier stack index holds.
            lua_settop(L, 0);
            lua_pushfstring(L, "expected '%s' to be a table", component);
            return nullptr;
        }
        // Drops the parent, so one table is on the stack however deep the name goes.
        lua_remove(L, -2);
        part = dot + 1;
        dot = strchr(part, '.');
    }
    return part;
}

int lua_registerGlobalFunction(lua_State* L, lua_CFunction fn, const char* name)
{
    if (name == nullptr) return 0;
    const char* last = lua_getTableForDottedName(L, name);
    if (last == nullptr) {
        lua_pop(L, 1);
        return 0;
    }
    lua_pushcfunction(L, fn);
    lua_setfield(L, -2, last);
    lua_pop(L, 1);
    return 1;
}

// Fills one table and stores it under the dotted name. A non-static class uses the registry
// metatable for classname, which luaL_newmetatable hands back as it is when it already exists, so
// registering twice refills the same table. Constants are set after functions and win over a
// function of the same name.
int registerClass(lua_State* L, const char* classname, const luaL_Reg* functions, const luaL_Const* constants,
                  int isStatic, int uservalueCount)
{
    if (classname == nullptr) {
        platform_reportNullArgument("registerClass", "classname");
        return 3;
    }
    const char* last = lua_getTableForDottedName(L, classname);
    if (last == nullptr) return 0;
    bool ownIndex = hasIndexFunction(functions);
    if (ownIndex && isStatic) luaL_error(L, "static classes shouldn't have __index function");
    if (isStatic) {
        lua_newtable(L);
    } else {
        luaL_newmetatable(L, classname);
        lua_pushinteger(L, uservalueCount);
        lua_setfield(L, -2, "userval_count");
    }
    if (functions != nullptr) luaL_setfuncs(L, functions, 0);
    for (const luaL_Const* c = constants; c != nullptr && c->name != nullptr; ++c) {
        if (c->minSDKVersion > vx_gameSDKVersion) continue;
        switch (c->type) {
        case LUAL_CONST_INTEGER: lua_pushinteger(L, c->value.i); break;
        case LUAL_CONST_FLOAT: lua_pushnumber(L, c->value.n); break;
        case LUAL_CONST_STRING: lua_pushstring(L, c->value.s); break;
        default: luaL_error(L, "invalid constant type in lua_registerClass: %d", (int)c->type);
        }
        lua_setfield(L, -2, c->name);
    }
    // The stack holds the namespace table, the class table and this copy, hence -3 for the
    // namespace.
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, last);
    // Without its own __index function the class table serves as its own __index, which is how
    // instances find their methods.
    if (!ownIndex) {
        lua_pushvalue(L, -1);
        lua_setfield(L, -2, "__index");
    }
    lua_pop(L, 2);
    return 1;
}

int registerObjectClass(lua_State* L, const char* classname, const luaL_Reg* functions, const luaL_Const* constants,
                        int uservalueCount)
{
    return registerClass(L, classname, functions, constants, 0, uservalueCount);
}

int registerStaticClass(lua_State* L, const char* classname, const luaL_Reg* functions, const luaL_Const* constants)
{
    return registerClass(L, classname, functions, constants, 1, 0);
}

// Returns 1 with the value found left on top as the result, or 0 with the stack as it was, so a
// class's __index function can go on to its own lookup.
int lua_indexFromMetatable(lua_State* L)
{
    if (lua_rawgetmeta(L, 1, 2) != LUA_TNIL) return 1;
    lua_pop(L, 1);
    return 0;
}

void lua_declareClassIndex(lua_State* L, const luaL_Reg* functions)
{
    for (const luaL_Reg* l = functions; l != nullptr && l->name != nullptr; ++l)
        if (strcmp(l->name, "__index") == 0 && l->func != nullptr) lua_setmetaindex(L, l->func, nullptr);
}

// True only while a finalizer runs and argument 1 is a full userdata whose metatable holds self as
// __gc. The test order matters: lua_getmetatable comes last and pushes nothing when it fails, so
// the early return leaves the stack balanced.
int lua_collectorFinalizes(lua_State* L, lua_CFunction self)
{
    if (!lua_infinalizer(L) || lua_type(L, 1) != LUA_TUSERDATA || !lua_getmetatable(L, 1)) return 0;
    lua_pushliteral(L, "__gc");
    lua_rawget(L, -2);
    int own = lua_tocfunction(L, -1) == self;
    lua_pop(L, 2);
    return own;
}

LuaProxyObject* lua_newClassObject(lua_State* L, void* object, const char* classname, int extraUservalues,
                                   int recordSize)
{
    if (luaL_getmetatable(L, classname) != LUA_TTABLE) luaL_error(L, "no metatable found for '%s'", classname);
    lua_getfield(L, -1, "userval_count");
    // A metatable without the field gives nil, which reads as 0. The mask keeps the count within
    // the 8 bits it gets at the top of counts: 2 user values are stored as 0x02000000, with the
    // retain count starting at 0 below.
    int uservalues = (int)lua_tointeger(L, -1) & 0xFF;
    lua_pop(L, 1);
    // Smaller records than the header make no sense; they count as the header.
    size_t size = recordSize > kLuaProxyHeaderSize ? (size_t)recordSize : (size_t)kLuaProxyHeaderSize;
    int count = extraUservalues + uservalues;
    LuaProxyObject* p = (LuaProxyObject*)lua_newuserdatauv(L, size, count > 0 ? count : 0);
    // Lua does not clear new userdata, so the record is zeroed and its header filled before the
    // metatable makes it visible to metamethods.
    memset((void*)p, 0, size);
    p->counts = (uint32_t)uservalues << 24;
    p->anchor = LUA_NOREF;
    // The size beyond the header sits above the lowest bit: 8 extra bytes are stored as 16 before
    // the ownership flag is added.
    p->sizeAndOwnership = (uint32_t)((size - kLuaProxyHeaderSize) << 1) | kLuaProxyOwned;
    p->object = object;
    lua_pushvalue(L, -2);
    lua_setmetatable(L, -2);
    lua_remove(L, -2);  // the metatable; the object is on top
    // luaL_getmetafield pushes nothing when the field is absent. In the other cases the call or
    // the pop uses up what was pushed, so the new object ends on top.
    if (luaL_getmetafield(L, -1, "_initobj") != LUA_TNIL) {
        if (lua_type(L, -1) == LUA_TFUNCTION) {
            lua_pushvalue(L, -2);
            lua_call(L, 1, 0);
        } else {
            lua_pop(L, 1);
        }
    }
    return p;
}

LuaProxyObject* lua_pushObjectWithUservalues(lua_State* L, void* object, const char* classname, int extraUservalues)
{
    return lua_newClassObject(L, object, classname, extraUservalues, 0);
}

LuaProxyObject* lua_pushObject(lua_State* L, void* object, const char* classname)
{
    return lua_newClassObject(L, object, classname, 0, 0);
}

// Counts holders in the low bits of counts. Going from 0 to 1 also stores the object in the
// registry, which keeps the collector away until lua_release brings the count back to 0; later
// retains need no stack slot.
LuaProxyObject* lua_retain(lua_State* L, LuaProxyObject* o)
{
    if (o == nullptr) return nullptr;
    uint32_t count = o->counts & kLuaProxyRetainMask;
    if (count == 0) {
        // The first retain anchors the object, so it has to be reachable now.
        int slot = 0;
        for (int i = lua_gettop(L); i >= 1; --i) {
            // Only the full userdata itself anchors it (a light userdata of
            // the same address would keep nothing alive).
            if (lua_type(L, i) == LUA_TUSERDATA && lua_topointer(L, i) == (const void*)o) {
                slot = i;
                break;
            }
        }
        if (slot == 0) luaL_error(L, "lua_retain called on unknown object (retainCount = 0, obj not on stack)");
        lua_pushvalue(L, slot);
        o->anchor = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    o->counts = (o->counts & ~(uint32_t)kLuaProxyRetainMask) | ((count + 1) & kLuaProxyRetainMask);
    return o;
}

void lua_release(lua_State* L, LuaProxyObject* o)
{
    if (o == nullptr) return;
    uint32_t count = o->counts & kLuaProxyRetainMask;
    if (count == 0) luaL_error(L, "lua_release called on object with retainCount == 0");
    --count;
    o->counts = (o->counts & ~(uint32_t)kLuaProxyRetainMask) | count;
    if (count == 0) {
        luaL_unref(L, LUA_REGISTRYINDEX, o->anchor);
        // The freed reference number may be given out again by luaL_ref, so it must not stay in
        // the record.
        o->anchor = LUA_NOREF;
    }
}

// Only forgets the number, without luaL_unref: a reference is meaningful only in the registry that
// issued it, and a number kept across states could name an unrelated value.
void lua_resetObjectCache(void) { objectCacheRef = LUA_NOREF; }

void lua_newWeakValueTable(lua_State* L)
{
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
}

// Files the value on top of the stack under the object's address and leaves it there. An earlier
// entry for the same address is replaced. Values are weak, so the cache alone does not keep a
// proxy alive.
void lua_cacheObject(lua_State* L, void* object)
{
    if (objectCacheRef == LUA_NOREF || lua_rawgeti(L, LUA_REGISTRYINDEX, objectCacheRef) != LUA_TTABLE) {
        // lua_rawgeti ran, and pushed something, only if there was a reference.
        if (objectCacheRef != LUA_NOREF) lua_pop(L, 1);
        lua_newWeakValueTable(L);
        lua_pushvalue(L, -1);
        objectCacheRef = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    lua_pushlightuserdata(L, object);
    lua_pushvalue(L, -3);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

int lua_pushObjectCache(lua_State* L)
{
    if (objectCacheRef == LUA_NOREF) {
        lua_pushnil(L);
        return 0;
    }
    if (lua_rawgeti(L, LUA_REGISTRYINDEX, objectCacheRef) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_pushnil(L);
        return 0;
    }
    return 1;
}

// Pushes exactly one value in every case, nil when there is no cache or no entry, so callers
// always pop one.
int lua_pushCachedObject(lua_State* L, void* object)
{
    if (!lua_pushObjectCache(L)) return LUA_TNIL;
    // The cache's metatable holds only __mode: a raw read is the same read.
    int t = lua_rawgetp(L, -1, object);
    lua_replace(L, -2);
    return t;
}

// Expects nargs arguments on top of the stack and looks the function up above them. For "a.b.c" it
// reads global a, then b, then c, keeping only the latest value, and a failed lookup names just
// "c".
int lua_callFunction(lua_State* L, const char* name, int nargs)
{
    if (name == nullptr) {
        platform_reportNullArgument("lua_callFunction", "name");
        return 2;
    }
    const char* dot = strchr(name, '.');
    const char* last = name;
    if (dot == nullptr) {
        lua_getglobal(L, name);
    } else {
        char component[256];
        size_t n = (size_t)(dot - name);
        if (n > sizeof component - 1) n = sizeof component - 1;
        memcpy(component, name, n);
        component[n] = '\0';
        lua_getglobal(L, component);
        const char* part = dot + 1;
        for (;;) {
            const char* next = strchr(part, '.');
            n = next ? (size_t)(next - part) : strlen(part);
            if (n > sizeof component - 1) n = sizeof component - 1;
            memcpy(component, part, n);
            component[n] = '\0';
            lua_getfield(L, -1, component);
            lua_remove(L, -2);
            last = part;
            if (next == nullptr) break;
            part = next + 1;
        }
    }
    if (lua_type(L, -1) == LUA_TFUNCTION) {
        // Moves the function below its arguments, as a call needs: with two arguments the stack x,
        // y, f becomes f, x, y.
        lua_insert(L, -1 - nargs);
        return lua_pcallWithErrorHandler(L, nargs, LUA_MULTRET);
    }
    lua_pop(L, 1);
    lua_pushfstring(L, "no such function '%s'", last);
    return 2;
}

}  // extern "C"

// Sets the ownership flag on the proxy already cached for the object and makes no new one. Returns
// 0, changing nothing, when no game state is set or no userdata is cached for the address.
extern "C" int lua_adoptCachedObject(void* object)
{
    lua_State* L = gameLuaState;
    if (L == nullptr) return 0;
    int type = lua_pushCachedObject(L, object);
    if (type == LUA_TUSERDATA) {
        LuaProxyObject* o = (LuaProxyObject*)lua_touserdata(L, -1);
        if (o != nullptr) {
            o->sizeAndOwnership |= kLuaProxyOwned;
            lua_pop(L, 1);
            return 1;
        }
    }
    lua_pop(L, 1);
    return 0;
}
