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
#include "foundation/file_backend.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_host.h"
#include "foundation/sdk_version.h"

#include "lauxlib.h"
#include "lua.h"

namespace {

std::string bundleDir;

void setUp()
{
    char tmpl[] = "/tmp/vxfuzzvxz.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    std::string top = tmpl;
    for (const char* d : {"/Disk", "/Disk/Data", "/Disk/Games", "/Disk/Games/F.vxx", "/Disk/Shared"})
        mkdir((top + d).c_str(), 0777);
    simfs_setDiskRoot((top + "/Disk").c_str());
    simfs_setDataRoot((top + "/Disk/Data").c_str());
    simfs_setGameRoot((top + "/Disk").c_str());
    vx_fileSetBackend(simfs_posixBackend());
    vx_fileSetBundlePath("/Games/F.vxx");
    bundleDir = top + "/Disk/Games/F.vxx/";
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
    FILE* f = fopen((bundleDir + "main.vxz").c_str(), "wb");
    fwrite(data, 1, size, f);
    fclose(f);
    const char* error = nullptr;
    lua_State* L = lua_newGameState(&error);
    if (L == nullptr) abort();
    FileHandle* file = vx_fileOpen("main.vxz", kFileReadBundle);
    if (file != nullptr) {
        Args args{file, (int)size};
        lua_pushcfunction(L, load);
        lua_pushlightuserdata(L, &args);
        lua_pcall(L, 1, LUA_MULTRET, 0);
        vx_fileClose(file);
    }
    lua_close(L);
    gameLuaState = nullptr;
    return 0;
}
