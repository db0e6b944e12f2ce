// Shared helpers of the interpreter-core tests: a state with a counting
// allocator that can be told to fail, and running Lua source in it.
#pragma once

#include <stdlib.h>
#include <string>

#include "lua.h"
#include "lauxlib.h"
#include "lualib.h"

struct CoreAlloc {
    size_t inUse = 0;
    long failCountdown = -1;  // fail the allocation when this reaches 0
    int failures = 0;
};

static inline void* coreTestAlloc(void* ud, void* ptr, size_t osize, size_t nsize)
{
    CoreAlloc* a = static_cast<CoreAlloc*>(ud);
    if (ptr == nullptr)
        osize = 0;
    if (nsize == 0) {
        free(ptr);
        a->inUse -= osize;
        return nullptr;
    }
    if (a->failCountdown >= 0 && a->failCountdown-- == 0) {
        a->failures++;
        return nullptr;
    }
    void* p = realloc(ptr, nsize);
    if (p != nullptr)
        a->inUse += nsize - osize;
    return p;
}

// A state with the standard libraries, closed at the end of the scope.
struct CoreState {
    CoreAlloc alloc;
    lua_State* L;
    CoreState() : L(lua_newstate(coreTestAlloc, &alloc)) { luaL_openlibs(L); }
    ~CoreState() { lua_close(L); }
    // Runs chunk; returns "" on success (results left on the stack) or the error text.
    std::string run(const char* chunk)
    {
        if (luaL_loadstring(L, chunk) != LUA_OK || lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
            std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(no message)";
            lua_pop(L, 1);
            return msg;
        }
        return "";
    }
    // Runs chunk and returns tostring of its first result, or "error: msg".
    std::string eval(const char* chunk)
    {
        int top = lua_gettop(L);
        std::string err = run(chunk);
        if (!err.empty())
            return "error: " + err;
        lua_checkstack(L, 5);
        std::string r = lua_gettop(L) > top ? luaL_tolstring(L, top + 1, nullptr) : "(none)";
        lua_settop(L, top);
        return r;
    }
};
