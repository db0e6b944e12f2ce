// The C API: the only road from C code into a state. Entries that change a
// state take the process-wide Lua lock on entry and release it before they
// return; entries that only read or write a single slot run without it.
// API checks are always on and raise Lua errors through the host's sink; a
// check failing after its entry took the lock releases that level first.
#include <stdarg.h>
#include <string.h>

#include "lapi.h"
#include "ldebug.h"
#include "ldo.h"
#include "lfunc.h"
#include "lgc.h"
#include "lmem.h"
#include "lobject.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"
#include "ltm.h"
#include "lundump.h"
#include "lvm.h"
#include "lzio.h"

// Checks made by helpers that serve locked and unlocked entries alike:
// `held` says whether the calling entry holds its lock level.
[[noreturn]] static void checkFailed(lua_State* L, bool held, int line, const char* msg)
{
    // The level is released before the raise because luai_apicheckfailed does not come back here;
    // an unlock placed after it would never run and the lock would stay held.
    if (held) lua_unlock(L);
    luai_apicheckfailed(L, __FILE__, line, msg);
}
// A macro, so that __LINE__ names the line of the failed check and the condition's own text goes
// into the message; the helper function alone could report neither.
#define check_h(L, held, e, msg) ((e) ? (void)0 : checkFailed(L, held, __LINE__, api_checkmsg_((e), msg)))
// The same with a condition text written out (where the expanded text would
// depend on the compiler's spelling of null pointers).
#define check_t(L, held, e, text, msg) \
    ((e) ? (void)0 : checkFailed(L, held, __LINE__, "failed expression: " text " && \"" msg "\""))

// A valid value is anything but the shared absent value.
#define isvalid(L, o) (!ttisnil(o) || o != &G(L)->nilvalue)

// Pseudo-indices: the registry and the upvalues below it.
#define ispseudo(i) ((i) <= LUA_REGISTRYINDEX)
// The registry index itself is left out. lua_copy relies on this to tell writes into the running
// closure, which need a barrier, from the other writes.
#define isupvalue(i) ((i) < LUA_REGISTRYINDEX)

// Turns an API index into the address of its value. Positive indices count up from the slot of the
// called function, negative ones down from the top. With the function in slot 10 and the top at
// 14, the arguments sit in 11 to 13, and both 2 and -2 give slot 12. An address inside the stack
// holds only until the stack is reallocated, so callers look it up again after anything that may
// grow or shrink it.
static TValue* index2value(lua_State* L, int idx, bool held)
{
    CallInfo* ci = L->ci;
    if (idx > 0) {
        StkId o = ci->func + idx;
        // The same as the condition named, without a division.
        check_t(L, held, o < ci->top, "(idx <= L->ci->top - (ci->func + 1))", "unacceptable index");
        // An index above the top but within the frame's reserved room is acceptable and reads as
        // absent. The address returned is the shared value itself, which is how isvalid tells a
        // missing argument from a nil that was passed.
        if (o >= L->top) return &G(L)->nilvalue;
        return s2v(o);
    }
    if (!ispseudo(idx)) {
        // Zero names nothing and is refused, and a negative index may not reach the function slot:
        // with three values on the stack -3 is the first of them and -4 fails.
        check_h(L, held, idx != 0 && -idx <= L->top - (ci->func + 1), "invalid index");
        return s2v(L->top + idx);
    }
    if (idx == LUA_REGISTRYINDEX) return &G(L)->l_registry;
    // The registry index itself was dealt with above, so this gives 1 for the index just below it,
    // 2 for the next one down, and so on.
    idx = LUA_REGISTRYINDEX - idx;  // upvalue number
    // One past the maximum is let through; the count test below then turns it into the absent
    // value.
    check_h(L, held, idx <= MAXUPVAL + 1, "upvalue index too large");
    if (ttisCclosure(s2v(ci->func))) {
        CClosure* func = clCvalue(s2v(ci->func));
        // Asking for more upvalues than the closure has is no error: the third upvalue of a
        // closure with two reads as absent.
        return (idx <= func->nupvalues) ? &func->upvalue[idx - 1] : &G(L)->nilvalue;
    }
    return &G(L)->nilvalue;  // a light C function has no upvalues
}

// A slot of the current call's stack (no pseudo-index).
static StkId index2stack(lua_State* L, int idx, bool held)
{
    // Stricter than index2value: a positive index must lie below the live top, not merely below
    // ci->top. The callers work on the slot itself, by moving it, closing it or saving its offset,
    // so an absent value would be of no use to them.
    CallInfo* ci = L->ci;
    if (idx > 0) {
        StkId o = ci->func + idx;
        check_h(L, held, o < L->top, "unacceptable index");
        return o;
    }
    check_h(L, held, idx != 0 && -idx <= L->top - (ci->func + 1), "invalid index");
    check_h(L, held, !ispseudo(idx), "invalid index");
    return L->top + idx;
}

static const TValue* globalsTable(lua_State* L)
{
    // Fetched from the registry on each use and not cached, so replacing that registry entry takes
    // effect at the next access to a global.
    return luaH_getint(hvalue(&G(L)->l_registry), LUA_RIDX_GLOBALS);
}

// ------------------------------------------------------------------ stack

LUA_API int lua_checkstack(lua_State* L, int n)
{
    int res;
    lua_lock(L);
    CallInfo* ci = L->ci;
    check_h(L, true, n >= 0, "negative 'n'");
    // The allocated stack already has the room, so nothing is reallocated and addresses into the
    // stack stay good.
    if (L->stack_last - L->top > n) {
        res = 1;
    } else {
        // EXTRA_STACK is counted as used. The comparison that follows subtracts n from the limit
        // instead of adding it to inuse, so a huge n cannot overflow the sum.
        int inuse = cast_int(L->top - L->stack) + EXTRA_STACK;
        if (inuse > LUAI_MAXSTACK - n)
            res = 0;  // would pass the limit: refuse without an error
        else
            res = luaD_growstack(L, n, 0);
    }
    // Allocated room alone is not enough: pushes are checked against ci->top, so it must be raised
    // for the new slots to be usable. It is not lowered if it is already higher.
    if (res && ci->top < L->top + n) ci->top = L->top + n;
    lua_unlock(L);
    return res;
}

LUA_API void lua_xmove(lua_State* from, lua_State* to, int n)
{
    if (from == to) return;
    lua_lock(to);
    api_checknelems(from, n);
    // Collectable values belong to the collector of one global state, so both threads must share
    // it. Failures are raised in the source thread, though the lock was entered through the
    // target; the lock is process-wide and covers both.
    lapi_checklocked(from, G(from) == G(to), "moving among independent states");
    lapi_checklocked(from, to->ci->top - to->top >= n, "stack overflow");
    // Lowering the top first leaves the n values just above it. Nothing in the loop allocates, so
    // they are still intact when copied, lowest first, which keeps their order.
    from->top -= n;
    for (int i = 0; i < n; i++) {
        setobjs2s(to, to->top, from->top + i);
        to->top++;
    }
    lua_unlock(to);
}

LUA_API lua_CFunction lua_atpanic(lua_State* L, lua_CFunction panicf)
{
    lua_lock(L);
    lua_CFunction old = G(L)->panic;
    G(L)->panic = panicf;
    lua_unlock(L);
    return old;
}

LUA_API lua_Number lua_version(lua_State* L)
{
    UNUSED(L);
    return LUA_VERSION_NUM;
}

LUA_API int lua_absindex(lua_State* L, int idx)
{
    // A positive index keeps naming the same slot after further pushes, a negative one does not.
    // With the function in slot 10 and the top at 14, -1 becomes 3. Pseudo-indices do not depend
    // on the top and pass unchanged.
    return (idx > 0 || ispseudo(idx)) ? idx : cast_int(L->top - L->ci->func) + idx;
}

// The function's own slot is not counted, so a call without arguments starts at 0.
LUA_API int lua_gettop(lua_State* L) { return cast_int(L->top - (L->ci->func + 1)); }

LUA_API void lua_settop(lua_State* L, int idx)
{
    lua_lock(L);
    CallInfo* ci = L->ci;
    StkId func = ci->func;
    ptrdiff_t diff;
    if (idx >= 0) {
        check_t(L, true, idx <= ci->top - (func + 1), "(idx <= ci->top - (func + 1))", "new top too large");
        // With three values and idx 5, diff starts at 2 and the loop pushes two nils. It ends at
        // 0, so newtop below is simply the raised top. When idx asks for fewer values diff is
        // negative and the loop does not run.
        diff = ((func + 1) + idx) - L->top;
        for (; diff > 0; diff--) setnilvalue(s2v(L->top++));  // new slots read as nil
    } else {
        check_t(L, true, -(idx + 1) <= (L->top - (func + 1)), "(-(idx+1) <= (L->top - (func + 1)))",
                "invalid new top");
        // Relative form: -1 gives 0 and keeps everything, -2 gives -1 and pops one value.
        diff = idx + 1;
    }
    lapi_checklocked(L, L->tbclist < L->top, "previous pop of an unclosed slot");
    StkId newtop = L->top + diff;
    // Cutting away a slot marked by lua_toclose has to run its closing method first. That call may
    // reallocate the stack, so newtop is taken from the result of luaF_close and the old pointer
    // is dropped.
    if (diff < 0 && L->tbclist >= newtop) {
        lua_assert(hastocloseCfunc(ci->nresults));
        newtop = luaF_close(L, newtop, CLOSEKTOP, 0);
    }
    L->top = newtop;  // after closing: a closing method may grow the stack
    lua_unlock(L);
}

LUA_API void lua_closeslot(lua_State* L, int idx)
{
    lua_lock(L);
    StkId level = index2stack(L, idx, true);
    // Only the most recently marked slot can be closed, since tbclist points at the last one. The
    // frame's nresults must also carry the mark that lua_toclose puts there.
    lapi_checklocked(L, hastocloseCfunc(L->ci->nresults) && L->tbclist == level,
                     "no variable to close at given level");
    level = luaF_close(L, level, CLOSEKTOP, 0);
    // The slot stays on the stack, unlike with lua_settop, but holds nil afterwards, so the closed
    // value is no longer reachable through it.
    setnilvalue(s2v(level));
    lua_unlock(L);
}

static void reverseSlots(lua_State* L, StkId from, StkId to)
{
    // An empty or one-slot range falls through untouched. lua_rotate depends on that: with n = 0
    // its second range starts one past its end.
    for (; from < to; from++, to--) {
        TValue temp;
        setobj(L, &temp, s2v(from));
        setobjs2s(L, from, to);
        setobj2s(L, to, &temp);
    }
}

// Rotation by three reversals: [p, m] and [m + 1, t], then the whole.
LUA_API void lua_rotate(lua_State* L, int idx, int n)
{
    lua_lock(L);
    StkId t = L->top - 1;
    StkId p = index2stack(L, idx, true);
    lapi_checklocked(L, (n >= 0 ? n : -n) <= (t - p + 1), "invalid 'n'");
    // The last slot of the part that goes to the other end. For A B C D with idx at A and n = 1,
    // the first part is A B C; the reversals give C B A D and then D A B C. With n = -1 the first
    // part is A alone, and the result is B C D A.
    StkId m = (n >= 0 ? t - n : p - n - 1);
    reverseSlots(L, p, m);
    reverseSlots(L, m + 1, t);
    reverseSlots(L, p, t);
    lua_unlock(L);
}

LUA_API void lua_copy(lua_State* L, int fromidx, int toidx)
{
    lua_lock(L);
    TValue* fr = index2value(L, fromidx, true);
    TValue* to = index2value(L, toidx, true);
    // Only the target has to exist. An absent source is accepted and copies as nil.
    lapi_checklocked(L, isvalid(L, to), "invalid index");
    setobj(L, to, fr);
    // Stack slots need no barrier because the collector goes over a thread's stack again before it
    // ends a cycle, and the registry is likewise visited again. A closure may already be marked
    // for good, so a new value in its upvalue must be reported.
    if (isupvalue(toidx)) luaC_barrier(L, clCvalue(s2v(L->ci->func)), fr);
    lua_unlock(L);
}

LUA_API void lua_pushvalue(lua_State* L, int idx)
{
    lua_lock(L);
    setobj2s(L, L->top, index2value(L, idx, true));
    api_incr_top(L);
    lua_unlock(L);
}

// ----------------------------------------------------------------- access

LUA_API int lua_type(lua_State* L, int idx)
{
    const TValue* o = index2value(L, idx, false);
    // With two arguments, index 3 gives LUA_TNONE, while a nil passed as the second gives
    // LUA_TNIL. Both hold a nil; only the address of the value differs.
    return (isvalid(L, o) ? ttype(o) : LUA_TNONE);
}

LUA_API const char* lua_typename(lua_State* L, int t)
{
    UNUSED(L);
    lapi_check(L, LUA_TNONE <= t && t < LUA_NUMTYPES, "invalid type");
    return ttypename(t);
}

LUA_API int lua_iscfunction(lua_State* L, int idx)
{
    const TValue* o = index2value(L, idx, false);
    return (ttislcf(o) || (ttisCclosure(o)));
}

LUA_API int lua_isinteger(lua_State* L, int idx)
{
    const TValue* o = index2value(L, idx, false);
    return ttisinteger(o);
}

LUA_API int lua_isnumber(lua_State* L, int idx)
{
    lua_Number n;
    const TValue* o = index2value(L, idx, false);
    // Strings that convert count as numbers too, so "10" passes. Callers that must know the real
    // type use lua_type.
    return tonumber(o, &n);
}

LUA_API int lua_isstring(lua_State* L, int idx)
{
    const TValue* o = index2value(L, idx, false);
    // A number counts as a string because lua_tolstring can convert it.
    return (ttisstring(o) || cvt2str(o));
}

LUA_API int lua_isuserdata(lua_State* L, int idx)
{
    const TValue* o = index2value(L, idx, false);
    return (ttisfulluserdata(o) || ttislightuserdata(o));
}

LUA_API int lua_rawequal(lua_State* L, int index1, int index2)
{
    const TValue* o1 = index2value(L, index1, false);
    const TValue* o2 = index2value(L, index2, false);
    // An absent index equals nothing, not even another absent one, so two missing arguments give 0
    // here though two nils give 1.
    return (isvalid(L, o1) && isvalid(L, o2)) ? luaV_rawequalobj(o1, o2) : 0;
}

LUA_API void lua_arith(lua_State* L, int op)
{
    lua_lock(L);
    if (op != LUA_OPUNM && op != LUA_OPBNOT) {
        api_checknelems(L, 2);
    } else {  // one operand: a copy serves as the second, as the VM does
        api_checknelems(L, 1);
        setobjs2s(L, L->top, L->top - 1);
        api_incr_top(L);
    }
    // The result overwrites the first operand and the slot above it is dropped, which leaves one
    // value in both forms: 7 and 5 under subtraction become 2 with the 5 gone, and for a unary
    // operator it is the copy that goes.
    luaO_arith(L, op, s2v(L->top - 2), s2v(L->top - 1), L->top - 2);
    L->top--;
    lua_unlock(L);
}

LUA_API int lua_compare(lua_State* L, int index1, int index2, int op)
{
    int i = 0;
    lua_lock(L);
    const TValue* o1 = index2value(L, index1, true);
    const TValue* o2 = index2value(L, index2, true);
    // An absent operand gives 0 without any comparison and without an error. Otherwise metamethods
    // may run, which is why this entry is locked while lua_rawequal is not.
    if (isvalid(L, o1) && isvalid(L, o2)) {
        switch (op) {
            case LUA_OPEQ: i = luaV_equalobj(L, o1, o2); break;
            case LUA_OPLT: i = luaV_lessthan(L, o1, o2); break;
            case LUA_OPLE: i = luaV_lessequal(L, o1, o2); break;
            default: lapi_checklocked(L, 0, "invalid option");
        }
    }
    lua_unlock(L);
    return i;
}

LUA_API size_t lua_stringtonumber(lua_State* L, const char* s)
{
    // The number is written straight into the free slot at the top, which counts as pushed only
    // once the conversion has succeeded; on failure the stack is as before. The size includes the
    // closing zero, so "10" returns 3 and a result of 0 can only mean failure.
    size_t sz = luaO_str2num(s, s2v(L->top));
    if (sz != 0) {
        L->top++;
        lapi_check(L, L->top <= L->ci->top, "stack overflow");
    }
    return sz;
}

LUA_API lua_Number lua_tonumberx(lua_State* L, int idx, int* pisnum)
{
    // A value that does not convert returns 0, which is also a valid number; only pisnum tells the
    // two apart.
    lua_Number n = 0;
    const TValue* o = index2value(L, idx, false);
    if (ttisinteger(o)) {  // in line: most numbers the bindings read
        if (pisnum) *pisnum = 1;
        return cast_num(ivalue(o));
    }
    int isnum = tonumber(o, &n);
    if (pisnum) *pisnum = isnum;
    return n;
}

LUA_API void* lua_tomethodargs(lua_State* L, const void* metatable, int n, lua_Number* out)
{
    // Reads self and n number arguments in one pass, all or nothing. For a method called with 3
    // and 4.5 and n = 2, there are three values on the stack and out receives 3.0 and 4.5. A null
    // result raises no error, so the caller can still read the arguments one by one and report
    // what is wrong.
    StkId self = L->ci->func + 1;
    // The count has to match exactly: an extra argument gives null just as a missing one does.
    if (L->top - self != n + 1) return NULL;
    const TValue* o = s2v(self);
    // The test for a null metatable keeps a userdata that has none from matching a caller that
    // passes null.
    if (!ttisfulluserdata(o) || (const void*)uvalue(o)->metatable != metatable || metatable == NULL) return NULL;
    // Unlike lua_tonumberx this takes no numeric strings. When a later argument fails, the earlier
    // entries of out have already been written, so out means something only with a non-null
    // result.
    for (int k = 0; k < n; k++) {
        const TValue* v = s2v(self + 1 + k);
        if (ttisinteger(v)) out[k] = cast_num(ivalue(v));
        else if (ttisfloat(v)) out[k] = fltvalue(v);
        else return NULL;
    }
    return getudatamem(uvalue(o));
}

LUA_API lua_Integer lua_tointegerx(lua_State* L, int idx, int* pisnum)
{
    lua_Integer res = 0;
    const TValue* o = index2value(L, idx, false);
    // A float with an integral value converts, one with a fraction does not: 3.0 gives 3, while
    // 3.5 gives 0 with pisnum cleared.
    int isnum = tointeger(o, &res);
    if (pisnum) *pisnum = isnum;
    return res;
}

LUA_API int lua_toboolean(lua_State* L, int idx)
{
    const TValue* o = index2value(L, idx, false);
    // Only nil and false are false, so 0 and the empty string count as true. An absent index reads
    // as nil and is therefore false.
    return !l_isfalse(o);
}

LUA_API const char* lua_tolstring(lua_State* L, int idx, size_t* len)
{
    // Locked, unlike the other readers around it, because converting a number creates a string and
    // may start a collection.
    lua_lock(L);
    TValue* o = index2value(L, idx, true);
    // The conversion changes the stack slot from a number to a string. During a traversal with
    // lua_next this must not be done to the key, since the next step would look up a different
    // key.
    if (!ttisstring(o)) {
        if (!cvt2str(o)) {
            if (len != NULL) *len = 0;
            lua_unlock(L);
            return NULL;
        }
        luaO_tostring(L, o);  // converts the number in place
        luaC_checkGC(L);
        o = index2value(L, idx, true);  // the collector may have moved the stack
    }
    if (len != NULL) *len = vslen(o);
    lua_unlock(L);
    // The pointer leads into the string object, so it is good only while that string stays
    // reachable, for instance from this slot.
    return svalue(o);
}

LUA_API lua_Unsigned lua_rawlen(lua_State* L, int idx)
{
    const TValue* o = index2value(L, idx, false);
    // The full tag is needed, not just the type: short and long strings keep their length in
    // different fields. Metamethods are not consulted; lua_len is the entry that honours them.
    switch (ttypetag(o)) {
        case LUA_VSHRSTR: return tsvalue(o)->shrlen;
        case LUA_VLNGSTR: return (lua_Unsigned)tsvalue(o)->u.lnglen;
        case LUA_VUSERDATA: return (lua_Unsigned)uvalue(o)->len;
        case LUA_VTABLE: return luaH_getn(hvalue(o));
        default: return 0;
    }
}

LUA_API lua_CFunction lua_tocfunction(lua_State* L, int idx)
{
    const TValue* o = index2value(L, idx, false);
    if (ttislcf(o)) return fvalue(o);
    if (ttisCclosure(o)) return clCvalue(o)->f;
    return NULL;
}

static void* touserdata(const TValue* o)
{
    switch (ttype(o)) {
        case LUA_TUSERDATA: return getudatamem(uvalue(o));
        case LUA_TLIGHTUSERDATA: return pvalue(o);
        default: return NULL;
    }
}

LUA_API void* lua_touserdata(lua_State* L, int idx)
{
    const TValue* o = index2value(L, idx, false);
    return touserdata(o);
}

LUA_API void* lua_touserdataof(lua_State* L, int idx, const void* metatable)
{
    const TValue* o = index2value(L, idx, false);
    // Light userdata are refused because they have no metatable of their own. The check compares
    // metatable addresses, so no name has to be looked up in the registry.
    if (!ttisfulluserdata(o)) return NULL;
    Table* mt = uvalue(o)->metatable;
    return mt != NULL && (const void*)mt == metatable ? getudatamem(uvalue(o)) : NULL;
}

LUA_API lua_State* lua_tothread(lua_State* L, int idx)
{
    const TValue* o = index2value(L, idx, false);
    return (!ttisthread(o)) ? NULL : thvalue(o);
}

LUA_API const void* lua_topointer(lua_State* L, int idx)
{
    const TValue* o = index2value(L, idx, false);
    switch (ttypetag(o)) {
        // The function pointer goes through an integer because C++ does not guarantee a direct
        // cast from a function pointer to an object pointer.
        case LUA_VLCF: return cast_voidp(cast_sizet(fvalue(o)));
        case LUA_VUSERDATA:
        case LUA_VLIGHTUSERDATA: return touserdata(o);
        // For strings, tables, closures and threads the address of the object identifies it.
        // Numbers, booleans and nil have no object and give null.
        default: return iscollectable(o) ? gcvalue(o) : NULL;
    }
}

// ------------------------------------------------------------------- push

// The pushes of one plain value try the in-line enter first and make the
// full one in a twin of their own: their in-line path then calls nothing
// that registers would have to be kept across.
#define PLAIN_PUSH(name, params, args, store) \
    [[gnu::noinline]] static void name##Locked params \
    { \
        lua_lock(L); \
        store; \
        api_incr_top(L); \
        lua_unlock(L); \
    } \
    LUA_API void name params \
    { \
        lua_LockThread* me = lua_lockself; \
        if (l_unlikely(!luai_enteras(me))) return name##Locked args; \
        store; \
        api_incr_top(L); \
        luai_unlockas(me); \
    }

// When luai_enteras grants the quick enter, the value is stored right in the body; otherwise the
// twin with the suffix Locked does the same work under the full lock. The store runs once on
// either path.
PLAIN_PUSH(lua_pushnil, (lua_State * L), (L), setnilvalue(s2v(L->top)))
PLAIN_PUSH(lua_pushnumber, (lua_State * L, lua_Number n), (L, n), setfltvalue(s2v(L->top), n))
PLAIN_PUSH(lua_pushinteger, (lua_State * L, lua_Integer n), (L, n), setivalue(s2v(L->top), n))

LUA_API const char* lua_pushlstring(lua_State* L, const char* s, size_t len)
{
    lua_lock(L);
    // With a length of 0 the source pointer is not read, so it may be null.
    TString* ts = (len == 0) ? luaS_new(L, "") : luaS_newlstr(L, s, len);
    setsvalue2s(L, L->top, ts);
    api_incr_top(L);
    // The collector may run only once the string is on the stack; before that nothing refers to it
    // and it could be freed.
    luaC_checkGC(L);
    lua_unlock(L);
    return getstr(ts);
}

LUA_API const char* lua_pushstring(lua_State* L, const char* s)
{
    lua_lock(L);
    // A null pointer pushes nil and is returned as null, so the stack grows by one in both cases.
    // Otherwise the result points into the state's string, and the caller's buffer may be reused.
    if (s == NULL) {
        setnilvalue(s2v(L->top));
    } else {
        TString* ts = luaS_new(L, s);
        setsvalue2s(L, L->top, ts);
        s = getstr(ts);  // the internal copy
    }
    api_incr_top(L);
    luaC_checkGC(L);
    lua_unlock(L);
    return s;
}

LUA_API const char* lua_pushvfstring(lua_State* L, const char* fmt, va_list argp)
{
    lua_lock(L);
    const char* ret = luaO_pushvfstring(L, fmt, argp);
    luaC_checkGC(L);
    lua_unlock(L);
    return ret;
}

LUA_API const char* lua_pushfstring(lua_State* L, const char* fmt, ...)
{
    va_list argp;
    lua_lock(L);
    va_start(argp, fmt);
    const char* ret = luaO_pushvfstring(L, fmt, argp);
    va_end(argp);
    luaC_checkGC(L);
    lua_unlock(L);
    return ret;
}

LUA_API void lua_pushcclosure(lua_State* L, lua_CFunction fn, int n)
{
    lua_lock(L);
    // Without upvalues the bare function pointer is the value. No object is created, so this
    // branch has no collector check.
    if (n == 0) {
        setfvalue(s2v(L->top), fn);
        api_incr_top(L);
    } else {
        api_checknelems(L, n);
        lapi_checklocked(L, n <= MAXUPVAL, "upvalue index too large");
        // Created while the n values are still on the stack, since the allocation may run the
        // collector and they must stay reachable. For values a and b the copy loop first puts b
        // into upvalue[1], then a into upvalue[0], so the value pushed first becomes upvalue 1.
        CClosure* cl = luaF_newCclosure(L, n);
        cl->f = fn;
        L->top -= n;
        while (n--) setobj2n(L, &cl->upvalue[n], s2v(L->top + n));  // no barrier: cl is new
        setclCvalue(L, s2v(L->top), cl);
        api_incr_top(L);
        luaC_checkGC(L);
    }
    lua_unlock(L);
}

PLAIN_PUSH(lua_pushboolean, (lua_State * L, int b), (L, b),
           if (b) setbtvalue(s2v(L->top)); else setbfvalue(s2v(L->top)))
PLAIN_PUSH(lua_pushlightuserdata, (lua_State * L, void* p), (L, p), setpvalue(s2v(L->top), p))

LUA_API int lua_pushthread(lua_State* L)
{
    lua_lock(L);
    setthvalue(L, s2v(L->top), L);
    api_incr_top(L);
    lua_unlock(L);
    return (G(L)->mainthread == L);
}

// -------------------------------------------------------------------- get

static int auxGetStr(lua_State* L, const TValue* t, const char* k)
{
    // Expects the lock held and releases it, so the entries that end in this call have no unlock
    // of their own. The fast path serves a table that holds the key; luaV_finishget handles
    // missing keys and values that are not tables, with their __index.
    const TValue* slot;
    TString* str = luaS_new(L, k);
    if (luaV_fastget(L, t, str, slot, luaH_getstr)) {
        setobj2s(L, L->top, slot);
        api_incr_top(L);
    } else {
        // The key goes on the stack so that it stays reachable while a metamethod runs. The result
        // then overwrites the same slot, so the net effect is one push, as on the fast path.
        setsvalue2s(L, L->top, str);
        api_incr_top(L);
        luaV_finishget(L, t, s2v(L->top - 1), L->top - 1, slot);
    }
    lua_unlock(L);
    return ttype(s2v(L->top - 1));
}

LUA_API int lua_getglobal(lua_State* L, const char* name)
{
    lua_lock(L);
    return auxGetStr(L, globalsTable(L), name);
}

LUA_API int lua_gettable(lua_State* L, int idx)
{
    const TValue* slot;
    lua_lock(L);
    TValue* t = index2value(L, idx, true);
    // The key on top is replaced by its value in place, so the height of the stack does not
    // change.
    if (luaV_fastget(L, t, s2v(L->top - 1), slot, luaH_get)) {
        setobj2s(L, L->top - 1, slot);
    } else {
        luaV_finishget(L, t, s2v(L->top - 1), L->top - 1, slot);
    }
    lua_unlock(L);
    return ttype(s2v(L->top - 1));
}

LUA_API int lua_getfield(lua_State* L, int idx, const char* k)
{
    lua_lock(L);
    return auxGetStr(L, index2value(L, idx, true), k);
}

LUA_API int lua_geti(lua_State* L, int idx, lua_Integer n)
{
    const TValue* slot;
    lua_lock(L);
    TValue* t = index2value(L, idx, true);
    if (luaV_fastgeti(L, t, n, slot)) {
        setobj2s(L, L->top, slot);
    } else {
        // An integer key is no collected object, so unlike the string key in auxGetStr it can live
        // in a local variable.
        TValue aux;
        setivalue(&aux, n);
        luaV_finishget(L, t, &aux, L->top, slot);
    }
    api_incr_top(L);
    lua_unlock(L);
    return ttype(s2v(L->top - 1));
}

static int finishRawGet(lua_State* L, const TValue* val)
{
    // Tables use internal variants of nil for empty slots and missing keys. Only plain nil may
    // reach the stack, so the variant is not copied.
    if (isempty(val))  // absent keys read as plain nil
        setnilvalue(s2v(L->top));
    else
        setobj2s(L, L->top, val);
    api_incr_top(L);
    lua_unlock(L);
    return ttype(s2v(L->top - 1));
}

static Table* getTable(lua_State* L, int idx)
{
    TValue* t = index2value(L, idx, true);
    lapi_checklocked(L, ttistable(t), "table expected");
    return hvalue(t);
}

LUA_API int lua_rawget(lua_State* L, int idx)
{
    lua_lock(L);
    api_checknelems(L, 1);
    Table* t = getTable(L, idx);
    const TValue* val = luaH_get(t, s2v(L->top - 1));
    // The lookup is done and val does not point into the stack, so the key's slot may be given up;
    // finishRawGet puts the value there.
    L->top--;  // the key
    return finishRawGet(L, val);
}

LUA_API int lua_rawgetmeta(lua_State* L, int objindex, int keyindex)
{
    lua_lock(L);
    const TValue* obj = index2value(L, objindex, true);
    Table* mt;
    switch (ttype(obj)) {
        case LUA_TTABLE: mt = hvalue(obj)->metatable; break;
        case LUA_TUSERDATA: mt = uvalue(obj)->metatable; break;
        // Values other than tables and full userdata have no metatable of their own but one per
        // type, kept in the global state.
        default: mt = G(L)->mt[ttype(obj)]; break;
    }
    // No metatable and no such key look the same to the caller: nil is pushed and its type
    // returned. In the first case keyindex is not even resolved.
    if (mt == NULL) return finishRawGet(L, &G(L)->nilvalue);
    return finishRawGet(L, luaH_get(mt, index2value(L, keyindex, true)));
}

LUA_API int lua_setmetaindex(lua_State* L, lua_CFunction index, lua_KeyFilter special)
{
    lua_lock(L);
    global_State* g = G(L);
    int i = 0;
    while (i < g->nmetaindex && g->metaindex[i].index != index) i++;
    // The search stopped at a matching entry or at the current count. A known function can
    // therefore get a new filter even when the table is full, while a new one is then refused, as
    // a null function is, with nothing changed.
    int ok = index != NULL && i < LUAI_MAXMETAINDEX;
    if (ok) {
        g->metaindex[i].index = index;
        g->metaindex[i].special = special;
        // The count grows only when the search ran off the end: with two entries and no match, i
        // is 2 and the count becomes 3.
        if (i == g->nmetaindex) g->nmetaindex++;
        memset(g->methodcache, 0, sizeof(g->methodcache));  // the filter may say otherwise now
    }
    lua_unlock(L);
    return ok;
}

LUA_API int lua_rawgeti(lua_State* L, int idx, lua_Integer n)
{
    lua_lock(L);
    Table* t = getTable(L, idx);
    return finishRawGet(L, luaH_getint(t, n));
}

LUA_API int lua_rawgetp(lua_State* L, int idx, const void* p)
{
    lua_lock(L);
    Table* t = getTable(L, idx);
    TValue k;
    // A light userdata key is compared by address alone, so the address of a static variable
    // serves as a key that no script string can collide with.
    setpvalue(&k, cast_voidp(p));
    return finishRawGet(L, luaH_get(t, &k));
}

LUA_API void lua_createtable(lua_State* L, int narray, int nrec)
{
    lua_lock(L);
    Table* t = luaH_new(L);
    // Pushed before it is resized, because luaH_resize allocates and the new table must be
    // reachable by then.
    sethvalue2s(L, L->top, t);
    api_incr_top(L);
    if (narray > 0 || nrec > 0) luaH_resize(L, t, cast_uint(narray), cast_uint(nrec));
    luaC_checkGC(L);
    lua_unlock(L);
}

LUA_API int lua_getmetatable(lua_State* L, int objindex)
{
    int res = 0;
    lua_lock(L);
    const TValue* obj = index2value(L, objindex, true);
    Table* mt;
    switch (ttype(obj)) {
        case LUA_TTABLE: mt = hvalue(obj)->metatable; break;
        case LUA_TUSERDATA: mt = uvalue(obj)->metatable; break;
        default: mt = G(L)->mt[ttype(obj)]; break;
    }
    // Without a metatable nothing is pushed and the result is 0, so the caller has to look at the
    // result before it pops.
    if (mt != NULL) {
        sethvalue2s(L, L->top, mt);
        api_incr_top(L);
        res = 1;
    }
    lua_unlock(L);
    return res;
}

LUA_API int lua_getiuservalue(lua_State* L, int idx, int n)
{
    int t;
    lua_lock(L);
    TValue* o = index2value(L, idx, true);
    lapi_checklocked(L, ttisfulluserdata(o), "full userdata expected");
    // User values are numbered from 1. A number out of range still pushes a nil, so the caller
    // pops one value either way, and LUA_TNONE tells this case from a stored nil.
    if (n <= 0 || n > uvalue(o)->nuvalue) {
        setnilvalue(s2v(L->top));
        t = LUA_TNONE;
    } else {
        setobj2s(L, L->top, &uvalue(o)->uv[n - 1].uv);
        t = ttype(s2v(L->top));
    }
    api_incr_top(L);
    lua_unlock(L);
    return t;
}

// -------------------------------------------------------------------- set

// Stores the value on top into t[k]; the entry holds the lock.
static void auxSetStr(lua_State* L, const TValue* t, const char* k)
{
    const TValue* slot;
    TString* str = luaS_new(L, k);
    api_checknelems(L, 1);
    // An existing entry is overwritten at once, because __newindex matters only for absent keys.
    // All other cases go to luaV_finishset.
    if (luaV_fastget(L, t, str, slot, luaH_getstr)) {
        luaV_finishfastset(L, t, slot, s2v(L->top - 1));
        L->top--;
    } else {
        setsvalue2s(L, L->top, str);  // the key on the stack, safe from the collector
        // With the key pushed the value has moved down to top - 2, hence the order of the
        // arguments below and the two slots popped after them.
        api_incr_top(L);
        luaV_finishset(L, t, s2v(L->top - 1), s2v(L->top - 2), slot);
        L->top -= 2;
    }
    lua_unlock(L);
}

LUA_API void lua_setglobal(lua_State* L, const char* name)
{
    lua_lock(L);
    auxSetStr(L, globalsTable(L), name);
}

LUA_API void lua_settable(lua_State* L, int idx)
{
    const TValue* slot;
    lua_lock(L);
    api_checknelems(L, 2);
    TValue* t = index2value(L, idx, true);
    // The key lies below the value, at top - 2, and both are popped at the end whichever path
    // stored them.
    if (luaV_fastget(L, t, s2v(L->top - 2), slot, luaH_get)) {
        luaV_finishfastset(L, t, slot, s2v(L->top - 1));
    } else {
        luaV_finishset(L, t, s2v(L->top - 2), s2v(L->top - 1), slot);
    }
    L->top -= 2;
    lua_unlock(L);
}

LUA_API void lua_setfield(lua_State* L, int idx, const char* k)
{
    lua_lock(L);
    auxSetStr(L, index2value(L, idx, true), k);
}

LUA_API void lua_seti(lua_State* L, int idx, lua_Integer n)
{
    const TValue* slot;
    lua_lock(L);
    api_checknelems(L, 1);
    TValue* t = index2value(L, idx, true);
    if (luaV_fastgeti(L, t, n, slot)) {
        luaV_finishfastset(L, t, slot, s2v(L->top - 1));
    } else {
        TValue aux;
        setivalue(&aux, n);
        luaV_finishset(L, t, &aux, s2v(L->top - 1), slot);
    }
    L->top--;
    lua_unlock(L);
}

// The key is passed in and n says how many slots to pop: 2 for lua_rawset, whose key is on the
// stack, and 1 for lua_rawsetp, whose key is a local of the caller. A relative idx is resolved
// before the pop, so it counts those slots as well.
static void auxRawSet(lua_State* L, int idx, TValue* key, int n)
{
    lua_lock(L);
    api_checknelems(L, n);
    Table* t = getTable(L, idx);
    luaH_set(L, t, key, s2v(L->top - 1));
    // Tables remember which metamethods they lack. If this one serves as a metatable and has just
    // been given __index, an outdated note would keep the new method from being found.
    invalidateTMcache(t);
    // The table may already be marked in the running cycle while the new value is not. The barrier
    // queues the table to be visited again, so the value is not freed while in use.
    luaC_barrierback(L, obj2gco(t), s2v(L->top - 1));
    L->top -= n;
    lua_unlock(L);
}

LUA_API void lua_rawset(lua_State* L, int idx) { auxRawSet(L, idx, s2v(L->top - 2), 2); }

LUA_API void lua_rawsetp(lua_State* L, int idx, const void* p)
{
    TValue k;
    setpvalue(&k, cast_voidp(p));
    auxRawSet(L, idx, &k, 1);
}

LUA_API void lua_rawseti(lua_State* L, int idx, lua_Integer n)
{
    lua_lock(L);
    api_checknelems(L, 1);
    Table* t = getTable(L, idx);
    // An integer key cannot be the name of a metamethod, so the cache that auxRawSet resets needs
    // no reset here.
    luaH_setint(L, t, n, s2v(L->top - 1));
    luaC_barrierback(L, obj2gco(t), s2v(L->top - 1));
    L->top--;
    lua_unlock(L);
}

LUA_API int lua_setmetatable(lua_State* L, int objindex)
{
    Table* mt;
    lua_lock(L);
    api_checknelems(L, 1);
    TValue* obj = index2value(L, objindex, true);
    if (ttisnil(s2v(L->top - 1))) {
        mt = NULL;
    } else {
        lapi_checklocked(L, ttistable(s2v(L->top - 1)), "table expected");
        mt = hvalue(s2v(L->top - 1));
    }
    switch (ttype(obj)) {
        case LUA_TTABLE:
            hvalue(obj)->metatable = mt;
            if (mt) {
                // The object may already be marked and the metatable not, so the new link has to
                // be reported. The finalizer is registered in this step too: a __gc field added to
                // the metatable later does not count for this object.
                luaC_objbarrier(L, gcvalue(obj), mt);
                luaC_checkfinalizer(L, gcvalue(obj), mt);
            }
            break;
        case LUA_TUSERDATA:
            uvalue(obj)->metatable = mt;
            if (mt) {
                luaC_objbarrier(L, uvalue(obj), mt);
                luaC_checkfinalizer(L, gcvalue(obj), mt);
            }
            break;
        default:
            // This changes the metatable for every value of the type: one set through a single
            // string applies to all strings.
            G(L)->mt[ttype(obj)] = mt;
            break;
    }
    L->top--;
    lua_unlock(L);
    return 1;
}

LUA_API int lua_setiuservalue(lua_State* L, int idx, int n)
{
    int res;
    lua_lock(L);
    api_checknelems(L, 1);
    TValue* o = index2value(L, idx, true);
    lapi_checklocked(L, ttisfulluserdata(o), "full userdata expected");
    // One unsigned comparison covers both ends: n = 0 wraps to the largest value and fails, as
    // negative numbers do, and n = nuvalue is the last to pass. The value is popped even when it
    // was not stored.
    if (!(cast_uint(n) - 1u < cast_uint(uvalue(o)->nuvalue))) {
        res = 0;  // no such user value
    } else {
        setobj(L, &uvalue(o)->uv[n - 1].uv, s2v(L->top - 1));
        luaC_barrierback(L, gcvalue(o), s2v(L->top - 1));
        res = 1;
    }
    L->top--;
    lua_unlock(L);
    return res;
}

// ---------------------------------------------------------- load and call

#define checkresults(L, na, nr)                                                      \
    lapi_checklocked(L, (nr) == LUA_MULTRET || (L->ci->top - L->top >= (nr) - (na)), \
                     "results from function overflow current stack size")

// The function and its arguments must be on the stack and the frame must have room for the
// results: with one argument and three results it asks for two free slots. For LUA_MULTRET the
// room is not checked beforehand; adjustresults deals with it after the call.
#define checkcallargs(L, k, nargs, nresults)                                                     \
    check_t(L, true, k == NULL || !isLua(L->ci), "(k == ((void *)0) || !(!((L->ci)->callstatus & (1<<1))))", \
            "cannot use continuations inside hooks");                                            \
    api_checknelems(L, nargs+1);                                                                 \
    lapi_checklocked(L, L->status == LUA_OK, "cannot do calls on non-normal thread");            \
    checkresults(L, nargs, nresults)

LUA_API void lua_callk(lua_State* L, int nargs, int nresults, lua_KContext ctx, lua_KFunction k)
{
    lua_lock(L);
    checkcallargs(L, k, nargs, nresults);
    StkId func = L->top - (nargs + 1);
    // Without a continuation this C function could not be resumed after a yield, because its C
    // frame would be gone. The other branch therefore forbids yields for the length of the call.
    if (k != NULL && yieldable(L)) {  // may yield: keep the continuation
        L->ci->u.c.k = k;
        L->ci->u.c.ctx = ctx;
        luaD_call(L, func, nresults);
    } else {
        luaD_callnoyield(L, func, nresults);
    }
    // With LUA_MULTRET the results may reach past ci->top, which is then raised to cover them, so
    // that later index checks accept them.
    adjustresults(L, nresults);
    lua_unlock(L);
}

namespace {
// luaD_pcall hands its body a single pointer, so the slot and the result count travel in this
// record. It lives in lua_pcallk's frame, which outlasts the protected call.
struct CallS {
    StkId func;
    int nresults;
};
}  // namespace

static void callInProtection(lua_State* L, void* ud)
{
    CallS* c = (CallS*)ud;
    luaD_callnoyield(L, c->func, c->nresults);
}

LUA_API int lua_pcallk(lua_State* L, int nargs, int nresults, int errfunc, lua_KContext ctx, lua_KFunction k)
{
    CallS c;
    int status;
    ptrdiff_t func;
    lua_lock(L);
    checkcallargs(L, k, nargs, nresults);
    // Zero means no message handler and works as such because offset 0 is not a usable handler
    // slot. A real handler is kept as an offset from the stack base, since the stack may move
    // during the call.
    if (errfunc == 0) {
        func = 0;
    } else {
        StkId o = index2stack(L, errfunc, true);
        lapi_checklocked(L, ttisfunction(s2v(o)), "error handler must be a function");
        func = savestack(L, o);
    }
    c.func = L->top - (nargs + 1);
    if (l_unlikely(G(L)->stopping)) {  // no game code runs until the stop has unwound
        // The function and its arguments go without being called, and the caller sees what a
        // failed call looks like: LUA_ERRRUN and an error object in their place.
        L->top = c.func;
        luaD_pushstop(L);
        luaD_trapstop(L);
        lua_unlock(L);
        return LUA_ERRRUN;
    }
    if (k == NULL || !yieldable(L)) {
        c.nresults = nresults;
        // The called function runs one C level up and nothing follows it.
        status = luaD_pcall(L, callInProtection, &c, savestack(L, c.func), func, getCcalls(L) + 1);
        if (l_unlikely(status != LUA_OK && G(L)->stopping)) luaD_trapstop(L);
    } else {
        // A yieldable protected call: an error is recovered by the resume
        // that runs this thread, which then calls the continuation.
        CallInfo* ci = L->ci;
        ci->u.c.k = k;
        ci->u.c.ctx = ctx;
        // The recovery happens in another C function, after the stack may have moved, so it finds
        // the function's place by this offset.
        ci->u2.funcidx = cast_int(savestack(L, c.func));
        // The outer handler and the hook setting are put away in the frame, so the recovery can
        // restore them as well when the call does not return here.
        ci->u.c.old_errfunc = L->errfunc;
        L->errfunc = func;
        setoah(ci->callstatus, L->allowhook);
        ci->callstatus |= CIST_YPCALL;
        luaD_call(L, c.func, nresults);
        // Cleared as soon as the call returns; with the flag left on, a later error would be taken
        // as one caught by this frame.
        ci->callstatus &= ~CIST_YPCALL;
        L->errfunc = ci->u.c.old_errfunc;
        // An error does not return from luaD_call, so reaching this line means success.
        status = LUA_OK;
    }
    adjustresults(L, nresults);
    lua_unlock(L);
    return status;
}

LUA_API int lua_load(lua_State* L, lua_Reader reader, void* data, const char* chunkname, const char* mode)
{
    ZIO z;
    lua_lock(L);
    if (!chunkname) chunkname = "?";
    luaZ_init(L, &z, reader, data);
    int status = luaD_protectedparser(L, &z, chunkname, mode);
    if (status == LUA_OK) {
        // On success the parser leaves the new function on top; on failure there is an error
        // message, which must not be read as a closure.
        LClosure* f = clLvalue(s2v(L->top - 1));
        if (f->nupvalues >= 1) {  // the first upvalue of a main chunk is _ENV
            const TValue* gt = globalsTable(L);
            setobj(L, f->upvals[0]->v.p, gt);
            luaC_barrier(L, f->upvals[0], gt);
        }
    }
    lua_unlock(L);
    return status;
}

LUA_API int lua_dump(lua_State* L, lua_Writer writer, void* data, int strip)
{
    int status;
    lua_lock(L);
    api_checknelems(L, 1);
    TValue* o = s2v(L->top - 1);
    // The function stays on the stack. Anything but a Lua function, a C function included, gives 1
    // without calling the writer.
    if (isLfunction(o))
        status = luaU_dump(L, getproto(o), writer, data, strip);
    else
        status = 1;
    lua_unlock(L);
    return status;
}

LUA_API int lua_status(lua_State* L) { return L->status; }

// ---------------------------------------------------------------- collector

LUA_API int lua_gc(lua_State* L, int what, ...)
{
    va_list argp;
    int res = 0;
    global_State* g = G(L);
    lua_lock(L);
    if (g->gcinfin) {  // no collector request while a finalizer runs
        lua_unlock(L);
        return -1;
    }
    va_start(argp, what);
    switch (what) {
        case LUA_GCSTOP:
            g->gcrunning = 0;
            break;
        case LUA_GCRESTART:
            // Clears the debt, so the collector does not start out owing for everything that was
            // allocated while it was stopped.
            luaE_setdebt(g, 0);
            g->gcrunning = 1;
            break;
        case LUA_GCCOLLECT:
            luaC_fullgc(L, 0);
            break;
        case LUA_GCCOUNT:
            // Whole kilobytes here, and the remaining bytes under LUA_GCCOUNTB: 5000 bytes give 4
            // and 904.
            res = cast_int(gettotalbytes(g) >> 10);
            break;
        case LUA_GCCOUNTB:
            res = cast_int(gettotalbytes(g) & 0x3ff);
            break;
        case LUA_GCSTEP: {
            int data = va_arg(argp, int);
            l_mem debt = 1;  // > 0: a step of 0 runs too
            lu_byte oldrunning = g->gcrunning;
            g->gcrunning = 1;  // runs even when stopped
            if (data == 0) {
                luaE_setdebt(g, 0);  // one basic step
                luaC_step(L);
            } else {
                // The argument counts kilobytes on top of the present debt. With a debt of -3072
                // and data = 2 the sum is -1024: the allocation credit is not used up, no step
                // runs and the result is 0.
                debt = cast(l_mem, data) * 1024 + g->GCdebt;
                luaE_setdebt(g, debt);
                luaC_checkGC(L);
            }
            g->gcrunning = oldrunning;
            if (debt > 0 && g->gcstate == GCSpause) res = 1;  // the step ended a cycle
            break;
        }
        case LUA_GCSETPAUSE: {
            int data = va_arg(argp, int);
            // Read before it is overwritten, because the old setting is the result.
            res = getgcparam(g->gcpause);
            setgcparam(g->gcpause, data);
            break;
        }
        case LUA_GCSETSTEPMUL: {
            int data = va_arg(argp, int);
            res = getgcparam(g->gcstepmul);
            setgcparam(g->gcstepmul, data);
            break;
        }
        case LUA_GCISRUNNING:
            res = g->gcrunning;
            break;
        case LUA_GCGEN: {
            int minormul = va_arg(argp, int);
            int majormul = va_arg(argp, int);
            // The result is the mode in use until now, so a caller can switch back. A parameter of
            // 0 leaves that setting alone.
            res = isdecGCmodegen(g) ? LUA_GCGEN : LUA_GCINC;
            if (minormul != 0) g->genminormul = cast_byte(minormul);
            if (majormul != 0) setgcparam(g->genmajormul, majormul);
            luaC_changemode(L, KGC_GEN);
            break;
        }
        case LUA_GCINC: {
            int pause = va_arg(argp, int);
            int stepmul = va_arg(argp, int);
            int stepsize = va_arg(argp, int);
            res = isdecGCmodegen(g) ? LUA_GCGEN : LUA_GCINC;
            if (pause != 0) setgcparam(g->gcpause, pause);
            if (stepmul != 0) setgcparam(g->gcstepmul, stepmul);
            if (stepsize != 0) g->gcstepsize = cast_byte(stepsize);
            luaC_changemode(L, KGC_INC);
            break;
        }
        default:
            // An unknown option gives the same -1 as a request made during a finalizer.
            res = -1;
    }
    va_end(argp);
    lua_unlock(L);
    return res;
}

// ------------------------------------------------------------------- misc

LUA_API int lua_error(lua_State* L)
{
    lua_lock(L);  // released by the protected call that catches the error
    TValue* errobj = s2v(L->top - 1);
    api_checknelems(L, 1);
    // Short strings are interned, so comparing addresses is enough to recognise the message.
    if (ttisshrstring(errobj) && eqshrstr(tsvalue(errobj), G(L)->memerrmsg))
        luaM_error(L);  // the preallocated message: a memory error
    luaG_errormsg(L);
}

// lua_error for a C function that returns this result at once (error()):
// it may leave through the VM instead of by exception.
int luai_errorreturn(lua_State* L)
{
    lua_lock(L);
    TValue* errobj = s2v(L->top - 1);
    api_checknelems(L, 1);
    if (ttisshrstring(errobj) && eqshrstr(tsvalue(errobj), G(L)->memerrmsg))
        luaM_error(L);
    // The message handler runs first, while the frames that led to the error are still there for a
    // traceback. Both ways out below then carry the value it left.
    luaG_callerrfunc(L);
    // On the returning path the lock is released here, and the caller must pass the 0 on at once.
    // When the frames do not allow that, the error is thrown with the lock still held, as in
    // lua_error.
    if (luaD_canreturnraise(L)) {
        luaD_returnraise(L, LUA_ERRRUN);
        lua_unlock(L);
        return 0;
    }
    luaD_throw(L, LUA_ERRRUN);
}

LUA_API int lua_next(lua_State* L, int idx)
{
    lua_lock(L);
    api_checknelems(L, 1);
    Table* t = getTable(L, idx);
    // Replaces the key in its slot by the next one and writes the value just above, so a
    // successful step only has to count one more slot. A nil key starts the traversal.
    int more = luaH_next(L, t, L->top - 1);
    if (more) {
        api_incr_top(L);
    } else {
        L->top -= 1;  // no more pairs: pop the key
    }
    lua_unlock(L);
    return more;
}

LUA_API void lua_toclose(lua_State* L, int idx)
{
    lua_lock(L);
    StkId o = index2stack(L, idx, true);
    int nresults = L->ci->nresults;
    // Slots have to be marked from the bottom up, because they are closed in the reverse order
    // from the end of the list.
    lapi_checklocked(L, L->tbclist < o, "given index below or equal a marked one");
    luaF_newtbcupval(L, o);
    // The coded count still holds the number of results wanted and also tells the return path and
    // lua_settop that there are slots to close. Marking a second slot must not code it again.
    if (!hastocloseCfunc(nresults)) L->ci->nresults = cast(short, codeNresults(nresults));
    lua_unlock(L);
}

LUA_API void lua_concat(lua_State* L, int n)
{
    lua_lock(L);
    api_checknelems(L, n);
    // With n = 1 the value stays as it is; with n = 0 an empty string is pushed, so one value
    // results in each case.
    if (n > 0) {
        luaV_concat(L, n);
    } else {
        setsvalue2s(L, L->top, luaS_newlstr(L, "", 0));
        api_incr_top(L);
    }
    luaC_checkGC(L);
    lua_unlock(L);
}

LUA_API void lua_len(lua_State* L, int idx)
{
    lua_lock(L);
    TValue* t = index2value(L, idx, true);
    // Unlike lua_rawlen this honours __len, whose result need not be a number, so the length is
    // pushed and not returned.
    luaV_objlen(L, L->top, t);
    api_incr_top(L);
    lua_unlock(L);
}

LUA_API lua_Alloc lua_getallocf(lua_State* L, void** ud)
{
    lua_lock(L);
    if (ud) *ud = G(L)->ud;
    lua_Alloc f = G(L)->frealloc;
    lua_unlock(L);
    return f;
}

LUA_API void lua_setallocf(lua_State* L, lua_Alloc f, void* ud)
{
    lua_lock(L);
    // The function and its user pointer change under one lock level, so no allocation can see the
    // new one paired with the old other.
    G(L)->ud = ud;
    G(L)->frealloc = f;
    lua_unlock(L);
}

LUA_API void lua_setwarnf(lua_State* L, lua_WarnFunction f, void* ud)
{
    lua_lock(L);
    G(L)->ud_warn = ud;
    G(L)->warnf = f;
    lua_unlock(L);
}

LUA_API void lua_warning(lua_State* L, const char* msg, int tocont)
{
    lua_lock(L);
    luaE_warning(L, msg, tocont);
    lua_unlock(L);
}

LUA_API void* lua_newuserdatauv(lua_State* L, size_t size, int nuvalue)
{
    lua_lock(L);
    // The limit comes from the unsigned short in which the object keeps its number of user values.
    lapi_checklocked(L, 0 <= nuvalue && nuvalue < USHRT_MAX, "invalid value");
    Udata* u = luaS_newudata(L, size, nuvalue);
    setuvalue(L, s2v(L->top), u);
    api_incr_top(L);
    luaC_checkGC(L);
    lua_unlock(L);
    return getudatamem(u);
}

// Upvalue n of the function fi: its value slot, its name ("" for C
// closures) and the object the barrier must see; null when there is none.
static const char* auxUpvalue(TValue* fi, int n, TValue** val, GCObject** owner)
{
    switch (ttypetag(fi)) {
        case LUA_VCCL: {
            CClosure* f = clCvalue(fi);
            // The same unsigned test as in lua_setiuservalue: 0 wraps around and is refused
            // together with numbers that are too large.
            if (!(cast_uint(n) - 1u < cast_uint(f->nupvalues))) return NULL;
            *val = &f->upvalue[n - 1];
            if (owner) *owner = obj2gco(f);
            return "";
        }
        case LUA_VLCL: {
            LClosure* f = clLvalue(fi);
            Proto* p = f->p;
            if (!(cast_uint(n) - 1u < cast_uint(p->sizeupvalues))) return NULL;
            *val = f->upvals[n - 1]->v.p;
            // An upvalue of a Lua function is an object of its own that several closures may
            // share, and its value may still lie on a stack. A write is thus seen by all of them,
            // and the barrier concerns that object, not the closure.
            if (owner) *owner = obj2gco(f->upvals[n - 1]);
            TString* name = p->upvalues[n - 1].name;
            // Code without debug information has no names. The text stands in for one because a
            // null result would mean that there is no such upvalue.
            return (name == NULL) ? "(no name)" : getstr(name);
        }
        default:
            return NULL;
    }
}

LUA_API const char* lua_getupvalue(lua_State* L, int funcindex, int n)
{
    TValue* val = NULL;
    lua_lock(L);
    const char* name = auxUpvalue(index2value(L, funcindex, true), n, &val, NULL);
    if (name) {
        setobj2s(L, L->top, val);
        api_incr_top(L);
    }
    lua_unlock(L);
    return name;
}

LUA_API const char* lua_setupvalue(lua_State* L, int funcindex, int n)
{
    TValue* val = NULL;
    GCObject* owner = NULL;
    lua_lock(L);
    TValue* fi = index2value(L, funcindex, true);
    api_checknelems(L, 1);
    const char* name = auxUpvalue(fi, n, &val, &owner);
    // The new value is popped only when the upvalue exists; after a null result it is still on the
    // stack and the caller has to remove it.
    if (name) {
        L->top--;
        setobj(L, val, s2v(L->top));
        luaC_barrier(L, owner, val);
    }
    lua_unlock(L);
    return name;
}

static UpVal** getUpvalRef(lua_State* L, int fidx, int n, LClosure** pf)
{
    // Stands for an upvalue that does not exist: callers can look through the returned address and
    // find null. It is shared and constant, so nothing may be stored through it.
    static const UpVal* const nullup = NULL;
    TValue* fi = index2value(L, fidx, false);
    lapi_check(L, ttisLclosure(fi), "Lua function expected");
    LClosure* f = clLvalue(fi);
    if (pf) *pf = f;
    if (1 <= n && n <= f->p->sizeupvalues) return &f->upvals[n - 1];
    return (UpVal**)&nullup;  // no such upvalue
}

LUA_API void* lua_upvalueid(lua_State* L, int fidx, int n)
{
    TValue* fi = index2value(L, fidx, false);
    switch (ttypetag(fi)) {
        case LUA_VLCL:
            // The address of the upvalue object serves as the identity: two closures that share a
            // variable give the same one. C closures own their values, so there the slot's address
            // does.
            return *getUpvalRef(L, fidx, n, NULL);
        case LUA_VCCL: {
            CClosure* f = clCvalue(fi);
            if (1 <= n && n <= f->nupvalues) return &f->upvalue[n - 1];
            return NULL;
        }
        case LUA_VLCF:
            return NULL;  // light C functions have no upvalues
        default:
            lapi_check(L, 0, "function expected");
            return NULL;
    }
}

LUA_API void lua_upvaluejoin(lua_State* L, int fidx1, int n1, int fidx2, int n2)
{
    LClosure* f1;
    UpVal** up1 = getUpvalRef(L, fidx1, n1, &f1);
    UpVal** up2 = getUpvalRef(L, fidx2, n2, NULL);
    // Both numbers are checked before the assignment, which would otherwise write into the shared
    // null or leave the closure without an upvalue object.
    check_t(L, false, *up1 != NULL && *up2 != NULL, "(*up1 != ((void *)0) && *up2 != ((void *)0))",
            "invalid upvalue index");
    *up1 = *up2;
    // The closure may already be marked while the upvalue object it now refers to is not.
    luaC_objbarrier(L, f1, *up1);
}

// ------------------------------------------------------ additions of ours

LUA_API void lua_gettablesize(lua_State* L, int idx, int* arraysize, int* hashsize)
{
    TValue* t = index2value(L, idx, false);
    lapi_check(L, ttistable(t), "table expected");
    lua_lock(L);
    Table* h = hvalue(t);
    *arraysize = cast_int(h->alimit);  // as recorded: the length operator may have lowered it
    *hashsize = isdummy(h) ? 0 : sizenode(h);
    lua_unlock(L);
}

LUA_API int lua_getprotosizes(lua_State* L, int idx, lua_ProtoSizes* sizes)
{
    TValue* o = index2value(L, idx, false);
    lua_lock(L);
    // Only Lua functions have a prototype. For anything else the sizes are set to 0, so the caller
    // never reads them uninitialised. They count elements, not bytes.
    int found = ttisLclosure(o);
    if (found) {
        const Proto* p = clLvalue(o)->p;
        sizes->sizecode = p->sizecode;
        sizes->sizep = p->sizep;
        sizes->sizeupvalues = p->sizeupvalues;
        sizes->sizek = p->sizek;
    } else {
        sizes->sizecode = sizes->sizep = sizes->sizeupvalues = sizes->sizek = 0;
    }
    lua_unlock(L);
    return found;
}

LUA_API void lua_createtablelike(lua_State* L, int idx)
{
    TValue* t = index2value(L, idx, false);
    lapi_check(L, ttistable(t), "table expected");
    // Only the two sizes are carried over, neither the entries nor the metatable. lua_createtable
    // takes the lock itself, so none is taken here.
    Table* h = hvalue(t);
    lua_createtable(L, cast_int(h->alimit), sizenode(h));
}

LUA_API void lua_seterrfunc(lua_State* L, int idx)
{
    if (idx == 0) {
        L->errfunc = 0;
        return;
    }
    StkId o = index2stack(L, idx, false);
    lapi_check(L, ttisfunction(s2v(o)), "error handler must be a function");
    // Kept as an offset because the stack may move, in the same form as lua_pcallk stores it. The
    // handler must stay in that slot for as long as the setting is in force.
    L->errfunc = savestack(L, o);
}

// ---- collector calls for the host ----

LUA_API void lua_gcstepwhile(lua_State* L, int (*more)(void)) { luaC_stepwhile(L, more); }

LUA_API int lua_gcemergency(lua_State* L)
{
    // Never from inside a collection step: an allocation made by the
    // collector itself fails plainly.
    lua_lock(L);
    int ran = !G(L)->gcstopem;
    // The second argument marks an emergency collection, which calls no finalizers: no Lua code
    // may run in the middle of the allocation that failed. A result of 0 tells the caller that
    // nothing was collected and a retry is pointless.
    if (ran) luaC_fullgc(L, 1);
    lua_unlock(L);
    return ran;
}

LUA_API int lua_infinalizer(lua_State* L)
{
    lua_lock(L);
    int in = G(L)->gcinfin != 0;
    lua_unlock(L);
    return in;
}

LUA_API void lua_getgcinfo(lua_State* L, lua_GCInfo* info)
{
    lua_lock(L);
    global_State* g = G(L);
    // The fields are copied under a single lock level, so they belong to the same moment. The debt
    // may be negative, which means allocation credit before the next step.
    info->state = g->gcstate;
    info->instep = g->gcinstep;
    info->totalbytes = gettotalbytes(g);
    info->estimate = g->GCestimate;
    info->debt = g->GCdebt;
    lua_unlock(L);
}

LUA_API lua_WarnFunction lua_getwarnf(lua_State* L, void** ud)
{
    lua_lock(L);
    lua_WarnFunction f = G(L)->warnf;
    // Read under the same lock level as the function, so the two match; a caller that does not
    // need the pointer passes null.
    if (ud) *ud = G(L)->ud_warn;
    lua_unlock(L);
    return f;
}
