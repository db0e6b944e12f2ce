// The table library's element loops (sort, insert, remove, move) hold the
// Lua lock across elements: they must still behave as lua_geti/lua_seti
// (metamethods of stand-in values), call comparators with the lock released
// when they are C functions, leave no lock level behind when they fail, and
// let a waiting thread in while they run.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <string>
#include <thread>

#include "foundation/lua_lock.h"
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace {

struct TabState {
    lua_State* L;
    TabState() : L(luaL_newstate()) { luaL_openlibs(L); }
    ~TabState() { lua_close(L); }
    TabState(const TabState&) = delete;
    TabState& operator=(const TabState&) = delete;

    // Runs chunk and returns its one result as a string, or "error: <text>".
    std::string eval(const char* chunk)
    {
        std::string out;
        if (luaL_loadstring(L, chunk) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK)
            out = std::string("error: ") + (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
        else
            out = lua_tostring(L, -1) ? lua_tostring(L, -1) : luaL_typename(L, -1);
        lua_pop(L, 1);
        return out;
    }
};

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// A stand-in: an empty table whose elements live in a backing table reached
// only through __index, __newindex and __len; `log` counts the accesses.
const char* kProxy =
    "local function proxy(back)\n"
    "  local log = {get = 0, set = 0}\n"
    "  local p = setmetatable({}, {\n"
    "    __index = function(_, k) log.get = log.get + 1 return back[k] end,\n"
    "    __newindex = function(_, k, v) log.set = log.set + 1 back[k] = v end,\n"
    "    __len = function() return #back end})\n"
    "  return p, log\n"
    "end\n"
    "local function list(t) return table.concat(t, ',') end\n";

}  // namespace

TEST(TableLibLocked, StandInValuesGoThroughTheirMetamethods)
{
    TabState s;
    struct Case {
        const char* body;
        const char* expected;
    } cases[] = {
        {"local b = {5, 3, 9, 1, 7, 2} local p, log = proxy(b) table.sort(p)\n"
         "return list(b) .. (log.get > 0 and log.set > 0 and ' via meta' or ' raw')",
         "1,2,3,5,7,9 via meta"},
        {"local b = {5, 3, 9, 1} local p = proxy(b) table.sort(p, function(x, y) return x > y end) return list(b)",
         "9,5,3,1"},
        {"local b = {1, 2, 3} local p, log = proxy(b) table.insert(p, 1, 0) return list(b) .. ' ' .. log.set",
         "0,1,2,3 4"},
        {"local b = {1, 2, 3, 4} local p = proxy(b) local v = table.remove(p, 2) return v .. ':' .. list(b)",
         "2:1,3,4"},
        {"local b = {1, 2, 3, 4, 5} local p = proxy(b) table.move(p, 1, 3, 3) return list(b)", "1,2,1,2,3"},
        {"local b = {1, 2, 3, 4, 5} local p = proxy(b) table.move(p, 3, 5, 1) return list(b)", "3,4,5,4,5"},
        {"local d = {0} local p = proxy(d) table.move({7, 8, 9}, 1, 3, 2, p) return list(d)", "0,7,8,9"},
        // Reading a hole through __index of a real table's metatable.
        {"local t = setmetatable({3, nil, 1}, {__index = function(_, k) return k * 10 end})\n"
         "table.sort(t) return list(t)",
         "1,3,20"},
    };
    for (const Case& c : cases) {
        std::string chunk = std::string(kProxy) + c.body;
        EXPECT_EQ(s.eval(chunk.c_str()), c.expected) << c.body;
        EXPECT_EQ(lua_lockLevel(), 0) << c.body;
    }
}

TEST(TableLibLocked, FailuresInsideTheLoopsLeaveNoLevelHeld)
{
    TabState s;
    struct Case {
        const char* chunk;
        const char* message;
    } cases[] = {
        {"table.sort({3, 1, 2, 5, 4, 6}, function() return true end)", "invalid order function for sorting"},
        {"table.sort({1, 'x', 2})", "attempt to compare"},
        {"table.sort({3, 2, 1}, function(a, b) error('in comparator') end)", "in comparator"},
        {"table.sort(setmetatable({}, {__len = function() return 3 end,\n"
         "  __index = function() error('in index') end, __newindex = rawset}))",
         "in index"},
        {"local p = setmetatable({}, {__len = function() return 3 end, __index = rawget,\n"
         "  __newindex = function() error('in newindex') end}) table.insert(p, 1, 0)",
         "in newindex"},
    };
    for (const Case& c : cases) {
        std::string r = s.eval(c.chunk);
        EXPECT_TRUE(contains(r, c.message)) << c.chunk << " -> " << r;
        EXPECT_EQ(lua_lockLevel(), 0) << c.chunk;
    }
    // Another thread gets the lock at once.
    std::atomic<bool> got{false};
    std::thread other([&] {
        lua_lock_global();
        got = true;
        lua_unlock_global();
    });
    other.join();
    EXPECT_TRUE(got.load());
}

// A C comparator runs with the lock released, like every C function.
TEST(TableLibLocked, CComparatorRunsWithTheLockReleased)
{
    TabState s;
    static int maxLevel;
    maxLevel = -1;
    lua_pushcfunction(s.L, [](lua_State* L) {
        if (lua_lockLevel() > maxLevel) maxLevel = lua_lockLevel();
        lua_pushboolean(L, lua_tointeger(L, 1) < lua_tointeger(L, 2));
        return 1;
    });
    lua_setglobal(s.L, "less");
    EXPECT_EQ(s.eval("local t = {4, 2, 8, 6, 1} table.sort(t, less) return table.concat(t, ',')"), "1,2,4,6,8");
    EXPECT_EQ(maxLevel, 0);
    EXPECT_EQ(lua_lockLevel(), 0);
}

// A thread waiting for the lock gets it while a long sort without a
// comparator runs (the sort offers the lock between comparisons).
TEST(TableLibThreads, AnotherThreadGetsInDuringASort)
{
    TabState s;
    lua_State* L = s.L;
    std::atomic<bool> sawSort{false};
    std::atomic<bool> finished{false};
    std::thread debugger([&] {
        while (!sawSort.load() && !finished.load()) {
            lua_lock_global();
            lua_Debug ar;
            // More than the list and the comparator on the sort's stack:
            // it is comparing, past its argument checks.
            if (lua_getstack(L, 0, &ar) && lua_getinfo(L, "Sn", &ar) && strcmp(ar.what, "C") == 0 && ar.name &&
                strcmp(ar.name, "sort") == 0 && lua_gettop(L) > 2) {
                lua_pushboolean(L, 1);
                lua_setglobal(L, "seen");
                sawSort = true;
            }
            lua_unlock_global();
            std::this_thread::yield();
        }
    });
    EXPECT_EQ(s.eval("local t = {} for i = 1, 20000 do t[i] = (i * 7919) % 20011 end\n"
                     "local rounds = 0\n"
                     "while not seen and rounds < 300 do table.sort(t) rounds = rounds + 1 end\n"
                     "for i = 2, #t do assert(t[i - 1] <= t[i]) end\n"
                     "return seen and 'seen' or 'not seen'"),
              "seen");
    finished = true;
    debugger.join();
    EXPECT_TRUE(sawSort.load());
    EXPECT_EQ(lua_lockLevel(), 0);
}
