// Tables: an array part for keys 1..n and a hash part with chained scatter
// (Brent's variation). alimit doubles as a hint for the length operator
// when bit 7 of flags is set.
#pragma once

#include "lobject.h"

#define gnode(t, i) (&(t)->node[i])
#define gval(n) (&(n)->i_val)
#define gnext(n) ((n)->u.next)

// Clears the absent-metamethod cache (a field was stored in the table).
#define invalidateTMcache(t) ((t)->flags &= ~maskflags)

// True when the table has no hash part (it uses the shared dummy node).
#define isdummy(t) ((t)->lastfree == NULL)
#define allocsizenode(t) (isdummy(t) ? 0 : sizenode(t))

// The value's TValue of a node and back.
#define nodefromval(v) cast(Node*, (v))

LUAI_FUNC const TValue* luaH_getint(Table* t, lua_Integer key);
LUAI_FUNC void luaH_setint(lua_State* L, Table* t, lua_Integer key, TValue* value);
LUAI_FUNC const TValue* luaH_getshortstr(Table* t, TString* key);
LUAI_FUNC const TValue* luaH_getstr(Table* t, TString* key);
LUAI_FUNC const TValue* luaH_get(Table* t, const TValue* key);
LUAI_FUNC void luaH_newkey(lua_State* L, Table* t, const TValue* key, TValue* value);
LUAI_FUNC void luaH_set(lua_State* L, Table* t, const TValue* key, TValue* value);
LUAI_FUNC void luaH_finishset(lua_State* L, Table* t, const TValue* key, const TValue* slot,
                              TValue* value);
LUAI_FUNC Table* luaH_new(lua_State* L);
LUAI_FUNC void luaH_resize(lua_State* L, Table* t, unsigned int nasize, unsigned int nhsize);
LUAI_FUNC void luaH_resizearray(lua_State* L, Table* t, unsigned int nasize);
LUAI_FUNC void luaH_free(lua_State* L, Table* t);
LUAI_FUNC int luaH_next(lua_State* L, Table* t, StkId key);
LUAI_FUNC lua_Unsigned luaH_getn(Table* t);
LUAI_FUNC unsigned int luaH_realasize(const Table* t);
