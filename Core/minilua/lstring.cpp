// The string table (interned short strings), long strings, the API string
// cache and userdata creation. Short strings exist once per content, so
// they compare by identity; long strings hash on first use.
#include <string.h>

#include "lstring.h"

#include "ldebug.h"
#include "ldo.h"
#include "lmem.h"
#include "lobject.h"
#include "lstate.h"

// Largest string table (the bucket count stays an int power of 2).
#define MAXSTRTB cast_int(luaM_limitN(MAX_INT, TString*))

// Two long strings can hold the same text in separate objects, so identity is only a shortcut. The
// lengths are compared before the bytes, which keeps memcmp inside both strings; no hash is needed
// or computed.
int luaS_eqlngstr(TString* a, TString* b)
{
    size_t len = a->u.lnglen;
    lua_assert(a->tt == LUA_VLNGSTR && b->tt == LUA_VLNGSTR);
    return (a == b) || ((len == b->u.lnglen) && (memcmp(getlngstr(a), getlngstr(b), len) == 0));
}

unsigned int luaS_hash(const char* str, size_t l, unsigned int seed)
{
    unsigned int h = seed ^ cast_uint(l);
    for (; l > 0; l--)
        h ^= ((h << 5) + (h >> 2) + cast_byte(str[l - 1]));
    return h;
}

unsigned int luaS_hashlongstr(TString* ts)
{
    lua_assert(ts->tt == LUA_VLNGSTR);
    // For a long string extra says whether hash is final. Until then hash holds the seed stored by
    // luaS_createlngstrobj, so hashing a second time would feed the result back in as a seed and
    // change it.
    if (ts->extra == 0) {
        size_t len = ts->u.lnglen;
        ts->hash = luaS_hash(getlngstr(ts), len, ts->hash);
        ts->extra = 1;
    }
    return ts->hash;
}

// Moves every chain of vect (osize buckets) to its bucket among nsize.
static void tablerehash(TString** vect, int osize, int nsize)
{
    for (int i = osize; i < nsize; i++)
        vect[i] = NULL;
    for (int i = 0; i < osize; i++) {
        TString* p = vect[i];
        vect[i] = NULL;
        while (p) {
            // The successor is read before the link is overwritten. When 128 buckets grow to 256,
            // a string with hash 200 moves from bucket 72 to bucket 200.
            TString* hnext = p->u.hnext;
            unsigned int h = lmod(p->hash, nsize);
            p->u.hnext = vect[h];
            vect[h] = p;
            p = hnext;
        }
    }
}

void luaS_resize(lua_State* L, int nsize)
{
    stringtable* tb = &G(L)->strt;
    int osize = tb->size;
    TString** newvect;
    if (nsize < osize)  // shrinking: move the strings down first
        tablerehash(tb->hash, osize, nsize);
    // The upper buckets are cut off here when shrinking, so they must be empty by now; when
    // growing, the new ones can be filled only after this call has succeeded.
    newvect = luaM_reallocvector(L, tb->hash, osize, nsize, TString*);
    if (l_unlikely(newvect == NULL)) {
        if (nsize < osize)  // put them back where they were
            tablerehash(tb->hash, nsize, osize);
        return;  // the table keeps its size
    }
    tb->hash = newvect;
    tb->size = nsize;
    if (nsize > osize)
        tablerehash(newvect, osize, nsize);
}

void luaS_clearcache(global_State* g)
{
    for (int i = 0; i < STRCACHE_N; i++)
        for (int j = 0; j < STRCACHE_M; j++) {
            // The cache does not keep its strings alive. A white entry may be about to be freed,
            // so the fixed message takes its place, and luaS_new can read a slot without a null
            // test.
            if (iswhite(g->strcache[i][j]))
                g->strcache[i][j] = g->memerrmsg;
        }
}

void luaS_init(lua_State* L)
{
    global_State* g = G(L);
    stringtable* tb = &G(L)->strt;
    tb->hash = luaM_newvector(L, MINSTRTABSIZE, TString*);
    tablerehash(tb->hash, 0, MINSTRTABSIZE);
    tb->size = MINSTRTABSIZE;
    // The message is interned like other short strings, so the table has to be ready before it,
    // and the cache can be filled with it only afterwards.
    g->memerrmsg = luaS_newliteral(L, MEMERRMSG);
    luaC_fix(L, obj2gco(g->memerrmsg));
    for (int i = 0; i < STRCACHE_N; i++)
        for (int j = 0; j < STRCACHE_M; j++)
            g->strcache[i][j] = g->memerrmsg;
}

static TString* createstrobj(lua_State* L, size_t l, int tag, unsigned int h)
{
    size_t totalsize = sizelstring(l);
    GCObject* o = luaC_newobj(L, tag, totalsize);
    TString* ts = gco2ts(o);
    ts->hash = h;
    ts->extra = 0;
    getstr(ts)[l] = '\0';
    return ts;
}

TString* luaS_createlngstrobj(lua_State* L, size_t l)
{
    TString* ts = createstrobj(L, l, LUA_VLNGSTR, G(L)->seed);
    ts->u.lnglen = l;
    ts->shrlen = 0;
    return ts;
}

void luaS_remove(lua_State* L, TString* ts)
{
    stringtable* tb = &G(L)->strt;
    // Walking the address of each link treats the head and the middle of a chain alike. The loop
    // has no end test, so ts must be in the table.
    TString** p = &tb->hash[lmod(ts->hash, tb->size)];
    while (*p != ts)
        p = &(*p)->u.hnext;
    *p = (*p)->u.hnext;
    tb->nuse--;
}

static void growstrtab(lua_State* L, stringtable* tb)
{
    if (l_unlikely(tb->nuse == MAX_INT)) {
        luaC_fullgc(L, 1);
        if (tb->nuse == MAX_INT)
            luaM_error(L);
    }
    if (tb->size <= MAXSTRTB / 2)
        luaS_resize(L, tb->size * 2);
}

static TString* internshrstr(lua_State* L, const char* str, size_t l)
{
    global_State* g = G(L);
    stringtable* tb = &g->strt;
    unsigned int h = luaS_hash(str, l, g->seed);
    TString** list = &tb->hash[lmod(h, tb->size)];
    for (TString* ts = *list; ts != NULL; ts = ts->u.hnext) {
        if (l == ts->shrlen && memcmp(str, getshrstr(ts), l * sizeof(char)) == 0) {
            if (isdead(g, ts))  // judged dead but not yet swept: revive it
                changewhite(ts);
            return ts;
        }
    }
    if (tb->nuse >= tb->size) {
        growstrtab(L, tb);
        // luaS_resize may have replaced the bucket array and its size, so the bucket found above
        // is stale; h itself stays valid.
        list = &tb->hash[lmod(h, tb->size)];
    }
    TString* ts = createstrobj(L, l, LUA_VSHRSTR, h);
    ts->shrlen = cast_byte(l);
    memcpy(getshrstr(ts), str, l * sizeof(char));
    ts->u.hnext = *list;
    *list = ts;
    tb->nuse++;
    return ts;
}

TString* luaS_newlstr(lua_State* L, const char* str, size_t l)
{
    if (l <= LUAI_MAXSHORTLEN)
        return internshrstr(L, str, l);
    // Tested before createstrobj adds the header and the final zero to l, so that sum cannot wrap
    // around.
    if (l_unlikely(l * sizeof(char) >= (MAX_SIZE - sizeof(TString))))
        luaM_toobig(L);
    TString* ts = luaS_createlngstrobj(L, l);
    memcpy(getlngstr(ts), str, l * sizeof(char));
    return ts;
}

TString* luaS_new(lua_State* L, const char* str)
{
    unsigned int i = point2uint(str) % STRCACHE_N;
    TString** p = G(L)->strcache[i];
    for (int j = 0; j < STRCACHE_M; j++) {
        // The row is picked by address, but the text at an address can change, so the content
        // decides a hit.
        if (strcmp(str, getstr(p[j])) == 0)
            return p[j];
    }
    for (int j = STRCACHE_M - 1; j > 0; j--)
        p[j] = p[j - 1];  // the oldest entry leaves
    // If creating the string raises an error, the row still holds valid strings, because the shift
    // left the old first entry in its slot.
    p[0] = luaS_newlstr(L, str, strlen(str));
    return p[0];
}

Udata* luaS_newudata(lua_State* L, size_t s, int nuvalue)
{
    if (l_unlikely(s > MAX_SIZE - udatamemoffset(nuvalue)))
        luaM_toobig(L);
    GCObject* o = luaC_newobj(L, LUA_VUSERDATA, sizeudata(nuvalue, s));
    Udata* u = gco2u(o);
    u->len = s;
    u->nuvalue = cast(unsigned short, nuvalue);
    u->metatable = NULL;
    for (int i = 0; i < nuvalue; i++)
        setnilvalue(&u->uv[i].uv);
    return u;
}
