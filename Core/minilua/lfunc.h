// Closures, upvalues and to-be-closed variables. Open upvalues of a thread
// form a list ordered by decreasing stack slot; to-be-closed slots form a
// chain through the 16-bit distance field of their stack slots.
#pragma once

#include "lobject.h"

#define sizeCclosure(n) (cast_int(offsetof(CClosure, upvalue)) + cast_int(sizeof(TValue)) * (n))
#define sizeLclosure(n) (cast_int(offsetof(LClosure, upvals)) + cast_int(sizeof(TValue*)) * (n))

// A thread is in the list of threads with open upvalues when twups is not itself.
#define isintwups(L) (L->twups != L)

#define upisopen(up) ((up)->v.p != &(up)->u.value)
#define uplevel(up) check_exp(upisopen(up), cast(StkId, (up)->v.p))

// Maximum distance between two to-be-closed slots.
#define MAXDELTA ((256ul << ((sizeof(L->stack->tbclist.delta) - 1) * 8)) - 1)

// Status for closing on a normal exit: nil error argument, top unchanged.
#define CLOSEKTOP (-1)

LUAI_FUNC Proto* luaF_newproto(lua_State* L);
LUAI_FUNC CClosure* luaF_newCclosure(lua_State* L, int nupvals);
LUAI_FUNC LClosure* luaF_newLclosure(lua_State* L, int nupvals);
LUAI_FUNC void luaF_initupvals(lua_State* L, LClosure* cl);
LUAI_FUNC UpVal* luaF_findupval(lua_State* L, StkId level);
LUAI_FUNC void luaF_newtbcupval(lua_State* L, StkId level);
LUAI_FUNC void luaF_closeupval(lua_State* L, StkId level);
LUAI_FUNC StkId luaF_close(lua_State* L, StkId level, int status, int yy);
LUAI_FUNC void luaF_unlinkupval(UpVal* uv);
LUAI_FUNC void luaF_freeproto(lua_State* L, Proto* f);
LUAI_FUNC const char* luaF_getlocalname(const Proto* func, int local_number, int pc);
