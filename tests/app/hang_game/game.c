/* Fixture for the ending test: a C game whose native update never returns
 * once it has said so on the console. */
#include "vxapi.h"

static GameAPI* vx;

static int update(void* userdata)
{
    volatile int forever = 1;
    (void)userdata;
    vx->system->logToConsole("hang game: looping");
    while (forever) {
    }
    return 1;
}

int eventHandler(GameAPI* api, int event, uint32_t arg)
{
    (void)arg;
    vx = api;
    if (event == kEventInit) vx->system->setUpdateCallback(update, NULL);
    return 0;
}
