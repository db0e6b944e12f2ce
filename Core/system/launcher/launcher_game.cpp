// Launcher game records: pool blocks of fixed size, their accessors and
// setters (1 when the record changed), the installed and download states
// with the library's counters, the two lookup tables and the details read
// from a bundle's info file.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "foundation/allocator.h"
#include "foundation/file.h"
#include "foundation/lookup3.h"
#include "foundation/platform.h"
#include "foundation/string_helpers.h"
#include "foundation/vxxinfo.h"
#include "system/launcher/launcher_internal.h"
#include "system/system.h"
#include "system/system_files.h"

// Shared by the whole library. The pool, the groups array and both lookup tables each have a ready
// flag in here, and each may be used only while its flag is set.
LauncherState gLauncher;
std::atomic<int> gUnzipDone{0}, gUnzipTotal{0};

static_assert(sizeof(LauncherGame) <= 1520, "a record fits its pool block");

namespace {

const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";

// Keeps at most size - 1 bytes and cuts longer text silently. A negative length asks for the text
// to be measured, and null counts as empty. The comparison uses the cut form: with size 8,
// "launcher" is stored as "launche", and setting "launcher" again returns 0.
int setText(char* field, int size, const char* text, int length)
{
    if (text == nullptr) {
        text = "";
        length = 0;
    }
    if (length < 0) length = (int)strlen(text);
    if (length > size - 1) length = size - 1;
    if ((int)strnlen(field, (size_t)size) == length && memcmp(field, text, (size_t)length) == 0) return 0;
    memcpy(field, text, (size_t)length);
    field[length] = '\0';
    return 1;
}

const char* orNull(const char* text) { return text[0] ? text : nullptr; }

// Zero means a match, as with strcmp. Comparing 32 bytes takes in the terminator, so a short uuid
// does not match a longer one that begins with it.
int matchUUID(void* user, void* value)
{
    return strncmp(((LauncherGame*)value)->uuid, (const char*)user, 32) == 0 ? 0 : 1;
}

int matchPath(void* user, void* value) { return strcmp(((LauncherGame*)value)->path, (const char*)user) == 0 ? 0 : 1; }

void addUUIDEntry(void* user, void* value)
{
    (void)user;
    launcher_addToUUIDTable((LauncherGame*)value);
}

}  // namespace

extern "C" {

// ---- helpers shared by the library's files ----

uint64_t launcher_hashText(const char* text, int length)
{
    // The path table passes -1 and hashes up to the terminator, while the uuid table passes a
    // fixed 31. Insertion and lookup have to use the same form or an entry is not found.
    if (length < 0) length = (int)strlen(text);
    return hash_lookup3Pair(0, text, (size_t)length);
}

int launcher_pathEndsWithVXX(const char* path)
{
    size_t n = path ? strlen(path) : 0;
    // Asks for at least one character before the suffix: ".vxx" has length 4 and fails, "a.vxx"
    // has length 5 and passes. The length test also keeps path + n - 4 inside the string, and a
    // null path fails with n = 0.
    return n > 4 && strcasecmp(path + n - 4, ".vxx") == 0;
}

int launcher_hasPrefixIgnoreCase(const char* text, const char* prefix)
{
    return text != nullptr && strncasecmp(text, prefix, strlen(prefix)) == 0;
}

uint32_t launcher_now(void)
{
    uint32_t s = 0, us = 0;
    platform_getSecondsSinceEpoch(&s, &us);
    return s;
}

void launcher_makeUUID(char out[32])
{
    for (int i = 0; i < 31; ++i) out[i] = kAlphabet[rand() % 36];
    out[31] = '\0';
}

void launcher_ensurePool(void)
{
    if (gLauncher.poolReady) return;
    // The block size is tied to the static_assert on sizeof(LauncherGame) above; when the record
    // outgrows it, both numbers have to rise together.
    BlockPool_init(&gLauncher.pool, 400, 1520);
    gLauncher.poolReady = true;
}

void launcher_ensureGroups(void)
{
    if (gLauncher.groupsReady) return;
    PointerArray_init(&gLauncher.groups, 8);
    gLauncher.groupsReady = true;
}

LauncherGame* LauncherGame_new(void)
{
    launcher_ensurePool();
    LauncherGame* g = (LauncherGame*)BlockPool_alloc(&gLauncher.pool);
    if (g == nullptr) return nullptr;
    // A block may still hold the bytes of other data. Zeroing gives it null pointers, empty texts
    // and cleared table flags, which the setters and table functions test before they act.
    memset(g, 0, sizeof *g);
    // LauncherGame_setBuildNumber stores the same "0" for null, so a bundle without a build number
    // does not count as a change on a new record.
    strcpy(g->buildNumberString, "0");
    g->installedState = kGameInstalled;
    g->diskSize = -1;
    g->dataFolderSize = -1;
    return g;
}

void LauncherGame_free(LauncherGame* game)
{
    // Releases what the library state holds on the record: table entries, counters and download
    // pointers. Group arrays are not searched, so the caller must have taken the record out of
    // them or be dropping the array, as GameGroup_free does.
    if (game == nullptr) return;
    // Has to run before the memset, because the links and flags live inside the record; wiping
    // them first would leave the tables linked to a released block.
    launcher_removeFromTables(game);
    if (game->lastLaunched != 0 && gLauncher.launchedCount > 0) --gLauncher.launchedCount;
    if (game->installedState == kGameInstalledNew && gLauncher.wrappedCount > 0) --gLauncher.wrappedCount;
    if (gLauncher.currentDownload == game) {
        gLauncher.currentDownload = nullptr;
        gLauncher.currentDownloadGroup = nullptr;
    }
    if (gLauncher.lastFinished == game) gLauncher.lastFinished = nullptr;
    vx_free(game->imagePath);
    // A stale Lua object sees an empty uuid and treats the record as gone.
    memset(game, 0, sizeof *game);
    BlockPool_release(&gLauncher.pool, game);
}

void launcher_addToUUIDTable(LauncherGame* game)
{
    if (!gLauncher.uuidTableReady || game->inUUIDTable || game->uuid[0] == '\0') return;
    // The flag is set only when the insertion worked, so a failed one can be tried again and
    // launcher_removeFromTables does not unlink an entry that was never made.
    if (HashTable_insert(&gLauncher.uuidTable, &game->uuidLink, game, launcher_hashText(game->uuid, 31)))
        game->inUUIDTable = 1;
}

void launcher_addToPathTable(LauncherGame* game)
{
    if (!gLauncher.pathTableReady || game->inPathTable || game->path[0] == '\0') return;
    if (HashTable_insert(&gLauncher.pathTable, &game->pathLink, game, launcher_hashText(game->path, -1)))
        game->inPathTable = 1;
}

void launcher_removeFromTables(LauncherGame* game)
{
    // Call this while the uuid and path still hold the text they were filed under. A record in
    // neither table passes through unharmed, so callers need not check first.
    if (game->inUUIDTable && gLauncher.uuidTableReady) HashTable_remove(&gLauncher.uuidTable, &game->uuidLink);
    if (game->inPathTable && gLauncher.pathTableReady) HashTable_remove(&gLauncher.pathTable, &game->pathLink);
    game->inUUIDTable = 0;
    game->inPathTable = 0;
}

LauncherGame* launcher_findByPath(const char* path)
{
    // This lookup does not build its table. Until pathTableReady is set it finds nothing, even for
    // a path that some record holds.
    if (!gLauncher.pathTableReady || path == nullptr) return nullptr;
    return (LauncherGame*)HashTable_find(&gLauncher.pathTable, launcher_hashText(path, -1), matchPath, (void*)path);
}

void launcher_dropPathTable(void)
{
    if (!gLauncher.pathTableReady) return;
    // The records have to forget their membership along with the table. A flag left at 1 would
    // keep a record out of the next table and make a later removal unlink it from one that is
    // gone.
    for (uint32_t i = 0; gLauncher.groupsReady && i < gLauncher.groups.count; ++i) {
        GameGroup* g = (GameGroup*)gLauncher.groups.items[i];
        for (uint32_t j = 0; j < g->games.count; ++j) ((LauncherGame*)g->games.items[j])->inPathTable = 0;
    }
    HashTable_deinit(&gLauncher.pathTable);
    gLauncher.pathTableReady = false;
}

void launcher_dropUUIDTable(void)
{
    if (!gLauncher.uuidTableReady) return;
    for (uint32_t i = 0; gLauncher.groupsReady && i < gLauncher.groups.count; ++i) {
        GameGroup* g = (GameGroup*)gLauncher.groups.items[i];
        for (uint32_t j = 0; j < g->games.count; ++j) ((LauncherGame*)g->games.items[j])->inUUIDTable = 0;
    }
    HashTable_deinit(&gLauncher.uuidTable);
    gLauncher.uuidTableReady = false;
}

LauncherGame* gameList_findGameWithUUID(const char* uuid)
{
    if (uuid == nullptr || !gLauncher.groupsReady) return nullptr;
    // The table is built by the first search and then kept up to date by GameGroup_insertGame,
    // LauncherGame_setUUID and LauncherGame_getUUID, until launcher_dropUUIDTable makes the next
    // search build it again.
    if (!gLauncher.uuidTableReady) {
        HashTable_init(&gLauncher.uuidTable);
        gLauncher.uuidTableReady = true;
        for (uint32_t i = 0; i < gLauncher.groups.count; ++i) {
            GameGroup* g = (GameGroup*)gLauncher.groups.items[i];
            if (g->kind == kGroupCustom) continue;
            for (uint32_t j = 0; j < g->games.count; ++j) addUUIDEntry(nullptr, g->games.items[j]);
        }
    }
    // Insertion hashes a fixed 31 bytes, so the key is zero-filled to that width. Longer input is
    // cut and the last byte remains the terminator.
    char key[32] = {0};
    strncpy(key, uuid, 31);
    return (LauncherGame*)HashTable_find(&gLauncher.uuidTable, launcher_hashText(key, 31), matchUUID, key);
}

// ---- getters ----

const char* LauncherGame_getUUID(LauncherGame* game)
{
    if (game == nullptr) return nullptr;
    // Reading can change the record: one without a uuid gets it on the first request and joins the
    // table if that exists. Nothing is saved here.
    if (game->uuid[0] == '\0') {
        launcher_makeUUID(game->uuid);
        launcher_addToUUIDTable(game);
    }
    return game->uuid;
}

// The getters from here down to the macro read the record as it stands and do not load details, so
// a raw title can be null where LauncherGame_getTitle would find one.
const char* LauncherGame_getRawTitle(LauncherGame* game) { return game ? orNull(game->title) : nullptr; }
const char* LauncherGame_getPathIfSet(LauncherGame* game) { return game ? orNull(game->path) : nullptr; }
int LauncherGame_getInstalledState(LauncherGame* game) { return game ? game->installedState : 0; }
int LauncherGame_getDownloadState(LauncherGame* game) { return game ? game->downloadState : 0; }
int LauncherGame_getDiskSize(LauncherGame* game) { return game ? game->diskSize : -1; }
uint32_t LauncherGame_getLastLaunchedDate(LauncherGame* game) { return game ? game->lastLaunched : 0; }
int LauncherGame_getIncludedFlag(LauncherGame* game) { return game && (game->flags & kGameFlagIncluded) ? 1 : 0; }

// The first call on a record may read and write files through LauncherGame_loadDetails. The
// returned pointer leads into the record itself, so its text changes with the setters and is gone
// once the record is freed.
#define DETAIL_TEXT(fn, field)                      \
    const char* fn(LauncherGame* game)              \
    {                                               \
        if (game == nullptr) return nullptr;        \
        LauncherGame_loadDetails(game);             \
        return orNull(game->field);                 \
    }
DETAIL_TEXT(LauncherGame_getTitle, title)
DETAIL_TEXT(LauncherGame_getBundleID, bundleID)
DETAIL_TEXT(LauncherGame_getStudio, studio)
DETAIL_TEXT(LauncherGame_getVersion, version)
DETAIL_TEXT(LauncherGame_getBuildNumber, buildNumberString)
DETAIL_TEXT(LauncherGame_getDownloadURL, downloadURL)
#undef DETAIL_TEXT

int LauncherGame_getTotalDownloadBytes(LauncherGame* game)
{
    if (game == nullptr) return 0;
    LauncherGame_loadDetails(game);
    return game->totalDownloadBytes;
}

int LauncherGame_getDataFolderSize(LauncherGame* game)
{
    if (game == nullptr) return -1;
    LauncherGame_loadDetails(game);
    return game->dataFolderSize;
}

int LauncherGame_getSuppressContentWarning(LauncherGame* game)
{
    if (game == nullptr) return 0;
    LauncherGame_loadDetails(game);
    return game->suppressContentWarning;
}

const char* LauncherGame_getImagePath(LauncherGame* game)
{
    if (game == nullptr) return nullptr;
    LauncherGame_loadDetails(game);
    return game->imagePath && game->imagePath[0] ? game->imagePath : nullptr;
}

uint32_t LauncherGame_getDateAdded(LauncherGame* game)
{
    if (game == nullptr) return 0;
    LauncherGame_loadDetails(game);
    if (game->dateAdded == 0 && game->path[0] != '\0') {
        uint32_t t = launcher_modificationTime(game->path);
        if (t != 0) {
            game->dateAdded = t;
            int kind = 0;
            char* name = LauncherGame_getBundlePath(game->path, &kind);
            if (name != nullptr) {
                // With create as 0, asking for a date does not make a new group; if none is found,
                // the date stays in memory only. A modification time of 0 leaves the date unset,
                // so the next call tries again.
                if (GameGroup* g = gameList_getGroup(name, kind, 0)) GameGroup_saveInfo(game, g);
                vx_free(name);
            }
        }
    }
    return game->dateAdded;
}

// ---- setters ----

int LauncherGame_setUUID(LauncherGame* game, const char* text, int length)
{
    if (game == nullptr) return 0;
    if (text == nullptr) length = 0;
    else if (length < 0) length = (int)strlen(text);
    if (length > 31) length = 31;
    if ((int)strlen(game->uuid) == length && strncmp(game->uuid, text ? text : "", (size_t)length) == 0) return 0;
    bool indexed = game->inUUIDTable;
    // The entry leaves the table before the text changes, as it is filed under the old uuid. The
    // flag must drop to 0 too, or launcher_addToUUIDTable would return at once. An emptied uuid
    // stays out of the table.
    if (indexed) HashTable_remove(&gLauncher.uuidTable, &game->uuidLink);
    game->inUUIDTable = 0;
    setText(game->uuid, 32, text, length);
    if (indexed || gLauncher.uuidTableReady) launcher_addToUUIDTable(game);
    return 1;
}

int LauncherGame_setTitle(LauncherGame* game, const char* text, int length)
{
    return game ? setText(game->title, sizeof game->title, text, length) : 0;
}

int LauncherGame_setBundleID(LauncherGame* game, const char* text, int length)
{
    if (game == nullptr) return 0;
    if (text == nullptr) text = "", length = 0;
    if (length < 0) length = (int)strlen(text);
    if (length > 255) length = 255;
    // Ids that differ only in case count as equal, so the stored spelling stays.
    if ((int)strlen(game->bundleID) == length && strncasecmp(game->bundleID, text, (size_t)length) == 0) return 0;
    return setText(game->bundleID, sizeof game->bundleID, text, length);
}

int LauncherGame_setStudio(LauncherGame* game, const char* text, int length)
{
    if (game == nullptr) return 0;
    if (text == nullptr || length == 0 || text[0] == '\0') {
        game->studio[0] = '\0';
        return 1;
    }
    return setText(game->studio, sizeof game->studio, text, length);
}

int LauncherGame_setPath(LauncherGame* game, const char* text, int length)
{
    if (game == nullptr) return 0;
    bool indexed = game->inPathTable;
    char old[512];
    strcpy(old, game->path);
    // This first write doubles as the test for a change, with the cut to the field's size
    // included. A record that was not in the path table is not added to it.
    if (!setText(game->path, sizeof game->path, text, length)) return 0;
    if (indexed) {
        strcpy(game->path, old);  // the entry is filed under its old hash
        HashTable_remove(&gLauncher.pathTable, &game->pathLink);
        game->inPathTable = 0;
        setText(game->path, sizeof game->path, text, length);
        launcher_addToPathTable(game);
    }
    return 1;
}

int LauncherGame_setVersion(LauncherGame* game, const char* text, int length)
{
    if (game == nullptr) return 0;
    if (text == nullptr) {
        game->version[0] = '\0';
        return 0;
    }
    return setText(game->version, sizeof game->version, text, length);
}

int LauncherGame_setBuildNumber(LauncherGame* game, const char* text, int length)
{
    if (game == nullptr) return 0;
    if (text == nullptr) {
        if (strcmp(game->buildNumberString, "0") == 0) return 0;
        strcpy(game->buildNumberString, "0");
        return 1;
    }
    return setText(game->buildNumberString, sizeof game->buildNumberString, text, length);
}

int LauncherGame_setDownloadURL(LauncherGame* game, const char* text, int length)
{
    return game ? setText(game->downloadURL, sizeof game->downloadURL, text, length) : 0;
}

#define SET_NUMBER(fn, field, type)                      \
    int fn(LauncherGame* game, type value)              \
    {                                                   \
        if (game == nullptr || game->field == value) return 0; \
        game->field = value;                            \
        return 1;                                       \
    }
SET_NUMBER(LauncherGame_setTotalDownloadBytes, totalDownloadBytes, int)
SET_NUMBER(LauncherGame_setDiskSize, diskSize, int)
SET_NUMBER(LauncherGame_setDataFolderSize, dataFolderSize, int)
#undef SET_NUMBER

int LauncherGame_setSuppressContentWarning(LauncherGame* game, int flag)
{
    if (game == nullptr) return 0;
    uint8_t v = flag ? 1 : 0;
    if (game->suppressContentWarning == v) return 0;
    game->suppressContentWarning = v;
    return 1;
}

int LauncherGame_touchDateAdded(LauncherGame* game)
{
    if (game == nullptr) return 0;
    uint32_t now = launcher_now();
    // Dates are whole seconds, so a second call within the same second reports no change.
    if (game->dateAdded == now) return 0;
    game->dateAdded = now;
    return 1;
}

int LauncherGame_setLastLaunchedDate(LauncherGame* game, uint32_t date)
{
    // Zero means not launched and cannot be set, which keeps launchedCount in step: going from 0
    // to 500 adds one, from 500 to 900 adds nothing.
    if (game == nullptr || date == 0 || game->lastLaunched == date) return 0;
    if (game->lastLaunched == 0) ++gLauncher.launchedCount;
    game->lastLaunched = date;
    return 1;
}

int LauncherGame_setImagePath(LauncherGame* game, const char* path)
{
    if (game == nullptr) return 0;
    if (path == nullptr) {
        if (game->imagePath == nullptr) return 0;
        vx_free(game->imagePath);
        game->imagePath = nullptr;
        return 1;
    }
    if (game->imagePath != nullptr && strcasecmp(game->imagePath, path) == 0) return 0;
    // The copy is made before the old path is freed, so a failed allocation leaves the record as
    // it was.
    char* copy = vx_strdup(path);
    if (copy == nullptr) return 0;
    vx_free(game->imagePath);
    game->imagePath = copy;
    return 1;
}

int LauncherGame_setInstalledState(LauncherGame* game, int state, int notify)
{
    if (game == nullptr || game->installedState == state) return 0;
    int old = game->installedState;
    // wrappedCount follows the records in kGameInstalledNew. Without a path, entering that state
    // adds one and leaving it takes one off; with a path, system games are treated apart below.
    if (game->path[0] == '\0') {
        if (old == kGameInstalledNew && gLauncher.wrappedCount > 0) --gLauncher.wrappedCount;
        if (state == kGameInstalledNew) ++gLauncher.wrappedCount;
    } else if (state != kGameInstalledNew) {
        if (old == kGameInstalledNew && gLauncher.wrappedCount > 0) --gLauncher.wrappedCount;
    } else if (launcher_hasPrefixIgnoreCase(game->path, "/System")) {
        // A system game is not shown as new; the request becomes kGameInstalled. An uninstalled
        // "/System/Settings.vxx" thus ends up installed with the count untouched, and one already
        // installed returns 0.
        state = kGameInstalled;
        if (old == kGameInstalled) return 0;
        if (old == kGameInstalledNew && gLauncher.wrappedCount > 0) --gLauncher.wrappedCount;
    } else {
        // The old state cannot be kGameInstalledNew here, since an equal state returned at the
        // top, so a record is not counted twice.
        ++gLauncher.wrappedCount;
    }
    game->installedState = (uint8_t)state;
    // A locked device only silences the event. The state is already stored, and the result is 1
    // either way.
    if (notify && !system_isDeviceLocked()) launcher_sendGameEvent("gameInstalledStateChanged", game);
    return 1;
}

int LauncherGame_setDownloadState(LauncherGame* game, int state, int notify)
{
    if (game == nullptr || game->downloadState == state) return 0;
    game->downloadState = (uint8_t)state;
    if (notify && !system_isDeviceLocked()) launcher_sendGameEvent("gameDownloadStateChanged", game);
    return 1;
}

// ---- details from the bundle's info file ----

int launcher_readInfoFile(LauncherGame* game)
{
    // A folder path from LauncherGame_setFolderPath ends in "/" and stops here, so a game that is
    // not installed keeps its stored details.
    if (!launcher_pathEndsWithVXX(game->path)) return 0;
    char infoPath[600];
    snprintf(infoPath, sizeof infoPath, "%s/vxxinfo", game->path);
    int got = 0;
    char* text = launcher_readFile(infoPath, 1 << 20, &got);
    if (text == nullptr) return 0;
    GameMetadata m;
    vxxinfo_readMetadata(&m, text, got);
    vx_free(text);
    int changed = 0;
    if (m.name != nullptr) {
        changed |= LauncherGame_setTitle(game, m.name, -1);
    } else {
        const char* slash = strrchr(game->path, '/');
        const char* base = slash ? slash + 1 : game->path;
        // Without a name, the title comes from the folder: "/Games/User/Foo.vxx" gives "Foo.vxx",
        // and 7 - 4 = 3 characters leave "Foo".
        int n = (int)strlen(base) - 4;
        changed |= LauncherGame_setTitle(game, base, n > 0 ? n : 0);
    }
    if (m.bundleID != nullptr) changed |= LauncherGame_setBundleID(game, m.bundleID, -1);
    if (m.version != nullptr) changed |= LauncherGame_setVersion(game, m.version, -1);
    else if (game->version[0]) {
        // Cleared here because LauncherGame_setVersion returns 0 for null, which would hide the
        // change from the caller.
        game->version[0] = '\0';
        changed = 1;
    }
    if (m.author != nullptr) changed |= LauncherGame_setStudio(game, m.author, -1);
    else changed |= LauncherGame_setStudio(game, nullptr, 0);
    changed |= LauncherGame_setBuildNumber(game, m.buildNumber, -1);
    if (m.imagePath != nullptr) LauncherGame_setImagePath(game, m.imagePath);  // not a change of the files
    vxxinfo_freeMetadata(&m);
    return changed;
}

void LauncherGame_loadDetails(LauncherGame* game)
{
    // The loaded flag is set only after the path and group were found, so either error below
    // leaves it at 0 and the next getter tries again.
    if (game == nullptr || game->loaded) return;
    if (game->path[0] == '\0') {
        platform_log(0, "Error loading game details, path == NULL");
        return;
    }
    GameGroup* group = gameList_groupOfPath(game->path);
    if (group == nullptr) {
        platform_log(0, "Error loading game details, group == NULL");
        return;
    }
    int changed = LauncherGame_readFile(group, game);
    // Set before the info file and the saves, so a getter called from them returns at once instead
    // of loading again. The info file comes second so that its values replace the ones
    // LauncherGame_readFile stored.
    game->loaded = 1;
    int infoChanged = launcher_readInfoFile(game);
    if (infoChanged) GameGroup_saveInfo(game, group);
    if (changed || infoChanged) GameGroup_saveList(group);
}

char* LauncherGame_getBundlePath(const char* path, int* outKind)
{
    if (path == nullptr || strlen(path) < 2) return nullptr;
    size_t end = strlen(path);
    while (end > 0 && path[end - 1] != '/') --end;  // end of the parent folder (its "/")
    if (end == 0) return nullptr;
    // For "/Games/User/a.vxx", end is 12, stop is 11 and start becomes 7, giving the 4 characters
    // "User". The folder path "/Games/User/" gives the same numbers, so both forms name the same
    // group.
    size_t stop = end - 1;
    size_t start = stop;
    while (start > 0 && path[start - 1] != '/') --start;
    char* name = vx_strndup(path + start, stop - start);
    if (name == nullptr) return nullptr;
    if (strcmp(name, "Games") == 0) {
        vx_free(name);
        name = vx_strdup("User");
    }
    int kind = kGroupUser;
    // A path that none of these prefixes fits stays kGroupUser, wherever it lies.
    if (launcher_hasPrefixIgnoreCase(path, "/Games/Seasons")) kind = kGroupSeason;
    if (launcher_hasPrefixIgnoreCase(path, "/Games/Purchased")) kind = kGroupPurchased;
    if (launcher_hasPrefixIgnoreCase(path, "/Games/Testing")) kind = kGroupTesting;
    if (launcher_hasPrefixIgnoreCase(path, "/System")) kind = kGroupSystem;
    if (outKind) *outKind = kind;
    return name;
}

void LauncherGame_setFolderPath(LauncherGame* game, GameGroup* group)
{
    if (game == nullptr || group == nullptr) return;
    // The closing "/" in each form matters: LauncherGame_getBundlePath then reads the last folder
    // as the group, so "/Games/Seasons/Spring/" leads back to "Spring" and kGroupSeason.
    char path[512];
    const char* name = group->name ? group->name : "";
    if (group->kind == kGroupSystem) snprintf(path, sizeof path, "/%s/", name);
    else if (group->kind == kGroupSeason) snprintf(path, sizeof path, "/Games/Seasons/%s/", name);
    else snprintf(path, sizeof path, "/Games/%s/", name);
    LauncherGame_setPath(game, path, -1);
}

}  // extern "C"
