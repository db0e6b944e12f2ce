// The launcher library's files under "/System/Data/": the groups file
// "groups.json", each group's list "groups/<uuid>/gameinfo.txt" and each
// game's "groups/<uuid>/games/<uuid>.json". Every file is written whole to a
// temporary file and renamed over the old one (the rename is checked), so a
// failed write never leaves a cut file. Uuids read back are checked before
// they name a folder: they come from files and are outside data.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "foundation/allocator.h"
#include "foundation/datetime.h"
#include "foundation/file.h"
#include "foundation/json.h"
#include "foundation/platform.h"
#include "system/launcher/launcher_internal.h"
#include "system/system.h"
#include "system/system_files.h"

namespace {

// A growing byte buffer that the JSON encoders and the list writer fill before anything touches
// the disk. The first failed allocation sets failed for good and later appends do nothing, so a
// writer needs to test it only once, before it hands data to launcher_writeFile.
struct TextBuffer {
    char* data = nullptr;
    int length = 0;
    int capacity = 0;
    bool failed = false;
    ~TextBuffer() { vx_free(data); }
    void append(const char* text, int n)
    {
        if (failed || n <= 0) return;
        // The extra byte keeps room for the terminator. With 1000 bytes held in a capacity of
        // 1024, adding 100 needs 1101, so the capacity doubles to 2048.
        if (length + n + 1 > capacity) {
            int room = capacity ? capacity * 2 : 1024;
            while (room < length + n + 1) room *= 2;
            // The result goes to p first: on failure data still points to the old block, which the
            // destructor then frees.
            char* p = (char*)vx_realloc(data, (size_t)room);
            if (p == nullptr) {
                failed = true;
                return;
            }
            data = p;
            capacity = room;
        }
        memcpy(data + length, text, (size_t)n);
        length += n;
        data[length] = '\0';
    }
    void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        char line[1200];
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(line, sizeof line, fmt, ap);
        va_end(ap);
        // vsnprintf returns the length the whole text would have had, so n is cut to the 1199
        // bytes that line really holds. A negative error result passes through and append ignores
        // it.
        if (n >= (int)sizeof line) n = (int)sizeof line - 1;
        append(line, n);
    }
};

void writeToBuffer(void* userdata, const char* text, int length) { ((TextBuffer*)userdata)->append(text, length); }

// A finished temporary file whose rename is put off. The record owns temp and final; what and tag
// are borrowed and must stay valid until the commit, which holds for the string literals passed by
// the writers here.
struct DelayedCommit {
    char* temp;
    char* final;
    const char* what;
    const char* tag;
};

// Renames the written temporary file over the final one.
int commit(const char* temp, const char* final, const char* what, const char* tag)
{
    const FileBackend* b = vx_fileGetBackend();
    SystemAccess scope;
    // A missing backend counts as a failed rename. On failure the temporary file is deleted, the
    // old final file stays as it was and the result is 0.
    if (b == nullptr || b->rename(temp, final) != 0) {
        int e = errno;
        platform_log(0, "Error renaming %s '%s' -> '%s': %d", what, temp, final, e);
        printf("%s %s: %d [%d]\n", tag, final, e, system_isDeviceLocked());
        fflush(stdout);
        vx_fileDelete(temp, kFileDeleteRaw);
        return 0;
    }
    return 1;
}

// Accepts 1 to 31 characters from a-z and 0-9. That shuts out '/' and '.', so the text cannot lead
// out of its folder, and it fits the 32-byte uuid buffers with its terminator.
bool validUUID(const char* text)
{
    size_t n = text ? strlen(text) : 0;
    if (n == 0 || n > 31) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

void groupFolder(char* out, int size, GameGroup* group)
{
    snprintf(out, (size_t)size, "/System/Data/groups/%s/", group->uuid);
}

// With uuids of at most 31 characters the path is at most 20 + 31 + 7 + 31 + 5 = 94 characters,
// which fits the 128-byte buffers of the callers. The group's uuid must not be null.
void gameFilePath(char* out, int size, GameGroup* group, LauncherGame* game)
{
    snprintf(out, (size_t)size, "/System/Data/groups/%s/games/%s.json", group->uuid, LauncherGame_getUUID(game));
}

// ---- reading the groups file ----

struct GroupsRead {
    // The groupCount the file announces, or -1 until it is seen, against read, the number of
    // groups really created. gameList_readGroups compares the two when decoding fails.
    int reserved = -1;
    int read = 0;
};

// Creates a group when the decoder enters a table directly inside the "groups" array. A path such
// as "groups[2]" passes, while a further '.' or '[' after it means something nested in a group and
// is ignored.
void groupsOnBeginList(JSONDecoder* d, const char* name, int type)
{
    (void)name;
    GroupsRead* r = (GroupsRead*)d->userdata;
    if (type != kJSONTable || d->path == nullptr || strncmp(d->path, "groups[", 7) != 0 ||
        strchr(d->path + 7, '.') != nullptr || strchr(d->path + 7, '[') != nullptr)
        return;
    GameGroup* g = (GameGroup*)vx_calloc(1, sizeof(GameGroup));
    if (g == nullptr) {
        json_setDecodeResultText(d, "out of memory");
        return;
    }
    PointerArray_init(&g->games, 4);
    g->kind = kGroupUser;
    // The group joins the list while still empty, because groupsOnMember fills in whichever group
    // is last. From here on the list owns it; if the push fails it is freed at once.
    if (!PointerArray_push(&gLauncher.groups, g)) {
        GameGroup_free(g);
        json_setDecodeResultText(d, "out of memory");
        return;
    }
    r->read++;
}

// Handles groupCount at the root and the fields of a group. The fields go to the last group in the
// list, so this depends on groupsOnBeginList having run for that table first.
void groupsOnMember(JSONDecoder* d, const char* key, JSONValue v)
{
    GroupsRead* r = (GroupsRead*)d->userdata;
    if (d->path == nullptr || key == nullptr) return;
    if (strcmp(d->path, "_root") == 0) {
        if (strcmp(key, "groupCount") == 0) {
            if (v.type != kJSONInteger) {
                json_setDecodeResultText(d, "parse error");
                return;
            }
            r->reserved = v.data.intval;
            // Only a hint to avoid regrowing the array. The range test comes before the cast to 16
            // bits, which would turn 70000 into 4464.
            if (v.data.intval > 0 && v.data.intval < 65536 && gLauncher.groups.count == 0)
                PointerArray_reserve(&gLauncher.groups, (uint16_t)v.data.intval);
        }
        return;
    }
    if (strncmp(d->path, "groups[", 7) != 0 || gLauncher.groups.count == 0) return;
    GameGroup* g = (GameGroup*)gLauncher.groups.items[gLauncher.groups.count - 1];
    bool isString = v.type == kJSONString, isInt = v.type == kJSONInteger;
    if (strcmp(key, "UUID") == 0 || strcmp(key, "name") == 0) {
        if (!isString) {
            json_setDecodeResultText(d, "parse error");
            return;
        }
        char** field = key[0] == 'U' ? &g->uuid : &g->name;
        // Frees the earlier value, so a key that appears twice leaves the last one and leaks
        // nothing.
        vx_free(*field);
        *field = vx_strdup(v.data.stringval ? v.data.stringval : "");
    } else if (strcmp(key, "type") == 0 || strcmp(key, "icon") == 0 || strcmp(key, "gameCount") == 0) {
        if (!isInt) {
            json_setDecodeResultText(d, "parse error");
            return;
        }
        // The type is stored as read; gameList_readGroups puts kinds outside the known range back
        // to kGroupUser after decoding.
        if (key[0] == 't') g->kind = v.data.intval;
        else if (key[0] == 'i') g->icon = (uint8_t)v.data.intval;
        else if (v.data.intval > 0 && v.data.intval < 65536) {
            int n = v.data.intval < 2 ? 2 : v.data.intval;
            PointerArray_reserve(&g->games, (uint16_t)n);
        }
    }
}

// Drops the decoder's error reports. The readers judge by the result of json_decodeString instead,
// and a damaged file is a case they handle.
void quietError(JSONDecoder*, const char*, int) {}

// ---- reading a game file ----

struct GameRead {
    LauncherGame* game;
    // Collects the setters' results for path, installed, downloadState, diskSize and lastLaunched,
    // the values that the group's gameinfo.txt holds as well. LauncherGame_readFile returns it to
    // its caller.
    int changed;
    bool buildSet;
};

// Copies one member of a game file into the record. Only members of the top table count, and
// unknown keys are ignored.
void gameOnMember(JSONDecoder* d, const char* key, JSONValue v)
{
    GameRead* r = (GameRead*)d->userdata;
    LauncherGame* g = r->game;
    if (d->path == nullptr || strcmp(d->path, "_root") != 0 || key == nullptr) return;
    // The position of a key in these two tables selects the case in the switch below it, so a new
    // key needs a matching case and a new loop bound. The names must also match those
    // GameGroup_saveInfo writes.
    static const char* const kStrings[] = {"title", "bundleID", "path", "studio", "version", "buildNumberString", "url"};
    static const char* const kInts[] = {"buildNumber", "totalDownloadBytes", "installed", "downloadState",
                                        "diskSize", "suppressContentWarning", "dateAdded", "lastLaunched"};
    for (int i = 0; i < 7; ++i) {
        if (strcmp(key, kStrings[i]) != 0) continue;
        if (v.type != kJSONString) {
            json_setDecodeResultText(d, "parse error");
            return;
        }
        const char* s = v.data.stringval ? v.data.stringval : "";
        switch (i) {
        case 0: LauncherGame_setTitle(g, s, -1); break;
        case 1: LauncherGame_setBundleID(g, s, -1); break;
        case 2: r->changed |= LauncherGame_setPath(g, s, -1); break;
        case 3: LauncherGame_setStudio(g, s, -1); break;
        case 4: LauncherGame_setVersion(g, s, -1); break;
        case 5:
            LauncherGame_setBuildNumber(g, s, -1);
            r->buildSet = true;
            break;
        case 6: LauncherGame_setDownloadURL(g, s, -1); break;
        }
        return;
    }
    for (int i = 0; i < 8; ++i) {
        if (strcmp(key, kInts[i]) != 0) continue;
        if (v.type != kJSONInteger) {
            json_setDecodeResultText(d, "parse error");
            return;
        }
        int n = v.data.intval;
        switch (i) {
        case 0:
            // buildNumberString wins over buildNumber in either order: if it came first, buildSet
            // blocks the integer, and if it comes later, it replaces the text made here.
            if (!r->buildSet && strcmp(g->buildNumberString, "0") == 0) {
                char text[16];
                snprintf(text, sizeof text, "%d", n);
                LauncherGame_setBuildNumber(g, text, -1);
            }
            break;
        case 1: LauncherGame_setTotalDownloadBytes(g, n); break;
        case 2:
            if (n >= 0 && n <= 3) r->changed |= LauncherGame_setInstalledState(g, n, 0);
            break;
        case 3:
            // A download that was queued or running when saved is not under way after loading, so
            // it is shown as available again. GameGroup_saveInfo makes the same change when
            // writing.
            if (n == kDownloadQueued || n == kDownloadRunning) n = kDownloadAvailable;
            if (n >= 0 && n <= 5) r->changed |= LauncherGame_setDownloadState(g, n, 0);
            break;
        case 4: r->changed |= LauncherGame_setDiskSize(g, n); break;
        case 5: g->suppressContentWarning = (uint8_t)n; break;
        case 6: g->dateAdded = (uint32_t)n; break;
        case 7: r->changed |= LauncherGame_setLastLaunchedDate(g, (uint32_t)n); break;
        }
        return;
    }
}

// Reads a number from text that ends at end and not at a terminator. It stops at the first
// character that is not a digit, so "-12x" gives -12, and an empty field gives 0.
long parseDecimal(const char* s, const char* end)
{
    long v = 0;
    bool negative = false;
    if (s < end && (*s == '-' || *s == '+')) negative = *s++ == '-';
    while (s < end && *s >= '0' && *s <= '9' && v < 100000000000L) v = v * 10 + (*s++ - '0');
    return negative ? -v : v;
}

}  // namespace

extern "C" {

// ---- file helpers ----

int launcher_stat(const char* path, FileStat* st)
{
    const FileBackend* b = vx_fileGetBackend();
    if (b == nullptr || path == nullptr) return -1;
    SystemAccess scope;
    return b->stat(path, st);
}

int launcher_exists(const char* path)
{
    // True for a folder as well as for a file.
    FileStat st;
    return launcher_stat(path, &st) == 0;
}

uint32_t launcher_modificationTime(const char* path)
{
    FileStat st;
    // A failed stat gives 0, so callers cannot tell a missing file from one dated at the epoch.
    if (launcher_stat(path, &st) != 0) return 0;
    return vx_dateFieldsToEpoch(st.m_year, st.m_month, st.m_day, st.m_hour, st.m_minute, st.m_second, 0, 0).seconds;
}

// Returns the whole file as terminated text, which the caller releases with vx_free. The result is
// nullptr for a missing file, a folder, a file above maxBytes or a lack of memory. maxBytes must
// not be negative, since it is compared as unsigned.
char* launcher_readFile(const char* path, int maxBytes, int* outLength)
{
    if (outLength) *outLength = 0;
    FileStat st;
    if (launcher_stat(path, &st) != 0 || st.isdir || st.size > (uint32_t)maxBytes) return nullptr;
    SystemAccess scope;
    FileHandle* f = vx_fileOpen(path, kFileReadBundle | kFileRaw);
    if (f == nullptr) return nullptr;
    int size = (int)st.size;
    char* text = (char*)vx_malloc((size_t)size + 1);
    int got = 0;
    // One read may deliver less than asked, so it repeats until the size from the stat is reached.
    // If the reads end early, the text is shorter and outLength tells how much arrived.
    while (text != nullptr && got < size) {
        int n = vx_fileRead(f, text + got, (unsigned)(size - got));
        if (n <= 0) break;
        got += n;
    }
    vx_fileClose(f);
    if (text == nullptr) return nullptr;
    text[got] = '\0';
    if (outLength) *outLength = got;
    return text;
}

// Returns 1 when the file is in place or its rename is queued, 0 on failure. While
// gLauncher.delayedCommits is set, path keeps its old content until launcher_commitDelayed runs,
// so a reader in between sees the old file.
int launcher_writeFile(const char* path, const char* data, int length, const char* what, const char* tag)
{
    SystemAccess scope;
    vx_fileMkdirForFileRaw(path);
    vx_fileMkdirRaw("/System/tmp");
    char temp[64];
    system_makeTempPath(temp, sizeof temp);
    FileHandle* f = vx_fileOpen(temp, kFileWrite | kFileRaw);
    if (f == nullptr) {
        int e = errno;
        platform_log(0, "Error opening %s '%s': %d", what, temp, e);
        printf("%s %s: %d [%d]\n", tag, temp, e, system_isDeviceLocked());
        fflush(stdout);
        return 0;
    }
    // An empty file skips the write call, as data may then be null. errno is saved before the
    // close, which could overwrite it.
    bool ok = length == 0 || vx_fileWrite(f, data, (unsigned)length) == length;
    int e = errno;
    // The close runs whether or not the write succeeded, and its own failure counts as a failed
    // write, because data may reach the disk only then. The rename comes after it, so only a
    // complete file can replace the old one.
    if (vx_fileClose(f) != 0 || !ok) {
        if (ok) e = errno;
        platform_log(0, "Error closing %s '%s': %d", what, temp, e);
        printf("%s %s: %d [%d]\n", tag, temp, e, system_isDeviceLocked());
        fflush(stdout);
        vx_fileDelete(temp, kFileDeleteRaw);
        return 0;
    }
    if (gLauncher.delayedCommits != nullptr) {
        DelayedCommit* c = (DelayedCommit*)vx_malloc(sizeof(DelayedCommit));
        if (c != nullptr) {
            c->temp = vx_strdup(temp);
            c->final = vx_strdup(path);
            c->what = what;
            c->tag = tag;
            // Once pushed, the record belongs to the list. If a copy or the push fails, the parts
            // are freed and the rename happens at once below, so lack of memory costs the delay
            // but not the file.
            if (c->temp && c->final && PointerArray_push(gLauncher.delayedCommits, c)) return 1;
            vx_free(c->temp);
            vx_free(c->final);
            vx_free(c);
        }
    }
    return commit(temp, path, what, tag);
}

void launcher_commitDelayed(void)
{
    PointerArray* list = gLauncher.delayedCommits;
    if (list == nullptr) return;
    // The list is detached first, so a write from here on is renamed directly. The commits run in
    // the order of the writes: when one path was written twice, the later content ends up in
    // place.
    gLauncher.delayedCommits = nullptr;
    for (uint32_t i = 0; i < list->count; ++i) {
        DelayedCommit* c = (DelayedCommit*)list->items[i];
        commit(c->temp, c->final, c->what, c->tag);
        vx_free(c->temp);
        vx_free(c->final);
        vx_free(c);
    }
    PointerArray_deinit(list);
    vx_free(list);
}

// The counterpart of launcher_commitDelayed: it deletes the temporary files and leaves every final
// file with its old content. Both free the list itself, so a new round of delayed writes needs a
// new one.
void launcher_discardDelayed(void)
{
    PointerArray* list = gLauncher.delayedCommits;
    if (list == nullptr) return;
    gLauncher.delayedCommits = nullptr;
    SystemAccess scope;
    for (uint32_t i = 0; i < list->count; ++i) {
        DelayedCommit* c = (DelayedCommit*)list->items[i];
        vx_fileDelete(c->temp, kFileDeleteRaw);
        vx_free(c->temp);
        vx_free(c->final);
        vx_free(c);
    }
    PointerArray_deinit(list);
    vx_free(list);
}

int launcher_deleteTree(const char* devicePath)
{
    SystemAccess scope;
    return vx_fileDelete(devicePath, kFileDeleteRaw | kFileDeleteRecursive);
}

void launcher_makeGroupFolders(GameGroup* group)
{
    if (group == nullptr || group->uuid == nullptr) return;
    SystemAccess scope;
    char path[128];
    // Parents are made before their children.
    vx_fileMkdirRaw("/System/Data/groups/");
    groupFolder(path, sizeof path, group);
    vx_fileMkdirRaw(path);
    // A custom group refers to games by uuid only and their files lie under other groups, so it
    // gets no games folder.
    if (group->kind != kGroupCustom) {
        snprintf(path, sizeof path, "/System/Data/groups/%s/games/", group->uuid);
        vx_fileMkdirRaw(path);
    }
}

// ---- writers ----

void GameGroup_saveInfo(LauncherGame* game, GameGroup* group)
{
    // Writes the full record of one game. Empty texts and most zero values are left out, and
    // reading the file back then leaves those fields as they were in the record.
    if (game == nullptr || group == nullptr || group->uuid == nullptr) return;
    TextBuffer out;
    JSONEncoder e;
    json_initEncoder(&e, writeToBuffer, &out, 1);
    json_startTable(&e);
    json_addTableMember(&e, "UUID", 4);
    const char* uuid = LauncherGame_getUUID(game);
    json_writeString(&e, uuid, (int)strlen(uuid));
    // The texts must not be null, since the loop looks at their first character to skip empty
    // ones.
    struct {
        const char* key;
        const char* value;
    } texts[] = {{"title", game->title},     {"bundleID", game->bundleID}, {"path", game->path},
                 {"studio", game->studio},   {"version", game->version},   {"buildNumberString", game->buildNumberString},
                 {"url", game->downloadURL}};
    for (auto& t : texts) {
        if (t.value[0] == '\0') continue;
        json_addTableMember(&e, t.key, (int)strlen(t.key));
        json_writeString(&e, t.value, (int)strlen(t.value));
    }
    auto member = [&](const char* key, int32_t value) {
        json_addTableMember(&e, key, (int)strlen(key));
        json_writeInt(&e, value);
    };
    if (game->totalDownloadBytes > 0) member("totalDownloadBytes", game->totalDownloadBytes);
    member("installed", game->installedState);
    if (game->downloadState != 0) {
        int s = game->downloadState;
        member("downloadState", s == kDownloadQueued || s == kDownloadRunning ? kDownloadAvailable : s);
    }
    member("diskSize", game->diskSize);
    if (game->suppressContentWarning) member("suppressContentWarning", 1);
    // Dates are unsigned but written as signed 32-bit numbers; gameOnMember casts them back. For
    // example 3000000000 is written as -1294967296 and becomes 3000000000 again.
    if (game->dateAdded != 0) member("dateAdded", (int32_t)game->dateAdded);
    if (game->lastLaunched != 0) member("lastLaunched", (int32_t)game->lastLaunched);
    json_endTable(&e);
    // An incomplete text is not written, so the file on disk stays as it was.
    if (out.failed) return;
    char path[128];
    gameFilePath(path, sizeof path, group, game);
    launcher_writeFile(path, out.data, out.length, "game info file", "gameInfo");
}

// Writes the short list that GameGroup_readList reads back. After a first line "1", a custom group
// has one uuid per line, while other groups have seven lines per game: uuid, path, start of the
// title, last launch, disk size, installed state and download state.
void GameGroup_saveList(GameGroup* group)
{
    if (group == nullptr || group->uuid == nullptr) return;
    TextBuffer out;
    out.append("1\n", 2);
    for (uint32_t i = 0; i < group->games.count; ++i) {
        LauncherGame* g = (LauncherGame*)group->games.items[i];
        if (group->kind == kGroupCustom) {
            if (g->uuid[0]) out.printf("%s\n", g->uuid);
            continue;
        }
        // The reader finds fields by counting lines, so a game lacking one of these texts is left
        // out whole.
        if (g->uuid[0] == '\0' || g->title[0] == '\0' || g->path[0] == '\0') continue;
        char prefix[9];
        // At most the first 8 bytes of the title go into the list; the full title is in the game's
        // own file and replaces this one in LauncherGame_readFile.
        snprintf(prefix, sizeof prefix, "%.8s", g->title);
        for (char* p = prefix; *p; ++p)
            if (*p == '\n' || *p == '\r') *p = ' ';  // one line per field
        out.printf("%s\n%s\n%s\n%d\n%d\n%d\n%d\n", g->uuid, g->path, prefix, (int)g->lastLaunched, g->diskSize,
                   g->installedState, g->downloadState);
    }
    if (out.failed) return;
    char path[128];
    snprintf(path, sizeof path, "/System/Data/groups/%s/gameinfo.txt", group->uuid);
    launcher_writeFile(path, out.data, out.length, "flat group game info file", "flatGroup");
}

void gameList_saveGroups(void)
{
    launcher_ensureGroups();
    TextBuffer out;
    JSONEncoder e;
    json_initEncoder(&e, writeToBuffer, &out, 1);
    json_startTable(&e);
    // groupCount goes before the array so that the reader can reserve room, and can tell whether
    // all groups arrived if the text turns out damaged.
    json_addTableMember(&e, "groupCount", 10);
    json_writeInt(&e, (int32_t)gLauncher.groups.count);
    json_addTableMember(&e, "groups", 6);
    json_startArray(&e);
    for (uint32_t i = 0; i < gLauncher.groups.count; ++i) {
        GameGroup* g = (GameGroup*)gLauncher.groups.items[i];
        json_addArrayMember(&e);
        json_startTable(&e);
        json_addTableMember(&e, "UUID", 4);
        // A missing uuid is written as an empty string, which gameList_readGroups refuses and
        // replaces with a new one.
        json_writeString(&e, g->uuid ? g->uuid : "", g->uuid ? (int)strlen(g->uuid) : 0);
        if (g->name != nullptr) {
            json_addTableMember(&e, "name", 4);
            json_writeString(&e, g->name, (int)strlen(g->name));
        }
        json_addTableMember(&e, "type", 4);
        json_writeInt(&e, g->kind);
        if (g->icon != 0) {
            json_addTableMember(&e, "icon", 4);
            json_writeInt(&e, g->icon);
        }
        json_addTableMember(&e, "gameCount", 9);
        json_writeInt(&e, (int32_t)g->games.count);
        json_endTable(&e);
    }
    json_endArray(&e);
    json_endTable(&e);
    if (out.failed) return;
    launcher_writeFile("/System/Data/groups.json", out.data, out.length, "group info file", "groupInfo");
}

// alsoGroups is for changes that show in groups.json too, such as the number of games in the
// group.
void GameGroup_markChanged(GameGroup* group, int alsoGroups)
{
    GameGroup_saveList(group);
    if (alsoGroups) gameList_saveGroups();
}

// Removes only the game's own file. The group's list goes on naming the game until
// GameGroup_saveList runs without it.
void LauncherGame_deleteFile(LauncherGame* game, GameGroup* group)
{
    if (game == nullptr || group == nullptr || group->uuid == nullptr || game->uuid[0] == '\0') return;
    char path[128];
    gameFilePath(path, sizeof path, group, game);
    SystemAccess scope;
    vx_fileDelete(path, kFileDeleteRaw);
}

// ---- readers ----

int gameList_readGroups(void)
{
    // Returns 0 when the groups are read and -1 otherwise. The callbacks add to gLauncher.groups
    // directly, and a failure frees everything in that list, including groups that were there
    // before the call.
    launcher_ensureGroups();
    int length = 0;
    char* text = launcher_readFile("/System/Data/groups.json", 16 << 20, &length);
    bool ok = false;
    if (text != nullptr) {
        GroupsRead r;
        JSONDecoder d;
        memset(&d, 0, sizeof d);
        d.onError = quietError;
        d.onBeginList = groupsOnBeginList;
        d.onMember = groupsOnMember;
        d.userdata = &r;
        JSONValue v;
        int decoded = json_decodeString(&d, text, &v);
        // A text that is just one JSON string decodes well too, and that string must then be freed
        // here.
        if (decoded && v.type == kJSONString) vx_free(v.data.stringval);
        // A failed decode is still accepted when every announced group was created: with
        // groupCount 5, damage after the fifth group has begun keeps all five, while damage before
        // it rejects the file.
        ok = decoded || (r.read > 0 && r.read == r.reserved);
        vx_free(text);
    }
    // Groups the file names without a usable uuid or name get what the
    // folders need: a uuid that is one safe path component.
    for (uint32_t i = 0; ok && i < gLauncher.groups.count; ++i) {
        GameGroup* g = (GameGroup*)gLauncher.groups.items[i];
        if (!validUUID(g->uuid)) {
            vx_free(g->uuid);
            // Without memory the uuid stays null; the functions here that build paths from a
            // group's uuid test for that and do nothing.
            g->uuid = (char*)vx_malloc(32);
            if (g->uuid) launcher_makeUUID(g->uuid);
        }
        // This test relies on kGroupSeason being the lowest kind and kGroupCustom the highest.
        if (g->kind < kGroupSeason || g->kind > kGroupCustom) g->kind = kGroupUser;
    }
    if (!ok) {
        while (gLauncher.groups.count > 0) GameGroup_free((GameGroup*)PointerArray_pop(&gLauncher.groups));
        // The array is set up afresh, so the list is empty but usable after a failure.
        PointerArray_deinit(&gLauncher.groups);
        PointerArray_init(&gLauncher.groups, 8);
        return -1;
    }
    return 0;
}

// Adds the games named in the group's list file; returns 1 when it was read and -1 when it is
// missing or memory runs out. Lists of custom groups must be read after those of the other groups,
// because their uuids are looked up among the games already known and unknown ones are dropped.
int GameGroup_readList(GameGroup* group)
{
    if (group == nullptr || group->uuid == nullptr) return -1;
    char path[128];
    snprintf(path, sizeof path, "/System/Data/groups/%s/gameinfo.txt", group->uuid);
    int length = 0;
    char* text = launcher_readFile(path, 64 << 20, &length);
    if (text == nullptr) return -1;
    const char* p = text;
    const char* end = text + length;
    int line = 0;
    LauncherGame* game = nullptr;
    while (p < end) {
        const char* nl = (const char*)memchr(p, '\n', (size_t)(end - p));
        if (nl == nullptr) break;  // text after the last line end is ignored
        // Also takes lines ending in "\r\n": stop then lies before the '\r', so it does not become
        // part of a path or title.
        const char* stop = nl > p && nl[-1] == '\r' ? nl - 1 : nl;
        int n = (int)(stop - p);
        // The first line is the "1" that GameGroup_saveList writes and holds no game data.
        if (line++ == 0) {
            p = nl + 1;
            continue;
        }
        if (group->kind == kGroupCustom) {
            char uuid[32];
            // The field is not terminated, so the precision limits the copy to the line and to the
            // 31 characters that fit.
            snprintf(uuid, sizeof uuid, "%.*s", n > 31 ? 31 : n, p);
            if (LauncherGame* g = gameList_findGameWithUUID(uuid)) PointerArray_push(&group->games, g);
        } else {
            switch ((line - 2) % 7) {
            case 0: {
                game = LauncherGame_new();
                if (game == nullptr || !PointerArray_push(&group->games, game)) {
                    // A record that did not get into the array goes back to the pool. Games added
                    // earlier stay in the group although the result is -1.
                    if (game) BlockPool_release(&gLauncher.pool, game);
                    vx_free(text);
                    return -1;
                }
                char uuid[32];
                snprintf(uuid, sizeof uuid, "%.*s", n > 31 ? 31 : n, p);
                if (validUUID(uuid)) LauncherGame_setUUID(game, uuid, -1);
                else LauncherGame_getUUID(game);
                // The tables are filled only after the value they are keyed by is set: the uuid
                // here, the path in the next case.
                launcher_addToUUIDTable(game);
                break;
            }
            case 1:
                LauncherGame_setPath(game, p, n);
                launcher_addToPathTable(game);
                break;
            case 2: LauncherGame_setTitle(game, p, n); break;
            // The cast undoes the signed form in the file, as with the dates in the game files.
            case 3: LauncherGame_setLastLaunchedDate(game, (uint32_t)parseDecimal(p, stop)); break;
            case 4: LauncherGame_setDiskSize(game, (int)parseDecimal(p, stop)); break;
            case 5: {
                long s = parseDecimal(p, stop);
                // A state outside the known range is ignored and the record keeps the one it has.
                if (s >= 0 && s <= 3) LauncherGame_setInstalledState(game, (int)s, 0);
                break;
            }
            case 6: {
                long s = parseDecimal(p, stop);
                if (s >= 0 && s <= 5) LauncherGame_setDownloadState(game, (int)s, 0);
                break;
            }
            }
        }
        p = nl + 1;
    }
    vx_free(text);
    return 1;
}

// Fills a record from its own file, on top of what the list gave. A missing file is no error and a
// damaged one keeps the members decoded before the damage. The result is nonzero when one of the
// setters collected in changed reported so.
int LauncherGame_readFile(GameGroup* group, LauncherGame* game)
{
    if (game == nullptr || group == nullptr || group->uuid == nullptr) return 0;
    char path[128];
    gameFilePath(path, sizeof path, group, game);
    int length = 0;
    char* text = launcher_readFile(path, 1 << 20, &length);
    GameRead r = {game, 0, false};
    if (text != nullptr) {
        JSONDecoder d;
        memset(&d, 0, sizeof d);
        d.onError = quietError;
        d.onMember = gameOnMember;
        d.userdata = &r;
        JSONValue v;
        if (json_decodeString(&d, text, &v) && v.type == kJSONString) vx_free(v.data.stringval);
        vx_free(text);
    }
    // After this call the bundle ID is never empty, whether or not the file was there; loaded is
    // likewise set in both cases.
    if (game->bundleID[0] == '\0') strcpy(game->bundleID, "0");
    game->loaded = 1;
    return r.changed;
}

}  // extern "C"
