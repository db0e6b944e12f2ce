// The refresh of the launcher library from the device web service: a small
// state machine asks for one list at a time (seasons, then the purchased,
// testing and user pages, then the system apps), merges each answer into
// its group and at the end tidies what no list mentioned. Answers may
// arrive on the network thread: their text is copied and parsed and merged
// on the game thread, where the library lives.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "foundation/allocator.h"
#include "foundation/json.h"
#include "foundation/platform.h"
#include "system/web/kova_client.h"
#include "system/launcher/launcher_internal.h"
#include "system/settings.h"
#include "system/system.h"

// Drives one refresh at a time through the shared state R: gameList_refresh starts it, stepRoutine
// acts on R.step, and request sends a GET whose Answer record comes back through onAnswer to
// refresh_answerStep. That function drops stale answers, merges current ones with
// gameList_mergeList and moves R on to the next page or list. Merging marks each game it finds or
// adds with kGameFlagSeen, and after a full run tidyStep removes or resets the unmarked ones. An
// error or a cancel ends the run in endRefresh without tidying, because the marks are then
// incomplete.
int refresh_answerStep(void* userdata);

namespace {

// One number serves as the page_size sent, the capacity of each entry array and the divisor for
// the page count, so the three must change together.
enum { kPageSize = 40 };

struct Refresh {
    bool running;
    int step;  // 0 loading, 2 seasons, 3 purchased, 4 testing, 5 user, 6 system, 7 finishing
    // Pages count from 1. Both fields are eight bits wide, which is why kova_parseGameList caps
    // the page count at 255.
    uint8_t page, pageCount;
    bool error;
    int result;
    uint32_t request;  // serial of the answer awaited; others are stale
    // The place tidyStep has reached, kept here between its calls.
    int tidyGroup, tidyGame;
};
Refresh R;

// The web service client's GET (with the device token); an answer dropped
// when networking is switched off frees its record through the discard.
int serviceGet(const char* endpoint, const char* const* queryPairs, gameList_WebAnswer callback,
               gameList_WebDiscard discard, void* userdata)
{
    return kova_request("GET", endpoint, queryPairs, nullptr, nullptr, 0, callback, discard, userdata);
}
// request calls through this pointer, so gameList_setWebGet can put another transport in place of
// serviceGet.
gameList_WebGet webGet = serviceGet;

void stepSoon(void);

// ---- parsing ----

struct ListParse {
    // In a season parse this really points to a PointerArray of Season, cast to fit; test the
    // seasons flag before using it.
    GameList* list;
    int results;       // elements of "results" seen
    int count;         // "count"
    bool hasCount;
    // The entry now being filled; while it is null, entryMember drops what arrives.
    GameListEntry* current;
    bool seasons;
    struct Season* season;
};

// Allocated by pageBegin and owned by the season array; freeSeasons releases it with its name and
// games.
struct Season {
    char* name;
    int32_t nextRelease;
    GameList games;
};

void freeEntry(GameListEntry* e)
{
    vx_free(e->name);
    vx_free(e->bundleID);
    vx_free(e->description);
    vx_free(e->studio);
    vx_free(e->url);
    vx_free(e->buildNumber);
    vx_free(e->version);
    // Zeroing leaves no pointers to the freed strings in the record.
    memset(e, 0, sizeof *e);
}

// Replaces the field with its own copy, so a repeated key keeps the last string. A value of
// another type, null included, leaves the field as it was.
void setString(char** field, const JSONValue& v)
{
    if (v.type != kJSONString) return;
    vx_free(*field);
    *field = vx_strdup(v.data.stringval ? v.data.stringval : "");
}

void entryMember(GameListEntry* e, const char* key, const JSONValue& v)
{
    if (e == nullptr) return;
    if (strcmp(key, "name") == 0) setString(&e->name, v);
    else if (strcmp(key, "bundle_id") == 0) setString(&e->bundleID, v);
    else if (strcmp(key, "description") == 0) setString(&e->description, v);
    else if (strcmp(key, "studio") == 0) setString(&e->studio, v);
    else if (strcmp(key, "url") == 0) setString(&e->url, v);
    else if (strcmp(key, "version") == 0) setString(&e->version, v);
    else if (strcmp(key, "build_number_string") == 0) setString(&e->buildNumber, v);
    else if (strcmp(key, "build_number") == 0 && v.type == kJSONInteger && e->buildNumber == nullptr) {
        // The number stands in only while there is no build string: 1234 becomes "1234", and a
        // later build_number_string still replaces it. The longest int takes 11 characters, so 16
        // bytes are enough.
        char text[16];
        snprintf(text, sizeof text, "%d", (int)v.data.intval);
        e->buildNumber = vx_strdup(text);
    } else if (strcmp(key, "is_beta") == 0) e->isBeta = v.type == kJSONTrue;
    else if (strcmp(key, "has_newer_build") == 0) e->hasNewerBuild = v.type == kJSONTrue;
    else if (strcmp(key, "unzipped_filesize") == 0 && v.type == kJSONInteger) e->unzippedSize = v.data.intval;
    else if (strcmp(key, "filesize") == 0 && v.type == kJSONInteger) e->fileSize = v.data.intval;
}

// The array has its full capacity from the start and does not grow, so pointers handed out by
// addEntry stay valid while the list lives.
GameList* newList(void)
{
    GameList* l = (GameList*)vx_calloc(1, sizeof(GameList));
    if (l == nullptr) return nullptr;
    l->entries = (GameListEntry*)vx_calloc(kPageSize, sizeof(GameListEntry));
    if (l->entries == nullptr) {
        vx_free(l);
        return nullptr;
    }
    return l;
}

GameListEntry* addEntry(GameList* l)
{
    if (l == nullptr || l->entries == nullptr || l->count >= kPageSize) return nullptr;
    return &l->entries[l->count++];
}

// An element of "results" (paged answer) or of a season's "games".
bool isEntryPath(const char* path, const char* list)
{
    // True only for the element itself, not for what is nested in it: with "results[", the path
    // "results[3]" leaves "3]" and matches, while "results[3].tags[0]" leaves a further dot and
    // bracket and does not.
    const char* p = strstr(path, list);
    return p != nullptr && strchr(p + strlen(list), '.') == nullptr && strchr(p + strlen(list), '[') == nullptr;
}

void pageBegin(JSONDecoder* d, const char*, int type)
{
    ListParse* p = (ListParse*)d->userdata;
    if (type != kJSONTable || d->path == nullptr) return;
    if (!p->seasons && strncmp(d->path, "results[", 8) == 0 && isEntryPath(d->path, "results[")) {
        p->current = addEntry(p->list);  // beyond the page size: not kept
    } else if (p->seasons && strncmp(d->path, "_root[", 6) == 0 && strchr(d->path, '.') == nullptr) {
        // Cleared before the allocations, so that if one fails, the members of this season are
        // ignored instead of landing in the previous one.
        p->season = nullptr;
        p->current = nullptr;
        Season* s = (Season*)vx_calloc(1, sizeof(Season));
        if (s == nullptr) return;
        s->games.entries = (GameListEntry*)vx_calloc(kPageSize, sizeof(GameListEntry));
        PointerArray* seasons = (PointerArray*)p->list;  // the season answer keeps seasons here
        // Once pushed, the season belongs to the array; up to then it has to be freed here.
        if (s->games.entries == nullptr || !PointerArray_push(seasons, s)) {
            vx_free(s->games.entries);
            vx_free(s);
            return;
        }
        p->season = s;
    } else if (p->seasons && p->season != nullptr && isEntryPath(d->path, ".games[")) {
        p->current = addEntry(&p->season->games);
    }
}

// Ends the current entry when its own table closes. Tables nested in an entry fail the path test
// and leave it open, and the season stays set, so a name that follows its games still reaches it.
void* pageEnd(JSONDecoder* d, const char*, int type)
{
    ListParse* p = (ListParse*)d->userdata;
    if (type == kJSONTable && d->path != nullptr &&
        (isEntryPath(d->path, "results[") || isEntryPath(d->path, ".games[")))
        p->current = nullptr;
    return nullptr;
}

void pageMember(JSONDecoder* d, const char* key, JSONValue v)
{
    ListParse* p = (ListParse*)d->userdata;
    if (key == nullptr || d->path == nullptr) return;
    if (!p->seasons) {
        // Only the "count" at the top level is the total. hasCount tells a total of 0 from an
        // answer without one.
        if (strcmp(d->path, "_root") == 0 && strcmp(key, "count") == 0 && v.type == kJSONInteger) {
            p->count = v.data.intval;
            p->hasCount = true;
            return;
        }
        if (strncmp(d->path, "results[", 8) == 0) entryMember(p->current, key, v);
        return;
    }
    if (p->season == nullptr) return;
    if (strncmp(d->path, "_root[", 6) == 0 && strchr(d->path, '.') == nullptr) {
        if (strcmp(key, "name") == 0) setString(&p->season->name, v);
        else if (strcmp(key, "next_release_timestamp") == 0) {
            // Null stands for no known release and is stored as 0, which mergeSeasons passes over.
            if (v.type == kJSONInteger) p->season->nextRelease = v.data.intval;
            else if (v.type == kJSONNull) p->season->nextRelease = 0;
        }
        return;
    }
    if (strstr(d->path, ".games[") != nullptr) entryMember(p->current, key, v);
}

void quietError(JSONDecoder*, const char*, int) {}

// The callbacks do the storing as the text is read, so what was stored before a syntax error stays
// in the ListParse. The decoded value itself matters only when the whole text is one string, which
// must be freed.
void decodeInto(ListParse* p, const char* text)
{
    JSONDecoder d;
    memset(&d, 0, sizeof d);
    d.onError = quietError;
    d.onBeginList = pageBegin;
    d.onEndList = pageEnd;
    d.onMember = pageMember;
    d.userdata = p;
    JSONValue v;
    if (json_decodeString(&d, text, &v) && v.type == kJSONString) vx_free(v.data.stringval);
}

void freeSeasons(PointerArray* seasons)
{
    for (uint32_t i = 0; i < seasons->count; ++i) {
        Season* s = (Season*)seasons->items[i];
        for (int j = 0; j < s->games.count; ++j) freeEntry(&s->games.entries[j]);
        vx_free(s->games.entries);
        vx_free(s->name);
        vx_free(s);
    }
    PointerArray_deinit(seasons);
}

// A season's name becomes a folder below "/Games/Seasons/": one plain name.
bool safeSeasonName(const char* name)
{
    if (name == nullptr || name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
    // The cast to unsigned keeps UTF-8 bytes above 127 from comparing as negative and being
    // refused as control characters.
    for (const char* c = name; *c; ++c)
        if (*c == '/' || *c == '\\' || (unsigned char)*c < 32) return false;
    // The limit counts bytes, not characters: 199 pass, 200 do not.
    return strlen(name) < 200;
}

// The user-facing text of a failed answer: the service's "message" or
// "detail" (else "error") of a JSON body.
struct ErrorText {
    char* message;
    char* error;
};
// Takes only strings at the top level of the body. "message" and "detail" share one slot, so the
// later of the two wins.
void errorMember(JSONDecoder* d, const char* key, JSONValue v)
{
    ErrorText* t = (ErrorText*)d->userdata;
    if (d->path == nullptr || strcmp(d->path, "_root") != 0 || v.type != kJSONString || key == nullptr) return;
    if (strcmp(key, "message") == 0 || strcmp(key, "detail") == 0) setString(&t->message, v);
    else if (strcmp(key, "error") == 0) setString(&t->error, v);
}
// Returns a string the caller frees. A body takes precedence over the status: an object gives its
// own text or "Server Error", any other non-empty body counts as a bad response, and the status is
// looked at only when there is no body.
char* errorTextOf(int status, const char* body)
{
    char* text = nullptr;
    if (body != nullptr && body[0] == '{') {
        ErrorText t = {nullptr, nullptr};
        JSONDecoder d;
        memset(&d, 0, sizeof d);
        d.onError = quietError;
        d.onMember = errorMember;
        d.userdata = &t;
        JSONValue v;
        if (json_decodeString(&d, body, &v) && v.type == kJSONString) vx_free(v.data.stringval);
        if (t.message) {
            text = t.message;
            // The string moves to the caller; clearing the slot keeps the frees below from
            // releasing it.
            t.message = nullptr;
        } else if (t.error) {
            text = t.error;
            t.error = nullptr;
        }
        vx_free(t.message);
        vx_free(t.error);
        if (text == nullptr) vx_asprintf(&text, "Server Error: %d", status);
    } else if (body != nullptr && body[0] != '\0') {
        text = vx_strdup("Bad response from server.");
    } else if (status == -16) {
        text = vx_strdup("Wi-Fi not available");
    } else {
        vx_asprintf(&text, "Internal Error: %i", status);
    }
    return text;
}

// ---- the state machine ----

void recordError(int status, const char* message)
{
    if (status == -16) {
        R.result = -16;
        printf("Error fetching game list: Wi-Fi unavailable [%d]\n", status);
    } else if (status == -2) {
        R.result = -2;
        printf("Error fetching game list: Authentication Required [%d]\n", status);
    } else if (status == -1 && message && strcmp(message, "The provided device token was invalid.") == 0) {
        R.result = -2;
        printf("Error fetching game list, invalid token [%d]\n", status);
    } else if (status == -12) {
        R.result = -12;
        printf("Error fetching game list, host unreachable [%d]\n", status);
    } else {
        R.result = -1;
        if (message) printf("Error fetching game list: %s [%d]\n", message, status);
        else printf("Error fetching game list [%d] \n", status);
    }
    fflush(stdout);
    R.error = true;
    R.step = 0;
}

// Travels with one GET from request. It is freed once, by refresh_answerStep, by discardAnswer or
// by onAnswer when posting fails.
struct Answer {
    uint32_t request;
    int step;
    int status;
    char* body;
};

int tidyStep(void*);

void endRefresh(void)
{
    R.running = false;
    R.step = 0;
    int code = R.result;
    // The event carries the result and goes out before the tidying; the callback gets 0 whether or
    // not the refresh succeeded.
    launcher_sendCodeEvent("gameListRefreshFinished", code);
    // A cancelled run can still have result 0, so the flag is tested as well. Tidying after a
    // partial run would treat games from lists not yet asked for as unlisted; only the marks are
    // cleared, so the next refresh starts without them.
    if (code != 0 || gLauncher.refreshCancelled) {
        gameList_UpdateCallback cb = gLauncher.refreshCallback;
        // Cleared before the call, so that a callback which starts another refresh does not lose
        // the one it registers.
        gLauncher.refreshCallback = nullptr;
        for (uint32_t i = 0; gLauncher.groupsReady && i < gLauncher.groups.count; ++i) {
            GameGroup* g = (GameGroup*)gLauncher.groups.items[i];
            for (uint32_t j = 0; j < g->games.count; ++j) ((LauncherGame*)g->games.items[j])->flags &= ~kGameFlagSeen;
        }
        if (cb) cb(0);
        return;
    }
    R.tidyGroup = 0;
    R.tidyGame = 0;
    launcher_queueStep(tidyStep, nullptr);
}

// Touches only the Answer and leaves R alone, since it may run off the game thread. An empty body
// becomes null, which refresh_answerStep treats as a failure even with status 200.
void onAnswer(int status, char* body, size_t length, void* userdata)
{
    Answer* a = (Answer*)userdata;
    a->status = status;
    a->body = body && length > 0 ? vx_strndup(body, length) : nullptr;
    if (launcher_post(refresh_answerStep, a) < 0) {
        vx_free(a->body);
        launcher_freePosted(a);
    }
}

void discardAnswer(void* userdata)
{
    Answer* a = (Answer*)userdata;
    vx_free(a->body);
    launcher_freePosted(a);
}

void request(void)
{
    static const char* const kEndpoints[] = {nullptr, nullptr, "games/scheduled/", "games/paged/purchased/",
                                             "games/paged/testing/", "games/paged/user/", "games/paged/system/"};
    Answer* a = (Answer*)launcher_newPosted(sizeof(Answer));
    if (a == nullptr) {
        recordError(-1, "out of memory");
        stepSoon();
        return;
    }
    // The serial and step are stored before the GET is sent, so an answer can be matched however
    // soon it comes. After webGet the record belongs to the callbacks and must not be touched
    // here.
    a->request = ++R.request;
    a->step = R.step;
    char page[12], size[12];
    // The system list is asked for once, as page 1; the purchased, testing and user lists follow
    // R.page.
    snprintf(page, sizeof page, "%d", R.step == 6 ? 1 : R.page);
    snprintf(size, sizeof size, "%d", kPageSize);
    const char* firmware[] = {"firmware_version", "30101", nullptr};
    const char* paged[] = {"firmware_version", "30101", "page", page, "page_size", size, nullptr};
    webGet(kEndpoints[R.step], R.step == 2 ? firmware : paged, onAnswer, discardAnswer, a);
}

int loadDone(void*)
{
    // The run may have been cancelled and ended while the disk was being read; then there is
    // nothing to continue.
    if (!R.running) return 0;
    R.step = R.error ? 0 : 2;
    stepSoon();
    return 0;
}

// Performs the current step but does not advance past a request: R.step stays until
// refresh_answerStep has handled the answer. An error is checked first, so it ends the run at
// whatever step it occurs.
int stepRoutine(void*)
{
    if (!R.running) return 0;
    if (R.error) {
        endRefresh();
        return 0;
    }
    switch (R.step) {
    case 0:
        // The disk first: a bundle copied in shows whatever the web service answers.
        if (gLauncher.groupsLoaded && !gameList_isBusy()) gameList_scanFolders(loadDone);
        else gameList_loadOrCreate(loadDone);
        break;
    case 7:
        R.step = 0;
        endRefresh();
        break;
    default: request(); break;
    }
    return 0;
}

void stepSoon(void) { launcher_queueStep(stepRoutine, nullptr); }

void mergeSeasons(PointerArray* seasons)
{
    uint32_t next = 0;
    // Finds the earliest release still set, over all seasons, even those skipped below: 0, 500 and
    // 300 give 300. If none has one, 0 is stored.
    for (uint32_t i = 0; i < seasons->count; ++i) {
        Season* s = (Season*)seasons->items[i];
        if (s->nextRelease > 0 && (next == 0 || (uint32_t)s->nextRelease < next)) next = (uint32_t)s->nextRelease;
    }
    settings_setSeasonGameTime(next);
    for (uint32_t i = 0; i < seasons->count; ++i) {
        Season* s = (Season*)seasons->items[i];
        if (s->name == nullptr || s->games.count == 0) continue;
        if (!safeSeasonName(s->name)) {
            printf("Bad season name, skipping\n");
            continue;
        }
        gameList_mergeList(&s->games, s->name, kGroupSeason);
    }
}

int tidyStep(void*)
{
    int n = 0;
    // Looks at up to 20 games per call to spread the work over several steps. Moving on to the
    // next group is not counted.
    while (n < 20 && gLauncher.groupsReady && (uint32_t)R.tidyGroup < gLauncher.groups.count) {
        GameGroup* g = (GameGroup*)gLauncher.groups.items[R.tidyGroup];
        if (g->kind == kGroupCustom || (uint32_t)R.tidyGame >= g->games.count) {
            ++R.tidyGroup;
            R.tidyGame = 0;
            continue;
        }
        LauncherGame* game = (LauncherGame*)g->games.items[R.tidyGame];
        ++n;
        if (game->flags & kGameFlagSeen) {
            ++R.tidyGame;
            continue;
        }
        if (!launcher_pathEndsWithVXX(game->path)) {
            uint32_t before = gLauncher.groups.count;
            GameGroup_removeGameAt(g, R.tidyGame);
            // The cursor stays put after a removal, because the next game moves into its place. If
            // the group went too, the same index now means the following group, which has to start
            // at its first game.
            if (gLauncher.groups.count < before) R.tidyGame = 0;
            continue;
        }
        // A bundle on the disk that no list mentions stays, as a local game.
        int changed = LauncherGame_setDownloadURL(game, "", 0);
        changed |= LauncherGame_setInstalledState(game, kGameInstalled, 1);
        changed |= LauncherGame_setDownloadState(game, kDownloadNone, 1);
        if (changed) {
            GameGroup_saveInfo(game, g);
            GameGroup_saveList(g);
        }
        ++R.tidyGame;
    }
    // Returning 1 asks for another call, which goes on from the cursor in R; 0 ends the step.
    if (gLauncher.groupsReady && (uint32_t)R.tidyGroup < gLauncher.groups.count) return 1;
    for (uint32_t i = 0; gLauncher.groupsReady && i < gLauncher.groups.count; ++i) {
        GameGroup* g = (GameGroup*)gLauncher.groups.items[i];
        for (uint32_t j = 0; j < g->games.count; ++j) ((LauncherGame*)g->games.items[j])->flags &= ~kGameFlagSeen;
    }
    gameList_UpdateCallback cb = gLauncher.refreshCallback;
    gLauncher.refreshCallback = nullptr;
    if (cb) cb(0);
    return 0;
}

}  // namespace

int refresh_answerStep(void* userdata)
{
    Answer* a = (Answer*)userdata;
    // An answer counts only if the run is still going without error and both serial and step
    // match. Others fall through to the frees at the end and queue no step.
    bool current = R.running && !R.error && a->request == R.request && a->step == R.step;
    if (current) {
        static const char* const kWords[] = {"", "", "scheduled", "purchased", "testing", "user", "system"};
        if (a->status == 200 && a->body != nullptr) {
            if (a->step == 2) {
                PointerArray seasons;
                PointerArray_init(&seasons, 4);
                ListParse p = {};
                p.list = (GameList*)(void*)&seasons;
                p.seasons = true;
                decodeInto(&p, a->body);
                mergeSeasons(&seasons);
                freeSeasons(&seasons);
                // The season answer has no pages, so the purchased list follows at once from page
                // 1.
                R.step = 3;
                R.page = 1;
                R.pageCount = 1;
            } else {
                ListParse p = {};
                // Besides the list, this call sets R.pageCount from the answer's count, and the
                // page test below depends on it.
                p.list = kova_parseGameList(a->body);
                GameList* list = p.list;
                if (list != nullptr && list->count > 0) {
                    static const char* const kGroups[] = {"", "", "", "Purchased", "Testing", "User", "System"};
                    // The kind is derived from the step: 3 gives 1 and 6 gives 4, so the group
                    // kinds must keep the order of the steps.
                    gameList_mergeList(list, kGroups[a->step], a->step - 2);
                }
                GameList_free(list);
                // With 85 games there are 3 pages: after pages 1 and 2 the page goes up, after
                // page 3 the step does. Step 6 leads to 7, which finishes the run.
                if (a->step >= 3 && a->step <= 5 && R.page < R.pageCount) {
                    ++R.page;
                } else {
                    R.page = 1;
                    R.pageCount = 1;
                    ++R.step;
                }
            }
        } else {
            char* message = errorTextOf(a->status, a->body);
            printf("gather %s games error: %s\n", kWords[a->step], message ? message : "");
            int status = a->status;
            // For seasons, every failure but -16 becomes -2 when credentials were absent and -1
            // otherwise. For the other lists an HTTP status becomes -1, so a 401 with the invalid
            // token text reaches recordError as -1 and is turned into -2 there.
            if (a->step == 2 && status != -16)
                status = message && strcmp(message, "Authentication credentials were not provided.") == 0 ? -2 : -1;
            else if (status > 0)
                status = -1;
            recordError(status, message);
            vx_free(message);
        }
        stepSoon();
    }
    vx_free(a->body);
    launcher_freePosted(a);
    return 0;
}

extern "C" {

// Passing null restores the web service client.
void gameList_setWebGet(gameList_WebGet get) { webGet = get ? get : serviceGet; }

void gameList_resetRefresh(void) { memset(&R, 0, sizeof R); }

// The caller releases the result with GameList_free. Without a count in the text R.pageCount keeps
// its value.
GameList* kova_parseGameList(const char* text)
{
    GameList* list = newList();
    ListParse p = {};
    p.list = list;
    if (text != nullptr && list != nullptr) decodeInto(&p, text);
    if (p.hasCount) {
        // Rounds up: 40 games make 1 page, 41 make 2, and 0 make none, which also ends the paging.
        // The cap of 255 is reached at 10200 games.
        int pages = p.count > 0 ? (p.count + kPageSize - 1) / kPageSize : 0;
        R.pageCount = (uint8_t)(pages > 255 ? 255 : pages);
    }
    if (list == nullptr) list = (GameList*)vx_calloc(1, sizeof(GameList));  // empty; null only without memory
    return list;
}

void GameList_free(GameList* list)
{
    if (list == nullptr) return;
    // The entries pointer can be null in the fallback list of kova_parseGameList.
    for (int i = 0; list->entries && i < list->count; ++i) freeEntry(&list->entries[i]);
    vx_free(list->entries);
    list->entries = nullptr;
    list->count = 0;
    vx_free(list);
}

// Called during a run, it joins that run instead of starting another: the event is sent again and
// a callback that is not null replaces the waiting one.
void gameList_refresh(gameList_UpdateCallback callback)
{
    gLauncher.refreshCancelled = false;
    if (callback) gLauncher.refreshCallback = callback;
    launcher_sendEvent("gameListRefreshStarted");
    if (R.running) return;
    memset(&R, 0, sizeof R);
    R.running = true;
    R.page = 1;
    R.pageCount = 1;
    stepSoon();
}

// Does not stop the GET on its way; it marks the run as failed and queues the step that ends it.
void gameList_cancelRefresh(void)
{
    if (!R.running) return;
    gLauncher.refreshCancelled = true;
    R.error = true;
    R.step = 0;
    ++R.request;  // answers still in flight change nothing
    stepSoon();
}

void gameList_mergeList(GameList* list, const char* groupName, int kind)
{
    if (list == nullptr) return;
    GameGroup* group = gameList_getGroup(groupName, kind, 1);
    if (group == nullptr) return;
    for (int i = 0; i < list->count; ++i) {
        GameListEntry* e = &list->entries[i];
        // A newer build excuses an entry from having a URL and a size; without one it needs both.
        bool hasURL = e->url != nullptr || e->hasNewerBuild;
        bool hasSize = e->fileSize != 0 || e->hasNewerBuild;
        if (e->bundleID == nullptr || e->name == nullptr || !hasURL || !hasSize) {
            platform_log(0, "Bad game info, skipping: ");
            if (e->name) platform_log(0, "%s in %s\n", e->name, groupName);
            else platform_log(0, "name == NULL in %s", groupName);
            if (e->bundleID == nullptr) platform_log(0, "\tbundleID == NULL\n");
            if (!hasURL) platform_log(0, "\turl == NULL\n");
            if (!hasSize) platform_log(0, "\tfilesize == 0\n");
            // A skipped entry marks nothing, so a game already in the group counts as unlisted in
            // the tidying unless another entry marks it.
            continue;
        }
        int diskSize = e->unzippedSize != 0 ? e->unzippedSize : e->fileSize;
        LauncherGame* g = GameGroup_findGameWithBundleID(e->bundleID, group);
        if (g != nullptr) {
            // Gathers what the setters report, so that the info is saved only when something
            // differs.
            int changed = 0;
            if (e->url) changed |= LauncherGame_setDownloadURL(g, e->url, -1);
            if (e->hasNewerBuild) {
                changed |= LauncherGame_setDownloadState(g, kDownloadNeedsUpdate, 0);
            } else if (g->installedState != kGameUninstalled && e->buildNumber != nullptr) {
                // A positive order means the list has the later build, which is offered as a
                // download. Equal builds clear the download state of an installed game; in the
                // remaining cases only an outdated update mark is taken away.
                int order = system_compareVersionStrings(e->buildNumber, g->buildNumberString);
                bool installed = g->installedState == kGameInstalled || g->installedState == kGameInstalledNew;
                if (order > 0) changed |= LauncherGame_setDownloadState(g, kDownloadAvailable, 0);
                else if (order == 0 && installed) changed |= LauncherGame_setDownloadState(g, kDownloadNone, 0);
                else if (g->downloadState == kDownloadNeedsUpdate) changed |= LauncherGame_setDownloadState(g, kDownloadNone, 0);
            } else if (g->downloadState == kDownloadNeedsUpdate) {
                changed |= LauncherGame_setDownloadState(g, kDownloadNone, 0);
            }
            changed |= LauncherGame_setTotalDownloadBytes(g, e->fileSize);
            changed |= LauncherGame_setDiskSize(g, diskSize);
            // Title, studio, version and build number follow the list only while the game is not
            // installed, so an installed one keeps the details of the copy on the device.
            if (g->installedState == kGameNotInstalled || g->installedState == kGameUninstalled) {
                changed |= LauncherGame_setTitle(g, e->name, -1);
                if (e->studio) changed |= LauncherGame_setStudio(g, e->studio, -1);
                if (e->version) changed |= LauncherGame_setVersion(g, e->version, -1);
                if (e->buildNumber) changed |= LauncherGame_setBuildNumber(g, e->buildNumber, -1);
                char before[512];
                strcpy(before, g->path);
                LauncherGame_setFolderPath(g, group);
                // The path is compared before and after, so that a new folder alone also causes a
                // save.
                changed |= strcmp(before, g->path) != 0;
            }
            // Set even when nothing changed, since tidyStep goes by this mark alone to tell listed
            // games from the rest.
            g->flags |= kGameFlagSeen;
            if (changed) GameGroup_saveInfo(g, group);
            continue;
        }
        g = LauncherGame_new();
        if (g == nullptr) continue;
        LauncherGame_getUUID(g);
        LauncherGame_setBundleID(g, e->bundleID, -1);
        g->installedState = kGameNotInstalled;
        g->downloadState = e->hasNewerBuild ? kDownloadNeedsUpdate : kDownloadAvailable;
        LauncherGame_setTitle(g, e->name, -1);
        LauncherGame_setStudio(g, e->studio, -1);
        LauncherGame_setDownloadURL(g, e->url, -1);
        LauncherGame_setBuildNumber(g, e->buildNumber, -1);
        LauncherGame_setVersion(g, e->version, -1);
        g->totalDownloadBytes = e->fileSize;
        g->diskSize = diskSize;
        g->loaded = 1;
        LauncherGame_setFolderPath(g, group);
        GameGroup_insertGame(g, group, 0, 0);
        GameGroup_saveInfo(g, group);
        g->flags |= kGameFlagSeen;
    }
    // Told once for the whole list, after the last entry, not for each game.
    GameGroup_markChanged(group, 1);
}

}  // extern "C"
