// Metamethod events, their lookup with the absent-field cache of metatables,
// and the operator fallbacks. The order of the events from TM_ADD on follows
// the operator numbers (LUA_OPADD ...) and the MMBIN instructions.
#pragma once

#include "lobject.h"

typedef enum {
    TM_INDEX,
    TM_NEWINDEX,
    TM_GC,
    TM_MODE,
    TM_LEN,
    TM_EQ,  // last fast event: absence cached in Table.flags
    TM_ADD,
    TM_SUB,
    TM_MUL,
    TM_MOD,
    TM_POW,
    TM_DIV,
    TM_IDIV,
    TM_BAND,
    TM_BOR,
    TM_BXOR,
    TM_SHL,
    TM_SHR,
    TM_UNM,
    TM_BNOT,
    TM_LT,
    TM_LE,
    TM_CONCAT,
    TM_CALL,
    TM_CLOSE,
    TM_N
} TMS;

// All six fast events absent: the flags of a new table.
#define maskflags (~(~0u << (TM_EQ + 1)))

#define notm(tm) ttisnil(tm)

#define gfasttm(g, et, e) \
    ((et) == NULL ? NULL : ((et)->flags & (1u << (e))) ? NULL : luaT_gettm(et, e, (g)->tmname[e]))
#define fasttm(l, et, e) gfasttm(G(l), et, e)

#define ttypename(x) luaT_typenames_[(x) + 1]

LUAI_DDEC(const char* const luaT_typenames_[LUA_TOTALTYPES]);

LUAI_FUNC const char* luaT_objtypename(lua_State* L, const TValue* o);
LUAI_FUNC const TValue* luaT_gettm(struct Table* events, TMS event, TString* ename);
LUAI_FUNC const TValue* luaT_gettmbyobj(lua_State* L, const TValue* o, TMS event);
LUAI_FUNC void luaT_init(lua_State* L);
LUAI_FUNC void luaT_callTM(lua_State* L, const TValue* f, const TValue* p1, const TValue* p2,
                           const TValue* p3);
LUAI_FUNC void luaT_callTMres(lua_State* L, const TValue* f, const TValue* p1, const TValue* p2,
                              StkId p3);
LUAI_FUNC void luaT_trybinTM(lua_State* L, const TValue* p1, const TValue* p2, StkId res, TMS event);
LUAI_FUNC void luaT_tryconcatTM(lua_State* L);
LUAI_FUNC void luaT_trybinassocTM(lua_State* L, const TValue* p1, const TValue* p2, int inv,
                                  StkId res, TMS event);
LUAI_FUNC void luaT_trybiniTM(lua_State* L, const TValue* p1, lua_Integer i2, int inv, StkId res,
                              TMS event);
LUAI_FUNC int luaT_callorderTM(lua_State* L, const TValue* p1, const TValue* p2, TMS event);
LUAI_FUNC int luaT_callorderiTM(lua_State* L, const TValue* p1, int v2, int inv, int isfloat,
                                TMS event);
LUAI_FUNC void luaT_adjustvarargs(lua_State* L, int nfixparams, struct CallInfo* ci,
                                  const Proto* p);
LUAI_FUNC void luaT_getvarargs(lua_State* L, struct CallInfo* ci, StkId where, int wanted);
