// The standard libraries at work: string building and string.format,
// pattern matching, table.insert and table.sort, closures. Each program runs
// three ways, side by side: in this process on minilua, as a child process
// of the minilua driver, and as a child process of the reference lua5.4
// (when installed). The two child runs include process start-up alike.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

// Registers each Lua program under three names and times it in three ways. benchInProcess compiles
// the program once and calls it again in each iteration, while benchChild starts a whole process
// per iteration, either the minilua driver or lua5.4. The children read the program from a file
// that scriptDir writes on first use, and they inherit this process's environment through environ.
// An executable that cannot be found is reported as an empty path, which becomes a skipped
// benchmark with a message.
extern char** environ;

namespace {

struct Program {
    const char* name;
    const char* source;
};

// Sized to run for tens of milliseconds; integers stay within 32 bits.
const Program kPrograms[] = {
    {"string_building",
     "local parts = {}\n"
     "for i = 1, 20000 do parts[#parts + 1] = 'item' .. i .. ';' end\n"
     "local s = table.concat(parts)\n"
     "local acc = ''\n"
     "for i = 1, 3000 do acc = acc .. 'x' end\n"
     "local up = s:upper():lower():reverse()\n"
     "return #s + #acc + #up\n"},
    {"string_format",
     "local n = 0\n"
     "for i = 1, 40000 do\n"
     "  local s = string.format('%5d %-8s %.2f %x', i, 'abc', i / 7, i)\n"
     "  n = n + #s\n"
     "end\n"
     "return n\n"},
    {"patterns",
     "local text = string.rep('the quick brown fox 12345 jumps over ', 400)\n"
     "local n = 0\n"
     "for round = 1, 10 do\n"
     "  for w in text:gmatch('%a+') do n = n + 1 end\n"
     "  local replaced, k = text:gsub('%d+', '#')\n"
     "  n = n + k + #replaced\n"
     "  local first = text:find('jumps%s+over', 1)\n"
     "  n = n + first + #(text:match('(%a+)%s+%d+') or '')\n"
     "end\n"
     "return n\n"},
    {"table_insert_sort",
     "local t = {}\n"
     "for i = 1, 40000 do table.insert(t, (i * 7919) % 100003) end\n"
     "table.insert(t, 1, 0)\n"
     "table.sort(t)\n"
     "table.sort(t, function(a, b) return a > b end)\n"
     "for i = 1, 1000 do table.remove(t) end\n"
     "return #t\n"},
    {"closures",
     "local function make(i) return function(x) return x + i end end\n"
     "local s = 0\n"
     "for i = 1, 200000 do\n"
     "  local f = make(i % 100)\n"
     "  s = (s + f(1)) % 100000\n"
     "end\n"
     "local function counter() local c = 0 return function() c = c + 1 return c end end\n"
     "local c = counter()\n"
     "for i = 1, 200000 do c() end\n"
     "return s + c()\n"},
};

// The programs as files for the child processes, removed at exit.
struct ScriptDir {
    // The process id in the name keeps two runs at the same time out of each other's files.
    std::filesystem::path path;
    ScriptDir()
        : path(std::filesystem::temp_directory_path() / ("vx_bench_lua_libs_" + std::to_string(getpid())))
    {
        std::filesystem::create_directories(path);
        // Each stream is a temporary that is flushed and closed at the end of the statement, so
        // the files are complete before a child opens one.
        for (const Program& p : kPrograms) std::ofstream(path / (std::string(p.name) + ".lua")) << p.source;
    }
    ~ScriptDir()
    {
        // With an error code the removal does not throw on a file system error; an exception
        // leaving a destructor would end the program.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

const std::filesystem::path& scriptDir()
{
    // Made at the first call, so a run filtered down to the in-process benchmarks writes no files.
    static ScriptDir dir;
    return dir.path;
}

// The driver built beside this program: build/<tree>/tools/minilua/minilua.
std::string driverPath()
{
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "";
    // From build/x/bench/prog the two parent steps lead to build/x, and the driver is looked up
    // below that.
    std::filesystem::path p = self.parent_path().parent_path() / "tools" / "minilua" / "minilua";
    return std::filesystem::exists(p) ? p.string() : "";
}

std::string referencePath()
{
    for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
        std::filesystem::path p = std::filesystem::path(dir) / "lua5.4";
        if (std::filesystem::exists(p)) return p.string();
    }
    return "";
}

// Runs `exe script` with its output discarded; returns the exit status.
int runChild(const std::string& exe, const std::string& script)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only descriptor 1 is redirected; what the child writes to stderr still shows.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The array must end in a null pointer. The strings belong to the caller and outlive the
    // spawn, so their pointers stay valid.
    std::vector<char*> argv = {const_cast<char*>(exe.c_str()), const_cast<char*>(script.c_str()), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number directly. After a failure there is no child and pid is
    // not set, so waiting must be skipped.
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit status exists only if the child ended by itself. One killed by a signal gives -1,
    // which benchChild counts as a failure like any other nonzero value.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void benchInProcess(benchmark::State& state, const Program* program)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (luaL_loadstring(L, program->source) != LUA_OK) {
        state.SkipWithError(lua_tostring(L, -1));
        lua_close(L);
        return;
    }
    for (auto _ : state) {
        // lua_pcall consumes the function it calls, so a copy is pushed and the compiled chunk
        // stays at the bottom of the stack for the next iteration.
        lua_pushvalue(L, -1);
        if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
        benchmark::DoNotOptimize(lua_tointeger(L, -1));
        lua_pop(L, 1);
    }
    lua_close(L);
}

void benchChild(benchmark::State& state, const Program* program, bool reference)
{
    std::string exe = reference ? referencePath() : driverPath();
    if (exe.empty()) {
        state.SkipWithError(reference ? "lua5.4 is not installed" : "the minilua driver was not built");
        return;
    }
    // Done before the loop, so writing the files is not timed.
    std::string script = (scriptDir() / (std::string(program->name) + ".lua")).string();
    for (auto _ : state) {
        if (runChild(exe, script) != 0) {
            state.SkipWithError("the child process failed");
            break;
        }
    }
}

// The initializer runs the registration before main. The registered pointers into kPrograms stay
// valid because that array lives as long as the program.
const bool kRegistered = [] {
    for (const Program& p : kPrograms) {
        std::string name = p.name;
        benchmark::RegisterBenchmark(("minilua_inprocess/" + name).c_str(), benchInProcess, &p)
            ->Unit(benchmark::kMillisecond);
        // The work happens in the child, where this process's CPU time would miss nearly all of
        // it, so the elapsed time is used.
        benchmark::RegisterBenchmark(("minilua_driver/" + name).c_str(), benchChild, &p, false)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("lua54_reference/" + name).c_str(), benchChild, &p, true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return true;
}();

}  // namespace
