// The Lua host's per-frame costs: calling update through the update
// coroutine, the input dispatch of a frame without input, a stack sample,
// and making a game state with its whole environment.
#include <benchmark/benchmark.h>

#include "luahost/game_lua_state.h"
#include "luahost/lua_host.h"
#include "foundation/sdk_version.h"

#include "lauxlib.h"
#include "lua.h"

namespace {

// Times single calls from the host into a Lua game, and the making of a game state. Each benchmark
// gets states of its own from newGame, which runs the given code and empties the stack, and ends
// them with closeGame. BM_PlainPcallOfUpdate runs the same update body as BM_CallUpdate by a
// direct protected call, so the gap between the two is what lua_callUpdate adds.
lua_State* newGame(const char* code)
{
    vx_gameSDKVersion = 30101;
    const char* error = nullptr;
    lua_State* L = lua_newGameState(&error);
    if (L == nullptr || luaL_dostring(L, code) != LUA_OK) abort();
    lua_settop(L, 0);
    return L;
}

void closeGame(lua_State* L)
{
    lua_close(L);
    // Keeps the global from pointing at a closed state.
    gameLuaState = nullptr;
}

void BM_CallUpdate(benchmark::State& state)
{
    lua_State* L = newGame("n = 0; function vantorix.update() n = n + 1 end");
    for (auto _ : state) benchmark::DoNotOptimize(lua_callUpdate(L));
    closeGame(L);
}
BENCHMARK(BM_CallUpdate);

void BM_PlainPcallOfUpdate(benchmark::State& state)
{
    lua_State* L = newGame("n = 0; function vantorix.update() n = n + 1 end");
    for (auto _ : state) {
        lua_getglobal(L, "vantorix");
        lua_getfield(L, -1, "update");
        benchmark::DoNotOptimize(lua_pcall(L, 0, 0, 0));
        // Drops the vantorix table left under the call, so that the stack does not grow with each
        // pass.
        lua_settop(L, 0);
    }
    closeGame(L);
}
BENCHMARK(BM_PlainPcallOfUpdate);

void BM_DispatchInputWithoutEvents(benchmark::State& state)
{
    lua_State* L = newGame("function vantorix.AButtonDown() end");
    for (auto _ : state) benchmark::DoNotOptimize(lua_dispatchInputEvents(L));
    closeGame(L);
}
BENCHMARK(BM_DispatchInputWithoutEvents);

void BM_SampleStack(benchmark::State& state)
{
    lua_State* L = newGame("");
    for (auto _ : state) benchmark::DoNotOptimize(lua_sampleStack(L));
    closeGame(L);
}
BENCHMARK(BM_SampleStack);

void BM_NewGameState(benchmark::State& state)
{
    // The time covers closing the state too.
    for (auto _ : state) closeGame(newGame(""));
}
BENCHMARK(BM_NewGameState);

}  // namespace
