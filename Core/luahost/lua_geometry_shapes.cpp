// vantorix.geometry.lineSegment, rect and arc. Nothing normalises rect
// sizes or arc angles; arc angles are degrees, 0 up, growing clockwise.
#include "luahost/lua_geometry_internal.h"

#include <math.h>
#include <stddef.h>

namespace {

// Each entry ties a script key to a byte offset and a storage kind, so one shared getter and
// setter can serve every field. The callers pass the entry count as a literal 4, which must change
// together with this table. A field renamed in the struct breaks the build here, but a wrong kind
// would not.
const GeoField kSegmentFields[] = {
    {"x1", offsetof(LuaLineSegment, x1), kGeoFloat},
    {"y1", offsetof(LuaLineSegment, y1), kGeoFloat},
    {"x2", offsetof(LuaLineSegment, x2), kGeoFloat},
    {"y2", offsetof(LuaLineSegment, y2), kGeoFloat},
};
// The four stored rect fields; the derived keys follow in kRectKeys.
const GeoField kRectFields[] = {
    {"x", offsetof(LuaRect, x), kGeoFloat},
    {"y", offsetof(LuaRect, y), kGeoFloat},
    {"width", offsetof(LuaRect, width), kGeoFloat},
    {"height", offsetof(LuaRect, height), kGeoFloat},
};
// The position of a key here is the case number in rectIndex, so the list and that switch must be
// reordered together. The derived keys are absent from kRectFields, the table that rectNewindex
// hands to the setter.
const char* const kRectKeys[] = {"x", "y", "width", "height", "top", "bottom", "left", "right", "origin", "size"};
// Six entries, matching the literal 6 in arcIndex and arcNewindex. The direction flag is the one
// entry that is not a float, so it needs its own kind.
const GeoField kArcFields[] = {
    {"x", offsetof(LuaArc, x), kGeoFloat},
    {"y", offsetof(LuaArc, y), kGeoFloat},
    {"radius", offsetof(LuaArc, radius), kGeoFloat},
    {"startAngle", offsetof(LuaArc, startAngle), kGeoFloat},
    {"endAngle", offsetof(LuaArc, endAngle), kGeoFloat},
    {"clockwise", offsetof(LuaArc, clockwise), kGeoBool},
};

// Shared by length and pointOnLine, so the distance a script measures and the distance it walks
// along the segment agree.
float segmentLength(const LuaLineSegment* s) { return geo_segmentLength(s->x1, s->y1, s->x2, s->y2); }

// ---- lineSegment ----

int segmentToString(lua_State* L)
{
    LuaLineSegment* s = lua_checkLineSegment(L, 1);
    lua_pushfstring(L, "((%f, %f),  (%f, %f))", (double)s->x1, (double)s->y1, (double)s->x2, (double)s->y2);
    return 1;
}

int segmentIndex(lua_State* L) { return geo_indexFields(L, kGeoSegment, kLuaLineSegmentClass, kSegmentFields, 4); }
// Passes its own message with a %s for the key, so the shared setter can report errors under this
// class's name.
int segmentNewindex(lua_State* L)
{
    return geo_newindexFields(L, kGeoSegment, kLuaLineSegmentClass, kSegmentFields, 4,
                              "Could not set value for '%s' on vantorix.graphics.linesegment");
}

// Compares floats exactly and in endpoint order: (0,0)-(1,1) and (1,1)-(0,0) are different values
// although they cover the same line.
int segmentEq(lua_State* L)
{
    LuaLineSegment* a = lua_checkLineSegment(L, 1);
    LuaLineSegment* b = lua_checkLineSegment(L, 2);
    lua_pushboolean(L, a->x1 == b->x1 && a->y1 == b->y1 && a->x2 == b->x2 && a->y2 == b->y2);
    return 1;
}

// All four numbers are required, since luaL_checknumber raises a Lua error for a missing one.
// Values are narrowed to float on the way in.
int segmentNew(lua_State* L)
{
    float x1 = luaL_checknumber(L, 1), y1 = luaL_checknumber(L, 2);
    float x2 = luaL_checknumber(L, 3), y2 = luaL_checknumber(L, 4);
    geo_pushLineSegment(L, x1, y1, x2, y2);
    return 1;
}

int segmentCopy(lua_State* L)
{
    LuaLineSegment* s = lua_checkLineSegment(L, 1);
    geo_pushLineSegment(L, s->x1, s->y1, s->x2, s->y2);
    return 1;
}

int segmentUnpack(lua_State* L)
{
    LuaLineSegment* s = lua_checkLineSegment(L, 1);
    lua_pushnumber(L, s->x1);
    lua_pushnumber(L, s->y1);
    lua_pushnumber(L, s->x2);
    lua_pushnumber(L, s->y2);
    return 4;
}

int segmentLengthFn(lua_State* L)
{
    lua_pushnumber(L, segmentLength(lua_checkLineSegment(L, 1)));
    return 1;
}

// Moves the segment in place and returns nothing. Both deltas are read before the first write, so
// a bad second number raises its error with the segment still unchanged.
int segmentOffset(lua_State* L)
{
    LuaLineSegment* s = lua_checkLineSegment(L, 1);
    float dx = luaL_checknumber(L, 2), dy = luaL_checknumber(L, 3);
    s->x1 += dx;
    s->y1 += dy;
    s->x2 += dx;
    s->y2 += dy;
    return 0;
}

// The counterpart of offset that leaves the receiver alone and pushes a moved segment.
int segmentOffsetBy(lua_State* L)
{
    LuaLineSegment* s = lua_checkLineSegment(L, 1);
    float dx = luaL_checknumber(L, 2), dy = luaL_checknumber(L, 3);
    geo_pushLineSegment(L, s->x1 + dx, s->y1 + dy, s->x2 + dx, s->y2 + dy);
    return 1;
}

int segmentMidPoint(lua_State* L)
{
    LuaLineSegment* s = lua_checkLineSegment(L, 1);
    lua_pushPoint(L, (s->x1 + s->x2) * 0.5f, (s->y1 + s->y2) * 0.5f);
    return 1;
}

// When both ends share a coordinate it is returned untouched, so a horizontal or vertical line
// does not pick up rounding from the two products. h may lie outside 0..1: a=2, b=6, h=1.5 gives
// 2*-0.5 + 6*1.5 = 8, which is how pointOnLine extends past an end.
float lerpUnlessEqual(float a, float b, float h) { return a == b ? a : a * (1 - h) + b * h; }

// Turns a distance from the first endpoint into a fraction of the length, then interpolates. For
// (0,0)-(10,0) and distance 15, h is 1.5: the result is (10,0) normally and (15,0) with extend
// set. A negative distance with extend goes backwards past the first endpoint.
int segmentPointOnLine(lua_State* L)
{
    LuaLineSegment* s = lua_checkLineSegment(L, 1);
    float distance = luaL_checknumber(L, 2);
    int extend = lua_toboolean(L, 3);
    float length = segmentLength(s);
    // A segment of no length has no direction to walk in, so the first endpoint is the answer even
    // with extend. This must come before the division below.
    if (length == 0) {
        lua_pushPoint(L, s->x1, s->y1);
        return 1;
    }
    float h = distance / length;
    // Clamped results push the stored endpoint itself rather than an interpolated value, so they
    // are exact.
    if (!extend && h <= 0) lua_pushPoint(L, s->x1, s->y1);
    else if (!extend && h >= 1) lua_pushPoint(L, s->x2, s->y2);
    else lua_pushPoint(L, lerpUnlessEqual(s->x1, s->x2, h), lerpUnlessEqual(s->y1, s->y2, h));
    return 1;
}

int segmentVector(lua_State* L)
{
    LuaLineSegment* s = lua_checkLineSegment(L, 1);
    lua_pushVector2D(L, s->x2 - s->x1, s->y2 - s->y1);
    return 1;
}

// Projects the point on the segment's direction and clamps to the ends. For (0,0)-(10,0) and point
// (3,4), a = 30/100 = 0.3 and the result is (3,0). For point (12,5), a = 1.2 and the second
// endpoint is returned.
int segmentClosestPoint(lua_State* L)
{
    LuaLineSegment* s = lua_checkLineSegment(L, 1);
    LuaPoint* p = lua_checkPoint(L, 2);
    float ex = s->x2 - s->x1, ey = s->y2 - s->y1;
    // This is the squared length. Dividing the dot product by it gives a fraction of the segment
    // directly, with no square root.
    float f = ex * ex + ey * ey;
    // Both endpoints coincide, so either is the closest point; leaving here also avoids dividing
    // by zero.
    if (f == 0) {
        lua_pushPoint(L, s->x1, s->y1);
        return 1;
    }
    float a = ((p->x - s->x1) * ex + (p->y - s->y1) * ey) / f;
    if (a < 0) lua_pushPoint(L, s->x1, s->y1);
    else if (a > 1) lua_pushPoint(L, s->x2, s->y2);
    else lua_pushPoint(L, s->x1 + a * ex, s->y1 + a * ey);
    return 1;
}

// The number of results varies: false alone on a miss, true and a point on a hit.
int segmentIntersectsSegment(lua_State* L)
{
    LuaLineSegment* s = lua_checkLineSegment(L, 1);
    LuaLineSegment* t = lua_checkLineSegment(L, 2);
    float x, y;
    // The helper takes a start and a direction for each segment, not two endpoints, hence the
    // subtractions. x and y are read only after it reports a crossing.
    if (!geo_segmentsCross(s->x1, s->y1, s->x2 - s->x1, s->y2 - s->y1, t->x1, t->y1, t->x2 - t->x1,
                           t->y2 - t->y1, &x, &y)) {
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, 1);
    lua_pushPoint(L, x, y);
    return 2;
}

// Same test as intersectsLineSegment, but it takes eight plain numbers and returns the hit as two
// numbers, so no segment or point objects are created. Arguments 1 to 4 are the first segment's
// endpoints and 5 to 8 the second's.
int segmentFastIntersection(lua_State* L)
{
    float v[8];
    for (int i = 0; i < 8; i++) v[i] = luaL_checknumber(L, i + 1);
    float x, y;
    if (!geo_segmentsCross(v[0], v[1], v[2] - v[0], v[3] - v[1], v[4], v[5], v[6] - v[4], v[7] - v[5], &x, &y)) {
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, 1);
    lua_pushnumber(L, x);
    lua_pushnumber(L, y);
    return 3;
}

// Crosses s with the edge (ax, ay)-(bx, by) and appends a hit to the table on top.
void appendCrossing(lua_State* L, const LuaLineSegment* s, float ax, float ay, float bx, float by, int* hits)
{
    float x, y;
    if (geo_segmentsCross(s->x1, s->y1, s->x2 - s->x1, s->y2 - s->y1, ax, ay, bx - ax, by - ay, &x, &y)) {
        lua_pushPoint(L, x, y);
        // The counter is raised before use because Lua arrays start at 1. With the point on top
        // the table is at -2, and lua_rawseti pops the point, leaving the table on top for the
        // next edge.
        lua_rawseti(L, -2, ++*hits);
    }
}

// Returns a boolean and a table of points; the table is returned, empty, even when nothing is hit.
// Hits are ordered by edge, not by distance along the segment, and points found on two edges are
// not merged. A segment lying wholly inside the rect meets no edge it could be recorded for.
int segmentIntersectsRect(lua_State* L)
{
    LuaLineSegment* s = lua_checkLineSegment(L, 1);
    LuaRect* r = lua_checkRect(L, 2);
    float l = r->x, t = r->y, rt = r->x + r->width, b = r->y + r->height;
    // Placeholder that reserves the first result's slot under the table, because the answer is
    // known only after the edges have been tested.
    lua_pushboolean(L, 0);
    lua_newtable(L);
    int hits = 0;
    appendCrossing(L, s, l, t, rt, t, &hits);   // top
    appendCrossing(L, s, rt, t, rt, b, &hits);  // right
    appendCrossing(L, s, l, b, rt, b, &hits);   // bottom
    appendCrossing(L, s, l, t, l, b, &hits);    // left
    lua_pushboolean(L, hits > 0);
    // The stack here is placeholder, table, answer. Replacing index -3 pops the answer into the
    // placeholder's slot, which leaves the two results in return order.
    lua_replace(L, -3);
    return 2;
}

// Works like the rect version, with the polygon's own edges. Fewer than two points means no edge
// at all, so the result is false and an empty table.
int segmentIntersectsPolygon(lua_State* L)
{
    LuaLineSegment* s = lua_checkLineSegment(L, 1);
    LuaPolygon* poly = lua_checkPolygon(L, 2);
    lua_pushboolean(L, 0);
    lua_newtable(L);
    int n = poly->count, hits = 0;
    const LuaPoint* P = LuaPolygon_points(poly);
    if (n >= 2) {
        // The closing edge, last point to first, is tested before the others, so its hit comes
        // first in the table. An open polygon has no such edge.
        if (poly->closed) appendCrossing(L, s, P[n - 1].x, P[n - 1].y, P[0].x, P[0].y, &hits);
        for (int i = 0; i + 1 < n; i++) appendCrossing(L, s, P[i].x, P[i].y, P[i + 1].x, P[i + 1].y, &hits);
    }
    lua_pushboolean(L, hits > 0);
    lua_replace(L, -3);
    return 2;
}

// ---- rect ----

int rectIndex(lua_State* L)
{
    if (lua_indexFromMetatable(L)) return 1;
    LuaRect* r = lua_checkRect(L, 1);
    size_t length = 0;
    const char* key = luaL_checklstring(L, 2, &length);
    int i = 0;
    while (i < 10 && !geo_keyMatches(key, length, kRectKeys[i])) i++;
    // An unknown key leaves i at 10, one past the last entry, and falls to the default, which
    // yields nil instead of an error.
    switch (i) {
    case 0: lua_pushnumber(L, r->x); break;
    case 1: lua_pushnumber(L, r->y); break;
    case 2: lua_pushnumber(L, r->width); break;
    case 3: lua_pushnumber(L, r->height); break;
    case 4: lua_pushnumber(L, r->y); break;
    // Derived edges are computed on each read, so they follow changes to y and height. With a
    // negative height, bottom is less than top.
    case 5: lua_pushnumber(L, r->y + r->height); break;
    case 6: lua_pushnumber(L, r->x); break;
    case 7: lua_pushnumber(L, r->x + r->width); break;
    // Origin and size are pushed as new objects built from the numbers. Changing a field of the
    // returned point does not move the rect.
    case 8: lua_pushPoint(L, r->x, r->y); break;
    case 9: lua_pushSize(L, r->width, r->height); break;
    default: lua_pushnil(L); break;
    }
    return 1;
}

int rectNewindex(lua_State* L)
{
    return geo_newindexFields(L, kGeoRect, kLuaRectClass, kRectFields, 4,
                              "Could not set value for '%s' on vantorix.graphics.rect");
}

int rectToString(lua_State* L)
{
    LuaRect* r = lua_checkRect(L, 1);
    lua_pushfstring(L, "(%f, %f, %f, %f)", (double)r->x, (double)r->y, (double)r->width, (double)r->height);
    return 1;
}

int rectEq(lua_State* L)
{
    LuaRect* a = lua_checkRect(L, 1);
    LuaRect* b = lua_checkRect(L, 2);
    lua_pushboolean(L, a->x == b->x && a->y == b->y && a->width == b->width && a->height == b->height);
    return 1;
}

int rectNew(lua_State* L)
{
    float x = luaL_checknumber(L, 1), y = luaL_checknumber(L, 2);
    float w = luaL_checknumber(L, 3), h = luaL_checknumber(L, 4);
    lua_pushRect(L, x, y, w, h);
    return 1;
}

int rectCopy(lua_State* L)
{
    lua_pushRectRecord(L, *lua_checkRect(L, 1));
    return 1;
}

// The points run top left, top right, bottom right, bottom left, and the closed flag supplies the
// fourth edge, so the first point is not repeated.
int rectToPolygon(lua_State* L)
{
    LuaRect r = *lua_checkRect(L, 1);
    LuaPolygon* p = geo_pushPolygon(L, 4);
    p->closed = 1;
    LuaPoint* P = LuaPolygon_points(p);
    P[0] = {r.x, r.y};
    P[1] = {r.x + r.width, r.y};
    P[2] = {r.x + r.width, r.y + r.height};
    P[3] = {r.x, r.y + r.height};
    return 1;
}

int rectUnpack(lua_State* L)
{
    LuaRect* r = lua_checkRect(L, 1);
    lua_pushnumber(L, r->x);
    lua_pushnumber(L, r->y);
    lua_pushnumber(L, r->width);
    lua_pushnumber(L, r->height);
    return 4;
}

// Empty means a size of exactly zero in either direction. A negative width such as (5, 5, -2, 3)
// is not reported as empty.
int rectIsEmpty(lua_State* L)
{
    LuaRect* r = lua_checkRect(L, 1);
    lua_pushboolean(L, r->width == 0 || r->height == 0);
    return 1;
}

// Uses >=, so rects that merely share an edge are apart: (0,0,10,10) and (10,0,5,5) do not
// intersect. A zero-size rect strictly inside another is not apart from it.
bool rectsApart(const LuaRect& r, const LuaRect& s)
{
    return r.x >= s.x + s.width || s.x >= r.x + r.width || r.y >= s.y + s.height || s.y >= r.y + r.height;
}

// Takes the larger of the starts and the smaller of the ends. (0,0,10,10) with (6,4,10,10) starts
// at (6,4) and ends at (10,10), giving (6,4,4,6). The early return keeps rects that are apart from
// producing negative sizes; their result is all zeros.
LuaRect intersectionOf(const LuaRect& r, const LuaRect& s)
{
    if (rectsApart(r, s)) return LuaRect{0, 0, 0, 0};
    float x = fmaxf(r.x, s.x), y = fmaxf(r.y, s.y);
    return LuaRect{x, y, fminf(r.x + r.width, s.x + s.width) - x, fminf(r.y + r.height, s.y + s.height) - y};
}

// The bounding box of both rects, with no special case for empty ones: (5,5,2,2) joined with
// (0,0,0,0) becomes (0,0,7,7). The all-zero result of a failed intersection therefore pulls a
// union to the origin.
LuaRect unionOf(const LuaRect& r, const LuaRect& s)
{
    float x = fminf(r.x, s.x), y = fminf(r.y, s.y);
    return LuaRect{x, y, fmaxf(r.x + r.width, s.x + s.width) - x, fmaxf(r.y + r.height, s.y + s.height) - y};
}

int rectIntersects(lua_State* L)
{
    LuaRect* r = lua_checkRect(L, 1);
    LuaRect* s = lua_checkRect(L, 2);
    lua_pushboolean(L, !rectsApart(*r, *s));
    return 1;
}

int rectIntersection(lua_State* L)
{
    LuaRect* r = lua_checkRect(L, 1);
    LuaRect* s = lua_checkRect(L, 2);
    lua_pushRectRecord(L, intersectionOf(*r, *s));
    return 1;
}

int rectUnion(lua_State* L)
{
    LuaRect* r = lua_checkRect(L, 1);
    LuaRect* s = lua_checkRect(L, 2);
    lua_pushRectRecord(L, unionOf(*r, *s));
    return 1;
}

// Returns the number of values pushed, so a Lua function can return this call directly.
int pushRectNumbers(lua_State* L, const LuaRect& r)
{
    lua_pushnumber(L, r.x);
    lua_pushnumber(L, r.y);
    lua_pushnumber(L, r.width);
    lua_pushnumber(L, r.height);
    return 4;
}

// Reads the two rects of the fast functions from arguments 1 to 4 and 5 to 8, each in x, y, width,
// height order.
void eightNumbers(lua_State* L, LuaRect* a, LuaRect* b)
{
    float v[8];
    for (int i = 0; i < 8; i++) v[i] = luaL_checknumber(L, i + 1);
    *a = {v[0], v[1], v[2], v[3]};
    *b = {v[4], v[5], v[6], v[7]};
}

// Shares its arithmetic with intersection, but numbers go in and come out, so no rect objects are
// created. Rects that are apart give four zeros.
int rectFastIntersection(lua_State* L)
{
    LuaRect a, b;
    eightNumbers(L, &a, &b);
    return pushRectNumbers(L, intersectionOf(a, b));
}

int rectFastUnion(lua_State* L)
{
    LuaRect a, b;
    eightNumbers(L, &a, &b);
    return pushRectNumbers(L, unionOf(a, b));
}

// Moves the origin in by dx, dy and takes twice that from the size, which keeps the centre fixed.
// Negative values grow the rect. Nothing stops at zero: (0,0,10,10) inset by 6, 6 becomes
// (6,6,-2,-2).
LuaRect insetOf(lua_State* L)
{
    LuaRect r = *lua_checkRect(L, 1);
    float dx = luaL_checknumber(L, 2), dy = luaL_checknumber(L, 3);
    return LuaRect{r.x + dx, r.y + dy, r.width - dx * 2, r.height - dy * 2};
}

// insetOf reads every argument and returns a separate value before the assignment, so a bad number
// leaves the rect as it was.
int rectInset(lua_State* L)
{
    *lua_checkRect(L, 1) = insetOf(L);
    return 0;
}

int rectInsetBy(lua_State* L)
{
    lua_pushRectRecord(L, insetOf(L));
    return 1;
}

int rectOffset(lua_State* L)
{
    LuaRect* r = lua_checkRect(L, 1);
    float dx = luaL_checknumber(L, 2), dy = luaL_checknumber(L, 3);
    r->x += dx;
    r->y += dy;
    return 0;
}

int rectOffsetBy(lua_State* L)
{
    LuaRect* r = lua_checkRect(L, 1);
    float dx = luaL_checknumber(L, 2), dy = luaL_checknumber(L, 3);
    lua_pushRect(L, r->x + dx, r->y + dy, r->width, r->height);
    return 1;
}

// Takes four numbers or a rect, chosen by the type of argument 2 alone. Once that is a number, or
// a string convertible to one, the next three must be numbers too.
int rectContainsRect(lua_State* L)
{
    LuaRect* r = lua_checkRect(L, 1);
    LuaRect o;
    if (lua_isnumber(L, 2)) {
        o = {(float)luaL_checknumber(L, 2), (float)luaL_checknumber(L, 3), (float)luaL_checknumber(L, 4),
             (float)luaL_checknumber(L, 5)};
    } else if (LuaRect* p = (LuaRect*)geo_test(L, 2, kGeoRect)) {
        o = *p;
    } else {
        return luaL_error(L,
                          "vantorix.graphics.rect:containsPoint() takes either x, y, width, height arguments or a "
                          "vantorix.geometry.rect object");
    }
    // Edges are inclusive, so a rect contains itself, and (0,0,10,10) contains the zero-size rect
    // at (10,10) although rectsApart treats those two as apart.
    lua_pushboolean(L, o.x >= r->x && r->x + r->width >= o.x + o.width && o.y >= r->y &&
                           r->y + r->height >= o.y + o.height);
    return 1;
}

// Takes x and y or a point object, decided by argument 2 in the same way as containsRect.
int rectContainsPoint(lua_State* L)
{
    LuaRect* r = lua_checkRect(L, 1);
    float x, y;
    if (lua_isnumber(L, 2)) {
        x = luaL_checknumber(L, 2);
        y = luaL_checknumber(L, 3);
    } else if (LuaPoint* p = (LuaPoint*)geo_test(L, 2, kGeoPoint)) {
        x = p->x;
        y = p->y;
    } else {
        return luaL_error(L,
                          "vantorix.graphics.rect:containsPoint() takes either x, y, arguments or a "
                          "vantorix.geometry.point object");
    }
    // All four edges count as inside, so a point on an edge shared by two neighbouring rects is in
    // both.
    lua_pushboolean(L, x >= r->x && x <= r->x + r->width && y >= r->y && y <= r->y + r->height);
    return 1;
}

int rectCenterPoint(lua_State* L)
{
    LuaRect* r = lua_checkRect(L, 1);
    lua_pushPoint(L, r->x + r->width * 0.5f, r->y + r->height * 0.5f);
    return 1;
}

// Mirrors the first rect in place within the second. Bit 1 flips horizontally, bit 2 vertically, 3
// does both and other bits are ignored.
int rectFlipRelativeToRect(lua_State* L)
{
    LuaRect* r = lua_checkRect(L, 1);
    LuaRect* s = lua_checkRect(L, 2);
    lua_Integer flip = luaL_checkinteger(L, 3);
    // The gap on the left becomes the gap on the right. With s spanning 0 to 100 and r at 10 with
    // width 20, the new x is 100 - 10 - 20 = 70, so r ends at 90. A second flip restores it.
    if (flip & 1) r->x = (s->x + s->width) - (r->x - s->x) - r->width;
    if (flip & 2) r->y = (s->y + s->height) - (r->y - s->y) - r->height;
    return 0;
}

// ---- arc ----

int arcToString(lua_State* L)
{
    LuaArc* a = lua_checkArc(L, 1);
    lua_pushfstring(L, "location: (%f, %f), radius: %f, startAngle: %f, endAngle: %f, clockwise? %s", (double)a->x,
                    (double)a->y, (double)a->radius, (double)a->startAngle, (double)a->endAngle,
                    a->clockwise ? "true" : "false");
    return 1;
}

int arcIndex(lua_State* L) { return geo_indexFields(L, kGeoArc, kLuaArcClass, kArcFields, 6); }
int arcNewindex(lua_State* L)
{
    return geo_newindexFields(L, kGeoArc, kLuaArcClass, kArcFields, 6,
                              "Could not set value for '%s' on vantorix.graphics.arc");
}

// Compares stored values, not shapes: arcs from 0 to 90 and from 360 to 450 trace the same curve
// but are unequal.
int arcEq(lua_State* L)
{
    LuaArc* a = lua_checkArc(L, 1);
    LuaArc* b = lua_checkArc(L, 2);
    lua_pushboolean(L, a->x == b->x && a->y == b->y && a->radius == b->radius && a->startAngle == b->startAngle &&
                           a->endAngle == b->endAngle && a->clockwise == b->clockwise);
    return 1;
}

int arcNew(lua_State* L)
{
    LuaArc a;
    a.x = luaL_checknumber(L, 1);
    a.y = luaL_checknumber(L, 2);
    a.radius = luaL_checknumber(L, 3);
    a.startAngle = luaL_checknumber(L, 4);
    a.endAngle = luaL_checknumber(L, 5);
    // The argument count decides, not the value, so an explicit nil in sixth place counts as given
    // and means counterclockwise. When omitted, direction follows the angles: 0 to 90 is
    // clockwise, 90 to 0 is not, and equal angles are not.
    a.clockwise = lua_gettop(L) >= 6 ? (lua_toboolean(L, 6) ? 1 : 0) : (a.endAngle > a.startAngle ? 1 : 0);
    lua_pushArc(L, a);
    return 1;
}

int arcCopy(lua_State* L)
{
    lua_pushArc(L, *lua_checkArc(L, 1));
    return 1;
}

// Measures the sweep in the arc's direction and scales the circumference by it. Clockwise from 350
// to 10 becomes 370 - 350 = 20 degrees, not 340. At most one turn is added, so clockwise from 0 to
// 720 counts as two full circles, and equal angles give zero.
float arcLength(const LuaArc* a)
{
    float delta;
    if (a->clockwise) {
        float e = a->endAngle;
        if (a->startAngle > a->endAngle) e += 360.0f;
        delta = fabsf(e - a->startAngle);
    } else {
        float s = a->startAngle;
        // Counterclockwise mirrors the case above: the angle falls from start to end, so it is the
        // start that is raised by a turn when it is the smaller one.
        if (a->endAngle > a->startAngle) s += 360.0f;
        delta = fabsf(s - a->endAngle);
    }
    return delta / 360.0f * (a->radius * kGeoTwoPi);
}

int arcLengthFn(lua_State* L)
{
    lua_pushnumber(L, arcLength(lua_checkArc(L, 1)));
    return 1;
}

// Only converts degrees to radians. Callers add 270 first, because the class puts 0 at the top
// while cosf and sinf put it on the right: angle 0 becomes 270, with cosine 0 and sine -1, which
// is up when y grows downwards.
float screenAngle(float degrees) { return degrees * kGeoPi / 180.0f; }

// Walks a distance along the arc from its start. Dividing the distance by the radius turns it into
// radians, which are added to or taken from the angle by direction. With extend the clamp is
// skipped and the point carries on round the circle.
int arcPointOnArc(lua_State* L)
{
    LuaArc* arc = lua_checkArc(L, 1);
    float distance = luaL_checknumber(L, 2);
    int extend = lua_toboolean(L, 3);
    float a;
    if (arc->clockwise) {
        float lo = screenAngle(arc->startAngle + 270.0f);
        a = lo + distance / arc->radius;
        if (!extend) {
            // Raises the end by a turn when the sweep passes the top, so that hi lies above lo and
            // the clamp has a proper range. For 350 to 10 the range is 20 degrees wide.
            float k = arc->startAngle > arc->endAngle ? 360.0f : 0.0f;
            float hi = screenAngle(arc->endAngle + 270.0f + k);
            a = fmaxf(fminf(a, hi), lo);
        }
    } else {
        float lo = screenAngle(arc->endAngle + 270.0f);
        // lo is the end of the arc here, so the start lies arcLength / radius above it and a
        // longer distance lowers the angle. For 90 to 0 with radius 10, distance 0 gives lo plus
        // 90 degrees, the right-hand side, and about 15.7 gives lo, the top.
        a = (arcLength(arc) - distance) / arc->radius + lo;
        if (!extend) {
            float k = arc->endAngle > arc->startAngle ? 360.0f : 0.0f;
            float hi = screenAngle(arc->startAngle + 270.0f + k);
            a = fmaxf(fminf(a, hi), lo);
        }
    }
    lua_pushPoint(L, arc->x + arc->radius * cosf(a), arc->y + arc->radius * sinf(a));
    return 1;
}

// Only the flag changes, so the same angles then describe the rest of the circle: 0 to 90 covers
// 90 degrees clockwise and 270 counterclockwise. A missing argument reads as false.
int arcSetIsClockwise(lua_State* L)
{
    LuaArc* a = lua_checkArc(L, 1);
    a->clockwise = lua_toboolean(L, 2) ? 1 : 0;
    return 0;
}

int arcIsClockwise(lua_State* L)
{
    lua_pushboolean(L, lua_checkArc(L, 1)->clockwise != 0);
    return 1;
}

}  // namespace

// Metamethods and script-visible names share one table, ended by the null entry. offset changes
// its receiver, while offsetBy returns a new segment.
const luaL_Reg geo_lineSegmentFunctions[] = {
    {"__tostring", segmentToString, 0},
    {"__index", segmentIndex, 0},
    {"__newindex", segmentNewindex, 0},
    {"__eq", segmentEq, 0},
    {"new", segmentNew, 0},
    {"copy", segmentCopy, 0},
    {"unpack", segmentUnpack, 0},
    {"length", segmentLengthFn, 0},
    {"offset", segmentOffset, 0},
    {"offsetBy", segmentOffsetBy, 0},
    {"midPoint", segmentMidPoint, 0},
    {"pointOnLine", segmentPointOnLine, 0},
    {"segmentVector", segmentVector, 0},
    {"closestPointOnLineToPoint", segmentClosestPoint, 0},
    {"intersectsLineSegment", segmentIntersectsSegment, 0},
    {"fast_intersection", segmentFastIntersection, 0},
    {"intersectsRect", segmentIntersectsRect, 0},
    {"intersectsPolygon", segmentIntersectsPolygon, 0},
    {nullptr, nullptr, 0},
};

// isEqual and the == operator run the same function. inset and offset change the rect, and their
// By forms return a new one.
const luaL_Reg geo_rectFunctions[] = {
    {"__index", rectIndex, 0},
    {"__newindex", rectNewindex, 0},
    {"__tostring", rectToString, 0},
    {"__eq", rectEq, 0},
    {"new", rectNew, 0},
    {"copy", rectCopy, 0},
    {"toPolygon", rectToPolygon, 0},
    {"unpack", rectUnpack, 0},
    {"isEmpty", rectIsEmpty, 0},
    {"isEqual", rectEq, 0},
    {"intersects", rectIntersects, 0},
    {"intersection", rectIntersection, 0},
    {"union", rectUnion, 0},
    {"fast_intersection", rectFastIntersection, 0},
    {"fast_union", rectFastUnion, 0},
    {"inset", rectInset, 0},
    {"insetBy", rectInsetBy, 0},
    {"offset", rectOffset, 0},
    {"offsetBy", rectOffsetBy, 0},
    {"containsRect", rectContainsRect, 0},
    {"containsPoint", rectContainsPoint, 0},
    {"centerPoint", rectCenterPoint, 0},
    {"flipRelativeToRect", rectFlipRelativeToRect, 0},
    {nullptr, nullptr, 0},
};

const luaL_Reg geo_arcFunctions[] = {
    {"__tostring", arcToString, 0},
    {"__index", arcIndex, 0},
    {"__newindex", arcNewindex, 0},
    {"__eq", arcEq, 0},
    {"new", arcNew, 0},
    {"copy", arcCopy, 0},
    {"length", arcLengthFn, 0},
    {"pointOnArc", arcPointOnArc, 0},
    {"setIsClockwise", arcSetIsClockwise, 0},
    {"isClockwise", arcIsClockwise, 0},
    {nullptr, nullptr, 0},
};
