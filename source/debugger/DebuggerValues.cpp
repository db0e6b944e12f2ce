// Values shown to the debug client: numbers through 32-bit floats, strings
// bare, tables expanded one level, objects by their SDK class name. The class
// map is rebuilt on the GUI thread after a load and read on the server thread
// during stops, so it sits behind a mutex.
#include "debugger/DebuggerValues.h"
#include "RuntimeSeam.h"
#include "minilua/lua.h"
#include <charconv>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <wx/log.h>

namespace {

std::mutex sdkTypeNamesMutex;
// Keyed by the address of the class's metatable. An address means something in one Lua state only,
// so the map is emptied on each load.
std::unordered_map<const void*, std::string> sdkTypeNames;

// Each entry is both the registry key of the metatable and the name shown to the user.
const char* const kSdkClasses[] = {
    "vantorix.graphics.image", "vantorix.graphics.sprite", "vantorix.graphics.imagetable",
    "vantorix.graphics.font", "vantorix.sound.synth", "vantorix.sound.sample",
    "vantorix.sound.sampleplayer", "vantorix.sound.fileplayer", "vantorix.file.file",
};

std::string PointerText(const void* p)
{
    char buffer[32];
    snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return buffer;
}

// "(name: 0x...)" or "(name: NULL)".
std::string AddressText(const char* name, const void* p)
{
    return std::string("(") + name + ": " + (p ? PointerText(p) : "NULL") + ")";
}

} // namespace

std::string FloatText(double value)
{
    char buffer[64];
    // The cast comes first, so a double 0.1 prints as "0.1" without the digits of the wider type,
    // and 16777217 prints as "16777216", the nearest float. to_chars writes no closing zero, hence
    // the length from result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value));
    return std::string(buffer, result.ptr);
}

std::string GetSdkTypeName(lua_State* L, int idx)
{
    const int type = lua_type(L, idx);
    if (type != LUA_TTABLE && type != LUA_TUSERDATA)
        return std::string();
    // Pushes nothing when there is no metatable, so this return has nothing to pop.
    if (!lua_getmetatable(L, idx))
        return std::string();
    // The address is used just for comparison, so the metatable can be popped before the lookup.
    const void* key = lua_type(L, -1) == LUA_TTABLE ? lua_topointer(L, -1) : nullptr;
    lua_settop(L, -2);
    if (!key)
        return std::string();
    std::lock_guard<std::mutex> lock(sdkTypeNamesMutex);
    auto it = sdkTypeNames.find(key);
    return it == sdkTypeNames.end() ? std::string() : it->second;
}

std::string GetValueTypeName(lua_State* L, int idx)
{
    const int type = lua_type(L, idx);
    if (type == LUA_TFUNCTION)
        return lua_iscfunction(L, idx) ? "C function" : "Lua function";
    if (type == LUA_TTABLE || type == LUA_TUSERDATA) {
        // An object of a known class is named by it; plain tables and userdata fall through to
        // Lua's own type name.
        std::string name = GetSdkTypeName(L, idx);
        if (!name.empty())
            return name;
    }
    return lua_typename(L, type);
}

std::string KeyToString(lua_State* L)
{
    const int type = lua_type(L, -2);
    // Numbers are read with lua_tonumber because lua_tolstring would turn the key itself into a
    // string on the stack and upset the lua_next loop around this call.
    if (type == LUA_TNUMBER)
        return FloatText(lua_tonumber(L, -2));
    if (type == LUA_TSTRING) {
        size_t length = 0;
        const char* s = lua_tolstring(L, -2, &length);
        return std::string(s, length);
    }
    // Other keys show type and address, as in "table: 0x...". A boolean has no address and shows
    // as "boolean: NULL".
    const void* p = lua_topointer(L, -2);
    return GetValueTypeName(L, -2) + ": " + (p ? PointerText(p) : "NULL");
}

std::string LuaValueToString(lua_State* L, int idx, bool expand)
{
    // The pushes in the table branch would shift a relative index such as -1, so it is made
    // absolute first.
    idx = lua_absindex(L, idx);
    switch (lua_type(L, idx)) {
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return lua_toboolean(L, idx) ? "true" : "false";
    case LUA_TNUMBER: return FloatText(lua_tonumber(L, idx));
    case LUA_TSTRING: {
        size_t length = 0;
        const char* s = lua_tolstring(L, idx, &length);
        return s ? std::string(s, length) : "nil";
    }
    case LUA_TTABLE: {
        if (!expand) {
            const std::string name = GetSdkTypeName(L, idx);
            return "(" + (name.empty() ? std::string("table") : name) + ")";
        }
        std::string text = "{\n";
        lua_pushnil(L);
        while (lua_next(L, idx)) {
            // Values inside are written unexpanded, so a table that contains itself ends after one
            // level.
            text.append("\t").append(KeyToString(L)).append(": ").append(LuaValueToString(L, -1, false)).append("\n");
            lua_settop(L, -2);
        }
        return text + "}";
    }
    case LUA_TFUNCTION: return lua_iscfunction(L, idx) ? "(C function)" : "(Lua function)";
    case LUA_TUSERDATA: {
        // A known class shows bare here, while a table of a known class gets parentheses above.
        const std::string name = GetSdkTypeName(L, idx);
        return name.empty() ? AddressText("userdata", lua_touserdata(L, idx)) : name;
    }
    case LUA_TLIGHTUSERDATA: return AddressText("userdata", lua_touserdata(L, idx));
    case LUA_TTHREAD: return "(thread)";
    default: return "(unknown)";
    }
}

void GameDidLoad()
{
    {
        // Emptied before the null check, so names from the last game are gone even when no state
        // exists. The inner block frees the mutex, which the loop locks again.
        std::lock_guard<std::mutex> lock(sdkTypeNamesMutex);
        sdkTypeNames.clear();
    }
    lua_State* L = gameLuaState;
    if (!L)
        return;
    for (const char* name : kSdkClasses) {
        // lua_getfield pushes a value even when the field is missing, so the settop after both
        // branches keeps the stack level. A missing class is logged, and its objects show under
        // their plain Lua type.
        if (lua_getfield(L, LUA_REGISTRYINDEX, name) == LUA_TTABLE) {
            std::lock_guard<std::mutex> lock(sdkTypeNamesMutex);
            sdkTypeNames[lua_topointer(L, -1)] = name;
        } else {
            wxLogMessage("Debugger: Could not get reference for SDK metatable.");
        }
        lua_settop(L, -2);
    }
}
