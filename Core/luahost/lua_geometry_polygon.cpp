// vantorix.geometry.polygon: points with a closed flag in one block sized at
// creation. containsPoint and intersects always treat the outline as
// closed; length, pointOnPolygon and segment crossings follow the flag.
#include "luahost/lua_geometry_internal.h"

#include <math.h>

namespace {

// Builds polygon objects from Lua arguments and answers queries about their outline, box and
// length. polygonNew settles the point count and sizes the block; the other Lua functions first
// obtain the record through lua_checkPolygon and then read the points stored behind it.
// Multiplying and copying produce new objects, while close, setPointAt and translate change the
// polygon in place. The running box serves both the bounds queries and the early exit of
// intersects, and one edge length function serves both length and pointOnPolygon, so distances
// along the outline agree between them.
struct Bounds {
    float minX, minY, maxX, maxY;
};

// Running extremes from the first point: a NaN is taken over and then
// replaced by the next coordinate. No points: all NaN.
Bounds boundsOf(LuaPolygon* p)
{
    Bounds b = {NAN, NAN, NAN, NAN};
    const LuaPoint* P = LuaPolygon_points(p);
    for (int i = 0; i < p->count; i++) {
        float x = P[i].x, y = P[i].y;
        if (i == 0) {
            b = {x, y, x, y};
            continue;
        }
        // The negated comparisons are what let a NaN in and out again. For x values 1, NaN, 5 the
        // minimum goes 1, NaN, 5, so the values before the NaN are forgotten. Writing x < b.minX
        // instead would change that result.
        if (!(b.minX < x)) b.minX = x;
        if (!(b.minY < y)) b.minY = y;
        if (!(b.maxX > x)) b.maxX = x;
        if (!(b.maxY > y)) b.maxY = y;
    }
    return b;
}

float edgeLength(const LuaPoint& a, const LuaPoint& b) { return geo_segmentLength(a.x, a.y, b.x, b.y); }

float polygonLength(LuaPolygon* p)
{
    int n = p->count;
    if (n < 2) return 0;
    const LuaPoint* P = LuaPolygon_points(p);
    float sum = 0;
    for (int i = 0; i + 1 < n; i++) sum += edgeLength(P[i], P[i + 1]);
    // The closing edge counts even with two points: a closed polygon of (0, 0) and (3, 0) has
    // length 6, an open one 3.
    if (p->closed) sum += edgeLength(P[n - 1], P[0]);
    return sum;
}

int polygonToString(lua_State* L)
{
    LuaPolygon* p = lua_checkPolygon(L, 1);
    const LuaPoint* P = LuaPolygon_points(p);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    luaL_addstring(&b, "[");
    for (int i = 0; i < p->count; i++) {
        lua_pushfstring(L, i + 1 < p->count ? "(%f, %f), " : "(%f, %f)", (double)P[i].x, (double)P[i].y);
        // Takes the formatted string off the stack top, which the buffer needs back at its own
        // level before the next piece is added.
        luaL_addvalue(&b);
    }
    luaL_addstring(&b, "]");
    luaL_pushresult(&b);
    return 1;
}

// Points are compared by position, so the same outline begun at another vertex is unequal, as is a
// copy containing a NaN. Both operands must be polygons, or the check raises an error.
int polygonEq(lua_State* L)
{
    LuaPolygon* a = lua_checkPolygon(L, 1);
    LuaPolygon* b = lua_checkPolygon(L, 2);
    bool eq = a->count == b->count && a->closed == b->closed;
    const LuaPoint *A = LuaPolygon_points(a), *B = LuaPolygon_points(b);
    for (int i = 0; eq && i < a->count; i++) eq = A[i].x == B[i].x && A[i].y == B[i].y;
    lua_pushboolean(L, eq);
    return 1;
}

LuaPolygon* pushMapped(lua_State* L, LuaPolygon* p, const LuaAffineTransform* t)
{
    // The new block is sized from the current count, so a slot dropped by polygonNew is not
    // carried over. p stays valid across this allocation because its object is still an argument
    // on the stack.
    LuaPolygon* r = geo_pushPolygon(L, p->count);
    r->closed = p->closed;
    const LuaPoint* P = LuaPolygon_points(p);
    LuaPoint* R = LuaPolygon_points(r);
    for (int i = 0; i < p->count; i++) R[i] = geo_transformPoint(t, P[i].x, P[i].y);
    return r;
}

// Expects the polygon on the left and the transform on the right; the left operand is not
// modified.
int polygonMul(lua_State* L)
{
    LuaPolygon* p = lua_checkPolygon(L, 1);
    LuaAffineTransform* t = lua_checkAffineTransform(L, 2);
    pushMapped(L, p, t);
    return 1;
}

// The form is chosen from the argument count and the type of the first argument: one number is a
// point count, several numbers are coordinates, a table or a run of userdata supplies points.
int polygonNew(lua_State* L)
{
    int nargs = lua_gettop(L);
    LuaPolygon* p;
    if (nargs == 1 && lua_type(L, 1) == LUA_TNUMBER) {
        // A number without an integer value, such as 2.5, converts to 0 and gives an empty
        // polygon.
        lua_Integer count = lua_tointegerx(L, 1, nullptr);
        p = geo_pushPolygon(L, count < 0 ? 0 : (int)count);
    } else if (nargs >= 2 && lua_type(L, 1) == LUA_TNUMBER) {
        // Integer division drops an unpaired last argument: seven numbers make three points, and
        // the seventh is neither checked nor used.
        int count = nargs / 2;
        for (int i = 1; i <= 2 * count; i++) luaL_checknumber(L, i);
        p = geo_pushPolygon(L, count);
        LuaPoint* P = LuaPolygon_points(p);
        for (int k = 0; k < count; k++) P[k] = {(float)lua_tonumber(L, 2 * k + 1), (float)lua_tonumber(L, 2 * k + 2)};
    } else if (lua_type(L, 1) == LUA_TTABLE) {
        lua_Integer count = luaL_len(L, 1);
        if (count < 0) count = 0;
        // This pass checks each entry, so the second can copy records without testing them and a
        // wrong entry is reported by its position before the polygon is allocated.
        for (lua_Integer k = 1; k <= count; k++) {
            lua_rawgeti(L, 1, k);
            if (geo_test(L, -1, kGeoPoint) == nullptr)
                luaL_argerror(L, 1, lua_pushfstring(L, "entry %d is not a %s", (int)k, kLuaPointClass));
            lua_pop(L, 1);
        }
        p = geo_pushPolygon(L, (int)count);
        LuaPoint* P = LuaPolygon_points(p);
        for (lua_Integer k = 1; k <= count; k++) {
            lua_rawgeti(L, 1, k);
            P[k - 1] = *(LuaPoint*)lua_touserdata(L, -1);
            lua_pop(L, 1);
        }
    } else if (lua_type(L, 1) == LUA_TUSERDATA) {
        for (int i = 1; i <= nargs; i++) lua_checkPoint(L, i);
        p = geo_pushPolygon(L, nargs);
        LuaPoint* P = LuaPolygon_points(p);
        for (int i = 1; i <= nargs; i++) P[i - 1] = *(LuaPoint*)lua_touserdata(L, i);
    } else {
        return luaL_error(L,
                          "the argument to polygon.new() should be a list of coordinates (x1, y1, x2, y2, ...) or a "
                          "list of point objects");
    }
    // A repeated first point becomes the closed flag: (0, 0, 4, 0, 4, 3, 0, 0) has 8 arguments and
    // 4 points, and ends as 3 points with closed set. A call with a single table keeps its points
    // as given.
    if (nargs > 2 && p->count > 0) {
        LuaPoint* P = LuaPolygon_points(p);
        if (P[p->count - 1].x == P[0].x && P[p->count - 1].y == P[0].y) {
            p->count--;
            p->closed = 1;
        }
    }
    return 1;
}

int polygonCopy(lua_State* L)
{
    LuaPolygon* p = lua_checkPolygon(L, 1);
    LuaPolygon* r = geo_pushPolygon(L, p->count);
    r->closed = p->closed;
    const LuaPoint* P = LuaPolygon_points(p);
    LuaPoint* R = LuaPolygon_points(r);
    for (int i = 0; i < p->count; i++) R[i] = P[i];
    return 1;
}

int polygonCount(lua_State* L)
{
    lua_pushinteger(L, lua_checkPolygon(L, 1)->count);
    return 1;
}

int polygonIsClosed(lua_State* L)
{
    lua_pushboolean(L, lua_checkPolygon(L, 1)->closed != 0);
    return 1;
}

// Sets the flag and adds no point, so count and the stored coordinates stay the same while length
// gains the closing edge.
int polygonClose(lua_State* L)
{
    lua_checkPolygon(L, 1)->closed = 1;
    return 0;
}

int polygonContainsPoint(lua_State* L)
{
    LuaPolygon* p = lua_checkPolygon(L, 1);
    float x, y;
    int ruleIndex;
    // lua_isnumber also accepts numeric strings. The optional fill rule follows the coordinates,
    // hence index 4 after x, y and index 3 after a point object.
    if (lua_isnumber(L, 2)) {
        x = luaL_checknumber(L, 2);
        y = luaL_checknumber(L, 3);
        ruleIndex = 4;
    } else if (LuaPoint* q = (LuaPoint*)geo_test(L, 2, kGeoPoint)) {
        x = q->x;
        y = q->y;
        ruleIndex = 3;
    } else {
        return luaL_error(L,
                          "vantorix.graphics.polygon:containsPoint() takes either x, y, arguments or a "
                          "vantorix.geometry.point object");
    }
    // A missing rule, nil or 1 selects even-odd; any other integer selects non-zero winding. Where
    // an outline winds twice around a point, even-odd says outside and non-zero says inside.
    int evenOdd = lua_isnoneornil(L, ruleIndex) ? 1 : luaL_checkinteger(L, ruleIndex) == 1;
    lua_pushboolean(L, geo_polygonContainsPoint(p, evenOdd, x, y));
    return 1;
}

int polygonGetBoundsRect(lua_State* L)
{
    Bounds b = boundsOf(lua_checkPolygon(L, 1));
    lua_pushRect(L, b.minX, b.minY, b.maxX - b.minX, b.maxY - b.minY);
    return 1;
}

// Returns x, y, width and height, not the far corner: points (1, 2) and (5, 10) give 1, 2, 4, 8.
// An empty polygon gives four NaNs.
int polygonGetBounds(lua_State* L)
{
    Bounds b = boundsOf(lua_checkPolygon(L, 1));
    lua_pushnumber(L, b.minX);
    lua_pushnumber(L, b.minY);
    lua_pushnumber(L, b.maxX - b.minX);
    lua_pushnumber(L, b.maxY - b.minY);
    return 4;
}

// Edges of the box are included. The NaN box of an empty polygon fails every comparison, so
// nothing lies inside it.
bool insideBox(const LuaPoint& q, float minX, float minY, float maxX, float maxY)
{
    return q.x >= minX && q.x <= maxX && q.y >= minY && q.y <= maxY;
}

// Works from cheap to costly: separate boxes, then vertices of one inside the other, then pairs of
// edges. If either polygon is empty, each stage falls through and the answer is false.
int polygonIntersects(lua_State* L)
{
    LuaPolygon* p = lua_checkPolygon(L, 1);
    LuaPolygon* q = lua_checkPolygon(L, 2);
    Bounds bp = boundsOf(p), bq = boundsOf(q);
    // Each maximum as minimum plus extent, as the bounds rect gives it.
    float pMaxX = bp.minX + (bp.maxX - bp.minX), pMaxY = bp.minY + (bp.maxY - bp.minY);
    float qMaxX = bq.minX + (bq.maxX - bq.minX), qMaxY = bq.minY + (bq.maxY - bq.minY);
    // The comparisons include equality, so polygons whose boxes merely touch are reported as not
    // intersecting.
    if (p->count > 0 && q->count > 0 &&
        (bp.minX >= qMaxX || bq.minX >= pMaxX || bp.minY >= qMaxY || bq.minY >= pMaxY)) {
        lua_pushboolean(L, 0);
        return 1;
    }
    const LuaPoint *P = LuaPolygon_points(p), *Q = LuaPolygon_points(q);
    // Finds a polygon lying wholly within the other, where no edges cross. The box test spares
    // most distant vertices the full walk around the outline, and the second loop covers the
    // opposite nesting.
    for (int i = 0; i < p->count; i++)
        if (insideBox(P[i], bq.minX, bq.minY, qMaxX, qMaxY) && geo_polygonContainsPoint(q, 1, P[i].x, P[i].y)) {
            lua_pushboolean(L, 1);
            return 1;
        }
    for (int i = 0; i < q->count; i++)
        if (insideBox(Q[i], bp.minX, bp.minY, pMaxX, pMaxY) && geo_polygonContainsPoint(p, 1, Q[i].x, Q[i].y)) {
            lua_pushboolean(L, 1);
            return 1;
        }
    // Needed for shapes that cross with no vertex inside the other, such as a wide bar over a tall
    // one. The modulo adds the edge from the last point to the first whatever the closed flag
    // says.
    for (int i = 0; i < p->count; i++) {
        const LuaPoint &a = P[i], &b = P[(i + 1) % p->count];
        for (int j = 0; j < q->count; j++) {
            const LuaPoint &c = Q[j], &d = Q[(j + 1) % q->count];
            float x, y;
            if (geo_segmentsCross(a.x, a.y, b.x - a.x, b.y - a.y, c.x, c.y, d.x - c.x, d.y - c.y, &x, &y)) {
                lua_pushboolean(L, 1);
                return 1;
            }
        }
    }
    lua_pushboolean(L, 0);
    return 1;
}

int polygonLengthFn(lua_State* L)
{
    lua_pushnumber(L, polygonLength(lua_checkPolygon(L, 1)));
    return 1;
}

int polygonGetPointAt(lua_State* L)
{
    LuaPolygon* p = lua_checkPolygon(L, 1);
    lua_Integer i = luaL_checkinteger(L, 2);
    if (i < 1 || i > p->count) {
        lua_pushnil(L);
        return 1;
    }
    // Lua receives a new point object, so changing it does not move the polygon's vertex.
    lua_pushPointRecord(L, LuaPolygon_points(p)[i - 1]);
    return 1;
}

int polygonSetPointAt(lua_State* L)
{
    LuaPolygon* p = lua_checkPolygon(L, 1);
    lua_Integer i = luaL_checkinteger(L, 2);
    // An index out of range or a missing value is ignored without an error, before the value's
    // type is looked at.
    if (i < 1 || i > p->count || lua_gettop(L) < 3) return 0;
    LuaPoint v;
    if (lua_type(L, 3) == LUA_TUSERDATA) v = *lua_checkPoint(L, 3);
    else v = {(float)luaL_checknumber(L, 3), (float)luaL_checknumber(L, 4)};
    // Stored after both coordinates have been read, so an error in the second leaves the vertex
    // unchanged.
    LuaPolygon_points(p)[i - 1] = v;
    return 0;
}

int polygonTranslate(lua_State* L)
{
    LuaPolygon* p = lua_checkPolygon(L, 1);
    float dx = luaL_checknumber(L, 2), dy = luaL_checknumber(L, 3);
    LuaPoint* P = LuaPolygon_points(p);
    for (int i = 0; i < p->count; i++) {
        P[i].x += dx;
        P[i].y += dy;
    }
    return 0;
}

int polygonPointOnPolygon(lua_State* L)
{
    LuaPolygon* p = lua_checkPolygon(L, 1);
    float d = luaL_checknumber(L, 2);
    int extend = lua_toboolean(L, 3);
    int n = p->count;
    const LuaPoint* P = LuaPolygon_points(p);
    if (n == 0) {
        lua_pushPoint(L, 0, 0);
        return 1;
    }
    if (n == 1) {
        lua_pushPointRecord(L, P[0]);
        return 1;
    }
    float length = polygonLength(p);
    if (p->closed) {
        // Wraps the distance around a closed outline: with length 40, 45 becomes 5, and -5 stays
        // -5 until the length is added to make 35.
        d = fmodf(d, length);
        // fmodf yields NaN for a zero length or an infinite distance. With extend the NaN passes
        // on into the result unless the first edge has no length.
        if (isnan(d)) d = extend ? NAN : length;
        if (d < 0) d += length;
    }
    // Without extend the distance is held between 0 and the length. With it, a negative distance
    // on an open outline runs backwards from P[0] along the first edge.
    if (!extend) d = d < 0 ? 0 : d > length ? length : d;
    LuaPoint start = P[0], end = P[1];
    float seg = edgeLength(start, end);
    int k = 2;
    // Consumes whole edges; k is the index of the next end point. For (0, 0), (10, 0), (10, 5) and
    // d = 12, one edge is used up, leaving d = 2 on an edge of 5, so t = 0.4 and the result is
    // (10, 2). A distance exactly at a vertex stays on the edge that ends there.
    while (d > seg) {
        if (k == n) {
            if (!p->closed) break;  // an open outline extrapolates along its last edge
            k = 0;
        }
        d -= seg;
        start = end;
        end = P[k];
        seg = edgeLength(start, end);
        k++;
    }
    // Coincident end points would make the division below 0 / 0 or infinite.
    if (seg == 0) {
        lua_pushPointRecord(L, start);
        return 1;
    }
    float t = d / seg;
    lua_pushPoint(L, start.x * (1 - t) + end.x * t, start.y * (1 - t) + end.y * t);
    return 1;
}

}  // namespace

// The extern declaration in the internal header gives this const array external linkage, which
// registration in another source file needs. The null row ends the list.
const luaL_Reg geo_polygonFunctions[] = {
    {"__tostring", polygonToString, 0},
    {"__eq", polygonEq, 0},
    {"__mul", polygonMul, 0},
    {"new", polygonNew, 0},
    {"copy", polygonCopy, 0},
    {"count", polygonCount, 0},
    {"isClosed", polygonIsClosed, 0},
    {"close", polygonClose, 0},
    {"containsPoint", polygonContainsPoint, 0},
    {"getBoundsRect", polygonGetBoundsRect, 0},
    {"getBounds", polygonGetBounds, 0},
    {"intersects", polygonIntersects, 0},
    {"length", polygonLengthFn, 0},
    {"getPointAt", polygonGetPointAt, 0},
    {"setPointAt", polygonSetPointAt, 0},
    {"translate", polygonTranslate, 0},
    {"pointOnPolygon", polygonPointOnPolygon, 0},
    {nullptr, nullptr, 0},
};
