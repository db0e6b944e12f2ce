// The JSON, scoreboards and system-game tables of the C game interface, and
// the system games' web functions of the network record. The launcher
// library, the scoreboard service and the system web requests are not in
// the runtime yet: their entries answer with a clear failure (scoreboard
// callbacks receive the error text on the game thread).
#include "gameapi/gameapi.h"
#include "gameapi/gameapi_internal.h"

#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "system/network.h"
#include "system/settings.h"
#include "system/system_services.h"

#include <string.h>

namespace {

void initEncoder(JSONEncoder* e, json_writeFunc write, void* userdata, int pretty)
{
    json_initEncoder(e, write, userdata, pretty);
}

// ---- scoreboards ----

const char kNoScoreboards[] = "scoreboards are not available in this simulator yet";

struct ScoreAnswer {
    int kind;  // 0 score, 1 scores list, 2 boards list
    void* callback;
};

int deliverNoScores(void* p)
{
    ScoreAnswer a = *(ScoreAnswer*)p;
    vx_free(p);
    if (a.kind == 0) ((VXScoreCallback)a.callback)(nullptr, kNoScoreboards);
    if (a.kind == 1) ((VXScoresCallback)a.callback)(nullptr, kNoScoreboards);
    if (a.kind == 2) ((VXBoardsListCallback)a.callback)(nullptr, kNoScoreboards);
    return 0;
}

int answerLater(int kind, void* callback)
{
    gameapi_reportMissing("scoreboards");
    if (callback == nullptr) return 1;
    ScoreAnswer* a = (ScoreAnswer*)vx_malloc(sizeof *a);
    if (a == nullptr) return 1;
    *a = {kind, callback};
    if (system_queueCallback(deliverNoScores, a) < 0) vx_free(a);
    return 1;
}

int addScore(const char*, uint32_t, VXScoreCallback callback) { return answerLater(0, (void*)callback); }
int getPersonalBest(const char*, VXScoreCallback callback) { return answerLater(0, (void*)callback); }
int getScoreboards(VXBoardsListCallback callback) { return answerLater(2, (void*)callback); }
int getScores(const char*, VXScoresCallback callback) { return answerLater(1, (void*)callback); }
// Nothing is ever handed out, so there is nothing to free.
void freeScore(VXScore*) {}
void freeBoardList(VXBoardsList*) {}
void freeScoresList(VXScoresList*) {}

// ---- system games ----

void exitToLauncher(void) { system_switchToLauncher(); }
// The simulator's first-launch setup is always finished.
int advanceSetupStatus(void) { return 65535; }
void switchToGame(const char* path, const char* launchArgs)
{
    if (system_simHooks.requestGameSwitch) system_simHooks.requestGameSwitch(path, launchArgs);
}
char* getServiceHost(void)
{
    const char* host = platform_getServiceHostOverride();
    return vx_strdup(host && host[0] ? host : kova_getDefaultServiceHost());
}

// The system web layer's "could not queue" status.
enum { kWebNotQueued = 6 };
int systemGet(const char*, const char*, const char*, int, VXSystemWebCallback, void*)
{
    gameapi_reportMissing("network.systemGet");
    return kWebNotQueued;
}
int systemGetToFile(const char*, const char*, const VXSystemWebFileCallbacks*, void*)
{
    gameapi_reportMissing("network.systemGetToFile");
    return kWebNotQueued;
}
int systemPost(const char*, const char*, const char*, int, const char*, int, VXSystemWebCallback, void*)
{
    gameapi_reportMissing("network.systemPost");
    return kWebNotQueued;
}

#define MISSING(field) GAMEAPI_MISSING(VXApiSystemApp, field, "systemApp." #field)
const VXApiSystemApp systemAppEntries = {
    exitToLauncher,
    advanceSetupStatus,
    settings_setReduceFlashing,
    switchToGame,
    getServiceHost,
    MISSING(gameListQuery),
    MISSING(gameListAddGame),
    MISSING(gameListMarkLaunched),
    MISSING(gameListDownload),
    MISSING(gameListCancel),
    MISSING(gameListDownloadProgress),
    MISSING(gameListInstallProgress),
};
#undef MISSING

}  // namespace

const VXApiJSON gameapi_json = {initEncoder, json_decode, json_decodeString};

const VXApiScoreboards gameapi_scoreboards = {
    addScore, getPersonalBest, freeScore, getScoreboards, freeBoardList, getScores, freeScoresList,
};

VXApiSystemApp gameapi_systemApp = {};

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
