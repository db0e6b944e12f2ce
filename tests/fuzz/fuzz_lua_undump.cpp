// Fuzzes the binary chunk loader. The input follows the 4-byte signature;
// chunks that load and pass the verifier are run for a bounded number of
// instructions (a count hook stops them), so crafted code that the verifier
// lets through must still stay inside the Lua state.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lauxlib.h"
#include "lua.h"

namespace {

void stopHook(lua_State* L, lua_Debug*)
{
    luaL_error(L, "instruction budget spent");
}

// Crafted code may ask for tables of billions of slots; a real game gets a
// memory error from a fixed heap, so give the fuzzed state a budget too.
constexpr size_t kBudget = 64u << 20;
size_t inUse = 0;

void* budgetAlloc(void*, void* ptr, size_t osize, size_t nsize)
{
    if (ptr == nullptr) osize = 0;
    if (nsize == 0) {
        std::free(ptr);
        inUse -= osize;
        return nullptr;
    }
    if (nsize > osize && nsize - osize > kBudget - inUse)
        return nullptr;
    void* p = std::realloc(ptr, nsize);
    if (p != nullptr) inUse = inUse - osize + nsize;
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    inUse = 0;
    lua_State* L = lua_newstate(budgetAlloc, nullptr);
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
