// The launcher library's slots for system apps written in C: the
// "Purchased" group's games by uuid or title, adding one, downloading it and
// reading the progress. Each loads the "Purchased" list first when no group
// is loaded. Game thread only.
#include <stdio.h>
#include <string.h>

#include "foundation/allocator.h"
#include "system/launcher/launcher_download.h"
#include "system/launcher/launcher_internal.h"

namespace {

// Lets C code manage purchased games through uuid strings, result codes and caller-supplied
// buffers instead of launcher records. Adding a game hands back the uuid that the download, cancel
// and progress calls take as their handle. This helper sets up the pool and groups before counting
// them; its lookup passes 0 last and may yield null, in which case adding a game asks again with
// 1.
GameGroup* purchased(void)
{
    launcher_ensurePool();
    launcher_ensureGroups();
    if (gLauncher.groups.count == 0) gameList_loadPurchasedOnly();
    return gameList_getGroup("Purchased", kGroupPurchased, 0);
}

bool isRunning(LauncherGame* g)
{
    // The null test comes first: with no current download, a null game could match a null current
    // one and be dereferenced.
    return g != nullptr && gameList_getCurrentDownload() == g && g->downloadState == kDownloadRunning;
}

}  // namespace

extern "C" {

int systemApp_gameListCurrentIndex(const char* uuid)
{
    // Fetched before the uuid search, because this call may load the games to be searched.
    GameGroup* group = purchased();
    LauncherGame* g = uuid ? gameList_findGameWithUUID(uuid) : nullptr;
    if (group == nullptr || g == nullptr) return -1;
    // If the date is refused, nothing is saved.
    if (!LauncherGame_setLastLaunchedDate(g, launcher_now())) return -1;
    GameGroup_saveInfo(g, group);
    GameGroup_saveList(group);
    return 0;
}

int systemApp_gameListQuery(const char* title, const char* bundleID, char* outPath, int* outInstalledState,
                            char* outUUID)
{
    GameGroup* group = purchased();
    LauncherGame* g = group ? GameGroup_findGameWithTitle(title, bundleID, group) : nullptr;
    if (g == nullptr) {
        // On a miss the path and uuid buffers stay untouched.
        if (outInstalledState) *outInstalledState = 0;
        return -1;
    }
    // No buffer sizes are passed: outPath needs room for the whole path and its terminator,
    // outUUID for 32 bytes.
    if (outPath) memcpy(outPath, g->path, strlen(g->path) + 1);
    if (outInstalledState) *outInstalledState = g->installedState;
    if (outUUID) memcpy(outUUID, LauncherGame_getUUID(g), 32);
    return 0;
}

char* systemApp_gameListAddGame(const char* title, const char* bundleID, const char* studio, const char* version,
                                const char* buildNumber, const char* downloadURL, int totalBytes, int diskSize)
{
    GameGroup* group = purchased();
    if (group == nullptr) group = gameList_getGroup("Purchased", kGroupPurchased, 1);
    if (group == nullptr) return nullptr;
    LauncherGame* g = GameGroup_findGameWithTitle(title, bundleID, group);
    // A game already in the group is kept as it stands; the new version, URL and sizes are
    // ignored.
    if (g == nullptr) {
        g = LauncherGame_new();
        if (g == nullptr) return nullptr;
        LauncherGame_getUUID(g);
        LauncherGame_setPath(g, "/Games/Purchased/", -1);
        g->installedState = kGameNotInstalled;
        LauncherGame_touchDateAdded(g);
        LauncherGame_setTitle(g, title, -1);
        LauncherGame_setBundleID(g, bundleID, -1);
        LauncherGame_setStudio(g, studio, -1);
        LauncherGame_setVersion(g, version, -1);
        LauncherGame_setBuildNumber(g, buildNumber, -1);
        LauncherGame_setDownloadURL(g, downloadURL, -1);
        g->totalDownloadBytes = totalBytes;
        g->diskSize = diskSize;
        g->loaded = 1;
        GameGroup_insertGame(g, group, 0, 0);
        GameGroup_saveInfo(g, group);
        GameGroup_markChanged(group, 1);
    }
    // The caller gets its own heap copy, whether the game was found or created.
    return vx_strdup(LauncherGame_getUUID(g));
}

int systemApp_gameListDownload(const char* uuid, gameList_UpdateCallback callback)
{
    // Called only for its loading; a null group is caught by the failed lookup.
    purchased();
    LauncherGame* g = uuid ? gameList_findGameWithUUID(uuid) : nullptr;
    if (g == nullptr) return -1;
    gameList_downloadGame(g, callback, 1);
    return 0;
}

int systemApp_gameListCancel(const char* uuid)
{
    LauncherGame* g = uuid ? gameList_findGameWithUUID(uuid) : nullptr;
    if (g == nullptr) return -1;
    gameList_cancelDownload(g);
    return 0;
}

int systemApp_gameListDownloadProgress(const char* uuid, int* bytes, int* total)
{
    // Zeroed first, so a game that isn't the running download reads 0 of 0 along with -1.
    if (bytes) *bytes = 0;
    if (total) *total = 0;
    LauncherGame* g = uuid ? gameList_findGameWithUUID(uuid) : nullptr;
    if (!isRunning(g)) return -1;
    return gameDownload_getTransferProgress(bytes, total);
}

int systemApp_gameListInstallProgress(const char* uuid, int* done, int* total)
{
    if (done) *done = 0;
    if (total) *total = 0;
    LauncherGame* g = uuid ? gameList_findGameWithUUID(uuid) : nullptr;
    // The unzip counters take no game argument, so this check keeps one game from showing
    // another's figures.
    if (!isRunning(g)) return -1;
    gameList_getUnzipProgress(done, total);
    return 0;
}

}  // extern "C"
