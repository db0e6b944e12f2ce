// The launcher's game library: game records (LauncherGame, fixed-size pool
// blocks) in groups (GameGroup) kept in display order, their files under
// "/System/Data/", the passes that load, scan and save them, downloads and
// installation, and the refresh from the device web service. The library
// has one owner, the game thread: work done elsewhere (unpacking, web
// answers) hands its results over through the deferred-callback queue.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "foundation/HashTable.h"
#include "foundation/PointerArray.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    kGameNotInstalled = 0,
    kGameInstalled = 1,
    kGameInstalledNew = 2,  // never opened: the launcher shows it wrapped
    kGameUninstalled = 3,   // bundle gone, can be downloaded again
};
enum {
    kDownloadNone = 0,
    kDownloadAvailable = 1,
    kDownloadQueued = 2,
    kDownloadRunning = 3,
    kDownloadFailed = 4,
    kDownloadNeedsUpdate = 5,  // the service lists a newer build
};
enum {
    kGroupSeason = 0,
    kGroupPurchased = 1,
    kGroupTesting = 2,
    kGroupUser = 3,
    kGroupSystem = 4,
    kGroupCustom = 5,  // refers to records of other groups, owns none
};
enum { kGameFlagSeen = 1, kGameFlagIncluded = 2 };

typedef struct LauncherGame {
    uint8_t loaded;  // the per-game file was read
    char uuid[32];
    char title[128];
    char bundleID[256];
    char studio[128];
    char path[512];
    char version[32];
    char buildNumberString[64];
    char downloadURL[256];
    int32_t totalDownloadBytes;
    uint8_t installedState;
    uint8_t downloadState;
    int32_t diskSize;        // -1 unknown
    int32_t dataFolderSize;  // -1 unknown
    uint8_t suppressContentWarning;
    uint32_t dateAdded;      // seconds since 2000
    uint32_t lastLaunched;   // seconds since 2000, 0 never
    char* imagePath;         // heap or null
    uint8_t flags;           // kGameFlag*
    uint8_t inUUIDTable;
    uint8_t inPathTable;
    HashTableEntry uuidLink;
    HashTableEntry pathLink;
} LauncherGame;

typedef struct GameGroup {
    char* uuid;
    char* name;
    int32_t kind;
    uint8_t icon;
    PointerArray games;  // LauncherGame*
} GameGroup;

// ---- records (setters: 1 when the record changed) ----
const char* LauncherGame_getUUID(LauncherGame* game);
const char* LauncherGame_getRawTitle(LauncherGame* game);
const char* LauncherGame_getPathIfSet(LauncherGame* game);
int LauncherGame_getInstalledState(LauncherGame* game);
int LauncherGame_getDownloadState(LauncherGame* game);
int LauncherGame_getDiskSize(LauncherGame* game);
uint32_t LauncherGame_getLastLaunchedDate(LauncherGame* game);
int LauncherGame_getIncludedFlag(LauncherGame* game);
const char* LauncherGame_getTitle(LauncherGame* game);
const char* LauncherGame_getBundleID(LauncherGame* game);
const char* LauncherGame_getStudio(LauncherGame* game);
const char* LauncherGame_getVersion(LauncherGame* game);
const char* LauncherGame_getBuildNumber(LauncherGame* game);
const char* LauncherGame_getDownloadURL(LauncherGame* game);
int LauncherGame_getTotalDownloadBytes(LauncherGame* game);
int LauncherGame_getDataFolderSize(LauncherGame* game);
int LauncherGame_getSuppressContentWarning(LauncherGame* game);
const char* LauncherGame_getImagePath(LauncherGame* game);
uint32_t LauncherGame_getDateAdded(LauncherGame* game);

int LauncherGame_setUUID(LauncherGame* game, const char* text, int length);
int LauncherGame_setTitle(LauncherGame* game, const char* text, int length);
int LauncherGame_setBundleID(LauncherGame* game, const char* text, int length);
int LauncherGame_setStudio(LauncherGame* game, const char* text, int length);
int LauncherGame_setPath(LauncherGame* game, const char* text, int length);
int LauncherGame_setVersion(LauncherGame* game, const char* text, int length);
int LauncherGame_setBuildNumber(LauncherGame* game, const char* text, int length);
int LauncherGame_setDownloadURL(LauncherGame* game, const char* text, int length);
int LauncherGame_setTotalDownloadBytes(LauncherGame* game, int value);
int LauncherGame_setDiskSize(LauncherGame* game, int value);
int LauncherGame_setDataFolderSize(LauncherGame* game, int value);
int LauncherGame_setSuppressContentWarning(LauncherGame* game, int flag);
int LauncherGame_touchDateAdded(LauncherGame* game);
int LauncherGame_setLastLaunchedDate(LauncherGame* game, uint32_t date);
int LauncherGame_setImagePath(LauncherGame* game, const char* path);
int LauncherGame_setInstalledState(LauncherGame* game, int state, int notify);
int LauncherGame_setDownloadState(LauncherGame* game, int state, int notify);
void LauncherGame_loadDetails(LauncherGame* game);
// Heap copy of the name of the group a bundle path belongs to, and its kind.
char* LauncherGame_getBundlePath(const char* path, int* outKind);
void LauncherGame_setFolderPath(LauncherGame* game, GameGroup* group);
void LauncherGame_deleteData(LauncherGame* game);

// ---- groups and lookups ----
const char* GameGroup_getUUID(GameGroup* group);
int GameGroup_setName(GameGroup* group, const char* name);
void GameGroup_free(GameGroup* group);
PointerArray* gameList_getGroups(void);
GameGroup* gameList_findGroupNamed(const char* name);
int gameList_indexOfGroupNamed(const char* name);
GameGroup* gameList_getGroup(const char* name, int kind, int create);
GameGroup* gameList_groupOfPath(const char* path);
LauncherGame* gameList_findGameWithUUID(const char* uuid);
LauncherGame* GameGroup_findGameWithBundleID(const char* bundleID, GameGroup* group);
LauncherGame* GameGroup_findGameWithTitle(const char* title, const char* bundleID, GameGroup* group);
int gameList_isVisibleSystemGame(const char* groupName, LauncherGame* game);
void GameGroup_insertGame(LauncherGame* game, GameGroup* group, int index, int save);
void GameGroup_moveGame(int from, int to, GameGroup* group);
void gameList_moveGroup(int from, int to);
void GameGroup_removeGameAt(GameGroup* group, int index);
void gameList_removeGroup(GameGroup* group);
void gameList_deleteGame(LauncherGame* game);
int gameList_getWrappedGameCount(void);
int gameList_getRecentlyPlayedGameCount(void);

// ---- files ----
void GameGroup_saveInfo(LauncherGame* game, GameGroup* group);
void GameGroup_saveList(GameGroup* group);
void gameList_saveGroups(void);
void GameGroup_markChanged(GameGroup* group, int alsoGroups);
void LauncherGame_deleteFile(LauncherGame* game, GameGroup* group);
int gameList_readGroups(void);
int GameGroup_readList(GameGroup* group);
int LauncherGame_readFile(GameGroup* group, LauncherGame* game);

// ---- passes and lifecycle (completions run on the game thread) ----
typedef int (*gameList_Callback)(void* userdata);
int gameList_loadOrCreate(gameList_Callback callback);
int gameList_load(gameList_Callback callback);
int gameList_loadPurchasedOnly(void);
void gameList_scanFolders(gameList_Callback callback);
void gameList_saveAll(gameList_Callback callback);
void gameList_reset(void);
void gameList_clear(void);
void gameList_resetState(void);
// 1 while a load, scan or save pass is running.
int gameList_isBusy(void);

// ---- downloads (game thread unless noted) ----
typedef void (*gameList_UpdateCallback)(int result);
void gameList_checkForUpdates(gameList_UpdateCallback callback, int mode);
void gameList_downloadGame(LauncherGame* game, gameList_UpdateCallback callback, int now);
void gameList_addToDownloadQueue(LauncherGame* game);
void gameList_cancelDownload(LauncherGame* game);
void gameList_cancelDownloads(void);
LauncherGame* gameList_getCurrentDownload(void);
void gameList_getUnzipProgress(int* done, int* total);
void gameList_startNextDownload(void);
void gameDownload_resetState(void);

// Unpacks a zip archive (host paths) into destination (host folder, made
// when missing). Every entry name is checked before anything is written:
// no absolute names, no "..", no backslashes, no links; every output stays
// under destination. topName (256 bytes) gets the first entry's first
// component. progress(total, bytes, userdata) and abort(userdata) answer 1
// to go on. 1 success, 0 failure.
typedef int (*gameDownload_Progress)(int total, int bytes, void* userdata);
typedef int (*gameDownload_Abort)(void* userdata);
int gameDownload_unzip(const char* zipHostPath, const char* destinationHostPath, char* topName,
                       gameDownload_Progress progress, gameDownload_Abort abort, void* userdata);
// 1 when name is one path component that ends in ".vxx" (not "." or "..",
// no "/" or "\\").
int gameDownload_isBundleFolderName(const char* name);

// ---- refresh from the web service ----
typedef struct GameListEntry {
    char* name;
    char* bundleID;
    char* description;
    char* studio;
    char* url;
    int32_t isBeta;
    char* buildNumber;
    char* version;
    int32_t unzippedSize;
    int32_t fileSize;
    int32_t hasNewerBuild;
} GameListEntry;
typedef struct GameList {
    int32_t count;
    GameListEntry* entries;  // room for 40
} GameList;
GameList* kova_parseGameList(const char* text);
void GameList_free(GameList* list);
void gameList_refresh(gameList_UpdateCallback callback);
void gameList_cancelRefresh(void);
void gameList_mergeList(GameList* list, const char* groupName, int kind);

// The device web service's GET as the refresh uses it (the web service
// client's unless a test installs another; null restores it). The callback
// may run on any thread, once, or never when the request is dropped (then
// discard frees userdata); the body lives only during the call.
typedef void (*gameList_WebAnswer)(int status, char* body, size_t length, void* userdata);
typedef void (*gameList_WebDiscard)(void* userdata);
typedef int (*gameList_WebGet)(const char* endpoint, const char* const* queryPairs, gameList_WebAnswer callback,
                               gameList_WebDiscard discard, void* userdata);
void gameList_setWebGet(gameList_WebGet get);
// Every launch: a refresh in progress is forgotten.
void gameList_resetRefresh(void);

// ---- system-app slots of the C-game interface ----
int systemApp_gameListCurrentIndex(const char* uuid);
int systemApp_gameListQuery(const char* title, const char* bundleID, char* outPath, int* outInstalledState,
                            char* outUUID);
char* systemApp_gameListAddGame(const char* title, const char* bundleID, const char* studio, const char* version,
                                const char* buildNumber, const char* downloadURL, int totalBytes, int diskSize);
int systemApp_gameListDownload(const char* uuid, gameList_UpdateCallback callback);
int systemApp_gameListCancel(const char* uuid);
int systemApp_gameListDownloadProgress(const char* uuid, int* bytes, int* total);
int systemApp_gameListInstallProgress(const char* uuid, int* done, int* total);

#ifdef __cplusplus
}
#endif
