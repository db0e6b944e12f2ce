// Metamethods: event names, lookup (with the absent-field cache of
// metatables for the fast events), calls and the operator fallbacks.
#include <string.h>

#include "ltm.h"

#include "ldebug.h"
#include "ldo.h"
#include "lgc.h"
#include "lobject.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"
#include "lvm.h"

// An operator or comparison that the operand types do not settle ends up here. callbinTM looks for
// a handler in the first operand and then in the second, and luaT_callTMres runs it and stores its
// single result; the callers of callbinTM raise an error when neither operand has one. Lookups by
// event use the names that luaT_init puts in the global state, so it has to run first. The last
// two functions lay out and read back the extra arguments of a vararg call.
static const char udatatypename[] = "userdata";

// Indexed by type tag plus one, so LUA_TNONE (-1) gives "no value". Light and full userdata share
// one name.
LUAI_DDEF const char* const luaT_typenames_[LUA_TOTALTYPES] = {
    "no value", "nil", "boolean", udatatypename, "number", "string", "table", "function",
    udatatypename, "thread", "upvalue", "proto",
};

void luaT_init(lua_State* L)
{
    // The order must match the TMS enum, because the loop below uses the position as the event
    // number.
    static const char* const luaT_eventname[] = {
        "__index", "__newindex", "__gc", "__mode", "__len", "__eq", "__add", "__sub", "__mul",
        "__mod", "__pow", "__div", "__idiv", "__band", "__bor", "__bxor", "__shl", "__shr",
        "__unm", "__bnot", "__lt", "__le", "__concat", "__call", "__close",
    };
    for (int i = 0; i < TM_N; i++) {
        G(L)->tmname[i] = luaS_new(L, luaT_eventname[i]);
        luaC_fix(L, obj2gco(G(L)->tmname[i]));  // never collected
    }
}

// Returns NULL, not a nil value, when the field is absent. Absence sets bit `event` in flags, so
// TM_EQ (5) sets 32; only events up to TM_EQ may come here, as the higher bits are not theirs.
// invalidateTMcache has to clear these bits once a field is stored.
const TValue* luaT_gettm(Table* events, TMS event, TString* ename)
{
    const TValue* tm = luaH_getshortstr(events, ename);
    lua_assert(event <= TM_EQ);
    if (notm(tm)) {
        events->flags |= cast_byte(1u << event);  // cache the absence
        return NULL;
    }
    return tm;
}

// Gives the shared nil value instead of NULL when there is no metatable, so callers can test the
// result with notm directly. It takes any event and leaves the absence cache alone.
const TValue* luaT_gettmbyobj(lua_State* L, const TValue* o, TMS event)
{
    Table* mt;
    switch (ttype(o)) {
    case LUA_TTABLE: mt = hvalue(o)->metatable; break;
    case LUA_TUSERDATA: mt = uvalue(o)->metatable; break;
    default: mt = G(L)->mt[ttype(o)];
    }
    return (mt ? luaH_getshortstr(mt, G(L)->tmname[event]) : &G(L)->nilvalue);
}

const char* luaT_objtypename(lua_State* L, const TValue* o)
{
    Table* mt;
    if ((ttistable(o) && (mt = hvalue(o)->metatable) != NULL) ||
        (ttisfulluserdata(o) && (mt = uvalue(o)->metatable) != NULL)) {
        const TValue* name = luaH_getshortstr(mt, luaS_new(L, "__name"));
        if (ttisstring(name))
            return getstr(tsvalue(name));
    }
    return ttypename(ttype(o));
}

// Metamethods called from Lua code may yield; from C or hooks they may not.
static void calltm(lua_State* L, StkId func, int nresults)
{
    if (isLuacode(L->ci))
        luaD_call(L, func, nresults);
    else
        luaD_callnoyield(L, func, nresults);
}

void luaT_callTM(lua_State* L, const TValue* f, const TValue* p1, const TValue* p2,
                 const TValue* p3)
{
    StkId func = L->top;
    // Function and operands are copied before the call, so the pointers passed in may refer to
    // stack slots or to a caller's local.
    setobj2s(L, func, f);
    setobj2s(L, func + 1, p1);
    setobj2s(L, func + 2, p2);
    setobj2s(L, func + 3, p3);
    L->top = func + 4;
    calltm(L, func, 0);
}

void luaT_callTMres(lua_State* L, const TValue* f, const TValue* p1, const TValue* p2, StkId res)
{
    // The call may reallocate the stack, so `res` is kept as an offset and rebuilt afterwards.
    ptrdiff_t result = savestack(L, res);
    StkId func = L->top;
    setobj2s(L, func, f);
    setobj2s(L, func + 1, p1);
    setobj2s(L, func + 2, p2);
    L->top = func + 3;
    calltm(L, func, 1);
    res = restorestack(L, result);
    setobjs2s(L, res, --L->top);
}

static int callbinTM(lua_State* L, const TValue* p1, const TValue* p2, StkId res, TMS event)
{
    const TValue* tm = luaT_gettmbyobj(L, p1, event);
    if (notm(tm))
        tm = luaT_gettmbyobj(L, p2, event);
    if (notm(tm))
        return 0;
    luaT_callTMres(L, tm, p1, p2, res);
    return 1;
}

void luaT_trybinTM(lua_State* L, const TValue* p1, const TValue* p2, StkId res, TMS event)
{
    if (l_unlikely(!callbinTM(L, p1, p2, res, event))) {
        switch (event) {
        case TM_BAND: case TM_BOR: case TM_BXOR:
        case TM_SHL: case TM_SHR: case TM_BNOT: {
            // Two numbers fail here when one has no integer form, as in 1.5 & 1.
            if (ttisnumber(p1) && ttisnumber(p2))
                luaG_tointerror(L, p1, p2);
            else
                luaG_opinterror(L, p1, p2, "perform bitwise operation on");
        }
        default:
            luaG_opinterror(L, p1, p2, "perform arithmetic on");
        }
    }
}

void luaT_tryconcatTM(lua_State* L)
{
    StkId top = L->top;
    // The result replaces the first operand at top - 2.
    if (l_unlikely(!callbinTM(L, s2v(top - 2), s2v(top - 1), top - 2, TM_CONCAT)))
        luaG_concaterror(L, s2v(top - 2), s2v(top - 1));
}

void luaT_trybinassocTM(lua_State* L, const TValue* p1, const TValue* p2, int flip, StkId res,
                        TMS event)
{
    // A set flip means the caller swapped the operands; swapping back shows the handler the source
    // order.
    if (flip)
        luaT_trybinTM(L, p2, p1, res, event);
    else
        luaT_trybinTM(L, p1, p2, res, event);
}

void luaT_trybiniTM(lua_State* L, const TValue* p1, lua_Integer i2, int flip, StkId res, TMS event)
{
    TValue aux;
    setivalue(&aux, i2);
    luaT_trybinassocTM(L, p1, &aux, flip, res, event);
}

int luaT_callorderTM(lua_State* L, const TValue* p1, const TValue* p2, TMS event)
{
    // With L->top as the destination, the result lies just above the live stack and is read before
    // anything overwrites it.
    if (callbinTM(L, p1, p2, L->top, event))
        return !l_isfalse(s2v(L->top));
    if (event == TM_LE) {
        // a <= b as not (b < a); a yield inside is finished by luaV_finishOp
        L->ci->callstatus |= CIST_LEQ;
        if (callbinTM(L, p2, p1, L->top, TM_LT)) {
            L->ci->callstatus ^= CIST_LEQ;
            return l_isfalse(s2v(L->top));
        }
        L->ci->callstatus ^= CIST_LEQ;
    }
    luaG_ordererror(L, p1, p2);
}

int luaT_callorderiTM(lua_State* L, const TValue* p1, int v2, int flip, int isfloat, TMS event)
{
    TValue aux;
    const TValue* p2;
    // The immediate is rebuilt as float or integer, so a handler sees 1.0 where the source had
    // 1.0.
    if (isfloat) {
        setfltvalue(&aux, cast_num(v2));
    } else {
        setivalue(&aux, v2);
    }
    if (flip) {
        p2 = p1;
        p1 = &aux;
    } else {
        p2 = &aux;
    }
    return luaT_callorderTM(L, p1, p2, event);
}

// With one fixed parameter and three arguments, actual is 3 and nextra 2. The slots become old
// function, nil, two extras, function copy, parameter, and ci->func moves up by 4.
void luaT_adjustvarargs(lua_State* L, int nfixparams, CallInfo* ci, const Proto* p)
{
    int actual = cast_int(L->top - ci->func) - 1;
    int nextra = actual - nfixparams;
    ci->u.l.nextraargs = nextra;
    luaD_checkstack(L, p->maxstacksize + 1);
    // The function and its fixed parameters move above the extra arguments.
    setobjs2s(L, L->top++, ci->func);
    for (int i = 1; i <= nfixparams; i++) {
        setobjs2s(L, L->top++, ci->func + i);
        // The old slot is cleared so that it does not keep the value alive for the collector.
        setnilvalue(s2v(ci->func + i));
    }
    ci->func += actual + 1;
    ci->top += actual + 1;
    lua_assert(L->top <= ci->top && ci->top <= L->stack_last);
}

// Extras sit just below ci->func. A negative `wanted` takes them all and sets L->top to mark their
// end; otherwise missing ones become nil, so wanting 3 of 2 yields one nil.
void luaT_getvarargs(lua_State* L, CallInfo* ci, StkId where, int wanted)
{
    int nextra = ci->u.l.nextraargs;
    if (wanted < 0) {
        wanted = nextra;
        checkstackGCp(L, nextra, where);
        L->top = where + nextra;
    }
    int i;
    for (i = 0; i < wanted && i < nextra; i++)
        setobjs2s(L, where + i, ci->func - nextra + i);
    for (; i < wanted; i++)
        setnilvalue(s2v(where + i));
}
