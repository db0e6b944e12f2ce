// The Lua system menu API on the game's real state: at most three items,
// the options rules, values and titles as read and written, the key
// errors, items that outlive their removal, and the callbacks that run
// after the menu has closed (on snapshots, once per changed item). Also the
// input-handler stack's masking as games see it.
#include <gtest/gtest.h>

#include <string>

#include "host_runtime.h"
#include "luahost/menu_items.h"

namespace {

using MenuAPI = lht::HostRuntime;

// The smallest game with a menu: the global `menu` for later snippets and an empty update. The
// main chunk runs in the first frame, so a test has to launch this and run one frame before its
// Lua may use `menu`. From there the tests work on the same items from two sides, through Lua and
// through the C item list.
const char* kGame = "menu = vantorix.getSystemMenu()\nfunction vantorix.update() end\n";

TEST_F(MenuAPI, AFourthItemIsRefusedUntilOneIsRemoved)
{
    ASSERT_EQ(launchSource(kGame), 0);
    ASSERT_EQ(rt->runFrames(1), 1);  // the main chunk
    run("a = menu:addMenuItem('One', function() end)\n"
        "b = menu:addCheckmarkMenuItem('Two', true, function() end)\n"
        "c = menu:addOptionsMenuItem('Three', {'x', 'y'}, function() end)\n"
        "d, err = menu:addMenuItem('Four', function() end)");
    // A full menu is reported by nil and a message as second value, not by a Lua error.
    EXPECT_EQ(eval("tostring(d) .. ' ' .. err"), "nil Cannot add more items to this menu.");
    EXPECT_EQ(eval("#menu:getMenuItems()"), "3");
    // The callback is optional, and removing one item frees its place at once.
    run("menu:removeMenuItem(b); d, err = menu:addMenuItem('Four')");
    EXPECT_EQ(eval("d.title .. ' ' .. tostring(err)"), "Four nil");
    // Removing the second item closes the gap: One, Three, then Four at index 3.
    EXPECT_EQ(eval("menu:getMenuItems()[3].title"), "Four") << "appended in order";
    EXPECT_EQ(eval("b.title .. ' ' .. tostring(b.value)"), "Two true") << "a removed item stays valid";
    run("menu:removeAllMenuItems()");
    EXPECT_EQ(eval("#menu:getMenuItems()"), "0");
}

TEST_F(MenuAPI, OptionsNeedATableOfAtLeastTwoAndTheirValueSelectsByTitleOrNumber)
{
    ASSERT_EQ(launchSource(kGame), 0);
    ASSERT_EQ(rt->runFrames(1), 1);  // the main chunk
    // The two bad arguments fail in different ways: a string instead of a table returns nil and a
    // message, while a table with one option raises an error, which is why the next check needs
    // pcall.
    run("i, e = menu:addOptionsMenuItem('Level', 'easy')");
    EXPECT_EQ(eval("e"), "vantorix.menu:addOptionsMenuItem: `options` argument must be an array-style table.");
    EXPECT_NE(eval("select(2, pcall(menu.addOptionsMenuItem, menu, 'Level', {'only'}))")
                  .find("`options` table must contain at least two menu item option values"),
              std::string::npos);
    EXPECT_EQ(eval("#menu:getMenuItems()"), "0") << "nothing was added";
    struct Case {
        const char* value;
        const char* shown;
    } cases[] = {{"'hard'", "hard"}, {"5", "easy"}, {"'missing'", "easy"}, {"2", "normal"}, {"0", "easy"}};
    // A title or a 1-based number picks the option. Whatever matches none of the three, here 5, 0
    // and 'missing', falls back to the first one, 'easy'.
    for (const Case& c : cases) {
        run(std::string("o = menu:addOptionsMenuItem('Level', {'easy', 'normal', 'hard'}, ") + c.value + ")");
        EXPECT_EQ(eval("o.value"), c.shown) << c.value;
        // The menu holds three items at most, so without this the fourth of the five cases would
        // be refused.
        run("menu:removeAllMenuItems()");
    }
    // Assigning a number selects by position, but reading gives the title back: 3 becomes 'hard'.
    run("o = menu:addOptionsMenuItem('Level', {'easy', 'normal', 'hard'}); o.value = 3");
    EXPECT_EQ(eval("o:getValue()"), "hard");
}

TEST_F(MenuAPI, ValuesTitlesAndKeys)
{
    ASSERT_EQ(launchSource(kGame, "vxxversion=10900\n"), 0);
    ASSERT_EQ(rt->runFrames(1), 1);
    run("c = menu:addCheckmarkMenuItem('Sound FX'); c.value = true; p = menu:addMenuItem('Plain'); p:setValue(7)");
    // The checkmark was added first, so it is item 0 of the C list; this reads the stored item
    // itself, past the Lua getters.
    SystemMenuItem* check = (SystemMenuItem*)systemMenu_getGameItems()->items[0];
    EXPECT_EQ(check->value, 1) << "true is stored as 1";
    EXPECT_EQ(eval("c.value"), "true");
    // A plain item has no values of its own to choose from and simply hands back the number it was
    // given.
    EXPECT_EQ(eval("p.value"), "7");
    EXPECT_EQ(eval("c.title"), "Sound FX") << "as given, though the C interface lower-cases it for this SDK";
    EXPECT_STREQ(vx_getMenuItemTitle(check), "sound fx");
    // 't' finds title and 'val' finds value, but 'titles' is longer than the key and so is no
    // leading part of it.
    EXPECT_EQ(eval("c.t .. '|' .. tostring(c.val) .. '|' .. tostring(c.titles)"), "Sound FX|true|nil")
        << "a leading part of the key selects it";
    // Writing follows the same rule as reading: 'ti' sets the title.
    run("c.ti = 'Music'");
    EXPECT_EQ(eval("c:getTitle()"), "Music");
    EXPECT_NE(eval("select(2, pcall(function() c.colour = 1 end))")
                  .find("Could not set value for 'colour' on vantorix.menu.item"),
              std::string::npos);
}

TEST_F(MenuAPI, CallbacksRunAfterTheCloseWithTheNewValue)
{
    ASSERT_EQ(launchSource(std::string(kGame) +
                           "log = {}\n"
                           "c = menu:addCheckmarkMenuItem('Music', false, function(v) log[#log + 1] = 'check ' .. tostring(v) end)\n"
                           "o = menu:addOptionsMenuItem('Level', {'a', 'b'}, function(v) log[#log + 1] = 'opt ' .. v end)\n"
                           "p = menu:addMenuItem('Reset', function(...) log[#log + 1] = 'plain ' .. select('#', ...); menu:removeAllMenuItems() end)\n"),
              0);
    ASSERT_EQ(rt->runFrames(1), 1);
    PointerArray* list = systemMenu_getGameItems();
    ASSERT_EQ(list->count, 3u);
    // Sets by hand the marks that runChangedItems looks for. The stored value counts from 0, so 1
    // means true for the checkmark and the second option, 'b', for the options item.
    for (int i = 0; i < 3; ++i) ((SystemMenuItem*)list->items[i])->changed = 1;
    ((SystemMenuItem*)list->items[0])->value = 1;
    ((SystemMenuItem*)list->items[1])->value = 1;
    // The last callback empties the menu while the changed items are still being run, so the run
    // must not depend on the live list. The plain item's callback gets no argument at all, hence
    // 'plain 0'.
    systemMenu_runChangedItems(list);
    EXPECT_EQ(eval("table.concat(log, ', ')"), "check true, opt b, plain 0");
    EXPECT_EQ(list->count, 0u);
    // A second run over the same list must call nothing, so the log stays at three entries.
    systemMenu_runChangedItems(list);
    EXPECT_EQ(eval("#log"), "3");
    EXPECT_EQ(errorText(), "");
}

TEST_F(MenuAPI, AFailingCallbackBecomesTheRuntimeError)
{
    ASSERT_EQ(launchSource(std::string(kGame) + "menu:addMenuItem('Boom', function() error('bad item') end)\n"), 0);
    ASSERT_EQ(rt->runFrames(1), 1);
    PointerArray* list = systemMenu_getGameItems();
    ((SystemMenuItem*)list->items[0])->changed = 1;
    // The Lua error must not escape from this call; it is kept and read back through errorText().
    systemMenu_runChangedItems(list);
    EXPECT_NE(errorText().find("bad item"), std::string::npos) << errorText();
}

TEST_F(MenuAPI, ASetCallbackReplacesTheOldOneAndNilClearsIt)
{
    ASSERT_EQ(launchSource(std::string(kGame) +
                           "n = 0\n"
                           "i = menu:addMenuItem('X', function() n = n + 1 end)\n"
                           "i:setCallback(function() n = n + 10 end)\n"),
              0);
    ASSERT_EQ(rt->runFrames(1), 1);
    PointerArray* list = systemMenu_getGameItems();
    ((SystemMenuItem*)list->items[0])->changed = 1;
    systemMenu_runChangedItems(list);
    // 10 means only the second callback ran; 1 would be the old one and 11 both.
    EXPECT_EQ(global("n"), "10");
    run("i:setCallback(nil)");
    ((SystemMenuItem*)list->items[0])->changed = 1;
    // The item is marked changed again but has no callback left, so n keeps its value and nothing
    // fails.
    systemMenu_runChangedItems(list);
    EXPECT_EQ(global("n"), "10");
    EXPECT_NE(eval("select(2, pcall(i.setCallback, i, 5))").find("function expected"), std::string::npos);
}

using InputHandlers = lht::HostRuntime;

TEST_F(InputHandlers, MaskingFillsThePushedTableAndLeavesKeysToTheTablesBelow)
{
    ASSERT_EQ(launchSource("log = {}\n"
                           "function vantorix.BButtonDown() log[#log + 1] = 'base B' end\n"
                           "function vantorix.keyPressed(k) log[#log + 1] = 'base key ' .. k end\n"
                           "function vantorix.update() end\n"
                           "top = {AButtonDown = function() log[#log + 1] = 'top A' end}\n"
                           "vantorix.inputHandlers.push(top, true)\n"),
              0);
    ASSERT_EQ(rt->runFrames(1), 1);
    // Button 16 is the one whose press reaches BButtonDown, as the second half of the test shows.
    // Events are sent before the frame that delivers them.
    sim_buttonEvent(16, 1);
    sim_keyEvent('k', 1);
    ASSERT_EQ(rt->runFrames(1), 1);
    // Lets the button go, so that the later press is a new one.
    sim_buttonEvent(16, 0);
    EXPECT_EQ(eval("table.concat(log, ', ')"), "base key k") << "B is masked, keys are not";
    run("vantorix.inputHandlers.pop(); log = {}");
    // Masking wrote functions into the pushed table itself for the handlers it lacked, and they
    // stay there after the pop. keyPressed was not filled in, which is why the key reached the
    // base.
    EXPECT_EQ(eval("type(top.BButtonDown) .. ' ' .. type(top.cranked) .. ' ' .. tostring(top.keyPressed)"),
              "function function nil");
    run("vantorix.inputHandlers.push({AButtonDown = function() end})");
    sim_buttonEvent(16, 1);
    ASSERT_EQ(rt->runFrames(1), 1);
    sim_buttonEvent(16, 0);
    EXPECT_EQ(eval("table.concat(log, ', ')"), "base B") << "without masking B reaches the table below";
    // Only one table is pushed at this point, so two of the three pops find just the base level,
    // which must survive them.
    run("vantorix.inputHandlers.pop(); vantorix.inputHandlers.pop(); vantorix.inputHandlers.pop()");
    EXPECT_EQ(eval("vantorix.inputHandlers[1] == vantorix and #vantorix.inputHandlers"), "1");
}

}  // namespace
