// Collector: finalizer order and errors, weak and ephemeron tables,
// parameters, emergency collection, generational mode and the spare-time step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_test_support.h"
#include "foundation/lua_lock.h"
#include "lgc.h"
#include "lstate.h"

// Checks the collector through what scripts can observe, such as finalizer logs and entries left
// in weak tables, and through its internal state in global_State. Tests usually create garbage,
// force a collection and then look at what survived. The warning text and the pass counters are
// file statics because the callbacks that update them have no captured state; the tests reset them
// before use. Where a test stops the collector or makes allocations fail, it undoes that before
// going on.
static std::string warnings;
static void collectWarning(void*, const char* msg, int)
{
    // A warning can arrive in several pieces, so they are appended without a separator and the
    // test compares the joined text.
    warnings += msg;
}

TEST(CoreGC, FinalizersRunInReverseOrderAndErrorsWarn)
{
    CoreState s;
    // Objects are created in the order 1, 2, 3 and finalized last first, within a single
    // collection.
    EXPECT_EQ(s.eval("local log = {} for i = 1, 3 do setmetatable({}, {__gc = function() log[#log + 1] = i end}) end "
                     "collectgarbage() return table.concat(log, ',')"),
              "3,2,1");
    warnings.clear();
    lua_setwarnf(s.L, collectWarning, nullptr);
    s.run("setmetatable({}, {__gc = function() error('oops', 0) end}) collectgarbage()");
    EXPECT_EQ(warnings, "error in __gc metamethod (oops)");
    // __gc added after setmetatable does not register the object.
    EXPECT_EQ(s.eval("called = false local mt = {} setmetatable({}, mt) mt.__gc = function() called = true end "
                     "collectgarbage() collectgarbage() return called"),
              "false");
    // A finalized object is collected in a later cycle unless it was stored.
    EXPECT_EQ(s.eval("keep = nil setmetatable({name = 'r'}, {__gc = function(o) keep = o end}) collectgarbage() "
                     "return keep.name"),
              "r");
}

TEST(CoreGC, WeakTables)
{
    CoreState s;
    // The entries with a fresh table as key or value go. Strings count as values, not as objects
    // to be removed, so t.s stays, and so does the 80-character key built at run time: two entries
    // are left.
    EXPECT_EQ(s.eval("local t = setmetatable({}, {__mode = 'kv'}) t[{}] = 1 t[1] = {} t.s = 'str' t[('long'):rep(20)] = 2 "
                     "collectgarbage() local n = 0 for _ in pairs(t) do n = n + 1 end return n"),
              "2");
    EXPECT_EQ(s.eval("local t = setmetatable({}, {__mode = 'v'}) local keep = {} t[1] = keep t[2] = {} t.x = {} "
                     "collectgarbage() return tostring(t[1] == keep) .. tostring(t[2]) .. tostring(t.x)"),
              "truenilnil");
    // An ephemeron chain reachable from its first key is kept whole.
    EXPECT_EQ(s.eval("local e = setmetatable({}, {__mode = 'k'}) local k1, k2, k3 = {}, {}, {} "
                     "e[k1] = {k2} e[k2] = {k3} e[k3] = 'end' k2, k3 = nil, nil collectgarbage() "
                     "return e[e[e[k1][1]][1]]"),
              "end");
    EXPECT_EQ(s.eval("local e = setmetatable({}, {__mode = 'k'}) e[{}] = {} collectgarbage() return next(e)"), "nil");
}

TEST(CoreGC, ParametersAreStoredDividedByFour)
{
    CoreState s;
    // The call returns the previous pause, 200. The new one is stored as 201 / 4 = 50, so the next
    // call reads back 50 * 4 = 200 and the remainder is lost.
    EXPECT_EQ(lua_gc(s.L, LUA_GCSETPAUSE, 201), 200);
    EXPECT_EQ(G(s.L)->gcpause, 50);
    EXPECT_EQ(lua_gc(s.L, LUA_GCSETPAUSE, 100), 200);
    EXPECT_EQ(lua_gc(s.L, LUA_GCISRUNNING), 1);
}

TEST(CoreGC, AllocationFailureRunsOneEmergencyCollection)
{
    CoreState s;
    s.run("garbage = {} for i = 1, 2000 do garbage[i] = {i} end garbage = nil");
    s.run("fin = 0 setmetatable({}, {__gc = function() fin = fin + 1 end})");
    // Taken while the dropped tables may still be allocated, so a lower figure later shows that
    // the failed allocation led to a collection.
    size_t before = s.alloc.inUse;
    s.alloc.failCountdown = 0;  // the next allocation fails once
    // The script must not notice the failure: after the collection the allocation is tried again
    // and succeeds.
    EXPECT_EQ(s.eval("local t = {1, 2, 3} return #t"), "3");
    EXPECT_EQ(s.alloc.failures, 1);
    EXPECT_LT(s.alloc.inUse, before);  // the garbage was collected
    EXPECT_EQ(s.eval("return fin"), "0");  // no finalizer in an emergency
    s.alloc.failCountdown = -1;
    // Failing every retry ends in a memory error, not a crash.
    lua_State* L = s.L;
    s.alloc.failCountdown = 0;
    lua_gc(L, LUA_GCSTOP);
    int st = luaL_loadstring(L, "return 1");
    s.alloc.failCountdown = -1;
    lua_gc(L, LUA_GCRESTART);
    lua_settop(L, 0);
    // Either result is accepted, as the load may recover or report the lack of memory; the lock
    // must be released in both cases.
    EXPECT_TRUE(st == LUA_OK || st == LUA_ERRMEM);
    EXPECT_EQ(lua_lockLevel(), 0);
}

TEST(CoreGC, GenerationalModeAndBack)
{
    CoreState s;
    EXPECT_EQ(s.eval("return collectgarbage('generational')"), "incremental");
    // Two full collections age the tables in old. Storing a new table in old[1] then makes an old
    // object point to a young one, and the link must be recorded or the later young collections
    // could free the child.
    EXPECT_EQ(s.eval("old = {} for i = 1, 100 do old[i] = {} end collectgarbage() collectgarbage() "
                     "old[1].child = {v = 42} for i = 1, 20000 do local x = {i} end "
                     "collectgarbage('step') return old[1].child.v"),
              "42");
    EXPECT_EQ(s.eval("local t = {} for i = 1, 50000 do t[i] = {i} end t = nil collectgarbage() return 1"), "1");
    EXPECT_EQ(s.eval("return collectgarbage('incremental')"), "generational");
    global_State* g = G(s.L);
    EXPECT_EQ(g->gcstate, GCSpause);
    // Back in incremental mode no object may keep an age or a mark from the generational mode,
    // since the next cycle starts from white objects.
    for (GCObject* o = g->allgc; o != nullptr; o = o->next) {
        ASSERT_EQ(getage(o), G_NEW);
        ASSERT_TRUE(iswhite(o));
    }
}

static int passesLeft;
static int passes;
static int countPasses()
{
    passes++;
    // The test comes before the decrement: with passesLeft = 5 the function returns true five
    // times and false on the sixth call, so passes ends at 6.
    return passesLeft-- > 0;
}

TEST(CoreGC, SpareTimeStep)
{
    CoreState s;
    lua_State* L = s.L;
    s.run("for i = 1, 1000 do local x = {i} end");
    passes = 0;
    passesLeft = 0;
    luaC_stepwhile(L, countPasses);
    EXPECT_EQ(passes, 1);  // returned 0 at once: no collector work
    passes = 0;
    // The allowance is far larger than needed, so a count of 1 shows that the step ended because
    // the cycle was finished and not because the function said stop.
    passesLeft = 1000000;
    luaC_stepwhile(L, countPasses);
    EXPECT_EQ(passes, 1);  // one pass runs the cycle to its pause
    EXPECT_EQ(G(L)->gcstate, GCSpause);
    EXPECT_EQ(lua_lockLevel(), 0);
    // Stopped in mid-cycle: no work, fn keeps being called until it says stop.
    lua_lock(L);
    // Advances the collector by hand to the propagate state, with the lock held around the
    // internal call, so that it is stopped in mid-cycle.
    luaC_runtilstate(L, bitmask(GCSpropagate));
    lua_unlock(L);
    ASSERT_NE(G(L)->gcstate, GCSpause);
    lua_gc(L, LUA_GCSTOP);
    lu_byte state = G(L)->gcstate;
    passes = 0;
    passesLeft = 5;
    luaC_stepwhile(L, countPasses);
    EXPECT_EQ(passes, 6);
    EXPECT_EQ(G(L)->gcstate, state);
    lua_gc(L, LUA_GCRESTART);
}

TEST(CoreGC, ClosingRunsFinalizersAndPendingClose)
{
    // Allocated outside the inner scope because the callbacks write to it while the state is being
    // closed; it has to outlive the state.
    std::vector<std::string>* log = new std::vector<std::string>();
    {
        CoreState s;
        lua_pushlightuserdata(s.L, log);
        lua_pushcclosure(s.L, [](lua_State* L) -> int {
            static_cast<std::vector<std::string>*>(lua_touserdata(L, lua_upvalueindex(1)))->push_back(lua_tostring(L, 1));
            return 0;
        }, 1);
        lua_setglobal(s.L, "note");
        // The global keeps the object reachable, so its finalizer runs when the state closes and
        // not in an earlier collection.
        s.run("keep = setmetatable({}, {__gc = function() note('gc') end})");
        ASSERT_EQ(luaL_dostring(s.L, "return setmetatable({}, {__close = function() note('close') end})"), LUA_OK);
        lua_toclose(s.L, -1);
    }
    ASSERT_EQ(log->size(), 2u);
    // Pending to-be-closed slots are handled before the remaining finalizers, and the global note
    // must still be callable in both.
    EXPECT_EQ((*log)[0], "close");
    EXPECT_EQ((*log)[1], "gc");
    delete log;
}
