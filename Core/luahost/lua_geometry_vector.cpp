// vantorix.geometry.vector2D, point and size: the two-float classes.
// Angles are degrees from up (negative y), growing clockwise on screen.
#include "luahost/lua_geometry_internal.h"

#include <math.h>
#include <stddef.h>

namespace {

// dx and x share one offset, as do dy and y, so either name reads and writes the same float. The
// offsets come from LuaPoint because vectors are stored in that struct. The literal 4 passed by
// the callers counts the aliases.
const GeoField kVectorFields[] = {
    {"dx", offsetof(LuaPoint, x), kGeoFloat},
    {"x", offsetof(LuaPoint, x), kGeoFloat},
    {"dy", offsetof(LuaPoint, y), kGeoFloat},
    {"y", offsetof(LuaPoint, y), kGeoFloat},
};
const GeoField kPointFields[] = {
    {"x", offsetof(LuaPoint, x), kGeoFloat},
    {"y", offsetof(LuaPoint, y), kGeoFloat},
};
const GeoField kSizeFields[] = {
    {"width", offsetof(LuaSize, width), kGeoFloat},
    {"height", offsetof(LuaSize, height), kGeoFloat},
};

// Vectors and points have the same layout, so the cast alone would accept either; the kGeoVector
// tag is what keeps the two classes apart.
LuaPoint* checkVector(lua_State* L, int i) { return (LuaPoint*)geo_check(L, i, kGeoVector, kLuaVector2DClass); }

// Common text form for all three classes. It returns the result count, so the __tostring functions
// can return it directly.
int pushPair(lua_State* L, float a, float b)
{
    lua_pushfstring(L, "(%f, %f)", (double)a, (double)b);
    return 1;
}

// ---- vector2D ----

int vectorToString(lua_State* L)
{
    LuaPoint* v = checkVector(L, 1);
    return pushPair(L, v->x, v->y);
}

int vectorIndex(lua_State* L) { return geo_indexFields(L, kGeoVector, kLuaVector2DClass, kVectorFields, 4); }
int vectorNewindex(lua_State* L)
{
    return geo_newindexFields(L, kGeoVector, kLuaVector2DClass, kVectorFields, 4,
                              "Could not set value for '%s' on vantorix.graphics.vector2D");
}

// Exact float comparison with no tolerance, so a vector that was rotated there and back may no
// longer equal the original.
int vectorEq(lua_State* L)
{
    LuaPoint* a = checkVector(L, 1);
    LuaPoint* b = checkVector(L, 2);
    lua_pushboolean(L, a->x == b->x && a->y == b->y);
    return 1;
}

int vectorUnm(lua_State* L)
{
    LuaPoint* v = checkVector(L, 1);
    lua_pushVector2D(L, -v->x, -v->y);
    return 1;
}

int vectorAdd(lua_State* L)
{
    LuaPoint* a = checkVector(L, 1);
    LuaPoint* b = checkVector(L, 2);
    lua_pushVector2D(L, a->x + b->x, a->y + b->y);
    return 1;
}

int vectorSub(lua_State* L)
{
    LuaPoint* a = checkVector(L, 1);
    LuaPoint* b = checkVector(L, 2);
    lua_pushVector2D(L, a->x - b->x, a->y - b->y);
    return 1;
}

// The right operand decides what * means: another vector gives a dot product (a number), a
// transform gives the mapped vector, and a number scales. Lua also calls this for 2 * v, where
// argument 1 is the number, so a scalar has to stand on the right.
int vectorMul(lua_State* L)
{
    static const char* kMessage =
        "The right-hand argument to vantorix.geometry.vector2D's * operator should be another vector2D (dot "
        "product), a vantorix.geometry.affineTransform, or a number";
    LuaPoint* v = checkVector(L, 1);
    if (lua_type(L, 2) == LUA_TUSERDATA) {
        if (LuaPoint* w = (LuaPoint*)geo_test(L, 2, kGeoVector)) {
            lua_pushnumber(L, w->x * v->x + w->y * v->y);
            return 1;
        }
        if (LuaAffineTransform* t = (LuaAffineTransform*)geo_test(L, 2, kGeoTransform)) {
            // This is the same helper call that the transform's own * makes for a vector, so v * t
            // and t * v agree.
            LuaPoint r = geo_transformPoint(t, v->x, v->y);
            lua_pushVector2D(L, r.x, r.y);
            return 1;
        }
        return luaL_error(L, kMessage);
    }
    // lua_isnumber also accepts strings that convert to a number, so such a string scales the
    // vector too.
    if (lua_isnumber(L, 2)) {
        float s = lua_tonumber(L, 2);
        lua_pushVector2D(L, v->x * s, v->y * s);
        return 1;
    }
    return luaL_error(L, kMessage);
}

// Divides once and multiplies twice, so the last digit can differ from a direct division. A zero
// divisor raises no error: the reciprocal is infinite and the components become infinite or NaN.
int vectorDiv(lua_State* L)
{
    LuaPoint* v = checkVector(L, 1);
    float r = 1.0f / luaL_checknumber(L, 2);
    lua_pushVector2D(L, v->x * r, v->y * r);
    return 1;
}

int vectorNew(lua_State* L)
{
    float x = luaL_checknumber(L, 1), y = luaL_checknumber(L, 2);
    lua_pushVector2D(L, x, y);
    return 1;
}

// Takes length first, then the angle. Subtracting 90 turns "0 is up" into the "0 is right" of cosf
// and sinf: angle 0 gives (0, -length) and angle 90 gives (length, 0), within rounding.
int vectorNewPolar(lua_State* L)
{
    float length = luaL_checknumber(L, 1), angle = luaL_checknumber(L, 2);
    float a = (angle - 90.0f) / 180.0f * kGeoPi;
    lua_pushVector2D(L, cosf(a) * length, sinf(a) * length);
    return 1;
}

int vectorCopy(lua_State* L)
{
    LuaPoint* v = checkVector(L, 1);
    lua_pushVector2D(L, v->x, v->y);
    return 1;
}

int vectorUnpack(lua_State* L)
{
    LuaPoint* v = checkVector(L, 1);
    lua_pushnumber(L, v->x);
    lua_pushnumber(L, v->y);
    return 2;
}

// The in-place form of +, which creates no new vector. Adding a vector to itself doubles it, since
// each component is read and written on its own.
int vectorAddVector(lua_State* L)
{
    LuaPoint* v = checkVector(L, 1);
    LuaPoint* w = checkVector(L, 2);
    v->x += w->x;
    v->y += w->y;
    return 0;
}

int vectorScale(lua_State* L)
{
    LuaPoint* v = checkVector(L, 1);
    float s = luaL_checknumber(L, 2);
    v->x *= s;
    v->y *= s;
    return 0;
}

int vectorScaledBy(lua_State* L)
{
    LuaPoint* v = checkVector(L, 1);
    float s = luaL_checknumber(L, 2);
    lua_pushVector2D(L, v->x * s, v->y * s);
    return 1;
}

// The zero vector has no direction and comes back unchanged, which avoids 0/0. Otherwise both
// parts are divided by the length: (3, 4) becomes (0.6, 0.8). Working on values lets normalize
// assign the result over its own input.
LuaPoint normalizedOf(LuaPoint v)
{
    if (v.x == 0 && v.y == 0) return v;
    float m = sqrtf(v.y * v.y + v.x * v.x);
    return LuaPoint{v.x / m, v.y / m};
}

int vectorNormalize(lua_State* L)
{
    LuaPoint* v = checkVector(L, 1);
    *v = normalizedOf(*v);
    return 0;
}

int vectorNormalized(lua_State* L)
{
    LuaPoint r = normalizedOf(*checkVector(L, 1));
    lua_pushVector2D(L, r.x, r.y);
    return 1;
}

int vectorDotProduct(lua_State* L)
{
    LuaPoint* v = checkVector(L, 1);
    LuaPoint* w = checkVector(L, 2);
    lua_pushnumber(L, v->x * w->x + v->y * w->y);
    return 1;
}

int vectorMagnitude(lua_State* L)
{
    LuaPoint* v = checkVector(L, 1);
    lua_pushnumber(L, sqrtf(v->x * v->x + v->y * v->y));
    return 1;
}

// Skips the square root, which is enough when lengths are only compared: (3, 4) gives 25 where
// magnitude gives 5.
int vectorMagnitudeSquared(lua_State* L)
{
    LuaPoint* v = checkVector(L, 1);
    lua_pushnumber(L, v->x * v->x + v->y * v->y);
    return 1;
}

// A zero w gives non-finite components: unchecked by design.
LuaPoint projection(LuaPoint v, LuaPoint w)
{
    // The dot product over w's squared length says how many times w fits along v, so w need not be
    // a unit vector. For v = (3, 4) and w = (10, 0), d = 30 and n = 100, giving (3, 0).
    float d = v.x * w.x + v.y * w.y;
    float n = w.x * w.x + w.y * w.y;
    return LuaPoint{d * w.x / n, d * w.y / n};
}

// Both vectors are passed by value, so v can be overwritten with the result even when v and w are
// the same object.
int vectorProjectAlong(lua_State* L)
{
    LuaPoint* v = checkVector(L, 1);
    LuaPoint* w = checkVector(L, 2);
    *v = projection(*v, *w);
    return 0;
}

int vectorProjectedAlong(lua_State* L)
{
    LuaPoint* v = checkVector(L, 1);
    LuaPoint* w = checkVector(L, 2);
    LuaPoint r = projection(*v, *w);
    lua_pushVector2D(L, r.x, r.y);
    return 1;
}

// The signed turn from the first vector to the second, in degrees. It is positive when clockwise
// on screen: from (1, 0) to (0, 1) is 90. Swapping the vectors flips the sign, except at a half
// turn.
int vectorAngleBetween(lua_State* L)
{
    LuaPoint* v = checkVector(L, 1);
    LuaPoint* w = checkVector(L, 2);
    float a = (atan2f(w->y, w->x) - atan2f(v->y, v->x)) * 180.0f / kGeoPi;
    // The difference of two atan2f results can reach almost a full turn either way, so one
    // correction brings it into the range above -180 up to 180. From 170 to -170 the raw value is
    // -340, which becomes 20.
    if (a > 180.0f) a -= 360.0f;
    else if (a <= -180.0f) a += 360.0f;
    lua_pushnumber(L, a);
    return 1;
}

// Expects (rx, ry) to be the vector at argument 1 turned by a right angle. Turning keeps the
// length, so dividing by that vector's own length gives a unit normal.
int pushNormal(lua_State* L, float rx, float ry)
{
    LuaPoint* v = checkVector(L, 1);
    // A zero vector has no normal; its turned form, which is zero as well, is pushed undivided.
    if (v->x == 0 && v->y == 0) {
        lua_pushVector2D(L, rx, ry);
        return 1;
    }
    float m = sqrtf(v->x * v->x + v->y * v->y);
    lua_pushVector2D(L, rx / m, ry / m);
    return 1;
}

// Left as seen on screen with y growing downwards: for the upward vector (0, -1) it is (-1, 0).
// For (3, 4) it is (0.8, -0.6), and rightNormal gives the opposite.
int vectorLeftNormal(lua_State* L)
{
    LuaPoint* v = checkVector(L, 1);
    return pushNormal(L, v->y, -v->x);
}

int vectorRightNormal(lua_State* L)
{
    LuaPoint* v = checkVector(L, 1);
    return pushNormal(L, -v->y, v->x);
}

// ---- point ----

int pointToString(lua_State* L)
{
    LuaPoint* p = lua_checkPoint(L, 1);
    return pushPair(L, p->x, p->y);
}

int pointIndex(lua_State* L) { return geo_indexFields(L, kGeoPoint, kLuaPointClass, kPointFields, 2); }
int pointNewindex(lua_State* L)
{
    return geo_newindexFields(L, kGeoPoint, kLuaPointClass, kPointFields, 2,
                              "Could not set value for '%s' on vantorix.graphics.point");
}

int pointEq(lua_State* L)
{
    LuaPoint* a = lua_checkPoint(L, 1);
    LuaPoint* b = lua_checkPoint(L, 2);
    lua_pushboolean(L, a->x == b->x && a->y == b->y);
    return 1;
}

// The right operand must be a vector, and the result is a point. Two points cannot be added,
// though they can be subtracted.
int pointAdd(lua_State* L)
{
    LuaPoint* p = lua_checkPoint(L, 1);
    LuaPoint* v = checkVector(L, 2);
    lua_pushPoint(L, p->x + v->x, p->y + v->y);
    return 1;
}

// The meaning depends on the right operand: point minus point is the vector between them, as in
// (5, 5) - (2, 1) = (3, 4), while point minus vector is a moved point. The class tag has to
// decide, since both are LuaPoint in memory.
int pointSub(lua_State* L)
{
    LuaPoint* p = lua_checkPoint(L, 1);
    if (LuaPoint* q = (LuaPoint*)geo_test(L, 2, kGeoPoint)) {
        lua_pushVector2D(L, p->x - q->x, p->y - q->y);
        return 1;
    }
    if (LuaPoint* v = (LuaPoint*)geo_test(L, 2, kGeoVector)) {
        lua_pushPoint(L, p->x - v->x, p->y - v->y);
        return 1;
    }
    return luaL_error(L,
                      "The right-hand argument to vantorix.geometry.point's - operator should be another point "
                      "(returning a vector), or a vantorix.geometry.vector2D");
}

// Accepts only a transform on the right and applies it just as the transform's own * does, so p *
// t and t * p give the same point.
int pointMul(lua_State* L)
{
    LuaPoint* p = lua_checkPoint(L, 1);
    LuaAffineTransform* t = lua_checkAffineTransform(L, 2);
    lua_pushPointRecord(L, geo_transformPoint(t, p->x, p->y));
    return 1;
}

// Makes p .. q a line segment from p to q. Lua groups .. from the right, so in a .. b .. c the
// second call would receive a segment as argument 2 instead of the point it checks for.
int pointConcat(lua_State* L)
{
    LuaPoint* p = lua_checkPoint(L, 1);
    LuaPoint* q = lua_checkPoint(L, 2);
    geo_pushLineSegment(L, p->x, p->y, q->x, q->y);
    return 1;
}

int pointNew(lua_State* L)
{
    float x = luaL_checknumber(L, 1), y = luaL_checknumber(L, 2);
    lua_pushPoint(L, x, y);
    return 1;
}

int pointCopy(lua_State* L)
{
    lua_pushPointRecord(L, *lua_checkPoint(L, 1));
    return 1;
}

int pointUnpack(lua_State* L)
{
    LuaPoint* p = lua_checkPoint(L, 1);
    lua_pushnumber(L, p->x);
    lua_pushnumber(L, p->y);
    return 2;
}

// Moves the point itself, after both deltas have been read; offsetBy pushes a moved copy instead.
int pointOffset(lua_State* L)
{
    LuaPoint* p = lua_checkPoint(L, 1);
    float dx = luaL_checknumber(L, 2), dy = luaL_checknumber(L, 3);
    p->x += dx;
    p->y += dy;
    return 0;
}

int pointOffsetBy(lua_State* L)
{
    LuaPoint* p = lua_checkPoint(L, 1);
    float dx = luaL_checknumber(L, 2), dy = luaL_checknumber(L, 3);
    lua_pushPoint(L, p->x + dx, p->y + dy);
    return 1;
}

// Leaves out the square root that distanceToPoint takes, which suits comparisons: (1, 1) and (4,
// 5) give 9 + 16 = 25, against a distance of 5.
int pointSquaredDistance(lua_State* L)
{
    LuaPoint* p = lua_checkPoint(L, 1);
    LuaPoint* q = lua_checkPoint(L, 2);
    float dx = p->x - q->x, dy = p->y - q->y;
    lua_pushnumber(L, dx * dx + dy * dy);
    return 1;
}

int pointDistance(lua_State* L)
{
    LuaPoint* p = lua_checkPoint(L, 1);
    LuaPoint* q = lua_checkPoint(L, 2);
    float dx = p->x - q->x, dy = p->y - q->y;
    lua_pushnumber(L, sqrtf(dx * dx + dy * dy));
    return 1;
}

// ---- size ----

int sizeToString(lua_State* L)
{
    LuaSize* s = lua_checkSize(L, 1);
    return pushPair(L, s->width, s->height);
}

int sizeIndex(lua_State* L) { return geo_indexFields(L, kGeoSize, kLuaSizeClass, kSizeFields, 2); }
int sizeNewindex(lua_State* L)
{
    return geo_newindexFields(L, kGeoSize, kLuaSizeClass, kSizeFields, 2,
                              "Could not set value for '%s' on vantorix.graphics.size");
}

int sizeEq(lua_State* L)
{
    LuaSize* a = lua_checkSize(L, 1);
    LuaSize* b = lua_checkSize(L, 2);
    lua_pushboolean(L, a->width == b->width && a->height == b->height);
    return 1;
}

// Any numbers are accepted, zero and negative included; nothing here limits a size.
int sizeNew(lua_State* L)
{
    float w = luaL_checknumber(L, 1), h = luaL_checknumber(L, 2);
    lua_pushSize(L, w, h);
    return 1;
}

int sizeCopy(lua_State* L)
{
    lua_pushSizeRecord(L, *lua_checkSize(L, 1));
    return 1;
}

int sizeUnpack(lua_State* L)
{
    LuaSize* s = lua_checkSize(L, 1);
    lua_pushnumber(L, s->width);
    lua_pushnumber(L, s->height);
    return 2;
}

}  // namespace

// newPolar is a second constructor beside new. addVector, scale, normalize and projectAlong change
// the receiver, while the operators and the -ed forms produce new results.
const luaL_Reg geo_vector2DFunctions[] = {
    {"__tostring", vectorToString, 0},
    {"__index", vectorIndex, 0},
    {"__newindex", vectorNewindex, 0},
    {"__eq", vectorEq, 0},
    {"__unm", vectorUnm, 0},
    {"__add", vectorAdd, 0},
    {"__sub", vectorSub, 0},
    {"__mul", vectorMul, 0},
    {"__div", vectorDiv, 0},
    {"new", vectorNew, 0},
    {"newPolar", vectorNewPolar, 0},
    {"copy", vectorCopy, 0},
    {"unpack", vectorUnpack, 0},
    {"addVector", vectorAddVector, 0},
    {"scale", vectorScale, 0},
    {"scaledBy", vectorScaledBy, 0},
    {"normalize", vectorNormalize, 0},
    {"normalized", vectorNormalized, 0},
    {"dotProduct", vectorDotProduct, 0},
    {"magnitude", vectorMagnitude, 0},
    {"magnitudeSquared", vectorMagnitudeSquared, 0},
    {"projectAlong", vectorProjectAlong, 0},
    {"projectedAlong", vectorProjectedAlong, 0},
    {"angleBetween", vectorAngleBetween, 0},
    {"leftNormal", vectorLeftNormal, 0},
    {"rightNormal", vectorRightNormal, 0},
    {nullptr, nullptr, 0},
};

// The operators join the classes: + and - take vectors, * takes a transform and .. builds a line
// segment.
const luaL_Reg geo_pointFunctions[] = {
    {"__tostring", pointToString, 0},
    {"__index", pointIndex, 0},
    {"__newindex", pointNewindex, 0},
    {"__eq", pointEq, 0},
    {"__add", pointAdd, 0},
    {"__sub", pointSub, 0},
    {"__mul", pointMul, 0},
    {"__concat", pointConcat, 0},
    {"new", pointNew, 0},
    {"copy", pointCopy, 0},
    {"unpack", pointUnpack, 0},
    {"offset", pointOffset, 0},
    {"offsetBy", pointOffsetBy, 0},
    {"squaredDistanceToPoint", pointSquaredDistance, 0},
    {"distanceToPoint", pointDistance, 0},
    {nullptr, nullptr, 0},
};

// Sizes have no arithmetic operators, only field access, comparison, copying and unpacking.
const luaL_Reg geo_sizeFunctions[] = {
    {"__tostring", sizeToString, 0},
    {"__index", sizeIndex, 0},
    {"__newindex", sizeNewindex, 0},
    {"__eq", sizeEq, 0},
    {"new", sizeNew, 0},
    {"copy", sizeCopy, 0},
    {"unpack", sizeUnpack, 0},
    {nullptr, nullptr, 0},
};
