// The JSON, scoreboards and system-game tables of the C game interface, and
// the system games' web functions of the network record: adapters to the
// web service's scoreboards, the launcher library and the system web queue.
// Score answers reach the game on the game thread, after its asking call.
#include "gameapi/gameapi.h"
#include "gameapi/gameapi_internal.h"

#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "foundation/sdk_version.h"
#include "system/web/kova_client.h"
#include "system/launcher/launcher_library.h"
#include "system/web/network.h"
#include "system/web/scores.h"
#include "system/settings.h"
#include "system/system_services.h"
#include "system/web/sysweb.h"

#include <stddef.h>
#include <string.h>

namespace {

void initEncoder(JSONEncoder* e, json_writeFunc write, void* userdata, int pretty)
{
    json_initEncoder(e, write, userdata, pretty);
}

// ---- scoreboards ----

// The game's records are the web service's own.
static_assert(sizeof(VXScore) == sizeof(Score) && offsetof(VXScore, boardID) == offsetof(Score, boardID));
// Results are passed between the game's types and the service's by pointer cast alone, without
// copying fields. A difference in size or offset would make one side misread the other's memory,
// so it stops the build here.
static_assert(sizeof(VXScoresListEntry) == 16 && sizeof(VXScoresListEntry) == sizeof(ScoresListEntry));
static_assert(sizeof(VXScoresList) == sizeof(ScoresList) && offsetof(VXScoresList, scores) == offsetof(ScoresList, scores));
static_assert(sizeof(VXBoardsList) == sizeof(BoardsList) && sizeof(VXBoardsListEntry) == sizeof(BoardsListEntry));

// Games built for 30100 read score entries 24 bytes apart.
const uint32_t kWideScoresSDK = 30100;
// Only the distance between entries differs: the first 16 bytes are an ordinary ScoresListEntry
// and the remaining 8 stay zero.
const size_t kWideEntry = 24;

// The test is for equality, not a minimum: a game built for 30101 gets the ordinary 16 byte
// spacing.
bool wideScores(void) { return vx_gameSDKVersion == kWideScoresSDK; }

// Callback and result travel as void*, so the kind is what tells `tell` which signature to call
// and freeResult which function releases the result.
enum ScoreKind { kScore, kScores, kBoards };

// An answer that came while the game was still in the asking call waits
// for the next frame: the game is told later, never from inside its call.
int askingDepth = 0;

// Answers waiting for the next frame; a launch drops the queue and then
// frees what is left here (gameapi_dropLateAnswers).
struct LateAnswer {
    // The list is linked both ways so that an answer can be taken out wherever it stands: new ones
    // go in at the head, while delivery can reach an older one first.
    LateAnswer* next;
    LateAnswer* prev;
    ScoreKind kind;
    void* callback;
    // Owned by the record until delivery, when it passes to the game; if the answer is dropped
    // instead, gameapi_dropLateAnswers frees it.
    void* result;
    // A copy of its own, because the text handed to `answer` need not last until the next frame.
    // Null when there was no error.
    char* error;
};
LateAnswer* lateAnswers = nullptr;

void unlink(LateAnswer* a)
{
    // No prev means this is the head, so the list itself has to move on to the next answer.
    if (a->prev) a->prev->next = a->next;
    else lateAnswers = a->next;
    if (a->next) a->next->prev = a->prev;
}

// Changes the list in place for games that expect the wide spacing and returns other lists
// untouched. Entry 2 then starts at byte 48 instead of byte 32. The widened list has to be
// released through freeScoresList, which knows the spacing.
void* widen(ScoresList* list)
{
    if (list == nullptr || !wideScores()) return list;
    // An empty list still gets room for one entry, so a null here means that memory ran out and
    // not that there were no scores.
    uint8_t* wide = (uint8_t*)vx_calloc(list->count ? list->count : 1, kWideEntry);
    if (wide == nullptr) {
        // A list left at the narrow spacing would be misread by this game, so it is freed and the
        // game gets a null result instead.
        ScoresList_free(list);
        return nullptr;
    }
    for (uint32_t i = 0; i < list->count; ++i) memcpy(wide + i * kWideEntry, &list->scores[i], sizeof(ScoresListEntry));
    // Only the old array goes. The player names were carried over as pointers by the memcpy and
    // now belong to the wide entries.
    vx_free(list->scores);
    list->scores = (ScoresListEntry*)wide;
    return list;
}

void tell(ScoreKind kind, void* callback, void* result, const char* error)
{
    if (kind == kScore) ((VXScoreCallback)callback)((VXScore*)result, error);
    if (kind == kScores) ((VXScoresCallback)callback)((VXScoresList*)result, error);
    if (kind == kBoards) ((VXBoardsListCallback)callback)((VXBoardsList*)result, error);
}

// Declared early because `answer` has to discard results, while the definition needs the typed
// free functions further down.
void freeResult(ScoreKind kind, void* result);

int deliverLate(void* p)
{
    LateAnswer* a = (LateAnswer*)p;
    // Unlinked before the game is called, so that if its callback leads to
    // gameapi_dropLateAnswers, this record is not freed there as well.
    unlink(a);
    tell(a->kind, a->callback, a->result, a->error);
    // The error text lasts only for the duration of the callback. The result is left alone, since
    // the game now owns it and returns it through the table's free functions.
    vx_free(a->error);
    vx_free(a);
    return 0;
}

void answer(ScoreKind kind, void* callback, void* result, const char* error)
{
    // Widening comes before the test for a callback, because freeResult steps through a score list
    // at the game's spacing and would misread a narrow one.
    if (kind == kScores) result = widen((ScoresList*)result);
    if (callback == nullptr) return freeResult(kind, result);  // asked without a callback: skipped
    // At depth zero the asking call has already returned, so the game can be told directly.
    if (askingDepth == 0) return tell(kind, callback, result, error);
    LateAnswer* a = (LateAnswer*)vx_calloc(1, sizeof *a);
    if (a != nullptr) {
        *a = {lateAnswers, nullptr, kind, callback, result, error ? vx_strdup(error) : nullptr};
        // A negative return means the queue did not take the record. It is linked only after being
        // accepted, so the refused one can be freed without unlinking.
        if (system_queueCallback(deliverLate, a) >= 0) {
            // The record's own next was set when it was filled in; what remains is the back link
            // of the old head.
            if (lateAnswers) lateAnswers->prev = a;
            lateAnswers = a;
            return;
        }
        vx_free(a->error);
        vx_free(a);
    }
    // Reached when there was no memory for the record or no room in the queue. The result has no
    // other owner by then, so it is released here.
    freeResult(kind, result);
}

// The game's callback travels as the request's userdata.
void scoreDone(Score* score, const char* error, void* callback) { answer(kScore, callback, score, error); }
void scoresDone(ScoresList* list, const char* error, void* callback) { answer(kScores, callback, list, error); }
void boardsDone(BoardsList* list, const char* error, void* callback) { answer(kBoards, callback, list, error); }

const char* runningGame(void)
{
    const char* id = vx_getCurrentBundleID();
    return id ? id : "";
}

// Marks the time spent inside an asking call; the destructor lowers the depth on each way out. A
// counter is used, not a flag, so that a nested ask going from 1 to 2 and back to 1 leaves the
// outer call still marked.
struct Asking {
    Asking() { ++askingDepth; }
    ~Asking() { --askingDepth; }
};

int addScore(const char* boardID, uint32_t value, VXScoreCallback callback)
{
    Asking asking;
    // Without a callback no adapter is passed at all. The other requests pass theirs regardless
    // and leave it to `answer` to free a result nobody asked for. The returned 1 says nothing
    // about whether the score was accepted.
    vx_addKOVAScore(runningGame(), boardID, value, callback ? scoreDone : nullptr, (void*)callback);
    return 1;
}
int getPersonalBest(const char* boardID, VXScoreCallback callback)
{
    Asking asking;
    vx_getKOVAPersonalBest(runningGame(), boardID, scoreDone, (void*)callback);
    return 1;
}
int getScoreboards(VXBoardsListCallback callback)
{
    Asking asking;
    kova_getScoreboards(runningGame(), boardsDone, (void*)callback);
    return 1;
}
int getScores(const char* boardID, VXScoresCallback callback)
{
    Asking asking;
    vx_getKOVAScores(runningGame(), boardID, scoresDone, (void*)callback);
    return 1;
}

void freeScore(VXScore* score) { Score_free((Score*)score); }
void freeBoardList(VXBoardsList* list) { vx_freeBoardList((BoardsList*)list); }
void freeScoresList(VXScoresList* list)
{
    // The engine steps through entries 16 bytes apart, so on a wide list it would look for the
    // second at byte 16, where this one has it at byte 24. The names are therefore freed here at
    // the wide spacing, and the count is set to 0 so that ScoresList_free finds no entries left to
    // walk.
    if (list != nullptr && wideScores()) {
        uint8_t* wide = (uint8_t*)list->scores;
        for (uint32_t i = 0; i < list->count; ++i) vx_free(((ScoresListEntry*)(wide + i * kWideEntry))->player);
        list->count = 0;
    }
    ScoresList_free((ScoresList*)list);
}

void freeResult(ScoreKind kind, void* result)
{
    if (result == nullptr) return;
    if (kind == kScore) freeScore((VXScore*)result);
    if (kind == kScores) freeScoresList((VXScoresList*)result);
    if (kind == kBoards) freeBoardList((VXBoardsList*)result);
}

// ---- system games ----

void exitToLauncher(void) { system_switchToLauncher(); }
// The simulator's first-launch setup is always finished.
int advanceSetupStatus(void) { return 65535; }
void switchToGame(const char* path, const char* launchArgs)
{
    // The hook is optional; when none is installed the request does nothing.
    if (system_simHooks.requestGameSwitch) system_simHooks.requestGameSwitch(path, launchArgs);
}

// A request result of the system web queue as the game sees it.
int webStatus(int r)
{
    // The timeout is tested first so that it gives 8 whatever its own value is. Results from -17
    // to 0 then just lose their sign, so -5 becomes 5 and 0 stays 0. Anything outside that range,
    // such as -18 or 3, becomes 6.
    if (r == kNetConnectionTimedOut) return 8;
    if (r >= -17 && r <= 0) return -r;
    return 6;
}

// Returns a copy with a terminating zero added. Null can mean either that there was nothing to
// copy or that memory ran out, so webRequest checks its inputs again to tell the two apart.
char* copyBytes(const char* bytes, int length)
{
    if (bytes == nullptr || length <= 0) return nullptr;
    // The length is widened before 1 is added, so the largest int does not overflow.
    char* copy = (char*)vx_malloc((size_t)length + 1);
    if (copy == nullptr) return nullptr;
    memcpy(copy, bytes, (size_t)length);
    copy[length] = '\0';
    return copy;
}

struct WebAnswer {
    VXSystemWebCallback callback;
    void* userdata;
};
static_assert(sizeof(WebAnswer) == 16, "the game's callback and userdata");

void webDone(int status, char* data, size_t length, void* userdata)
{
    WebAnswer* w = (WebAnswer*)userdata;
    // The length is given for both size arguments, as the data arrives complete in memory. The
    // record is freed afterwards even when the game gave no callback.
    if (w->callback) w->callback(status, data, (int)length, (int)length, w->userdata);
    vx_free(w);
}

int webRequest(const char* method, const char* host, const char* path, const char* headers, int headerLength,
               const char* body, int bodyLength, VXSystemWebCallback callback, void* userdata)
{
    if (host == nullptr || path == nullptr) return webStatus(kNetConnectionFailed);
    char* h = copyBytes(headers, headerLength);
    char* b = copyBytes(body, bodyLength);
    WebAnswer* w = (WebAnswer*)vx_malloc(sizeof *w);
    // The three allocations are checked together. A missing copy counts as a failure only if there
    // were bytes to copy, so a GET with no body passes.
    if (w == nullptr || (headers && headerLength > 0 && h == nullptr) || (body && bodyLength > 0 && b == nullptr)) {
        vx_free(h);
        vx_free(b);
        vx_free(w);
        return webStatus(kNetOutOfMemory);
    }
    *w = {callback, userdata};
    int r = sysweb_memoryRequest(host, method, path, h, h ? (size_t)headerLength : 0, b, b ? (size_t)bodyLength : 0,
                                 webDone, vx_free, w);
    // A nonzero result means the request did not start and webDone will not run for it, so the
    // record is freed here.
    if (r != 0) vx_free(w);
    return webStatus(r);
}

int systemGet(const char* host, const char* path, const char* headers, int headerLength, VXSystemWebCallback callback,
              void* userdata)
{
    return webRequest("GET", host, path, headers, headerLength, nullptr, 0, callback, userdata);
}

int systemPost(const char* host, const char* path, const char* headers, int headerLength, const char* body,
               int bodyLength, VXSystemWebCallback callback, void* userdata)
{
    return webRequest("POST", host, path, headers, headerLength, body, bodyLength, callback, userdata);
}

// The game's four callbacks and userdata, kept with the streamed request
// (network thread) until it completes.
struct FileRequest {
    // Copied by value, so the struct the game passed in need not outlive the call to
    // systemGetToFile.
    VXSystemWebFileCallbacks game;
    void* userdata;
};
static_assert(sizeof(FileRequest) == 40, "four callbacks and the userdata");

// Gives null once fileComplete has cleared the userdata, which is why the callbacks below test it
// before use.
FileRequest* fileRequest(HTTPConnection* c) { return (FileRequest*)HTTPConnection_getUserdata(c); }

int fileData(HTTPConnection* c, uint8_t* buffer, int capacity, int offset)
{
    FileRequest* f = fileRequest(c);
    return f && f->game.dataReceived ? f->game.dataReceived(buffer, capacity, offset, f->userdata) : 0;
}

void fileHeader(HTTPConnection* c, const char* name, const char* value)
{
    FileRequest* f = fileRequest(c);
    if (f && f->game.headerReceived) f->game.headerReceived(name, value, f->userdata);
}

int fileProgress(HTTPConnection* c, int status, const uint8_t* data, int length, int contentLength)
{
    FileRequest* f = fileRequest(c);
    if (f == nullptr || f->game.progress == nullptr) return 0;
    // The game answers yes or no while the connection expects a byte count: nonzero reports the
    // whole piece as taken, zero becomes -1.
    return f->game.progress(status, data, length, contentLength, f->userdata) ? length : -1;
}

int fileComplete(HTTPConnection* c)
{
    FileRequest* f = fileRequest(c);
    // Cleared before the game is called and the record freed, so a later callback on the same
    // connection finds null and not freed memory.
    HTTPConnection_setUserdata(c, nullptr);
    if (f && f->game.requestComplete) f->game.requestComplete(HTTPConnection_getResponseStatus(c), f->userdata);
    vx_free(f);
    return 1;
}

// Releases the record of a request that is dropped before completing; the game's requestComplete
// is not called on this path.
void dropFileRequest(void* f) { vx_free(f); }

int systemGetToFile(const char* host, const char* path, const VXSystemWebFileCallbacks* callbacks, void* userdata)
{
    if (host == nullptr || path == nullptr || callbacks == nullptr) return webStatus(kNetConnectionFailed);
    FileRequest* f = (FileRequest*)vx_malloc(sizeof *f);
    if (f == nullptr) return webStatus(kNetOutOfMemory);
    *f = {*callbacks, userdata};
    // Data and header adapters are installed only where the game has a matching callback.
    // fileComplete goes in regardless, because it also frees the record.
    int r = sysweb_getStreamed(host, path, callbacks->dataReceived ? fileData : nullptr,
                               callbacks->headerReceived ? fileHeader : nullptr, fileProgress, fileComplete,
                               dropFileRequest, f);
    if (r != 0) vx_free(f);
    return webStatus(r);
}

int gameListDownload(const char* uuid, void (*done)(int result)) { return systemApp_gameListDownload(uuid, done); }

const VXApiSystemApp systemAppEntries = {
    exitToLauncher,
    advanceSetupStatus,
    settings_setReduceFlashing,
    switchToGame,
    kova_copyServiceHost,
    systemApp_gameListQuery,
    systemApp_gameListAddGame,
    systemApp_gameListCurrentIndex,
    gameListDownload,
    systemApp_gameListCancel,
    systemApp_gameListDownloadProgress,
    systemApp_gameListInstallProgress,
};

}  // namespace

// The queue has to be emptied before this runs, or deliverLate would later be handed a freed
// record. It must also run while vx_gameSDKVersion is still that of the game that asked, because
// freeResult picks the entry spacing of a score list from it.
void gameapi_dropLateAnswers(void)
{
    while (LateAnswer* a = lateAnswers) {
        unlink(a);
        // The game was never told of this result and so cannot free it.
        freeResult(a->kind, a->result);
        vx_free(a->error);
        vx_free(a);
    }
}

const VXApiJSON gameapi_json = {initEncoder, json_decode, json_decodeString};

const VXApiScoreboards gameapi_scoreboards = {
    addScore, getPersonalBest, freeScore, getScoreboards, freeBoardList, getScores, freeScoresList,
};

// Null entries until gameapi_fillSystemApp has run for a system game.
VXApiSystemApp gameapi_systemApp = {};

// Has to run for ordinary games as well: the else branch takes away the entries that an earlier
// system game may have left behind. Only the three system functions of the network record are
// touched; its other entries stay as they are.
void gameapi_fillSystemApp(int systemGame)
{
    if (systemGame) {
        gameapi_systemApp = systemAppEntries;
        gameapi_network.systemGet = systemGet;
        gameapi_network.systemGetToFile = systemGetToFile;
        gameapi_network.systemPost = systemPost;
    } else {
        gameapi_systemApp = VXApiSystemApp{};
        gameapi_network.systemGet = nullptr;
        gameapi_network.systemGetToFile = nullptr;
        gameapi_network.systemPost = nullptr;
    }
}
