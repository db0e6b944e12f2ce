// Binary chunks: the loader (two encodings: version byte 0x54, or the two
// bytes 0x03 0xF8 with their own constant tags) with the after-load
// verifier, and the writer (standard encoding only). Chunks are outside
// data: the loader checks every count against the input and every operand
// against its prototype before the code can run.
#pragma once

#include "llimits.h"
#include "lobject.h"
#include "lzio.h"

// Check data of the header, as bytes 19 93 0D 0A 1A 0A.
#define LUAC_DATA "\x19\x93\r\n\x1a\n"
#define LUAC_INT 0x5678
#define LUAC_NUM cast_num(370.5)
#define LUAC_VERSION 0x54
#define LUAC_FORMAT 0
// The alternate encoding's two version bytes.
#define LUAC_ALTVERSION0 0x03
#define LUAC_ALTVERSION1 0xF8

// Loads a binary chunk whose first byte (0x1B) was already read; leaves the
// new closure on the stack and returns it.
LUAI_FUNC LClosure* luaU_undump(lua_State* L, ZIO* Z, const char* name);

// Writes f as a chunk in the standard encoding; returns 0 or the first
// non-zero value the writer returned.
LUAI_FUNC int luaU_dump(lua_State* L, const Proto* f, lua_Writer w, void* data, int strip);

// Checks every instruction operand of f and its nested prototypes against
// the prototype's arrays; returns null when the code is sound, else a reason.
LUAI_FUNC const char* luaU_verify(const Proto* f);
