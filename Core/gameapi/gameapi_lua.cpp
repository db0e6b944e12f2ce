// The lua table of the C game interface: every entry works on the game's one
// Lua state (the current thread while Lua code runs) and answers its
// "nothing" value when there is none. Registration copies the game's
// entries into the interpreter's records with no SDK-version limit.
#include "gameapi/gameapi_internal.h"

#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_c_objects.h"
#include "luahost/lua_class.h"
#include "luahost/lua_update.h"

#include "lauxlib.h"
#include "lua.h"

namespace {

const char kNoLua[] = "Lua environment not initialized";

// Entries fetch the state again on each call and do not keep it, because the current thread can
// differ from one call to the next.
lua_State* state() { return gameLuaState; }

// Stores the pointer without copying the text, so the text must outlive this call: here it is a
// constant or a string that stays on the Lua stack. A caller that passes null gets no message.
void setError(const char** out, const char* text)
{
    if (out) *out = text;
}

// The message on top of the stack, kept there for the game to read.
const char* topMessage(lua_State* L)
{
    // lua_tostring gives null for a value that is neither a string nor a number, such as an error
    // table; the game then reads an empty message and not a null pointer.
    const char* s = lua_tostring(L, -1);
    return s ? s : "";
}

// Returns 1 on success. On failure the message is left on the stack on purpose: outError points
// into that Lua string, and popping it would let the collector free the text.
int addFunction(lua_CFunction f, const char* name, const char** outError)
{
    lua_State* L = state();
    if (L == nullptr) {
        setError(outError, kNoLua);
        return 0;
    }
    if (lua_registerGlobalFunction(L, f, name)) return 1;
    setError(outError, topMessage(L));
    return 0;
}

// Both input arrays end at the first entry with a null name, and a null array counts as empty. The
// entries are rebuilt in the interpreter's own record types, registered, and the temporary arrays
// are freed whatever the outcome.
int registerClass(const char* name, const VXLuaReg* functions, const VXLuaVal* constants, int isStatic,
                  const char** outError)
{
    lua_State* L = state();
    if (L == nullptr) {
        setError(outError, kNoLua);
        return 0;
    }
    int nf = 0, nc = 0;
    while (functions && functions[nf].name) ++nf;
    while (constants && constants[nc].name) ++nc;
    // One record more than needed is allocated and left zeroed, as the end mark with a null name.
    // Two functions give three records, the last one empty.
    luaL_Reg* regs = (luaL_Reg*)vx_calloc((size_t)nf + 1, sizeof(luaL_Reg));
    luaL_Const* consts = (luaL_Const*)vx_calloc((size_t)nc + 1, sizeof(luaL_Const));
    if (regs == nullptr || consts == nullptr) {
        vx_free(regs);
        vx_free(consts);
        setError(outError, "out of memory");
        return 0;
    }
    for (int i = 0; i < nf; ++i) regs[i] = {functions[i].name, functions[i].function, 0};
    for (int i = 0; i < nc; ++i) {
        consts[i].name = constants[i].name;
        consts[i].type = constants[i].type;
        // The type picks the union member to read. Types other than float and string take the
        // integer path, where the value is narrowed to 32 bits.
        if (constants[i].type == kVXLuaFloat)
            consts[i].value.n = constants[i].v.floatval;
        else if (constants[i].type == kVXLuaString)
            consts[i].value.s = constants[i].v.strval;
        else
            consts[i].value.i = (int32_t)constants[i].v.intval;
    }
    int r = isStatic ? registerStaticClass(L, name, regs, consts) : registerObjectClass(L, name, regs, consts, 0);
    // The copies are shallow: this frees the arrays, while the names and string constants they
    // pointed to still belong to the game.
    vx_free(regs);
    vx_free(consts);
    if (r == 1) return 1;
    setError(outError, topMessage(L));
    return 0;
}

void pushFunction(lua_CFunction f) { if (state()) lua_pushcclosure(state(), f, 0); }
int indexMetatable(void) { return state() ? lua_indexFromMetatable(state()) : 0; }
void stop(void) { lua_stopFunction(state()); }
void start(void) { lua_startFunction(state()); }

int getArgCount(void) { return state() ? lua_gettop(state()) : 0; }

int getArgType(int n, const char** outClass)
{
    // Cleared before anything can return, so the game never reads a stale class name when the
    // argument is missing or has no metatable.
    if (outClass) *outClass = nullptr;
    lua_State* L = state();
    if (L == nullptr) return -1;
    int t = lua_type(L, n);
    switch (t) {
    case LUA_TNIL: return kVXTypeNil;
    case LUA_TBOOLEAN: return kVXTypeBool;
    // Lua keeps two kinds of number: 3 is reported as an integer, 3.0 as a float.
    case LUA_TNUMBER: return lua_isinteger(L, n) ? kVXTypeInt : kVXTypeFloat;
    case LUA_TSTRING: return kVXTypeString;
    case LUA_TFUNCTION: return kVXTypeFunction;
    case LUA_TTHREAD: return kVXTypeThread;
    case LUA_TTABLE:
    case LUA_TUSERDATA:
    case LUA_TLIGHTUSERDATA:
        // Light userdata share a single metatable for the whole type, so it would say nothing
        // about the object's class. lua_getmetatable pushes nothing when there is none, which is
        // why the pop sits inside this branch.
        if (outClass && t != LUA_TLIGHTUSERDATA && lua_getmetatable(L, n)) {
            lua_getfield(L, -1, "__name");
            *outClass = lua_tostring(L, -1);  // held by the metatable
            // Removes the name and the metatable, leaving the game's arguments as they were.
            lua_pop(L, 2);
        }
        return t == LUA_TTABLE ? kVXTypeTable : kVXTypeObject;
    default: return -1;
    }
}

// An index beyond the last argument has type "none" and not nil, so a missing argument answers 0
// here.
int argIsNil(int n) { return state() && lua_type(state(), n) == LUA_TNIL; }
// Lua's rule of truth applies: false, nil and a missing argument give 0, while the number 0 and
// the empty string give 1.
int getArgBool(int n) { return state() ? lua_toboolean(state(), n) : 0; }
// Values that have no exact integer form give 0: the string "12" yields 12, but 2.5 yields 0. The
// game cannot tell these from a real 0 without asking for the type.
int getArgInt(int n) { return state() ? (int)lua_tointegerx(state(), n, nullptr) : 0; }
float getArgFloat(int n) { return state() ? (float)lua_tonumberx(state(), n, nullptr) : 0.0f; }
// A number is turned into a string in place, so its type changes for later calls on the same
// argument. The text belongs to Lua and holds only while the value stays reachable.
const char* getArgString(int n) { return state() ? lua_tolstring(state(), n, nullptr) : nullptr; }
const char* getArgBytes(int n, size_t* outLength)
{
    if (outLength) *outLength = 0;
    return state() ? lua_tolstring(state(), n, outLength) : nullptr;
}

// The class test raises no error: a value of another class gives null, and the game decides what
// to do. getBitmap and getSprite, in contrast, use checks that can raise.
void* getArgObject(int n, const char* className, LuaProxyObject** outObject)
{
    if (outObject) *outObject = nullptr;
    lua_State* L = state();
    if (L == nullptr || className == nullptr) return nullptr;
    LuaProxyObject* p = (LuaProxyObject*)luaL_testudata(L, n, className);
    if (p == nullptr) return nullptr;
    if (outObject) *outObject = p;
    return p->object;
}

// A Lua error unwinds to the script's protected call only while Lua code
// runs; from a C game's update or event handler nothing would catch it.
bool luaIsRunning(lua_State* L)
{
    // Level 0 is the function now running; lua_getstack answers 0 when no call is active on this
    // state.
    lua_Debug ar;
    return lua_getstack(L, 0, &ar) != 0;
}

// Outside running Lua an error goes the way system.error sends it.
void reportOutsideLua(lua_State* L)
{
    // Logged before the pop, because the text may be collected once it leaves the stack.
    platform_logErrorText(topMessage(L));
    lua_pop(L, 1);
}

// Gives the check the shape of a Lua C function. The check is a template argument, so no upvalue
// is needed to carry it, and its pointer comes back through Lua as light userdata.
template <typename T, T* (*check)(lua_State*, int)>
int checkFirst(lua_State* L)
{
    lua_pushlightuserdata(L, check(L, 1));
    return 1;
}

// The argument check run in a protected call of its own, on a copy of the
// argument, when no Lua code would catch the check's error.
template <typename T, T* (*check)(lua_State*, int)>
T* checkedArg(int n)
{
    lua_State* L = state();
    if (L == nullptr) return nullptr;
    if (luaIsRunning(L)) return check(L, n);
    // A relative index would shift with the pushes below: with three values on the stack, -1
    // becomes 3, whereas after pushing the function -1 would mean the function itself.
    n = lua_absindex(L, n);
    // The extra parentheses keep the comma of the template arguments from splitting the macro's
    // arguments.
    lua_pushcfunction(L, (checkFirst<T, check>));
    lua_pushvalue(L, n);
    // The call consumes the function and the argument copy and leaves one value, the pointer or
    // the error message. Each path pops that one value, so the stack ends as it began.
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
        reportOutsideLua(L);
        return nullptr;
    }
    T* p = (T*)lua_touserdata(L, -1);
    lua_pop(L, 1);
    return p;
}

LCDBitmap* getBitmap(int n) { return checkedArg<LCDBitmap, lua_gameBitmapArg>(n); }
VUVEdadov* getSprite(int n) { return checkedArg<VUVEdadov, lua_gameSpriteArg>(n); }

void pushNil(void) { if (state()) lua_pushnil(state()); }
void pushBool(int v) { if (state()) lua_pushboolean(state(), v); }
void pushInt(int v) { if (state()) lua_pushinteger(state(), v); }
void pushFloat(float v) { if (state()) lua_pushnumber(state(), v); }
void pushString(const char* s) { if (state()) lua_pushstring(state(), s); }
void pushBytes(const char* b, size_t n) { if (state()) lua_pushlstring(state(), b, n); }
void pushBitmap(LCDBitmap* b) { if (state()) lua_pushGameBitmap(state(), b); }
void pushSprite(VUVEdadov* s) { if (state()) lua_pushGameSprite(state(), s); }

// Looks for an existing userdata for this C pointer first, so pushing the same object twice gives
// scripts the same Lua value and comparisons by identity hold. If the cached userdata is of
// another class, null is returned although the userdata stays pushed.
LuaProxyObject* pushObject(void* object, const char* className, int userValues)
{
    lua_State* L = state();
    if (L == nullptr || className == nullptr) return nullptr;
    if (lua_pushCachedObject(L, object) == LUA_TUSERDATA) return (LuaProxyObject*)luaL_testudata(L, -1, className);
    lua_pop(L, 1);
    LuaProxyObject* p = lua_pushObjectWithUservalues(L, object, className, userValues);
    if (p) lua_cacheObject(L, object);
    return p;
}

LuaProxyObject* retainObject(LuaProxyObject* p) { return p && state() ? lua_retain(state(), p) : p; }
void releaseObject(LuaProxyObject* p) { if (p && state()) lua_release(state(), p); }

// A game's slot n is the object's Lua user value n + base - 1, base being
// the record's fourth byte (the class's own user values come first).
int userValueIndex(const LuaProxyObject* p, unsigned int slot) { return (int)slot + (int)(p->counts >> 24) - 1; }

// The object's userdata, found through the cache by its C pointer.
bool pushProxy(lua_State* L, LuaProxyObject* p)
{
    // Comparing the userdata with p matters because the cache is keyed by the C pointer: the entry
    // could by now belong to a different proxy for that address.
    if (lua_pushCachedObject(L, p->object) == LUA_TUSERDATA && lua_touserdata(L, -1) == p) return true;
    lua_pop(L, 1);
    return false;
}

void setUserValue(LuaProxyObject* p, unsigned int slot)
{
    lua_State* L = state();
    if (L == nullptr || p == nullptr) return;
    if (!pushProxy(L, p)) {
        lua_pop(L, 1);  // the value goes either way
        return;
    }
    // The stack holds value, proxy; the insert turns it into proxy, value, the order
    // lua_setiuservalue needs. That call pops the value and the pop below removes the proxy.
    lua_insert(L, -2);
    lua_setiuservalue(L, -2, userValueIndex(p, slot));
    lua_pop(L, 1);
}

// Returns the stack index of the pushed value, or 0 with nothing pushed when the object is not
// found. Once the proxy is removed from beneath it the value is on top, so the stack height is its
// index.
int getUserValue(LuaProxyObject* p, unsigned int slot)
{
    lua_State* L = state();
    if (L == nullptr || p == nullptr || !pushProxy(L, p)) return 0;
    lua_getiuservalue(L, -1, userValueIndex(p, slot));
    lua_remove(L, -2);
    return lua_gettop(L);
}

int callFunction(const char* name, int argCount, const char** outError)
{
    lua_State* L = state();
    if (L == nullptr) {
        setError(outError, kNoLua);
        return 0;
    }
    if (lua_callFunction(L, name, argCount) == 0) return 1;
    setError(outError, topMessage(L));
    return 0;
}

int callFunctionRaising(const char* name, int argCount)
{
    lua_State* L = state();
    if (L == nullptr) return 0;
    if (lua_callFunction(L, name, argCount) == 0) return 1;
    // lua_error does not return; the return statement is there for the compiler. The message left
    // on top by the failed call becomes the error the script sees.
    if (luaIsRunning(L)) return lua_error(L);
    reportOutsideLua(L);
    return 0;
}

}  // namespace

// Filled by position, so the order must follow VXApiLua. The raising variant comes before the one
// that reports through outError.
const VXApiLua gameapi_lua = {
    addFunction,   registerClass, pushFunction, indexMetatable, stop,         start,        getArgCount,
    getArgType,    argIsNil,      getArgBool,   getArgInt,      getArgFloat,  getArgString, getArgBytes,
    getArgObject,  getBitmap,     getSprite,    pushNil,        pushBool,     pushInt,      pushFloat,
    pushString,    pushBytes,     pushBitmap,   pushSprite,     pushObject,   retainObject, releaseObject,
    setUserValue,  getUserValue,  callFunctionRaising,          callFunction,
};
