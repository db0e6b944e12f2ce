// The GameAPI record: one static instance pointing at the constant tables,
// the writable network record and, while a game from "/System/" runs, the
// system-game table. Installed into the system at program start.
#include "gameapi/gameapi.h"
#include "gameapi/gameapi_internal.h"

#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "system/system_services.h"

#include <string.h>

namespace {

GameAPI record = {
    &gameapi_system, &gameapi_file, &gameapi_graphics, &gameapi_sprite, &gameapi_display, &gameapi_sound,
    &gameapi_lua, &gameapi_json, &gameapi_scoreboards, &gameapi_network, nullptr,
};

struct RecordHeader {
    RecordHeader* next;
    void (*finalize)(void* record);
};
static_assert(sizeof(RecordHeader) == 16, "records stay 16-byte aligned");
RecordHeader* records = nullptr;

}  // namespace

extern "C" {

struct GameAPI* vx_getGameAPI(void) { return &record; }

void vx_updateSystemAppCallbacks(void) { vx_initSystemAppCallbacks(); }

}  // extern "C"

void* gameapi_newRecord(size_t size, void (*finalize)(void* record))
{
    RecordHeader* h = (RecordHeader*)vx_calloc(1, sizeof(RecordHeader) + size);
    if (h == nullptr) return nullptr;
    h->next = records;
    h->finalize = finalize;
    records = h;
    return h + 1;
}

extern "C" void gameapi_freeRecords(void)
{
    gameapi_dropLateAnswers();
    while (records) {
        RecordHeader* h = records;
        records = h->next;
        if (h->finalize) h->finalize(h + 1);
        vx_free(h);
    }
}

extern "C" void vx_initSystemAppCallbacks(void)
{
    const char* path = system_getGamePath();
    gameapi_freeRecords();  // the previous game's
    int systemGame = path == nullptr || path[0] == '\0' || strncmp(path, "/System/", 8) == 0;
    gameapi_fillSystemApp(systemGame);
    record.systemApp = systemGame ? &gameapi_systemApp : nullptr;
}
