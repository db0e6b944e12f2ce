// Classic Lua programs (and the switches between coroutines, protected calls
// and C calls) on our interpreter, each next to the same program run by the
// reference interpreter (Debian's lua5.4, as a child process that
// times only the program itself with os.clock; its numbers are 64-bit,
// ours 32-bit). Figures, never pass/fail.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <ctime>
#include <cstdio>
#include <string>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

namespace {

// Registers each Lua program twice before main, once for this interpreter and once for lua5.4,
// under names that differ only in the part before the slash. runOurs compiles the program into a
// fresh state and calls it once per iteration. runReference writes it into a temporary script,
// starts a new process for each iteration and reads back the seconds that the script prints. Both
// pass their own measurement to the benchmark as manual time, so neither compiling nor starting a
// process is counted.
struct Program {
    const char* name;
    const char* source;
};

// runReference puts each source between [==[ and ]==], so a source must not contain ]==] itself.
const Program kPrograms[] = {
    {"fib", "local function fib(n) if n < 2 then return n end return fib(n-1) + fib(n-2) end return fib(27)"},
    {"int_loop", "local s = 0 for i = 1, 3000000 do s = (s + i * 3) % 1000003 end return s"},
    {"float_loop", "local x = 0.0 for i = 1, 2000000 do x = x + i * 0.5 - x / 3 end return x"},
    {"table_array",
     "local t = {} for i = 1, 1000000 do t[i] = i end local s = 0 for i = 1, #t do s = s + t[i] % 7 end return s"},
    {"table_hash",
     "local h = {} for i = 1, 200000 do h['k' .. i] = i end local s = 0 for k, v in pairs(h) do s = s + v % 3 end return s"},
    {"string_build",
     "local p = {} for i = 1, 200000 do p[#p + 1] = tostring(i) end local s = table.concat(p)\n"
     "local c = '' for i = 1, 20000 do c = c .. 'x' end return #s + #c"},
    {"method_calls",
     "local P = {} P.__index = P\n"
     "function P.new(x, y) return setmetatable({x = x, y = y}, P) end\n"
     "function P:add(o) return P.new(self.x + o.x, self.y + o.y) end\n"
     "local a, d = P.new(0, 0), P.new(1, 2) for i = 1, 500000 do a = a:add(d) end return a.x"},
    {"sort",
     "local t = {} local x = 12345 for i = 1, 100000 do x = (x * 1103 + 12345) % 65536 t[i] = x end\n"
     "table.sort(t) local u = {} for i = 1, 30000 do u[i] = -t[i] end table.sort(u, function(a, b) return a > b end)\n"
     "return t[1] + u[1]"},
    {"closures",
     "local function mk(n) return function(x) return x + n end end\n"
     "local s = 0 for i = 1, 300000 do local f = mk(i) s = f(s) % 1000 end return s"},
    // Per operation: 200000 of each.
    {"resume_yield",
     "local co = coroutine.wrap(function() while true do coroutine.yield(1) end end)\n"
     "local s = 0 for i = 1, 200000 do s = s + co() end return s"},
    {"yield_deep20",
     "local function d(n) if n == 0 then return coroutine.yield(1) end return (d(n - 1)) end\n"
     "local co = coroutine.wrap(function() while true do d(20) end end)\n"
     "local s = 0 for i = 1, 200000 do s = s + co() end return s"},
    {"pcall_error",
     "local function f() error('x') end\n"
     "local n = 0 for i = 1, 200000 do if not pcall(f) then n = n + 1 end end return n"},
    {"pcall_ok",
     "local function f(x) return x end\n"
     "local n = 0 for i = 1, 200000 do local ok, v = pcall(f, i) n = n + v % 2 end return n"},
    {"c_call",
     "local abs = math.abs local s = 0 for i = 1, 2000000 do s = s + abs(-3) end return s"},
};

void runOurs(benchmark::State& state, const char* source)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    // The zeros leave the collector's tuning parameters at their current values.
    lua_gc(L, LUA_GCINC, 0, 0, 0);  // the same collector mode as the reference
    if (luaL_loadstring(L, source) != LUA_OK) {
        state.SkipWithError(lua_tostring(L, -1));
        lua_close(L);
        return;
    }
    // Moves the compiled chunk from the stack into the registry. Each iteration fetches it again,
    // since lua_pcall consumes the function it calls.
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        // Processor time, as the reference's os.clock: a loaded machine
        // slows both sides alike.
        std::clock_t t0 = std::clock();
        // Asking for no results drops the program's return value, so the stack is empty again
        // after a successful run.
        int status = lua_pcall(L, 0, 0, 0);
        std::clock_t t1 = std::clock();
        if (status != LUA_OK) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
        // With 1000000 clocks per second, a difference of 25000 is reported as 0.025 s.
        state.SetIterationTime((double)(t1 - t0) / CLOCKS_PER_SEC);
    }
    lua_close(L);
}

// Runs the program once in lua5.4; the child reports the seconds it took.
void runReference(benchmark::State& state, const char* source)
{
    // The long brackets let quotes and line breaks in the source through without escaping. load
    // and assert run before t0 is taken, so compile time is left out, and a source that does not
    // compile stops the script before it prints a number.
    std::string script = "local f = assert(load(";
    script += "[==[";
    script += source;
    script += "]==])) collectgarbage('incremental') local t0 = os.clock() f() io.write(string.format('%.9f', os.clock() - t0))";
    // A private file: runs side by side must not read each other's script.
    const char* tmp = getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/vx_bench_lua_vm.XXXXXX.lua";
    // Replaces the six X characters inside path itself, so path then names the real file. The 4 is
    // the length of the ".lua" suffix, which has to stay in place.
    int fd = mkstemps(path.data(), 4);
    if (fd < 0) {
        state.SkipWithError("cannot make a temporary file");
        return;
    }
    if (FILE* f = fdopen(fd, "w")) {
        std::fputs(script.c_str(), f);
        // Closes fd as well, and flushes the script to disk before a child reads it. Without a
        // stream, fd has to be closed by hand.
        std::fclose(f);
    } else {
        close(fd);
    }
    for (auto _ : state) {
        FILE* p = popen(("lua5.4 " + path + " 2>/dev/null").c_str(), "r");
        // A negative value marks a missing result, because 0 could be a real time. If lua5.4
        // cannot be started or the script fails, no number arrives and the value stays negative.
        double seconds = -1;
        if (p) {
            if (std::fscanf(p, "%lf", &seconds) != 1)
                seconds = -1;
            // Waits for the child, so that finished processes do not pile up over the iterations.
            pclose(p);
        }
        if (seconds < 0) {
            state.SkipWithError("lua5.4 not available");
            break;
        }
        state.SetIterationTime(seconds);
    }
    // Comes after the loop because each iteration runs the same file; leaving the loop early on an
    // error also gets here.
    unlink(path.c_str());
}

// Returns a value only so that the call can initialize a constant at namespace scope.
int registerAll()
{
    benchmark::AddCustomContext("reference",
                                "Debian's lua5.4, whose numbers are 64-bit (ours are 32-bit integers and floats)");
    for (const Program& p : kPrograms) {
        benchmark::RegisterBenchmark((std::string("minilua/") + p.name).c_str(), runOurs, p.source)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("lua5.4/") + p.name).c_str(), runReference, p.source)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}

// Initialized after kPrograms, which stands earlier in the same file, so the table is ready when
// the registration reads it.
const int registered = registerAll();

}  // namespace
