// vantorix.geometry.affineTransform: a 2x3 matrix in floats. Every in-place
// step puts the new matrix on the left (M <- X M), so it applies after what
// the transform already does. Degenerate matrices are not checked.
#include "luahost/lua_geometry_internal.h"

#include <math.h>
#include <string.h>

namespace {

LuaAffineTransform* checkTransform(lua_State* L, int i) { return lua_checkAffineTransform(L, i); }

// The starting value for new and what reset stores.
const LuaAffineTransform kIdentity = {1, 0, 0, 0, 1, 0};

// Exact keys only: tx, ty, m11, m12, m21, m22.
float* fieldFor(LuaAffineTransform* t, const char* key, size_t length)
{
    // The length is tested before the bytes, so longer keys that merely begin with a valid name
    // are refused and each memcmp stays within the three characters. The returned pointer aims
    // into the transform itself, which lets the getter and the setter share this lookup.
    if (length == 2 && key[0] == 't') {
        if (key[1] == 'x') return &t->tx;
        if (key[1] == 'y') return &t->ty;
    } else if (length == 3 && key[0] == 'm') {
        if (memcmp(key, "m11", 3) == 0) return &t->m11;
        if (memcmp(key, "m12", 3) == 0) return &t->m12;
        if (memcmp(key, "m21", 3) == 0) return &t->m21;
        if (memcmp(key, "m22", 3) == 0) return &t->m22;
    }
    return nullptr;
}

// Tries the metatable first, so methods are found before matrix fields.
int transformIndex(lua_State* L)
{
    if (lua_indexFromMetatable(L)) return 1;
    LuaAffineTransform* t = checkTransform(L, 1);
    size_t length = 0;
    const char* key = luaL_checklstring(L, 2, &length);
    float* f = fieldFor(t, key, length);
    // Returning no values makes Lua treat the lookup as nil, so reading an unknown key is silent
    // while writing one raises an error.
    if (f == nullptr) return 0;
    lua_pushnumber(L, *f);
    return 1;
}

int transformNewindex(lua_State* L)
{
    LuaAffineTransform* t = checkTransform(L, 1);
    size_t length = 0;
    const char* key = luaL_checklstring(L, 2, &length);
    float* f = fieldFor(t, key, length);
    // The key is resolved before the value is read, so an unknown key is reported even if the
    // value is not a number either.
    if (f == nullptr) return luaL_error(L, "Could not set value for '%s' on vantorix.graphics.transform", key);
    *f = luaL_checknumber(L, 3);
    return 0;
}

// Prints the matrix by rows with the translation as the third column. The last row is fixed text
// because it is not stored.
int transformToString(lua_State* L)
{
    LuaAffineTransform* t = checkTransform(L, 1);
    lua_pushfstring(L, "[ %f \t %f \t %f ]\n[ %f \t %f \t %f ]\n[ 0.0 \t 0.0 \t 1.0 ]\n", (double)t->m11,
                    (double)t->m12, (double)t->tx, (double)t->m21, (double)t->m22, (double)t->ty);
    return 1;
}

int transformEq(lua_State* L)
{
    LuaAffineTransform* a = checkTransform(L, 1);
    LuaAffineTransform* b = checkTransform(L, 2);
    lua_pushboolean(L, a->m11 == b->m11 && a->m12 == b->m12 && a->tx == b->tx && a->m21 == b->m21 &&
                           a->m22 == b->m22 && a->ty == b->ty);
    return 1;
}

// The right operand's class selects the result: a transform gives a transform, a vector a vector
// and a point a point. Vectors and points share the LuaPoint struct, so only the class tag passed
// to geo_test tells them apart.
int transformMul(lua_State* L)
{
    static const char* kMessage =
        "The right-hand argument to affineTransform's * operator should be another affineTransform, a vector2d, "
        "or a point";
    LuaAffineTransform* t = checkTransform(L, 1);
    // Numbers, strings and nil are turned away here, so the class tests below see only userdata.
    if (lua_type(L, 2) != LUA_TUSERDATA) return luaL_error(L, kMessage);
    if (LuaAffineTransform* u = (LuaAffineTransform*)geo_test(L, 2, kGeoTransform)) {
        geo_pushTransform(L, geo_concat(t, u));
        return 1;
    }
    if (LuaPoint* v = (LuaPoint*)geo_test(L, 2, kGeoVector)) {
        LuaPoint r = geo_transformPoint(t, v->x, v->y);
        lua_pushVector2D(L, r.x, r.y);
        return 1;
    }
    if (LuaPoint* p = (LuaPoint*)geo_test(L, 2, kGeoPoint)) {
        lua_pushPointRecord(L, geo_transformPoint(t, p->x, p->y));
        return 1;
    }
    return luaL_error(L, kMessage);
}

// Arguments count in steps. Fewer than four are ignored and give the identity, four or five set
// only the 2x2 part, and six or more also set the translation. The order is m11, m12, m21, m22,
// tx, ty, not the row order that tostring prints.
int transformNew(lua_State* L)
{
    int n = lua_gettop(L);
    LuaAffineTransform t = kIdentity;
    if (n >= 4) {
        t.m11 = luaL_checknumber(L, 1);
        t.m12 = luaL_checknumber(L, 2);
        t.m21 = luaL_checknumber(L, 3);
        t.m22 = luaL_checknumber(L, 4);
    }
    if (n >= 6) {
        t.tx = luaL_checknumber(L, 5);
        t.ty = luaL_checknumber(L, 6);
    }
    geo_pushTransform(L, t);
    return 1;
}

int transformCopy(lua_State* L)
{
    geo_pushTransform(L, *checkTransform(L, 1));
    return 1;
}

// Replaces the transform by its inverse: the 2x2 part is swapped and negated over the determinant,
// and the translation is carried back through it. For a scale of 2 with tx = 6, det is 4, m11
// becomes 0.5 and tx becomes (0 - 2*6)/4 = -3, which undoes x -> 2x + 6.
int transformInvert(lua_State* L)
{
    LuaAffineTransform* t = checkTransform(L, 1);
    // Every new field depends on several old ones, so they are read from this copy while *t is
    // overwritten.
    LuaAffineTransform m = *t;
    float det = m.m11 * m.m22 - m.m12 * m.m21;
    t->m11 = m.m22 / det;
    t->m12 = -m.m12 / det;
    t->tx = (m.m12 * m.ty - m.m22 * m.tx) / det;
    t->m21 = -m.m21 / det;
    t->m22 = m.m11 / det;
    t->ty = (m.m21 * m.tx - m.m11 * m.ty) / det;
    return 0;
}

int transformReset(lua_State* L)
{
    *checkTransform(L, 1) = kIdentity;
    return 0;
}

// Makes the same geo_concat call as the * operator, with the receiver first, but stores the result
// in the receiver instead of pushing a new transform.
int transformConcat(lua_State* L)
{
    LuaAffineTransform* t = checkTransform(L, 1);
    LuaAffineTransform* u = checkTransform(L, 2);
    *t = geo_concat(t, u);
    return 0;
}

// A translation applied last only adds to the third column, so the 2x2 part needs no work.
void translateBy(LuaAffineTransform* t, float dx, float dy)
{
    t->tx += dx;
    t->ty += dy;
}

// Scales whole rows, translation included, because the scale applies after the existing move:
// translate by (10, 0), then scale by 2, leaves tx at 20.
void scaleBy(LuaAffineTransform* t, float sx, float sy)
{
    t->m11 *= sx;
    t->m12 *= sx;
    t->tx *= sx;
    t->m21 *= sy;
    t->m22 *= sy;
    t->ty *= sy;
}

// Mixes the two rows by sine and cosine. An existing translation turns too: with tx = 10, ty = 0
// and 90 degrees, tx becomes about 0 and ty 10, so positive angles are clockwise on a screen where
// y grows downwards.
void rotateBy(LuaAffineTransform* t, float degrees)
{
    float s, c;
    sincosf(degrees * kGeoPi / 180.0f, &s, &c);
    // The second row needs the old first row, which has already been overwritten by then, hence
    // the copy.
    LuaAffineTransform m = *t;
    t->m11 = c * m.m11 - s * m.m21;
    t->m12 = c * m.m12 - s * m.m22;
    t->tx = c * m.tx - s * m.ty;
    t->m21 = s * m.m11 + c * m.m21;
    t->m22 = s * m.m12 + c * m.m22;
    t->ty = s * m.tx + c * m.ty;
}

// Angles are in degrees and their tangents are the shear factors. With sx = 45 and sy = 0 a
// translation of (0, 10) becomes (10, 10). Both rows are built from the old matrix, so this is a
// single combined shear and not an x shear followed by a y shear.
void skewBy(LuaAffineTransform* t, float sx, float sy)
{
    float p = tanf(sx * kGeoPi / 180.0f), q = tanf(sy * kGeoPi / 180.0f);
    LuaAffineTransform m = *t;
    t->m11 = m.m11 + p * m.m21;
    t->m12 = m.m12 + p * m.m22;
    t->tx = m.tx + p * m.ty;
    t->m21 = q * m.m11 + m.m21;
    t->m22 = q * m.m12 + m.m22;
    t->ty = q * m.tx + m.ty;
}

// The numbers are read before the matrix is touched, so an argument error leaves it whole. Scale
// and skew keep the same order.
int transformTranslate(lua_State* L)
{
    LuaAffineTransform* t = checkTransform(L, 1);
    float dx = luaL_checknumber(L, 2), dy = luaL_checknumber(L, 3);
    translateBy(t, dx, dy);
    return 0;
}

// Works on a local copy and pushes that, the pattern of all the By functions here: the receiver is
// left as it was.
int transformTranslatedBy(lua_State* L)
{
    LuaAffineTransform t = *checkTransform(L, 1);
    translateBy(&t, luaL_checknumber(L, 2), luaL_checknumber(L, 3));
    geo_pushTransform(L, t);
    return 1;
}

// A missing or nil third argument reuses the x factor, so scale(2) is uniform. Both scale and
// scaledBy go through this and so agree on it.
void scaleArguments(lua_State* L, float* sx, float* sy)
{
    *sx = luaL_checknumber(L, 2);
    *sy = lua_isnoneornil(L, 3) ? *sx : (float)luaL_checknumber(L, 3);
}

int transformScale(lua_State* L)
{
    LuaAffineTransform* t = checkTransform(L, 1);
    float sx, sy;
    scaleArguments(L, &sx, &sy);
    scaleBy(t, sx, sy);
    return 0;
}

int transformScaledBy(lua_State* L)
{
    LuaAffineTransform t = *checkTransform(L, 1);
    float sx, sy;
    scaleArguments(L, &sx, &sy);
    scaleBy(&t, sx, sy);
    geo_pushTransform(L, t);
    return 1;
}

// Rotation about the origin, about (x, y) given as numbers (four or more
// arguments) or about a point (three arguments).
void rotateWithArguments(lua_State* L, LuaAffineTransform* t)
{
    float angle = luaL_checknumber(L, 2);
    // The count includes the transform at index 1, so it has to be taken before anything is
    // pushed. Both callers push their result only afterwards.
    int n = lua_gettop(L);
    if (n < 3) {
        rotateBy(t, angle);
        return;
    }
    float cx, cy;
    if (n >= 4) {
        cx = luaL_checknumber(L, 3);
        cy = luaL_checknumber(L, 4);
    } else {
        LuaPoint* c = lua_checkPoint(L, 3);
        cx = c->x;
        cy = c->y;
    }
    // Moves the centre to the origin, turns, then moves it back; the order matters because each
    // step applies after the previous ones. Turning 90 degrees about (10, 0) takes (20, 0) to (10,
    // 0), then (0, 10), then (10, 10). All arguments have been read by now, so no error can stop
    // this halfway.
    translateBy(t, -cx, -cy);
    rotateBy(t, angle);
    translateBy(t, cx, cy);
}

int transformRotate(lua_State* L)
{
    rotateWithArguments(L, checkTransform(L, 1));
    return 0;
}

int transformRotatedBy(lua_State* L)
{
    LuaAffineTransform t = *checkTransform(L, 1);
    rotateWithArguments(L, &t);
    geo_pushTransform(L, t);
    return 1;
}

int transformSkew(lua_State* L)
{
    LuaAffineTransform* t = checkTransform(L, 1);
    float sx = luaL_checknumber(L, 2), sy = luaL_checknumber(L, 3);
    skewBy(t, sx, sy);
    return 0;
}

int transformSkewedBy(lua_State* L)
{
    LuaAffineTransform t = *checkTransform(L, 1);
    float sx = luaL_checknumber(L, 2), sy = luaL_checknumber(L, 3);
    skewBy(&t, sx, sy);
    geo_pushTransform(L, t);
    return 1;
}

// Changes the point given as argument 2, not the transform, and returns nothing. The other
// transform... functions likewise write into their argument, except transformXY.
int transformTransformPoint(lua_State* L)
{
    LuaAffineTransform* t = checkTransform(L, 1);
    LuaPoint* p = lua_checkPoint(L, 2);
    *p = geo_transformPoint(t, p->x, p->y);
    return 0;
}

int transformTransformedPoint(lua_State* L)
{
    LuaAffineTransform* t = checkTransform(L, 1);
    LuaPoint* p = lua_checkPoint(L, 2);
    lua_pushPointRecord(L, geo_transformPoint(t, p->x, p->y));
    return 1;
}

// Takes and returns plain numbers, so no point object is needed for either side.
int transformXY(lua_State* L)
{
    LuaAffineTransform* t = checkTransform(L, 1);
    float x = luaL_checknumber(L, 2), y = luaL_checknumber(L, 3);
    LuaPoint r = geo_transformPoint(t, x, y);
    lua_pushnumber(L, r.x);
    lua_pushnumber(L, r.y);
    return 2;
}

// Maps both endpoints and returns the result by value, so a caller may assign it over the segment
// it was computed from.
LuaLineSegment mappedSegment(const LuaAffineTransform* t, const LuaLineSegment* s)
{
    LuaPoint a = geo_transformPoint(t, s->x1, s->y1), b = geo_transformPoint(t, s->x2, s->y2);
    return LuaLineSegment{a.x, a.y, b.x, b.y};
}

int transformLineSegment(lua_State* L)
{
    LuaAffineTransform* t = checkTransform(L, 1);
    LuaLineSegment* s = lua_checkLineSegment(L, 2);
    *s = mappedSegment(t, s);
    return 0;
}

int transformedLineSegment(lua_State* L)
{
    LuaAffineTransform* t = checkTransform(L, 1);
    LuaLineSegment m = mappedSegment(t, lua_checkLineSegment(L, 2));
    geo_pushLineSegment(L, m.x1, m.y1, m.x2, m.y2);
    return 1;
}

// Only the origin moves: the size is kept.
int transformAABB(lua_State* L)
{
    LuaAffineTransform* t = checkTransform(L, 1);
    LuaRect* r = lua_checkRect(L, 2);
    LuaPoint o = geo_transformPoint(t, r->x, r->y);
    r->x = o.x;
    r->y = o.y;
    return 0;
}

// Like transformAABB, carries width and height over unchanged: a scale of 2 moves (10,10,5,5) to
// (20,20,5,5).
int transformedAABB(lua_State* L)
{
    LuaAffineTransform* t = checkTransform(L, 1);
    LuaRect* r = lua_checkRect(L, 2);
    LuaPoint o = geo_transformPoint(t, r->x, r->y);
    lua_pushRect(L, o.x, o.y, r->width, r->height);
    return 1;
}

// Rewrites the points in place. Each one is mapped independently, so the point count and the
// closed flag stay valid.
int transformPolygon(lua_State* L)
{
    LuaAffineTransform* t = checkTransform(L, 1);
    LuaPolygon* p = lua_checkPolygon(L, 2);
    LuaPoint* P = LuaPolygon_points(p);
    for (int i = 0; i < p->count; i++) P[i] = geo_transformPoint(t, P[i].x, P[i].y);
    return 0;
}

// Allocates a polygon of the same point count and fills it. The source stays on the Lua stack as
// argument 2 while the new one is allocated, so it cannot be collected in between.
int transformedPolygon(lua_State* L)
{
    LuaAffineTransform* t = checkTransform(L, 1);
    LuaPolygon* p = lua_checkPolygon(L, 2);
    LuaPolygon* r = geo_pushPolygon(L, p->count);
    // The new polygon is created from a count alone, so the flag has to be carried over or a
    // closed outline could lose its last edge.
    r->closed = p->closed;
    const LuaPoint* P = LuaPolygon_points(p);
    LuaPoint* R = LuaPolygon_points(r);
    for (int i = 0; i < p->count; i++) R[i] = geo_transformPoint(t, P[i].x, P[i].y);
    return 1;
}

}  // namespace

// Names follow a pattern: translate, scale, rotate and skew change the transform, and their By or
// -ed forms return a new one. In the same way transformPoint changes its argument and
// transformedPoint does not.
const luaL_Reg geo_transformFunctions[] = {
    {"__index", transformIndex, 0},
    {"__newindex", transformNewindex, 0},
    {"__tostring", transformToString, 0},
    {"__eq", transformEq, 0},
    {"__mul", transformMul, 0},
    {"new", transformNew, 0},
    {"copy", transformCopy, 0},
    {"invert", transformInvert, 0},
    {"reset", transformReset, 0},
    {"concat", transformConcat, 0},
    {"translate", transformTranslate, 0},
    {"translatedBy", transformTranslatedBy, 0},
    {"scale", transformScale, 0},
    {"scaledBy", transformScaledBy, 0},
    {"rotate", transformRotate, 0},
    {"rotatedBy", transformRotatedBy, 0},
    {"skew", transformSkew, 0},
    {"skewedBy", transformSkewedBy, 0},
    {"transformPoint", transformTransformPoint, 0},
    {"transformedPoint", transformTransformedPoint, 0},
    {"transformXY", transformXY, 0},
    {"transformLineSegment", transformLineSegment, 0},
    {"transformedLineSegment", transformedLineSegment, 0},
    {"transformAABB", transformAABB, 0},
    {"transformedAABB", transformedAABB, 0},
    {"transformPolygon", transformPolygon, 0},
    {"transformedPolygon", transformedPolygon, 0},
    {nullptr, nullptr, 0},
};
