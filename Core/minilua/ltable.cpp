// Tables: array part for keys 1..n, hash part with chained scatter and
// Brent's variation (a colliding key that is not in its main position is
// moved out of the way). The hash part is rebuilt only when it has no free
// node; the rehash then chooses the array size that keeps more than half of
// its slots in use.
#include <math.h>
#include <string.h>

#include "ltable.h"

#include "ldebug.h"
#include "ldo.h"
#include "lgc.h"
#include "lmem.h"
#include "lobject.h"
#include "lstate.h"
#include "lstring.h"

#define MAXABITS 31
#define MAXASIZE (1u << MAXABITS)
#define MAXHBITS 30

#define ispow2(x) (((x) & ((x) - 1)) == 0)

// The shared node of tables without a hash part.
static const Node dummynode_ = {{{NULL}, LUA_VEMPTY, LUA_VNIL, 0, {NULL}}};
#define dummynode (cast(Node*, &dummynode_))

static const TValue absentkey = {ABSTKEYCONSTANT};

// alimit equals the real array size: bit 7 clear, or alimit a power of 2.
#define limitequalsasize(t) (isrealasize(t) || ispow2((t)->alimit))
// The real array size is a power of 2.
#define ispow2realasize(t) (!isrealasize(t) || ispow2((t)->alimit))

unsigned int luaH_realasize(const Table* t)
{
    if (limitequalsasize(t))
        return t->alimit;
    return 1u << luaO_ceillog2(t->alimit);  // smallest power of 2 not below alimit
}

// Makes alimit the real size again (clears the hint).
static unsigned int setlimittosize(Table* t)
{
    t->alimit = luaH_realasize(t);
    setrealasize(t);
    return t->alimit;
}

static inline Node* hashpow2(const Table* t, unsigned int n)
{
    return gnode(t, lmod(n, sizenode(t)));
}

// Keys whose hash is an address or a float hash use modulo an odd number.
static inline Node* hashmod(const Table* t, unsigned int n)
{
    return gnode(t, (n % ((sizenode(t) - 1) | 1)));
}

static unsigned int l_hashfloat(lua_Number n)
{
    int e;
    n = frexpf(n, &e) * -cast_num(INT_MIN);  // mantissa times 2^31
    if (!(n >= cast_num(INT_MIN) && n < -cast_num(INT_MIN)))
        return 0;  // infinity or NaN
    unsigned int u = cast_uint(cast(lua_Integer, n)) + cast_uint(e);
    return (u <= cast_uint(INT_MAX)) ? u : ~u;
}

static Node* mainpositionfromtag(const Table* t, int tt, const Value* kv)
{
    switch (tt) {
    case LUA_VNUMINT: return hashpow2(t, l_castS2U(kv->i));
    case LUA_VNUMFLT: return hashmod(t, l_hashfloat(kv->n));
    case ctb(LUA_VSHRSTR): return hashpow2(t, gco2ts(kv->gc)->hash);
    case ctb(LUA_VLNGSTR): return hashpow2(t, luaS_hashlongstr(gco2ts(kv->gc)));
    case LUA_VFALSE: return gnode(t, 0);
    case LUA_VTRUE: return hashpow2(t, 1);
    case LUA_VLIGHTUSERDATA: return hashmod(t, point2uint(kv->p));
    case LUA_VLCF: return hashmod(t, point2uint(reinterpret_cast<void*>(kv->f)));
    default: return hashmod(t, point2uint(kv->gc));
    }
}

static inline Node* mainpositionTV(const Table* t, const TValue* key)
{
    return mainpositionfromtag(t, rawtt(key), &val_(key));
}

static inline Node* mainpositionfromnode(const Table* t, Node* nd)
{
    return mainpositionfromtag(t, keytt(nd), &keyval(nd));
}

// Key equality inside a chain. With deadok, a dead key matches the
// collectable object it used to hold (by identity), for 'next'.
static int equalkey(const TValue* k1, const Node* n2, int deadok)
{
    if (rawtt(k1) != keytt(n2)) {
        if (deadok && keyisdead(n2) && iscollectable(k1))
            return gcvalue(k1) == gcvalueraw(keyval(n2));
        return 0;
    }
    switch (keytt(n2)) {
    case LUA_VNIL: case LUA_VFALSE: case LUA_VTRUE: return 1;
    case LUA_VNUMINT: return ivalue(k1) == keyival(n2);
    case LUA_VNUMFLT: return luai_numeq(fltvalue(k1), fltvalueraw(keyval(n2)));
    case LUA_VLIGHTUSERDATA: return pvalue(k1) == pvalueraw(keyval(n2));
    case LUA_VLCF: return fvalue(k1) == fvalueraw(keyval(n2));
    case ctb(LUA_VLNGSTR): return luaS_eqlngstr(tsvalue(k1), keystrval(n2));
    default: return gcvalue(k1) == gcvalueraw(keyval(n2));
    }
}

// A float with an exact integer value, as that integer.
static int flttoint(lua_Number n, lua_Integer* p)
{
    lua_Number f = l_floor(n);
    if (n != f)
        return 0;
    return lua_numbertointeger(f, p);
}

static const TValue* getgeneric(Table* t, const TValue* key, int deadok)
{
    Node* n = mainpositionTV(t, key);
    for (;;) {
        if (equalkey(key, n, deadok))
            return gval(n);
        int nx = gnext(n);
        if (nx == 0)
            return &absentkey;
        n += nx;
    }
}

// Index of an integer key in the array part, or 0 when it is not there.
static inline unsigned int arrayindex(lua_Integer k)
{
    if (l_castS2U(k) - 1u < MAXASIZE)
        return cast_uint(k);
    return 0;
}

// Traversal position of a key: 0 for nil, i for array slot i, else
// node index + 1 + array size.
static unsigned int findindex(lua_State* L, Table* t, TValue* key, unsigned int asize)
{
    if (ttisnil(key))
        return 0;
    if (ttisfloat(key)) {
        lua_Integer k;
        if (flttoint(fltvalue(key), &k))
            setivalue(key, k);
    }
    unsigned int i = ttisinteger(key) ? arrayindex(ivalue(key)) : 0;
    if (i - 1u < asize)
        return i;
    const TValue* n = getgeneric(t, key, 1);
    if (l_unlikely(isabstkey(n)))
        luaG_runerror(L, "invalid key to 'next'");
    i = cast_uint(nodefromval(n) - gnode(t, 0));
    return (i + 1) + asize;
}

int luaH_next(lua_State* L, Table* t, StkId key)
{
    unsigned int asize = luaH_realasize(t);
    unsigned int i = findindex(L, t, s2v(key), asize);
    for (; i < asize; i++) {
        if (!isempty(&t->array[i])) {
            setivalue(s2v(key), i + 1);
            setobj2s(L, key + 1, &t->array[i]);
            return 1;
        }
    }
    for (i -= asize; cast_int(i) < sizenode(t); i++) {
        if (!isempty(gval(gnode(t, i)))) {
            Node* n = gnode(t, i);
            getnodekey(L, s2v(key), n);
            setobj2s(L, key + 1, gval(n));
            return 1;
        }
    }
    return 0;
}

static void freehash(lua_State* L, Table* t)
{
    if (!isdummy(t))
        luaM_freearray(L, t->node, cast_sizet(sizenode(t)));
}

// Rehash: count integer keys by slices (slice i holds (2^(i-1), 2^i]).

// Chooses the array size: the largest power of 2 n such that more than
// n/2 of the slots 1..n would be used. *pna: in, the integer keys; out, those
// that go to the array part.
static unsigned int computesizes(unsigned int nums[], unsigned int* pna)
{
    unsigned int a = 0, na = 0, optimal = 0;
    unsigned int twotoi = 1;
    for (int i = 0; i <= MAXABITS && *pna > twotoi / 2; i++, twotoi *= 2) {
        a += nums[i];
        if (a > twotoi / 2) {
            optimal = twotoi;
            na = a;
        }
        if (twotoi == MAXASIZE)
            break;
    }
    *pna = na;
    return optimal;
}

static int countint(lua_Integer key, unsigned int* nums)
{
    unsigned int k = arrayindex(key);
    if (k != 0) {
        nums[luaO_ceillog2(k)]++;
        return 1;
    }
    return 0;
}

static unsigned int numusearray(const Table* t, unsigned int* nums)
{
    unsigned int ause = 0;
    unsigned int i = 1;  // traverses all array keys
    unsigned int asize = limitequalsasize(t) ? t->alimit : luaH_realasize(t);
    unsigned int ttlg = 1;
    for (int lg = 0; lg <= MAXABITS; lg++, ttlg *= 2) {
        unsigned int lc = 0;
        unsigned int lim = ttlg;
        if (lim > asize) {
            lim = asize;
            if (i > lim)
                break;
        }
        for (; i <= lim; i++) {
            if (!isempty(&t->array[i - 1]))
                lc++;
        }
        nums[lg] += lc;
        ause += lc;
        if (ttlg == MAXASIZE)
            break;
    }
    return ause;
}

static int numusehash(const Table* t, unsigned int* nums, unsigned int* pna)
{
    int totaluse = 0;
    int ause = 0;
    int i = sizenode(t);
    while (i--) {
        Node* n = &t->node[i];
        if (!isempty(gval(n))) {
            if (keyisinteger(n))
                ause += countint(keyival(n), nums);
            totaluse++;
        }
    }
    *pna += ause;
    return totaluse;
}

static void setnodevector(lua_State* L, Table* t, unsigned int size)
{
    if (size == 0) {
        t->node = dummynode;
        t->lsizenode = 0;
        t->lastfree = NULL;
    } else {
        int lsize = luaO_ceillog2(size);
        if (lsize > MAXHBITS || ((size_t)1 << lsize) > MAX_SIZET / sizeof(Node))
            luaG_runerror(L, "table overflow");
        size = twoto(lsize);
        t->node = luaM_newvector(L, size, Node);
        for (unsigned int i = 0; i < size; i++) {
            Node* n = gnode(t, i);
            gnext(n) = 0;
            setnilkey(n);
            setempty(gval(n));
        }
        t->lsizenode = cast_byte(lsize);
        t->lastfree = gnode(t, size);  // all positions are free
    }
}

// Inserts every entry of ot's hash part into t.
static void reinsert(lua_State* L, Table* ot, Table* t)
{
    int size = sizenode(ot);
    for (int j = 0; j < size; j++) {
        Node* old = gnode(ot, j);
        if (!isempty(gval(old))) {
            TValue k;
            getnodekey(L, &k, old);
            luaH_set(L, t, &k, gval(old));
        }
    }
}

static void exchangehashpart(Table* t1, Table* t2)
{
    lu_byte lsizenode = t1->lsizenode;
    Node* node = t1->node;
    Node* lastfree = t1->lastfree;
    t1->lsizenode = t2->lsizenode;
    t1->node = t2->node;
    t1->lastfree = t2->lastfree;
    t2->lsizenode = lsizenode;
    t2->node = node;
    t2->lastfree = lastfree;
}

void luaH_resize(lua_State* L, Table* t, unsigned int newasize, unsigned int nhsize)
{
    Table newt;  // holds the new hash part
    unsigned int oldasize = setlimittosize(t);
    setnodevector(L, &newt, nhsize);
    if (newasize < oldasize) {  // the vanishing slice goes to the new hash part
        t->alimit = newasize;
        exchangehashpart(t, &newt);
        for (unsigned int i = newasize; i < oldasize; i++) {
            if (!isempty(&t->array[i]))
                luaH_setint(L, t, i + 1, &t->array[i]);
        }
        t->alimit = oldasize;
        exchangehashpart(t, &newt);
    }
    TValue* newarray = luaM_reallocvector(L, t->array, oldasize, newasize, TValue);
    if (l_unlikely(newarray == NULL && newasize > 0)) {
        freehash(L, &newt);  // the table keeps its old parts
        luaM_error(L);
    }
    exchangehashpart(t, &newt);  // t gets the new hash part, newt the old one
    t->array = newarray;
    t->alimit = newasize;
    for (unsigned int i = oldasize; i < newasize; i++)
        setempty(&t->array[i]);
    reinsert(L, &newt, t);
    freehash(L, &newt);
}

void luaH_resizearray(lua_State* L, Table* t, unsigned int nasize)
{
    int nsize = allocsizenode(t);
    luaH_resize(L, t, nasize, nsize);
}

static void rehash(lua_State* L, Table* t, const TValue* ek)
{
    unsigned int nums[MAXABITS + 1];
    for (int i = 0; i <= MAXABITS; i++)
        nums[i] = 0;
    setlimittosize(t);
    unsigned int na = numusearray(t, nums);  // integer keys in the array part
    unsigned int totaluse = na;
    totaluse += numusehash(t, nums, &na);
    if (ttisinteger(ek))
        na += countint(ivalue(ek), nums);
    totaluse++;
    unsigned int asize = computesizes(nums, &na);
    luaH_resize(L, t, asize, totaluse - na);
}

Table* luaH_new(lua_State* L)
{
    GCObject* o = luaC_newobj(L, LUA_VTABLE, sizeof(Table));
    Table* t = gco2t(o);
    t->metatable = NULL;
    t->flags = cast_byte(maskflags);
    t->array = NULL;
    t->alimit = 0;
    setnodevector(L, t, 0);
    return t;
}

void luaH_free(lua_State* L, Table* t)
{
    freehash(L, t);
    luaM_freearray(L, t->array, luaH_realasize(t));
    luaM_free(L, t);
}

static Node* getfreepos(Table* t)
{
    if (!isdummy(t)) {
        while (t->lastfree > t->node) {
            t->lastfree--;
            if (keyisnil(t->lastfree))
                return t->lastfree;
        }
    }
    return NULL;
}

void luaH_newkey(lua_State* L, Table* t, const TValue* key, TValue* value)
{
    TValue aux;
    if (l_unlikely(ttisnil(key)))
        luaG_runerror(L, "table index is nil");
    if (ttisfloat(key)) {
        lua_Number f = fltvalue(key);
        lua_Integer k;
        if (flttoint(f, &k)) {
            setivalue(&aux, k);
            key = &aux;
        } else if (l_unlikely(luai_numisnan(f))) {
            luaG_runerror(L, "table index is NaN");
        }
    }
    if (ttisnil(value))
        return;  // storing nil never creates a key
    Node* mp = mainpositionTV(t, key);
    if (!isempty(gval(mp)) || isdummy(t)) {
        Node* f = getfreepos(t);
        if (f == NULL) {
            rehash(L, t, key);
            luaH_set(L, t, key, value);
            return;
        }
        lua_assert(!isdummy(t));
        Node* othern = mainpositionfromnode(t, mp);
        if (othern != mp) {
            // The occupant is out of its main position: move it to the free
            // node and take its place.
            while (othern + gnext(othern) != mp)
                othern += gnext(othern);
            gnext(othern) = cast_int(f - othern);
            *f = *mp;
            if (gnext(mp) != 0) {
                gnext(f) += cast_int(mp - f);
                gnext(mp) = 0;
            }
            setempty(gval(mp));
        } else {
            // The occupant is in its main position: the new key goes to f.
            if (gnext(mp) != 0)
                gnext(f) = cast_int((mp + gnext(mp)) - f);
            else
                lua_assert(gnext(f) == 0);
            gnext(mp) = cast_int(f - mp);
            mp = f;
        }
    }
    setnodekey(L, mp, key);
    luaC_barrierback(L, obj2gco(t), key);
    lua_assert(isempty(gval(mp)));
    setobj2t(L, gval(mp), value);
}

// Integer lookup: array part, with alimit raised as a hint when the key lies
// in the real array beyond it; else the hash chain.
const TValue* luaH_getint(Table* t, lua_Integer key)
{
    lua_Unsigned alimit = t->alimit;
    if (l_castS2U(key) - 1u < alimit)
        return &t->array[key - 1];
    if (!isrealasize(t) && l_castS2U(key) - 1u < luaH_realasize(t)) {
        t->alimit = cast_uint(key);
        return &t->array[key - 1];
    }
    Node* n = hashpow2(t, l_castS2U(key));
    for (;;) {
        if (keyisinteger(n) && keyival(n) == key)
            return gval(n);
        int nx = gnext(n);
        if (nx == 0)
            break;
        n += nx;
    }
    return &absentkey;
}

const TValue* luaH_getshortstr(Table* t, TString* key)
{
    Node* n = hashpow2(t, key->hash);
    lua_assert(key->tt == LUA_VSHRSTR);
    for (;;) {
        if (keyisshrstr(n) && eqshrstr(keystrval(n), key))
            return gval(n);
        int nx = gnext(n);
        if (nx == 0)
            return &absentkey;
        n += nx;
    }
}

const TValue* luaH_getstr(Table* t, TString* key)
{
    if (key->tt == LUA_VSHRSTR)
        return luaH_getshortstr(t, key);
    TValue ko;
    setsvalue(cast(lua_State*, NULL), &ko, key);
    return getgeneric(t, &ko, 0);
}

const TValue* luaH_get(Table* t, const TValue* key)
{
    switch (ttypetag(key)) {
    case LUA_VSHRSTR: return luaH_getshortstr(t, tsvalue(key));
    case LUA_VNUMINT: return luaH_getint(t, ivalue(key));
    case LUA_VNIL: return &absentkey;
    case LUA_VNUMFLT: {
        lua_Integer k;
        if (flttoint(fltvalue(key), &k))
            return luaH_getint(t, k);
        return getgeneric(t, key, 0);
    }
    default: return getgeneric(t, key, 0);
    }
}

void luaH_finishset(lua_State* L, Table* t, const TValue* key, const TValue* slot, TValue* value)
{
    if (isabstkey(slot))
        luaH_newkey(L, t, key, value);
    else
        setobj2t(L, cast(TValue*, slot), value);
}

void luaH_set(lua_State* L, Table* t, const TValue* key, TValue* value)
{
    const TValue* slot = luaH_get(t, key);
    luaH_finishset(L, t, key, slot, value);
}

void luaH_setint(lua_State* L, Table* t, lua_Integer key, TValue* value)
{
    const TValue* p = luaH_getint(t, key);
    if (isabstkey(p)) {
        TValue k;
        setivalue(&k, key);
        luaH_newkey(L, t, &k, value);
    } else {
        setobj2t(L, cast(TValue*, p), value);
    }
}

// Border search in the hash part, starting from j (present or 0).
static lua_Unsigned hash_search(Table* t, lua_Unsigned j)
{
    lua_Unsigned i;
    if (j == 0)
        j++;
    do {
        i = j;  // i is present
        if (j <= l_castS2U(LUA_MAXINTEGER) / 2) {
            j *= 2;
        } else {
            j = LUA_MAXINTEGER;
            if (isempty(luaH_getint(t, j)))
                break;
            return j;
        }
    } while (!isempty(luaH_getint(t, j)));
    // i present, j absent
    while (j - i > 1u) {
        lua_Unsigned m = (i + j) / 2;
        if (isempty(luaH_getint(t, m)))
            j = m;
        else
            i = m;
    }
    return i;
}

// Border in array[i..j): array[i-1] present (or i == 0), array[j-1] empty.
static unsigned int binsearch(const TValue* array, unsigned int i, unsigned int j)
{
    while (j - i > 1u) {
        unsigned int m = (i + j) / 2;
        if (isempty(&array[m - 1]))
            j = m;
        else
            i = m;
    }
    return i;
}

lua_Unsigned luaH_getn(Table* t)
{
    unsigned int limit = t->alimit;
    if (limit > 0 && isempty(&t->array[limit - 1])) {  // a border below limit
        if (limit >= 2 && !isempty(&t->array[limit - 2])) {
            if (ispow2realasize(t) && !ispow2(limit - 1)) {
                t->alimit = limit - 1;
                setnorealasize(t);
            }
            return limit - 1;
        }
        unsigned int border = binsearch(t->array, 0, limit);
        if (ispow2realasize(t) && border > luaH_realasize(t) / 2) {
            t->alimit = border;
            setnorealasize(t);
        }
        return border;
    }
    // limit is 0 or array[limit - 1] is present
    if (!limitequalsasize(t)) {
        if (isempty(&t->array[limit]))  // limit + 1 is absent
            return limit;
        limit = luaH_realasize(t);
        if (isempty(&t->array[limit - 1])) {
            unsigned int border = binsearch(t->array, t->alimit, limit);
            t->alimit = border;
            setnorealasize(t);
            return border;
        }
        t->alimit = limit;  // the whole array is in use
        setrealasize(t);
    }
    lua_assert(limit == luaH_realasize(t) && (limit == 0 || !isempty(&t->array[limit - 1])));
    if (isdummy(t) || isempty(luaH_getint(t, cast(lua_Integer, limit + 1))))
        return limit;
    return hash_search(t, limit);
}
