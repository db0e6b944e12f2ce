// The Lua JSON module over arbitrary text: json.decode builds Lua values
// from it (the "_array" fold included); whatever decodes is encoded again,
// compact and pretty. Every step runs protected: errors are fine, crashes,
// leaks and overreads are not.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
#include "luahost/lua_json.h"

namespace {

const char kScript[] =
    "local text = ... "
    "local v = json.decode(text) "
    "if v ~= nil then json.encode(v) json.encodePretty(v) end";

int appendChunk(lua_State*, const void* p, size_t n, void* out)
{
    static_cast<std::string*>(out)->append(static_cast<const char*>(p), n);
    return 0;
}

// The script compiled once: each state loads its bytecode.
const std::string& scriptCode()
{
    static const std::string code = [] {
        std::string out;
        lua_State* L = luaL_newstate();
        if (L == nullptr || luaL_loadstring(L, kScript) != LUA_OK || lua_dump(L, appendChunk, &out, 0) != 0) abort();
        lua_close(L);
        return out;
    }();
    return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& code = scriptCode();
    lua_State* L = luaL_newstate();
    if (L == nullptr) return 0;
    // A fresh state per input, with what the module reaches: the base
    // library and table (its pretty encoder sorts with table.sort).
    luaL_requiref(L, LUA_GNAME, luaopen_base, 1);
    luaL_requiref(L, LUA_TABLIBNAME, luaopen_table, 1);
    lua_pop(L, 2);
    lua_registerJSONAPI(L);
    if (luaL_loadbufferx(L, code.data(), code.size(), "=script", "b") == LUA_OK) {
        lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
        lua_pcall(L, 1, 0, 0);
    }
    lua_close(L);
    return 0;
}
