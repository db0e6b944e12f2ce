// The score client's requests: board lists, score lists, the personal best,
// posting a score (through the board's pending file) and sending what is
// pending at a game's launch. Answers arrive on the game thread; failures
// fall back to the cached lists except for a 403.
#include "system/web/scores.h"
#include "system/web/scores_internal.h"
#include "system/web/kova_client.h"
#include "system/device_identity.h"
#include "system/system.h"
#include "system/system_files.h"
#include "foundation/allocator.h"
#include "foundation/file.h"
#include "foundation/platform.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {
// Carries one request from the public call to its answer. It owns its copies of the ids and the
// open file, while userdata stays the caller's. Once it is handed to kova_request or
// kova_postScoreWithDiscard, either the answer function or the discard function frees it.
struct Request {
    char* game;
    char* board;
    BoardsListCallback boardsCallback;
    ScoresListCallback scoresCallback;
    ScoreCallback scoreCallback;
    void* userdata;
    // The board's pending file, open while it is being posted; null for the GET requests.
    FileHandle* file;
    // Tells scoresAnswer to reply through scoreCallback with the player's entry instead of through
    // scoresCallback with the list.
    bool personalBest;
    bool upload;  // one step of scores_uploadPending
};

// The pending uploads: (board, game) pairs and the index of the next one.
struct Upload {
    // Parallel arrays: boards.items[i] belongs to games.items[i], so both must be pushed to and
    // popped together.
    PointerArray boards, games;
    uint32_t next;
    ScoresUploadCallback callback;
    // Set from the start of a run until freeUploadLists; while it is set, scores_uploadPending
    // refuses a second run, which would overwrite the lists in use.
    bool running;
} upload;

const char* const kInvalidGame = "Invalid game id";
const char* const kInvalidBoard = "Invalid board id";

// Takes void* so that it can serve directly as a discard function. Null is accepted, which lets
// callers pass on a failed newRequest.
void freeRequest(void* data)
{
    Request* r = (Request*)data;
    if (r == nullptr) return;
    if (r->file) vx_fileClose(r->file);
    vx_free(r->game);
    vx_free(r->board);
    vx_free(r);
}

// The zeroed allocation leaves the file, the callbacks and both flags unset for the caller to fill
// in. A null board is valid and means a request for the board list; a copy that fails undoes the
// whole request.
Request* newRequest(const char* game, const char* board, void* userdata)
{
    Request* r = (Request*)vx_calloc(1, sizeof(Request));
    if (r == nullptr) return nullptr;
    r->game = vx_strdup(game);
    r->board = board ? vx_strdup(board) : nullptr;
    r->userdata = userdata;
    if (r->game == nullptr || (board && r->board == nullptr)) {
        freeRequest(r);
        return nullptr;
    }
    return r;
}

// Percent-encodes a board id for the URL path.
char* pathEncode(const char* text)
{
    // Letters, digits and "-._~" pass unchanged and other bytes become "%" with two hexadecimal
    // digits: "a b" gives "a%20b", as the space is 0x20. The caller frees the result.
    static const char hex[] = "0123456789ABCDEF";
    size_t n = strlen(text);
    // Worst case: each byte grows to three characters, plus the terminator.
    char* out = (char*)vx_malloc(n * 3 + 1);
    if (out == nullptr) return nullptr;
    char* o = out;
    // Read as unsigned, because a byte from 0x80 up could be negative as a plain char and would
    // then index outside hex.
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
        if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '-' ||
            *p == '.' || *p == '_' || *p == '~') {
            *o++ = (char)*p;
        } else {
            *o++ = '%';
            *o++ = hex[*p >> 4];
            *o++ = hex[*p & 15];
        }
    }
    *o = '\0';
    return out;
}

// "games/<game>/boards/" or "games/<game>/boards/<board>/".
char* endpoint(const char* game, const char* board)
{
    // Only the board is encoded. The game id goes in as it is, since the callers have already put
    // it through kova_isValidBundleID.
    char* b = board ? pathEncode(board) : nullptr;
    if (board && b == nullptr) return nullptr;
    // The fixed text of the longer form takes 15 characters and the terminator one, so 32 leaves
    // room to spare.
    size_t n = strlen(game) + (b ? strlen(b) : 0) + 32;
    char* out = (char*)vx_malloc(n);
    if (out) {
        if (b) snprintf(out, n, "games/%s/boards/%s/", game, b);
        else snprintf(out, n, "games/%s/boards/", game);
    }
    vx_free(b);
    return out;
}

uint32_t now()
{
    uint32_t s = 0, us = 0;
    platform_getSecondsSinceEpoch(&s, &us);
    return s;
}

void markPlayer(ScoresList* list)
{
    // -1 stands for "not in the list", and it also remains when there is no account name to
    // compare with.
    list->playerIncluded = -1;
    char* name = system_copyAccountInfo();
    for (uint32_t i = 0; name && i < list->count; ++i) {
        if (list->scores[i].player && strcmp(list->scores[i].player, name) == 0) {
            list->playerIncluded = (int32_t)i;
            break;
        }
    }
    // This copy is released with free, not vx_free like the strings made in this file.
    free(name);
}

// The player's entry as a Score, or null.
Score* playerScore(const ScoresList* list, const char* board)
{
    // Returns a copy that does not point into the list, so the caller may free the list straight
    // afterwards.
    if (list == nullptr || list->playerIncluded < 0) return nullptr;
    const ScoresListEntry* e = &list->scores[list->playerIncluded];
    Score* s = (Score*)vx_calloc(1, sizeof(Score));
    if (s == nullptr) return nullptr;
    s->rank = e->rank;
    s->value = e->value;
    s->player = e->player ? vx_strdup(e->player) : nullptr;
    s->boardID = vx_strdup(board);
    return s;
}

// The cached score list of a board, or null.
ScoresList* cachedScores(const char* board)
{
    // The cache folder is the one scores_cacheGame names; without one there is no cached list.
    const char* game = scores_cacheGame();
    char path[64];
    if (game == nullptr || !scores_path(path, sizeof path, game, board, ".list")) return nullptr;
    uint32_t modified = 0;
    char* text = scores_readFile(path, &modified);
    if (text == nullptr) return nullptr;
    ScoresList* list = kova_parseScores(text);
    vx_free(text);
    if (list) {
        // A cached list carries the time reported for its file, while a fresh answer carries the
        // current time, so the receiver can tell how old the scores are.
        list->lastUpdated = modified;
        list->boardID = vx_strdup(board);
        markPlayer(list);
    }
    return list;
}

// Ends a board list request. The list is handed over to the callback, but the error text is freed
// as soon as the callback returns, so a receiver that wants to keep it must copy it.
void boardsAnswer(int status, char* body, size_t length, void* userdata)
{
    Request* r = (Request*)userdata;
    BoardsList* list = nullptr;
    const char* game = scores_cacheGame();
    char path[64];
    bool cachePath = game && scores_path(path, sizeof path, game, nullptr, "boards.json");
    if (status == 200 && body != nullptr) {
        list = kova_parseBoards(body);
        if (list) {
            list->lastUpdated = now();
            if (cachePath && scores_makeFolder(game)) {
                // The body is stored as received, so the fallback below can read it with the same
                // parser.
                scores_writeFile(path, body, length);
                scores_pruneBoards(game, list);
            }
        }
    }
    // Also reached when a 200 answer did not parse: a readable cached list then hides the error
    // from the game.
    if (list == nullptr && status != 403 && cachePath) {
        uint32_t modified = 0;
        if (char* text = scores_readFile(path, &modified)) {
            list = kova_parseBoards(text);
            if (list) list->lastUpdated = modified;
            vx_free(text);
        }
    }
    if (list) {
        r->boardsCallback(list, nullptr, r->userdata);
    } else {
        // A 200 whose body could not be parsed has no error of its own to describe, so it gets a
        // fixed text; other cases go to kova_errorText.
        char* text = status == 200 && body ? vx_strdup("Bad response from server.") : kova_errorText(status, body, length);
        r->boardsCallback(nullptr, text, r->userdata);
        vx_free(text);
    }
    freeRequest(r);
}

// Ends both kinds of score request. A personal best request fetches and caches the whole list too,
// then picks the player's entry from it.
void scoresAnswer(int status, char* body, size_t length, void* userdata)
{
    Request* r = (Request*)userdata;
    ScoresList* list = nullptr;
    if (status == 200 && body != nullptr) {
        list = kova_parseScores(body);
        if (list) {
            list->lastUpdated = now();
            list->boardID = vx_strdup(r->board);
            markPlayer(list);
            const char* game = scores_cacheGame();
            char path[64];
            if (game && scores_path(path, sizeof path, game, r->board, ".list") && scores_makeFolder(game))
                scores_writeFile(path, body, length);
        }
    }
    if (list == nullptr && status != 403) list = cachedScores(r->board);
    // An error text exists only when neither the server nor the cache gave a list.
    char* text = list ? nullptr : kova_errorText(status, body, length);
    if (r->personalBest) {
        // When there is a list but the player is not in it, the callback gets null for both score
        // and text: no score, yet no error.
        Score* best = playerScore(list, r->board);
        r->scoreCallback(best, text, r->userdata);
        ScoresList_free(list);
    } else {
        r->scoresCallback(list, text, r->userdata);
    }
    vx_free(text);
    freeRequest(r);
}

// True means the request has been handed on and must not be touched again; false means it still
// belongs to the caller, who frees it.
bool requestScores(Request* r)
{
    char* e = endpoint(r->game, r->board);
    if (e == nullptr) return false;
    kova_request("GET", e, nullptr, nullptr, nullptr, 0, scoresAnswer, freeRequest, r);
    vx_free(e);
    return true;
}

// Declared early because the two functions call in a circle: uploadNext posts through postPending,
// and postAnswer calls uploadNext for the following pair.
void uploadNext(void);

void freeUploadLists(void)
{
    while (upload.boards.count) vx_free(PointerArray_pop(&upload.boards));
    while (upload.games.count) vx_free(PointerArray_pop(&upload.games));
    // Clearing the arrays after releasing them makes a second call harmless, as count and capacity
    // are then zero.
    if (upload.boards.capacity) PointerArray_deinit(&upload.boards);
    if (upload.games.capacity) PointerArray_deinit(&upload.games);
    memset(&upload.boards, 0, sizeof upload.boards);
    memset(&upload.games, 0, sizeof upload.games);
    upload.running = false;
}

// The state is reset and the callback taken out before it is called, so the callback may itself
// start a new upload. Nothing here touches the shared state afterwards.
void finishUpload(int ok, const char* error)
{
    freeUploadLists();
    ScoresUploadCallback callback = upload.callback;
    upload.callback = nullptr;
    if (callback) callback(ok, error);
    else if (error) printf("%s\n", error);
}

// Ends a score post, either a game's own or one step of an upload run. The run goes on unless
// there is an error text; a missing connection leaves the text null and so does not stop it.
void postAnswer(HTTPConnection*, int status, char* body, size_t length, void* userdata)
{
    Request* r = (Request*)userdata;
    // Closed before the pending scores may be cleared, and set to null so that freeRequest does
    // not close it again.
    if (r->file) vx_fileClose(r->file);
    r->file = nullptr;
    Score* score = nullptr;
    char* text = nullptr;
    if (status == 201 && body != nullptr) {
        // Cleared before the answer is parsed: the server has accepted the scores, so an
        // unreadable body must not cause them to be posted again.
        scores_clearPending(r->game, r->board);
        KovaJSONWalker w = {};
        score = (Score*)vx_calloc(1, sizeof(Score));
        w.result = score;
        w.onValue = [](KovaJSONWalker* w, const char* key, int type, JSONValue v) {
            Score* s = (Score*)w->result;
            // Takes matching keys at depth 1 or 2 and ignores the rest. The score is null when its
            // allocation failed.
            if ((w->depth != 1 && w->depth != 2) || key == nullptr || s == nullptr) return;
            if (type == kJSONInteger && strcmp(key, "rank") == 0) s->rank = (uint32_t)v.data.intval;
            else if (type == kJSONInteger && strcmp(key, "value") == 0) s->value = (uint32_t)v.data.intval;
            else if (type == kJSONString && strcmp(key, "player") == 0) {
                // A repeated key replaces the earlier name, which has to be freed first.
                vx_free(s->player);
                s->player = vx_strdup(v.data.stringval);
            }
        };
        kova_walkJSON(body, &w);
        // After a parse error the callback gets neither score nor text, because the post itself
        // succeeded.
        if (w.errorText) {
            printf("KOVA Error adding a score: %s\n", w.errorText);
            Score_free(score);
            score = nullptr;
        } else if (score) {
            score->boardID = vx_strdup(r->board);
        }
        kova_freeWalker(&w);
    } else if (status == kNetNotConnectedToAP) {
        // Not sent: the scores stay pending.
    } else {
        // A 400 drops the pending scores, so the next upload does not send the same refused data.
        // Other failures keep them for a later try.
        if (status == 400) scores_clearPending(r->game, r->board);
        text = kova_errorText(status, body, length);
    }
    if (r->upload) {
        Score_free(score);
        // The text stays valid during the upload callback, since it is freed further down.
        if (text) finishUpload(0, text);
        else uploadNext();
    } else if (r->scoreCallback) {
        r->scoreCallback(score, text, r->userdata);
    } else {
        Score_free(score);
    }
    vx_free(text);
    freeRequest(r);
}

// Posts the board's pending file; false (callback not called) when the
// file cannot be read.
bool postPending(Request* r)
{
    char path[64];
    if (!scores_path(path, sizeof path, r->game, r->board, ".local")) return false;
    {
        // The inner braces end the system access as soon as the file is open.
        SystemAccess scope;
        r->file = vx_fileOpen(path, kFileReadData | kFileRaw);
    }
    char* e = endpoint(r->game, r->board);
    // On failure the request stays with the caller, whose freeRequest also closes the file if only
    // the endpoint failed.
    if (r->file == nullptr || e == nullptr) {
        vx_free(e);
        return false;
    }
    // An upload dropped by a switch-off ends silently: the scores stay pending.
    SystemWebDiscard discard = r->upload ? [](void* d) {
        freeRequest(d);
        // Also clears the running flag, so a later launch can upload again.
        freeUploadLists();
        upload.callback = nullptr;
    } : freeRequest;
    kova_postScoreWithDiscard(e, nullptr, r->file, postAnswer, discard, r);
    vx_free(e);
    return true;
}

// Sends one pair and returns; its answer calls this again. With two pairs, the first call posts
// index 0, the answer posts index 1, and the next answer finds next equal to count and reports
// success. The first error ends the run, leaving the remaining files pending.
void uploadNext(void)
{
    while (upload.next < upload.boards.count) {
        // Advanced before posting, so that the answer continues with the following pair.
        uint32_t i = upload.next++;
        Request* r = newRequest((const char*)upload.games.items[i], (const char*)upload.boards.items[i], nullptr);
        if (r == nullptr) return finishUpload(0, "Failed to access score cache");
        r->upload = true;
        if (postPending(r)) return;
        freeRequest(r);
        return finishUpload(0, "Failed to access score cache");
    }
    finishUpload(1, nullptr);
}

// Adds a pair for each non-empty pending file in the game's folder. Folder names from the
// directory scan arrive here too, hence the id check.
void collect(const char* game)
{
    if (!kova_isValidBundleID(game)) return;
    SystemAccess scope;
    void* dir = vx_fileOpenScoresDir(game);
    if (dir == nullptr) return;
    char name[256];
    FileStat st;
    while (vx_fileReadDir(dir, name, sizeof name, &st, 1) > 0) {
        size_t n = strlen(name);
        // The suffix has six characters, so a file named just ".local" is skipped as it has no
        // board id. "level1.local" has length 12 and is cut at index 6, leaving the board
        // "level1".
        if (st.isdir || st.size == 0 || n <= 6 || strcmp(name + n - 6, ".local") != 0) continue;
        name[n - 6] = '\0';
        if (!kova_isValidBoardID(name, n - 6)) continue;
        PointerArray_push(&upload.boards, vx_strdup(name));
        PointerArray_push(&upload.games, vx_strdup(game));
    }
    vx_fileCloseDir(dir);
}

// Reports the first null argument and returns false; the callers then return without calling the
// callback.
bool checkArguments(const char* function, const char* game, const char* board, const void* callback)
{
    if (game == nullptr) platform_reportNullArgument(function, "gameID");
    else if (board == nullptr) platform_reportNullArgument(function, "boardID");
    else if (callback == nullptr) platform_reportNullArgument(function, "callback");
    return game && board && callback;
}

// The id check's failure text, or null when both ids are good.
const char* refusal(const char* game, const char* board)
{
    // The game id is checked first, so its text wins when both are bad. The texts are constants
    // and must not be freed.
    if (!kova_isValidBundleID(game)) return kInvalidGame;
    if (board && !kova_isValidBoardID(board, strlen(board))) return kInvalidBoard;
    return nullptr;
}
}  // namespace

// A refused id or a failed allocation is answered before this returns, so the callback has to cope
// with being called from inside the call.
void kova_getScoreboards(const char* bundleID, BoardsListCallback callback, void* userdata)
{
    if (bundleID == nullptr) return platform_reportNullArgument("kova_getScoreboards", "bundleID");
    if (callback == nullptr) return platform_reportNullArgument("kova_getScoreboards", "callback");
    if (const char* bad = refusal(bundleID, nullptr)) return callback(nullptr, bad, userdata);
    Request* r = newRequest(bundleID, nullptr, userdata);
    char* e = r ? endpoint(bundleID, nullptr) : nullptr;
    // Covers a failed request as well as a failed endpoint; the -22 in the text is the value of
    // kNetOutOfMemory.
    if (e == nullptr) {
        freeRequest(r);
        return callback(nullptr, "Internal Error: -22", userdata);
    }
    // Must be set before the request is queued, since boardsAnswer calls it without a null check.
    r->boardsCallback = callback;
    kova_request("GET", e, nullptr, nullptr, nullptr, 0, boardsAnswer, freeRequest, r);
    vx_free(e);
}

void vx_getKOVAScores(const char* gameID, const char* boardID, ScoresListCallback callback, void* userdata)
{
    if (!checkArguments("vx_getKOVAScores", gameID, boardID, (const void*)callback)) return;
    if (const char* bad = refusal(gameID, boardID)) return callback(nullptr, bad, userdata);
    Request* r = newRequest(gameID, boardID, userdata);
    if (r == nullptr) return callback(nullptr, "Internal Error: -22", userdata);
    r->scoresCallback = callback;
    if (!requestScores(r)) {
        freeRequest(r);
        callback(nullptr, "Internal Error: -22", userdata);
    }
}

void vx_getKOVAPersonalBest(const char* gameID, const char* boardID, ScoreCallback callback, void* userdata)
{
    if (!checkArguments("vx_getKOVAPersonalBest", gameID, boardID, (const void*)callback)) return;
    if (const char* bad = refusal(gameID, boardID)) return callback(nullptr, bad, userdata);
    char* name = system_copyAccountInfo();
    bool registered = name != nullptr;
    free(name);
    // Without an account name no entry could be matched, so the request would be pointless.
    if (!registered) return callback(nullptr, "Player not registered", userdata);
    ScoresList* cached = cachedScores(boardID);
    Score* best = playerScore(cached, boardID);
    ScoresList_free(cached);
    // An entry found in the cached list answers at once, and no request is sent.
    if (best) return callback(best, nullptr, userdata);
    Request* r = newRequest(gameID, boardID, userdata);
    if (r == nullptr) return callback(nullptr, "Internal Error: -22", userdata);
    r->scoreCallback = callback;
    r->personalBest = true;
    if (!requestScores(r)) {
        freeRequest(r);
        callback(nullptr, "Internal Error: -22", userdata);
    }
}

// Stores the score in the board's pending file first and then posts that file, so a score survives
// a failed connection. Scores of 100 and 250 added while offline both wait there and go out with
// the next post.
void vx_addKOVAScore(const char* gameID, const char* boardID, uint32_t value, ScoreCallback callback,
                     void* userdata)
{
    if (gameID == nullptr) return platform_reportNullArgument("vx_addKOVAScore", "gameID");
    if (boardID == nullptr) return platform_reportNullArgument("vx_addKOVAScore", "boardID");
    // The callback is optional here, unlike in the calls that fetch scores.
    auto answer = [&](const char* text) {
        if (callback) callback(nullptr, text, userdata);
    };
    if (const char* bad = refusal(gameID, boardID)) return answer(bad);
    const char* running = vx_getCurrentBundleID();
    // The folders have to exist before the score is appended. The running game gets one as well
    // when its id is valid; otherwise gameID stands in for it.
    if (!scores_makeFolder(running && kova_isValidBundleID(running) ? running : gameID) ||
        !scores_makeFolder(gameID) || !scores_appendPending(gameID, boardID, value))
        return answer("Failed to add score");
    Request* r = newRequest(gameID, boardID, userdata);
    if (r == nullptr) return answer("Failed to add score");
    r->scoreCallback = callback;
    // If this fails, the score has already been stored and stays pending.
    if (!postPending(r)) {
        freeRequest(r);
        answer("Failed to access score cache");
    }
}

void vx_deleteKOVAScores(const char* bundleID)
{
    if (bundleID == nullptr) return platform_reportNullArgument("vx_deleteKOVAScores", "bundleId");
    char path[64];
    if (!scores_path(path, sizeof path, bundleID, nullptr, "")) {
        printf("Failed to delete scores for %s\n", bundleID);
        return;
    }
    SystemAccess scope;
    FileStat st;
    const FileBackend* b = vx_fileGetBackend();
    // Checking first keeps a game without stored scores from being reported as a failed delete.
    if (b == nullptr || b->stat(path, &st) != 0) return;  // nothing to delete
    if (vx_fileDelete(path, kFileDeleteRecursive | kFileDeleteRaw) != 0) printf("Failed to delete scores for %s\n", bundleID);
}

// Returns 1 when a run was started and 0 when one is already going or nothing is pending; with 0
// the callback is not called. A null bundleID collects from the folders of all games.
int scores_uploadPending(const char* bundleID, ScoresUploadCallback callback)
{
    if (upload.running) return 0;
    PointerArray_init(&upload.boards, 4);
    PointerArray_init(&upload.games, 4);
    if (bundleID) {
        collect(bundleID);
    } else {
        SystemAccess scope;
        void* dir = vx_fileOpenScoresDir(nullptr);
        char name[256];
        FileStat st;
        // The names are gathered first, so the outer directory is closed before collect opens the
        // game folders.
        PointerArray games;
        PointerArray_init(&games, 4);
        while (dir && vx_fileReadDir(dir, name, sizeof name, &st, 1) > 0)
            if (st.isdir) PointerArray_push(&games, vx_strdup(name));
        if (dir) vx_fileCloseDir(dir);
        for (uint32_t i = 0; i < games.count; ++i) {
            if (games.items[i]) collect((const char*)games.items[i]);
            vx_free(games.items[i]);
        }
        PointerArray_deinit(&games);
    }
    if (upload.boards.count == 0) {
        freeUploadLists();
        return 0;
    }
    // All of this must be set before uploadNext, which can fail and finish the run, callback
    // included, before it returns.
    upload.next = 0;
    upload.callback = callback;
    upload.running = true;
    uploadNext();
    return 1;
}
