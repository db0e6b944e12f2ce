// The Lua JSON module over arbitrary text: json.decode builds Lua values
// from it (the "_array" fold included); whatever decodes is encoded again,
// compact and pretty. Every step runs protected: errors are fine, crashes,
// leaks and overreads are not.
#include <cstdint>
#include <string>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
#include "luahost/lua_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lua_State* L = luaL_newstate();
    if (L == nullptr) return 0;
    luaL_openlibs(L);
    lua_registerJSONAPI(L);
    std::string text(reinterpret_cast<const char*>(data), size);
    static const char* const kScript =
        "local text = ... "
        "local v = json.decode(text) "
        "if v ~= nil then json.encode(v) json.encodePretty(v) end";
    if (luaL_loadstring(L, kScript) == LUA_OK) {
        lua_pushlstring(L, text.data(), text.size());
        lua_pcall(L, 1, 0, 0);
    }
    lua_close(L);
    return 0;
}
