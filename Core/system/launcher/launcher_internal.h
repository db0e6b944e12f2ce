// State and helpers shared by the launcher library's files (records,
// groups, files, passes, downloads, refresh, events). Game thread only,
// except the atomics of the install progress.
#pragma once
#include <atomic>
#include <stdint.h>

#include "foundation/BlockPool.h"
#include "foundation/file_backend.h"
#include "system/launcher/launcher_library.h"

struct lua_State;

struct LauncherState {
    BlockPool pool;
    bool poolReady;
    PointerArray groups;
    bool groupsReady;   // the groups array has storage
    bool groupsLoaded;  // the groups file or a scan filled it
    HashTable uuidTable;
    bool uuidTableReady;
    HashTable pathTable;
    bool pathTableReady;
    int wrappedCount;
    int launchedCount;

    LauncherGame* currentDownload;
    GameGroup* currentDownloadGroup;
    LauncherGame* lastFinished;
    gameList_UpdateCallback updateCallback;
    bool stopDownloads;

    gameList_Callback loadCallback;      // of gameList_loadOrCreate
    gameList_Callback loadContinuation;  // of gameList_load
    gameList_Callback scanCallback;
    gameList_Callback saveCallback;
    gameList_UpdateCallback refreshCallback;
    bool refreshCancelled;
    bool loadWaiting;

    // Files written during a scan are renamed into place at its end.
    PointerArray* delayedCommits;
    // Pass cursors.
    int passGroup, passGame;
    PointerArray scanFolders;  // heap device paths
    PointerArray scanGroups;   // GameGroup* of each folder
    bool scanListsReady;
    void* openFolder;
    bool folderChanged;
    uint32_t passGeneration;   // bumped by clear/reset: queued steps of old passes stop
};
extern LauncherState gLauncher;

// The install progress, written by the unpacking thread.
extern std::atomic<int> gUnzipDone, gUnzipTotal;

extern "C" {

// ---- records ----
LauncherGame* LauncherGame_new(void);  // from the pool, initialised
void LauncherGame_free(LauncherGame* game);
void launcher_ensurePool(void);
void launcher_ensureGroups(void);
uint64_t launcher_hashText(const char* text, int length);
void launcher_addToUUIDTable(LauncherGame* game);
void launcher_removeFromTables(LauncherGame* game);
void launcher_addToPathTable(LauncherGame* game);
LauncherGame* launcher_findByPath(const char* path);
void launcher_dropPathTable(void);
void launcher_dropUUIDTable(void);
// Re-reads "<path>/vxxinfo" into the record: 1 when it changed.
int launcher_readInfoFile(LauncherGame* game);
int launcher_pathEndsWithVXX(const char* path);
int launcher_hasPrefixIgnoreCase(const char* text, const char* prefix);
uint32_t launcher_now(void);
void launcher_makeUUID(char out[32]);
GameGroup* launcher_groupOfRecord(LauncherGame* game);
GameGroup* launcher_newGroup(const char* name, int kind);
void launcher_insertGroupAfterKind(GameGroup* group);
// Deletes a device folder with its content (raw).
int launcher_deleteTree(const char* devicePath);

// ---- files (device paths, the runtime's own access: no sandbox) ----
int launcher_stat(const char* path, FileStat* st);
int launcher_exists(const char* path);
uint32_t launcher_modificationTime(const char* path);
// The whole file, NUL-terminated (vx_free), at most maxBytes; null when missing.
char* launcher_readFile(const char* path, int maxBytes, int* outLength);
// Writes data into a fresh temporary file and renames it over path (now,
// or at the end of a running scan). 1 when written (and, now, renamed).
int launcher_writeFile(const char* path, const char* data, int length, const char* what, const char* tag);
void launcher_commitDelayed(void);
void launcher_discardDelayed(void);  // temporary files deleted, nothing renamed
void launcher_makeGroupFolders(GameGroup* group);

// ---- events (queued to the next frame; none while the device is locked) ----
void launcher_sendGameEvent(const char* name, LauncherGame* game);
void launcher_sendEvent(const char* name);
void launcher_sendCodeEvent(const char* name, int code);
void launcher_sendDownloadFinished(LauncherGame* game, int code, const char* message);
void launcher_sendGroupWillBeDeleted(const char* name);
void launcher_sendGroupWillBeDeletedNow(const char* name);
void launcher_sendGameWillBeDeleted(LauncherGame* game, const char* groupName);

// Pushes a vantorix.system.game object for the record (nil for null).
void lua_pushLauncherGame(struct lua_State* L, LauncherGame* game);

// Runs fn on the game loop in a later frame; the step belongs to the
// current generation of the library and is dropped after a clear.
void launcher_queueStep(int (*fn)(void* userdata), void* userdata);
// Entries for the deferred-callback queue: allocated with newPosted,
// queued with post (which keeps them on a list until their run), freed by
// their run with freePosted. dropPosted frees (or, after the game heap was
// emptied, forgets) every entry of a queue that was torn down.
void* launcher_newPosted(size_t size);
int launcher_post(int (*fn)(void* entry), void* entry);
void launcher_freePosted(void* entry);
void launcher_dropPosted(int freeThem);

}  // extern "C"
