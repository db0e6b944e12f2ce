// The system apps' global data store: JSON values and raw image blocks
// anywhere under "/Data/" by absolute path (past the app's own folder).
// Names come from Lua: a ".." component is refused, so nothing outside
// "/Data/" can be reached. Values go through "<name>.tmp" and a checked
// rename; image blocks read back must match their size.
#include <stdio.h>
#include <string.h>

#include "foundation/allocator.h"
#include "foundation/asset_reader.h"
#include "foundation/file.h"
#include "graphics/LCDBitmap.h"
#include "luahost/lua_class.h"
#include "luahost/lua_graphics_internal.h"
#include "luahost/lua_json.h"
#include "luahost/lua_vxz.h"
#include "system/lua/lua_system_api.h"

#include "lauxlib.h"
#include "lua.h"

namespace {
enum { kPathBytes = 256 };

// A name or folder from Lua, or the default; ".." components raise.
const char* checkName(lua_State* L, int index, const char* fallback)
{
    const char* name = lua_isnoneornil(L, index) ? fallback : luaL_checkstring(L, index);
    for (const char* p = name; *p != '\0';) {
        const char* end = strchr(p, '/');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.') luaL_error(L, "'..' is not allowed in a data store path: %s", name);
        p += n;
        if (*p == '/') ++p;
    }
    return name;
}

void format(lua_State* L, char* out, const char* fmt, const char* a, const char* b)
{
    int n = b ? snprintf(out, kPathBytes, fmt, a, b) : snprintf(out, kPathBytes, fmt, a);
    if (n < 0 || n >= kPathBytes) luaL_error(L, "path too long: %s", a);
}

struct CloseOnExit {
    FileHandle* f;
    ~CloseOnExit()
    {
        if (f != nullptr) vx_fileClose(f);
    }
};

int globalRead(lua_State* L)
{
    char path[kPathBytes];
    format(L, path, "/Data/%s.json", checkName(L, 1, "global"), nullptr);
    return luajson_readFile(L, path, kFileRaw | kFileReadBundle);
}

int globalWrite(lua_State* L)
{
    const char* name = checkName(L, 2, "global");
    char tmp[kPathBytes], json[kPathBytes];
    format(L, tmp, "/Data/%s.tmp", name, nullptr);
    format(L, json, "/Data/%s.json", name, nullptr);
    vx_fileMkdirRaw("/Data/");
    vx_fileMkdirForFileRaw(tmp);
    int result = luajson_replaceFile(L, 1, tmp, json, kFileRaw, 0);
    if (result == kJSONReplaced) {
        lua_pushboolean(L, 1);
        return 1;
    }
    const char* why = vx_fileGetLastErrorText();
    lua_pushboolean(L, 0);
    lua_pushfstring(L, "Couldn't %s %s: %s", result == kJSONRenameFailed ? "replace" : "write",
                    result == kJSONRenameFailed ? json : tmp, why ? why : "");
    return 2;
}

void imagePath(lua_State* L, char* out, int pathIndex, int folderIndex)
{
    const char* path = checkName(L, pathIndex, nullptr);
    const char* folder = checkName(L, folderIndex, "images");
    format(L, out, "/Data/%s/%s", folder, path);
}

int writeImageGlobal(lua_State* L)
{
    LCDBitmap* b = lua_checkImage(L, 1);
    luaL_checkstring(L, 2);
    char path[kPathBytes];
    imagePath(L, path, 2, 3);
    vx_fileMkdirForFileRaw(path);
    // A block whose planes are held by pointer is written as a copy with
    // its planes inline: pointers never go into a file.
    struct Copy {
        LCDBitmap* b;
        ~Copy()
        {
            if (b != nullptr) LCDBitmap_free(b);
        }
    } copy = {(b->flags & kBitmapExternalPlanes) ? LCDBitmap_copy(b) : nullptr};
    if ((b->flags & kBitmapExternalPlanes) && (copy.b == nullptr || (copy.b->flags & kBitmapExternalPlanes))) {
        lua_pushboolean(L, 0);
        return 1;
    }
    LCDBitmap* block = copy.b ? copy.b : b;
    CloseOnExit file = {vx_fileOpen(path, kFileRaw | kFileWrite)};
    if (file.f == nullptr) {
        lua_pushboolean(L, 0);
        return 1;
    }
    int size = LCDBitmap_size(block);
    int n = vx_fileWrite(file.f, block, (unsigned int)size);
    int closed = vx_fileClose(file.f);
    file.f = nullptr;
    lua_pushboolean(L, n == size && size > 0 && closed == 0);
    return 1;
}

int readImageGlobal(lua_State* L)
{
    luaL_checkstring(L, 1);
    char path[kPathBytes];
    imagePath(L, path, 1, 2);
    CloseOnExit file = {vx_fileOpen(path, kFileRaw | kFileReadBundle)};
    if (file.f == nullptr) return 0;
    vx_fileSeek(file.f, 0, 2);
    int size = vx_fileTell(file.f);
    vx_fileSeek(file.f, 0, 0);
    if (size <= 0) return 0;
    // Writers of the last row read whole words: 4 zero bytes behind.
    uint8_t* block = (uint8_t*)vx_calloc(1, (size_t)size + 4);
    if (block == nullptr) return 0;
    if (vx_fileRead(file.f, block, (unsigned int)size) != size || !vx_validateImageData(block, size, kAssetImage)) {
        vx_free(block);
        return 0;
    }
    ((LCDBitmap*)block)->flags &= (uint8_t)~kBitmapInTable;
    lua_pushImage(L, (LCDBitmap*)block, size);
    return 1;
}
}  // namespace

extern "C" void lua_registerGlobalDatastoreAPI(lua_State* L)
{
    lua_registerGlobalFunction(L, globalRead, "vantorix.datastore.globalRead");
    lua_registerGlobalFunction(L, globalWrite, "vantorix.datastore.globalWrite");
    lua_registerGlobalFunction(L, writeImageGlobal, "vantorix.datastore.writeImageGlobal");
    lua_registerGlobalFunction(L, readImageGlobal, "vantorix.datastore.readImageGlobal");
}
