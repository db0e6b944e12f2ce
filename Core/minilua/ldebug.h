// Debug interface and runtime errors: hooks, stack inspection, line
// information and the naming of variables in error messages.
#pragma once

#include "lstate.h"

#define pcRel(pc, p) (cast_int((pc) - (p)->code) - 1)

// Active Lua function of a call record.
#define ci_func(ci) (clLvalue(s2v((ci)->func)))

#define resethookcount(L) (L->hookcount = L->basehookcount)

// Mark of a lineinfo entry whose line is given by abslineinfo.
#define ABSLINEINFO (-0x80)
// Maximum number of instructions between two absolute line entries.
#define MAXIWTHABS 128

LUAI_FUNC int luaG_getfuncline(const Proto* f, int pc);
LUAI_FUNC const char* luaG_findlocal(lua_State* L, CallInfo* ci, int n, StkId* pos);
[[noreturn]] LUAI_FUNC void luaG_typeerror(lua_State* L, const TValue* o, const char* opname);
[[noreturn]] LUAI_FUNC void luaG_callerror(lua_State* L, const TValue* o);
[[noreturn]] LUAI_FUNC void luaG_forerror(lua_State* L, const TValue* o, const char* what);
[[noreturn]] LUAI_FUNC void luaG_concaterror(lua_State* L, const TValue* p1, const TValue* p2);
[[noreturn]] LUAI_FUNC void luaG_opinterror(lua_State* L, const TValue* p1, const TValue* p2,
                                            const char* msg);
[[noreturn]] LUAI_FUNC void luaG_tointerror(lua_State* L, const TValue* p1, const TValue* p2);
[[noreturn]] LUAI_FUNC void luaG_ordererror(lua_State* L, const TValue* p1, const TValue* p2);
[[noreturn]] LUAI_FUNC void luaG_runerror(lua_State* L, const char* fmt, ...);
LUAI_FUNC const char* luaG_addinfo(lua_State* L, const char* msg, TString* src, int line);
[[noreturn]] LUAI_FUNC void luaG_errormsg(lua_State* L);
LUAI_FUNC void luaG_callerrfunc(lua_State* L);
LUAI_FUNC int luaG_traceexec(lua_State* L, const Instruction* pc);
LUAI_FUNC int luaG_lineswanted(Proto* p);
