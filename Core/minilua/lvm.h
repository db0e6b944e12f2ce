// The virtual machine and the operations it shares with the C API:
// indexing with metamethod chains, equality, order, length, concatenation
// and the number conversions (32-bit integers, single-precision floats).
#pragma once

#include "ldo.h"
#include "lgc.h"
#include "ltable.h"
#include "lobject.h"
#include "ltm.h"

// Strings convert to numbers and numbers to strings where the language coerces.
#define cvt2str(o) ttisnumber(o)
#define cvt2num(o) ttisstring(o)

// Rounding modes of float-to-integer conversions.
typedef enum {
    F2Ieq,     // only an integral value converts
    F2Ifloor,  // take the floor
    F2Iceil    // take the ceiling
} F2Imod;

// Default mode where the language converts floats to integers.
#define LUA_FLOORN2I F2Ieq

// Converts o to a float in *n; 0 when it is no number (nor a numeric string).
#define tonumber(o, n) \
    (ttisfloat(o) ? (*(n) = fltvalue(o), 1) : luaV_tonumber_(L, o, n))

// The same without string coercion.
#define vm_tonumberns(o, n) \
    (ttisfloat(o) ? ((n) = fltvalue(o), 1) \
                  : (ttisinteger(o) ? ((n) = cast_num(ivalue(o)), 1) : 0))

#define tointeger(o, i) \
    (l_likely(ttisinteger(o)) ? (*(i) = ivalue(o), 1) : luaV_tointeger(o, i, LUA_FLOORN2I))

#define tointegerns(o, i) \
    (l_likely(ttisinteger(o)) ? (*(i) = ivalue(o), 1) : luaV_tointegerns(o, i, LUA_FLOORN2I))

// Integer arithmetic that wraps around (done on unsigned values).
#define intop(op, v1, v2) l_castU2S(l_castS2U(v1) op l_castS2U(v2))

#define luaV_rawequalobj(t1, t2) luaV_equalobj(NULL, t1, t2)

// Fast lookup: slot is the value found in table t, or null when t is not a
// table; the result is true when a present (non-empty) value was found.
#define luaV_fastget(L, t, k, slot, f) \
    (!ttistable(t) ? (slot = NULL, 0) \
                   : (slot = f(hvalue(t), k), !isempty(slot)))

// The same for integer keys, reading the array part directly.
#define luaV_fastgeti(L, t, k, slot) \
    (!ttistable(t) ? (slot = NULL, 0) \
                   : (slot = (l_castS2U(k) - 1u < hvalue(t)->alimit) ? &hvalue(t)->array[k - 1] \
                                                                      : luaH_getint(hvalue(t), k), \
                      !isempty(slot)))

// Stores v into a present slot of table t, with the backward barrier.
#define luaV_finishfastset(L, t, slot, v) \
    { setobj2t(L, cast(TValue*, slot), v); luaC_barrierback(L, gcvalue(t), v); }

#define luaV_shiftr(x, y) luaV_shiftl(x, intop(-, 0, y))

LUAI_FUNC int luaV_equalobj(lua_State* L, const TValue* t1, const TValue* t2);
LUAI_FUNC int luaV_lessthan(lua_State* L, const TValue* l, const TValue* r);
LUAI_FUNC int luaV_lessequal(lua_State* L, const TValue* l, const TValue* r);
LUAI_FUNC int luaV_tonumber_(lua_State* L, const TValue* obj, lua_Number* n);
LUAI_FUNC int luaV_tointeger(const TValue* obj, lua_Integer* p, F2Imod mode);
LUAI_FUNC int luaV_tointegerns(const TValue* obj, lua_Integer* p, F2Imod mode);
LUAI_FUNC int luaV_flttointns(lua_Number n, lua_Integer* p, F2Imod mode);
LUAI_FUNC void luaV_finishget(lua_State* L, const TValue* t, TValue* key, StkId val, const TValue* slot);
LUAI_FUNC void luaV_finishset(lua_State* L, const TValue* t, TValue* key, TValue* val, const TValue* slot);
LUAI_FUNC void luaV_finishOp(lua_State* L);
LUAI_FUNC void luaV_execute(lua_State* L, CallInfo* ci);
LUAI_FUNC void luaV_concat(lua_State* L, int total);
LUAI_FUNC lua_Integer luaV_idiv(lua_State* L, lua_Integer x, lua_Integer y);
LUAI_FUNC lua_Integer luaV_mod(lua_State* L, lua_Integer x, lua_Integer y);
LUAI_FUNC lua_Number luaV_modf(lua_State* L, lua_Number x, lua_Number y);
LUAI_FUNC lua_Integer luaV_shiftl(lua_Integer x, lua_Integer y);
LUAI_FUNC void luaV_objlen(lua_State* L, StkId ra, const TValue* rb);
