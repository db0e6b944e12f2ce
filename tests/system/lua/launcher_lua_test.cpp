// The launcher library from Lua: only system apps see it, the misspelt
// global is the only name of getGameWithUUID, the field-name matching of
// game objects, sorted lists, renames, the included flags, the launcher's
// events, objects of freed records, wrapping the launcher's current game,
// and our launcher bundle: it starts, lists the example game and launches it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "luahost/host_runtime.h"
#include "system/launcher/launcher_internal.h"
#include "system/lua/lua_launcher_api.h"

namespace {

namespace fs = std::filesystem;

class LauncherLua : public lht::HostRuntime {
protected:
    // Loads a bundle made from Lua source. An empty update function is appended so the game has
    // something to run each frame, and the one frame run here brings out errors that appear only
    // after loading.
    void start(const std::string& devicePath, const std::string& info, const std::string& source)
    {
        std::string host = rt->addBundle(devicePath, info);
        lht::writeFile(host + "/main.vxz", lht::Archive().lua("main", source + "\nfunction vantorix.update() end").file());
        ASSERT_EQ(sim_loadGame(host.c_str()), 0) << errorText();
        ASSERT_EQ(rt->runFrames(1), 1) << errorText();
    }
    // Bundles a test wants in the library have to be on the disk before this call, since the list
    // is loaded here. The wait matters because loading finishes in a callback some frames later.
    void startLauncher(const std::string& source = "")
    {
        start("/System/Launcher.vxx", "bundleid=com.ormel.launcher\nvxxversion=30101\n",
              "loaded = false\nvantorix.system.loadGameList(function() loaded = true end)\n" + source);
        ASSERT_TRUE(runUntil("loaded"));
    }
    // Checks once more after the last frame, so a change made by that frame still counts.
    bool runUntil(const std::string& expression, int frames = 600)
    {
        for (int i = 0; i < frames; ++i) {
            if (eval(expression) == "true") return true;
            rt->runFrames(1);
        }
        return eval(expression) == "true";
    }
    // The game object of the record at path, as "g" in the game's globals.
    void pick(const std::string& path)
    {
        // g is cleared first so that an earlier pick cannot pass for this one. The path is pasted
        // between single quotes and must not contain any.
        run("g = nil for _, group in ipairs(vantorix.system.getGameList()) do for _, game in ipairs(group) do "
            "if game:getPath() == '" + path + "' then g = game end end end");
        ASSERT_EQ(eval("g ~= nil"), "true") << path;
    }
};

TEST_F(LauncherLua, OnlySystemAppsSeeTheLibrary)
{
    start("/Games/Plain.vxx", "vxxversion=30101\n", "");
    EXPECT_EQ(eval("vantorix.system"), "nil");
    EXPECT_EQ(eval("vanotrix"), "nil");
    // The second load replaces the plain game in the same runtime, so the same globals that were
    // nil a moment ago are now checked for the launcher.
    startLauncher();
    EXPECT_EQ(eval("type(vantorix.system.game)"), "table");
    EXPECT_EQ(eval("vantorix.system.game.kVXGameDownloadStateNeedsFirmwareUpdate"), "5");
    EXPECT_EQ(eval("vantorix.system.getGameWithUUID"), "nil");
    EXPECT_EQ(eval("type(vanotrix.system.getGameWithUUID)"), "function");
    // Adds up how many of the 32 names are functions. A missing one shows only as a lower total,
    // not by its name.
    int functions = 0;
    for (const char* name : {"checkForGameUpdates", "cancelGameUpdateCheck", "loadGameList", "getGameList",
                             "getGameListSorted", "getGameListForGroupNamed", "getInstalledGameList",
                             "getInstalledGameListSorted", "getInstalledGroupsWithoutGames",
                             "getInstalledGameListForGroupNamed", "getWrappedGameList", "moveGroup", "moveGame",
                             "setNewNameForGroupNamed", "getGameCountForGroupNamed", "setIconForGroupNamed",
                             "addGameWithUUIDToCustomGroupNamed", "removeGameWithUUIDFromCustomGroupNamed",
                             "groupExistsWithName", "addNewCustomGroupWithName", "removeCustomGroupWithName",
                             "deleteGame", "deleteGameData", "downloadGame", "cancelGameDownload",
                             "downloadAllAvailableGames", "cancelGameDownloads", "addGameToDownloadQueue",
                             "isVisibleSystemGame", "getWrappedGameCount", "getRecentlyPlayedGameCount",
                             "wrapCurrentLauncherGame"})
        functions += eval(std::string("type(vantorix.system.") + name + ")") == "function";
    // The extra one is getGameWithUUID, which was checked above under its own global.
    EXPECT_EQ(functions + 1, 33);
}

TEST_F(LauncherLua, GameObjectsReadFieldsByLeadingParts)
{
    rt->addBundle("/Games/Purchased/Long.vxx", "name=A Long Title\nbundleID=com.ormel.long\nversion=3\n");
    startLauncher();
    pick("/Games/Purchased/Long.vxx");
    EXPECT_EQ(eval("g.title"), "A Long Title");
    EXPECT_EQ(eval("g.title == g:getTitle()"), "true");
    // A key matches a field when it is the beginning of the field's name: "tit" fits title, while
    // "titles" is longer than the name and fits nothing.
    EXPECT_EQ(eval("g.tit"), "A Long Title");
    // The empty key is the beginning of every name, so the result shows which field is tried
    // first.
    EXPECT_EQ(eval("g['']"), "A Long Title") << "the empty key reads the title";
    EXPECT_EQ(eval("g.titles"), "nil");
    EXPECT_EQ(eval("g.d"), "0") << "d reads downloadState";
    // Reading and writing do not resolve the same short key alike: "d" reads downloadState but
    // writes diskSize. Scripts that shorten names depend on which of the two they do.
    run("g.d = 1234");
    EXPECT_EQ(eval("g.diskSize"), "1234") << "d sets diskSize";
    // pcall returns false and the message, and select takes the message. The dots around foo are
    // pattern wildcards, so any quote character fits there.
    EXPECT_EQ(eval("select(2, pcall(function() g.foo = 1 end)):match('Could not set value for .foo. on vantorix.system.game') ~= nil"),
              "true");
    EXPECT_EQ(eval("g:getBundleID()"), "com.ormel.long");
    EXPECT_EQ(eval("g:getInstalledState() == vantorix.system.game.kVXGameStateInstalled"), "true");
    EXPECT_EQ(eval("vanotrix.system.getGameWithUUID(g:getUUID()):getPath()"), "/Games/Purchased/Long.vxx");
    // The n of table.pack counts nils as well, so this shows that two values come back even when
    // there is no progress to report.
    EXPECT_EQ(eval("table.pack(g:getDownloadProgress()).n"), "2");
    EXPECT_EQ(eval("g:getDownloadProgress()"), "nil") << "not the running download";
}

TEST_F(LauncherLua, SortedListsRenamesAndIncludedFlags)
{
    // The lower-case name separates the two ways of sorting: by bytes beta would come last,
    // ignoring case it belongs between Alpha and Gamma.
    rt->addBundle("/Games/Purchased/Beta.vxx", "name=beta\n");
    rt->addBundle("/Games/Purchased/Alpha.vxx", "name=Alpha\n");
    rt->addBundle("/Games/Purchased/Gamma.vxx", "name=Gamma\n");
    startLauncher();
    pick("/Games/Purchased/Beta.vxx");
    // Each pick overwrites g, so the games needed later are kept under names of their own.
    run("beta = g");
    pick("/Games/Purchased/Gamma.vxx");
    // Gives each order something to tell apart: sizes 10 and 20 with Alpha's left unknown, and a
    // launch date for Gamma alone.
    run("gamma = g gamma:setDiskSize(10) beta:setDiskSize(20) gamma:updateLastLaunchedDate()");
    run("for _, game in ipairs(vantorix.system.getGameList()[1] or {}) do game:loadAllGameData() end");
    // Wraps a list call in a Lua function that joins the titles with commas. Only paths with
    // Purchased in them count, so other games in the library do not disturb the expected order.
    auto titles = [&](const std::string& call) {
        return eval("(function() local t = {} for _, g in ipairs(" + call +
                    ") do if g:getPath():find('Purchased') then t[#t + 1] = g:getTitle() end end "
                    "return table.concat(t, ',') end)()");
    };
    EXPECT_EQ(titles("vantorix.system.getGameListSorted(vantorix.system.game.kVXGameSortAlphabetically)"),
              "Alpha,beta,Gamma");
    EXPECT_EQ(titles("vantorix.system.getGameListSorted(vantorix.system.game.kVXGameSortLastLaunchDate)"), "Gamma")
        << "games never launched are left out";
    // The largest comes first: 20 for beta, then 10 for Gamma.
    EXPECT_EQ(titles("vantorix.system.getGameListSorted(vantorix.system.game.kVXGameSortDiskSize)"),
              "beta,Gamma,Alpha")
        << "unknown sizes last";

    run("vantorix.system.addNewCustomGroupWithName('Favourites')");
    run("vantorix.system.addNewCustomGroupWithName('Later')");
    // The new name comes first, the old one second. "later" differs from the existing "Later" only
    // in case and is refused, so two groups cannot have names that differ in case alone.
    EXPECT_EQ(eval("vantorix.system.setNewNameForGroupNamed('later', 'Favourites')"), "false");
    EXPECT_EQ(eval("vantorix.system.setNewNameForGroupNamed('Best', 'Favourites')"), "true");
    run("vantorix.system.addGameWithUUIDToCustomGroupNamed(beta:getUUID(), 'Best')");
    // Groups are looked up without regard to case as well: "best" finds "Best".
    EXPECT_EQ(eval("vantorix.system.getGameCountForGroupNamed('best')"), "1");
    // Called for its side effect, not for its result. Asking for one group's list marks the games
    // in it with 1 and the others with 0, and asking for the whole list, as below, clears the
    // marks again.
    run("vantorix.system.getGameList('Best')");
    EXPECT_EQ(eval("beta:getIncludedFlag()"), "1");
    EXPECT_EQ(eval("gamma:getIncludedFlag()"), "0");
    run("vantorix.system.getGameList()");
    EXPECT_EQ(eval("beta:getIncludedFlag()"), "0");
    // An owning group never takes references: its records are its own.
    run("vantorix.system.addGameWithUUIDToCustomGroupNamed(beta:getUUID(), 'Purchased')");
    // Still the three bundles added at the top; the call changed nothing.
    EXPECT_EQ(eval("vantorix.system.getGameCountForGroupNamed('Purchased')"), "3");
    EXPECT_EQ(eval("vantorix.system.getInstalledGroupsWithoutGames(true, beta:getUUID())[1] ~= nil"), "true");
}

TEST_F(LauncherLua, EventsReachTheLauncherAndFreedRecordsReadAsGone)
{
    rt->addBundle("/Games/Purchased/Only.vxx", "name=Only\n");
    // Each handler appends a line to events, so the tests can check both what was announced and in
    // which order. getCurrentGame returns a global that stays nil until the test sets it.
    startLauncher("events = {}\n"
                  "function vantorix.gameInstalledStateChanged(game) events[#events + 1] = 'installed ' .. game:getTitle() end\n"
                  "function vantorix.gameWillBeDeleted(game, group) events[#events + 1] = 'game ' .. group end\n"
                  "function vantorix.groupWillBeDeleted(name) events[#events + 1] = 'group ' .. name end\n"
                  "function vantorix.gameWasWrapped(game) events[#events + 1] = 'wrapped ' .. game:getTitle() end\n"
                  "function vantorix.getCurrentGame() return current end\n");
    pick("/Games/Purchased/Only.vxx");
    run("g:setInstalledState(vantorix.system.game.kVXGameStateUninstalled)");
    // The change of state is announced through the queue and not within the call, so frames have
    // to run before the event can be seen.
    ASSERT_TRUE(runUntil("#events == 1"));
    EXPECT_EQ(eval("events[1]"), "installed Only");
    run("g:setInstalledState(vantorix.system.game.kVXGameStateInstalled)");
    ASSERT_TRUE(runUntil("#events == 2"));

    // The window's wrap command acts on the launcher's current game.
    EXPECT_EQ(lua_getLauncherCurrentGame(), nullptr);
    run("current = g");
    // Asks the launcher's own getCurrentGame and turns the game object it returns into the
    // library's record. With current still nil the answer above was a null pointer.
    LauncherGame* current = lua_getLauncherCurrentGame();
    ASSERT_NE(current, nullptr);
    EXPECT_STREQ(current->path, "/Games/Purchased/Only.vxx");
    // With no game passed, the launcher's current one is wrapped. The record changes state and the
    // event is already there without a wait for further frames.
    EXPECT_EQ(lua_gameWasWrapped(nullptr), 0);
    EXPECT_EQ(current->installedState, kGameInstalledNew);
    EXPECT_EQ(eval("events[3]"), "wrapped Only");
    EXPECT_EQ(eval("vantorix.system.getWrappedGameCount()"), "1");

    fs::remove_all(rt->diskRoot() + "/Games/Purchased/Only.vxx");
    // Removing a group that does not exist announces nothing, which is why the fourth event below
    // is the one for Mine.
    run("vantorix.system.removeCustomGroupWithName('none')");
    run("vantorix.system.addNewCustomGroupWithName('Mine')");
    run("vantorix.system.removeCustomGroupWithName('Mine')");
    ASSERT_TRUE(runUntil("#events >= 4"));
    EXPECT_EQ(eval("events[4]"), "group Mine");
    // The last game of its group goes: the launcher hears of both, then the object reads as gone.
    run("vantorix.system.deleteGame(g)");
    // Two events come from one call, because deleting the only game empties its group. The game is
    // announced before the group.
    ASSERT_TRUE(runUntil("#events >= 6"));
    EXPECT_EQ(eval("events[5]"), "game Purchased");
    EXPECT_EQ(eval("events[6]"), "group Purchased");
    // The Lua object outlives its record and answers nil to methods and fields alike. The C++
    // pointer current has no such protection and must not be used from here on.
    EXPECT_EQ(eval("g:getTitle()"), "nil");
    EXPECT_EQ(eval("g:getInstalledState()"), "nil");
    EXPECT_EQ(eval("g.title"), "nil");
}

// The packed launcher of this tree's SDK folder, on a disk with the example game.
TEST_F(LauncherLua, OurLauncherListsTheExampleGameAndLaunchesIt)
{
    const fs::path sdk = fs::path(VX_BINARY_DIR) / "sdk" / "Disk";
    ASSERT_TRUE(fs::exists(sdk / "System/Launcher.vxx/main.vxz")) << "the launcher is packed by the build";
    fs::path disk = rt->diskRoot();
    // The runtime's disk may already have files in these places, so the copy is told to overwrite
    // them.
    fs::copy(sdk / "System/Launcher.vxx", disk / "System/Launcher.vxx",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::copy(sdk / "Games/Example.vxx", disk / "Games/Example.vxx",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    ASSERT_EQ(sim_loadGame((rt->diskRoot() + "/System/Launcher.vxx").c_str()), 0) << errorText();
    // Waits on the function the launcher itself defines, which gives nil until it has a game
    // selected. This launcher has no loaded flag to wait for.
    ASSERT_TRUE(runUntil("vantorix.getCurrentGame() ~= nil")) << errorText();
    EXPECT_EQ(eval("vantorix.getCurrentGame():getTitle()"), "Example");
    LauncherGame* current = lua_getLauncherCurrentGame();
    ASSERT_NE(current, nullptr);
    EXPECT_STREQ(current->path, "/Games/Example.vxx");
    rt->copyRows(true);
    int black = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 400; ++x) black += rt->pixel(x, y) == 0;
    EXPECT_GT(black, 100) << "the list is drawn";

    // Button 32 goes down in the first frame and up in the third, so the launcher sees a complete
    // press.
    rt->runFrames(3, {{vxh::InputEvent::Button, 0, 32, 1, 0, 0, 0}, {vxh::InputEvent::Button, 2, 32, 0, 0, 0, 0}});
    // The switch to the chosen game happens in some later frame, so the path is polled for up to
    // ten frames.
    for (int i = 0; i < 10 && std::string(sim_getGamePath()) != "/Games/Example.vxx"; ++i) rt->runFrames(1);
    EXPECT_STREQ(sim_getGamePath(), "/Games/Example.vxx");
    // runFrames returns how many frames ran, so getting 5 means the launched game kept running.
    EXPECT_EQ(rt->runFrames(5), 5) << errorText();
}

// Without a network the web service answers -16 to every list.
int offlineWebGet(const char*, const char* const*, gameList_WebAnswer callback, gameList_WebDiscard, void* userdata)
{
    // Reports the failure through the callback and returns 0, so the request itself counts as
    // accepted. The code -16 ends a refresh unchanged.
    callback(-16, nullptr, 0, userdata);
    return 0;
}

TEST_F(LauncherLua, OurLauncherRefreshRescansTheDiskAndSaysOfflineWithoutNetwork)
{
    const fs::path sdk = fs::path(VX_BINARY_DIR) / "sdk" / "Disk";
    fs::path disk = rt->diskRoot();
    fs::copy(sdk / "System/Launcher.vxx", disk / "System/Launcher.vxx",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::copy(sdk / "Games/Example.vxx", disk / "Games/Example.vxx",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // Put in place before the launcher is loaded, so that no request of its can go anywhere else.
    gameList_setWebGet(offlineWebGet);
    ASSERT_EQ(sim_loadGame((rt->diskRoot() + "/System/Launcher.vxx").c_str()), 0) << errorText();
    ASSERT_TRUE(runUntil("vantorix.getCurrentGame() ~= nil")) << errorText();

    // Copied in while the launcher runs.
    fs::copy(sdk / "Games/Example.vxx", disk / "Games/Copied.vxx", fs::copy_options::recursive);
    // A Lua expression that is true once any group lists the copied bundle. It is evaluated again
    // for every frame while waiting.
    const char* listed = "(function() for _, group in ipairs(vantorix.system.getGameList()) do "
                         "for _, game in ipairs(group) do if game:getPath() == '/Games/Copied.vxx' then "
                         "return true end end end return false end)()";
    // The copy alone changes nothing, so a true result further down can only come from the
    // refresh.
    ASSERT_EQ(eval(listed), "false");
    // A press of button 16, down in one frame and up in the next, makes the launcher refresh.
    rt->runFrames(2, {{vxh::InputEvent::Button, 0, 16, 1}, {vxh::InputEvent::Button, 1, 16, 0}});
    EXPECT_TRUE(runUntil(listed)) << "the refresh rescans the disk";

    // The bottom line as "offline" draws it.
    run("local gfx = vantorix.graphics\n"
        "local img = gfx.image.new(400, 19, gfx.kColorWhite)\n"
        "gfx.pushContext(img) gfx.drawText('offline', 6, 1) gfx.popContext()\n"
        "local rows = {}\n"
        "for y = 0, 18 do local r = {} for x = 0, 399 do\n"
        "  r[#r + 1] = img:sample(x, y) == gfx.kColorBlack and '1' or '0' end rows[#rows + 1] = table.concat(r) end\n"
        "expectedLine = table.concat(rows, '\\n')");
    // 19 rows of 400 characters with a line feed between them, 1 for black and 0 for anything
    // else. The screen is read into the same form below so the two can be compared as strings.
    std::string expected = eval("expectedLine");
    std::string shown;
    // The refresh may still be going when the copied game is already listed, so the line gets up
    // to ten frames to change.
    for (int i = 0; i < 10 && shown != expected; ++i) {
        rt->runFrames(1);
        rt->copyRows(true);
        shown.clear();
        // Rows 221 to 239 are the 19 rows of the expected image. The line feed goes before every
        // row but the first, just as table.concat places it.
        for (int y = 221; y < 240; ++y) {
            if (y > 221) shown += '\n';
            for (int x = 0; x < 400; ++x) shown += rt->pixel(x, y) == 0 ? '1' : '0';
        }
    }
    EXPECT_EQ(shown, expected) << "the status line says offline";
    gameList_setWebGet(nullptr);
}

}  // namespace
