// The CPU sampler's costs. SamplerOverhead: a CPU-bound Lua program run as
// the game's state, with the sampler thread taking a snapshot every 15 ms
// and without it; "ratio" is sampled time over plain time in the same run
// (goal below 1.05). AddSample (needs a display: run under xvfb-run): one Lua
// sample decoded and added to the window while it holds 100,000, events
// pumped as the GUI thread would; "ratio" is that cost over one full repaint
// of the timeline at the same size, timed in the same run.
#include "sampler/LuaTraceSample.h"
#include "sampler/SamplerFrame.h"
#include "sampler/SamplerThread.h"
#include "sampler/SamplerTimeline.h"
#include "foundation/lua_lock.h"
#include "luahost/game_lua_state.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <string>
#include <wx/app.h>
#include <wx/init.h>

#include "minilua/lauxlib.h"
#include "minilua/lua.h"
#include "minilua/lualib.h"

namespace {

const char* kProgram =
    "local P = {} P.__index = P\n"
    "function P.new(x, y) return setmetatable({x = x, y = y}, P) end\n"
    "function P:add(o) return P.new(self.x + o.x, self.y + o.y) end\n"
    "local function work() local a, d = P.new(0, 0), P.new(1, 2)\n"
    "  for i = 1, 400000 do a = a:add(d) end return a.x end\n"
    "return work()";

double Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void SetGameState(lua_State* L)
{
    lua_lock_global();
    gameLuaState = L;
    lua_unlock_global();
}

void SamplerOverhead(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_loadstring(L, kProgram);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    wxEvtHandler owner;
    double plain = 0, sampled = 0;
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        auto t0 = std::chrono::steady_clock::now();
        lua_pcall(L, 0, 0, 0);
        plain += Seconds(t0);

        SetGameState(L);
        auto* thread = new SamplerThread(&owner, 6054);
        thread->Create();
        thread->Run();
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        t0 = std::chrono::steady_clock::now();
        lua_pcall(L, 0, 0, 0);
        sampled += Seconds(t0);
        thread->Delete();
        delete thread;
        SetGameState(nullptr);
        owner.DeletePendingEvents();
    }
    state.counters["ratio"] = sampled / plain;
    state.counters["plain_ms"] = plain * 1000 / double(state.iterations());
    lua_close(L);
}
BENCHMARK(SamplerOverhead)->Unit(benchmark::kMillisecond)->Iterations(20);

std::string Trace(int64_t time, int frameTime)
{
    return std::to_string(time) + " 5 " + std::to_string(frameTime) +
           " 2 1 204800 150000 3\nmain:12 gupdate\nmain:40 M\n";
}

void Pump()
{
    wxTheApp->ProcessPendingEvents();
    wxTheApp->Yield(true);
}

void AddSample(benchmark::State& state)
{
    auto* parent = new wxFrame(nullptr, wxID_ANY, "bench");
    auto* frame = new SamplerFrame(parent, nullptr);
    frame->SetSize(1000, 600);
    frame->Show();
    Pump();
    int64_t t = 0;
    while (frame->AllSamples().size() < SamplerFrame::SampleLimit) {
        frame->ParseLuaTrace(wxString::FromUTF8(Trace(t, int(t % 33))), false);
        t += 15;
    }
    Pump();
    // The reference: one whole repaint of the strip at this size.
    double paint = 0;
    for (int i = 0; i < 20; i++) {
        const auto t0 = std::chrono::steady_clock::now();
        frame->timeline->Refresh(false);
        frame->timeline->Update();
        paint += Seconds(t0);
    }
    paint /= 20;
    double add = 0;
    int n = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        frame->ParseLuaTrace(wxString::FromUTF8(Trace(t, int(t % 33))), false);
        if (++n % 64 == 0)
            Pump();
        add += Seconds(t0);
        t += 15;
    }
    state.counters["ratio"] = add / double(state.iterations()) / paint;
    state.counters["paint_us"] = paint * 1e6;
    frame->Destroy();
    parent->Destroy();
    Pump();
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    wxApp::SetInstance(new wxApp);
    const bool gui = wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
    if (gui)
        benchmark::RegisterBenchmark("AddSample/at100k", AddSample)->Unit(benchmark::kMicrosecond);
    else
        fprintf(stderr, "no display: AddSample skipped (run under xvfb-run)\n");
    // The sampler thread needs the toolkit's base even without a display.
    const bool base = gui || wxInitialize();
    benchmark::RunSpecifiedBenchmarks();
    if (gui)
        wxEntryCleanup();
    else if (base)
        wxUninitialize();
    return 0;
}
