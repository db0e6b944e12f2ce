/* A small system app in C for the tests, installed under "/System/": at
 * its init it adds a game to the launcher library, finds it again, marks it
 * launched, asks for its scoreboards and sends a system web request, and
 * reports each answer on the console as a "sysapp: ..." line. */
#include "vxapi.h"

#include <stddef.h>
#include <string.h>

static GameAPI* vx;
static int asking;

static void boardsAnswered(VXBoardsList* boards, const char* error)
{
    vx->system->logToConsole("sysapp: boards %s, %s, %s", boards ? "some" : "none", error ? error : "no error",
                             asking ? "inside the call" : "later");
    if (boards) vx->scoreboards->freeBoardList(boards);
}

static void webAnswered(int status, const char* data, int length, int length2, void* userdata)
{
    (void)data;
    (void)length;
    (void)length2;
    (void)userdata;
    vx->system->logToConsole("sysapp: web answered %d", status);
}

static void library(void)
{
    char path[512], uuid[32];
    int state = -1;
    char* added = vx->systemApp->gameListAddGame("Quest", "com.ormel.quest", "Ormel", "1.0", "7",
                                                 "https://dl.invalid/quest.zip", 900, 3000);
    int found = vx->systemApp->gameListQuery("Quest", "com.ormel.quest", path, &state, uuid);
    vx->system->logToConsole("sysapp: query %d %s state %d same %d", found, found == 0 ? path : "-", state,
                             added != NULL && found == 0 && strcmp(added, uuid) == 0);
    vx->system->logToConsole("sysapp: launched %d, unknown %d", vx->systemApp->gameListMarkLaunched(uuid),
                             vx->systemApp->gameListMarkLaunched("nosuchgame"));
    vx->system->realloc(added, 0);
}

static int update(void* userdata)
{
    (void)userdata;
    return 1;
}

int eventHandler(GameAPI* api, int event, uint32_t arg)
{
    (void)arg;
    vx = api;
    if (event != kEventInit) return 0;
    vx->system->setUpdateCallback(update, NULL);
    if (vx->systemApp == NULL) {
        vx->system->logToConsole("sysapp: no system-game table");
        return 0;
    }
    library();
    asking = 1;
    vx->system->logToConsole("sysapp: boards asked %d", vx->scoreboards->getScoreboards(boardsAnswered));
    asking = 0;
    vx->system->logToConsole("sysapp: web queued %d",
                             vx->network->systemGet("127.0.0.1:9", "/", NULL, 0, webAnswered, NULL));
    return 0;
}
