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

// A path argument: a string without a NUL byte (a name cut at one would
// stand for another file); anything else raises an argument error (a plain
// error for a negative index: a value taken from a table).
const char* lua_checkPath(lua_State* L, int index);
// Pushes the text of a failed file operation (errno e) as the game's error
// value: "what: reason" ("Couldn't open x: Permission denied"), or the
// reason alone without withWhat. A refusal or an I/O error (anything but a
// missing file) is also logged on the console as "what: reason", once per
// text while the game runs.
void lua_pushFileError(lua_State* L, int e, const char* what, int withWhat);
// The same for what followed by a path: "Couldn't read x: reason".
void lua_pushPathError(lua_State* L, int e, const char* what, const char* path, int withWhat);
void lua_registerFileAPI(lua_State* L);

#ifdef __cplusplus
}
#endif
