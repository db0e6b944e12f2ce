// The GameAPI record against the slot list: every table is where the list
// says and every slot holds an entry; the system-game table and the system
// web slots exist only while a game from "/System/" runs.
#include <gtest/gtest.h>

#include "gameapi_test_support.h"
#include "harness/runtime_harness.h"
#include "sim/sim.h"

namespace {

int nullSlots(void* const* table, size_t count)
{
    int n = 0;
    for (size_t i = 0; i < count; ++i) n += table[i] == nullptr;
    return n;
}

TEST(GameApiRecord, EveryTableOfTheSlotListIsFullInAGame)
{
    vxh::Runtime rt;
    auto list = gat::readSlotList();
    ASSERT_EQ(list.size(), 37u);
    for (const auto& [path, table] : list) {
        if (path == "GameAPI" || path == "network" || path == "systemApp") continue;
        void* const* slots = gat::tableAt(list, path);
        ASSERT_NE(slots, nullptr) << path;
        EXPECT_EQ(nullSlots(slots, table.slots.size()), 0) << path;
    }
    // A game outside "/System/": no system-game table, no system web slots.
    void* const* record = (void* const*)vx_getGameAPI();
    EXPECT_EQ(record[list["GameAPI"].slot("systemApp")], nullptr);
    void* const* network = gat::tableAt(list, "network");
    EXPECT_EQ(nullSlots(network, 7), 3);
    for (const char* web : {"systemGet", "systemGetToFile", "systemPost"})
        EXPECT_EQ(network[list["network"].slot(web)], nullptr) << web;
}

TEST(GameApiRecord, SystemGamesGetTheirTableAndLoseItWhenAnotherGameStarts)
{
    vxh::Runtime rt({.loadGame = false});
    auto list = gat::readSlotList();
    ASSERT_EQ(sim_loadGame(rt.addBundle("/System/Tool.vxx").c_str()), 0);
    void* const* record = (void* const*)vx_getGameAPI();
    void* const* systemApp = (void* const*)record[list["GameAPI"].slot("systemApp")];
    ASSERT_NE(systemApp, nullptr);
    EXPECT_EQ(nullSlots(systemApp, 12), 0);
    EXPECT_EQ(nullSlots(gat::tableAt(list, "network"), 7), 0);
    EXPECT_EQ(((const VXApiSystemApp*)systemApp)->advanceSetupStatus(), 65535);

    ASSERT_EQ(sim_loadGame(rt.addBundle("/Games/After.vxx").c_str()), 0);
    EXPECT_EQ(record[list["GameAPI"].slot("systemApp")], nullptr);
    EXPECT_EQ(nullSlots(gat::tableAt(list, "network"), 7), 3);
}

}  // namespace
