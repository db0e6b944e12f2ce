// The Lua file module (vantorix.file and its file objects) and what the
// JSON module needs of it: the FileHandle slot of a file object. Game
// thread only.
#pragma once
#include "foundation/file_backend.h"

#include "lua.h"

#ifdef __cplusplus
extern "C" {
#endif

// The handle slot of the vantorix.file.file object at index (its handle is
// null once closed), or null when the value is no file object.
FileHandle** lua_testFileObject(lua_State* L, int index);
void lua_registerFileAPI(lua_State* L);

#ifdef __cplusplus
}
#endif
