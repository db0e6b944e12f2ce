// vantorix.system.game and the launcher library's functions for the system
// apps. A game object is a proxy of a library record that also keeps the
// record's uuid: a record freed while Lua still holds its object no longer
// matches, and the object then acts as one without a record.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "foundation/allocator.h"
#include "foundation/file.h"
#include "foundation/platform.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_class.h"
#include "luahost/lua_host.h"
#include "system/launcher/launcher_internal.h"
#include "system/lua/lua_launcher_api.h"
#include "system/system.h"

#include "lauxlib.h"
#include "lua.h"

namespace {

// The metatable name that registerObjectClass, lua_newClassObject and the userdata checks share.
// They must agree on this text, or gameAt refuses the objects lua_pushLauncherGame makes.
const char kClass[] = "vantorix.system.game";

// The userdata behind a game object. The header stays first because the userdata pointer is also
// read as a LuaProxyObject. The uuid is 32 raw bytes with no terminator, so compare it with memcmp
// and not with string functions.
struct GameObject {
    LuaProxyObject header;
    char uuid[32];
};

// Registry reference of the Lua function waiting for the game list to load, or LUA_NOREF. One
// function waits at a time: l_loadGameList sets the reference and loadFinished takes it.
int loadCallbackRef = LUA_NOREF;

// Two kinds of failure: an argument that is no game object raises a Lua error and does not return,
// while an object without a matching record gives null. Callers handle the null themselves, mostly
// by doing nothing or pushing nil.
LauncherGame* gameAt(lua_State* L, int index)
{
    GameObject* o = (GameObject*)luaL_checkudata(L, index, kClass);
    LauncherGame* g = (LauncherGame*)o->header.object;
    if (g == nullptr || memcmp(g->uuid, o->uuid, 32) != 0) return nullptr;
    return g;
}

// For optional arguments: nil or a value of another type gives null here, where gameAt would
// raise.
LauncherGame* optGameAt(lua_State* L, int index)
{
    if (luaL_testudata(L, index, kClass) == nullptr) return nullptr;
    return gameAt(L, index);
}

// Null text becomes nil. The 1 is the number of Lua results, so a method can return this call
// directly.
int pushText(lua_State* L, const char* text)
{
    if (text) lua_pushstring(L, text);
    else lua_pushnil(L);
    return 1;
}

// The caller works out value before g is tested here, so a getter used as that argument is also
// called with a null g. An expression that reads a field of g needs its own null check first, as
// g_index has.
int pushNumber(lua_State* L, LauncherGame* g, lua_Integer value)
{
    if (g) lua_pushinteger(L, value);
    else lua_pushnil(L);
    return 1;
}

// After a change made from Lua: the record's file and its group's list.
void saveChange(LauncherGame* g, bool listToo)
{
    // The record does not point to its group: the group's name and kind are derived from the
    // game's path and then looked up, without creating a missing group (last argument 0). The name
    // is allocated for the caller and is freed as soon as the lookup is done. A game without such
    // a name or group is not saved.
    int kind = 0;
    char* name = LauncherGame_getBundlePath(g->path, &kind);
    if (name == nullptr) return;
    GameGroup* group = gameList_getGroup(name, kind, 0);
    vx_free(name);
    if (group == nullptr) return;
    GameGroup_saveInfo(g, group);
    if (listToo) GameGroup_markChanged(group, 0);
}

// A freshly installed game, still wrapped, counts as installed too; the wrapped lists test for
// kGameInstalledNew alone.
bool isInstalled(LauncherGame* g)
{
    return g->installedState == kGameInstalled || g->installedState == kGameInstalledNew;
}

GameGroup* groupAt(uint32_t i) { return (GameGroup*)gameList_getGroups()->items[i]; }

// ---- methods ----

int g_getUUID(lua_State* L)
{
    LauncherGame* g = gameAt(L, 1);
    return pushText(L, g ? LauncherGame_getUUID(g) : nullptr);
}
int g_getTitle(lua_State* L) { return pushText(L, LauncherGame_getTitle(gameAt(L, 1))); }
int g_getRawTitle(lua_State* L) { return pushText(L, LauncherGame_getRawTitle(gameAt(L, 1))); }
int g_getStudio(lua_State* L) { return pushText(L, LauncherGame_getStudio(gameAt(L, 1))); }
int g_getBundleID(lua_State* L) { return pushText(L, LauncherGame_getBundleID(gameAt(L, 1))); }
int g_getVersion(lua_State* L) { return pushText(L, LauncherGame_getVersion(gameAt(L, 1))); }
int g_getImagePath(lua_State* L) { return pushText(L, LauncherGame_getImagePath(gameAt(L, 1))); }
int g_getPath(lua_State* L) { return pushText(L, LauncherGame_getPathIfSet(gameAt(L, 1))); }

int g_getInstalledState(lua_State* L)
{
    LauncherGame* g = gameAt(L, 1);
    return pushNumber(L, g, LauncherGame_getInstalledState(g));
}
int g_getDownloadState(lua_State* L)
{
    LauncherGame* g = gameAt(L, 1);
    return pushNumber(L, g, LauncherGame_getDownloadState(g));
}
int g_setInstalledState(lua_State* L)
{
    LauncherGame* g = gameAt(L, 1);
    int s = (int)luaL_checkinteger(L, 2);
    // 0 to 3 are the kVXGameState constants below; other numbers are ignored without an error. The
    // setter's result decides whether anything is written, so a call it reports as no change costs
    // no file access.
    if (g && s >= 0 && s <= 3 && LauncherGame_setInstalledState(g, s, 1)) saveChange(g, true);
    return 0;
}
int g_setDownloadState(lua_State* L)
{
    LauncherGame* g = gameAt(L, 1);
    int s = (int)luaL_checkinteger(L, 2);
    // Same pattern as the installed state, with 0 to 5 for the kVXGameDownloadState constants.
    if (g && s >= 0 && s <= 5 && LauncherGame_setDownloadState(g, s, 1)) saveChange(g, true);
    return 0;
}
int g_getDiskSize(lua_State* L)
{
    LauncherGame* g = gameAt(L, 1);
    return pushNumber(L, g, LauncherGame_getDiskSize(g));
}
int g_getDataFolderSize(lua_State* L)
{
    LauncherGame* g = gameAt(L, 1);
    return pushNumber(L, g, LauncherGame_getDataFolderSize(g));
}
// Shared by the setDiskSize method and by assignment to the diskSize field, so both save in the
// same way. A null record is ignored.
void setDiskSize(LauncherGame* g, int v)
{
    if (g && LauncherGame_setDiskSize(g, v)) saveChange(g, true);
}
// Counterpart of setDiskSize, but it saves the record's own file and leaves the group's list
// unmarked.
void setDataFolderSize(LauncherGame* g, int v)
{
    if (g && LauncherGame_setDataFolderSize(g, v)) saveChange(g, false);
}
int g_setDiskSize(lua_State* L)
{
    setDiskSize(gameAt(L, 1), (int)luaL_checkinteger(L, 2));
    return 0;
}
int g_setDataFolderSize(lua_State* L)
{
    setDataFolderSize(gameAt(L, 1), (int)luaL_checkinteger(L, 2));
    return 0;
}
int g_hasDownloadURL(lua_State* L)
{
    LauncherGame* g = gameAt(L, 1);
    // Lua learns whether a URL is set, not the URL itself. An object without a record answers
    // false.
    lua_pushboolean(L, g && LauncherGame_getDownloadURL(g) != nullptr);
    return 1;
}
// Progress is kept for the one current download, so both progress methods ask this first. A queued
// game, or a current one whose state is no longer running, does not pass.
bool isCurrentDownload(LauncherGame* g)
{
    return g != nullptr && gameList_getCurrentDownload() == g && g->downloadState == kDownloadRunning;
}
int g_getDownloadProgress(lua_State* L)
{
    LauncherGame* g = gameAt(L, 1);
    int bytes = 0, total = 0;
    // The order matters: isCurrentDownload rejects a null g before g->uuid is read. Failure gives
    // two nils, so a script that unpacks two values gets the same count either way.
    if (!isCurrentDownload(g) || systemApp_gameListDownloadProgress(g->uuid, &bytes, &total) != 0) {
        lua_pushnil(L);
        lua_pushnil(L);
        return 2;
    }
    lua_pushinteger(L, bytes);
    lua_pushinteger(L, total);
    return 2;
}

int g_getUnzipProgress(lua_State* L)
{
    LauncherGame* g = gameAt(L, 1);
    if (!isCurrentDownload(g)) {
        lua_pushnil(L);
        lua_pushnil(L);
        return 2;
    }
    int done = 0, total = 0;
    // This call takes no game and reports on whatever is being unpacked, which is why the check
    // above must first tie the object to the current download.
    gameList_getUnzipProgress(&done, &total);
    lua_pushinteger(L, done);
    lua_pushinteger(L, total);
    return 2;
}
int g_setSuppressContentWarning(lua_State* L)
{
    LauncherGame* g = gameAt(L, 1);
    if (g && LauncherGame_setSuppressContentWarning(g, lua_toboolean(L, 2))) saveChange(g, false);
    return 0;
}
int g_getSuppressContentWarning(lua_State* L)
{
    lua_pushboolean(L, LauncherGame_getSuppressContentWarning(gameAt(L, 1)));
    return 1;
}
int g_getDateAdded(lua_State* L)
{
    LauncherGame* g = gameAt(L, 1);
    return pushNumber(L, g, LauncherGame_getDateAdded(g));
}
int g_getLastLaunchedDate(lua_State* L)
{
    LauncherGame* g = gameAt(L, 1);
    return pushNumber(L, g, LauncherGame_getLastLaunchedDate(g));
}
int g_updateLastLaunchedDate(lua_State* L)
{
    LauncherGame* g = gameAt(L, 1);
    uint32_t s = 0, us = 0;
    // The record keeps whole seconds; the microseconds are read because the call delivers both,
    // and then dropped. The list is marked as well as the record saved.
    platform_getSecondsSinceEpoch(&s, &us);
    if (g && LauncherGame_setLastLaunchedDate(g, s)) saveChange(g, true);
    return 0;
}
int g_getIncludedFlag(lua_State* L)
{
    LauncherGame* g = gameAt(L, 1);
    return pushNumber(L, g, LauncherGame_getIncludedFlag(g));
}
int g_loadAllGameData(lua_State* L)
{
    LauncherGame_loadDetails(gameAt(L, 1));
    return 0;
}

// A key names a field when it is the field's name or a leading part of it.
bool fieldMatches(const char* key, size_t keyLength, const char* field)
{
    // The length test comes first so that a key longer than the field cannot match. "down" (4)
    // matches "downloadState" and "downloadTotalBytes" alike, so the caller's order of fields
    // decides; "downloadT" (9) matches the second alone.
    return keyLength <= strlen(field) && strncmp(key, field, keyLength) == 0;
}

// Methods and constants found through the metatable win over fields. A key that matches neither
// returns no results, which Lua reads as nil; so does a field of an object without a record.
int g_index(lua_State* L)
{
    if (lua_indexFromMetatable(L)) return 1;
    size_t n = 0;
    const char* key = lua_tolstring(L, 2, &n);
    if (key == nullptr) return 0;
    LauncherGame* g = gameAt(L, 1);
    // The position in this list is the case number in the switch below, and the loop bound is its
    // length, so all three change together. Order also settles shortened keys: "down" stops at
    // entry 2, downloadState, before entry 9 is tried.
    static const char* const kFields[] = {"title",    "installedState", "downloadState", "bundleID",
                                          "path",     "diskSize",       "dataFolderSize", "studio",
                                          "version",  "downloadTotalBytes"};
    for (int i = 0; i < 10; ++i) {
        if (!fieldMatches(key, n, kFields[i])) continue;
        // This check lets the cases below read members such as g->installedState directly.
        if (g == nullptr) return 0;
        switch (i) {
        case 0: return pushText(L, LauncherGame_getTitle(g));
        case 1: return pushNumber(L, g, g->installedState);
        case 2: return pushNumber(L, g, g->downloadState);
        case 3: return pushText(L, LauncherGame_getBundleID(g));
        case 4: return pushText(L, LauncherGame_getPathIfSet(g));
        case 5: return pushNumber(L, g, g->diskSize);
        case 6: return pushNumber(L, g, LauncherGame_getDataFolderSize(g));
        case 7: return pushText(L, LauncherGame_getStudio(g));
        case 8: return pushText(L, LauncherGame_getVersion(g));
        default: return pushNumber(L, g, LauncherGame_getTotalDownloadBytes(g));
        }
    }
    return 0;
}

// Assignment is limited to the two sizes; any other key raises an error naming it. The value is
// checked as an integer even when the object has no record, and is then dropped by the setter.
int g_newindex(lua_State* L)
{
    size_t n = 0;
    const char* key = lua_tolstring(L, 2, &n);
    LauncherGame* g = gameAt(L, 1);
    if (key != nullptr && fieldMatches(key, n, "diskSize")) {
        setDiskSize(g, (int)luaL_checkinteger(L, 3));
        return 0;
    }
    if (key != nullptr && fieldMatches(key, n, "dataFolderSize")) {
        setDataFolderSize(g, (int)luaL_checkinteger(L, 3));
        return 0;
    }
    return luaL_error(L, "Could not set value for '%s' on vantorix.system.game", key ? key : "?");
}

// Methods of the class, with the two metamethods that give game objects their fields. The null
// entry ends the table and must stay last.
const luaL_Reg kMethods[] = {
    {"__index", g_index, 0},
    {"__newindex", g_newindex, 0},
    {"getUUID", g_getUUID, 0},
    {"getTitle", g_getTitle, 0},
    {"getRawTitle", g_getRawTitle, 0},
    {"getStudio", g_getStudio, 0},
    {"getBundleID", g_getBundleID, 0},
    {"getVersion", g_getVersion, 0},
    {"getImagePath", g_getImagePath, 0},
    {"getPath", g_getPath, 0},
    {"getInstalledState", g_getInstalledState, 0},
    {"getDownloadState", g_getDownloadState, 0},
    {"setInstalledState", g_setInstalledState, 0},
    {"setDownloadState", g_setDownloadState, 0},
    {"getDiskSize", g_getDiskSize, 0},
    {"getDataFolderSize", g_getDataFolderSize, 0},
    {"setDiskSize", g_setDiskSize, 0},
    {"setDataFolderSize", g_setDataFolderSize, 0},
    {"hasDownloadURL", g_hasDownloadURL, 0},
    {"getDownloadProgress", g_getDownloadProgress, 0},
    {"getUnzipProgress", g_getUnzipProgress, 0},
    {"setSuppressContentWarning", g_setSuppressContentWarning, 0},
    {"getSuppressContentWarning", g_getSuppressContentWarning, 0},
    {"getDateAdded", g_getDateAdded, 0},
    {"getLastLaunchedDate", g_getLastLaunchedDate, 0},
    {"updateLastLaunchedDate", g_updateLastLaunchedDate, 0},
    {"getIncludedFlag", g_getIncludedFlag, 0},
    {"loadAllGameData", g_loadAllGameData, 0},
    {nullptr, nullptr, 0},
};

#define INT_CONST(name, value) {name, LUAL_CONST_INTEGER, {value}, 0}
// The numbers scripts pass and receive. They have to stay equal to what the C++ side uses: the
// states go straight into the setters' range checks, the sort orders 0 to 3 are the cases in
// compareGames, and a group's kind is handed out as its "type".
const luaL_Const kConstants[] = {
    INT_CONST("kVXGameStateNeverInstalled", 0),
    INT_CONST("kVXGameStateInstalled", 1),
    INT_CONST("kVXGameStateFreshlyInstalled", 2),
    INT_CONST("kVXGameStateUninstalled", 3),
    INT_CONST("kVXGameDownloadStateNone", 0),
    INT_CONST("kVXGameDownloadStateDownloadAvailable", 1),
    INT_CONST("kVXGameDownloadStateQueued", 2),
    INT_CONST("kVXGameDownloadStateDownloading", 3),
    INT_CONST("kVXGameDownloadStateError", 4),
    INT_CONST("kVXGameDownloadStateNeedsFirmwareUpdate", 5),
    INT_CONST("kVXGameSortAlphabetically", 0),
    INT_CONST("kVXGameSortLastLaunchDate", 1),
    INT_CONST("kVXGameSortDateAdded", 2),
    INT_CONST("kVXGameSortDiskSize", 3),
    INT_CONST("kVXGameGroupTypeCustom", 5),
    {nullptr, 0, {0}, 0},
};

// ---- lists ----

enum Filter { kAll, kInstalledOnly, kWrappedOnly };

// Decides per game for the list functions. kAll passes every record, including ones that were
// never installed.
bool passes(LauncherGame* g, Filter f)
{
    if (f == kInstalledOnly) return isInstalled(g);
    if (f == kWrappedOnly) return g->installedState == kGameInstalledNew;
    return true;
}

// The group table with the games that pass; false (nothing pushed) when
// skipEmpty and none does.
bool pushGroup(lua_State* L, GameGroup* group, Filter f, bool skipEmpty)
{
    // Counting first gives the table its exact size and lets an empty group be refused before
    // anything is on the stack, which the callers rely on when they store the result.
    int n = 0;
    for (uint32_t j = 0; j < group->games.count; ++j) n += passes((LauncherGame*)group->games.items[j], f);
    if (skipEmpty && n == 0) return false;
    lua_createtable(L, n, 3);
    // A group without a name gets no "name" key, so Lua reads nil there.
    if (group->name) {
        lua_pushstring(L, group->name);
        lua_setfield(L, -2, "name");
    }
    lua_pushinteger(L, group->kind);
    lua_setfield(L, -2, "type");
    lua_pushinteger(L, group->icon);
    lua_setfield(L, -2, "customIconIndex");
    // Counts the games that pass, not the position in the group. If games 2 and 5 of five pass,
    // they are stored at 1 and 2, so the Lua array has no holes.
    int i = 0;
    for (uint32_t j = 0; j < group->games.count; ++j) {
        LauncherGame* g = (LauncherGame*)group->games.items[j];
        if (!passes(g, f)) continue;
        lua_pushLauncherGame(L, g);
        lua_rawseti(L, -2, ++i);
    }
    return true;
}

// Custom groups are left out because they refer to games that other groups own; listing them would
// show those games twice. The counter moves on only when a group was pushed, so skipped groups
// leave no gaps.
int pushGroupList(lua_State* L, Filter f, bool skipEmpty)
{
    PointerArray* groups = gameList_getGroups();
    lua_newtable(L);
    int n = 0;
    for (uint32_t i = 0; i < groups->count; ++i) {
        GameGroup* g = groupAt(i);
        if (g->kind == kGroupCustom) continue;
        if (pushGroup(L, g, f, skipEmpty)) lua_rawseti(L, -2, ++n);
    }
    return 1;
}

// Besides building the list, this marks which games belong to the custom group named in the
// argument, for getIncludedFlag to read afterwards. The marks live in the shared records, so each
// call replaces those of the call before.
int l_getGameList(lua_State* L)
{
    const char* custom = luaL_optstring(L, 1, nullptr);
    PointerArray* groups = gameList_getGroups();
    // All marks are cleared before any is set. Going through the owning groups is enough, since
    // custom groups hold the same records.
    for (uint32_t i = 0; i < groups->count; ++i) {
        GameGroup* g = groupAt(i);
        if (g->kind == kGroupCustom) continue;
        for (uint32_t j = 0; j < g->games.count; ++j) ((LauncherGame*)g->games.items[j])->flags &= ~kGameFlagIncluded;
    }
    if (custom != nullptr) {
        GameGroup* c = gameList_findGroupNamed(custom);
        if (c != nullptr && c->kind == kGroupCustom)
            for (uint32_t j = 0; j < c->games.count; ++j) ((LauncherGame*)c->games.items[j])->flags |= kGameFlagIncluded;
    }
    return pushGroupList(L, kAll, false);
}

int l_getInstalledGameList(lua_State* L) { return pushGroupList(L, kInstalledOnly, true); }
int l_getWrappedGameList(lua_State* L) { return pushGroupList(L, kWrappedOnly, true); }

// The result is a list even for a single group, in the same shape as the full lists. An unknown
// name, or a group in which no game passes, gives an empty table and not nil.
int forGroupNamed(lua_State* L, Filter f)
{
    const char* name = luaL_checkstring(L, 1);
    lua_newtable(L);
    GameGroup* g = gameList_findGroupNamed(name);
    if (g != nullptr && pushGroup(L, g, f, true)) lua_rawseti(L, -2, 1);
    return 1;
}
int l_getGameListForGroupNamed(lua_State* L) { return forGroupNamed(L, kAll); }
int l_getInstalledGameListForGroupNamed(lua_State* L) { return forGroupNamed(L, kInstalledOnly); }

int compareTitles(LauncherGame* a, LauncherGame* b, bool withCase)
{
    return withCase ? strcmp(a->title, b->title) : strcasecmp(a->title, b->title);
}

// qsort hands no context to its comparison function, so the order travels through this variable.
// sorted sets it right before sorting; nothing may start another sort while one is running.
int sortOrder = 0;
// The array holds pointers, so qsort passes pointers to pointers. Ties fall back to the title
// because qsort does not promise to keep equal elements in their earlier order.
int compareGames(const void* pa, const void* pb)
{
    LauncherGame* a = *(LauncherGame* const*)pa;
    LauncherGame* b = *(LauncherGame* const*)pb;
    switch (sortOrder) {
    // Latest launch first, so the larger time has to compare as smaller and return -1.
    case 1:
        if (a->lastLaunched != b->lastLaunched) return a->lastLaunched > b->lastLaunched ? -1 : 1;
        return compareTitles(a, b, false);
    case 2:
        if (a->dateAdded != b->dateAdded) return a->dateAdded > b->dateAdded ? -1 : 1;
        return compareTitles(a, b, false);
    // Largest first, with negative sizes after all others: 500, -1, 900 becomes 900, 500, -1. Two
    // negative sizes count as equal whatever their values. Ties here compare titles with case,
    // unlike the other orders.
    case 3: {
        bool ua = a->diskSize < 0, ub = b->diskSize < 0;
        if (ua != ub) return ua ? 1 : -1;
        if (!ua && a->diskSize != b->diskSize) return a->diskSize > b->diskSize ? -1 : 1;
        return compareTitles(a, b, true);
    }
    default: return compareTitles(a, b, false);
    }
}

// Gathers the games of all owning groups into one flat list, without the group tables the other
// list functions build. The temporary array borrows the records, which stay with their groups.
int sorted(lua_State* L, bool installedOnly)
{
    int s = (int)luaL_checkinteger(L, 1);
    PointerArray* groups = gameList_getGroups();
    PointerArray games;
    PointerArray_init(&games, 16);
    for (uint32_t i = 0; i < groups->count; ++i) {
        GameGroup* g = groupAt(i);
        if (g->kind == kGroupCustom) continue;
        for (uint32_t j = 0; j < g->games.count; ++j) {
            LauncherGame* game = (LauncherGame*)g->games.items[j];
            // System apps that the launcher does not show are dropped here, whereas the grouped
            // lists include them.
            if (g->kind == kGroupSystem && !gameList_isVisibleSystemGame(g->name, game)) continue;
            if (installedOnly && !isInstalled(game)) continue;
            // Sorting by last launch also filters: a game never launched has time 0 and is left
            // out instead of being put last.
            if (s == 1 && game->lastLaunched == 0) continue;
            PointerArray_push(&games, game);
        }
    }
    // An order outside 0 to 3 is no error: the games stay in the order of their groups.
    if (s >= 0 && s <= 3 && games.count > 1) {
        sortOrder = s;
        qsort(games.items, games.count, sizeof(void*), compareGames);
    }
    lua_createtable(L, (int)games.count, 0);
    for (uint32_t i = 0; i < games.count; ++i) {
        lua_pushLauncherGame(L, (LauncherGame*)games.items[i]);
        lua_rawseti(L, -2, (lua_Integer)i + 1);
    }
    PointerArray_deinit(&games);
    return 1;
}
int l_getGameListSorted(lua_State* L) { return sorted(L, false); }
int l_getInstalledGameListSorted(lua_State* L) { return sorted(L, true); }

// Describes the groups without their games. The first argument widens the choice of groups; the
// second, a uuid, adds an "included" flag telling whether that game is in the group.
int l_getInstalledGroupsWithoutGames(lua_State* L)
{
    bool all = lua_toboolean(L, 1);
    const char* uuid = luaL_optstring(L, 2, nullptr);
    LauncherGame* wanted = uuid ? gameList_findGameWithUUID(uuid) : nullptr;
    PointerArray* groups = gameList_getGroups();
    lua_newtable(L);
    int n = 0;
    for (uint32_t i = 0; i < groups->count; ++i) {
        GameGroup* g = groupAt(i);
        int installed = 0, visible = 0;
        for (uint32_t j = 0; j < g->games.count; ++j) {
            LauncherGame* game = (LauncherGame*)g->games.items[j];
            installed += isInstalled(game);
            visible += gameList_isVisibleSystemGame(g->name, game);
        }
        // By default a group needs at least one installed game. With all set, any game will do,
        // and a custom group is listed even when empty, so a newly made one can be shown.
        bool listed = all ? (g->games.count > 0 || g->kind == kGroupCustom) : installed > 0;
        if (!listed) continue;
        lua_createtable(L, 0, 5);
        lua_pushstring(L, g->name ? g->name : "");
        lua_setfield(L, -2, "name");
        lua_pushinteger(L, g->kind);
        lua_setfield(L, -2, "type");
        lua_pushinteger(L, g->icon);
        lua_setfield(L, -2, "customIconIndex");
        // For the system group the count matches what is shown: with 12 records of which 4 are
        // visible it is 4. Other groups count all their records, installed or not.
        lua_pushinteger(L, g->kind == kGroupSystem ? visible : (int)g->games.count);
        lua_setfield(L, -2, "gameCount");
        // The key is present whenever a uuid was passed, and is false if no game has that uuid.
        // Without a uuid the key is missing.
        if (uuid != nullptr) {
            lua_pushboolean(L, wanted != nullptr && PointerArray_contains(&g->games, wanted));
            lua_setfield(L, -2, "included");
        }
        lua_rawseti(L, -2, ++n);
    }
    return 1;
}

// ---- group edits ----

int l_moveGroup(lua_State* L)
{
    int from = gameList_indexOfGroupNamed(luaL_checkstring(L, 1));
    int to = gameList_indexOfGroupNamed(luaL_checkstring(L, 2));
    if (from < 0) return 0;
    // The first group goes to the place of the second. If the second name is unknown, the group
    // count, one past the last index, is passed as the target.
    gameList_moveGroup(from, to < 0 ? (int)gameList_getGroups()->count : to);
    gameList_saveGroups();
    return 0;
}

int l_moveGame(lua_State* L)
{
    GameGroup* g = gameList_findGroupNamed(luaL_checkstring(L, 1));
    int from = (int)luaL_checkinteger(L, 2), to = (int)luaL_checkinteger(L, 3);
    if (g == nullptr) return 0;
    // Lua positions start at 1 and the array's at 0, so moving 3 to 1 becomes 2 to 0.
    GameGroup_moveGame(from - 1, to - 1, g);
    GameGroup_markChanged(g, 1);
    return 0;
}

// The new name comes first, the old one second. False means the new name is already taken, also
// when it is the group's own present name. An unknown old name changes nothing and still returns
// true.
int l_setNewNameForGroupNamed(lua_State* L)
{
    const char* newName = luaL_checkstring(L, 1);
    const char* oldName = luaL_checkstring(L, 2);
    if (gameList_findGroupNamed(newName) != nullptr) {
        lua_pushboolean(L, 0);
        return 1;
    }
    if (GameGroup* g = gameList_findGroupNamed(oldName)) {
        GameGroup_setName(g, newName);
        gameList_saveGroups();
    }
    lua_pushboolean(L, 1);
    return 1;
}

int l_getGameCountForGroupNamed(lua_State* L)
{
    GameGroup* g = gameList_findGroupNamed(luaL_checkstring(L, 1));
    // Counts every record in the group, including system apps that are not shown, so it can be
    // larger than "gameCount" above. An unknown group gives 0.
    lua_pushinteger(L, g ? (lua_Integer)g->games.count : 0);
    return 1;
}

int l_setIconForGroupNamed(lua_State* L)
{
    GameGroup* g = gameList_findGroupNamed(luaL_checkstring(L, 1));
    int icon = (int)luaL_checkinteger(L, 2);
    if (g == nullptr) return 0;
    // The icon is cut to eight bits: -1 is stored as 255.
    g->icon = (uint8_t)icon;
    gameList_saveGroups();
    return 0;
}

// Only custom groups take references: an owning group frees its records.
GameGroup* customGroupNamed(const char* name)
{
    GameGroup* g = gameList_findGroupNamed(name);
    return g && g->kind == kGroupCustom ? g : nullptr;
}

// The custom group gets a pointer to the record, not a copy; the record stays with its owning
// group. An unknown game, or a group that is not custom, is ignored silently.
int l_addGameWithUUIDToCustomGroupNamed(lua_State* L)
{
    LauncherGame* game = gameList_findGameWithUUID(luaL_checkstring(L, 1));
    GameGroup* g = customGroupNamed(luaL_checkstring(L, 2));
    if (game == nullptr || g == nullptr) return 0;
    PointerArray_push(&g->games, game);
    GameGroup_markChanged(g, 1);
    return 0;
}

int l_removeGameWithUUIDFromCustomGroupNamed(lua_State* L)
{
    LauncherGame* game = gameList_findGameWithUUID(luaL_checkstring(L, 1));
    GameGroup* g = customGroupNamed(luaL_checkstring(L, 2));
    if (game == nullptr || g == nullptr) return 0;
    // Takes out this group's reference; the record itself is not deleted.
    PointerArray_remove(&g->games, game);
    GameGroup_markChanged(g, 1);
    return 0;
}

int l_groupExistsWithName(lua_State* L)
{
    lua_pushboolean(L, gameList_findGroupNamed(luaL_checkstring(L, 1)) != nullptr);
    return 1;
}

int l_addNewCustomGroupWithName(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    // The first lookup does not create and the second does, so the groups are saved only when a
    // new one was really made. Swapping the two would make the test fail each time.
    if (gameList_getGroup(name, kGroupCustom, 0) == nullptr && gameList_getGroup(name, kGroupCustom, 1) != nullptr)
        gameList_saveGroups();
    return 0;
}

int l_removeCustomGroupWithName(lua_State* L)
{
    // Asking for kGroupCustom keeps scripts from removing an owning group, and its records with
    // it, by name.
    if (GameGroup* g = gameList_getGroup(luaL_checkstring(L, 1), kGroupCustom, 0)) gameList_removeGroup(g);
    return 0;
}

// ---- games ----

int l_getGameWithUUID(lua_State* L)
{
    LauncherGame* g = gameList_findGameWithUUID(luaL_checkstring(L, 1));
    lua_pushLauncherGame(L, g);
    return 1;
}

int l_deleteGame(lua_State* L)
{
    gameList_deleteGame(gameAt(L, 1));
    return 0;
}
int l_deleteGameData(lua_State* L)
{
    LauncherGame_deleteData(gameAt(L, 1));
    return 0;
}
// Stands in where the game list wants a callback for its outcome. Scripts are not called back from
// these requests; a game's state and progress methods show how it went.
void noResult(int) {}
int l_downloadGame(lua_State* L)
{
    LauncherGame* g = gameAt(L, 1);
    if (g) gameList_downloadGame(g, noResult, lua_toboolean(L, 2));
    return 0;
}
int l_cancelGameDownload(lua_State* L)
{
    if (LauncherGame* g = gameAt(L, 1)) gameList_cancelDownload(g);
    return 0;
}
int l_downloadAllAvailableGames(lua_State*)
{
    gameList_checkForUpdates(noResult, 2);
    return 0;
}
int l_cancelGameDownloads(lua_State*)
{
    gameList_cancelDownloads();
    return 0;
}
int l_addGameToDownloadQueue(lua_State* L)
{
    if (LauncherGame* g = gameAt(L, 1)) gameList_addToDownloadQueue(g);
    return 0;
}
int l_isVisibleSystemGame(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    // The optional form is used so that a missing game reaches the check as null instead of
    // raising.
    lua_pushboolean(L, gameList_isVisibleSystemGame(name, optGameAt(L, 2)));
    return 1;
}
int l_getWrappedGameCount(lua_State* L)
{
    lua_pushinteger(L, gameList_getWrappedGameCount());
    return 1;
}
int l_getRecentlyPlayedGameCount(lua_State* L)
{
    lua_pushinteger(L, gameList_getRecentlyPlayedGameCount());
    return 1;
}
int l_wrapCurrentLauncherGame(lua_State* L)
{
    // The null check matters: lua_gameWasWrapped takes null to mean the launcher's current game,
    // so an unknown uuid passed on would wrap a different one.
    if (LauncherGame* g = gameList_findGameWithUUID(luaL_checkstring(L, 1))) lua_gameWasWrapped(g);
    return 0;
}
int l_checkForGameUpdates(lua_State*)
{
    gameList_refresh(noResult);
    return 0;
}
int l_cancelGameUpdateCheck(lua_State*)
{
    gameList_cancelRefresh();
    return 0;
}

// Runs the waiting Lua function once, when the list is loaded, with no arguments. An error in it
// is caught and handed to system_captureLuaError instead of passing through the loader.
int loadFinished(void*)
{
    int ref = loadCallbackRef;
    lua_State* L = gameLuaState;
    // Cleared before the call, because the function may itself call loadGameList and leave a new
    // reference, which clearing afterwards would lose.
    loadCallbackRef = LUA_NOREF;
    // Any thread of the state reaches its registry; a new state starts with no reference.
    if (ref == LUA_NOREF || L == nullptr) return 0;
    int top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    // The reference can be given up already: the function is on the stack, which keeps it from
    // being collected until the call.
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    if (lua_type(L, -1) == LUA_TFUNCTION) {
        if (lua_pcallWithErrorHandler(L, 0, 0) != 0) system_captureLuaError();
    }
    lua_settop(L, top);
    return 0;
}

// A new function replaces one still waiting, which is then not called. Without a function argument
// an earlier one stays in place.
int l_loadGameList(lua_State* L)
{
    if (lua_type(L, 1) == LUA_TFUNCTION) {
        if (loadCallbackRef != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, loadCallbackRef);
        lua_pushvalue(L, 1);
        loadCallbackRef = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    // Started last, so that the reference is in place even if loading finishes within this call.
    gameList_loadOrCreate(loadFinished);
    return 0;
}

// A global function and the full dotted name it is registered under.
struct Global {
    const char* name;
    lua_CFunction fn;
};
const Global kGlobals[] = {
    {"vantorix.system.checkForGameUpdates", l_checkForGameUpdates},
    {"vantorix.system.cancelGameUpdateCheck", l_cancelGameUpdateCheck},
    {"vantorix.system.loadGameList", l_loadGameList},
    {"vantorix.system.getGameList", l_getGameList},
    {"vantorix.system.getGameListSorted", l_getGameListSorted},
    {"vantorix.system.getGameListForGroupNamed", l_getGameListForGroupNamed},
    {"vantorix.system.getInstalledGameList", l_getInstalledGameList},
    {"vantorix.system.getInstalledGameListSorted", l_getInstalledGameListSorted},
    {"vantorix.system.getInstalledGroupsWithoutGames", l_getInstalledGroupsWithoutGames},
    {"vantorix.system.getInstalledGameListForGroupNamed", l_getInstalledGameListForGroupNamed},
    {"vantorix.system.getWrappedGameList", l_getWrappedGameList},
    {"vantorix.system.moveGroup", l_moveGroup},
    {"vantorix.system.moveGame", l_moveGame},
    {"vantorix.system.setNewNameForGroupNamed", l_setNewNameForGroupNamed},
    {"vantorix.system.getGameCountForGroupNamed", l_getGameCountForGroupNamed},
    {"vantorix.system.setIconForGroupNamed", l_setIconForGroupNamed},
    {"vantorix.system.addGameWithUUIDToCustomGroupNamed", l_addGameWithUUIDToCustomGroupNamed},
    {"vantorix.system.removeGameWithUUIDFromCustomGroupNamed", l_removeGameWithUUIDFromCustomGroupNamed},
    {"vantorix.system.groupExistsWithName", l_groupExistsWithName},
    {"vantorix.system.addNewCustomGroupWithName", l_addNewCustomGroupWithName},
    {"vantorix.system.removeCustomGroupWithName", l_removeCustomGroupWithName},
    // The system's own name, misspelt, under a table of its own.
    {"vanotrix.system.getGameWithUUID", l_getGameWithUUID},
    {"vantorix.system.deleteGame", l_deleteGame},
    {"vantorix.system.deleteGameData", l_deleteGameData},
    {"vantorix.system.downloadGame", l_downloadGame},
    {"vantorix.system.cancelGameDownload", l_cancelGameDownload},
    {"vantorix.system.downloadAllAvailableGames", l_downloadAllAvailableGames},
    {"vantorix.system.cancelGameDownloads", l_cancelGameDownloads},
    {"vantorix.system.addGameToDownloadQueue", l_addGameToDownloadQueue},
    {"vantorix.system.isVisibleSystemGame", l_isVisibleSystemGame},
    {"vantorix.system.getWrappedGameCount", l_getWrappedGameCount},
    {"vantorix.system.getRecentlyPlayedGameCount", l_getRecentlyPlayedGameCount},
    {"vantorix.system.wrapCurrentLauncherGame", l_wrapCurrentLauncherGame},
};

}  // namespace

extern "C" {

// Null becomes nil, so lookups can pass their result on unchecked.
void lua_pushLauncherGame(lua_State* L, LauncherGame* game)
{
    if (game == nullptr) {
        lua_pushnil(L);
        return;
    }
    const char* uuid = LauncherGame_getUUID(game);
    // The size makes room for the uuid behind the header. The 32 bytes copied next are what gameAt
    // later compares with the record, so an object must not be left without them.
    GameObject* o = (GameObject*)lua_newClassObject(L, game, kClass, 0, (int)sizeof(GameObject));
    memcpy(o->uuid, uuid, 32);
}

void lua_registerSystemGameAPI(lua_State* L)
{
    // A reference from an earlier state means nothing in this one's registry, so it is forgotten
    // and not released. This comes before the return below, so it also happens for games that get
    // none of these functions.
    loadCallbackRef = LUA_NOREF;
    if (!vx_fileIsSystemGame()) return;
    registerObjectClass(L, kClass, kMethods, kConstants, 0);
    for (const Global& g : kGlobals) lua_registerGlobalFunction(L, g.fn, g.name);
}

// Asks the launcher's own Lua function getCurrentGame which game it is showing. Null covers many
// cases: another app is running, the function is not defined, it fails, or it returns something
// other than a live game object.
LauncherGame* lua_getLauncherCurrentGame(void)
{
    lua_State* L = gameLuaState;
    const char* id = vx_getCurrentBundleID();
    if (L == nullptr || id == nullptr || strcasecmp(id, "com.ormel.launcher") != 0) return nullptr;
    if (!lua_isHandlerDefined(L, "getCurrentGame")) return nullptr;
    int top = lua_gettop(L);
    lua_getglobal(L, "vantorix");
    lua_getfield(L, -1, "getCurrentGame");
    // Removes the vantorix table from below the function, leaving the function on top for the
    // call.
    lua_remove(L, -2);
    LauncherGame* found = nullptr;
    // A plain protected call: asking from the window must not fail the game.
    if (lua_pcallWithErrorHandler(L, 0, 1) == 0 && luaL_testudata(L, -1, kClass) != nullptr) found = gameAt(L, -1);
    lua_settop(L, top);
    return found;
}

// Marks a game as freshly installed and tells the running Lua game through its gameWasWrapped
// handler, if it has one. Null means the launcher's current game; -1 means there was none, and 0
// is returned whether or not a handler ran.
int lua_gameWasWrapped(LauncherGame* game)
{
    if (game == nullptr) game = lua_getLauncherCurrentGame();
    if (game == nullptr) return -1;
    if (LauncherGame_setInstalledState(game, kGameInstalledNew, 0)) saveChange(game, true);
    lua_State* L = gameLuaState;
    if (L != nullptr && system_isLuaGame()) {
        int top = lua_gettop(L);
        lua_pushLauncherGame(L, game);
        int status = lua_callOptionalHandler(L, "gameWasWrapped", 1);
        // The stack is cut back only if something was left on it: lua_settop with a higher index
        // would fill it up with nils.
        if (status <= 1 && lua_gettop(L) > top) lua_settop(L, top);
    }
    return 0;
}

}  // extern "C"
