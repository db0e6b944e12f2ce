// The Lua standard library with hostile arguments: the input is a list of
// calls, each a function of the string, table, utf8 or math library (every
// name the libraries register, the dialect's extra ones included) with up to
// five arguments built from the bytes: integers at the edges, floats, short
// strings (patterns, format directives, pack formats), tables with and
// without metamethods, functions that return or raise. Every call runs in a
// protected call in a fresh state per input (each library opened when a call
// first reaches it) with a memory budget; whatever the arguments, it returns
// or raises a Lua error.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace {

constexpr size_t kBudget = 32u << 20;
size_t inUse = 0;

void* budgetAlloc(void*, void* ptr, size_t osize, size_t nsize)
{
    if (ptr == nullptr) osize = 0;
    if (nsize == 0) {
        free(ptr);
        inUse -= osize;
        return nullptr;
    }
    if (nsize > osize && nsize - osize > kBudget - inUse) return nullptr;
    void* p = realloc(ptr, nsize);
    if (p != nullptr) inUse = inUse - osize + nsize;
    return p;
}

void stopHook(lua_State* L, lua_Debug*) { luaL_error(L, "instruction budget spent"); }

struct Reader {
    const uint8_t* p;
    size_t left;
    uint8_t byte() { return left ? (left--, *p++) : 0; }
    uint32_t word()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | byte();
        return v;
    }
    std::string text(size_t most)
    {
        size_t n = byte() % (most + 1);
        if (n > left) n = left;
        std::string s((const char*)p, n);
        p += n;
        left -= n;
        return s;
    }
};

// Helpers the arguments may use, made once per state.
const char kHelpers[] =
    "local t = {}\n"
    "t.id = function(...) return ... end\n"
    "t.raise = function() error('raised') end\n"
    "t.less = function(a, b) return tostring(a) < tostring(b) end\n"
    "t.liar = function(a, b) return true end\n"
    "t.meta = setmetatable({}, { __index = function(_, k) if k == 3 then error('index') end return k end,\n"
    "  __len = function() return 5 end, __newindex = function() error('newindex') end,\n"
    "  __tostring = function() return 'meta' end, __lt = function() return true end })\n"
    "return t\n";

const int64_t kEdges[] = { 0, 1, -1, 2, 7, 8, 16, 31, 32, 255, 256, 65535, 0x7FFFFFFF, (int64_t)-0x80000000LL,
                           0x7FFFFFFE, -0x7FFFFFFF, 1000000, -1000000, 0x10FFFF, 0x110000, 0x7FFFFF };

bool haveHelpers(lua_State* L, int helpers);

void pushValue(lua_State* L, Reader& r, int helpers)
{
    switch (r.byte() % 12) {
    case 0: lua_pushnil(L); break;
    case 1: lua_pushinteger(L, (lua_Integer)(int32_t)r.word()); break;
    case 2: lua_pushinteger(L, (lua_Integer)kEdges[r.byte() % (sizeof kEdges / sizeof kEdges[0])]); break;
    case 3: {
        uint32_t bits = r.word();
        float f;
        memcpy(&f, &bits, sizeof f);
        lua_pushnumber(L, (lua_Number)f);
        break;
    }
    case 4:
    case 5:
    case 6: {
        std::string s = r.text(24);
        lua_pushlstring(L, s.data(), s.size());
        break;
    }
    case 7: lua_pushboolean(L, r.byte() & 1); break;
    case 8: { // a small table of integers and strings
        int n = r.byte() % 9;
        lua_createtable(L, n, 0);
        for (int i = 1; i <= n; ++i) {
            if (r.byte() & 1) lua_pushinteger(L, (lua_Integer)(int8_t)r.byte());
            else {
                std::string s = r.text(6);
                lua_pushlstring(L, s.data(), s.size());
            }
            lua_rawseti(L, -2, i);
        }
        break;
    }
    case 9:
        if (haveHelpers(L, helpers)) lua_getfield(L, helpers, "meta");
        else lua_pushnil(L);
        break;
    case 10: {
        static const char* const kFns[] = { "id", "raise", "less", "liar" };
        const char* fn = kFns[r.byte() % 4];
        if (haveHelpers(L, helpers)) lua_getfield(L, helpers, fn);
        else lua_pushnil(L);
        break;
    }
    default: lua_pushnumber(L, (r.byte() & 1) ? (lua_Number)HUGE_VAL : (lua_Number)NAN); break;
    }
}

int callOne(lua_State* L)
{
    int nargs = lua_gettop(L) - 1;
    lua_call(L, nargs, LUA_MULTRET);
    // Iterators (gmatch, utf8.codes): drive them a few steps.
    if (lua_gettop(L) >= 1 && lua_type(L, 1) == LUA_TFUNCTION) {
        lua_settop(L, 3);
        for (int i = 0; i < 64; ++i) {
            lua_pushvalue(L, 1);
            lua_pushvalue(L, 2);
            lua_pushvalue(L, 3);
            lua_call(L, 2, 1);
            if (lua_isnil(L, -1)) break;
            lua_replace(L, 3);
        }
    }
    return 0;
}

int appendChunk(lua_State*, const void* p, size_t n, void* out)
{
    static_cast<std::string*>(out)->append(static_cast<const char*>(p), n);
    return 0;
}

// The helpers compiled once: each run loads their bytecode instead of
// parsing them again.
const std::string& helperCode()
{
    static const std::string code = [] {
        std::string out;
        lua_State* L = luaL_newstate();
        if (L == nullptr || luaL_loadstring(L, kHelpers) != LUA_OK || lua_dump(L, appendChunk, &out, 0) != 0) abort();
        lua_close(L);
        return out;
    }();
    return code;
}

// The three base functions the helpers use, taken once from a state with the
// base library: the calls never reach the rest of it.
struct BaseFunction {
    const char* name;
    lua_CFunction f;
};
BaseFunction* baseFunctions()
{
    static BaseFunction fns[] = { { "setmetatable", nullptr }, { "error", nullptr }, { "tostring", nullptr } };
    if (fns[0].f == nullptr) {
        lua_State* L = luaL_newstate();
        if (L == nullptr) abort();
        luaL_requiref(L, LUA_GNAME, luaopen_base, 1);
        for (BaseFunction& b : fns) {
            lua_getfield(L, -1, b.name);
            b.f = lua_tocfunction(L, -1);
            if (b.f == nullptr) abort();
            lua_pop(L, 1);
        }
        lua_close(L);
    }
    return fns;
}

int makeHelpers(lua_State* L)
{
    const std::string& chunk = helperCode();
    if (luaL_loadbufferx(L, chunk.data(), chunk.size(), "=helpers", "b") != LUA_OK) abort();
    lua_call(L, 0, 1);
    return 1;
}

// The helpers are made when an argument first needs them, in a protected
// call (earlier calls may have used up the memory budget); without them
// the argument is nil.
bool haveHelpers(lua_State* L, int helpers)
{
    if (lua_type(L, helpers) == LUA_TTABLE) return true;
    lua_pushcfunction(L, makeHelpers);
    if (lua_pcall(L, 0, 1, 0) != LUA_OK || lua_type(L, -1) != LUA_TTABLE) {
        lua_pop(L, 1);
        return false;
    }
    lua_replace(L, helpers);
    return true;
}

// The libraries the calls reach.
const luaL_Reg kLibraries[] = {
    { LUA_STRLIBNAME, luaopen_string, 0 }, { LUA_TABLIBNAME, luaopen_table, 0 },
    { LUA_UTF8LIBNAME, luaopen_utf8, 0 }, { LUA_MATHLIBNAME, luaopen_math, 0 },
};
constexpr int kLibraryCount = (int)(sizeof kLibraries / sizeof kLibraries[0]);

// Opens kLibraries[the argument] in a protected call: earlier calls may have
// used up the memory budget.
int openLibrary(lua_State* L)
{
    const luaL_Reg& lib = kLibraries[lua_tointeger(L, 1)];
    luaL_requiref(L, lib.name, lib.func, 1);
    return 0;
}

struct Function {
    int library;  // index in kLibraries
    std::string name;
};

// Every function of the libraries in a stable order (by library, then by
// name): the same in every state, so listed once.
const std::vector<Function>& libraryFunctions()
{
    static const std::vector<Function> all = [] {
        std::vector<Function> out;
        lua_State* L = luaL_newstate();
        if (L == nullptr) abort();
        for (int lib = 0; lib < kLibraryCount; ++lib) {
            luaL_requiref(L, kLibraries[lib].name, kLibraries[lib].func, 1);
            std::vector<std::string> these;
            lua_pushnil(L);
            while (lua_next(L, -2) != 0) {
                if (lua_type(L, -1) == LUA_TFUNCTION && lua_type(L, -2) == LUA_TSTRING)
                    these.push_back(lua_tostring(L, -2));
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
            std::sort(these.begin(), these.end());
            for (std::string& n : these) out.push_back({ lib, std::move(n) });
        }
        lua_close(L);
        return out;
    }();
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const BaseFunction* base = baseFunctions();
    helperCode();
    inUse = 0;
    lua_State* L = lua_newstate(budgetAlloc, nullptr);
    if (L == nullptr) return 0;
    for (int i = 0; i < 3; ++i) lua_register(L, base[i].name, base[i].f);
    lua_pushnil(L);  // the helpers' slot
    int helpers = lua_gettop(L);

    const std::vector<Function>& functions = libraryFunctions();
    // A library is opened when a call first reaches it: opening all of them
    // was most of a short input's run.
    bool opened[kLibraryCount] = {};
    lua_sethook(L, stopHook, LUA_MASKCOUNT, 100000);

    Reader r{ data, size };
    for (int call = 0; call < 16 && r.left > 0; ++call) {
        const Function& fn = functions[r.byte() % functions.size()];
        int nargs = r.byte() % 6;
        lua_settop(L, helpers);
        if (!opened[fn.library]) {
            lua_pushcfunction(L, openLibrary);
            lua_pushinteger(L, fn.library);
            if (lua_pcall(L, 1, 0, 0) != LUA_OK) continue;
            opened[fn.library] = true;
        }
        lua_pushcfunction(L, callOne);
        lua_getglobal(L, kLibraries[fn.library].name);
        lua_getfield(L, -1, fn.name.c_str());
        lua_remove(L, -2);
        for (int i = 0; i < nargs; ++i) pushValue(L, r, helpers);
        lua_pcall(L, nargs + 1, 0, 0);
    }
    lua_close(L);
    return 0;
}
