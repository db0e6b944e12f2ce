// The debugger's Lua hook while a client is attached, on classic Lua programs:
// each iteration runs the program without the hook (the reference) and with
// it, with no breakpoints and with ten breakpoints in another file; the
// "ratio" counter is hooked time over reference time in the same run.
#include "debugger/DebuggerConnection.h"
#include "debugger/DebuggerConnectionHandler.h"
#include "luahost/game_lua_state.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <wx/init.h>

#include "minilua/lauxlib.h"
#include "minilua/lua.h"
#include "minilua/lualib.h"

namespace {

struct Program {
    const char* name;
    const char* source;
};

// Each source is a self-contained chunk that keeps its data in locals, so one compiled copy can be
// run again and again and every run starts from the same state.
const Program kPrograms[] = {
    {"fib", "local function fib(n) if n < 2 then return n end return fib(n-1) + fib(n-2) end return fib(24)"},
    {"int_loop", "local s = 0\nfor i = 1, 1000000 do\n  s = (s + i * 3) % 1000003\nend\nreturn s"},
    {"table_hash",
     "local h = {}\nfor i = 1, 100000 do h['k' .. i] = i end\nlocal s = 0\n"
     "for k, v in pairs(h) do s = s + v % 3 end\nreturn s"},
    {"method_calls",
     "local P = {} P.__index = P\n"
     "function P.new(x, y) return setmetatable({x = x, y = y}, P) end\n"
     "function P:add(o) return P.new(self.x + o.x, self.y + o.y) end\n"
     "local a, d = P.new(0, 0), P.new(1, 2)\nfor i = 1, 200000 do a = a:add(d) end\nreturn a.x"},
    {"closures",
     "local function mk(n) return function(x) return x + n end end\n"
     "local s = 0\nfor i = 1, 200000 do local f = mk(i) s = f(s) % 1000 end\nreturn s"},
};

// Stands in for the debugger's window: loads succeed, nothing ever reports as paused, and the
// other requests do nothing.
class NoWindow : public DebuggerConnectionHandler {
public:
    bool LoadGame(const wxString&) override { return true; }
    wxString GetLoadError() override { return wxString(); }
    void SetDebuggerPaused(bool) override {}
    void StepFrame() override {}
    bool IsDebuggerPaused() override { return false; }
};

// Fetches the chunk by its registry reference before the clock starts, so only the call is timed.
// Asking for zero results drops what the program returns.
double TimeRun(lua_State* L, int ref)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    const auto t0 = std::chrono::steady_clock::now();
    lua_pcall(L, 0, 0, 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void HookOverhead(benchmark::State& state, const Program* program, int breakpoints)
{
    // Declared first, so it is destroyed last: the connection goes before the window it points to,
    // and both before wxWidgets shuts down.
    wxInitializer init;
    NoWindow window;
    auto connection = std::make_unique<DebuggerConnection>(&window, 0);
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (luaL_loadbuffer(L, program->source, strlen(program->source), "@main.lua") != LUA_OK) {
        state.SkipWithError("the program does not compile");
        lua_close(L);
        return;
    }
    // Pops the compiled chunk and keeps it alive in the registry, so no iteration pays for
    // compiling.
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    std::vector<LineBreakpoint> list;
    for (int i = 0; i < breakpoints; ++i) {
        LineBreakpoint b;
        b.id = i + 1;
        b.line = 100 + i;
        list.push_back(b);
    }
    connection->SetLineBreakpoints("other.lua", std::move(list));
    gameLuaState = L;
    double reference = 0, hooked = 0;
    for (auto _ : state) {
        // Both runs share an iteration, so a drift in machine speed affects the two sums alike.
        connection->SetHooksEnabled(false);
        reference += TimeRun(L, ref);
        connection->SetHooksEnabled(true);
        const double t = TimeRun(L, ref);
        hooked += t;
        state.SetIterationTime(t);
    }
    // Hooks go off and the global is cleared before the state is closed, so neither is left on a
    // dead state.
    connection->SetHooksEnabled(false);
    gameLuaState = nullptr;
    lua_close(L);
    state.counters["ratio"] = reference > 0 ? hooked / reference : 0;
}

// The benchmarks run later, so &p must stay valid; it points into the static kPrograms. Five
// programs by two breakpoint counts give ten entries, such as debugger_hook/fib/ten_elsewhere.
int RegisterAll()
{
    for (const Program& p : kPrograms)
        for (int breakpoints : {0, 10})
            benchmark::RegisterBenchmark(
                (std::string("debugger_hook/") + p.name + (breakpoints ? "/ten_elsewhere" : "/none")).c_str(),
                HookOverhead, &p, breakpoints)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
    return 0;
}

// The initializer registers the benchmarks during static initialization; the value itself carries
// nothing.
const int registered = RegisterAll();

} // namespace
