// The text forms of Lua values in debugger replies and log points, and the map
// from the SDK's class metatables to class names that makes objects show as
// their class. All functions take the Lua lock per call through the C API.
#pragma once
#include <string>

struct lua_State;

// The value at idx; expand writes a table's entries, one per line.
std::string LuaValueToString(lua_State* L, int idx, bool expand);
// The key just below the stack top (inside a lua_next loop).
std::string KeyToString(lua_State* L);
std::string GetValueTypeName(lua_State* L, int idx);
// The SDK class name of a table or full userdata, or "".
std::string GetSdkTypeName(lua_State* L, int idx);
// Shortest text that reads back as the same 32-bit float.
std::string FloatText(double value);
// Rebuilds the class-name map from the registry of the running game.
void GameDidLoad();
