// Buffered input streams. The reader is host code and runs with the Lua
// lock released.
#include <string.h>

#include "lzio.h"

#include "lstate.h"

int luaZ_fill(ZIO* z)
{
    size_t size;
    lua_State* L = z->L;
    lua_unlock(L);
    const char* buff = z->reader(L, z->data, &size);
    lua_lock(L);
    if (buff == NULL || size == 0)
        return EOZ;
    z->n = size - 1;  // the byte returned now is consumed
    z->p = buff;
    return cast_uchar(*(z->p++));
}

void luaZ_init(lua_State* L, ZIO* z, lua_Reader reader, void* data)
{
    z->L = L;
    z->reader = reader;
    z->data = data;
    z->n = 0;
    z->p = NULL;
}

size_t luaZ_read(ZIO* z, void* b, size_t n)
{
    while (n) {
        if (z->n == 0) {
            if (luaZ_fill(z) == EOZ)
                return n;
            z->n++;  // luaZ_fill consumed the first byte; put it back
            z->p--;
        }
        size_t m = (n <= z->n) ? n : z->n;
        memcpy(b, z->p, m);
        z->n -= m;
        z->p += m;
        b = (char*)b + m;
        n -= m;
    }
    return 0;
}
