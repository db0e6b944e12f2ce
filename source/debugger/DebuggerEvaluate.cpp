// The frame environment is a snapshot taken lazily: the frame's own names are
// copied when it is built, the globals are read from the live table until the
// evaluation first assigns one, which records its old value first. So a
// condition on a hot line costs a few locals, not a copy of the globals, and
// reads still see the values from before the evaluation's own writes.
#include "debugger/DebuggerEvaluate.h"
#include "RuntimeSeam.h"
#include "minilua/lauxlib.h"
#include "minilua/lua.h"
#include <cstring>

namespace {

// Upvalues of the environment's metamethods.
constexpr int kSnapshot = 1, kNilNames = 2, kLevel = 3;

bool Hidden(const char* name) { return !name || name[0] == '('; }

// __index (proxy, key): a name assigned nil reads nil, a snapshot name its
// copy, any other the global.
int EnvironmentIndex(lua_State* L)
{
    lua_settop(L, 2);
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(kNilNames)) != LUA_TNIL) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(kSnapshot)) != LUA_TNIL)
        return 1;
    lua_pushglobaltable(L);
    lua_pushvalue(L, 2);
    lua_rawget(L, -2);
    return 1;
}

// Mode 1's __newindex: the write stays in the snapshot.
int EnvironmentKeep(lua_State* L)
{
    lua_settop(L, 3);
    const bool isNil = lua_type(L, 3) == LUA_TNIL;
    lua_pushvalue(L, 2);
    if (isNil) lua_pushboolean(L, 1); else lua_pushnil(L);
    lua_rawset(L, lua_upvalueindex(kNilNames));
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_rawset(L, lua_upvalueindex(kSnapshot));
    return 0;
}

// Before a write reaches the globals, freeze what reads of that name see.
void FreezeName(lua_State* L, int key)
{
    lua_pushvalue(L, key);
    const bool nilName = lua_rawget(L, lua_upvalueindex(kNilNames)) != LUA_TNIL;
    lua_pushvalue(L, key);
    const bool copied = lua_rawget(L, lua_upvalueindex(kSnapshot)) != LUA_TNIL;
    lua_settop(L, -3);
    if (nilName || copied)
        return;
    lua_pushglobaltable(L);
    lua_pushvalue(L, key);
    const bool wasNil = lua_rawget(L, -2) == LUA_TNIL;
    lua_pushvalue(L, key);
    if (wasNil) {
        lua_pushboolean(L, 1);
        lua_rawset(L, lua_upvalueindex(kNilNames));
    } else {
        lua_insert(L, -2);
        lua_rawset(L, lua_upvalueindex(kSnapshot));
    }
    lua_settop(L, -2);
}

} // namespace

void BuildFrameEnvironment(lua_State* L, int level)
{
    lua_createtable(L, 0, 8);
    const int table = lua_gettop(L);
    lua_Debug ar;
    if (!lua_getstack(L, level, &ar))
        return;
    lua_getinfo(L, "f", &ar);
    for (int n = 1;; ++n) {
        const char* name = lua_getupvalue(L, -1, n);
        if (!name)
            break;
        lua_setfield(L, table, name);
    }
    lua_settop(L, table);
    for (int n = -1;; --n) {
        if (!lua_getlocal(L, &ar, n))
            break;
        lua_setfield(L, table, "(vararg)");
    }
    for (int n = 1;; ++n) {
        const char* name = lua_getlocal(L, &ar, n);
        if (!name)
            break;
        if (Hidden(name))
            lua_settop(L, -2);
        else
            lua_setfield(L, table, name);
    }
}

int FrameEnvironmentNewIndex(lua_State* L)
{
    lua_settop(L, 3);
    FreezeName(L, 2);
    const int level = int(lua_tointeger(L, lua_upvalueindex(kLevel)));
    const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
    if (!key) {
        lua_pushglobaltable(L);
        lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        lua_settable(L, -3);
        return 0;
    }
    lua_Debug ar;
    if (lua_getstack(L, level + 2, &ar)) { // the handler and the chunk sit above the frame
        int set = 0;
        for (int n = 1;; ++n) {
            const char* name = lua_getlocal(L, &ar, n);
            if (!name)
                break;
            lua_settop(L, -2);
            if (Hidden(name) || std::strcmp(name, key) != 0)
                continue;
            lua_pushvalue(L, 3);
            if (!lua_setlocal(L, &ar, n))
                lua_settop(L, -2);
            ++set;
        }
        if (set)
            return 0;
        lua_getinfo(L, "f", &ar);
        const int function = lua_gettop(L);
        for (int n = 1;; ++n) {
            const char* name = lua_getupvalue(L, function, n);
            if (!name)
                break;
            lua_settop(L, -2);
            if (std::strcmp(name, key) != 0)
                continue;
            lua_pushvalue(L, 3);
            if (!lua_setupvalue(L, function, n))
                lua_settop(L, -2);
            ++set;
        }
        lua_settop(L, 3);
        if (set)
            return 0;
    }
    lua_pushvalue(L, 3);
    lua_setglobal(L, key);
    return 0;
}

int EvaluateInFrame(lua_State* L, const std::string& text, int results, std::string& error, int mode, int level)
{
    const int status = luaL_loadstring(L, text.c_str());
    if (status != LUA_OK) {
        if (status == LUA_ERRSYNTAX)
            error = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "Syntax Error.\n";
        else if (status == LUA_ERRMEM)
            error = "Memory Error.\n";
        else
            error = "Unknown Error.\n";
        return status == LUA_ERRSYNTAX || status == LUA_ERRMEM ? status : 1;
    }
    // proxy {} with __index and __newindex over the snapshot and the nil set
    lua_createtable(L, 0, 0);
    lua_createtable(L, 0, 2);
    BuildFrameEnvironment(L, level);
    lua_createtable(L, 0, 0);
    lua_pushvalue(L, -2);
    lua_pushvalue(L, -2);
    lua_pushcclosure(L, EnvironmentIndex, 2);
    lua_setfield(L, -4, "__index");
    if (mode == WriteThroughEnvironment) {
        lua_pushinteger(L, level);
        lua_pushcclosure(L, FrameEnvironmentNewIndex, 3);
    } else {
        lua_pushcclosure(L, EnvironmentKeep, 2);
    }
    lua_setfield(L, -2, "__newindex");
    lua_setmetatable(L, -2);
    if (!lua_setupvalue(L, -2, 1))
        lua_settop(L, -2);
    // Timed on its own: a runaway evaluation is stopped and answered with why.
    sim_beginEvaluation();
    const int called = lua_pcallk(L, 0, results, 0, 0, nullptr);
    sim_endEvaluation();
    if (called != LUA_OK) {
        error = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "Unknown Error.\n";
        return 1;
    }
    return 0;
}

void CapEvaluationText(std::string& text)
{
    if (text.size() <= kEvaluationTextCap)
        return;
    const size_t whole = text.size();
    size_t cut = kEvaluationTextCap;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut; // not inside a UTF-8 sequence
    text.resize(cut);
    text += "... (cut at 1 MB of " + std::to_string(whole) + " bytes)";
}
