// The geometry classes of the Lua API (vantorix.geometry.*): plain full
// userdata holding their 32-bit floats inline (no proxies, no retains), and
// the check and push helpers through which the graphics, text, sprite,
// collision and tile-map bindings take and return them. A record pointer is
// valid while its Lua object lives. Game thread only.
#pragma once
#include <stdint.h>

#include "lua.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kLuaVector2DClass "vantorix.geometry.vector2D"
#define kLuaPointClass "vantorix.geometry.point"
#define kLuaSizeClass "vantorix.geometry.size"
#define kLuaLineSegmentClass "vantorix.geometry.lineSegment"
#define kLuaRectClass "vantorix.geometry.rect"
#define kLuaArcClass "vantorix.geometry.arc"
#define kLuaPolygonClass "vantorix.geometry.polygon"
#define kLuaAffineTransformClass "vantorix.geometry.affineTransform"

typedef struct LuaPoint {  // also the vector2D record
    float x, y;
} LuaPoint;

typedef struct LuaSize {
    float width, height;
} LuaSize;

typedef struct LuaLineSegment {
    float x1, y1, x2, y2;
} LuaLineSegment;

typedef struct LuaRect {
    float x, y, width, height;
} LuaRect;

typedef struct LuaArc {
    float x, y, radius, startAngle, endAngle;
    uint8_t clockwise;  // 0 or 1
} LuaArc;

// Followed in the same block by `count` LuaPoints; the block never grows,
// so count only ever shrinks below the number of points allocated.
typedef struct LuaPolygon {
    int32_t closed;  // 0 or 1
    int32_t count;
} LuaPolygon;

static inline LuaPoint* LuaPolygon_points(LuaPolygon* p) { return (LuaPoint*)(p + 1); }

// Maps (x, y) to (m11 x + m12 y + tx, m21 x + m22 y + ty).
typedef struct LuaAffineTransform {
    float m11, m12, tx, m21, m22, ty;
} LuaAffineTransform;

// Registers vantorix.geometry and its eight classes (once per game state).
void lua_registerGeometryAPI(lua_State* L);

// Argument errors name the expected class.
LuaPoint* lua_checkPoint(lua_State* L, int index);
LuaSize* lua_checkSize(lua_State* L, int index);
LuaLineSegment* lua_checkLineSegment(lua_State* L, int index);
LuaRect* lua_checkRect(lua_State* L, int index);
LuaPolygon* lua_checkPolygon(lua_State* L, int index);
LuaArc* lua_checkArc(lua_State* L, int index);
LuaAffineTransform* lua_checkAffineTransform(lua_State* L, int index);

// Each pushes a new object and leaves it on the stack.
void lua_pushVector2D(lua_State* L, float x, float y);
void lua_pushPoint(lua_State* L, float x, float y);
void lua_pushPointRecord(lua_State* L, LuaPoint p);
void lua_pushSize(lua_State* L, float width, float height);
void lua_pushSizeRecord(lua_State* L, LuaSize s);
void lua_pushRect(lua_State* L, float x, float y, float width, float height);
void lua_pushRectRecord(lua_State* L, LuaRect r);
void lua_pushArc(lua_State* L, LuaArc a);

#ifdef __cplusplus
}
#endif
