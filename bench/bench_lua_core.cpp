// Interpreter core figures: table growth and lookup, string interning,
// calls and the collector, each driven by a small Lua program.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

// Runs small Lua programs in a state whose memory comes straight from realloc and free. runChunk
// compiles a chunk once, then times repeated protected calls of it in the same state, so garbage
// left by one pass may be collected during a later one.
static void* benchAlloc(void*, void* ptr, size_t, size_t nsize)
{
    // Lua asks for a free with a new size of zero; its other requests suit realloc, which
    // allocates when ptr is null.
    if (nsize == 0) {
        free(ptr);
        return nullptr;
    }
    return realloc(ptr, nsize);
}

static void runChunk(benchmark::State& state, const char* chunk)
{
    lua_State* L = lua_newstate(benchAlloc, nullptr);
    luaL_openlibs(L);
    if (luaL_loadstring(L, chunk) != LUA_OK) {
        state.SkipWithError(lua_tostring(L, -1));
        lua_close(L);
        return;
    }
    // Takes the function off the stack and keeps it in the registry, where the collector cannot
    // reclaim it. Each pass pushes it again because lua_pcall consumes it.
    int fn = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
        if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
    }
    lua_close(L);
}

static void BM_TableArrayFill(benchmark::State& state)
{
    runChunk(state, "local t = {} for i = 1, 10000 do t[#t + 1] = i end");
}
BENCHMARK(BM_TableArrayFill);

static void BM_TableHashFieldAccess(benchmark::State& state)
{
    runChunk(state, "local t = {x = 1, y = 2, z = 3} local s = 0 for i = 1, 10000 do s = s + t.x + t.y + t.z end");
}
BENCHMARK(BM_TableHashFieldAccess);

static void BM_StringInterning(benchmark::State& state)
{
    // The 2,000 joins give 100 distinct strings, each made 20 times.
    runChunk(state, "local t = {} for i = 1, 2000 do t[i] = 'key' .. (i % 100) end");
}
BENCHMARK(BM_StringInterning);

static void BM_LuaCalls(benchmark::State& state)
{
    runChunk(state, "local function f(a, b) return a + b end local s = 0 for i = 1, 10000 do s = f(s, i) end");
}
BENCHMARK(BM_LuaCalls);

static void BM_GarbageChurn(benchmark::State& state)
{
    runChunk(state, "for i = 1, 2000 do local t = {i, i + 1, name = 'n'} end");
}
BENCHMARK(BM_GarbageChurn);

static void BM_CoroutineSwitch(benchmark::State& state)
{
    // The coroutine never returns, so each co() is one resume and one yield.
    runChunk(state, "local co = coroutine.wrap(function() while true do coroutine.yield() end end) "
                    "for i = 1, 1000 do co() end");
}
BENCHMARK(BM_CoroutineSwitch);
