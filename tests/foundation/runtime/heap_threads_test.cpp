// The game heap and the Lua lock across threads (also run under
// ThreadSanitizer): allocation from several threads, and the retry of a full
// heap that collects only while holding the Lua lock.
#include "foundation/allocation_log.h"
#include "foundation/allocator.h"
#include "foundation/allocator_internal.h"
#include "foundation/heap_lock.h"
#include "foundation/lua_lock.h"
#include "luahost/game_lua_state.h"

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace {

std::atomic<int> collections{0};
std::atomic<int> levelDuringCollection{0};
std::atomic<bool> collectedWhileMainHeld{false};
std::atomic<bool> mainHolds{false};

int lockCheckingCollector(lua_State*)
{
    levelDuringCollection = lua_lockLevel();
    if (mainHolds.load()) collectedWhileMainHeld = true;
    ++collections;
    return 1;
}

class HeapThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        vx_setHeapSize(4 << 20);
        vx_heapInit();
    }
    void TearDown() override
    {
        vx_setHeapCollector(nullptr);
        gameLuaState = nullptr;
        vx_setHeapSize(0);
    }
};

TEST_F(HeapThreads, RetryOffTheGameThreadWaitsForTheLuaLock)
{
    int fakeState = 0;
    gameLuaState = (lua_State*)&fakeState;
    vx_setHeapCollector(lockCheckingCollector);
    collections = 0;

    lua_lock_global();  // the game thread runs Lua code
    mainHolds = true;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        EXPECT_EQ(lua_lockLevel(), 0);
        EXPECT_EQ(vx_malloc(8 << 20), nullptr);  // larger than the arena: fails after the retry
        finished = true;
    });
    while (vx_luaLockWaiters.load() == 0) std::this_thread::yield();
    EXPECT_EQ(collections.load(), 0) << "no collection while another thread holds the lock";
    mainHolds = false;
    lua_unlock_global();
    worker.join();
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(collections.load(), 1);
    EXPECT_GT(levelDuringCollection.load(), 0);
    EXPECT_FALSE(collectedWhileMainHeld.load());
}

TEST_F(HeapThreads, ConcurrentAllocationsKeepTheHeapConsistent)
{
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    std::atomic<bool> corrupt{false};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &corrupt] {
            std::mt19937 rng(t + 1);
            std::vector<std::pair<unsigned char*, size_t>> mine;
            for (int i = 0; i < 3000; ++i) {
                if (mine.size() < 50 && rng() % 3 != 0) {
                    size_t n = rng() % 2 ? rng() % 64 + 1 : rng() % 4000 + 1;
                    unsigned char* p = (unsigned char*)vx_malloc(n);
                    if (p == nullptr) continue;
                    memset(p, t + 1, n);
                    mine.push_back({p, n});
                } else if (!mine.empty()) {
                    size_t k = rng() % mine.size();
                    auto [p, n] = mine[k];
                    if (p[0] != t + 1 || p[n - 1] != t + 1) corrupt = true;
                    vx_free(p);
                    mine[k] = mine.back();
                    mine.pop_back();
                }
            }
            for (auto [p, n] : mine) vx_free(p);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_FALSE(corrupt.load());
    int64_t inUse = -1;
    vx_getHeapStats(&inUse, nullptr);
    EXPECT_EQ(inUse, 0);
}

// The thread that set the heap up enters the lock with plain stores; the
// others must still never be inside with it: a plain counter bumped under the
// lock (nested, as the allocation log nests it, with heap calls inside now and
// then) loses no step, nobody finds another thread inside, and blocks
// allocated on both sides stay intact.
TEST_F(HeapThreads, TheSettingUpThreadAndOthersNeverShareTheLock)
{
    constexpr int kOthers = 3;
    constexpr int kSteps = 4000;
    long counter = 0;
    std::atomic<int> inside{0};
    std::atomic<int> running{0};
    std::atomic<bool> shared{false};
    std::atomic<bool> corrupt{false};
    auto work = [&](int id) {
        ++running;
        while (running.load() <= kOthers) std::this_thread::yield();
        std::mt19937 rng(id);
        for (int i = 0; i < kSteps; ++i) {
            vx_heapLock();
            vx_heapLock();
            if (++inside != 1) shared = true;
            long seen = counter;
            if (rng() % 4 == 0) std::this_thread::yield();
            if (rng() % 8 == 0) vx_free(vx_malloc(24));
            counter = seen + 1;
            --inside;
            vx_heapUnlock();
            vx_heapUnlock();
            size_t n = rng() % 300 + 1;
            unsigned char* p = (unsigned char*)vx_malloc(n);
            if (p == nullptr) continue;
            memset(p, id, n);
            if (p[0] != id || p[n - 1] != id) corrupt = true;
            vx_free(p);
            if (shared.load()) break;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 1; t <= kOthers; ++t) threads.emplace_back(work, t);
    work(kOthers + 1);  // this thread called vx_heapInit
    for (auto& th : threads) th.join();
    ASSERT_FALSE(shared.load()) << "two threads inside the heap lock";
    EXPECT_EQ(counter, (long)(kOthers + 1) * kSteps);
    EXPECT_FALSE(corrupt.load());
    int64_t inUse = -1;
    vx_getHeapStats(&inUse, nullptr);
    EXPECT_EQ(inUse, 0);
}

// The favour moves to another thread (as when a game thread sets the heap up
// anew) and back; in between the thread that had it allocates alongside the
// new one through the lock word: nobody is ever inside with anybody else.
TEST_F(HeapThreads, TheFavourMovesToAnotherThreadAndBack)
{
    long counter = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> shared{false};
    std::atomic<bool> taken{false};
    auto churn = [&](int id, int steps) {
        std::mt19937 rng(id);
        for (int i = 0; i < steps; ++i) {
            void* p = vx_malloc(rng() % 200 + 1);
            vx_heapLock();
            if (++inside != 1) shared = true;
            ++counter;
            if (rng() % 8 == 0) vx_free(vx_malloc(24));
            --inside;
            vx_heapUnlock();
            vx_free(p);
        }
    };
    churn(1, 500);
    std::thread other([&] {
        vx_heapFavourThisThread();
        taken = true;
        churn(2, 3000);
    });
    while (!taken.load()) std::this_thread::yield();
    churn(1, 2000);
    other.join();
    vx_heapFavourThisThread();
    churn(1, 500);
    EXPECT_FALSE(shared.load()) << "two threads inside the heap lock";
    EXPECT_EQ(counter, 6000);
    int64_t inUse = -1;
    vx_getHeapStats(&inUse, nullptr);
    EXPECT_EQ(inUse, 0);
}

TEST(LuaLockThreads, HandOffLetsAWaiterIn)
{
    std::atomic<bool> stop{false};
    std::atomic<int> waiterGotIt{0};
    std::thread vm([&] {
        lua_lock_global();
        lua_lock_global();  // two levels, as a nested API call would hold
        while (!stop.load()) lua_lockHandOff();
        EXPECT_EQ(lua_lockLevel(), 2);
        lua_unlock_global();
        lua_unlock_global();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int i = 0; i < 3; ++i) {
        lua_lock_global();
        ++waiterGotIt;
        EXPECT_EQ(lua_lockLevel(), 1);
        lua_unlock_global();
    }
    stop = true;
    vm.join();
    EXPECT_EQ(waiterGotIt.load(), 3);
    EXPECT_EQ(vx_luaLockWaiters.load(), 0);
    EXPECT_EQ(lua_lockLevel(), 0);
    lua_unlock_global();  // not held: nothing happens
}

}  // namespace

// Clearing the allocation log while another thread's Lua code allocates with
// logging on: the clear swaps the entries out under the writers' locks, so no
// record is written into (or read from) freed entries.
TEST(AllocationLogThreads, ClearWhileAnotherThreadLogs)
{
    vx_setHeapSize(4 << 20);
    vx_heapInit();
    lua_State* L = lua_newstate(vx_luaAlloc, nullptr);
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    gameLuaState = L;
    ASSERT_EQ(luaL_loadstring(L, "local t = {} for i = 1, 300 do t[i] = {i, tostring(i)} end"), LUA_OK);
    lua_setglobal(L, "work");
    vx_setAllocationLogging(1);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int round = 0; round < 40; ++round) {
            lua_getglobal(L, "work");
            EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
            lua_gc(L, LUA_GCCOLLECT);
        }
        done = true;
    });
    int clears = 0;
    while (!done.load()) {
        vx_heapLock();
        AllocationLogEntry* entries = nullptr;
        const int n = vx_getAllocationLog(&entries);
        size_t levels = 0;
        for (int i = 0; i < n; ++i)
            for (AllocationLogPosition* p = entries[i].positions; p; p = p->next)
                levels += p->source ? 1 : 0;
        vx_heapUnlock();
        (void)levels;
        vx_clearAllocationLog();
        ++clears;
        std::this_thread::yield();
    }
    writer.join();
    vx_setAllocationLogging(0);
    vx_clearAllocationLog();
    EXPECT_GT(clears, 0);
    AllocationLogEntry* entries = nullptr;
    EXPECT_EQ(vx_getAllocationLog(&entries), 0);
    gameLuaState = nullptr;
    lua_close(L);
    vx_setHeapSize(0);
}
