// The launcher library's readers over arbitrary bytes, through an in-memory
// disk: the groups file, a group's list file and a game's file, and a paged
// game-list answer of the web service. Whatever they hold, every uuid that
// can name a folder is one plain name, states stay in range, and no list
// holds more than its page.
#include "foundation/file.h"
#include "memory_backend.h"
#include "system/launcher/launcher_internal.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

bool plainUUID(const char* s)
{
    size_t n = strlen(s);
    return n > 0 && n <= 31 && strspn(s, "abcdefghijklmnopqrstuvwxyz0123456789") == n;
}

void checkGame(LauncherGame* g)
{
    if (g->installedState > 3 || g->downloadState > 5) abort();
    if (g->uuid[0] != '\0' && !plainUUID(g->uuid)) abort();
    if (memchr(g->title, 0, sizeof g->title) == nullptr || memchr(g->path, 0, sizeof g->path) == nullptr) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 16)) return 0;
    vx_fileSetBackend(memfs::backend());
    memfs::files().clear();
    std::string bytes((const char*)data + 1, size - 1);
    switch (data[0] % 4) {
    case 0: {
        memfs::files()["/System/Data/groups.json"] = bytes;
        if (gameList_readGroups() == 0) {
            PointerArray* groups = gameList_getGroups();
            for (uint32_t i = 0; i < groups->count; ++i) {
                GameGroup* g = (GameGroup*)groups->items[i];
                if (!plainUUID(g->uuid) || g->kind < 0 || g->kind > 5) abort();
            }
        }
        break;
    }
    case 1:
    case 2: {
        GameGroup* g = gameList_getGroup(data[0] % 4 == 1 ? "Purchased" : "Mine", data[0] % 4 == 1 ? 1 : 5, 1);
        if (g == nullptr) break;
        memfs::files()[std::string("/System/Data/groups/") + g->uuid + "/gameinfo.txt"] = bytes;
        GameGroup_readList(g);
        for (uint32_t i = 0; i < g->games.count; ++i) checkGame((LauncherGame*)g->games.items[i]);
        if (!g->games.count) break;
        LauncherGame* game = (LauncherGame*)g->games.items[0];
        memfs::files()[std::string("/System/Data/groups/") + g->uuid + "/games/" + game->uuid + ".json"] = bytes;
        LauncherGame_readFile(g, game);
        checkGame(game);
        break;
    }
    case 3: {
        GameList* list = kova_parseGameList(bytes.c_str());
        if (list != nullptr && (list->count < 0 || list->count > 40)) abort();
        GameList_free(list);
        break;
    }
    }
    gameList_clear();
    vx_fileSetBackend(nullptr);
    return 0;
}
