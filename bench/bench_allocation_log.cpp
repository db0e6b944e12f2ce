// The allocation log's cost per allocation with a game running: a Lua state
// on the game heap runs a frame of table and string work three calls deep,
// with logging off (the reference) and on (a Lua stack walk and copy per
// allocation). Every entry is kept, as the malloc log needs; the counters
// give the ratio to the reference and the log's bytes per entry.
#include "foundation/allocation_log.h"
#include "foundation/allocator.h"
#include "luahost/game_lua_state.h"

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

#include <benchmark/benchmark.h>
#include <string.h>

#include <chrono>

namespace {

lua_State* benchState = nullptr;
lua_State* currentState(void) { return benchState; }

const char* kFrame =
    "local function leaf(i) return {i, tostring(i)} end\n"
    "local function middle(t, i) t[#t + 1] = leaf(i) end\n"
    "function frame()\n"
    "  local t = {}\n"
    "  for i = 1, 200 do middle(t, i) end\n"
    "  return t\n"
    "end\n";

struct Game {
    Game()
    {
        vx_setHeapSize(64 << 20);
        vx_heapInit();
        L = lua_newstate(vx_luaAlloc, nullptr);
        luaL_openlibs(L);
        // Named as a game file is, so each level copies a short source name.
        luaL_loadbuffer(L, kFrame, strlen(kFrame), "@main.lua");
        lua_call(L, 0, 0);
        benchState = L;
        gameLuaState = L;
        vx_HeapHooks hooks{currentState, nullptr};
        vx_setHeapHooks(&hooks);
    }
    ~Game()
    {
        vx_setAllocationLogging(0);
        vx_clearAllocationLog();
        vx_setHeapHooks(nullptr);
        gameLuaState = nullptr;
        benchState = nullptr;
        lua_close(L);
        vx_setHeapSize(0);
    }
    void Frame()
    {
        lua_getglobal(L, "frame");
        lua_call(L, 0, 0);
    }
    lua_State* L;
};

using Clock = std::chrono::steady_clock;

// Frames alternate between logging off (the reference) and on; the
// iteration time is the logged frame's, and "x reference" their ratio.
// The log keeps every entry; it is emptied every 64 frames outside the
// timing so that the run measures recording, not the machine's memory.
void BM_FrameWithLogging(benchmark::State& state)
{
    Game game;
    vx_clearAllocationLog();
    double off = 0, on = 0;
    int64_t records = 0, levels = 0, bytes = 0, frames = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        game.Frame();
        auto t1 = Clock::now();
        vx_setAllocationLogging(1);
        game.Frame();
        vx_setAllocationLogging(0);
        auto t2 = Clock::now();
        off += std::chrono::duration<double>(t1 - t0).count();
        on += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
        if (++frames % 64 == 0) {
            AllocationLogEntry* e = nullptr;
            const int n = vx_getAllocationLog(&e);
            for (int i = 0; i < n; ++i) {
                bytes += (int64_t)sizeof(AllocationLogEntry);
                for (AllocationLogPosition* p = e[i].positions; p; p = p->next) {
                    ++levels;
                    bytes += (int64_t)sizeof(AllocationLogPosition) + (int64_t)strlen(p->source) + 1 +
                             (p->name ? (int64_t)strlen(p->name) + 1 : 0);
                }
            }
            records += n;
            vx_clearAllocationLog();
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["x reference"] = off > 0 ? on / off : 0;
    if (records > 0) {
        const double logged = (double)(frames - frames % 64);
        state.counters["records/frame"] = (double)records / logged;
        state.counters["ns/record"] = (on - off) * 1e9 / (double)records * (logged / (double)frames);
        state.counters["levels/record"] = (double)levels / (double)records;
        state.counters["log bytes/record"] = (double)bytes / (double)records;
    }
}

}  // namespace

BENCHMARK(BM_FrameWithLogging)->UseManualTime()->Unit(benchmark::kMicrosecond);
