// Shared by the geometry module's files: field access by key, the number
// forms of arguments, the segment rules (length, crossing) and point
// containment that several classes use, and the per-class function lists.
#pragma once
#include <stddef.h>

#include "luahost/lua_class.h"
#include "luahost/lua_geometry.h"

#include "lauxlib.h"
#include "lua.h"

#define kGeoPi 3.1415927f
#define kGeoTwoPi 6.2831855f

// Class checks by metatable pointer: the registry lookup by name that
// luaL_checkudata makes costs more than most geometry operations. The
// pointers are those of the state that registered the classes last.
enum GeoClass {
    kGeoVector,
    kGeoPoint,
    kGeoSize,
    kGeoSegment,
    kGeoRect,
    kGeoArc,
    kGeoPolygon,
    kGeoTransform,
    kGeoClassCount
};
extern const void* geo_classMetatables[kGeoClassCount];

// The object at index when it is of the class, else null.
static inline void* geo_test(lua_State* L, int index, int cls)
{
    if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return nullptr;
    const void* mt = lua_topointer(L, -1);
    lua_pop(L, 1);
    return mt == geo_classMetatables[cls] ? lua_touserdata(L, index) : nullptr;
}
// The object at index, or the argument error naming the class.
void* geo_check(lua_State* L, int index, int cls, const char* className);

// A field of a record reachable by key. kind: float, u8 truth value.
enum { kGeoFloat = 0, kGeoBool = 1 };
typedef struct GeoField {
    const char* name;
    int offset;
    int kind;
} GeoField;

// The key is the name or a proper prefix of it ("" included), compared over
// the key's bytes but never past the name's terminating zero.
int geo_keyMatches(const char* key, size_t length, const char* name);
// Index of the first field the key matches, or -1.
int geo_findField(const char* key, size_t length, const GeoField* fields, int count);
// __index and __newindex bodies over a field list; `message` is the
// "Could not set value" text with one %s for the key.
int geo_indexFields(lua_State* L, int cls, const char* className, const GeoField* fields, int count);
int geo_newindexFields(lua_State* L, int cls, const char* className, const GeoField* fields, int count,
                       const char* message);

// A new zeroed object of `size` bytes with the class's metatable, pushed.
void* geo_newObject(lua_State* L, const char* className, size_t size);
LuaLineSegment* geo_pushLineSegment(lua_State* L, float x1, float y1, float x2, float y2);
LuaPolygon* geo_pushPolygon(lua_State* L, int count);
LuaAffineTransform* geo_pushTransform(lua_State* L, LuaAffineTransform t);

// Segment length: exact for axis-parallel segments.
float geo_segmentLength(float x1, float y1, float x2, float y2);
// The moving segment from S along d against the one from P along e; ends
// included, parallel never crossing. On a crossing stores S + u d.
int geo_segmentsCross(float sx, float sy, float dx, float dy, float px, float py, float ex, float ey,
                      float* outX, float* outY);
// Polygon point containment (the outline always closed; boundary inside).
int geo_polygonContainsPoint(LuaPolygon* p, int evenOdd, float x, float y);
// The transform applied to a point.
LuaPoint geo_transformPoint(const LuaAffineTransform* t, float x, float y);
// t's mapping followed by u's.
LuaAffineTransform geo_concat(const LuaAffineTransform* t, const LuaAffineTransform* u);


extern const luaL_Reg geo_vector2DFunctions[];
extern const luaL_Reg geo_pointFunctions[];
extern const luaL_Reg geo_sizeFunctions[];
extern const luaL_Reg geo_lineSegmentFunctions[];
extern const luaL_Reg geo_rectFunctions[];
extern const luaL_Reg geo_arcFunctions[];
extern const luaL_Reg geo_polygonFunctions[];
extern const luaL_Reg geo_transformFunctions[];
