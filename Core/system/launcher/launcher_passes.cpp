// The passes over the launcher library: load (groups file, then every
// group's list, 10 per frame), scan of the game folders (20 new records per
// frame) with its check pass (100 units per frame) and commit pass, save of
// everything, the one-time migration of the legacy "games.json", reset and
// clear. Each pass runs one bounded step per frame on the deferred-callback
// queue, so a large library never stalls a frame.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "foundation/allocator.h"
#include "foundation/file.h"
#include "foundation/json.h"
#include "foundation/platform.h"
#include "system/launcher/launcher_internal.h"
#include "system/system.h"
#include "system/system_files.h"

namespace {

GameGroup* groupAt(uint32_t i) { return (GameGroup*)gLauncher.groups.items[i]; }

// Only the seen bit goes: flags 3 (seen and included) becomes 2. gameList_scanFolders calls this
// before a scan and checkStep after it, so that a mark from one scan never vouches for a bundle in
// the next.
void clearSeenFlags(void)
{
    for (uint32_t i = 0; gLauncher.groupsReady && i < gLauncher.groups.count; ++i) {
        GameGroup* g = groupAt(i);
        for (uint32_t j = 0; j < g->games.count; ++j) ((LauncherGame*)g->games.items[j])->flags &= ~kGameFlagSeen;
    }
}

// The table is filled only when it is created; while it exists this returns at once. Code that
// adds a record in the meantime has to enter it itself, as scanStep and migrateMember do. Custom
// groups are skipped because their records are already entered through the groups that own them.
void ensurePathTable(void)
{
    if (gLauncher.pathTableReady) return;
    HashTable_init(&gLauncher.pathTable);
    gLauncher.pathTableReady = true;
    for (uint32_t i = 0; gLauncher.groupsReady && i < gLauncher.groups.count; ++i) {
        GameGroup* g = groupAt(i);
        if (g->kind == kGroupCustom) continue;
        for (uint32_t j = 0; j < g->games.count; ++j) launcher_addToPathTable((LauncherGame*)g->games.items[j]);
    }
}

// Empties the groups array but keeps its storage; callers that want the storage gone call
// PointerArray_deinit afterwards.
void freeAllGroups(void)
{
    if (!gLauncher.groupsReady) return;
    // Custom groups first: they only refer to records the others own.
    for (uint32_t i = 0; i < gLauncher.groups.count; ++i)
        if (groupAt(i)->kind == kGroupCustom) groupAt(i)->games.count = 0;
    while (gLauncher.groups.count > 0) GameGroup_free((GameGroup*)PointerArray_pop(&gLauncher.groups));
}

// ---- load ----

int loadListsStep(void*)
{
    // Groups that own records first, then the custom groups that refer to them.
    int budget = 10;
    // passGroup counts through the groups twice. With 3 groups it runs from 0 to 5: 4 gives round
    // 1 and group index 1. With no groups the condition fails at once, so the division below never
    // sees a zero count.
    while (budget > 0 && gLauncher.passGroup < (int)(2 * gLauncher.groups.count)) {
        int round = gLauncher.passGroup / (int)gLauncher.groups.count;
        GameGroup* g = groupAt((uint32_t)(gLauncher.passGroup % (int)gLauncher.groups.count));
        ++gLauncher.passGroup;
        // Round 0 takes the groups that own records, round 1 the custom ones. A skipped group
        // costs no budget, so the 10 per step are lists really read.
        if ((g->kind == kGroupCustom) != (round == 1)) continue;
        GameGroup_readList(g);
        --budget;
    }
    // A step that returns 1 runs again in a later frame and resumes from the cursors in gLauncher;
    // 0 ends it.
    if (gLauncher.passGroup < (int)(2 * gLauncher.groups.count)) return 1;
    gLauncher.loadWaiting = false;
    gLauncher.passGroup = 0;
    // The continuation is taken out and loadWaiting cleared before the call, because the
    // continuation may start the next pass at once, as scanAfterLoad does, and that pass uses the
    // same cursors.
    gameList_Callback done = gLauncher.loadContinuation;
    gLauncher.loadContinuation = nullptr;
    if (done) done(nullptr);
    return 0;
}

// Reads loadCallback when the load has ended, not when it was queued, so a callback set by
// gameList_loadOrCreate during the load is the one handed to the scan.
int scanAfterLoad(void*)
{
    gameList_scanFolders(gLauncher.loadCallback);
    return 0;
}

// ---- scan ----

void addScanFolder(const char* path, GameGroup* group)
{
    char* copy = vx_strdup(path);
    if (copy == nullptr || group == nullptr) {
        vx_free(copy);
        return;
    }
    // The two arrays run in parallel: entry i of scanGroups receives the bundles found in entry i
    // of scanFolders. The path copy belongs to the list, the group stays owned by the library.
    PointerArray_push(&gLauncher.scanFolders, copy);
    PointerArray_push(&gLauncher.scanGroups, group);
}

// Frees the path copies but not the groups. scanListsReady guards the arrays, so calling this
// without a scan, or twice, does nothing.
void dropScanLists(void)
{
    if (!gLauncher.scanListsReady) return;
    for (uint32_t i = 0; i < gLauncher.scanFolders.count; ++i) vx_free(gLauncher.scanFolders.items[i]);
    PointerArray_deinit(&gLauncher.scanFolders);
    PointerArray_deinit(&gLauncher.scanGroups);
    gLauncher.scanListsReady = false;
}

void closeOpenFolder(void)
{
    if (gLauncher.openFolder == nullptr) return;
    if (const FileBackend* b = vx_fileGetBackend()) b->closedir(gLauncher.openFolder);
    gLauncher.openFolder = nullptr;
}

// Accepts names with at least one character before ".vxx", in either case: "a.vxx" has 5
// characters and passes, ".vxx" has 4 and does not.
bool usableName(const char* name)
{
    size_t n = strlen(name);
    if (n < 5 || strcasecmp(name + n - 4, ".vxx") != 0) return false;
    // One line of the list file each: names with line ends cannot be stored.
    return strpbrk(name, "\r\n") == nullptr;
}

int checkStep(void*);

int scanStep(void*)
{
    // Made by the first step of a scan and kept until the check pass ends. While it exists,
    // gameList_isBusy reports a running pass, and files saved by the scan wait in it for their
    // rename.
    if (gLauncher.delayedCommits == nullptr) {
        gLauncher.delayedCommits = (PointerArray*)vx_calloc(1, sizeof(PointerArray));
        if (gLauncher.delayedCommits) PointerArray_init(gLauncher.delayedCommits, 10);
    }
    const FileBackend* b = vx_fileGetBackend();
    int added = 0;
    SystemAccess scope;
    while (b != nullptr && (uint32_t)gLauncher.passGroup < gLauncher.scanFolders.count) {
        const char* folder = (const char*)gLauncher.scanFolders.items[gLauncher.passGroup];
        GameGroup* group = (GameGroup*)gLauncher.scanGroups.items[gLauncher.passGroup];
        // A folder stays open across frames when a step stops at its limit; the handle is then
        // reused and reading goes on where it stopped. Only a newly opened folder resets
        // folderChanged.
        if (gLauncher.openFolder == nullptr) {
            // Folders open by their name without the trailing "/".
            char name[512];
            snprintf(name, sizeof name, "%s", folder);
            size_t n = strlen(name);
            // The length test keeps a bare "/" intact; "/Games/User/" is opened as "/Games/User".
            if (n > 1 && name[n - 1] == '/') name[n - 1] = '\0';
            gLauncher.openFolder = b->opendir(name);
            gLauncher.folderChanged = false;
            // A folder that cannot be opened is passed over, and its group is not marked as
            // changed.
            if (gLauncher.openFolder == nullptr) {
                ++gLauncher.passGroup;
                continue;
            }
        }
        char name[256];
        FileStat st;
        int r;
        while ((r = b->readdir(gLauncher.openFolder, name, sizeof name, &st, 0)) > 0) {
            if (!st.isdir || !usableName(name)) continue;
            char path[512];
            // A cut-off path would name a different folder, so an entry whose full path does not
            // fit is skipped.
            if (snprintf(path, sizeof path, "%s%s", folder, name) >= (int)sizeof path) continue;
            // Known bundles are only marked as seen. They do not count towards the 20 per step,
            // which limits the costlier work of creating records and writing their files.
            if (LauncherGame* known = launcher_findByPath(path)) {
                known->flags |= kGameFlagSeen;
                continue;
            }
            LauncherGame* g = LauncherGame_new();
            if (g == nullptr) continue;
            // Called for its effect, not its result: the record has its uuid before it is inserted
            // and saved.
            LauncherGame_getUUID(g);
            g->dateAdded = launcher_now();
            LauncherGame_setPath(g, path, -1);
            int n = (int)strlen(name);
            // The title is the name without ".vxx", cut to 8 characters. "chess.vxx" (9) gives
            // "chess"; a 12-character name gives all 8 of its stem; from 13 on, the first 8 are
            // taken.
            if (n < 13) LauncherGame_setTitle(g, name, n - 4);
            else LauncherGame_setTitle(g, name, 8);
            // Index 0 puts new games at the front of the group. The last argument leaves the list
            // file alone; it is marked once for the whole folder when the folder is finished.
            GameGroup_insertGame(g, group, 0, 0);
            // Entered at once, so that the same path met again in this scan finds this record
            // instead of creating a second one.
            launcher_addToPathTable(g);
            g->flags |= kGameFlagSeen;
            GameGroup_saveInfo(g, group);
            gLauncher.folderChanged = true;
            // The record is complete at this point, so stopping here loses nothing. folderChanged
            // lives in gLauncher and still holds when the folder is finished in a later step.
            if (++added >= 20) return 1;
        }
        closeOpenFolder();
        if (gLauncher.folderChanged) GameGroup_markChanged(group, 1);
        gLauncher.folderChanged = false;
        ++gLauncher.passGroup;
    }
    dropScanLists();
    gLauncher.passGroup = 0;
    gLauncher.passGame = 0;
    // The check may start only now, when every listed folder has been gone through: a record
    // without the seen flag then stands for a bundle that was not found.
    launcher_queueStep(checkStep, nullptr);
    return 0;
}

int checkStep(void*)
{
    int units = 0;
    // Each record costs 1 unit and a missing one 5 more, since it may need file access. A step
    // thus handles up to 100 records that are present, or 17 missing ones (16 make 96, the next
    // makes 102).
    while (units < 100 && (uint32_t)gLauncher.passGroup < gLauncher.groups.count) {
        GameGroup* g = groupAt((uint32_t)gLauncher.passGroup);
        if (g->kind == kGroupCustom || (uint32_t)gLauncher.passGame >= g->games.count) {
            ++gLauncher.passGroup;
            gLauncher.passGame = 0;
            continue;
        }
        LauncherGame* game = (LauncherGame*)g->games.items[gLauncher.passGame];
        ++units;
        // Records whose path does not end in a bundle name are left alone: their absence from the
        // scanned folders says nothing about them.
        if ((game->flags & kGameFlagSeen) || !launcher_pathEndsWithVXX(game->path)) {
            ++gLauncher.passGame;
            continue;
        }
        units += 5;
        // The list does not hold the URL: the game's own file does.
        if (!game->loaded) LauncherGame_readFile(g, game);
        // A missing bundle has three outcomes. With an update pending, the record keeps its states
        // and only gets its folder path set. With a download URL it becomes available for
        // download. With neither, there is no way to get it back and the record is removed.
        if (game->downloadState == kDownloadNeedsUpdate) {
            LauncherGame_setFolderPath(game, g);
            ++gLauncher.passGame;
        } else if (game->downloadURL[0] != '\0') {
            int changed = 0;
            LauncherGame_setFolderPath(game, g);
            // For an installed game (1) the download state becomes 1 and the installed state 3;
            // one that was never installed (0) keeps its installed state. "|=" makes both setters
            // run, which "||" would not.
            changed |= LauncherGame_setDownloadState(game, kDownloadAvailable, 1);
            if (game->installedState == kGameInstalled || game->installedState == kGameInstalledNew)
                changed |= LauncherGame_setInstalledState(game, kGameUninstalled, 1);
            // The game's own file is written in any case, because the folder path may have
            // changed; the group's list only when a state did.
            GameGroup_saveInfo(game, g);
            if (changed) GameGroup_saveList(g);
            ++gLauncher.passGame;
        } else {
            uint32_t before = gLauncher.groups.count;
            // passGame is not advanced here: after the removal the next record stands at the same
            // index.
            GameGroup_removeGameAt(g, gLauncher.passGame);
            // The following group has moved into this slot, so passGroup stays and only the game
            // cursor starts again.
            if (gLauncher.groups.count < before) gLauncher.passGame = 0;  // the group went with its last game
        }
    }
    if ((uint32_t)gLauncher.passGroup < gLauncher.groups.count) return 1;
    launcher_dropPathTable();
    // The files written during the scan and the check get their final names together, before
    // groupsLoaded is set and the callback is told that the library is ready.
    launcher_commitDelayed();
    clearSeenFlags();
    gLauncher.passGroup = 0;
    gLauncher.passGame = 0;
    gLauncher.groupsLoaded = true;
    // Cleared before the call: a set scanCallback means a running pass, and the callback may want
    // to start another one.
    gameList_Callback done = gLauncher.scanCallback;
    gLauncher.scanCallback = nullptr;
    if (done) done(nullptr);
    return 0;
}

// ---- save everything ----

int saveGamesStep(void*);

int saveListsStep(void*)
{
    for (int n = 0; n < 10 && (uint32_t)gLauncher.passGroup < gLauncher.groups.count; ++n) {
        GameGroup* g = groupAt((uint32_t)gLauncher.passGroup++);
        // The folders have to exist before the list, and later the game files, can be written into
        // them.
        launcher_makeGroupFolders(g);
        GameGroup_saveList(g);
    }
    if ((uint32_t)gLauncher.passGroup < gLauncher.groups.count) return 1;
    gLauncher.passGroup = 0;
    gLauncher.passGame = 0;
    launcher_queueStep(saveGamesStep, nullptr);
    return 0;
}

int saveGamesStep(void*)
{
    int n = 0;
    while (n < 20 && (uint32_t)gLauncher.passGroup < gLauncher.groups.count) {
        GameGroup* g = groupAt((uint32_t)gLauncher.passGroup);
        // Games of custom groups are skipped: they belong to another group and are saved once,
        // with that one.
        if (g->kind == kGroupCustom || (uint32_t)gLauncher.passGame >= g->games.count) {
            ++gLauncher.passGroup;
            gLauncher.passGame = 0;
            continue;
        }
        GameGroup_saveInfo((LauncherGame*)g->games.items[gLauncher.passGame++], g);
        ++n;
    }
    if ((uint32_t)gLauncher.passGroup < gLauncher.groups.count) return 1;
    gLauncher.passGroup = 0;
    gLauncher.passGame = 0;
    // As in the other passes, the callback is taken out first, so the library no longer counts as
    // saving when it runs.
    gameList_Callback done = gLauncher.saveCallback;
    gLauncher.saveCallback = nullptr;
    if (done) done(nullptr);
    return 0;
}

// ---- migration of the legacy library ----

struct Migration {
    // Name and kind may come after the "games" list in the file. The records therefore wait in
    // games until the group's table ends and both are known.
    char* name = nullptr;
    int kind = kGroupUser;
    PointerArray games;  // records not yet placed
    bool inGroup = false;
    // The record that receives the members being read; null outside a game, which makes
    // migrateMember ignore them.
    LauncherGame* game = nullptr;
};

bool isGroupPath(const char* path)
{
    // Matches a table directly in the root list: "_root[2]" passes, "_root[2].games[5]" does not
    // because of the dot.
    return path && strncmp(path, "_root[", 6) == 0 && strchr(path + 6, '.') == nullptr;
}
bool isGamePath(const char* path)
{
    // Matches exactly one level below a group: "_root[2].games[5]" passes, while a further "." or
    // "[" after the index means something nested inside the game and is refused. The 7 is the
    // length of ".games[".
    const char* dot = path ? strstr(path, ".games[") : nullptr;
    return dot && strncmp(path, "_root[", 6) == 0 && strchr(dot + 7, '.') == nullptr && strchr(dot + 7, '[') == nullptr;
}

void migrateBegin(JSONDecoder* d, const char*, int type)
{
    Migration* m = (Migration*)d->userdata;
    if (type != kJSONTable) return;
    if (isGroupPath(d->path)) {
        // A group starts from defaults, so that a missing "type" makes it a user group and nothing
        // carries over from the group before.
        vx_free(m->name);
        m->name = nullptr;
        m->kind = kGroupUser;
        m->games.count = 0;
        m->inGroup = true;
    } else if (isGamePath(d->path) && m->inGroup) {
        LauncherGame* g = LauncherGame_new();
        if (g == nullptr || !PointerArray_push(&m->games, g)) {
            if (g) BlockPool_release(&gLauncher.pool, g);
            // Setting an error text makes the decoding fail, and migrate then discards the whole
            // result instead of keeping part of a library.
            json_setDecodeResultText(d, "out of memory");
            return;
        }
        m->game = g;
    }
}

void* migrateEnd(JSONDecoder* d, const char*, int type)
{
    Migration* m = (Migration*)d->userdata;
    if (type == kJSONTable && isGroupPath(d->path) && m->inGroup) {
        // Two legacy entries that resolve to the same group are merged: a new group is made only
        // when the lookup, which does not create, finds none.
        GameGroup* g = gameList_getGroup(m->name, m->kind, 0);
        if (g == nullptr && (g = launcher_newGroup(m->name, m->kind)) != nullptr) launcher_insertGroupAfterKind(g);
        for (uint32_t i = 0; i < m->games.count; ++i) {
            LauncherGame* game = (LauncherGame*)m->games.items[i];
            // From the push on the group owns the record; one that cannot be placed goes straight
            // back to the pool.
            if (g == nullptr || !PointerArray_push(&g->games, game)) BlockPool_release(&gLauncher.pool, game);
        }
        m->games.count = 0;
        m->inGroup = false;
        m->game = nullptr;
    }
    return nullptr;
}

void migrateMember(JSONDecoder* d, const char* key, JSONValue v)
{
    Migration* m = (Migration*)d->userdata;
    if (isGroupPath(d->path)) {
        if (strcmp(key, "name") == 0) {
            if (v.type != kJSONString) return json_setDecodeResultText(d, "parse error");
            vx_free(m->name);
            m->name = vx_strdup(v.data.stringval ? v.data.stringval : "");
        } else if (strcmp(key, "type") == 0) {
            if (v.type != kJSONInteger) return json_setDecodeResultText(d, "parse error");
            // Kinds outside 0 to 5 fall back to the user group, 3.
            m->kind = v.data.intval >= kGroupSeason && v.data.intval <= kGroupCustom ? v.data.intval : kGroupUser;
        }
        return;
    }
    if (!isGamePath(d->path) || m->game == nullptr) return;
    LauncherGame* g = m->game;
    const char* s = v.type == kJSONString && v.data.stringval ? v.data.stringval : nullptr;
    // Only meaningful for integers; the type is checked below before n is used.
    int n = v.data.intval;
    struct Text {
        const char* key;
        int (*set)(LauncherGame*, const char*, int);
    } texts[] = {{"title", LauncherGame_setTitle},     {"bundleID", LauncherGame_setBundleID},
                 {"studio", LauncherGame_setStudio},   {"version", LauncherGame_setVersion},
                 {"buildNumberString", LauncherGame_setBuildNumber}, {"url", LauncherGame_setDownloadURL},
                 {"UUID", LauncherGame_setUUID}};
    for (auto& t : texts) {
        if (strcmp(key, t.key) != 0) continue;
        if (v.type != kJSONString) return json_setDecodeResultText(d, "parse error");
        if (t.set == LauncherGame_setUUID) {
            // Only a non-empty uuid of lowercase letters and digits is taken over. Others are
            // ignored without an error, and migrate gives the record a new one at its end.
            bool valid = s && s[0] && strspn(s, "abcdefghijklmnopqrstuvwxyz0123456789") == strlen(s);
            if (valid) LauncherGame_setUUID(g, s, -1);
        } else {
            t.set(g, s ? s : "", -1);
        }
        return;
    }
    if (strcmp(key, "path") == 0) {
        if (v.type != kJSONString) return json_setDecodeResultText(d, "parse error");
        LauncherGame_setPath(g, s ? s : "", -1);
        // The scan that follows the migration looks bundles up by path; without this entry it
        // would add each migrated game a second time.
        launcher_addToPathTable(g);
        return;
    }
    static const char* const kInts[] = {"totalDownloadBytes", "installed", "downloadState", "diskSize",
                                        "suppressContentWarning", "dateAdded", "lastLaunched"};
    // The position in kInts selects the case below, so the array, the limit 7 and the cases have
    // to change together.
    for (int i = 0; i < 7; ++i) {
        if (strcmp(key, kInts[i]) != 0) continue;
        if (v.type != kJSONInteger) return json_setDecodeResultText(d, "parse error");
        switch (i) {
        case 0: g->totalDownloadBytes = n; break;
        case 1:
            if (n >= 0 && n <= 3) LauncherGame_setInstalledState(g, n, 0);
            break;
        case 2:
            // No transfer goes on after a migration: queued (2) and running (3) are stored as
            // available (1).
            if (n == kDownloadQueued || n == kDownloadRunning) n = kDownloadAvailable;
            if (n >= 0 && n <= 5) g->downloadState = (uint8_t)n;
            break;
        case 3: g->diskSize = n; break;
        case 4: g->suppressContentWarning = (uint8_t)n; break;
        case 5: g->dateAdded = (uint32_t)n; break;
        case 6:
            g->lastLaunched = (uint32_t)n;
            // migrate sets this counter to zero beforehand, so it ends up counting the records
            // with a launch date.
            if (n != 0) ++gLauncher.launchedCount;
            break;
        }
        return;
    }
}

void quietError(JSONDecoder*, const char*, int) {}

// Rebuilds the library from the legacy file in one call, not in steps. It writes only the groups
// file itself; the lists and the game files follow in the save pass that gameList_loadOrCreate
// starts afterwards.
void migrate(void)
{
    freeAllGroups();
    PointerArray_deinit(&gLauncher.groups);
    PointerArray_init(&gLauncher.groups, 8);
    gLauncher.wrappedCount = 0;
    gLauncher.launchedCount = 0;
    gLauncher.passGroup = 0;
    gLauncher.passGame = 0;
    int length = 0;
    // At most 64 MiB (67108864 bytes) are read. A null result leaves ok false and is treated like
    // a file that does not parse.
    char* text = launcher_readFile("/System/Data/games.json", 64 << 20, &length);
    Migration m;
    PointerArray_init(&m.games, 8);
    bool ok = false;
    if (text != nullptr) {
        JSONDecoder d;
        memset(&d, 0, sizeof d);
        d.onError = quietError;
        d.onBeginList = migrateBegin;
        d.onEndList = migrateEnd;
        d.onMember = migrateMember;
        d.userdata = &m;
        JSONValue v;
        ok = json_decodeString(&d, text, &v) != 0;
        if (ok && v.type == kJSONString) vx_free(v.data.stringval);
        vx_free(text);
    }
    // Records are left here only when decoding stopped inside a group, before migrateEnd could
    // place them.
    for (uint32_t i = 0; i < m.games.count; ++i) BlockPool_release(&gLauncher.pool, m.games.items[i]);
    PointerArray_deinit(&m.games);
    vx_free(m.name);
    if (!ok) {
        SystemAccess scope;
        // Deleting an unreadable file keeps the next start from trying it again. The library is
        // then empty and the scan fills it. After a success the file stays; the new groups file is
        // what prevents a second migration.
        vx_fileDelete("/System/Data/games.json", kFileDeleteRaw);
        launcher_dropPathTable();
        freeAllGroups();
        gLauncher.launchedCount = 0;
        gLauncher.wrappedCount = 0;
        // The scan after the save still needs a path table, now an empty one.
        if (!gLauncher.pathTableReady) ensurePathTable();
    }
    // Records without a uuid get one; the counter of wrapped games follows the states.
    for (uint32_t i = 0; i < gLauncher.groups.count; ++i) {
        GameGroup* g = groupAt(i);
        for (uint32_t j = 0; j < g->games.count; ++j) LauncherGame_getUUID((LauncherGame*)g->games.items[j]);
    }
    {
        SystemAccess scope;
        vx_fileDelete("/System/Data/groups.json", kFileDeleteRaw);
        // Group folders left from before are removed, so that no old list or game file mixes with
        // the migrated ones.
        launcher_deleteTree("/System/Data/groups/");
        vx_fileMkdirRaw("/System/Data/groups/");
    }
    gameList_saveGroups();
}

int scanAfterSave(void*)
{
    gameList_scanFolders(gLauncher.loadCallback);
    return 0;
}

// Forgets everything without freeing; steps queued before stop when they run.
void forgetState(void)
{
    // The generation is the one value that survives the zeroing, raised by one. Were it zeroed
    // too, a step queued earlier could match the new state and run on it.
    uint32_t generation = gLauncher.passGeneration + 1;
    // Zeroing also clears the "ready" flags, so the pool, groups and tables are set up again on
    // next use. Whoever wants the memory freed and the open folder closed has to do that first, as
    // gameList_clear does.
    memset((void*)&gLauncher, 0, sizeof gLauncher);
    gLauncher.passGeneration = generation;
    gameList_resetRefresh();
    gUnzipDone = 0;
    gUnzipTotal = 0;
}

int refreshFinishedAfterReset(void*)
{
    launcher_sendCodeEvent("gameListRefreshFinished", 0);
    return 0;
}

}  // namespace

extern "C" {

int gameList_isBusy(void)
{
    // A set callback doubles as the sign of a running scan or save. That is why
    // gameList_scanFolders and gameList_saveAll put in an empty function when they are given null.
    return gLauncher.loadWaiting || gLauncher.scanCallback != nullptr || gLauncher.delayedCommits != nullptr ||
           gLauncher.scanListsReady || gLauncher.saveCallback != nullptr;
}

int gameList_loadOrCreate(gameList_Callback callback)
{
    launcher_ensurePool();
    launcher_ensureGroups();
    // With a library that is loaded and idle, the callback runs inside this call and its result is
    // returned.
    if (gLauncher.groupsLoaded && !gameList_isBusy()) return callback ? callback(nullptr) : 0;
    gLauncher.loadCallback = callback;
    if (gameList_isBusy()) return 0;  // the running pass ends with the new callback
    if (!gLauncher.groupsLoaded && gLauncher.groups.count > 0) {
        // Only part of the library was read (the system-app slots): start over.
        launcher_dropPathTable();
        // The table entries are part of the records themselves, so both tables have to go before
        // the records are freed.
        launcher_dropUUIDTable();
        freeAllGroups();
    }
    ensurePathTable();
    // The groups file has priority. Migration runs only when it is missing and the legacy file
    // exists; with neither, the load finds nothing and the scan builds the library.
    if (launcher_exists("/System/Data/groups.json") || !launcher_exists("/System/Data/games.json")) {
        gameList_load(scanAfterLoad);
        return 0;
    }
    migrate();
    gameList_saveAll(scanAfterSave);
    return 0;
}

// Returns 1 when groups are already there, -1 when the groups file could not be read and 0
// otherwise. In the early exits below the callback runs before the return, also after a failure,
// so a scan chained to it still takes place.
int gameList_load(gameList_Callback callback)
{
    if (gLauncher.loadWaiting) return 0;
    launcher_ensureGroups();
    if (gLauncher.groups.count > 0) {
        if (callback) callback(nullptr);
        return 1;
    }
    if (gameList_readGroups() != 0) {
        if (callback) callback(nullptr);
        return -1;
    }
    if (gLauncher.groups.count == 0) {
        if (callback) callback(nullptr);
        return 0;
    }
    gLauncher.loadWaiting = true;
    gLauncher.loadContinuation = callback;
    gLauncher.passGroup = 0;
    launcher_queueStep(loadListsStep, nullptr);
    return 0;
}

// Reads all groups but the games of the first purchased one only, without a pass. It refuses to
// work on a library that already has groups.
int gameList_loadPurchasedOnly(void)
{
    launcher_ensurePool();
    launcher_ensureGroups();
    if (gLauncher.groups.count > 0) return -1;
    if (gameList_readGroups() != 0) return -1;
    for (uint32_t i = 0; i < gLauncher.groups.count; ++i)
        if (groupAt(i)->kind == kGroupPurchased) return GameGroup_readList(groupAt(i));
    return -1;
}

void gameList_scanFolders(gameList_Callback callback)
{
    launcher_ensurePool();
    launcher_ensureGroups();
    ensurePathTable();
    gLauncher.scanCallback = callback ? callback : nullptr;
    dropScanLists();
    PointerArray_init(&gLauncher.scanFolders, 8);
    PointerArray_init(&gLauncher.scanGroups, 8);
    gLauncher.scanListsReady = true;
    if (const FileBackend* b = vx_fileGetBackend()) {
        SystemAccess scope;
        if (void* dir = b->opendir("/Games/Seasons")) {
            char name[256];
            FileStat st;
            while (b->readdir(dir, name, sizeof name, &st, 0) > 0) {
                // The folder name becomes the group name, so names with line ends are left out.
                if (!st.isdir || strpbrk(name, "\r\n")) continue;
                char path[512];
                // The trailing "/" is required: scanStep puts the bundle name directly behind the
                // folder.
                snprintf(path, sizeof path, "/Games/Seasons/%s/", name);
                addScanFolder(path, gameList_getGroup(name, kGroupSeason, 1));
            }
            b->closedir(dir);
        }
    }
    addScanFolder("/Games/Purchased/", gameList_getGroup("Purchased", kGroupPurchased, 1));
    addScanFolder("/Games/Testing/", gameList_getGroup("Testing", kGroupTesting, 1));
    addScanFolder("/Games/User/", gameList_getGroup("User", kGroupUser, 1));
    // Bundles lying directly in "/Games/" join the user group. Subfolders such as "User" are not
    // taken for games here, as they lack the ".vxx" ending.
    addScanFolder("/Games/", gameList_getGroup("User", kGroupUser, 1));
    addScanFolder("/System/", gameList_getGroup("System", kGroupSystem, 1));
    clearSeenFlags();
    gLauncher.passGroup = 0;
    gLauncher.passGame = 0;
    // Without a callback the scan would not be recognisable as running by scanCallback.
    if (gLauncher.scanCallback == nullptr) gLauncher.scanCallback = [](void*) -> int { return 0; };
    launcher_queueStep(scanStep, nullptr);
}

void gameList_saveAll(gameList_Callback callback)
{
    launcher_ensureGroups();
    gLauncher.saveCallback = callback ? callback : [](void*) -> int { return 0; };
    gLauncher.passGroup = 0;
    gLauncher.passGame = 0;
    launcher_queueStep(saveListsStep, nullptr);
}

void gameList_reset(void)
{
    {
        SystemAccess scope;
        vx_fileDelete("/System/Data/groups.json", kFileDeleteRaw);
        launcher_deleteTree("/System/Data/groups/");
        // The legacy file goes too, or the load below would migrate the old library back in.
        vx_fileDelete("/System/Data/games.json", kFileDeleteRaw);
    }
    // Has to come before the load: with groupsLoaded still set, gameList_loadOrCreate would answer
    // at once with the old records.
    gameList_clear();
    gameList_loadOrCreate(refreshFinishedAfterReset);
}

// The order matters: the folder handle and the tables go first, then the groups with their
// records, and the pool that holds the records last. Only then may forgetState wipe the pointers.
void gameList_clear(void)
{
    closeOpenFolder();
    launcher_dropPathTable();
    launcher_dropUUIDTable();
    freeAllGroups();
    if (gLauncher.groupsReady) PointerArray_deinit(&gLauncher.groups);
    dropScanLists();
    launcher_discardDelayed();
    if (gLauncher.poolReady) BlockPool_deinit(&gLauncher.pool);
    forgetState();
}

void gameList_resetState(void)
{
    // The deferred-callback queue was torn down: what waited in it never runs.
    launcher_dropPosted(vx_getHeapSize() <= 0);
    // Unlike gameList_clear, this neither closes nor frees what gLauncher refers to.
    forgetState();
}

}  // extern "C"
