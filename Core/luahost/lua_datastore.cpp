// vantorix.datastore: Lua values kept as JSON files and images kept as
// compiled images or GIFs in the game's data folder, one call each. A value
// is written to "<name>.tmp" and renamed over "<name>.json" only once the
// whole text is on disk, so a failed write never costs the old value.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "foundation/allocator.h"
#include "foundation/asset_reader.h"
#include "foundation/file.h"
#include "graphics/LCDBitmap.h"
#include "graphics/bitmap_file.h"
#include "luahost/lua_class.h"
#include "luahost/lua_file.h"
#include "luahost/lua_graphics_internal.h"
#include "luahost/lua_json.h"
#include "luahost/lua_vxz.h"
#include "luahost/luahost_internal.h"

#include "lauxlib.h"
#include "lua.h"

namespace {
enum { kNameSize = 256 };

// The name argument, "data" when absent (anything but a string or number).
const char* nameArgument(lua_State* L, int index)
{
    int t = lua_type(L, index);
    if (t == LUA_TSTRING) return lua_checkPath(L, index);
    if (t == LUA_TNUMBER) return lua_tostring(L, index);
    return "data";
}

// "<name><suffix>" into out; a name that does not fit is an error, never cut
// (two cut names could meet).
void formatName(lua_State* L, char* out, const char* name, const char* suffix)
{
    if (snprintf(out, kNameSize, "%s%s", name, suffix) >= kNameSize) luaL_error(L, "name too long: %s", name);
}

int pushFailure(lua_State* L, int result, const char* tmp, const char* json)
{
    int e = errno;
    lua_pushboolean(L, 0);
    if (result == kJSONWriteFailed) lua_pushPathError(L, e, "Couldn't write", tmp, 1);
    else lua_pushPathError(L, e, "Couldn't replace", json, 1);
    return 2;
}

int datastore_write(lua_State* L)
{
    int nargs = lua_gettop(L);
    const char* name = nameArgument(L, 2);
    bool pretty = nargs >= 3 && lua_toboolean(L, 3);
    char tmp[kNameSize], json[kNameSize];
    formatName(L, tmp, name, ".tmp");
    formatName(L, json, name, ".json");
    vx_fileMkdirForFile(tmp);
    int result = luajson_replaceFile(L, 1, tmp, json, 0, pretty);
    if (result == kJSONOpenFailed) return luaL_error(L, "Couldn't open file at %s: %s", tmp, vx_fileGetLastErrorText());
    if (result != kJSONReplaced) return pushFailure(L, result, tmp, json);
    lua_pushboolean(L, 1);
    return 1;
}

int datastore_read(lua_State* L)
{
    char json[kNameSize];
    formatName(L, json, nameArgument(L, 1), ".json");
    return luajson_readFile(L, json, kFileReadBundle | kFileReadData);
}

int datastore_delete(lua_State* L)
{
    char json[kNameSize];
    formatName(L, json, nameArgument(L, 1), ".json");
    if (vx_fileGetSize(json) != -1 && vx_fileDelete(json, 0) != 0) {
        int e = errno;
        lua_pushboolean(L, 0);
        lua_pushPathError(L, e, "Couldn't delete", json, 1);
        return 2;
    }
    lua_pushboolean(L, 1);
    return 1;
}

void checkBundleID(lua_State* L)
{
    // The file layer gives a data folder only to a valid bundle id.
    const char* dir = vx_fileGetDataDirectory();
    if (dir == nullptr || dir[0] == '\0') luaL_error(L, "Must set a valid bundle ID to use vantorix.datastore");
}

// "images/<name>" for a name without a folder, else the name itself; a
// Lua string, so nothing needs freeing on an error.
const char* imagePath(lua_State* L, int index)
{
    const char* name = lua_checkPath(L, index);
    if (strchr(name, '/') != nullptr) return name;
    return lua_pushfstring(L, "images/%s", name);
}

int datastore_writeImage(lua_State* L)
{
    checkBundleID(L);
    LCDBitmap* b = lua_checkImage(L, 1);
    vx_saveBitmap(b, imagePath(L, 2), 0);
    return 0;
}

int datastore_readImage(lua_State* L)
{
    checkBundleID(L);
    int size = 0;
    LCDBitmap* b = (LCDBitmap*)vx_loadDataAtPath(imagePath(L, 1), kAssetImage, &size);
    if (b == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushImage(L, b, LCDBitmap_size(b));
    return 1;
}

const luaL_Reg kDatastoreFunctions[] = {
    {"write", datastore_write, 0},           {"read", datastore_read, 0},
    {"delete", datastore_delete, 0},         {"writeImage", datastore_writeImage, 0},
    {"readImage", datastore_readImage, 0},   {nullptr, nullptr, 0},
};
}  // namespace

extern "C" void lua_registerDatastoreAPI(lua_State* L)
{
    registerObjectClass(L, "vantorix.datastore", kDatastoreFunctions, nullptr, 0);
}
