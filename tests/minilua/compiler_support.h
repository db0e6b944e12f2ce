// Shared helpers of the compiler tests: a state with the libraries, compiling
// through lua_load (every compiled chunk is also run through the after-load
// verifier and a dump/load round trip), and access to the main prototype.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}
#include "lobject.h"
#include "lopcodes.h"
#include "lstate.h"
#include "lundump.h"

namespace compiler_test {

struct State {
    lua_State* L;
    State() : L(luaL_newstate()) { luaL_openlibs(L); }
    ~State() { lua_close(L); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

inline Proto* topProto(lua_State* L)
{
    return clLvalue(s2v(L->top - 1))->p;
}

inline int writeToString(lua_State*, const void* p, size_t sz, void* ud)
{
    static_cast<std::string*>(ud)->append(static_cast<const char*>(p), sz);
    return 0;
}

inline std::string dumpTop(lua_State* L, bool strip)
{
    std::string out;
    EXPECT_EQ(lua_dump(L, writeToString, &out, strip ? 1 : 0), 0);
    return out;
}

// Compiles source; on success leaves the function on the stack, checks it
// with the verifier and checks that its dump loads back. Returns the error
// message on failure (and leaves nothing), "" on success.
inline std::string compile(lua_State* L, const std::string& source, const char* name = "=test")
{
    if (luaL_loadbuffer(L, source.data(), source.size(), name) != LUA_OK) {
        std::string msg = lua_tostring(L, -1);
        lua_pop(L, 1);
        return msg;
    }
    const char* why = luaU_verify(topProto(L));
    EXPECT_EQ(why, nullptr) << "verifier rejected compiled code of: " << source << ": " << why;
    for (bool strip : {false, true}) {
        std::string chunk = dumpTop(L, strip);
        EXPECT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), "=dump"), LUA_OK)
            << "dump does not load back: " << (lua_isstring(L, -1) ? lua_tostring(L, -1) : "");
        lua_pop(L, 1);
    }
    return "";
}

// Compiles and runs source, returning "ok" or the error message; results of
// the chunk are left on the stack above the previous top.
inline std::string run(lua_State* L, const std::string& source)
{
    std::string err = compile(L, source);
    if (!err.empty())
        return err;
    if (lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
        std::string msg = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(error object)";
        lua_pop(L, 1);
        return msg;
    }
    return "ok";
}

inline std::vector<OpCode> opcodes(const Proto* p)
{
    std::vector<OpCode> ops;
    for (int i = 0; i < p->sizecode; i++)
        ops.push_back(GET_OPCODE(p->code[i]));
    return ops;
}

inline int findOp(const Proto* p, OpCode op, int from = 0)
{
    for (int i = from; i < p->sizecode; i++)
        if (GET_OPCODE(p->code[i]) == op)
            return i;
    return -1;
}

}  // namespace compiler_test
