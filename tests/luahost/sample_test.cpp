// Lua stack samples: the header line's eight numbers, the stack part
// between frames ("C"), during the per-frame collection ("GC"), the frame
// lines of named, anonymous, main-chunk and tail-called functions, and the
// cut at 511 characters; samples taken from a second thread under the lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/lua_lock.h"
#include "host_runtime.h"
#include "luahost/lua_host.h"
#include "system/system.h"

namespace {

using Samples = lht::HostRuntime;
using SampleThreads = lht::HostRuntime;

// Drops the header line. A sample without a newline comes back whole, since npos + 1 wraps to 0.
std::string stackPart(const std::string& sample) { return sample.substr(sample.find('\n') + 1); }

std::string captured;
// Registered as the Lua global sample, so it runs inside the call being sampled and is itself the
// innermost frame, "[C] gsample".
int captureSample(lua_State* L)
{
    captured = lua_sampleStack(gameLuaState ? gameLuaState : L);
    return 0;
}

TEST_F(Samples, HeaderAndTheStackBetweenFrames)
{
    ASSERT_EQ(launchSource("function vantorix.update() end"), 0);
    ASSERT_EQ(rt->runFrames(3), 3);
    std::string s = lua_sampleStack(L());
    std::istringstream header(s.substr(0, s.find('\n')));
    std::vector<long long> numbers;
    long long n;
    while (header >> n) numbers.push_back(n);
    ASSERT_EQ(numbers.size(), 8u) << s;
    EXPECT_EQ(numbers[1], system_frameNumber);
    EXPECT_GT(numbers[5], 0);  // bytes in use
    EXPECT_EQ(s.find("  "), std::string::npos);
    EXPECT_EQ(stackPart(s), "C\n");
    // Set by hand, so no real collection has to run; cleared again below because it is a global
    // that outlives this check.
    system_isCollecting = 1;
    EXPECT_EQ(stackPart(lua_sampleStack(L())), "GC\n");
    system_isCollecting = 0;
}

TEST_F(Samples, FrameLinesFromTheInnermostCall)
{
    ASSERT_EQ(launch("/Games/Test.vxx", "vxxversion=30101\n",
                     lht::Archive()
                         .lua("lib/util", "\n\n\n\n\n\nreturn function()\n  local x = 1\n  sample()\nend")
                         .lua("main",
                              "local anon = import 'lib/util'\n"
                              "function drawScore()\n"
                              "  pcall(anon)\n"
                              "end\n"
                              "local t = setmetatable({}, {__index = function() drawScore(); return 1 end})\n"
                              "function tail() return drawScore() end\n"
                              "function vantorix.update()\n"
                              "  if mode == 1 then drawScore() elseif mode == 2 then local _ = t.x "
                              "elseif mode == 3 then tail() end\n"
                              "end\n")
                         .file()),
              0);
    lua_register(L(), "sample", captureSample);
    ASSERT_EQ(rt->runFrames(1), 1);
    run("mode = 1");
    ASSERT_EQ(rt->runFrames(1), 1);
    // The function that pcall calls and update, which the host calls, have no name to show, so
    // their lines end in F with the place of definition; drawScore is called by its global name
    // and gets g.
    EXPECT_EQ(stackPart(captured),
              "[C] gsample\n"
              "util.lua:9 Futil.lua:7\n"
              "[C] gpcall\n"
              "main.lua:3 gdrawScore\n"
              "main.lua:8 Fmain.lua:7\n")
        << captured;
    // The table is empty, so reading t.x has to go through __index.
    run("mode = 2");
    ASSERT_EQ(rt->runFrames(1), 1);
    EXPECT_NE(captured.find("main.lua:5 _index\n"), std::string::npos) << captured;
    run("mode = 3");
    ASSERT_EQ(rt->runFrames(1), 1);
    // A tail-called function has lost its name.
    EXPECT_NE(captured.find("main.lua:3 Fmain.lua:2\n-t\n"), std::string::npos) << captured;
    // The main chunk's frame.
    run("mode = 0");
    ASSERT_EQ(luaL_loadbufferx(L(), "sample()", 8, "@top.lua", "t"), LUA_OK);
    lua_call(L(), 0, 0);
    EXPECT_EQ(stackPart(captured), "[C] gsample\ntop.lua:1 M\n");
}

TEST_F(Samples, DeepStacksAreCutAt511Characters)
{
    // The recursive call is not a return, so it is no tail call and all 81 calls, n from 80 down
    // to 0, keep a frame: far more text than 511 characters.
    ASSERT_EQ(launchSource("function deep(n) if n == 0 then sample() else deep(n - 1) end end\n"
                           "function vantorix.update() deep(80) end"),
              0);
    lua_register(L(), "sample", captureSample);
    ASSERT_EQ(rt->runFrames(2), 2);
    EXPECT_EQ(captured.size(), 511u);
    EXPECT_NE(captured.back(), '\n');
}

TEST(SampleText, AppendIntStopsAtTheEnd)
{
    // Room for five characters and the terminator: "-1234" just fits, and 1234567 keeps its first
    // five digits.
    char buf[6];
    char* p = lua_appendInt(buf, buf + sizeof buf, -1234);
    EXPECT_STREQ(buf, "-1234");
    EXPECT_EQ(p, buf + 5);
    p = lua_appendInt(buf, buf + sizeof buf, 1234567);
    EXPECT_STREQ(buf, "12345");
    p = lua_appendInt(buf, buf + sizeof buf, 0);
    EXPECT_STREQ(buf, "0");
}

// A second thread samples while the game runs: it waits for the lock, and
// what it reads is always a whole sample.
TEST_F(SampleThreads, SamplerTakesTheLockBetweenInstructions)
{
    ASSERT_EQ(launchSource("function vantorix.update() local s = 0; for i = 1, 2000 do s = s + i end end"), 0);
    ASSERT_EQ(rt->runFrames(1), 1);
    lua_State* main = L();
    std::atomic<bool> stop{false};
    std::atomic<int> samples{0}, bad{0};
    std::thread sampler([&] {
        while (!stop.load()) {
            lua_lock_global();
            std::string s = lua_sampleStack(gameLuaState ? gameLuaState : main);
            lua_unlock_global();
            // An empty string has no newline, so the first test already catches it and back() is
            // not reached. The stack here is shallow; one cut at 511 characters could lack the
            // final newline.
            if (s.find('\n') == std::string::npos || s.back() != '\n') ++bad;
            ++samples;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Frames run until the sampler has had its turns (the thread may start late).
    int frames = 0, ok = 0;
    while ((samples.load() < 20 || frames < 10) && frames < 5000) {
        ok += rt->runFrames(1);
        ++frames;
    }
    // A failed ASSERT would return here with the thread still joinable, which ends the process;
    // EXPECT goes on to the join.
    EXPECT_EQ(ok, frames);
    stop = true;
    sampler.join();
    EXPECT_GT(samples.load(), 0);
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
