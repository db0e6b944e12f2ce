// Fuzzes the binary chunk loader. The input follows the 4-byte signature;
// chunks that load and pass the verifier are run for a bounded number of
// instructions (a count hook stops them), so crafted code that the verifier
// lets through must still stay inside the Lua state.
#include <cstdint>
#include <string>

#include "lauxlib.h"
#include "lua.h"

namespace {

void stopHook(lua_State* L, lua_Debug*)
{
    luaL_error(L, "instruction budget spent");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lua_State* L = luaL_newstate();
    if (L == nullptr)
        return 0;
    std::string chunk("\x1bLua", 4);
    chunk.append(reinterpret_cast<const char*>(data), size);
    if (luaL_loadbufferx(L, chunk.data(), chunk.size(), "=fuzz", "b") == LUA_OK) {
        lua_sethook(L, stopHook, LUA_MASKCOUNT, 2000);
        lua_pcall(L, 0, 0, 0);
    }
    lua_close(L);
    return 0;
}
