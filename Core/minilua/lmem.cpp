// Memory interface of the interpreter. Every block goes through the state's
// lua_Alloc; GCdebt follows every change so the collector can pace itself.
// A failure in a complete state gets one emergency collection and one retry.
#include "lmem.h"

#include "ldebug.h"
#include "ldo.h"
#include "lgc.h"
#include "lstate.h"

#define MINSIZEARRAY 4

// One emergency full collection, then the same request again.
static void* tryagain(lua_State* L, void* block, size_t osize, size_t nsize)
{
    global_State* g = G(L);
    if (completestate(g) && !g->gcstopem) {
        luaC_fullgc(L, 1);
        return (*g->frealloc)(g->ud, block, osize, nsize);
    }
    return NULL;
}

void* luaM_growaux_(lua_State* L, void* block, int nelems, int* psize, int size_elems, int limit,
                    const char* what)
{
    int size = *psize;
    if (nelems + 1 <= size)
        return block;
    int newsize;
    if (size >= limit / 2) {
        if (l_unlikely(size >= limit))
            luaG_runerror(L, "too many %s (limit is %d)", what, limit);
        newsize = limit;
    } else {
        newsize = size * 2;
        if (newsize < MINSIZEARRAY)
            newsize = MINSIZEARRAY;
    }
    void* newblock = luaM_saferealloc_(L, block, cast_sizet(size) * size_elems,
                                       cast_sizet(newsize) * size_elems);
    *psize = newsize;
    return newblock;
}

void* luaM_shrinkvector_(lua_State* L, void* block, int* size, int final_n, int size_elem)
{
    size_t oldsize = cast_sizet((*size) * size_elem);
    size_t newsize = cast_sizet(final_n * size_elem);
    void* newblock = luaM_saferealloc_(L, block, oldsize, newsize);
    *size = final_n;
    return newblock;
}

l_noret luaM_toobig(lua_State* L)
{
    luaG_runerror(L, "memory allocation error: block too big");
}

void luaM_free_(lua_State* L, void* block, size_t osize)
{
    global_State* g = G(L);
    if (block == NULL)
        return;
    (*g->frealloc)(g->ud, block, osize, 0);
    g->GCdebt -= osize;
}

void* luaM_realloc_(lua_State* L, void* block, size_t osize, size_t nsize)
{
    global_State* g = G(L);
    if (block == NULL)
        osize = 0;  // the allocator sees a type hint there; the count is zero
    void* newblock = (*g->frealloc)(g->ud, block, osize, nsize);
    if (l_unlikely(newblock == NULL && nsize > 0)) {
        newblock = tryagain(L, block, osize, nsize);
        if (newblock == NULL)
            return NULL;
    }
    g->GCdebt = (g->GCdebt + nsize) - osize;
    return newblock;
}

void* luaM_saferealloc_(lua_State* L, void* block, size_t osize, size_t nsize)
{
    void* newblock = luaM_realloc_(L, block, osize, nsize);
    if (l_unlikely(newblock == NULL && nsize > 0))
        luaM_error(L);
    return newblock;
}

void* luaM_malloc_(lua_State* L, size_t size, int tag)
{
    if (size == 0)
        return NULL;
    global_State* g = G(L);
    void* newblock = (*g->frealloc)(g->ud, NULL, tag, size);
    if (l_unlikely(newblock == NULL)) {
        newblock = tryagain(L, NULL, tag, size);
        if (newblock == NULL)
            luaM_error(L);
    }
    g->GCdebt += size;
    return newblock;
}
