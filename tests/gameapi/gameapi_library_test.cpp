// The system-game table's launcher library entries, called through the
// record by a game from "/System/": adding a game to the "Purchased" group
// (once per title and bundle id), finding it, marking it launched, starting
// its download, and the failures for uuids the library does not know.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "foundation/allocator.h"
#include "gameapi_test_support.h"
#include "harness/runtime_harness.h"
#include "sim/sim.h"
#include "system/launcher/launcher_library.h"

namespace {

int downloadsDone = 0;
int lastResult = -99;

TEST(GameApiLibrary, ASystemGameAddsFindsLaunchesAndDownloadsPurchasedGames)
{
    vxh::Runtime rt({.loadGame = false});
    ASSERT_EQ(sim_loadGame(rt.addBundle("/System/Store.vxx").c_str()), 0);
    const VXApiSystemApp* app = vx_getGameAPI()->systemApp;
    ASSERT_NE(app, nullptr);

    char* uuid = app->gameListAddGame("Quest", "com.ormel.quest", "Ormel", "1.0", "7",
                                      "https://dl.invalid/quest.zip", 900, 3000);
    ASSERT_NE(uuid, nullptr);
    EXPECT_EQ(strlen(uuid), 31u);
    char* again = app->gameListAddGame("Quest", "com.ormel.quest", "x", "x", "x", "https://x.invalid/", 1, 1);
    EXPECT_STREQ(again, uuid) << "the same title and bundle id name the same game";
    vx_free(again);

    char path[512], found[32];
    int state = -1;
    memset(found, 'x', sizeof found);
    ASSERT_EQ(app->gameListQuery("Quest", "com.ormel.quest", path, &state, found), 0);
    EXPECT_STREQ(path, "/Games/Purchased/");
    EXPECT_EQ(state, kGameNotInstalled);
    EXPECT_STREQ(found, uuid) << "copied with its terminator";
    LauncherGame* game = gameList_findGameWithUUID(uuid);
    ASSERT_NE(game, nullptr);
    EXPECT_STREQ(game->downloadURL, "https://dl.invalid/quest.zip");
    EXPECT_EQ(game->diskSize, 3000);
    state = -1;
    EXPECT_EQ(app->gameListQuery("Other", "com.ormel.quest", path, &state, found), -1);
    EXPECT_EQ(state, 0);

    EXPECT_EQ(app->gameListMarkLaunched(uuid), 0);
    EXPECT_NE(game->lastLaunched, 0u);

    // Unknown games are refused; the progress of a game that is not downloading is zero.
    const char* unknown = "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz";
    EXPECT_EQ(app->gameListMarkLaunched(unknown), -1);
    EXPECT_EQ(app->gameListDownload(unknown, nullptr), -1);
    EXPECT_EQ(app->gameListCancel(unknown), -1);
    int bytes = 5, total = 5;
    EXPECT_EQ(app->gameListDownloadProgress(uuid, &bytes, &total), -1);
    EXPECT_EQ(bytes + total, 0);
    bytes = total = 5;
    EXPECT_EQ(app->gameListInstallProgress(uuid, &bytes, &total), -1);
    EXPECT_EQ(bytes + total, 0);

    // Without a network the transfer cannot start: the download fails and
    // the game's callback hears that the downloads are over.
    downloadsDone = 0;
    EXPECT_EQ(app->gameListDownload(uuid, [](int result) {
        ++downloadsDone;
        lastResult = result;
    }),
              0);
    for (int i = 0; i < 50 && downloadsDone == 0; ++i) rt.runFrames(1);
    EXPECT_EQ(downloadsDone, 1);
    EXPECT_EQ(lastResult, 0);
    EXPECT_EQ(game->downloadState, kDownloadFailed);
    EXPECT_EQ(app->gameListCancel(uuid), 0);
    vx_free(uuid);
}

}  // namespace
