// The Lua JSON module (global `json`) and the two file routines the data
// store and the system apps' global store share: a JSON file decoded into a
// Lua value, and the Lua value on top of the stack encoded into a file.
// Game thread only.
#pragma once
#include "foundation/file_backend.h"

#include "lua.h"

#ifdef __cplusplus
extern "C" {
#endif

// Skips a UTF-8 byte-order mark at the file's position, then decodes the
// rest: 1 with the value pushed, or 0 with *message a vx_malloc'd text
// ("%s at line %d") that the caller frees. Lua errors of the "_array" rule
// are raised.
int luajson_decodeFile(lua_State* L, FileHandle* file, char** message);
// Encodes the value on top of the stack into the file and pops it: 1, or 0
// when a write failed (the file then holds partial output). Bad keys are Lua
// errors.
int luajson_encodeToFile(lua_State* L, FileHandle* file, int pretty);

// The stores' two whole-file operations. readFile pushes the decoded value
// of the file at path (opened with mode), nil when it cannot be opened, or
// nil and the decoder's message: the number of values pushed.
int luajson_readFile(lua_State* L, const char* path, int mode);
// Encodes the value at index into tmp and renames tmp over path, so a
// failure never costs the old file; tmp is gone afterwards either way.
// mode adds to the write mode (kFileRaw for system paths).
typedef enum { kJSONReplaced, kJSONOpenFailed, kJSONWriteFailed, kJSONRenameFailed } luajson_ReplaceResult;
int luajson_replaceFile(lua_State* L, int index, const char* tmp, const char* path, int mode, int pretty);

int luaopen_json(lua_State* L);
void lua_registerJSONAPI(lua_State* L);

#ifdef __cplusplus
}
#endif
