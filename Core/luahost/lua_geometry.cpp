// The geometry module: registration of vantorix.geometry and its eight
// classes, the shared field access by key, the check and push helpers for
// the other bindings, and the segment and containment rules that several
// classes use. Objects are plain userdata with the record inline.
#include "luahost/lua_geometry_internal.h"

#include "luahost/lua_class.h"

#include <math.h>
#include <string.h>

#include <initializer_list>

namespace {

// Keeps geometry values as Lua userdata and supplies the checks, constructors and arithmetic that
// work on their records. lua_registerGeometryAPI has to run first: it creates the class metatables
// and stores their addresses in geo_classMetatables. From then on geo_newObject attaches a
// metatable by class name, and geo_check recognises the object by comparing the stored address
// before its record pointer is used. Field reads and writes go through the same check and then a
// GeoField list that maps a key to a byte offset. The segment, containment and transform functions
// at the end of that path touch no Lua state.
int squaredDistanceToPoint(lua_State* L)
{
    float x1 = luaL_checknumber(L, 1), y1 = luaL_checknumber(L, 2);
    float x2 = luaL_checknumber(L, 3), y2 = luaL_checknumber(L, 4);
    float dx = x1 - x2, dy = y1 - y2;
    lua_pushnumber(L, dx * dx + dy * dy);
    return 1;
}

// Arguments are narrowed to 32-bit floats before the subtraction. For (0, 0) and (3, 4) this
// pushes 5, where squaredDistanceToPoint pushes 25 and saves the root.
int distanceToPoint(lua_State* L)
{
    float x1 = luaL_checknumber(L, 1), y1 = luaL_checknumber(L, 2);
    float x2 = luaL_checknumber(L, 3), y2 = luaL_checknumber(L, 4);
    float dx = x1 - x2, dy = y1 - y2;
    lua_pushnumber(L, sqrtf(dy * dy + dx * dx));
    return 1;
}

const luaL_Reg kModuleFunctions[] = {
    {"squaredDistanceToPoint", squaredDistanceToPoint, 0},
    {"distanceToPoint", distanceToPoint, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

// One set for the whole process, not one per Lua state, indexed by GeoClass. The slots are null
// until registration fills them, and a null slot matches no object.
const void* geo_classMetatables[kGeoClassCount];

// The name lookup is more than the error path: when the stored addresses belong to another state,
// luaL_checkudata still finds the object by its registry name and returns it. cls and className
// must therefore denote the same class.
void* geo_check(lua_State* L, int index, int cls, const char* className)
{
    if (void* p = geo_test(L, index, cls)) return p;
    return luaL_checkudata(L, index, className);  // raises the argument error
}

int geo_keyMatches(const char* key, size_t length, const char* name)
{
    size_t n = strlen(name);
    // The bound n + 1 lets the comparison reach the terminating zero but not pass it. For "width"
    // (n = 5), "wid" matches, "widths" fails because its sixth byte meets the zero, and any key of
    // 7 bytes or more is refused before memcmp reads.
    return length <= n + 1 && memcmp(key, name, length) == 0;
}

// List order settles ambiguous prefixes, since the first match wins; the empty key matches entry 0
// of any non-empty list.
int geo_findField(const char* key, size_t length, const GeoField* fields, int count)
{
    for (int i = 0; i < count; i++)
        if (geo_keyMatches(key, length, fields[i].name)) return i;
    return -1;
}

int geo_indexFields(lua_State* L, int cls, const char* className, const GeoField* fields, int count)
{
    // A hit here ends the lookup before the field list is consulted, so a short key that is also a
    // field prefix yields the metatable's value.
    if (lua_indexFromMetatable(L)) return 1;
    char* record = (char*)geo_check(L, 1, cls, className);
    size_t length = 0;
    const char* key = luaL_checklstring(L, 2, &length);
    int i = geo_findField(key, length, fields, count);
    if (i < 0) {
        lua_pushnil(L);
        return 1;
    }
    if (fields[i].kind == kGeoBool) lua_pushboolean(L, record[fields[i].offset] != 0);
    else {
        float v;
        // Copying the bytes reads the float at its offset without treating the char buffer as a
        // float array.
        memcpy(&v, record + fields[i].offset, sizeof v);
        lua_pushnumber(L, v);
    }
    return 1;
}

// Uses the same prefix matching as reading, so a shortened key writes the first field it matches.
// An unknown key raises an error and leaves the record as it was.
int geo_newindexFields(lua_State* L, int cls, const char* className, const GeoField* fields, int count,
                       const char* message)
{
    char* record = (char*)geo_check(L, 1, cls, className);
    size_t length = 0;
    const char* key = luaL_checklstring(L, 2, &length);
    int i = geo_findField(key, length, fields, count);
    if (i < 0) return luaL_error(L, message, key);
    // Lua truth applies: nil, false and a missing value store 0, while the number 0 stores 1.
    if (fields[i].kind == kGeoBool) record[fields[i].offset] = lua_toboolean(L, 3) ? 1 : 0;
    else {
        float v = luaL_checknumber(L, 3);
        memcpy(record + fields[i].offset, &v, sizeof v);
    }
    return 0;
}

void* geo_newObject(lua_State* L, const char* className, size_t size)
{
    void* p = lua_newuserdatauv(L, size, 0);
    // Clearing the whole block also zeroes a polygon's trailing points and its closed flag, so
    // callers need to set just what differs from zero.
    memset(p, 0, size);
    luaL_setmetatable(L, className);
    return p;
}

LuaLineSegment* geo_pushLineSegment(lua_State* L, float x1, float y1, float x2, float y2)
{
    LuaLineSegment* s = (LuaLineSegment*)geo_newObject(L, kLuaLineSegmentClass, sizeof(LuaLineSegment));
    *s = {x1, y1, x2, y2};
    return s;
}

LuaPolygon* geo_pushPolygon(lua_State* L, int count)
{
    if (count < 0) count = 0;
    // Header and points share one allocation: three points take 8 + 3 * 8 = 32 bytes. Widening
    // count before the multiplication keeps the product out of int arithmetic.
    size_t size = sizeof(LuaPolygon) + (size_t)count * sizeof(LuaPoint);
    LuaPolygon* p = (LuaPolygon*)geo_newObject(L, kLuaPolygonClass, size);
    p->count = count;
    return p;
}

LuaAffineTransform* geo_pushTransform(lua_State* L, LuaAffineTransform t)
{
    LuaAffineTransform* r =
        (LuaAffineTransform*)geo_newObject(L, kLuaAffineTransformClass, sizeof(LuaAffineTransform));
    *r = t;
    return r;
}

float geo_segmentLength(float x1, float y1, float x2, float y2)
{
    // The axis-parallel cases skip squaring, which would round and can overflow a float: a
    // difference of 1e20 squares to 1e40. Coincident points return exactly 0 here.
    if (x1 == x2) return fabsf(y1 - y2);
    if (y1 == y2) return fabsf(x1 - x2);
    float dx = x1 - x2, dy = y1 - y2;
    return sqrtf(dx * dx + dy * dy);
}

int geo_segmentsCross(float sx, float sy, float dx, float dy, float px, float py, float ex, float ey,
                      float* outX, float* outY)
{
    // Solves S + u d = P + t e with cross products. With S (0, 0), d (4, 0), P (1, -1), e (0, 2):
    // D = 8, t = 4 / 8 = 0.5, u = 2 / 8 = 0.25, and the crossing is (1, 0).
    float D = dx * ey - ex * dy;
    float t = (dx * (sy - py) - dy * (sx - px)) / D;
    // Parallel segments make D zero, so t becomes infinite or NaN. The negated range test rejects
    // both, and the outputs stay unwritten.
    if (!(t >= 0 && t <= 1)) return 0;
    float u = (ex * (sy - py) - ey * (sx - px)) / D;
    if (!(u >= 0 && u <= 1)) return 0;
    *outX = sx + u * dx;
    *outY = sy + u * dy;
    return 1;
}

// Winding count along a ray towards negative x; see the step comments.
int geo_polygonContainsPoint(LuaPolygon* poly, int evenOdd, float x, float y)
{
    int n = poly->count;
    if (n <= 0) return 0;
    const LuaPoint* P = LuaPolygon_points(poly);
    // s: the direction (1 rising, 0 falling) of the edge into the current
    // point; horizontal edges inherit it from the edge before them.
    int s = 0;
    if (n > 1) {
        // Walks backwards from the last point to the nearest one at a different height, which
        // gives the direction in force on arrival at P[0]. If all points share one height, s stays
        // 0.
        for (int j = n - 1; j >= 1; j--)
            if (P[j].y != P[0].y) {
                s = P[0].y > P[j].y ? 1 : 0;
                break;
            }
    }
    int w = 0;
    LuaPoint prev = P[n - 1];
    for (int i = 0; i < n; i++) {
        LuaPoint cur = P[i], next = P[(i + 1) % n];
        int d = next.y > cur.y ? 1 : next.y < cur.y ? 0 : s;
        int step = s ? 1 : -1;
        if (cur.y == prev.y) {
            if (y == cur.y) {
                // The product is zero or negative exactly when x lies between the two ends or on
                // one of them.
                if ((prev.x - x) * (cur.x - x) <= 0) return 1;  // on a horizontal edge
                if (d != s && x > cur.x) w += step;
            }
        } else if (y == cur.y) {
            if (fabs((double)cur.x - (double)x) < 0.0001) return 1;  // at the vertex
            if (d == s && x > cur.x) w += step;
        } else if ((cur.y - y) * (prev.y - y) < 0 && (x >= cur.x || x >= prev.x)) {
            // The heights differ here, so the division is defined. For cur (0, 0), prev (4, 8) and
            // y = 2, xi = 2 / 8 * 4 = 1, and a point at x = 3 counts the edge.
            float xi = (y - cur.y) / (prev.y - cur.y) * (prev.x - cur.x) + cur.x;
            if (fabsf(xi - x) < 0.0001f) return 1;  // on the edge
            if (x > xi) w += step;
        }
        s = d;
        prev = cur;
    }
    // Every count changes w by one either way, so its lowest bit is the parity of the counts
    // whatever their signs.
    return evenOdd ? (w & 1) != 0 : w != 0;
}

LuaPoint geo_transformPoint(const LuaAffineTransform* t, float x, float y)
{
    LuaPoint p = {t->m11 * x + t->m12 * y + t->tx, t->m21 * x + t->m22 * y + t->ty};
    return p;
}

// Order matters: scaling by 2 and then moving by (5, 0) takes (1, 0) to (7, 0), the reverse order
// to (12, 0). The result is built in a local, so a caller may assign it over either input.
LuaAffineTransform geo_concat(const LuaAffineTransform* t, const LuaAffineTransform* u)
{
    LuaAffineTransform r;
    r.m11 = t->m11 * u->m11 + t->m21 * u->m12;
    r.m12 = t->m12 * u->m11 + t->m22 * u->m12;
    r.tx = u->m11 * t->tx + u->m12 * t->ty + u->tx;
    r.m21 = t->m11 * u->m21 + t->m21 * u->m22;
    r.m22 = t->m12 * u->m21 + t->m22 * u->m22;
    r.ty = t->tx * u->m21 + t->ty * u->m22 + u->ty;
    return r;
}

extern "C" {

// A vector2D has the same record but its own metatable, so it is refused here.
LuaPoint* lua_checkPoint(lua_State* L, int index) { return (LuaPoint*)geo_check(L, index, kGeoPoint, kLuaPointClass); }
LuaSize* lua_checkSize(lua_State* L, int index) { return (LuaSize*)geo_check(L, index, kGeoSize, kLuaSizeClass); }
LuaLineSegment* lua_checkLineSegment(lua_State* L, int index)
{
    return (LuaLineSegment*)geo_check(L, index, kGeoSegment, kLuaLineSegmentClass);
}
LuaRect* lua_checkRect(lua_State* L, int index) { return (LuaRect*)geo_check(L, index, kGeoRect, kLuaRectClass); }
LuaPolygon* lua_checkPolygon(lua_State* L, int index)
{
    return (LuaPolygon*)geo_check(L, index, kGeoPolygon, kLuaPolygonClass);
}
LuaArc* lua_checkArc(lua_State* L, int index) { return (LuaArc*)geo_check(L, index, kGeoArc, kLuaArcClass); }
LuaAffineTransform* lua_checkAffineTransform(lua_State* L, int index)
{
    return (LuaAffineTransform*)geo_check(L, index, kGeoTransform, kLuaAffineTransformClass);
}

void lua_pushVector2D(lua_State* L, float x, float y)
{
    LuaPoint* v = (LuaPoint*)geo_newObject(L, kLuaVector2DClass, sizeof(LuaPoint));
    *v = {x, y};
}

void lua_pushPoint(lua_State* L, float x, float y)
{
    LuaPoint* p = (LuaPoint*)geo_newObject(L, kLuaPointClass, sizeof(LuaPoint));
    *p = {x, y};
}

void lua_pushPointRecord(lua_State* L, LuaPoint p) { lua_pushPoint(L, p.x, p.y); }

void lua_pushSize(lua_State* L, float width, float height)
{
    LuaSize* s = (LuaSize*)geo_newObject(L, kLuaSizeClass, sizeof(LuaSize));
    *s = {width, height};
}

void lua_pushSizeRecord(lua_State* L, LuaSize s) { lua_pushSize(L, s.width, s.height); }

void lua_pushRect(lua_State* L, float x, float y, float width, float height)
{
    LuaRect* r = (LuaRect*)geo_newObject(L, kLuaRectClass, sizeof(LuaRect));
    *r = {x, y, width, height};
}

void lua_pushRectRecord(lua_State* L, LuaRect r) { lua_pushRect(L, r.x, r.y, r.width, r.height); }

void lua_pushArc(lua_State* L, LuaArc a)
{
    LuaArc* r = (LuaArc*)geo_newObject(L, kLuaArcClass, sizeof(LuaArc));
    *r = a;
}

void lua_registerGeometryAPI(lua_State* L)
{
    const luaL_Const constants[] = {
        lua_integerConstant("kUnflipped", 0),
        lua_integerConstant("kFlippedX", 1),
        lua_integerConstant("kFlippedY", 2),
        lua_integerConstant("kFlippedXY", 3),
        {nullptr, 0, {0}, 0},
    };
    registerStaticClass(L, "vantorix.geometry", kModuleFunctions, constants);
    registerObjectClass(L, kLuaVector2DClass, geo_vector2DFunctions, nullptr, 0);
    registerObjectClass(L, kLuaPointClass, geo_pointFunctions, nullptr, 0);
    registerObjectClass(L, kLuaArcClass, geo_arcFunctions, nullptr, 0);
    registerObjectClass(L, kLuaSizeClass, geo_sizeFunctions, nullptr, 0);
    registerObjectClass(L, kLuaLineSegmentClass, geo_lineSegmentFunctions, nullptr, 0);
    registerObjectClass(L, kLuaRectClass, geo_rectFunctions, nullptr, 0);
    registerObjectClass(L, kLuaPolygonClass, geo_polygonFunctions, nullptr, 0);
    registerObjectClass(L, kLuaAffineTransformClass, geo_transformFunctions, nullptr, 0);
    // The polygon list is left out of this loop; it has no __index entry of its own.
    for (const luaL_Reg* functions : {geo_vector2DFunctions, geo_pointFunctions, geo_arcFunctions, geo_sizeFunctions,
                                      geo_lineSegmentFunctions, geo_rectFunctions, geo_transformFunctions})
        lua_declareClassIndex(L, functions);
    // The metatables of this state, for the pointer comparison of geo_test.
    const char* const names[kGeoClassCount] = {kLuaVector2DClass, kLuaPointClass, kLuaSizeClass,
                                               kLuaLineSegmentClass, kLuaRectClass, kLuaArcClass,
                                               kLuaPolygonClass, kLuaAffineTransformClass};
    // k indexes both names and the stored addresses, so names must follow the order of GeoClass,
    // not the registration order above. A swapped pair would let geo_test accept one class and
    // hand it out as another's record.
    for (int k = 0; k < kGeoClassCount; k++) {
        luaL_getmetatable(L, names[k]);
        // The address outlives the pop because the registry keeps the metatable alive.
        geo_classMetatables[k] = lua_topointer(L, -1);
        lua_pop(L, 1);
    }
}

}  // extern "C"
