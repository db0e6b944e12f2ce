// The allocator with a real Lua state on the game heap: the emergency
// collection that rescues a full heap, and Lua positions in the allocation log.
#include "foundation/allocation_log.h"
#include "foundation/allocator.h"
#include "foundation/gameheap.h"
#include "luahost/game_lua_state.h"

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

class HeapLua : public ::testing::Test {
protected:
    void SetUp() override
    {
        vx_setHeapSize(2 << 20);
        vx_heapInit();
        L = lua_newstate(vx_luaAlloc, nullptr);
        ASSERT_NE(L, nullptr);
        luaL_openlibs(L);
        gameLuaState = L;
    }
    void TearDown() override
    {
        vx_setAllocationLogging(0);
        vx_clearAllocationLog();
        gameLuaState = nullptr;
        if (L) lua_close(L);
        vx_setHeapSize(0);
    }
    lua_State* L = nullptr;
};

TEST_F(HeapLua, FullHeapIsRescuedByOneCollection)
{
    lua_gc(L, LUA_GCSTOP);  // only the emergency collection may run
    ASSERT_EQ(luaL_dostring(L, "local t = {} for i = 1, 14 do t[i] = string.rep('x', 100000) .. i end t = nil"), LUA_OK);
    EXPECT_EQ(gameheap_malloc(900 << 10), nullptr) << "the garbage fills the heap";
    void* p = vx_malloc(900 << 10);
    EXPECT_NE(p, nullptr) << "the retry after the collection fits";
    vx_free(p);
}

TEST_F(HeapLua, LogRecordsLuaPositions)
{
    ASSERT_EQ(luaL_loadstring(L, "function make()\n  return {1, 2, 3}\nend\nlocal t = make()"), LUA_OK);
    vx_setAllocationLogging(1);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
    vx_setAllocationLogging(0);
    AllocationLogEntry* e = nullptr;
    int n = vx_getAllocationLog(&e);
    bool found = false;
    for (int i = 0; i < n; ++i) {
        AllocationLogPosition* p = e[i].positions;
        if (p == nullptr || e[i].size == 0) continue;
        if (p->name && strcmp(p->name, "make") == 0) {
            found = true;
            // A fresh frame has no saved position yet: line -1, as the debug interface says.
            EXPECT_TRUE(p->line == 2 || p->line == -1) << p->line;
            EXPECT_STREQ(p->nameKind, "global");
            ASSERT_NE(p->next, nullptr) << "the main chunk is the next level";
            EXPECT_EQ(p->next->name, nullptr);
            EXPECT_EQ(p->next->line, 4) << "the line of the call";
            EXPECT_NE(strstr(p->next->source, "function make()"), nullptr);
        }
    }
    EXPECT_TRUE(found);
    for (int i = 0; i < n; ++i) {
        if (e[i].size == 0) {
            EXPECT_EQ(e[i].positions, nullptr) << "frees carry no positions";
        }
    }
}

}  // namespace
