// The global Lua lock as the host relies on it: recursive for the thread
// that holds it, exclusive for the others, and taken by every API call;
// biased to its last holder, which still lets a waiter in when idle.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/lua_lock.h"

#include "lauxlib.h"
#include "lua.h"

namespace {

// Waits until a thread has counted itself as waiting for the lock.
void waitForAWaiter()
{
    while (vx_luaLockWaiters.load() == 0) std::this_thread::yield();
}

TEST(LuaLockThreads, TwoTakesNeedTwoReleasesBeforeAnotherThreadGetsIt)
{
    lua_lock_global();
    lua_lock_global();
    EXPECT_EQ(lua_lockLevel(), 2);
    // How many levels this thread has given back, as the other thread finds it once in.
    std::atomic<int> released{0}, releasedWhenIn{-1};
    std::thread other([&] {
        lua_lock_global();
        releasedWhenIn = released.load();
        lua_unlock_global();
    });
    waitForAWaiter();
    released = 1;
    lua_unlock_global();
    released = 2;
    lua_unlock_global();
    other.join();
    EXPECT_EQ(releasedWhenIn.load(), 2);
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
    std::atomic<bool> pushed{false}, releasedFirst{false};
    std::thread game([&] {
        lua_pushinteger(L, 1);
        releasedFirst = release.load();
        pushed = true;
    });
    waitForAWaiter();  // the push waits for the lock
    release = true;
    game.join();
    sampler.join();
    EXPECT_TRUE(pushed.load());
    EXPECT_TRUE(releasedFirst.load()) << "the push ran while the other thread held the lock";
    lua_close(L);
}

}  // namespace

TEST(LuaLockThreads, AnIdleBiasedHolderLetsAWaiterInAtOnce)
{
    // This thread took and released the lock with nobody waiting: the lock
    // stays biased to it while it does something else.
    lua_lock_global();
    lua_unlock_global();
    std::atomic<bool> got{false}, release{false};
    std::thread other([&] {
        lua_lock_global();
        got = true;
        while (!release.load()) std::this_thread::yield();
        lua_unlock_global();
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!got.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_TRUE(got.load());
    // Now the other thread holds it: taking it back waits for its release.
    std::atomic<bool> mine{false}, releasedFirst{false};
    std::thread back([&] {
        lua_lock_global();
        releasedFirst = release.load();
        mine = true;
        lua_unlock_global();
    });
    waitForAWaiter();
    release = true;
    other.join();
    back.join();
    EXPECT_TRUE(mine.load());
    EXPECT_TRUE(releasedFirst.load()) << "taken back while the other thread held it";
}

TEST(LuaLockThreads, TakesFromManyThreadsExcludeEachOther)
{
    // Bias moves between the threads all the time; a plain counter changed
    // only under the lock must come out exact (and clean under TSan).
    long counter = 0;
    const int kThreads = 4, kRounds = 3000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; i++) {
                lua_lock_global();
                lua_lock_global();  // nested levels just count
                counter = counter + 1;
                lua_unlock_global();
                lua_unlock_global();
                if ((i + t) % 64 == 0) std::this_thread::yield();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(counter, (long)kThreads * kRounds);
}

namespace {
std::atomic<bool> spinRelease{false};
std::atomic<bool> spinning{false};
int spinWithoutApiCalls(lua_State*)
{
    spinning = true;
    while (!spinRelease.load()) std::this_thread::yield();
    return 0;
}
}  // namespace

TEST(LuaLockThreads, AWaiterGetsInWhileTheHolderSitsInACFunction)
{
    lua_State* L = luaL_newstate();
    lua_pushcfunction(L, spinWithoutApiCalls);
    lua_setglobal(L, "spin");
    ASSERT_EQ(luaL_loadstring(L, "local n = 0 for i = 1, 3 do n = n + i end spin() return n"), LUA_OK);
    spinRelease = false;
    spinning = false;
    std::thread game([&] {
        EXPECT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
    });
    while (!spinning.load()) std::this_thread::yield();
    // The game thread is inside spin(), which makes no API call.
    lua_pushinteger(L, 5);  // takes the lock from this thread
    lua_setglobal(L, "seen");
    spinRelease = true;
    game.join();
    EXPECT_EQ(lua_tointeger(L, -1), 6);
    lua_getglobal(L, "seen");
    EXPECT_EQ(lua_tointeger(L, -1), 5);
    lua_close(L);
}

TEST(LuaLockThreads, ApiCallsFromManyThreadsOnOneStateLoseNothing)
{
    // Each push is one API entry: the interpreter's in-line path while the
    // bias stays, the host's hooks when it moves. Lost or doubled slots
    // would show in the count and the sum.
    lua_State* L = luaL_newstate();
    const int kThreads = 4, kRounds = 2000;
    ASSERT_TRUE(lua_checkstack(L, kThreads * kRounds + 10));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; i++) {
                lua_pushinteger(L, t + 1);
                if ((i + t) % 50 == 0) std::this_thread::yield();
            }
        });
    }
    for (auto& th : threads) th.join();
    ASSERT_EQ(lua_gettop(L), kThreads * kRounds);
    long sum = 0;
    for (int i = 1; i <= lua_gettop(L); i++) sum += lua_tointeger(L, i);
    EXPECT_EQ(sum, (long)kRounds * kThreads * (kThreads + 1) / 2);
    EXPECT_EQ(lua_lockLevel(), 0);
    lua_close(L);
}

namespace {
std::atomic<bool> busyRelease{false};
std::atomic<long> busyCalls{0};
int busyWithApiCalls(lua_State* L)
{
    while (!busyRelease.load()) {
        lua_pushinteger(L, 1);
        lua_pop(L, 1);
        busyCalls++;
    }
    return 0;
}
}  // namespace

TEST(LuaLockThreads, AWaiterGetsInBetweenTheApiCallsOfACFunction)
{
    lua_State* L = luaL_newstate();
    lua_State* other = luaL_newstate();  // the lock is one for all states
    lua_pushcfunction(L, busyWithApiCalls);
    lua_setglobal(L, "busy");
    ASSERT_EQ(luaL_loadstring(L, "busy() return 1"), LUA_OK);
    busyRelease = false;
    busyCalls = 0;
    std::thread game([&] { EXPECT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK); });
    while (busyCalls.load() < 100) std::this_thread::yield();
    // Every entry and exit of the game thread's calls is a boundary where
    // this thread must be let in.
    lua_pushinteger(other, 7);
    long before = busyCalls.load();
    EXPECT_EQ(lua_tointeger(other, -1), 7);
    while (busyCalls.load() < before + 100) std::this_thread::yield();  // and the game goes on
    busyRelease = true;
    game.join();
    EXPECT_EQ(lua_tointeger(L, -1), 1);
    lua_close(other);
    lua_close(L);
}

namespace {
// A hand-off asked for from inside one instruction (at its first allocation
// once armed) must come before the next instruction, wherever that is.
struct StraightRun {
    lua_State* L = nullptr;
    bool armed = false;
    int calls = 0;
    int line = -1;  // where the hand-off found the run
};
StraightRun straight;

void noteWhereTheRunIs()
{
    straight.calls++;
    lua_Debug ar;
    if (lua_getstack(straight.L, 0, &ar) && lua_getinfo(straight.L, "l", &ar)) straight.line = ar.currentline;
}

void* askingAlloc(void*, void* ptr, size_t, size_t nsize)
{
    if (nsize == 0) {
        free(ptr);
        return nullptr;
    }
    if (straight.armed) {
        straight.armed = false;
        EXPECT_EQ(lua_lockRequestHandOffCall(noteWhereTheRunIs), 1);
    }
    return realloc(ptr, nsize);
}

int armTheAllocator(lua_State*)
{
    straight.armed = true;
    return 0;
}
}  // namespace

TEST(LuaLockHandOff, AWaiterCountedInsideAnInstructionGetsInBeforeTheNextOne)
{
    // Line 3 allocates inside one instruction that is no collection check
    // point; from there on the run is straight: no call, return, jump or
    // check point before the last line.
    const struct {
        const char* what;
        const char* line3;
    } cases[] = {
        {"a new field grows the hash part", "t.a = 1"},
        {"a new index grows the array part", "t[1] = 1"},
        {"a new key from a register", "t[k] = 1"},
    };
    for (const auto& c : cases) {
        std::string source = std::string("local t, k = {}, 'key'\narm()\n") + c.line3 + "\nlocal x = 0\n";
        for (int n = 0; n < 40; n++) source += "x = x + 1\n";
        source += "return x\n";
        straight = StraightRun{};
        lua_State* L = lua_newstate(askingAlloc, nullptr);
        ASSERT_NE(L, nullptr);
        straight.L = L;
        lua_register(L, "arm", armTheAllocator);
        ASSERT_EQ(luaL_loadstring(L, source.c_str()), LUA_OK) << lua_tostring(L, -1);
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << lua_tostring(L, -1);
        EXPECT_EQ(lua_tointeger(L, -1), 40) << c.what;
        EXPECT_EQ(straight.calls, 1) << c.what;
        EXPECT_EQ(straight.line, 3) << c.what << ": the hand-off came later than the next instruction";
        lua_close(L);
        EXPECT_EQ(lua_lockCancelHandOffCall(), 0) << c.what;
    }
}
