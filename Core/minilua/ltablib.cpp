// The table library: the seven functions of the language plus sizing,
// preallocation, copying and searching. Element access behaves as
// lua_geti/lua_seti, so values with the needed metamethods stand in for
// tables; the element loops take the Lua lock once instead of per element.
#include <limits.h>
#include <string.h>
#include <time.h>

#include "lauxlib.h"
#include "lualib.h"

#include "ldo.h"
#include "lgc.h"
#include "lobject.h"
#include "lstate.h"
#include "ltable.h"
#include "lvm.h"

// What a "table" argument must support.
enum { kTabR = 1, kTabW = 2, kTabL = 4, kTabRW = kTabR | kTabW };

// Deepest nesting deepcopy follows; a table containing itself reaches it.
static const int kMaxCopyDepth = 200;

static bool hasField(lua_State* L, const char* key, int n)
{
    lua_pushstring(L, key);
    return lua_rawget(L, -n) != LUA_TNIL;
}

// A non-table passes when its metatable gives every access in `what`.
static void checkTab(lua_State* L, int arg, int what)
{
    if (lua_type(L, arg) == LUA_TTABLE) return;
    int n = 1;
    if (lua_getmetatable(L, arg) && (!(what & kTabR) || hasField(L, "__index", ++n)) &&
        (!(what & kTabW) || hasField(L, "__newindex", ++n)) &&
        (!(what & kTabL) || hasField(L, "__len", ++n))) {
        lua_pop(L, n);
    } else {
        luaL_checktype(L, arg, LUA_TTABLE);
    }
}

static lua_Integer auxGetN(lua_State* L, int arg, int what)
{
    checkTab(L, arg, what | kTabL);
    return luaL_len(L, arg);
}

// ------------------------------------------- element access under the lock
// The element loops run under one level of the Lua lock (taken with
// lockElements, after the arguments are checked) and read and write as
// lua_geti and lua_seti do, metamethods included. An error raised inside
// leaves just that level held, as an API entry's error would, and the
// protected call that catches it releases it. A waiting thread is let in
// between elements, as between two API calls. idx is a positive stack index.

static void lockElements(lua_State* L) { lua_lock(L); }
static void unlockElements(lua_State* L) { lua_unlock(L); }

// Raises a library error from inside the locked section (luaL_error takes
// a level of its own, so ours goes first).
static void lockedError(lua_State* L, const char* message)
{
    unlockElements(L);
    luaL_error(L, "%s", message);
}

// Pushes t[n], t being the value at stack index idx.
static void lockedGeti(lua_State* L, int idx, lua_Integer n)
{
    TValue* t = s2v(L->ci->func + idx);
    const TValue* slot;
    if (luaV_fastgeti(L, t, n, slot)) {
        setobj2s(L, L->top, slot);
    } else {
        TValue key;
        setivalue(&key, n);
        luaV_finishget(L, t, &key, L->top, slot);
    }
    L->top++;
}

// t[n] = the value on top, which is popped.
static void lockedSeti(lua_State* L, int idx, lua_Integer n)
{
    TValue* t = s2v(L->ci->func + idx);
    const TValue* slot;
    if (luaV_fastgeti(L, t, n, slot)) {
        luaV_finishfastset(L, t, slot, s2v(L->top - 1));
    } else {
        TValue key;
        setivalue(&key, n);
        luaV_finishset(L, t, &key, s2v(L->top - 1), slot);
    }
    L->top--;
}

// t[to] = t[from] (source at stack index src, destination at dst).
// The hand-off between elements, and the look at a host's stop request
// that comes with the hand-off the host asks for then.
static inline void lockedHandOff(lua_State* L)
{
    if (l_unlikely(lua_lockwaiters.load(std::memory_order_relaxed) != 0)) {
        if (luai_host.handoff) luai_host.handoff();
        if (lua_stoprequested.load(std::memory_order_relaxed)) luaD_checkstop(L);
    }
}

static void lockedCopy(lua_State* L, int src, lua_Integer from, int dst, lua_Integer to)
{
    lockedHandOff(L);
    lockedGeti(L, src, from);
    lockedSeti(L, dst, to);
}

static int tinsert(lua_State* L)
{
    lua_Integer pos;
    lua_Integer e = auxGetN(L, 1, kTabRW);
    e = luaL_intop(+, e, 1);  // first empty slot
    switch (lua_gettop(L)) {
        case 2:
            pos = e;
            break;
        case 3: {
            pos = luaL_checkinteger(L, 2);
            // 1 <= pos <= e, tested in one unsigned comparison
            luaL_argcheck(L, (lua_Unsigned)pos - 1u < (lua_Unsigned)e, 2, "position out of bounds");
            lockElements(L);
            for (lua_Integer i = e; i > pos; i--) lockedCopy(L, 1, i - 1, 1, i);
            unlockElements(L);
            break;
        }
        default:
            return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    lua_seti(L, 1, pos);
    return 0;
}

static int tremove(lua_State* L)
{
    lua_Integer size = auxGetN(L, 1, kTabRW);
    lua_Integer pos = luaL_optinteger(L, 2, size);
    if (pos != size)
        luaL_argcheck(L, (lua_Unsigned)pos - 1u <= (lua_Unsigned)size, 2, "position out of bounds");
    lua_geti(L, 1, pos);
    lockElements(L);
    for (; pos < size; pos++) lockedCopy(L, 1, pos + 1, 1, pos);
    unlockElements(L);
    lua_pushnil(L);
    lua_seti(L, 1, pos);
    return 1;
}

static int tmove(lua_State* L)
{
    lua_Integer f = luaL_checkinteger(L, 2);
    lua_Integer e = luaL_checkinteger(L, 3);
    lua_Integer t = luaL_checkinteger(L, 4);
    int tt = !lua_isnoneornil(L, 5) ? 5 : 1;  // destination
    checkTab(L, 1, kTabR);
    checkTab(L, tt, kTabW);
    if (e >= f) {
        luaL_argcheck(L, f > 0 || e < LUA_MAXINTEGER + f, 3, "too many elements to move");
        lua_Integer n = e - f + 1;
        luaL_argcheck(L, t <= LUA_MAXINTEGER - n + 1, 4, "destination wrap around");
        bool upwards = t > e || t <= f || (tt != 1 && !lua_compare(L, 1, tt, LUA_OPEQ));
        lockElements(L);
        if (upwards) {
            for (lua_Integer i = 0; i < n; i++) lockedCopy(L, 1, f + i, tt, t + i);
        } else {  // overlapping, destination above the start: copy downwards
            for (lua_Integer i = n - 1; i >= 0; i--) lockedCopy(L, 1, f + i, tt, t + i);
        }
        unlockElements(L);
    }
    lua_pushvalue(L, tt);
    return 1;
}

static void addField(lua_State* L, luaL_Buffer* b, lua_Integer i)
{
    lua_geti(L, 1, i);
    if (!lua_isstring(L, -1))
        luaL_error(L, "invalid value (%s) at index %I in table for 'concat'", luaL_typename(L, -1),
                   (LUAI_UACINT)i);
    luaL_addvalue(b);
}

static int tconcat(lua_State* L)
{
    luaL_Buffer b;
    lua_Integer last = auxGetN(L, 1, kTabR);
    size_t lsep;
    const char* sep = luaL_optlstring(L, 2, "", &lsep);
    lua_Integer i = luaL_optinteger(L, 3, 1);
    last = luaL_optinteger(L, 4, last);
    luaL_buffinit(L, &b);
    for (; i < last; i++) {
        addField(L, &b, i);
        luaL_addlstring(&b, sep, lsep);
        if ((i & 0xfff) == 0) lua_checkstop(L);
    }
    if (i == last) addField(L, &b, i);
    luaL_pushresult(&b);
    return 1;
}

static int tpack(lua_State* L)
{
    int n = lua_gettop(L);
    lua_createtable(L, n, 1);
    lua_insert(L, 1);
    for (int i = n; i >= 1; i--) lua_seti(L, 1, i);
    lua_pushinteger(L, n);
    lua_setfield(L, 1, "n");
    return 1;
}

static int tunpack(lua_State* L)
{
    lua_Integer i = luaL_optinteger(L, 2, 1);
    lua_Integer e = luaL_opt(L, luaL_checkinteger, 3, luaL_len(L, 1));
    if (i > e) return 0;
    lua_Unsigned n = (lua_Unsigned)e - (lua_Unsigned)i;  // elements minus one
    if (n >= (unsigned int)INT_MAX || !lua_checkstack(L, (int)(++n)))
        return luaL_error(L, "too many results to unpack");
    for (; i < e; i++) lua_geti(L, 1, i);
    lua_geti(L, 1, e);
    return (int)n;
}

// ------------------------------------------------------------------ sort

typedef unsigned int SortIdx;

// Pivot randomisation for ranges that partitioned badly: mixes the
// processor clock and the calendar time.
static unsigned int randomizePivot(void)
{
    uint64_t c = (uint64_t)clock();
    uint64_t t = (uint64_t)time(NULL);
    return (unsigned int)(c >> 32) + (unsigned int)c + (unsigned int)(t >> 32) + (unsigned int)t;
}

static const SortIdx kRandomLimit = 100u;

// The sort runs entirely under one level of the lock (see above).
static void set2(lua_State* L, SortIdx i, SortIdx j)
{
    lockedSeti(L, 1, i);
    lockedSeti(L, 1, j);
}

static void sortGeti(lua_State* L, SortIdx i) { lockedGeti(L, 1, i); }

// a < b for the values at negative stack indices a and b: the comparator at
// index 2 (called as lua_call would), or lua_compare's less-than when nil.
static bool sortLess(lua_State* L, int a, int b)
{
    lockedHandOff(L);
    StkId top = L->top;
    const TValue* comp = s2v(L->ci->func + 2);
    if (ttisnil(comp)) return luaV_lessthan(L, s2v(top + a), s2v(top + b));
    setobj2s(L, top, comp);
    setobjs2s(L, top + 1, top + a);
    setobjs2s(L, top + 2, top + b);
    L->top = top + 3;
    luaD_callnoyield(L, top, 1);
    bool res = !l_isfalse(s2v(L->top - 1));
    L->top--;
    return res;
}

static void sortPop(lua_State* L, int n) { L->top -= n; }

// With the pivot P on top and at a[up - 1], partitions lo..up so that
// a[lo..i-1] <= P <= a[i+1..up]; returns i, where P ends.
static SortIdx partition(lua_State* L, SortIdx lo, SortIdx up)
{
    SortIdx i = lo;
    SortIdx j = up - 1;
    for (;;) {
        while (sortGeti(L, ++i), sortLess(L, -1, -2)) {
            if (i == up - 1) lockedError(L, "invalid order function for sorting");
            sortPop(L, 1);
        }
        while (sortGeti(L, --j), sortLess(L, -3, -1)) {
            if (j < i) lockedError(L, "invalid order function for sorting");
            sortPop(L, 1);
        }
        // stack: P, a[i], a[j]
        if (j < i) {
            sortPop(L, 1);
            set2(L, up - 1, i);
            return i;
        }
        set2(L, i, j);
    }
}

static SortIdx choosePivot(SortIdx lo, SortIdx up, unsigned int rnd)
{
    SortIdx r4 = (up - lo) / 4;
    return rnd % (r4 * 2) + (lo + r4);
}

static void auxSort(lua_State* L, SortIdx lo, SortIdx up, unsigned int rnd)
{
    while (lo < up) {  // the larger part loops, the smaller recurses
        sortGeti(L, lo);
        sortGeti(L, up);
        if (sortLess(L, -1, -2))
            set2(L, lo, up);
        else
            sortPop(L, 2);
        if (up - lo == 1) break;
        SortIdx p = (up - lo < kRandomLimit || rnd == 0) ? (lo + up) / 2 : choosePivot(lo, up, rnd);
        sortGeti(L, p);
        sortGeti(L, lo);
        if (sortLess(L, -2, -1)) {
            set2(L, p, lo);
        } else {
            sortPop(L, 1);
            sortGeti(L, up);
            if (sortLess(L, -1, -2))
                set2(L, p, up);
            else
                sortPop(L, 2);
        }
        if (up - lo == 2) break;
        sortGeti(L, p);  // the pivot
        setobjs2s(L, L->top, L->top - 1);
        L->top++;
        sortGeti(L, up - 1);
        set2(L, p, up - 1);  // a[p] = a[up - 1], a[up - 1] = P; P stays on top
        p = partition(L, lo, up);
        SortIdx n;
        if (p - lo < up - p) {
            auxSort(L, lo, p - 1, rnd);
            n = p - lo;
            lo = p + 1;
        } else {
            auxSort(L, p + 1, up, rnd);
            n = up - p;
            up = p - 1;
        }
        if ((up - lo) / 128 > n) rnd = randomizePivot();  // badly unbalanced
    }
}

static int tsort(lua_State* L)
{
    lua_Integer n = auxGetN(L, 1, kTabRW);
    if (n > 1) {
        luaL_argcheck(L, n < INT_MAX, 1, "array too big");
        if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
        lua_settop(L, 2);
        lockElements(L);
        auxSort(L, 1, (SortIdx)n, 0);
        unlockElements(L);
    }
    return 0;
}

// ---------------------------------------------------- sizing and copying

static int tgetsize(lua_State* L)
{
    int arraySize = 0, hashSize = 0;
    lua_gettablesize(L, 1, &arraySize, &hashSize);
    lua_pushinteger(L, arraySize);
    lua_pushinteger(L, hashSize);
    return 2;
}

static int tcreate(lua_State* L)
{
    lua_Integer narray = lua_tointegerx(L, 1, NULL);
    lua_Integer nhash = lua_tointegerx(L, 2, NULL);
    // A negative count would ask for about 2^32 slots: refuse it up front.
    if (narray < 0 || nhash < 0) return luaL_error(L, "table overflow");
    lua_createtable(L, (int)narray, (int)nhash);
    return 1;
}

static int tshallowcopy(lua_State* L)
{
    lua_settop(L, 2);
    if (!lua_istable(L, 2)) {
        lua_createtablelike(L, 1);
        lua_replace(L, 2);
    }
    lua_pushnil(L);
    while (lua_next(L, 1)) {
        lua_pushvalue(L, -2);
        lua_insert(L, -2);  // key, key, value
        lua_settable(L, 2);
    }
    return 1;
}

// Pushes a copy of the table at `src`; table values are copied again, keys
// and other values are shared.
static void deepCopy(lua_State* L, int src, int depth)
{
    if (depth > kMaxCopyDepth)
        luaL_error(L, "table.deepcopy: tables nested more than %d levels deep (does a table contain itself?)",
                   kMaxCopyDepth);
    luaL_checkstack(L, 6, "table too deep to copy");  // copy, key, value, key, value
    lua_createtablelike(L, src);
    int copy = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, src)) {
        lua_pushvalue(L, -2);  // key, value, key
        if (lua_istable(L, -2))
            deepCopy(L, lua_gettop(L) - 1, depth + 1);
        else
            lua_pushvalue(L, -2);
        lua_settable(L, copy);  // key, value
        lua_pop(L, 1);
    }
}

static int tdeepcopy(lua_State* L)
{
    if (!lua_istable(L, 1))
        return luaL_error(L, "The argument passed to table.deepcopy() must be a table (argument passed was a %s)",
                          luaL_typename(L, 1));
    lua_settop(L, 1);
    deepCopy(L, 1, 1);
    return 1;
}

static int tindexOfElement(lua_State* L)
{
    if (lua_gettop(L) < 2 || !lua_istable(L, 1)) {
        lua_pushnil(L);
        return 1;
    }
    int vt = lua_type(L, 2);
    if (vt != LUA_TSTRING && vt != LUA_TNUMBER && vt != LUA_TTABLE && vt != LUA_TUSERDATA)
        return luaL_error(L, "indexOfElement can not check for elements of type %s", lua_typename(L, vt));
    for (lua_Integer i = 1;; i++) {
        int t = lua_rawgeti(L, 1, i);
        if (t == LUA_TNIL) break;
        bool match = false;
        if (t == vt) {
            switch (vt) {
                case LUA_TSTRING:
                    match = strcmp(lua_tostring(L, -1), lua_tostring(L, 2)) == 0;
                    break;
                case LUA_TNUMBER:
                    match = (float)lua_tonumber(L, -1) == (float)lua_tonumber(L, 2);
                    break;
                default:
                    match = lua_rawequal(L, -1, 2);
                    break;
            }
        }
        lua_pop(L, 1);
        if (match) {
            lua_pushinteger(L, i);
            return 1;
        }
    }
    lua_pushnil(L);
    return 1;
}

static const luaL_Reg kTableFuncs[] = {
    {"concat", tconcat, 0},
    {"insert", tinsert, 0},
    {"pack", tpack, 0},
    {"unpack", tunpack, 0},
    {"remove", tremove, 0},
    {"move", tmove, 0},
    {"sort", tsort, 0},
    {"getsize", tgetsize, 0},
    {"create", tcreate, 0},
    {"shallowcopy", tshallowcopy, 0},
    {"deepcopy", tdeepcopy, 0},
    {"indexOfElement", tindexOfElement, 0},
    {NULL, NULL, 0},
};

LUAMOD_API int luaopen_table(lua_State* L)
{
    luaL_newlib(L, kTableFuncs);
    return 1;
}
