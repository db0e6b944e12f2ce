// Game launch through the runtime's load entry: statuses and error texts,
// the identity read from the info file, bundle ids derived and validated,
// C games, Lua games whose main chunk runs in the first frame, and the
// requests that leave a game.
#include "foundation/file.h"
#include "sim/sim.h"
#include "luahost/game_lua_state.h"
#include "foundation/sdk_version.h"
#include "system/settings.h"
#include "system/system.h"
#include "system_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using systest::CGame;
using systest::SystemFixture;

// The bundles are built so that each launch gets past the checks of the ones before and stops at
// another. All run in one fixture, so every failure must also replace the error text left by the
// last.
TEST(GameLaunch, FailuresGiveTheirStatusAndText)
{
    SystemFixture f;
    f.rt.temp().writeFile("Disk/Games/File.vxx", "not a folder");
    f.rt.temp().mkdirs("Disk/Games/NoInfo.vxx");
    // The versions sit on both sides of the limits: 9999 is refused while 10000 gets as far as the
    // missing archive, and 30200 is refused while 30199 gets as far as the archive's size.
    f.rt.addBundle("/Games/Old.vxx", "vxxversion=9999\n");
    f.rt.addBundle("/Games/New.vxx", "vxxversion=30200\n");
    f.rt.addBundle("/Games/NoArchive.vxx", "vxxversion=10000\n");
    f.rt.addBundle("/Games/Short.vxx", "vxxversion=30199\n");
    // 15 bytes are too few to be looked at; the 20 bytes used for Headerless.vxx below pass the
    // size check and fail on their content.
    f.rt.temp().writeFile("Disk/Games/Short.vxx/main.vxz", std::string(15, 'x'));
    f.rt.addBundle("/Games/Image.vxx", "vxxversion=20000\n");
    // A well-formed header of another kind, which has to give a different text from having no
    // header at all.
    f.rt.temp().writeFile("Disk/Games/Image.vxx/main.vxz", systest::assetHeader(" IMG", 0));
    f.rt.addBundle("/Games/Headerless.vxx", "vxxversion=20000\n");
    f.rt.temp().writeFile("Disk/Games/Headerless.vxx/main.vxz", std::string(20, 'x'));

    struct Case {
        const char* path;
        int status;
        const char* text;
    } cases[] = {
        {"/Games/Missing.vxx", 6, "File not found."},
        {"/Games/File.vxx", 6, "VXX path is not a directory."},
        {"/Games/NoInfo.vxx", 6, "vxxinfo file not found."},
        {"/Games/Old.vxx", 6, "<game_incompatible>"},
        {"/Games/New.vxx", 6, "<os_incompatible>"},
        {"/Games/NoArchive.vxx", 6, "Couldn't find vxz file main.vxz"},
        {"/Games/Short.vxx", 6, "vxz file is too small main.vxz"},
        {"/Games/Image.vxx", 6, "wrong file type: was expecting 1"},
        {"/Games/Headerless.vxx", 6, "wrong file type: no header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(system_launchGame(c.path, nullptr), c.status);
        ASSERT_NE(system_getErrorMessage(), nullptr);
        EXPECT_STREQ(system_getErrorMessage(), c.text);
    }
}

// A null path is refused only after the running game was ended, so the caller is left with no game
// and not with the old one.
TEST(GameLaunch, NullPathFailsAfterTheFullTeardown)
{
    SystemFixture f;
    CGame game;
    f.addCGame("/Games/C.vxx", "", &game);
    ASSERT_EQ(f.launch("/Games/C.vxx"), 0);
    // The launch has to put its own text in place of this one.
    system_setErrorMessage("left over");
    // Flipping the lowest bit gives a value different from the current one, which is what makes
    // the settings dirty.
    settings_setVolume(settings_getVolume() ^ 1);
    ASSERT_TRUE(settings_isDirty());
    EXPECT_EQ(system_launchGame(nullptr, nullptr), 6);
    EXPECT_STREQ(system_getErrorMessage(), "Game does not exist.");
    // The old game hears of its end, and nothing is sent to it afterwards.
    EXPECT_EQ(game.events.back(), std::make_pair((int)kEventTerminate, 0u));
    EXPECT_FALSE(settings_isDirty()) << "the teardown saved the settings";
    EXPECT_EQ(system_getGamePath(), nullptr);
    EXPECT_EQ(system_getEventHandler(), nullptr);
}

TEST(GameLaunch, IdentityComesFromTheInfoFile)
{
    SystemFixture f;
    CGame game;
    // Mixes a line ending in \r\n, a key in capitals and an unknown key into the file; none of
    // them may disturb the values around it.
    f.addCGame("/Games/Id.vxx",
               "name=Identity\r\nBUNDLEID=com.test.identity\nversion=1.5\nbuildnumber=42\n"
               "vxxversion=20100\nmenuTitleFont=fonts/title\nunknown=ignored\n",
               &game);
    ASSERT_EQ(f.launch("/Games/Id.vxx"), 0);
    EXPECT_EQ(system_getErrorMessage(), nullptr);
    EXPECT_STREQ(system_getGamePath(), "/Games/Id.vxx");
    EXPECT_STREQ(system_getGameName(), "Identity");
    EXPECT_STREQ(vx_getCurrentBundleID(), "com.test.identity");
    EXPECT_STREQ(system_getGameVersion(), "1.5");
    EXPECT_STREQ(system_getGameBuildNumber(), "42");
    EXPECT_EQ(vx_gameSDKVersion, 20100u);
    // The data folder follows from the bundle id, so a wrong id would send the game's saves
    // elsewhere.
    EXPECT_STREQ(vx_fileGetDataDirectory(), "/Data/com.test.identity/");
    EXPECT_FALSE(system_isCatalogApp());
    ASSERT_FALSE(game.events.empty());
    EXPECT_EQ(game.events[0], std::make_pair((int)kEventInit, 0u));
    EXPECT_EQ(gameLuaState, nullptr) << "a C game that installs its update has no Lua state";

    // Keys count over their own length; "NAME" is not "name".
    f.addCGame("/Games/Short.vxx", "n=Lead\nv=3\nNAME=Upper\nbundleID=com.ormel.catalog\n", &game);
    ASSERT_EQ(f.launch("/Games/Short.vxx"), 0);
    // "n" is enough to match "name". The later NAME line would have replaced the value had it
    // matched as well.
    EXPECT_STREQ(system_getGameName(), "Lead");
    EXPECT_EQ(vx_gameSDKVersion, 3u) << "\"v\" leads \"vxxversion\" first";
    EXPECT_TRUE(system_isCatalogApp());

    f.addCGame("/Games/Bare.vxx", "", &game);
    ASSERT_EQ(f.launch("/Games/Bare.vxx"), 0);
    // A missing name comes back as the text "(null)" while a missing version is a null pointer, so
    // callers have to treat the two differently.
    EXPECT_STREQ(system_getGameName(), "(null)");
    EXPECT_EQ(vx_gameSDKVersion, 0u);
    EXPECT_EQ(system_getGameVersion(), nullptr);
}

TEST(GameLaunch, BundleIdDerivedFromTheFolderName)
{
    SystemFixture f;
    CGame game;
    f.addCGame("/Games/Folder.vxx", "", &game);
    ASSERT_EQ(system_launchGame("/Games/Folder.vxx", nullptr), 0);
    EXPECT_STREQ(vx_getCurrentBundleID(), "Folder");
    // The path with its trailing slash is listed as a C game of its own, since it is launched
    // under that exact spelling.
    systest::cGameBundles().push_back("/Games/Folder.vxx/");
    ASSERT_EQ(system_launchGame("/Games/Folder.vxx/", nullptr), 0);
    EXPECT_STREQ(vx_getCurrentBundleID(), "Folder") << "a trailing / is ignored";
    EXPECT_STREQ(vx_fileGetDataDirectory(), "/Data/Folder/");

    // Host folders outside the disk run as "/": named by the folder, whose
    // ".vxx" goes only when it is there (short names included).
    systest::cGameBundles().push_back("/");
    // One name with the extension, one shorter than the extension, and one of exactly four
    // characters, where cutting the last four unseen would leave nothing.
    for (const char* name : {"Thing.vxx", "ab", "Game"}) {
        SCOPED_TRACE(name);
        std::string folder = f.rt.temp().mkdirs(std::string("elsewhere/") + name) + "/";
        // An empty info file is enough to launch; with no bundleID in it the name has to come from
        // the folder.
        f.rt.temp().writeFile(std::string("elsewhere/") + name + "/vxxinfo", "");
        ASSERT_EQ(sim_loadGame(folder.c_str()), 0);
        EXPECT_STREQ(system_getGamePath(), "/");
        std::string want = name;
        // Only a name longer than the extension itself is cut: "Thing.vxx" has nine characters and
        // keeps five.
        if (want.size() > 4 && want.compare(want.size() - 4, 4, ".vxx") == 0) want.resize(want.size() - 4);
        EXPECT_STREQ(vx_getCurrentBundleID(), want.c_str());
    }
}

TEST(GameLaunch, BundleIdsThatWouldNameOtherFoldersAreRefused)
{
    SystemFixture f;
    CGame game;
    // The id becomes a folder under /Data, so parent steps, a leading slash, a trailing dot and an
    // empty id are all turned down. The launch goes on without them.
    for (const char* id : {"../../System", "com.x/../../y", "a..b", "/abs", "com.x.", ""}) {
        SCOPED_TRACE(id);
        f.addCGame("/Games/Evil.vxx", std::string("bundleID=") + id + "\n", &game);
        f.rt.log().clear();
        ASSERT_EQ(f.launch("/Games/Evil.vxx"), 0);
        EXPECT_STREQ(vx_getCurrentBundleID(), "Evil") << "falls back to the folder name";
        EXPECT_STREQ(vx_fileGetDataDirectory(), "/Data/Evil/");
    }
    // A folder name that is no valid id leaves the game without one.
    f.addCGame("/Games/Two words.vxx", "", &game);
    ASSERT_EQ(f.launch("/Games/Two words.vxx"), 0);
    // The space makes the folder name unusable as an id and there is nothing further to fall back
    // to. The game still starts, but with a null id and an empty data directory.
    EXPECT_EQ(vx_getCurrentBundleID(), nullptr);
    EXPECT_STREQ(vx_fileGetDataDirectory(), "");
}

TEST(GameLaunch, CGameWithoutItsOwnUpdateGetsALuaState)
{
    SystemFixture f;
    CGame game;
    // Neither event installs an update function, so after init the launch must turn to Lua for
    // one.
    game.installUpdateOnInit = nullptr;
    game.installUpdateOnInitLua = nullptr;
    std::string host = f.addLuaGame("/Games/Mixed.vxx", "vxxversion=20000\n", "started = true");
    // The bundle now has a Lua archive and is listed as a C game too, which is what makes it a
    // mixed one.
    systest::cGameBundles().push_back("/Games/Mixed.vxx");
    systest::currentCGame() = &game;
    ASSERT_EQ(f.launch("/Games/Mixed.vxx"), 0);
    ASSERT_GE(game.events.size(), 2u);
    // The order matters: init comes first, and initLua is sent only because init left the game
    // without an update.
    EXPECT_EQ(game.events[0].first, (int)kEventInit);
    EXPECT_EQ(game.events[1].first, (int)kEventInitLua);
    ASSERT_NE(gameLuaState, nullptr);
    EXPECT_TRUE(system_isLuaGame());

    // With its own update installed at initLua, the main chunk runs at launch.
    CGame withUpdate;
    withUpdate.installUpdateOnInitLua = systest::idleUpdate;
    systest::currentCGame() = &withUpdate;
    ASSERT_EQ(f.launch("/Games/Mixed.vxx"), 0);
    // No frame has run since the launch, so the global can only have been set by the main chunk
    // running during it.
    lua_getglobal(gameLuaState, "started");
    EXPECT_TRUE(lua_toboolean(gameLuaState, -1));
    lua_pop(gameLuaState, 1);
}

TEST(GameLaunch, PureCGameNeverReadsItsArchive)
{
    SystemFixture f;
    CGame game;
    f.addCGame("/Games/CArchive.vxx", "vxxversion=1\n", &game);
    // Six bytes that would fail the size check if the archive were opened, so a launch without an
    // error shows that it was left alone.
    f.rt.temp().writeFile("Disk/Games/CArchive.vxx/main.vxz", "broken");
    EXPECT_EQ(f.launch("/Games/CArchive.vxx"), 0);
    EXPECT_EQ(system_getErrorMessage(), nullptr);
}

// Records how often the main chunk ran and where. coroutine.running() answers true as its second
// value on the main Lua thread, so mainInCoroutine is true only inside a coroutine.
const char kMain[] =
    "mainRan = (mainRan or 0) + 1\n"
    "local _, isMain = coroutine.running()\n"
    "mainInCoroutine = not isMain\n"
    "updates = 0\n"
    "function vantorix.update() updates = updates + 1 end\n";

// Needs a live gameLuaState. A global that is unset or no number reads as 0, and the pop leaves
// the Lua stack as it was.
int globalInt(const char* name)
{
    lua_getglobal(gameLuaState, name);
    int v = (int)lua_tointeger(gameLuaState, -1);
    lua_pop(gameLuaState, 1);
    return v;
}

TEST(GameLaunch, LuaMainChunkRunsInTheFirstFrameInsideTheUpdateCoroutine)
{
    SystemFixture f;
    f.addLuaGame("/Games/Lua.vxx", "name=Lua\nvxxversion=20000\n", kMain);
    sim_requestGameSwitch("/Games/Lua.vxx", "one two");
    EXPECT_EQ(system_getGamePath(), nullptr) << "a request only records the switch";
    // This one call carries out the recorded switch and then runs the new game's first frame.
    EXPECT_EQ(f.rt.runFrames(1), 1);
    EXPECT_STREQ(system_getGamePath(), "/Games/Lua.vxx");
    EXPECT_STREQ(system_getLaunchArgs(), "one two");
    ASSERT_NE(gameLuaState, nullptr);
    EXPECT_EQ(globalInt("mainRan"), 1) << "the first frame ran the main chunk";
    lua_getglobal(gameLuaState, "mainInCoroutine");
    EXPECT_TRUE(lua_toboolean(gameLuaState, -1));
    lua_pop(gameLuaState, 1);
    // The main chunk took up the whole first frame; update is first called in the second, so the
    // next two frames give exactly 2.
    EXPECT_EQ(globalInt("updates"), 0);
    EXPECT_EQ(f.rt.runFrames(2), 2);
    EXPECT_EQ(globalInt("updates"), 2);
    EXPECT_EQ(globalInt("mainRan"), 1);

    // Launched directly, the main chunk waits for the first frame.
    ASSERT_EQ(f.launch("/Games/Lua.vxx"), 0);
    EXPECT_EQ(globalInt("mainRan"), 0);
    // A launch starts the frame count again, although three frames had run before it.
    EXPECT_EQ(system_frameNumber, 0);
}

// Does nothing, because only its address matters: the test compares the hook pointer and never
// counts calls.
void countHook(lua_State*, lua_Debug*) {}

TEST(GameLaunch, ADebugHookSurvivesTheSwitch)
{
    SystemFixture f;
    f.addLuaGame("/Games/Hook.vxx", "vxxversion=20000\n", kMain);
    ASSERT_EQ(f.launch("/Games/Hook.vxx"), 0);
    // Used only to set the hook. The launch replaces the Lua state, so everything below goes
    // through gameLuaState again.
    lua_State* first = gameLuaState;
    lua_sethook(first, countHook, LUA_MASKCOUNT, 1000);
    ASSERT_EQ(f.launch("/Games/Hook.vxx"), 0);
    ASSERT_NE(gameLuaState, nullptr);
    // Function, mask and count are checked one by one, since a hook carried over without its count
    // of 1000 would fire at other moments.
    EXPECT_EQ(lua_gethook(gameLuaState), (lua_Hook)countHook);
    EXPECT_EQ(lua_gethookmask(gameLuaState), LUA_MASKCOUNT);
    EXPECT_EQ(lua_gethookcount(gameLuaState), 1000);
    // Taken off again so that the hook isn't handed on to the state of a later launch.
    lua_sethook(gameLuaState, nullptr, 0, 0);
}

TEST(GameLaunch, AFailedMainChunkStopsTheGameWithItsMessage)
{
    SystemFixture f;
    // Level 0 keeps Lua from putting a file and line in front, so the message starts with the
    // words themselves.
    f.addLuaGame("/Games/Bad.vxx", "vxxversion=20000\n", "error('broken main', 0)");
    ASSERT_EQ(f.launch("/Games/Bad.vxx"), 0);
    // The launch succeeded because the main chunk had not run yet; the error comes up in the first
    // frame, which therefore doesn't count as run.
    EXPECT_EQ(f.rt.runFrames(1), 0);
    ASSERT_NE(system_getErrorMessage(), nullptr);
    // rfind with position 0 asks only whether the text starts this way; whatever follows the
    // message is left open.
    EXPECT_EQ(std::string(system_getErrorMessage()).rfind("broken main", 0), 0u) << system_getErrorMessage();
    EXPECT_TRUE(systest::logStartsWith(f.rt, 4, "Update error: broken main"));
}

TEST(GameLaunch, SwitchToLauncherRequestsTheLauncher)
{
    SystemFixture f;
    CGame game;
    f.addCGame("/Games/C.vxx", "", &game);
    systest::cGameBundles().push_back("/System/Launcher.vxx");
    ASSERT_EQ(f.launch("/Games/C.vxx"), 0);
    // Leaves a suspension open, which the switch has to drop; the count of 0 below checks that.
    system_suspend(1);
    settings_markDirty();
    system_switchToLauncher();
    EXPECT_FALSE(settings_isDirty()) << "saved before leaving";
    EXPECT_EQ(system_getSuspendCount(), 0);
    // The request is visible at once, but the running game changes only in the next frame, as the
    // checks after it show.
    EXPECT_STREQ(sim_getGamePath(), "/System/Launcher.vxx");
    EXPECT_EQ(f.rt.runFrames(1), 1);
    EXPECT_STREQ(system_getGamePath(), "/System/Launcher.vxx");
    EXPECT_FALSE(system_isIntroAvailable());
    EXPECT_FALSE(system_isCatalogInstalled());
    f.rt.addBundle("/System/Catalog.vxx");
    // The answer follows the disk: the same call said no just before the bundle was added, with no
    // launch in between.
    EXPECT_TRUE(system_isCatalogInstalled());
    EXPECT_TRUE(system_hasCatalogInfo());
}

// Numbers compare by value and not as text: leading zeros don't count, "9" is below "10", and
// "2.10" is above "2.9" because its second part is 10 against 9. A minus sign is honoured, so "-5"
// is above "-10".
TEST(GameLaunch, VersionStringsCompareByValue)
{
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"010", "10", 0}, {"9", "10", -1}, {"-1", "0", -1}, {"-5", "-10", 1}, {"2.10", "2.9", 1},
        {"0", "0", 0},    {"00", "0", 0},  {"100", "99", 1}, {"7", "-7", 1},   {"-3", "-3", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        int r = system_compareVersionStrings(c.a, c.b);
        // Reduces the result to -1, 0 or 1, because only its sign is fixed and not its size.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
        // Swapping the two must turn the sign around and keep equal ones equal, which sorting by
        // this function would need.
        int back = system_compareVersionStrings(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
    }
}

}  // namespace
