// Launcher groups: creation in kind order, lookups by name, path, uuid,
// bundle id and title, moves and removals of games and groups, and the
// deletion of a game's bundle or data. Deletion touches only what the
// record names safely: an installed ".vxx" bundle below "/Games/" or
// "/System/", and a data folder of a valid bundle id.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "foundation/allocator.h"
#include "foundation/file.h"
#include "foundation/platform.h"
#include "system/launcher/launcher_internal.h"
#include "system/settings.h"
#include "system/system.h"

extern "C" void vx_deleteKOVAScores(const char* bundleID);

namespace {

// Games lying directly in the "Games" folder belong to the group "User", so that name is
// translated before comparing. Only the searched name is translated, not the group's own. Null
// matches nothing, not even another null.
bool nameMatches(const char* groupName, const char* name)
{
    if (groupName == nullptr || name == nullptr) return false;
    if (strcasecmp(name, "Games") == 0) name = "User";
    return strcasecmp(groupName, name) == 0;
}

// Does no bounds check; i must be below groups.count.
GameGroup* groupAt(uint32_t i) { return (GameGroup*)gLauncher.groups.items[i]; }

// Equal neighbours count as ordered, and a list of none or one passes. gameList_moveGroup can
// break this order, so gameList_getGroup asks before relying on it.
bool orderedByKind(void)
{
    for (uint32_t i = 1; i < gLauncher.groups.count; ++i)
        if (groupAt(i - 1)->kind > groupAt(i)->kind) return false;
    return true;
}

// A deletable bundle: an absolute device path below "/Games/" or "/System/"
// whose last component ends in ".vxx", with no "." or ".." component.
bool isBundlePath(const char* path)
{
    if (path == nullptr || !launcher_pathEndsWithVXX(path)) return false;
    if (strncmp(path, "/Games/", 7) != 0 && strncmp(path, "/System/", 8) != 0) return false;
    // Walks the components between slashes: "/Games/User/a.vxx" yields lengths 5, 4 and 5 and
    // passes, while "/Games/../a.vxx" stops at the second. A doubled slash gives n = 0 and is
    // refused as well.
    const char* p = path + 1;
    while (*p) {
        const char* slash = strchr(p, '/');
        size_t n = slash ? (size_t)(slash - p) : strlen(p);
        if (n == 0 || (n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return false;
        // Where a file system takes the backslash as a separator, it could hide a ".." from the
        // split at "/".
        if (memchr(p, '\\', n) != nullptr) return false;
        if (slash == nullptr) break;
        p = slash + 1;
    }
    const char* last = strrchr(path, '/');
    return last && gameDownload_isBundleFolderName(last + 1);
}

// A group taken out of the library whose records are gone already.
void freeGroupShell(GameGroup* g)
{
    PointerArray_deinit(&g->games);
    vx_free(g->uuid);
    vx_free(g->name);
    vx_free(g);
}

// Work for a later frame, owned by the step until runRemoval frees it. The group pointer is
// followed only when freeGroup is set; otherwise the group stayed in the library and may be gone
// by then, which is why its name is carried as a copy.
struct RemovalStep {
    LauncherGame* game;
    GameGroup* group;  // freed after the events when flagged
    bool freeGroup;
    char* groupName;
    uint32_t generation;
};

int runRemoval(void* userdata)
{
    RemovalStep* s = (RemovalStep*)userdata;
    // An equal generation means the records still exist. The events go out before the memory they
    // speak of is freed, and the game goes before its group. After a clearing, s->game must not be
    // touched.
    if (s->generation == gLauncher.passGeneration) {
        if (s->groupName != nullptr) launcher_sendGameWillBeDeleted(s->game, s->groupName);
        LauncherGame_free(s->game);
        if (s->freeGroup) {
            launcher_sendGroupWillBeDeletedNow(s->group->name);
            GameGroup_free(s->group);
        }
    } else if (s->freeGroup) {
        freeGroupShell(s->group);  // the library was cleared: its records went with the pool
    }
    vx_free(s->groupName);
    launcher_freePosted(s);
    return 0;
}

}  // namespace

extern "C" {

const char* GameGroup_getUUID(GameGroup* group) { return group ? group->uuid : nullptr; }

int GameGroup_setName(GameGroup* group, const char* name)
{
    if (group == nullptr || name == nullptr) return 0;
    // Case counts here, so a change from "puzzles" to "Puzzles" is a rename although lookups treat
    // both alike. Saving is left to the caller.
    if (group->name != nullptr && strcmp(group->name, name) == 0) return 0;
    char* copy = vx_strdup(name);
    if (copy == nullptr) return 0;
    vx_free(group->name);
    group->name = copy;
    return 1;
}

void GameGroup_free(GameGroup* group)
{
    if (group == nullptr) return;
    // A custom group only refers to records that other groups own, so freeing them here would
    // leave those groups with dead pointers. The group itself must already be out of
    // gLauncher.groups.
    if (group->kind != kGroupCustom)
        for (uint32_t i = 0; i < group->games.count; ++i) LauncherGame_free((LauncherGame*)group->games.items[i]);
    if (gLauncher.currentDownloadGroup == group) gLauncher.currentDownloadGroup = nullptr;
    PointerArray_deinit(&group->games);
    vx_free(group->uuid);
    vx_free(group->name);
    vx_free(group);
}

PointerArray* gameList_getGroups(void)
{
    launcher_ensureGroups();
    return &gLauncher.groups;
}

GameGroup* gameList_findGroupNamed(const char* name)
{
    // Compares the name as given, without the "Games" to "User" translation that
    // gameList_indexOfGroupNamed makes.
    if (name == nullptr || !gLauncher.groupsReady) return nullptr;
    for (uint32_t i = 0; i < gLauncher.groups.count; ++i)
        if (groupAt(i)->name && strcasecmp(groupAt(i)->name, name) == 0) return groupAt(i);
    return nullptr;
}

int gameList_indexOfGroupNamed(const char* name)
{
    if (name == nullptr || !gLauncher.groupsReady) return -1;
    for (uint32_t i = 0; i < gLauncher.groups.count; ++i)
        if (nameMatches(groupAt(i)->name, name)) return (int)i;
    return -1;
}

GameGroup* launcher_newGroup(const char* name, int kind)
{
    GameGroup* g = (GameGroup*)vx_calloc(1, sizeof(GameGroup));
    if (g == nullptr) return nullptr;
    g->uuid = (char*)vx_malloc(32);
    g->name = name ? vx_strdup(name) : nullptr;
    // A null name is allowed; only a failed copy of a real one counts as an error. The games array
    // is set up after this point, so there is nothing in it to release.
    if (g->uuid == nullptr || (name && g->name == nullptr)) {
        vx_free(g->uuid);
        vx_free(g->name);
        vx_free(g);
        return nullptr;
    }
    launcher_makeUUID(g->uuid);
    g->kind = kind;
    PointerArray_init(&g->games, 4);
    return g;
}

void launcher_insertGroupAfterKind(GameGroup* group)
{
    // The new group goes behind the last one of an equal or lower kind: with kinds 1, 3, 3, a
    // group of kind 2 gets index 1 and one of kind 3 gets index 3. The list owns the group
    // afterwards, and a failed insertion frees it.
    int index = 0;
    for (uint32_t i = 0; i < gLauncher.groups.count; ++i)
        if (groupAt(i)->kind <= group->kind) index = (int)i + 1;
    if (!PointerArray_insertAt(&gLauncher.groups, group, index)) GameGroup_free(group);
}

GameGroup* gameList_getGroup(const char* name, int kind, int create)
{
    launcher_ensureGroups();
    for (uint32_t i = 0; i < gLauncher.groups.count; ++i)
        if (groupAt(i)->kind == kind && nameMatches(groupAt(i)->name, name)) return groupAt(i);
    if (!create) return nullptr;
    if (name != nullptr && strcasecmp(name, "Games") == 0) name = "User";
    GameGroup* g = launcher_newGroup(name, kind);
    if (g == nullptr) return nullptr;
    int index = 0;
    // Here a new group goes ahead of its own kind: with kinds 1 and 3, another 3 gets index 1, and
    // a kind above all others goes to the end. If the list is out of kind order, the group is put
    // first.
    if (orderedByKind()) {
        index = (int)gLauncher.groups.count;
        for (uint32_t i = 0; i < gLauncher.groups.count; ++i)
            if (groupAt(i)->kind >= kind) {
                index = (int)i;
                break;
            }
    }
    if (!PointerArray_insertAt(&gLauncher.groups, g, index)) {
        GameGroup_free(g);
        return nullptr;
    }
    launcher_makeGroupFolders(g);
    return g;
}

GameGroup* gameList_groupOfPath(const char* path)
{
    int kind = 0;
    char* name = LauncherGame_getBundlePath(path, &kind);
    if (name == nullptr) return nullptr;
    GameGroup* found = nullptr;
    // The kind derived from the path is not compared; the first group with the right name that is
    // not custom wins.
    for (uint32_t i = 0; gLauncher.groupsReady && i < gLauncher.groups.count; ++i)
        if (groupAt(i)->kind != kGroupCustom && nameMatches(groupAt(i)->name, name)) {
            found = groupAt(i);
            break;
        }
    vx_free(name);
    return found;
}

GameGroup* launcher_groupOfRecord(LauncherGame* game)
{
    // Compares pointers, so it also finds the group of a record that has no path or title yet.
    for (uint32_t i = 0; gLauncher.groupsReady && i < gLauncher.groups.count; ++i)
        if (groupAt(i)->kind != kGroupCustom && PointerArray_contains(&groupAt(i)->games, game)) return groupAt(i);
    return nullptr;
}

LauncherGame* GameGroup_findGameWithBundleID(const char* bundleID, GameGroup* group)
{
    if (bundleID == nullptr || group == nullptr) return nullptr;
    for (uint32_t i = 0; i < group->games.count; ++i) {
        LauncherGame* g = (LauncherGame*)group->games.items[i];
        // Loads the details of each record it passes, so a search can read and write files;
        // GameGroup_findGameWithTitle compares the stored fields only.
        const char* id = LauncherGame_getBundleID(g);
        if (id != nullptr && strcasecmp(id, bundleID) == 0) return g;
    }
    return nullptr;
}

LauncherGame* GameGroup_findGameWithTitle(const char* title, const char* bundleID, GameGroup* group)
{
    if (title == nullptr || bundleID == nullptr || group == nullptr) return nullptr;
    for (uint32_t i = 0; i < group->games.count; ++i) {
        LauncherGame* g = (LauncherGame*)group->games.items[i];
        // Eight characters of the title are enough, so "Adventure One" matches "Adventure Two"
        // when the bundle id agrees in full.
        if (strncasecmp(g->title, title, 8) == 0 && strcasecmp(g->bundleID, bundleID) == 0) return g;
    }
    return nullptr;
}

int gameList_isVisibleSystemGame(const char* groupName, LauncherGame* game)
{
    if (groupName == nullptr || game == nullptr || strcasecmp(groupName, "System") != 0) return 0;
    static const char* const kVisible[] = {"Catalog", "Settings", "Game Library", "GameLibrary", "QA", "FCC"};
    // With the limit of 8, "Settings 2" still passes as "Settings". Shorter names are compared
    // with their terminator, so "QA Tool" does not pass as "QA".
    for (const char* t : kVisible)
        if (strncasecmp(game->title, t, 8) == 0) return 1;
    return 0;
}

void GameGroup_insertGame(LauncherGame* game, GameGroup* group, int index, int save)
{
    if (game == nullptr || group == nullptr) return;
    if (!PointerArray_insertAt(&group->games, game, index)) return;
    // A record already in the table is left alone there, so adding it to a second group is
    // harmless. The path table is not touched.
    launcher_addToUUIDTable(game);
    if (save) GameGroup_markChanged(group, 1);
}

void GameGroup_moveGame(int from, int to, GameGroup* group)
{
    if (group == nullptr || from < 0 || from >= (int)group->games.count || to < 0) return;
    void* g = PointerArray_removeAt(&group->games, from);
    // The target index counts after the removal: moving 1 to 3 in A, B, C, D leaves A, C, D, and B
    // goes in at 3, the end. Larger targets are cut to the end too.
    int n = (int)group->games.count;
    PointerArray_insertAt(&group->games, g, to < n ? to : n);
}

void gameList_moveGroup(int from, int to)
{
    if (!gLauncher.groupsReady || from < 0 || from >= (int)gLauncher.groups.count || to < 0) return;
    void* g = PointerArray_removeAt(&gLauncher.groups, from);
    int n = (int)gLauncher.groups.count;
    PointerArray_insertAt(&gLauncher.groups, g, to < n ? to : n);
}

void GameGroup_removeGameAt(GameGroup* group, int index)
{
    if (group == nullptr || index < 0 || index >= (int)group->games.count) return;
    LauncherGame* game = (LauncherGame*)PointerArray_removeAt(&group->games, index);
    // The record lives on until the posted step runs, so it leaves the tables now and lookups no
    // longer return it.
    launcher_removeFromTables(game);
    bool freeGroup = false;
    // While other games remain, only this game's file goes. With the last one, the group's whole
    // folder goes and the group leaves the library.
    if (group->games.count > 0) {
        LauncherGame_deleteFile(game, group);
        GameGroup_markChanged(group, 1);
    } else if (PointerArray_contains(&gLauncher.groups, group)) {
        char folder[128];
        snprintf(folder, sizeof folder, "/System/Data/groups/%s/", group->uuid);
        launcher_deleteTree(folder);
        PointerArray_remove(&gLauncher.groups, group);
        gameList_saveGroups();
        freeGroup = true;
    }
    // Custom groups may point to the same record and have to let go of it before it is freed.
    for (uint32_t i = 0; i < gLauncher.groups.count; ++i) {
        GameGroup* g = groupAt(i);
        if (g->kind == kGroupCustom && PointerArray_remove(&g->games, game) != nullptr) GameGroup_markChanged(g, 1);
    }
    if (gLauncher.currentDownload == game) {
        gLauncher.currentDownload = nullptr;
        gLauncher.currentDownloadGroup = nullptr;
    }
    if (gLauncher.lastFinished == game) gLauncher.lastFinished = nullptr;
    RemovalStep* s = (RemovalStep*)launcher_newPosted(sizeof(RemovalStep));
    // Without memory for a step, everything is freed at once and no events are sent.
    if (s == nullptr) {
        LauncherGame_free(game);
        if (freeGroup) GameGroup_free(group);
        return;
    }
    s->game = game;
    s->group = group;
    s->freeGroup = freeGroup;
    s->groupName = group->name ? vx_strdup(group->name) : nullptr;
    s->generation = gLauncher.passGeneration;
    // The record and its group are freed once the launcher has heard of it,
    // never while a pass or a Lua call still walks them.
    if (launcher_post(runRemoval, s) < 0) runRemoval(s);
}

void gameList_removeGroup(GameGroup* group)
{
    if (group == nullptr) return;
    // Sent first, while the group's name, folder and records are all still in place.
    launcher_sendGroupWillBeDeleted(group->name);
    char folder[128];
    snprintf(folder, sizeof folder, "/System/Data/groups/%s/", group->uuid);
    launcher_deleteTree(folder);
    PointerArray_remove(&gLauncher.groups, group);
    // Records leave the lookup table now and are freed with the group on
    // the next frame, after the event.
    if (group->kind != kGroupCustom) {
        // Only an owning group clears its records out of the custom groups, tables and download
        // pointers. Removing a custom group leaves the games in the library.
        for (uint32_t i = 0; i < group->games.count; ++i) {
            LauncherGame* g = (LauncherGame*)group->games.items[i];
            for (uint32_t j = 0; j < gLauncher.groups.count; ++j)
                if (groupAt(j)->kind == kGroupCustom) PointerArray_remove(&groupAt(j)->games, g);
            launcher_removeFromTables(g);
            if (gLauncher.currentDownload == g) gLauncher.currentDownload = nullptr;
            if (gLauncher.lastFinished == g) gLauncher.lastFinished = nullptr;
        }
    }
    gameList_saveGroups();
    struct Step {
        GameGroup* group;
        uint32_t generation;
    };
    Step* s = (Step*)launcher_newPosted(sizeof(Step));
    // The lambda captures nothing, so it converts to the plain function pointer launcher_post
    // takes. The generation test keeps it from freeing records that went with a cleared pool.
    auto run = [](void* userdata) -> int {
        Step* st = (Step*)userdata;
        if (st->generation == gLauncher.passGeneration) GameGroup_free(st->group);
        else freeGroupShell(st->group);
        launcher_freePosted(st);
        return 0;
    };
    if (s == nullptr) {
        GameGroup_free(group);
        return;
    }
    s->group = group;
    s->generation = gLauncher.passGeneration;
    if (launcher_post(run, s) < 0) run(s);
}

void gameList_deleteGame(LauncherGame* game)
{
    if (game == nullptr || !gLauncher.groupsReady) return;
    const char* last = settings_getLastGameDownloadPath();
    // Otherwise the setting would go on naming a bundle that is about to be deleted.
    if (last != nullptr && strcasecmp(last, game->path) == 0) settings_setLastGameDownloadPath(nullptr);
    char path[512];
    snprintf(path, sizeof path, "%s", game->path);
    for (int i = (int)gLauncher.groups.count - 1; i >= 0; --i) {
        GameGroup* g = groupAt((uint32_t)i);
        if (g->kind == kGroupCustom) continue;
        for (int j = (int)g->games.count - 1; j >= 0; --j) {
            LauncherGame* r = (LauncherGame*)g->games.items[j];
            if (strcasecmp(r->path, path) != 0) continue;
            // Only an installed bundle goes; a group's folder path never does.
            int state = r->installedState;
            if (!isBundlePath(r->path) || (state != kGameInstalled && state != kGameInstalledNew)) {
                printf("Refusing to delete %s: not an installed bundle\n", r->path);
                fflush(stdout);
                return;
            }
            // A failure is only logged; the record is updated below as if the bundle were gone.
            if (launcher_deleteTree(r->path) != 0) {
                printf("%d:%d %s\n [%d]\n", -1, errno, r->path, system_isDeviceLocked());
                fflush(stdout);
            }
            // Without a download URL there is no way to fetch the game again, so its record goes
            // too. With one, the record stays as an uninstalled game that can be downloaded, and
            // its folder path makes a second deletion stop at the isBundlePath test.
            if (r->downloadURL[0] == '\0') {
                GameGroup_removeGameAt(g, j);
                return;
            }
            LauncherGame_setFolderPath(r, g);
            int changed = LauncherGame_setInstalledState(r, kGameUninstalled, 1);
            // The |= runs both setters whatever the first returned; a short-circuiting || could
            // skip the second.
            changed |= LauncherGame_setDownloadState(r, kDownloadAvailable, 1);
            if (changed) {
                GameGroup_saveInfo(r, g);
                GameGroup_saveList(g);
            }
            return;
        }
    }
}

void LauncherGame_deleteData(LauncherGame* game)
{
    if (game == nullptr || !gLauncher.groupsReady) return;
    const char* id = LauncherGame_getBundleID(game);
    if (id == nullptr) return;
    for (int i = (int)gLauncher.groups.count - 1; i >= 0; --i) {
        GameGroup* g = groupAt((uint32_t)i);
        if (g->kind == kGroupCustom) continue;
        for (int j = (int)g->games.count - 1; j >= 0; --j) {
            LauncherGame* r = (LauncherGame*)g->games.items[j];
            // Compares the stored ids without loading details, and handles only the first match
            // from the end.
            if (strcasecmp(r->bundleID, id) != 0) continue;
            // The bundle id names the folder: only a valid one may.
            if (vx_fileIsValidBundleID(r->bundleID)) {
                // LauncherGame_setBundleID caps an id at 255 characters, so 6 + 255 + 1 = 262
                // bytes fit.
                char path[300];
                snprintf(path, sizeof path, "/Data/%s", r->bundleID);
                launcher_deleteTree(path);
                vx_deleteKOVAScores(r->bundleID);
            }
            // The size is unknown from here on, also when an invalid id left the folder alone.
            r->dataFolderSize = -1;
            return;
        }
    }
}

// Both counts are kept as states and dates change, not by walking the groups. Code that writes
// installedState or lastLaunched directly has to adjust them itself.
int gameList_getWrappedGameCount(void) { return gLauncher.wrappedCount; }
int gameList_getRecentlyPlayedGameCount(void) { return gLauncher.launchedCount; }

}  // extern "C"
