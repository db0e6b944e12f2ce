// The virtual machine: runs Lua functions instruction by instruction. A call
// from Lua to Lua continues in the same run of luaV_execute; only C code that
// calls Lua nests runs. Before every instruction the machine offers the Lua
// lock to a waiting thread (a waiter switches the table it dispatches
// through); after a hand-off, base is recomputed from ci->func because the
// stack may have moved.
#include "lvm.h"

#include <float.h>
#include <locale.h>
#include <math.h>
#include <string.h>

#include "ldebug.h"
#include "ldo.h"
#include "lfunc.h"
#include "lgc.h"
#include "lobject.h"
#include "lopcodes.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"
#include "ltm.h"

// Steps of an __index / __newindex chain before giving up.
#define MAXTAGLOOP 2000

// Integers with |i| <= 2^NBM are exact as floats.
#define NBM LUAI_FLOATMANTBITS
#define l_intfitsf(i) ((l_castS2U(i) + (1u << NBM)) <= (2u << NBM))

// --- Number conversions -------------------------------------------------------

namespace {

bool l_strton(const TValue* obj, TValue* result)
{
    if (!cvt2num(obj))
        return false;
    TString* st = tsvalue(obj);
    return luaO_str2num(getstr(st), result) == tsslen(st) + 1;
}

}  // namespace

int luaV_tonumber_(lua_State* L, const TValue* obj, lua_Number* n)
{
    (void)L;
    TValue v;
    if (ttisinteger(obj)) {
        *n = cast_num(ivalue(obj));
        return 1;
    }
    if (l_strton(obj, &v)) {
        *n = nvalue(&v);
        return 1;
    }
    return 0;
}

int luaV_flttointns(lua_Number n, lua_Integer* p, F2Imod mode)
{
    lua_Number f = l_floor(n);
    if (n != f) {
        if (mode == F2Ieq)
            return 0;
        if (mode == F2Iceil)
            f += 1;
    }
    return lua_numbertointeger(f, p);
}

int luaV_tointegerns(const TValue* obj, lua_Integer* p, F2Imod mode)
{
    if (ttisfloat(obj))
        return luaV_flttointns(fltvalue(obj), p, mode);
    if (ttisinteger(obj)) {
        *p = ivalue(obj);
        return 1;
    }
    return 0;
}

int luaV_tointeger(const TValue* obj, lua_Integer* p, F2Imod mode)
{
    TValue v;
    if (l_strton(obj, &v))
        obj = &v;
    return luaV_tointegerns(obj, p, mode);
}

// --- Numeric for --------------------------------------------------------------

namespace {

// Converts the limit of an integer loop; true when the loop must be skipped.
bool forlimit(lua_State* L, lua_Integer init, const TValue* lim, lua_Integer* p, lua_Integer step)
{
    if (!luaV_tointeger(lim, p, (step < 0 ? F2Iceil : F2Ifloor))) {
        lua_Number flim;
        if (!tonumber(lim, &flim))
            luaG_forerror(L, lim, "limit");
        if (luai_numlt(0, flim)) {  // too large
            if (step < 0)
                return true;
            *p = LUA_MAXINTEGER;
        } else {  // too small (or NaN)
            if (step > 0)
                return true;
            *p = LUA_MININTEGER;
        }
    }
    return step > 0 ? init > *p : init < *p;
}

// Prepares a numeric loop; true when it does not run at all.
bool forprep(lua_State* L, StkId ra)
{
    TValue* pinit = s2v(ra);
    TValue* plimit = s2v(ra + 1);
    TValue* pstep = s2v(ra + 2);
    if (ttisinteger(pinit) && ttisinteger(pstep)) {
        lua_Integer init = ivalue(pinit);
        lua_Integer step = ivalue(pstep);
        lua_Integer limit;
        if (step == 0)
            luaG_runerror(L, "'for' step is zero");
        setivalue(s2v(ra + 3), init);
        if (forlimit(L, init, plimit, &limit, step))
            return true;
        // iteration count as unsigned numbers, so the loop never overflows
        lua_Unsigned count;
        if (step > 0) {
            count = l_castS2U(limit) - l_castS2U(init);
            if (step != 1)
                count /= l_castS2U(step);
        } else {
            count = l_castS2U(init) - l_castS2U(limit);
            count /= l_castS2U(-(step + 1)) + 1u;
        }
        setivalue(plimit, l_castU2S(count));
        return false;
    }
    lua_Number init, flimit, step;
    if (l_unlikely(!tonumber(plimit, &flimit)))
        luaG_forerror(L, plimit, "limit");
    if (l_unlikely(!tonumber(pstep, &step)))
        luaG_forerror(L, pstep, "step");
    if (l_unlikely(!tonumber(pinit, &init)))
        luaG_forerror(L, pinit, "initial value");
    if (step == 0)
        luaG_runerror(L, "'for' step is zero");
    if (luai_numlt(0, step) ? luai_numlt(flimit, init) : luai_numlt(init, flimit))
        return true;
    setfltvalue(plimit, flimit);
    setfltvalue(pstep, step);
    setfltvalue(s2v(ra), init);
    setfltvalue(s2v(ra + 3), init);
    return false;
}

// A loop instruction that finds its control registers of the wrong types
// was not prepared by FORPREP: only a crafted binary chunk does that.
[[noreturn]] [[gnu::noinline]] void corruptloop(lua_State* L)
{
    luaG_runerror(L, "'for' loop without its preparation");
}

bool floatforloop(StkId ra)
{
    lua_Number step = fltvalue(s2v(ra + 2));
    lua_Number limit = fltvalue(s2v(ra + 1));
    lua_Number idx = fltvalue(s2v(ra));
    idx = luai_numadd(L, idx, step);
    if (luai_numlt(0, step) ? luai_numle(idx, limit) : luai_numle(limit, idx)) {
        chgfltvalue(s2v(ra), idx);
        setfltvalue(s2v(ra + 3), idx);
        return true;
    }
    return false;
}

}  // namespace

// --- Indexing slow paths --------------------------------------------------------

// The metatable entry a declared C __index function would answer for the
// string key of full userdata u (lua_setmetaindex), or null: call it.
static const TValue* metaindexentry(lua_State* L, const TValue* tm, const TValue* u, const TValue* key)
{
    global_State* g = G(L);
    lua_CFunction f = fvalue(tm);
    int i = 0;
    while (i < g->nmetaindex && g->metaindex[i].index != f) i++;
    if (i == g->nmetaindex) return nullptr;
    TString* k = tsvalue(key);
    lua_KeyFilter special = g->metaindex[i].special;
    if (special != nullptr && special(getstr(k), tsslen(k))) return nullptr;
    Table* mt = uvalue(u)->metatable;
    const TValue* v = k->tt == LUA_VSHRSTR ? luaH_getshortstr(mt, k) : luaH_getstr(mt, k);
    return isempty(v) ? nullptr : v;
}

// A method of a host object (full userdata u, short string key) as
// luaV_finishget would find it in its first round, or null where that takes
// more than the metatable's entry: no metatable, another __index, a special
// key, no entry. In line in OP_SELF, where most of these lookups are.
// Asks the method cache first: an entry holds while the metatable keeps its
// node array and both nodes their keys, so a value changed, a key removed or
// moved, a rehash, or another __index all miss and take the lookup again.
[[gnu::noinline]] static const TValue* udmethodlookup(lua_State* L, const TValue* u, const TValue* key)
{
    Table* mt = uvalue(u)->metatable;
    const TValue* tm = luaH_getshortstr(mt, G(L)->tmname[TM_INDEX]);
    if (!ttislcf(tm)) return nullptr;
    const TValue* v = metaindexentry(L, tm, u, key);
    TString* k = tsvalue(key);
    if (v != nullptr && k->tt == LUA_VSHRSTR) {
        auto& c = G(L)->methodcache[(point2uint(mt) ^ k->hash) & (LUAI_METHODCACHE - 1)];
        c.mt = mt;
        c.nodes = mt->node;
        c.lsizenode = mt->lsizenode;
        c.index = reinterpret_cast<const Node*>(tm);  // a node's value comes first in it
        c.entry = reinterpret_cast<const Node*>(v);
        c.f = fvalue(tm);
    }
    return v;
}

static inline const TValue* udmethod(lua_State* L, const TValue* u, const TValue* key)
{
    Table* mt = uvalue(u)->metatable;
    if (mt == nullptr) return nullptr;
    global_State* g = G(L);
    TString* k = tsvalue(key);
    const auto& c = g->methodcache[(point2uint(mt) ^ k->hash) & (LUAI_METHODCACHE - 1)];
    if (c.mt == mt && c.nodes == mt->node && c.lsizenode == mt->lsizenode) {
        const Node* e = c.entry;
        const Node* x = c.index;
        if (keyisshrstr(e) && keystrval(e) == k && !isempty(gval(e)) && keyisshrstr(x) &&
            keystrval(x) == g->tmname[TM_INDEX] && ttislcf(gval(x)) && fvalue(gval(x)) == c.f)
            return gval(e);
    }
    return udmethodlookup(L, u, key);
}

void luaV_finishget(lua_State* L, const TValue* t, TValue* key, StkId val, const TValue* slot)
{
    for (int loop = 0; loop < MAXTAGLOOP; loop++) {
        const TValue* tm;
        if (slot == nullptr) {  // t is not a table
            if (ttisfulluserdata(t)) {  // in line: method lookups on objects of the host
                Table* mt = uvalue(t)->metatable;
                tm = mt ? luaH_getshortstr(mt, G(L)->tmname[TM_INDEX]) : &G(L)->nilvalue;
            } else {
                tm = luaT_gettmbyobj(L, t, TM_INDEX);
            }
            if (l_unlikely(notm(tm)))
                luaG_typeerror(L, t, "index");
            if (ttislcf(tm) && ttisfulluserdata(t) && ttisstring(key)) {
                if (const TValue* m = metaindexentry(L, tm, t, key)) {
                    setobj2s(L, val, m);
                    return;
                }
            }
        } else {
            tm = fasttm(L, hvalue(t)->metatable, TM_INDEX);
            if (tm == nullptr) {
                setnilvalue(s2v(val));
                return;
            }
        }
        if (ttisfunction(tm)) {
            luaT_callTMres(L, tm, t, key, val);
            return;
        }
        t = tm;  // repeat with the metamethod's value
        if (luaV_fastget(L, t, key, slot, luaH_get)) {
            setobj2s(L, val, slot);
            return;
        }
    }
    luaG_runerror(L, "'__index' chain too long; possible loop");
}

void luaV_finishset(lua_State* L, const TValue* t, TValue* key, TValue* val, const TValue* slot)
{
    for (int loop = 0; loop < MAXTAGLOOP; loop++) {
        const TValue* tm;
        if (slot != nullptr) {  // t is a table and slot its failed lookup
            Table* h = hvalue(t);
            tm = fasttm(L, h->metatable, TM_NEWINDEX);
            if (tm == nullptr) {
                luaH_finishset(L, h, key, slot, val);
                invalidateTMcache(h);
                luaC_barrierback(L, obj2gco(h), val);
                return;
            }
        } else {
            tm = luaT_gettmbyobj(L, t, TM_NEWINDEX);
            if (l_unlikely(notm(tm)))
                luaG_typeerror(L, t, "index");
        }
        if (ttisfunction(tm)) {
            luaT_callTM(L, tm, t, key, val);
            return;
        }
        t = tm;
        if (luaV_fastget(L, t, key, slot, luaH_get)) {
            luaV_finishfastset(L, t, slot, val);
            return;
        }
    }
    luaG_runerror(L, "'__newindex' chain too long; possible loop");
}

// --- Comparisons --------------------------------------------------------------------

namespace {

// Compares strings with strcoll segment by segment, so embedded zeros count.
int l_strcmp(const TString* ts1, const TString* ts2)
{
    const char* s1 = getstr(ts1);
    size_t rl1 = tsslen(ts1);
    const char* s2 = getstr(ts2);
    size_t rl2 = tsslen(ts2);
    for (;;) {
        int temp = strcoll(s1, s2);
        if (temp != 0)
            return temp;
        size_t zl1 = strlen(s1);  // equal up to a zero byte
        size_t zl2 = strlen(s2);
        if (zl2 == rl2)
            return (zl1 == rl1) ? 0 : 1;
        if (zl1 == rl1)
            return -1;
        zl1++;
        zl2++;
        s1 += zl1;
        rl1 -= zl1;
        s2 += zl2;
        rl2 -= zl2;
    }
}

inline bool LTintfloat(lua_Integer i, lua_Number f)
{
    if (l_intfitsf(i))
        return luai_numlt(cast_num(i), f);
    lua_Integer fi;
    if (luaV_flttointns(f, &fi, F2Iceil))
        return i < fi;
    return f > 0;
}

inline bool LEintfloat(lua_Integer i, lua_Number f)
{
    if (l_intfitsf(i))
        return luai_numle(cast_num(i), f);
    lua_Integer fi;
    if (luaV_flttointns(f, &fi, F2Ifloor))
        return i <= fi;
    return f > 0;
}

inline bool LTfloatint(lua_Number f, lua_Integer i)
{
    if (l_intfitsf(i))
        return luai_numlt(f, cast_num(i));
    lua_Integer fi;
    if (luaV_flttointns(f, &fi, F2Ifloor))
        return fi < i;
    return f < 0;
}

inline bool LEfloatint(lua_Number f, lua_Integer i)
{
    if (l_intfitsf(i))
        return luai_numle(f, cast_num(i));
    lua_Integer fi;
    if (luaV_flttointns(f, &fi, F2Iceil))
        return fi <= i;
    return f < 0;
}

inline bool LTnum(const TValue* l, const TValue* r)
{
    if (ttisinteger(l)) {
        lua_Integer li = ivalue(l);
        if (ttisinteger(r))
            return li < ivalue(r);
        return LTintfloat(li, fltvalue(r));
    }
    lua_Number lf = fltvalue(l);
    if (ttisfloat(r))
        return luai_numlt(lf, fltvalue(r));
    return LTfloatint(lf, ivalue(r));
}

inline bool LEnum(const TValue* l, const TValue* r)
{
    if (ttisinteger(l)) {
        lua_Integer li = ivalue(l);
        if (ttisinteger(r))
            return li <= ivalue(r);
        return LEintfloat(li, fltvalue(r));
    }
    lua_Number lf = fltvalue(l);
    if (ttisfloat(r))
        return luai_numle(lf, fltvalue(r));
    return LEfloatint(lf, ivalue(r));
}

int lessthanothers(lua_State* L, const TValue* l, const TValue* r)
{
    if (ttisstring(l) && ttisstring(r))
        return l_strcmp(tsvalue(l), tsvalue(r)) < 0;
    return luaT_callorderTM(L, l, r, TM_LT);
}

int lessequalothers(lua_State* L, const TValue* l, const TValue* r)
{
    if (ttisstring(l) && ttisstring(r))
        return l_strcmp(tsvalue(l), tsvalue(r)) <= 0;
    return luaT_callorderTM(L, l, r, TM_LE);
}

}  // namespace

int luaV_lessthan(lua_State* L, const TValue* l, const TValue* r)
{
    if (ttisnumber(l) && ttisnumber(r))
        return LTnum(l, r);
    return lessthanothers(L, l, r);
}

int luaV_lessequal(lua_State* L, const TValue* l, const TValue* r)
{
    if (ttisnumber(l) && ttisnumber(r))
        return LEnum(l, r);
    return lessequalothers(L, l, r);
}

int luaV_equalobj(lua_State* L, const TValue* t1, const TValue* t2)
{
    const TValue* tm;
    if (ttypetag(t1) != ttypetag(t2)) {
        if (ttype(t1) != ttype(t2) || ttype(t1) != LUA_TNUMBER)
            return 0;
        // an integer and a float: equal when both are the same integer
        lua_Integer i1, i2;
        return luaV_tointegerns(t1, &i1, F2Ieq) && luaV_tointegerns(t2, &i2, F2Ieq) && i1 == i2;
    }
    switch (ttypetag(t1)) {
    case LUA_VNIL: case LUA_VFALSE: case LUA_VTRUE:
        return 1;
    case LUA_VNUMINT:
        return ivalue(t1) == ivalue(t2);
    case LUA_VNUMFLT:
        return luai_numeq(fltvalue(t1), fltvalue(t2));
    case LUA_VLIGHTUSERDATA:
        return pvalue(t1) == pvalue(t2);
    case LUA_VLCF:
        return fvalue(t1) == fvalue(t2);
    case LUA_VSHRSTR:
        return eqshrstr(tsvalue(t1), tsvalue(t2));
    case LUA_VLNGSTR:
        return luaS_eqlngstr(tsvalue(t1), tsvalue(t2));
    case LUA_VUSERDATA:
        if (uvalue(t1) == uvalue(t2))
            return 1;
        if (L == nullptr)
            return 0;
        tm = fasttm(L, uvalue(t1)->metatable, TM_EQ);
        if (tm == nullptr)
            tm = fasttm(L, uvalue(t2)->metatable, TM_EQ);
        break;
    case LUA_VTABLE:
        if (hvalue(t1) == hvalue(t2))
            return 1;
        if (L == nullptr)
            return 0;
        tm = fasttm(L, hvalue(t1)->metatable, TM_EQ);
        if (tm == nullptr)
            tm = fasttm(L, hvalue(t2)->metatable, TM_EQ);
        break;
    default:
        return gcvalue(t1) == gcvalue(t2);
    }
    if (tm == nullptr)
        return 0;
    luaT_callTMres(L, tm, t1, t2, L->top);
    return !l_isfalse(s2v(L->top));
}

// --- Concatenation and length ---------------------------------------------------------

#define tostring(L, o) (ttisstring(o) || (cvt2str(o) && (luaO_tostring(L, o), 1)))
#define isemptystr(o) (ttisshrstring(o) && tsvalue(o)->shrlen == 0)

namespace {

void copy2buff(StkId top, int n, char* buff)
{
    size_t tl = 0;
    do {
        TString* st = tsvalue(s2v(top - n));
        size_t l = tsslen(st);
        memcpy(buff + tl, getstr(st), l * sizeof(char));
        tl += l;
    } while (--n > 0);
}

}  // namespace

void luaV_concat(lua_State* L, int total)
{
    if (total == 1)
        return;
    do {
        StkId top = L->top;
        int n = 2;  // values handled in this round
        if (!(ttisstring(s2v(top - 2)) || cvt2str(s2v(top - 2))) || !tostring(L, s2v(top - 1))) {
            luaT_tryconcatTM(L);
        } else if (isemptystr(s2v(top - 1))) {
            (void)tostring(L, s2v(top - 2));  // the result is the first operand
        } else if (isemptystr(s2v(top - 2))) {
            setobjs2s(L, top - 2, top - 1);
        } else {
            size_t tl = tsslen(tsvalue(s2v(top - 1)));
            for (n = 1; n < total && tostring(L, s2v(top - n - 1)); n++) {
                size_t l = tsslen(tsvalue(s2v(top - n - 1)));
                if (l_unlikely(l >= MAX_SIZE - tl))
                    luaG_runerror(L, "string length overflow");
                tl += l;
            }
            TString* ts;
            if (tl <= LUAI_MAXSHORTLEN) {
                char buff[LUAI_MAXSHORTLEN];
                copy2buff(top, n, buff);
                ts = luaS_newlstr(L, buff, tl);
            } else {
                ts = luaS_createlngstrobj(L, tl);
                copy2buff(top, n, getstr(ts));
            }
            setsvalue2s(L, top - n, ts);
        }
        total -= n - 1;
        L->top -= n - 1;
    } while (total > 1);
}

void luaV_objlen(lua_State* L, StkId ra, const TValue* rb)
{
    const TValue* tm;
    switch (ttypetag(rb)) {
    case LUA_VTABLE: {
        Table* h = hvalue(rb);
        tm = fasttm(L, h->metatable, TM_LEN);
        if (tm)
            break;
        setivalue(s2v(ra), l_castU2S(luaH_getn(h)));
        return;
    }
    case LUA_VSHRSTR:
        setivalue(s2v(ra), tsvalue(rb)->shrlen);
        return;
    case LUA_VLNGSTR:
        setivalue(s2v(ra), (lua_Integer)tsvalue(rb)->u.lnglen);
        return;
    default:
        tm = luaT_gettmbyobj(L, rb, TM_LEN);
        if (l_unlikely(notm(tm)))
            luaG_typeerror(L, rb, "get length of");
        break;
    }
    luaT_callTMres(L, tm, rb, rb, ra);
}

// --- Integer and float operations -------------------------------------------------------

lua_Integer luaV_idiv(lua_State* L, lua_Integer m, lua_Integer n)
{
    if (l_unlikely(l_castS2U(n) + 1u <= 1u)) {  // n is 0 or -1
        if (n == 0)
            luaG_runerror(L, "attempt to divide by zero");
        return intop(-, 0, m);  // avoids overflow of MININT // -1
    }
    lua_Integer q = m / n;
    if ((m ^ n) < 0 && m % n != 0)
        q -= 1;  // round towards minus infinity
    return q;
}

lua_Integer luaV_mod(lua_State* L, lua_Integer m, lua_Integer n)
{
    if (l_unlikely(l_castS2U(n) + 1u <= 1u)) {
        if (n == 0)
            luaG_runerror(L, "attempt to perform 'n%%0'");
        return 0;
    }
    lua_Integer r = m % n;
    if (r != 0 && (r ^ n) < 0)
        r += n;
    return r;
}

lua_Number luaV_modf(lua_State* L, lua_Number m, lua_Number n)
{
    lua_Number r;
    luai_nummod(L, m, n, r);
    return r;
}

#define NBITS 32

lua_Integer luaV_shiftl(lua_Integer x, lua_Integer y)
{
    if (y < 0) {
        if (y <= -NBITS)
            return 0;
        return intop(>>, x, -y);
    }
    if (y >= NBITS)
        return 0;
    return intop(<<, x, y);
}

// --- Resuming an interrupted instruction ----------------------------------------------------

void luaV_finishOp(lua_State* L)
{
    CallInfo* ci = L->ci;
    StkId base = ci->func + 1;
    Instruction inst = *(ci->u.l.savedpc - 1);
    OpCode op = GET_OPCODE(inst);
    switch (op) {
    case OP_MMBIN: case OP_MMBINI: case OP_MMBINK:
        setobjs2s(L, base + GETARG_A(*(ci->u.l.savedpc - 2)), --L->top);
        break;
    case OP_UNM: case OP_BNOT: case OP_LEN: case OP_GETTABUP: case OP_GETTABLE:
    case OP_GETI: case OP_GETFIELD: case OP_SELF:
        setobjs2s(L, base + GETARG_A(inst), --L->top);
        break;
    case OP_LT: case OP_LE: case OP_LTI: case OP_LEI: case OP_GTI: case OP_GEI: case OP_EQ: {
        int res = !l_isfalse(s2v(L->top - 1));
        L->top--;
        if (ci->callstatus & CIST_LEQ) {  // __lt stood in for __le
            ci->callstatus ^= CIST_LEQ;
            res = !res;
        }
        if (res != GETARG_k(inst))
            ci->u.l.savedpc++;  // skip the jump
        break;
    }
    case OP_CONCAT: {
        StkId top = L->top - 1;  // top when the metamethod was called
        int a = GETARG_A(inst);
        int total = cast_int(top - 1 - (base + a));
        setobjs2s(L, top - 2, top);
        L->top = top - 1;
        luaV_concat(L, total);
        break;
    }
    case OP_CLOSE:
        ci->u.l.savedpc--;  // run it again to close the remaining variables
        break;
    case OP_RETURN: {
        StkId ra = base + GETARG_A(inst);
        L->top = ra + ci->u2.nres;
        ci->u.l.savedpc--;
        break;
    }
    default:
        break;
    }
}

// --- The interpreter loop -----------------------------------------------------------------------

#define l_addi(L, a, b) intop(+, a, b)
#define l_subi(L, a, b) intop(-, a, b)
#define l_muli(L, a, b) intop(*, a, b)
#define l_band(a, b) intop(&, a, b)
#define l_bor(a, b) intop(|, a, b)
#define l_bxor(a, b) intop(^, a, b)

#define l_lti(a, b) (a < b)
#define l_lei(a, b) (a <= b)
#define l_gti(a, b) (a > b)
#define l_gei(a, b) (a >= b)

namespace {

void pushclosure(lua_State* L, Proto* p, UpVal** encup, StkId base, StkId ra)
{
    int nup = p->sizeupvalues;
    Upvaldesc* uv = p->upvalues;
    LClosure* ncl = luaF_newLclosure(L, nup);
    ncl->p = p;
    setclLvalue2s(L, ra, ncl);  // anchor the new closure
    for (int i = 0; i < nup; i++) {
        if (uv[i].instack)
            ncl->upvals[i] = luaF_findupval(L, base + uv[i].idx);
        else
            ncl->upvals[i] = encup[uv[i].idx];
        luaC_objbarrier(L, ncl, ncl->upvals[i]);
    }
}

}  // namespace

#define RA(i) (base + GETARG_A(i))
#define RB(i) (base + GETARG_B(i))
#define vRB(i) s2v(RB(i))
#define KB(i) (k + GETARG_B(i))
#define RC(i) (base + GETARG_C(i))
#define vRC(i) s2v(RC(i))
#define KC(i) (k + GETARG_C(i))
#define RKC(i) ((TESTARG_k(i)) ? k + GETARG_C(i) : s2v(base + GETARG_C(i)))

#define updatetrap(ci) (trap = ci->u.l.trap)
#define updatebase(ci) (base = ci->func + 1)
#define updatestack(ci) { if (l_unlikely(trap)) { updatebase(ci); ra = RA(i); } }

#define dojump(ci, i, e) { pc += GETARG_sJ(i) + e; updatetrap(ci); }
#define donextjump(ci) { Instruction ni = *pc; dojump(ci, ni, 1); }
#define docondjump() if (cond != GETARG_k(i)) pc++; else donextjump(ci);

#define savepc(L) (ci->u.l.savedpc = pc)
#define savestate(L, ci) (savepc(L), L->top = ci->top)
#define Protect(exp) (savestate(L, ci), (exp), updatetrap(ci))
#define ProtectNT(exp) (savepc(L), (exp), updatetrap(ci))
#define halfProtect(exp) (savestate(L, ci), (exp))

// Lets a waiting thread take the Lua lock. The frame is made consistent
// first, as for a hook: savedpc current, the top raised to the frame's top
// (a collection on the other thread then sees every live register) and
// LUA_MINSTACK free slots above it for a debugger or sampler that pushes
// values. Everything pointing into the stack is recomputed afterwards.
#define vmhandoff() \
    { savepc(L); \
      ptrdiff_t top_ = savestack(L, L->top); \
      ptrdiff_t citop_ = savestack(L, ci->top); \
      if (L->top < ci->top) L->top = ci->top; \
      luaD_checkstack(L, LUA_MINSTACK); \
      if (ci->top < L->top + LUA_MINSTACK) ci->top = L->top + LUA_MINSTACK; \
      if (luai_host.handoff) luai_host.handoff(); \
      if (l_unlikely(lua_stoprequested.load(std::memory_order_relaxed))) luaD_checkstop(L); \
      ci->top = restorestack(L, citop_); \
      L->top = restorestack(L, top_); \
      updatetrap(ci); \
      updatebase(ci); }

#define checkhandoff() \
    { if (l_unlikely(lua_lockwaiters.load(std::memory_order_relaxed) != 0)) vmhandoff(); }

// Collection check point, then the lock hand-off that follows every one.
#define checkGC(L, c) \
    { luaC_condGC(L, (savepc(L), L->top = (c)), updatetrap(ci)); checkhandoff(); }

// An instruction is dispatched through the cell its frame's trap picks
// (trap is 0 or 1): while somebody waits for the lock, or trap is set, the
// cell's table sends every instruction to the hand-off step first, which
// then dispatches it through the plain table.
#define vmfetch() { i = *(pc++); }

#define vmdispatch(o) goto* luai_vmcells[trap].load(std::memory_order_relaxed)[o];
#define vmcase(l) L_##l:
#define vmbreak { vmfetch(); ra = RA(i); vmdispatch(GET_OPCODE(i)); }

#define op_arithI(L, iop, fop) \
    { TValue* v1 = vRB(i); int imm = GETARG_sC(i); \
      if (ttisinteger(v1)) { lua_Integer iv1 = ivalue(v1); pc++; setivalue(s2v(ra), iop(L, iv1, imm)); } \
      else if (ttisfloat(v1)) { lua_Number nb = fltvalue(v1); lua_Number fimm = cast_num(imm); pc++; \
                                setfltvalue(s2v(ra), fop(L, nb, fimm)); } }

#define op_arithf_aux(L, v1, v2, fop) \
    { lua_Number n1; lua_Number n2; \
      if (vm_tonumberns(v1, n1) && vm_tonumberns(v2, n2)) { pc++; setfltvalue(s2v(ra), fop(L, n1, n2)); } }

#define op_arithf(L, fop) { TValue* v1 = vRB(i); TValue* v2 = vRC(i); op_arithf_aux(L, v1, v2, fop); }
#define op_arithfK(L, fop) { TValue* v1 = vRB(i); TValue* v2 = KC(i); op_arithf_aux(L, v1, v2, fop); }

#define op_arith_aux(L, v1, v2, iop, fop) \
    { if (ttisinteger(v1) && ttisinteger(v2)) { lua_Integer i1 = ivalue(v1); lua_Integer i2 = ivalue(v2); \
                                                pc++; setivalue(s2v(ra), iop(L, i1, i2)); } \
      else op_arithf_aux(L, v1, v2, fop); }

#define op_arith(L, iop, fop) { TValue* v1 = vRB(i); TValue* v2 = vRC(i); op_arith_aux(L, v1, v2, iop, fop); }
#define op_arithK(L, iop, fop) { TValue* v1 = vRB(i); TValue* v2 = KC(i); op_arith_aux(L, v1, v2, iop, fop); }

#define op_bitwiseK(L, op) \
    { TValue* v1 = vRB(i); TValue* v2 = KC(i); lua_Integer i1; lua_Integer i2 = ivalue(v2); \
      if (tointegerns(v1, &i1)) { pc++; setivalue(s2v(ra), op(i1, i2)); } }

#define op_bitwise(L, op) \
    { TValue* v1 = vRB(i); TValue* v2 = vRC(i); lua_Integer i1; lua_Integer i2; \
      if (tointegerns(v1, &i1) && tointegerns(v2, &i2)) { pc++; setivalue(s2v(ra), op(i1, i2)); } }

#define op_order(L, opi, opn, other) \
    { int cond; TValue* rb = vRB(i); \
      if (ttisinteger(s2v(ra)) && ttisinteger(rb)) { lua_Integer ia = ivalue(s2v(ra)); lua_Integer ib = ivalue(rb); \
                                                     cond = opi(ia, ib); } \
      else if (ttisnumber(s2v(ra)) && ttisnumber(rb)) cond = opn(s2v(ra), rb); \
      else Protect(cond = other(L, s2v(ra), rb)); \
      docondjump(); }

#define op_orderI(L, opi, opf, inv, tm) \
    { int cond; int im = GETARG_sB(i); \
      if (ttisinteger(s2v(ra))) cond = opi(ivalue(s2v(ra)), im); \
      else if (ttisfloat(s2v(ra))) { lua_Number fa = fltvalue(s2v(ra)); lua_Number fim = cast_num(im); \
                                     cond = opf(fa, fim); } \
      else { int isf = GETARG_C(i); Protect(cond = luaT_callorderiTM(L, s2v(ra), im, inv, isf, tm)); } \
      docondjump(); }

#define shiftlI(a, b) luaV_shiftl(a, b)
#define shiftrI(a, b) luaV_shiftr(a, b)

// GCC merges the identical dispatch tails of the instructions into a few
// shared indirect jumps, which predict badly; keep one per instruction.
#if defined(__GNUC__) && !defined(__clang__)
#define VM_DISPATCH_ATTRIBUTES __attribute__((optimize("no-crossjumping", "no-gcse")))
#else
#define VM_DISPATCH_ATTRIBUTES
#endif

VM_DISPATCH_ATTRIBUTES void luaV_execute(lua_State* L, CallInfo* ci)
{
#define D(op) &&L_##op
#define DX &&L_OP_EXTRAARG
#define DX4 DX, DX, DX, DX
    // 128 entries: opcode values above 83 behave like EXTRAARG (no effect).
    static const void* const disptab[NUM_OPCODE_VALUES] = {
        D(OP_MOVE), D(OP_LOADI), D(OP_LOADF), D(OP_LOADK), D(OP_LOADKX), D(OP_LOADBOOL),
        D(OP_LOADNIL), D(OP_GETUPVAL), D(OP_SETUPVAL), D(OP_GETTABUP), D(OP_GETTABLE),
        D(OP_GETI), D(OP_GETFIELD), D(OP_SETTABUP), D(OP_SETTABLE), D(OP_SETI), D(OP_SETFIELD),
        D(OP_NEWTABLE), D(OP_SELF), D(OP_ADDI), D(OP_ADDK), D(OP_SUBK), D(OP_MULK), D(OP_MODK),
        D(OP_POWK), D(OP_DIVK), D(OP_IDIVK), D(OP_BANDK), D(OP_BORK), D(OP_BXORK), D(OP_SHRI),
        D(OP_SHLI), D(OP_ADD), D(OP_SUB), D(OP_MUL), D(OP_MOD), D(OP_POW), D(OP_DIV), D(OP_IDIV),
        D(OP_BAND), D(OP_BOR), D(OP_BXOR), D(OP_SHL), D(OP_SHR), D(OP_MMBIN), D(OP_MMBINI),
        D(OP_MMBINK), D(OP_UNM), D(OP_BNOT), D(OP_NOT), D(OP_LEN), D(OP_CONCAT), D(OP_CLOSE),
        D(OP_TBC), D(OP_JMP), D(OP_EQ), D(OP_LT), D(OP_LE), D(OP_EQK), D(OP_EQI), D(OP_LTI),
        D(OP_LEI), D(OP_GTI), D(OP_GEI), D(OP_TEST), D(OP_TESTSET), D(OP_CALL), D(OP_TAILCALL),
        D(OP_RETURN), D(OP_RETURN0), D(OP_RETURN1), D(OP_FORLOOP), D(OP_FORPREP), D(OP_TFORPREP),
        D(OP_TFORCALL), D(OP_TFORLOOP), D(OP_SETLIST), D(OP_CLOSURE), D(OP_VARARG),
        D(OP_VARARGPREP), D(OP_EXTRAARG), D(OP_LOADFALSE), D(OP_LFALSESKIP), D(OP_LOADTRUE),
        DX4, DX4, DX4, DX4, DX4, DX4, DX4, DX4, DX4, DX4, DX4
    };
    static_assert(NUM_OPCODES == 84 && NUM_OPCODE_VALUES == 128);
    static_assert(sizeof(disptab) / sizeof(disptab[0]) == 128);
#define H &&vmhandoffstep
#define H8 H, H, H, H, H, H, H, H
#define H64 H8, H8, H8, H8, H8, H8, H8, H8
    static const void* const handofftab[NUM_OPCODE_VALUES] = {H64, H64};
    static_assert(sizeof(handofftab) / sizeof(handofftab[0]) == 128);
#undef H
#undef H8
#undef H64
#undef D
#undef DX
#undef DX4
    if (l_unlikely(luai_vmcells[1].load(std::memory_order_acquire) == nullptr))
        luai_vmsettables(disptab, handofftab);

    LClosure* cl;
    TValue* k;
    StkId base;
    const Instruction* pc;
    size_t trap;  // 0 or 1: it picks the dispatch cell
    Instruction i;
    StkId ra;

startfunc:
    trap = (L->hookmask != 0);
returning:
    cl = clLvalue(s2v(ci->func));
    k = cl->p->k;
    pc = ci->u.l.savedpc;
    if (l_unlikely(trap)) {
        if (pc == cl->p->code) {  // first instruction, not a resumption
            if (cl->p->is_vararg)
                trap = 0;  // VARARGPREP calls the call hook
            else
                luaD_hookcall(L, ci);
        }
        ci->u.l.trap = 1;
        // A function whose lines nobody wants runs without the per-instruction test.
        if (trap && !(L->hookmask & LUA_MASKCOUNT) && !luaG_lineswanted(cl->p)) {
            ci->u.l.trap = 0;
            trap = 0;
        }
    }
    base = ci->func + 1;
    vmbreak;

    vmcase(OP_MOVE) {
        setobjs2s(L, ra, RB(i));
        vmbreak;
    }
    vmcase(OP_LOADI) {
        lua_Integer b = GETARG_sBx(i);
        setivalue(s2v(ra), b);
        vmbreak;
    }
    vmcase(OP_LOADF) {
        int b = GETARG_sBx(i);
        setfltvalue(s2v(ra), cast_num(b));
        vmbreak;
    }
    vmcase(OP_LOADK) {
        TValue* rb = k + GETARG_Bx(i);
        setobj2s(L, ra, rb);
        vmbreak;
    }
    vmcase(OP_LOADKX) {
        TValue* rb = k + GETARG_Ax(*pc);
        pc++;
        setobj2s(L, ra, rb);
        vmbreak;
    }
    vmcase(OP_LOADBOOL) {
        if (GETARG_B(i))
            setbtvalue(s2v(ra));
        else
            setbfvalue(s2v(ra));
        if (GETARG_C(i))
            pc++;
        vmbreak;
    }
    vmcase(OP_LOADFALSE) {
        setbfvalue(s2v(ra));
        vmbreak;
    }
    vmcase(OP_LFALSESKIP) {
        setbfvalue(s2v(ra));
        pc++;
        vmbreak;
    }
    vmcase(OP_LOADTRUE) {
        setbtvalue(s2v(ra));
        vmbreak;
    }
    vmcase(OP_LOADNIL) {
        int b = GETARG_B(i);
        do {
            setnilvalue(s2v(ra++));
        } while (b--);
        vmbreak;
    }
    vmcase(OP_GETUPVAL) {
        int b = GETARG_B(i);
        setobj2s(L, ra, cl->upvals[b]->v.p);
        vmbreak;
    }
    vmcase(OP_SETUPVAL) {
        UpVal* uv = cl->upvals[GETARG_B(i)];
        setobj(L, uv->v.p, s2v(ra));
        luaC_barrier(L, uv, s2v(ra));
        vmbreak;
    }
    vmcase(OP_GETTABUP) {
        const TValue* slot;
        TValue* upval = cl->upvals[GETARG_B(i)]->v.p;
        TValue* rc = KC(i);
        TString* key = tsvalue(rc);
        if (luaV_fastget(L, upval, key, slot, luaH_getshortstr)) {
            setobj2s(L, ra, slot);
        } else {
            Protect(luaV_finishget(L, upval, rc, ra, slot));
        }
        vmbreak;
    }
    vmcase(OP_GETTABLE) {
        const TValue* slot;
        TValue* rb = vRB(i);
        TValue* rc = vRC(i);
        lua_Integer n;
        if (ttisinteger(rc) ? (n = ivalue(rc), luaV_fastgeti(L, rb, n, slot))
                            : luaV_fastget(L, rb, rc, slot, luaH_get)) {
            setobj2s(L, ra, slot);
        } else {
            Protect(luaV_finishget(L, rb, rc, ra, slot));
        }
        vmbreak;
    }
    vmcase(OP_GETI) {
        const TValue* slot;
        TValue* rb = vRB(i);
        int c = GETARG_C(i);
        if (luaV_fastgeti(L, rb, c, slot)) {
            setobj2s(L, ra, slot);
        } else {
            TValue key;
            setivalue(&key, c);
            Protect(luaV_finishget(L, rb, &key, ra, slot));
        }
        vmbreak;
    }
    vmcase(OP_GETFIELD) {
        const TValue* slot;
        TValue* rb = vRB(i);
        TValue* rc = KC(i);
        TString* key = tsvalue(rc);
        if (luaV_fastget(L, rb, key, slot, luaH_getshortstr)) {
            setobj2s(L, ra, slot);
        } else {
            Protect(luaV_finishget(L, rb, rc, ra, slot));
        }
        vmbreak;
    }
    vmcase(OP_SETTABUP) {
        const TValue* slot;
        TValue* upval = cl->upvals[GETARG_A(i)]->v.p;
        TValue* rb = KB(i);
        TValue* rc = RKC(i);
        TString* key = tsvalue(rb);
        if (luaV_fastget(L, upval, key, slot, luaH_getshortstr)) {
            luaV_finishfastset(L, upval, slot, rc);
        } else {
            Protect(luaV_finishset(L, upval, rb, rc, slot));
        }
        vmbreak;
    }
    vmcase(OP_SETTABLE) {
        const TValue* slot;
        TValue* rb = vRB(i);
        TValue* rc = RKC(i);
        lua_Integer n;
        if (ttisinteger(rb) ? (n = ivalue(rb), luaV_fastgeti(L, s2v(ra), n, slot))
                            : luaV_fastget(L, s2v(ra), rb, slot, luaH_get)) {
            luaV_finishfastset(L, s2v(ra), slot, rc);
        } else {
            Protect(luaV_finishset(L, s2v(ra), rb, rc, slot));
        }
        vmbreak;
    }
    vmcase(OP_SETI) {
        const TValue* slot;
        int c = GETARG_B(i);
        TValue* rc = RKC(i);
        if (luaV_fastgeti(L, s2v(ra), c, slot)) {
            luaV_finishfastset(L, s2v(ra), slot, rc);
        } else {
            TValue key;
            setivalue(&key, c);
            Protect(luaV_finishset(L, s2v(ra), &key, rc, slot));
        }
        vmbreak;
    }
    vmcase(OP_SETFIELD) {
        const TValue* slot;
        TValue* rb = KB(i);
        TValue* rc = RKC(i);
        TString* key = tsvalue(rb);
        if (luaV_fastget(L, s2v(ra), key, slot, luaH_getshortstr)) {
            luaV_finishfastset(L, s2v(ra), slot, rc);
        } else {
            Protect(luaV_finishset(L, s2v(ra), rb, rc, slot));
        }
        vmbreak;
    }
    vmcase(OP_NEWTABLE) {
        int b = GETARG_B(i);
        unsigned int c = (unsigned int)GETARG_C(i);
        if (b > 0)
            b = (int)(1u << ((b - 1) & 31));  // hash size is 2^(b - 1); B <= 31 after loading
        if (TESTARG_k(i))
            c += (unsigned int)GETARG_Ax(*pc) * (MAXARG_C + 1);
        pc++;  // skip the EXTRAARG
        L->top = ra + 1;  // anchor for an emergency collection
        Table* t = luaH_new(L);
        sethvalue2s(L, ra, t);
        if (b != 0 || c != 0)
            luaH_resize(L, t, c, (unsigned int)b);
        checkGC(L, ra + 1);
        vmbreak;
    }
    vmcase(OP_SELF) {
        const TValue* slot;
        TValue* rb = vRB(i);
        TValue* rc = RKC(i);
        setobj2s(L, ra + 1, rb);
        // the key is a string in compiled code; a loaded chunk may name a
        // register holding anything, so other keys take the general lookup
        const TValue* method;
        if (ttisstring(rc) ? luaV_fastget(L, rb, tsvalue(rc), slot, luaH_getstr)
                           : luaV_fastget(L, rb, rc, slot, luaH_get)) {
            setobj2s(L, ra, slot);
        } else if (ttisfulluserdata(rb) && ttisstring(rc) && (method = udmethod(L, rb, rc)) != nullptr) {
            setobj2s(L, ra, method);
        } else {
            Protect(luaV_finishget(L, rb, rc, ra, slot));
        }
        vmbreak;
    }
    vmcase(OP_ADDI) {
        op_arithI(L, l_addi, luai_numadd);
        vmbreak;
    }
    vmcase(OP_ADDK) {
        op_arithK(L, l_addi, luai_numadd);
        vmbreak;
    }
    vmcase(OP_SUBK) {
        op_arithK(L, l_subi, luai_numsub);
        vmbreak;
    }
    vmcase(OP_MULK) {
        op_arithK(L, l_muli, luai_nummul);
        vmbreak;
    }
    vmcase(OP_MODK) {
        savestate(L, ci);  // division by zero raises
        op_arithK(L, luaV_mod, luaV_modf);
        vmbreak;
    }
    vmcase(OP_POWK) {
        op_arithfK(L, luai_numpow);
        vmbreak;
    }
    vmcase(OP_DIVK) {
        op_arithfK(L, luai_numdiv);
        vmbreak;
    }
    vmcase(OP_IDIVK) {
        savestate(L, ci);
        op_arithK(L, luaV_idiv, luai_numidiv);
        vmbreak;
    }
    vmcase(OP_BANDK) {
        op_bitwiseK(L, l_band);
        vmbreak;
    }
    vmcase(OP_BORK) {
        op_bitwiseK(L, l_bor);
        vmbreak;
    }
    vmcase(OP_BXORK) {
        op_bitwiseK(L, l_bxor);
        vmbreak;
    }
    vmcase(OP_SHRI) {
        TValue* rb = vRB(i);
        int ic = GETARG_sC(i);
        lua_Integer ib;
        if (tointegerns(rb, &ib)) {
            pc++;
            setivalue(s2v(ra), luaV_shiftl(ib, -ic));
        }
        vmbreak;
    }
    vmcase(OP_SHLI) {
        TValue* rb = vRB(i);
        int ic = GETARG_sC(i);
        lua_Integer ib;
        if (tointegerns(rb, &ib)) {
            pc++;
            setivalue(s2v(ra), luaV_shiftl(ic, ib));
        }
        vmbreak;
    }
    vmcase(OP_ADD) {
        op_arith(L, l_addi, luai_numadd);
        vmbreak;
    }
    vmcase(OP_SUB) {
        op_arith(L, l_subi, luai_numsub);
        vmbreak;
    }
    vmcase(OP_MUL) {
        op_arith(L, l_muli, luai_nummul);
        vmbreak;
    }
    vmcase(OP_MOD) {
        savestate(L, ci);
        op_arith(L, luaV_mod, luaV_modf);
        vmbreak;
    }
    vmcase(OP_POW) {
        op_arithf(L, luai_numpow);
        vmbreak;
    }
    vmcase(OP_DIV) {
        op_arithf(L, luai_numdiv);
        vmbreak;
    }
    vmcase(OP_IDIV) {
        savestate(L, ci);
        op_arith(L, luaV_idiv, luai_numidiv);
        vmbreak;
    }
    vmcase(OP_BAND) {
        op_bitwise(L, l_band);
        vmbreak;
    }
    vmcase(OP_BOR) {
        op_bitwise(L, l_bor);
        vmbreak;
    }
    vmcase(OP_BXOR) {
        op_bitwise(L, l_bxor);
        vmbreak;
    }
    vmcase(OP_SHL) {
        op_bitwise(L, shiftlI);
        vmbreak;
    }
    vmcase(OP_SHR) {
        op_bitwise(L, shiftrI);
        vmbreak;
    }
    vmcase(OP_MMBIN) {
        Instruction pi = *(pc - 2);  // the arithmetic instruction
        TValue* rb = vRB(i);
        TMS tm = (TMS)GETARG_C(i);
        StkId result = RA(pi);
        Protect(luaT_trybinTM(L, s2v(ra), rb, result, tm));
        vmbreak;
    }
    vmcase(OP_MMBINI) {
        Instruction pi = *(pc - 2);
        int imm = GETARG_sB(i);
        TMS tm = (TMS)GETARG_C(i);
        int flip = GETARG_k(i);
        StkId result = RA(pi);
        Protect(luaT_trybiniTM(L, s2v(ra), imm, flip, result, tm));
        vmbreak;
    }
    vmcase(OP_MMBINK) {
        Instruction pi = *(pc - 2);
        TValue* imm = KB(i);
        TMS tm = (TMS)GETARG_C(i);
        int flip = GETARG_k(i);
        StkId result = RA(pi);
        Protect(luaT_trybinassocTM(L, s2v(ra), imm, flip, result, tm));
        vmbreak;
    }
    vmcase(OP_UNM) {
        TValue* rb = vRB(i);
        lua_Number nb;
        if (ttisinteger(rb)) {
            lua_Integer ib = ivalue(rb);
            setivalue(s2v(ra), intop(-, 0, ib));
        } else if (vm_tonumberns(rb, nb)) {
            setfltvalue(s2v(ra), luai_numunm(L, nb));
        } else {
            Protect(luaT_trybinTM(L, rb, rb, ra, TM_UNM));
        }
        vmbreak;
    }
    vmcase(OP_BNOT) {
        TValue* rb = vRB(i);
        lua_Integer ib;
        if (tointegerns(rb, &ib)) {
            setivalue(s2v(ra), intop(^, ~l_castS2U(0), ib));
        } else {
            Protect(luaT_trybinTM(L, rb, rb, ra, TM_BNOT));
        }
        vmbreak;
    }
    vmcase(OP_NOT) {
        TValue* rb = vRB(i);
        if (l_isfalse(rb))
            setbtvalue(s2v(ra));
        else
            setbfvalue(s2v(ra));
        vmbreak;
    }
    vmcase(OP_LEN) {
        Protect(luaV_objlen(L, ra, vRB(i)));
        vmbreak;
    }
    vmcase(OP_CONCAT) {
        int n = GETARG_B(i);
        L->top = ra + n;
        ProtectNT(luaV_concat(L, n));
        checkGC(L, L->top);  // luaV_concat left the top after the result
        vmbreak;
    }
    vmcase(OP_CLOSE) {
        Protect(luaF_close(L, ra, LUA_OK, 1));
        vmbreak;
    }
    vmcase(OP_TBC) {
        halfProtect(luaF_newtbcupval(L, ra));
        vmbreak;
    }
    vmcase(OP_JMP) {
        dojump(ci, i, 0);
        vmbreak;
    }
    vmcase(OP_EQ) {
        int cond;
        TValue* rb = vRB(i);
        Protect(cond = luaV_equalobj(L, s2v(ra), rb));
        docondjump();
        vmbreak;
    }
    vmcase(OP_LT) {
        op_order(L, l_lti, LTnum, lessthanothers);
        vmbreak;
    }
    vmcase(OP_LE) {
        op_order(L, l_lei, LEnum, lessequalothers);
        vmbreak;
    }
    vmcase(OP_EQK) {
        TValue* rb = KB(i);
        int cond = luaV_rawequalobj(s2v(ra), rb);
        docondjump();
        vmbreak;
    }
    vmcase(OP_EQI) {
        int cond;
        int im = GETARG_sB(i);
        if (ttisinteger(s2v(ra)))
            cond = (ivalue(s2v(ra)) == im);
        else if (ttisfloat(s2v(ra)))
            cond = luai_numeq(fltvalue(s2v(ra)), cast_num(im));
        else
            cond = 0;
        docondjump();
        vmbreak;
    }
    vmcase(OP_LTI) {
        op_orderI(L, l_lti, luai_numlt, 0, TM_LT);
        vmbreak;
    }
    vmcase(OP_LEI) {
        op_orderI(L, l_lei, luai_numle, 0, TM_LE);
        vmbreak;
    }
    vmcase(OP_GTI) {
        op_orderI(L, l_gti, luai_numgt, 1, TM_LT);
        vmbreak;
    }
    vmcase(OP_GEI) {
        op_orderI(L, l_gei, luai_numge, 1, TM_LE);
        vmbreak;
    }
    vmcase(OP_TEST) {
        int cond = !l_isfalse(s2v(ra));
        docondjump();
        vmbreak;
    }
    vmcase(OP_TESTSET) {
        TValue* rb = vRB(i);
        if (l_isfalse(rb) == GETARG_k(i)) {
            pc++;
        } else {
            setobj2s(L, ra, rb);
            donextjump(ci);
        }
        vmbreak;
    }
    vmcase(OP_CALL) {
        CallInfo* newci;
        int b = GETARG_B(i);
        int nresults = GETARG_C(i) - 1;
        if (b != 0)
            L->top = ra + b;
        savepc(L);
        if ((newci = luaD_precall(L, ra, nresults)) == nullptr) {
            if (l_unlikely(L->vmexit))
                return;  // it yielded or raised by returning
            updatetrap(ci);  // a C function ran
        } else {
            ci = newci;  // a Lua function: continue in this run
            goto startfunc;
        }
        vmbreak;
    }
    vmcase(OP_TAILCALL) {
        int b = GETARG_B(i);
        int n;
        int nparams1 = GETARG_C(i);
        int delta = (nparams1) ? ci->u.l.nextraargs + nparams1 : 0;
        if (b != 0)
            L->top = ra + b;
        else
            b = cast_int(L->top - ra);
        savepc(ci);
        if (TESTARG_k(i)) {
            luaF_closeupval(L, base);
            lua_assert(L->tbclist < base);
            lua_assert(base == ci->func + 1);
        }
        if ((n = luaD_pretailcall(L, ci, ra, b, delta)) < 0) {
            if (l_unlikely(n == -2))
                return;  // a C function yielded or raised by returning
            goto startfunc;  // a Lua function reuses this record
        } else {
            ci->func -= delta;  // a C function ran: return its results
            luaD_poscall(L, ci, n);
            updatetrap(ci);
            goto ret;
        }
    }
    vmcase(OP_RETURN) {
        int n = GETARG_B(i) - 1;
        int nparams1 = GETARG_C(i);
        if (n < 0)
            n = cast_int(L->top - ra);
        savepc(ci);
        if (TESTARG_k(i)) {  // close upvalues and to-be-closed variables first
            ci->u2.nres = n;
            if (L->top < ci->top)
                L->top = ci->top;  // protect the values being returned
            luaF_close(L, base, CLOSEKTOP, 1);
            updatetrap(ci);
            updatestack(ci);
        }
        if (nparams1)
            ci->func -= ci->u.l.nextraargs + nparams1;
        L->top = ra + n;
        luaD_poscall(L, ci, n);
        updatetrap(ci);
        goto ret;
    }
    vmcase(OP_RETURN0) {
        if (l_unlikely(L->hookmask)) {
            L->top = ra;
            savepc(ci);
            luaD_poscall(L, ci, 0);
            trap = 1;
        } else {
            L->ci = ci->previous;
            L->top = base - 1;
            for (int nres = ci->nresults; l_unlikely(nres > 0); nres--)
                setnilvalue(s2v(L->top++));
        }
        goto ret;
    }
    vmcase(OP_RETURN1) {
        if (l_unlikely(L->hookmask)) {
            L->top = ra + 1;
            savepc(ci);
            luaD_poscall(L, ci, 1);
            trap = 1;
        } else {
            int nres = ci->nresults;
            L->ci = ci->previous;
            if (nres == 0) {
                L->top = base - 1;
            } else {
                setobjs2s(L, base - 1, ra);
                L->top = base;
                for (; l_unlikely(nres > 1); nres--)
                    setnilvalue(s2v(L->top++));
            }
        }
        goto ret;
    }
    vmcase(OP_FORLOOP) {
        if (ttisinteger(s2v(ra + 2))) {
            if (l_unlikely(!ttisinteger(s2v(ra + 1)) || !ttisinteger(s2v(ra)))) {
                savepc(L);
                corruptloop(L);  // only a crafted chunk gets here
            }
            lua_Unsigned count = l_castS2U(ivalue(s2v(ra + 1)));
            if (count > 0) {
                lua_Integer step = ivalue(s2v(ra + 2));
                lua_Integer idx = ivalue(s2v(ra));
                chgivalue(s2v(ra + 1), l_castU2S(count - 1));
                idx = intop(+, idx, step);
                chgivalue(s2v(ra), idx);
                setivalue(s2v(ra + 3), idx);
                pc -= GETARG_Bx(i);
            }
        } else if (l_unlikely(!ttisfloat(s2v(ra)) || !ttisfloat(s2v(ra + 1)) || !ttisfloat(s2v(ra + 2)))) {
            savepc(L);
            corruptloop(L);
        } else if (floatforloop(ra)) {
            pc -= GETARG_Bx(i);
        }
        updatetrap(ci);
        vmbreak;
    }
    vmcase(OP_FORPREP) {
        savestate(L, ci);
        if (forprep(L, ra))
            pc += GETARG_Bx(i) + 1;  // skip the loop
        vmbreak;
    }
    vmcase(OP_TFORPREP) {
        savestate(L, ci);
        luaF_newtbcupval(L, ra + 3);  // the closing value
        pc += GETARG_Bx(i);           // to the TFORCALL
        vmbreak;
    }
    vmcase(OP_TFORCALL) {
        // iterator, state and control are copied so the call may use them
        setobjs2s(L, ra + 4, ra);
        setobjs2s(L, ra + 5, ra + 1);
        setobjs2s(L, ra + 6, ra + 2);
        L->top = ra + 4 + 3;
        ProtectNT(luaD_call(L, ra + 4, GETARG_C(i)));
        updatestack(ci);
        vmbreak;
    }
    vmcase(OP_TFORLOOP) {
        if (!ttisnil(s2v(ra + 4))) {
            setobjs2s(L, ra + 2, ra + 4);
            pc -= GETARG_Bx(i);
        }
        vmbreak;
    }
    vmcase(OP_SETLIST) {
        int n = GETARG_B(i);
        unsigned int last = (unsigned int)GETARG_C(i);
        if (l_unlikely(!ttistable(s2v(ra)))) {
            savepc(L);
            luaG_runerror(L, "list items stored into a %s value", luaT_objtypename(L, s2v(ra)));
        }
        Table* h = hvalue(s2v(ra));
        if (n == 0)
            n = cast_int(L->top - ra) - 1;  // values up to the top
        else
            L->top = ci->top;  // correct the top for an emergency collection
        last += (unsigned int)n;
        if (TESTARG_k(i)) {
            last += (unsigned int)GETARG_Ax(*pc) * (MAXARG_C + 1);
            pc++;
        }
        if (last > luaH_realasize(h))
            luaH_resizearray(L, h, last);
        for (; n > 0; n--) {
            TValue* val = s2v(ra + n);
            setobj2t(L, &h->array[last - 1], val);
            last--;
            luaC_barrierback(L, obj2gco(h), val);
        }
        vmbreak;
    }
    vmcase(OP_CLOSURE) {
        Proto* p = cl->p->p[GETARG_Bx(i)];
        halfProtect(pushclosure(L, p, cl->upvals, base, ra));
        checkGC(L, ra + 1);
        vmbreak;
    }
    vmcase(OP_VARARG) {
        int n = GETARG_C(i) - 1;
        Protect(luaT_getvarargs(L, ci, ra, n));
        vmbreak;
    }
    vmcase(OP_VARARGPREP) {
        ProtectNT(luaT_adjustvarargs(L, GETARG_A(i), ci, cl->p));
        if (l_unlikely(trap)) {  // the call hook runs now
            luaD_hookcall(L, ci);
            L->oldpc = 1;  // next instruction counts as a new line
        }
        updatebase(ci);
        vmbreak;
    }
    vmcase(OP_EXTRAARG) {
        vmbreak;
    }

ret:
    if (ci->callstatus & CIST_FRESH)
        return;  // this run ends with the record that began it
    ci = ci->previous;
    goto returning;

    // Before the instruction just fetched: let a waiter in, run the trace
    // (hooks), then dispatch it as usual.
vmhandoffstep:
    pc--;
    checkhandoff();
    if (trap) { trap = luaG_traceexec(L, pc); updatebase(ci); }
    i = *(pc++);
    ra = RA(i);
    goto* disptab[GET_OPCODE(i)];
}
