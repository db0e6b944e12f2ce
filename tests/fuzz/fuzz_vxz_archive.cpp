// Game archives from outside: the input is the body of a "main.vxz" (the
// entries after the asset header) loaded into a fresh game state in a
// protected call, as the launch does. Whatever the bytes, the load ends in
// success, a status-6 message or a raised Lua error, within the entry data.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "foundation/file.h"
#include "memory_backend.h"
#include "foundation/file_backend.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_host.h"
#include "foundation/sdk_version.h"

#include "lauxlib.h"
#include "lua.h"

namespace {

void setUp()
{
    // The input is a file in memory: no disk write per run.
    vx_fileSetBackend(memfs::backend());
    vx_fileSetBundlePath("/Games/F.vxx");
    vx_gameSDKVersion = 30101;
}

struct Args {
    FileHandle* file;
    int length;
};

int load(lua_State* L)
{
    Args* a = (Args*)lua_touserdata(L, 1);
    lua_settop(L, 0);
    lua_pushinteger(L, lua_loadVXZ(L, a->file, a->length, 0));
    return lua_gettop(L);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = (setUp(), true);
    (void)ready;
    // One game state for every input: making one registers the whole API,
    // which would cost far more than the load. Each load starts without
    // the imports of the one before, and garbage is collected between.
    static lua_State* L = nullptr;
    if (L == nullptr) {
        const char* error = nullptr;
        L = lua_newGameState(&error);
        if (L == nullptr) abort();
    }
    lua_settop(L, 0);
    lua_pushnil(L);
    lua_setglobal(L, "imports");
    memfs::files()["/Games/F.vxx/main.vxz"].assign((const char*)data, size);
    FileHandle* file = vx_fileOpen("main.vxz", kFileReadBundle);
    if (file != nullptr) {
        Args args{file, (int)size};
        lua_pushcfunction(L, load);
        lua_pushlightuserdata(L, &args);
        lua_pcall(L, 1, LUA_MULTRET, 0);
        vx_fileClose(file);
    }
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT);
    return 0;
}
