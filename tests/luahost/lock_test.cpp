// The global Lua lock as the host relies on it: recursive for the thread
// that holds it, exclusive for the others, and taken by every API call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/lua_lock.h"

#include "lauxlib.h"
#include "lua.h"

namespace {

TEST(LuaLockThreads, TwoTakesNeedTwoReleasesBeforeAnotherThreadGetsIt)
{
    lua_lock_global();
    lua_lock_global();
    EXPECT_EQ(lua_lockLevel(), 2);
    std::atomic<bool> got{false};
    std::thread other([&] {
        lua_lock_global();
        got = true;
        lua_unlock_global();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got.load());
    lua_unlock_global();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got.load());
    lua_unlock_global();
    other.join();
    EXPECT_TRUE(got.load());
    EXPECT_EQ(lua_lockLevel(), 0);
}

TEST(LuaLockThreads, ApiCallsWaitWhileAnotherThreadHoldsTheLock)
{
    lua_State* L = luaL_newstate();
    std::atomic<bool> held{false}, release{false};
    std::thread sampler([&] {
        lua_lock_global();
        held = true;
        while (!release.load()) std::this_thread::yield();
        lua_unlock_global();
    });
    while (!held.load()) std::this_thread::yield();
    std::atomic<bool> pushed{false};
    std::thread game([&] {
        lua_pushinteger(L, 1);
        pushed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(pushed.load());
    release = true;
    game.join();
    sampler.join();
    EXPECT_TRUE(pushed.load());
    lua_close(L);
}

}  // namespace
