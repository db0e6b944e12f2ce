// The launcher library in memory and in its files: states and counters,
// group order and lookups, the scan of a "/Games" tree into groups and
// files, the list and game file formats, the groups file read back (also
// cut off), the legacy migration, the check pass, uuids from files that
// would name other folders, and deletion that touches only bundles.
#include "launcher_test_support.h"

#include "foundation/allocator.h"
#include "system/settings.h"

namespace {

using lt::hostExists;
using lt::readHost;
using lt::writeHost;

// Adds nothing to the base and only names the suite. Tests that want bundles found by the scan lay
// them out on disk before they call load().
class LauncherLibrary : public lt::Library {};

TEST_F(LauncherLibrary, StatesAndCounters)
{
    load();
    LauncherGame* catalog = LauncherGame_new();
    // The path has to be set before the state, because the setter uses it to recognise a system
    // game. It then stores kGameInstalled in place of the new state and leaves the counter alone.
    LauncherGame_setPath(catalog, "/System/Catalog.vxx", -1);
    EXPECT_EQ(LauncherGame_setInstalledState(catalog, kGameInstalledNew, 0), 0) << "system games are never new";
    EXPECT_EQ(catalog->installedState, kGameInstalled);
    EXPECT_EQ(gameList_getWrappedGameCount(), 0);

    LauncherGame* game = LauncherGame_new();
    LauncherGame_setPath(game, "/Games/A.vxx", -1);
    // The counter follows the change of state made through the setter: up by one when the game
    // becomes new, down again when it becomes plainly installed.
    EXPECT_EQ(LauncherGame_setInstalledState(game, kGameInstalledNew, 0), 1);
    EXPECT_EQ(gameList_getWrappedGameCount(), 1);
    LauncherGame_setInstalledState(game, kGameInstalled, 0);
    EXPECT_EQ(gameList_getWrappedGameCount(), 0);

    // Taken as a baseline, so games that load() already counted don't matter. Only the step from 0
    // to a date counts: 100 adds one, and the change from 100 to 200 adds nothing.
    int launched = gameList_getRecentlyPlayedGameCount();
    EXPECT_EQ(LauncherGame_setLastLaunchedDate(game, 0), 0);
    LauncherGame_setLastLaunchedDate(game, 100);
    LauncherGame_setLastLaunchedDate(game, 200);
    EXPECT_EQ(gameList_getRecentlyPlayedGameCount(), launched + 1);

    // Setters report changes; the bundle id compares without case, "0" is the empty build.
    EXPECT_EQ(LauncherGame_setBundleID(game, "com.x.y", -1), 1);
    EXPECT_EQ(LauncherGame_setBundleID(game, "COM.X.Y", -1), 0);
    // A null string of length 0 is stored as "0". The result 0 means no change, so a new record
    // already holds that value.
    EXPECT_EQ(LauncherGame_setBuildNumber(game, nullptr, 0), 0);
    EXPECT_STREQ(game->buildNumberString, "0");
    // Of the 300 characters 127 are kept, so an overlong title is cut and not refused.
    std::string longTitle(300, 't');
    LauncherGame_setTitle(game, longTitle.c_str(), -1);
    EXPECT_EQ(strlen(game->title), 127u);
    // These two were not put into a group, so the test frees them itself.
    LauncherGame_free(catalog);
    LauncherGame_free(game);
}

TEST_F(LauncherLibrary, GroupsKeepKindOrderAndAreFoundByName)
{
    load();
    PointerArray* groups = gameList_getGroups();
    // Writes each group's kind as one digit, so the order of the groups can be checked as a sorted
    // string. This works as long as the kinds stay within 0 to 9.
    auto kinds = [&] {
        std::string k;
        for (uint32_t i = 0; i < groups->count; ++i) k += char('0' + ((GameGroup*)groups->items[i])->kind);
        return k;
    };
    std::string before = kinds();
    ASSERT_TRUE(std::is_sorted(before.begin(), before.end())) << before;
    // With 0 as last argument the group is only looked up, so it must exist after load(). With 1,
    // as for "Beta", a missing group is made and placed among those of its kind.
    GameGroup* testing = gameList_getGroup("Testing", kGroupTesting, 0);
    ASSERT_NE(testing, nullptr);
    gameList_getGroup("Beta", kGroupTesting, 1);
    std::string after = kinds();
    EXPECT_TRUE(std::is_sorted(after.begin(), after.end())) << after;
    // "Games" is a second name for the user group, and the lookup by name ignores case.
    EXPECT_EQ(gameList_getGroup("Games", kGroupUser, 0), gameList_getGroup("User", kGroupUser, 0));
    EXPECT_EQ(gameList_indexOfGroupNamed("games"), gameList_indexOfGroupNamed("User"));
    // Out of kind order, a new group goes first.
    gameList_moveGroup(0, 100);
    gameList_getGroup("Gamma", kGroupTesting, 1);
    EXPECT_STREQ(((GameGroup*)groups->items[0])->name, "Gamma");

    struct Case {
        const char* path;
        const char* name;
        int kind;
    } cases[] = {{"/Games/Seasons/Spring/A.vxx", "Spring", kGroupSeason},
                 {"/Games/Purchased/B.vxx", "Purchased", kGroupPurchased},
                 {"/Games/Testing/C.vxx", "Testing", kGroupTesting},
                 {"/Games/D.vxx", "User", kGroupUser},
                 {"/System/Catalog.vxx", "System", kGroupSystem},
                 {"/Games/Purchased/", "Purchased", kGroupPurchased}};
    for (const Case& c : cases) {
        // Starts at a value that no case expects, so a call that leaves the kind unset is noticed.
        int kind = -1;
        // Returns the name of the group a path belongs to, not a path. Under "/Games" the folder
        // decides, a bundle lying directly there belongs to "User", and a path that ends at the
        // group's folder works as well. The string is the caller's to free with vx_free.
        char* name = LauncherGame_getBundlePath(c.path, &kind);
        ASSERT_NE(name, nullptr) << c.path;
        EXPECT_STREQ(name, c.name) << c.path;
        EXPECT_EQ(kind, c.kind) << c.path;
        vx_free(name);
    }
    // Visibility depends on the group as well as the title: the same record counts as a visible
    // system game in "system", matched without case, but not in "User".
    LauncherGame* settings = LauncherGame_new();
    LauncherGame_setTitle(settings, "Settings", -1);
    EXPECT_EQ(gameList_isVisibleSystemGame("system", settings), 1);
    EXPECT_EQ(gameList_isVisibleSystemGame("User", settings), 0);
    LauncherGame_free(settings);
}

TEST_F(LauncherLibrary, AScanBuildsGroupsAndFiles)
{
    // One bundle for each place the scan has to sort: a season's own folder, Purchased, Testing,
    // and loose in "/Games". The text file must not become a game.
    bundle("/Games/Seasons/Spring/A.vxx");
    bundle("/Games/Purchased/Bought.vxx", "name=Bought Game With A Long Title\nbundleID=com.ormel.bought\nauthor=Ormel\n");
    bundle("/Games/Testing/Beta.vxx");
    bundle("/Games/Sideloaded.vxx");
    lt::writeHost(disk("/Games/NotABundle.txt"), "x");
    load();

    GameGroup* spring = group("Spring", kGroupSeason);
    ASSERT_NE(spring, nullptr);
    ASSERT_EQ(spring->games.count, 1u);
    LauncherGame* a = (LauncherGame*)spring->games.items[0];
    EXPECT_STREQ(a->path, "/Games/Seasons/Spring/A.vxx");
    EXPECT_STREQ(a->title, "A");
    ASSERT_NE(gameAtPath("/Games/Sideloaded.vxx"), nullptr);
    EXPECT_EQ(gameAtPath("/Games/NotABundle.txt"), nullptr);
    ASSERT_NE(gameAtPath("/Games/Test.vxx"), nullptr);
    GameGroup* user = group("User", kGroupUser);
    EXPECT_TRUE(PointerArray_contains(&user->games, gameAtPath("/Games/Sideloaded.vxx")));
    ASSERT_NE(gameAtPath("/System/Launcher.vxx"), nullptr);

    // The files: the groups file lists every group, each list file its games.
    std::string groups = readHost(disk("/System/Data/groups.json"));
    EXPECT_NE(groups.find("\"groupCount\""), std::string::npos);
    EXPECT_NE(groups.find("\"Spring\""), std::string::npos);
    GameGroup* purchased = group("Purchased", kGroupPurchased);
    LauncherGame* bought = gameAtPath("/Games/Purchased/Bought.vxx");
    ASSERT_NE(bought, nullptr);
    std::string list = readHost(groupFolder(purchased) + "gameinfo.txt");
    // The first line is the number of games, followed by uuid, path and title on lines of their
    // own. The title is still "Bought", from the folder name, because the info file hasn't been
    // read yet. This check must therefore stay ahead of the getters below, which load the details.
    EXPECT_EQ(list, std::string("1\n") + bought->uuid + "\n/Games/Purchased/Bought.vxx\nBought\n0\n-1\n1\n0\n");
    EXPECT_TRUE(hostExists(groupFolder(purchased) + "games/" + bought->uuid + ".json"));
    // Details come from the info file; the list keeps only 8 characters of the title.
    EXPECT_STREQ(LauncherGame_getTitle(bought), "Bought Game With A Long Title");
    EXPECT_STREQ(LauncherGame_getBundleID(bought), "com.ormel.bought");
    EXPECT_STREQ(LauncherGame_getStudio(bought), "Ormel");
    // The getters changed the record; these frames let the list file be written again. "Bought
    // Game With A Long Title" is cut there to "Bought G", while the game's own file keeps the full
    // title.
    settle();
    list = readHost(groupFolder(purchased) + "gameinfo.txt");
    EXPECT_NE(list.find("\nBought G\n"), std::string::npos) << list;
    EXPECT_EQ(readHost(groupFolder(purchased) + "games/" + bought->uuid + ".json").find("Long Title") !=
                  std::string::npos,
              true);
    // No temporary file is left behind.
    int temps = 0;
    // Counts regular files only, so a folder in there doesn't fail the check.
    for (auto& e : lt::fs::directory_iterator(disk("/System/tmp"))) temps += e.is_regular_file();
    EXPECT_EQ(temps, 0);
}

TEST_F(LauncherLibrary, TheLibraryReadsBackAfterALaunch)
{
    bundle("/Games/Purchased/Bought.vxx", "name=Bought\n");
    load();
    LauncherGame* bought = gameAtPath("/Games/Purchased/Bought.vxx");
    ASSERT_NE(bought, nullptr);
    // Copied because the record doesn't outlast gameList_clear(). After the reload the uuid is the
    // way back to the game, and the old pointer must not be used.
    std::string uuid = bought->uuid;
    LauncherGame_setDownloadURL(bought, "https://example.invalid/b.zip", -1);
    LauncherGame_setDownloadState(bought, kDownloadRunning, 0);
    LauncherGame_setLastLaunchedDate(bought, 12345);
    // Writes the game's own file, which is read back just below without running a frame. Marking
    // the group as changed is for the list file, which carries the launch date.
    GameGroup_saveInfo(bought, group("Purchased", kGroupPurchased));
    GameGroup_markChanged(group("Purchased", kGroupPurchased), 1);
    std::string file = readHost(groupFolder(group("Purchased", kGroupPurchased)) + "games/" + uuid + ".json");
    EXPECT_NE(file.find("\"downloadState\":1"), std::string::npos) << "a running download is stored as available: " << file;

    gameList_clear();
    load();
    LauncherGame* again = gameList_findGameWithUUID(uuid.c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again->path, "/Games/Purchased/Bought.vxx");
    EXPECT_EQ(again->lastLaunched, 12345u);
    // The path and the launch date are checked before this call because the list alone supplies
    // them. The URL and the download state are checked after it, as they come from the game's own
    // file.
    LauncherGame_loadDetails(again);
    EXPECT_STREQ(again->downloadURL, "https://example.invalid/b.zip");
    EXPECT_EQ(again->downloadState, kDownloadAvailable);
}

TEST_F(LauncherLibrary, ACutGroupsFileIsAcceptedWhenItsGroupsAreAllThere)
{
    // Only the closing brackets are missing: two groups are promised and both have all their
    // fields, so the read succeeds.
    writeHost(disk("/System/Data/groups.json"),
              "{\"groupCount\": 2, \"groups\": [{\"UUID\": \"aaaa\", \"name\": \"Purchased\", \"type\": 1, "
              "\"gameCount\": 0}, {\"UUID\": \"bbbb\", \"name\": \"Mine\", \"type\": 5, \"gameCount\": 0");
    EXPECT_EQ(gameList_readGroups(), 0);
    EXPECT_EQ(gameList_getGroups()->count, 2u);
    gameList_clear();
    // Three groups are promised and the text ends inside the first. The read fails and leaves no
    // group behind, not even the one it had begun.
    writeHost(disk("/System/Data/groups.json"),
              "{\"groupCount\": 3, \"groups\": [{\"UUID\": \"aaaa\", \"name\": \"Purchased\", \"type\": 1");
    EXPECT_EQ(gameList_readGroups(), -1);
    EXPECT_EQ(gameList_getGroups()->count, 0u);
    // Each read starts from an empty library, so the counts and results belong to that file alone.
    gameList_clear();
    writeHost(disk("/System/Data/groups.json"), "{\"groupCount\": 2, \"groups\": [{\"UUID\": 5}, {}]}");
    EXPECT_EQ(gameList_readGroups(), -1) << "a wrong type stops the read";
}

TEST_F(LauncherLibrary, UuidsFromFilesNeverNameOtherFolders)
{
    // A groups file whose uuid climbs out, and a list whose game uuid does.
    writeHost(disk("/System/Data/groups.json"),
              "{\"groupCount\": 1, \"groups\": [{\"UUID\": \"../../../Games\", \"name\": \"Purchased\", \"type\": 1, "
              "\"gameCount\": 1}]}");
    bundle("/Games/Purchased/Keep.vxx");
    load();
    GameGroup* g = group("Purchased", kGroupPurchased);
    ASSERT_NE(g, nullptr);
    // The span of allowed characters must cover the whole uuid, so no dot or slash from the file
    // is left. This matters because the uuid becomes part of a folder name.
    EXPECT_EQ(strspn(g->uuid, "abcdefghijklmnopqrstuvwxyz0123456789"), strlen(g->uuid));
    // Removing the group deletes its own folder only.
    gameList_removeGroup(g);
    settle(3);
    EXPECT_TRUE(hostExists(disk("/Games/Purchased/Keep.vxx/vxxinfo")));
}

TEST_F(LauncherLibrary, ALegacyLibraryIsMigratedOnce)
{
    // The old format keeps groups and games in one file and has no uuids. The migrated game is
    // therefore looked up by its bundle id, and the uuid it was given is noted for the second
    // load.
    writeHost(disk("/System/Data/games.json"),
              "[{\"name\": \"Purchased\", \"type\": 1, \"games\": [{\"title\": \"Old\", \"bundleID\": \"com.o.old\", "
              "\"path\": \"/Games/Purchased/\", \"url\": \"https://example.invalid/old.zip\", \"installed\": 0, "
              "\"lastLaunched\": 77}]}, {\"name\": \"Mine\", \"type\": 5, \"games\": []}]");
    load();
    EXPECT_TRUE(hostExists(disk("/System/Data/groups.json")));
    GameGroup* purchased = group("Purchased", kGroupPurchased);
    ASSERT_NE(purchased, nullptr);
    LauncherGame* old = GameGroup_findGameWithBundleID("com.o.old", purchased);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->lastLaunched, 77u);
    EXPECT_NE(group("Mine", kGroupCustom), nullptr);
    std::string uuid = old->uuid;
    // Next time the groups file is read, not the legacy one.
    writeHost(disk("/System/Data/games.json"), "[]");
    gameList_clear();
    load();
    EXPECT_NE(gameList_findGameWithUUID(uuid.c_str()), nullptr);
}

TEST_F(LauncherLibrary, TheCheckPassKeepsDownloadableGamesAndDropsTheRest)
{
    bundle("/Games/Purchased/Buyable.vxx");
    bundle("/Games/Purchased/Local.vxx");
    bundle("/Games/Purchased/Stay.vxx");
    load();
    LauncherGame* buyable = gameAtPath("/Games/Purchased/Buyable.vxx");
    LauncherGame_setDownloadURL(buyable, "https://example.invalid/buy.zip", -1);
    // Saved before the library is cleared, because the URL must be on disk to be known after the
    // reload. It is the one thing that sets this game apart from Local.
    GameGroup_saveInfo(buyable, group("Purchased", kGroupPurchased));
    std::string buyableUUID = buyable->uuid, localUUID = gameAtPath("/Games/Purchased/Local.vxx")->uuid;
    // Removed behind the launcher's back, so the stored lists still name both bundles when they
    // are loaded again.
    lt::fs::remove_all(disk("/Games/Purchased/Buyable.vxx"));
    lt::fs::remove_all(disk("/Games/Purchased/Local.vxx"));
    gameList_clear();
    load();
    // Gives the check pass its frames. The game with a URL then falls back to its group's folder
    // and is offered for download, the one without disappears, and Stay is left as it was.
    settle(3);
    LauncherGame* b = gameList_findGameWithUUID(buyableUUID.c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->installedState, kGameUninstalled);
    EXPECT_EQ(b->downloadState, kDownloadAvailable);
    EXPECT_STREQ(b->path, "/Games/Purchased/");
    EXPECT_EQ(gameList_findGameWithUUID(localUUID.c_str()), nullptr);
    EXPECT_NE(gameAtPath("/Games/Purchased/Stay.vxx"), nullptr);
}

TEST_F(LauncherLibrary, DeletingTouchesOnlyInstalledBundles)
{
    bundle("/Games/Purchased/Gone.vxx", "bundleID=com.ormel.gone\n");
    bundle("/Games/Purchased/Kept.vxx", "bundleID=com.ormel.kept\n");
    writeHost(rt->dataRoot() + "/com.ormel.gone/save", "s");
    load();
    GameGroup* purchased = group("Purchased", kGroupPurchased);
    LauncherGame* gone = gameAtPath("/Games/Purchased/Gone.vxx");
    // The URL decides what deletion does to the record: with one it stays as a game that can be
    // downloaded again, so gone may still be read after gameList_deleteGame().
    LauncherGame_setDownloadURL(gone, "https://example.invalid/gone.zip", -1);
    LauncherGame_deleteData(gone);
    EXPECT_FALSE(hostExists(rt->dataRoot() + "/com.ormel.gone"));
    gameList_deleteGame(gone);
    EXPECT_FALSE(hostExists(disk("/Games/Purchased/Gone.vxx")));
    EXPECT_EQ(gone->installedState, kGameUninstalled);
    EXPECT_EQ(gone->downloadState, kDownloadAvailable);
    EXPECT_STREQ(gone->path, "/Games/Purchased/");
    // Deleting it again would name the group's folder: refused.
    gameList_deleteGame(gone);
    EXPECT_TRUE(hostExists(disk("/Games/Purchased/Kept.vxx/vxxinfo")));
    // A record whose stored path names a folder is never deleted either.
    LauncherGame* kept = gameAtPath("/Games/Purchased/Kept.vxx");
    // Starts in "/Games" and ends in ".vxx", and it even resolves to the real bundle. It must be
    // refused for its ".." part, so a check of prefix and extension isn't enough.
    LauncherGame_setPath(kept, "/Games/Purchased/..vxx/../Kept.vxx", -1);
    gameList_deleteGame(kept);
    EXPECT_TRUE(hostExists(disk("/Games/Purchased/Kept.vxx/vxxinfo")));
    // A data folder is deleted only for a valid bundle id.
    LauncherGame_setBundleID(kept, "..", -1);
    // Marked as loaded so that reading the details doesn't put the id from the info file back in
    // place of "..".
    kept->loaded = 1;
    LauncherGame_deleteData(kept);
    EXPECT_TRUE(hostExists(rt->dataRoot()));
    // Without a URL the record goes, after the launcher heard of it.
    bundle("/Games/Purchased/Plain.vxx");
    gameList_clear();
    load();
    // Fetched again because clearing the library ended the old groups and records; the earlier
    // pointers, gone and kept included, must not be used from here on.
    purchased = group("Purchased", kGroupPurchased);
    LauncherGame* plain = gameAtPath("/Games/Purchased/Plain.vxx");
    ASSERT_NE(plain, nullptr);
    // Copied before the deletion, since a record without a URL is dropped with its bundle. After
    // that plain serves only as an address to search for and must not be read through.
    std::string uuid = plain->uuid;
    gameList_deleteGame(plain);
    EXPECT_FALSE(hostExists(disk("/Games/Purchased/Plain.vxx")));
    EXPECT_EQ(gameList_findGameWithUUID(uuid.c_str()), nullptr);
    EXPECT_FALSE(PointerArray_contains(&purchased->games, plain));
    // Runs a few more frames with the record gone, so that work left over from the deletion
    // happens within the test.
    settle(2);
}

}  // namespace
