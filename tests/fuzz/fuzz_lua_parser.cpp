// Fuzzes the Lua compiler with source text. Every chunk that compiles must
// also pass the after-load verifier and load back from its own dump, so the
// verifier is checked against everything the compiler can emit.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lauxlib.h"
#include "lobject.h"
#include "lstate.h"
#include "lua.h"
#include "lundump.h"

namespace {

int appendChunk(lua_State*, const void* p, size_t sz, void* ud)
{
    static_cast<std::string*>(ud)->append(static_cast<const char*>(p), sz);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lua_State* L = luaL_newstate();
    if (L == nullptr)
        return 0;
    if (luaL_loadbufferx(L, reinterpret_cast<const char*>(data), size, "=fuzz", "t") == LUA_OK) {
        const Proto* p = clLvalue(s2v(L->top - 1))->p;
        if (luaU_verify(p) != nullptr)
            abort();  // the verifier rejected compiled code
        for (int strip = 0; strip <= 1; strip++) {
            std::string chunk;
            lua_dump(L, appendChunk, &chunk, strip);
            if (luaL_loadbufferx(L, chunk.data(), chunk.size(), "=dump", "b") != LUA_OK)
                abort();  // a dump that does not load back
            lua_pop(L, 1);
        }
    }
    lua_close(L);
    return 0;
}
