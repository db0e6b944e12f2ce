// vantorix.graphics: the drawing state's setters and getters, primitives,
// patterns, clip rects, stencils and Perlin noise, all on the current frame
// (the image frame while an image is targeted, else the screen frame), and
// lua_registerGraphicsAPI, which installs the graphics, display, image,
// image table and font tables. Game thread only.
#include "luahost/lua_host.h"
#include "luahost/lua_graphics_internal.h"

#include <limits.h>
#include <math.h>
#include <string.h>
#include <strings.h>

#include "foundation/allocator.h"
#include "graphics/LCDBitmapFilter.h"
#include "graphics/LCDDisplayList.h"
#include "graphics/perlin.h"
#include "luahost/lua_class.h"
#include "luahost/lua_geometry.h"
#include "luahost/luahost_internal.h"
#include "foundation/sdk_version.h"

namespace {

// Turns Lua calls into drawing on the frame that gfx_frame returns. Setters leave colour, pattern,
// line width, cap, stroke location and fill rule in the shared state S, and the primitives read
// them back when they draw, so a change affects later calls and not earlier pixels. The draw
// offset and clip rect live in the frame instead, while the background colour and the stencil are
// kept in both places and must be changed together. S.colour has two meanings: a number from 0 to
// 3, or the address of S.pattern while a pattern is current. Coordinates arrive as floats and pass
// through gfx_round or gfx_trunc before the integer drawing calls see them.
LuaGraphicsState& S = luaGraphicsState;

// Pixel values are bounded to +-2^29, far beyond any bitmap, so that the
// bindings' sums of a coordinate, an extent and an offset stay in int range.
int toIntBounded(float v)
{
    const float kLimit = 536870912.0f;
    // NaN is unequal to itself. It has to be caught first, because it would fail both comparisons
    // below and converting it to int is undefined.
    if (!(v == v)) return 0;
    if (v >= kLimit) return (int)kLimit;
    if (v <= -kLimit) return -(int)kLimit;
    return (int)v;
}

// ---- state ----

int setImageDrawMode(lua_State* L)
{
    // The type test comes before any number conversion, so the string "2" is looked up as a name,
    // matches none and gives mode 0, while the number 2 gives mode 2.
    lua_Integer mode =
        lua_type(L, 1) == LUA_TSTRING ? gfx_drawModeFromName(lua_tostring(L, 1)) : luaL_checkinteger(L, 1);
    // The unsigned cast turns a negative mode into a huge value, so one comparison refuses both
    // ends of the range.
    if ((lua_Unsigned)mode > 7) return luaL_error(L, "Invalid draw mode: %d", (int)mode);
    S.imageDrawMode = (int32_t)mode;
    return 0;
}

int getImageDrawMode(lua_State* L)
{
    lua_pushinteger(L, S.imageDrawMode);
    return 1;
}

int getDrawOffset(lua_State* L)
{
    LCDFrame* f = gfx_frame();
    lua_pushnumber(L, (float)f->drawOffsetX);
    lua_pushnumber(L, (float)f->drawOffsetY);
    return 2;
}

int setDrawOffset(lua_State* L)
{
    int x = gfx_round(luaL_checknumber(L, 1)), y = gfx_round(luaL_checknumber(L, 2));
    LCDFrame* f = gfx_frame();
    LCDFrame_setDrawOffset(f, x, y);
    // A frame with a display list keeps the offset in two places; updating just one would let the
    // list and the frame disagree about where later drawing lands.
    if (f->displayList != nullptr) LCDDisplayList_setDrawOffset(f->displayList, x, y);
    return 0;
}

// Compares addresses, not contents: a pattern is current exactly while S.colour holds the address
// of S.pattern. Storing a plain colour ends that, though the pattern bytes stay in the buffer.
bool patternIsCurrent() { return S.colour == (LCDColorValue)S.pattern; }

// Returns a number for a plain colour and a table for a pattern, in a form that setColor accepts
// back.
int getColor(lua_State* L)
{
    if (!patternIsCurrent()) {
        lua_pushnumber(L, (float)S.colour);
        return 1;
    }
    bool opaque = true;
    // Bytes 8 to 15 are the mask rows. When they are all 255 the table holds just the eight pixel
    // rows, and patternFromArguments fills the mask with 255 again when such a table is passed
    // back.
    for (int i = 8; i < 16; i++) opaque = opaque && S.pattern[i] == 255;
    int n = opaque ? 8 : 16;
    lua_createtable(L, n, 0);
    for (int i = 0; i < n; i++) {
        lua_pushinteger(L, S.pattern[i]);
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

uint8_t rotateLeft(uint8_t v, int bits)
{
    bits &= 7;
    // The second mask keeps a rotation by 0 correct: (8 - 0) & 7 is 0, so v is combined with
    // itself. For 0x81 rotated by 1, 0x102 and 0x01 combine to 0x103, and the cast keeps 0x03.
    return (uint8_t)((v << bits) | (v >> ((8 - bits) & 7)));
}

// Fills the pattern buffer from the arguments (image, table or integers)
// and makes it the colour; false when no form fits.
bool patternFromArguments(lua_State* L)
{
    // Built in a local buffer first, because luaL_checkinteger can raise an error half way
    // through; S.pattern then still holds the previous pattern in full.
    uint8_t p[16];
    if (LuaProxyObject* image = (LuaProxyObject*)luaL_testudata(L, 1, kLuaImageClass)) {
        int x = 0, y = 0;
        // The offsets are read when both positions are present; an image with a single extra
        // argument is sampled from 0, 0.
        if (lua_gettop(L) >= 3) {
            x = (int)luaL_optinteger(L, 2, 0);
            y = (int)luaL_optinteger(L, 3, 0);
        }
        LCDBitmap* b = gfx_imageBitmap(image);
        if (b == nullptr) return false;
        LCDBitmap_getPattern(b, x, y, p);
    } else if (lua_type(L, 1) == LUA_TTABLE) {
        uint8_t entries[16];
        for (int i = 0; i < 16; i++) {
            lua_rawgeti(L, 1, i + 1);
            // A nil entry becomes 255, so a table of eight rows gets an opaque mask. lua_rawgeti
            // is used, so metamethods on the table are not consulted.
            entries[i] = lua_isnil(L, -1) ? 255 : (uint8_t)luaL_checkinteger(L, -1);
            lua_pop(L, 1);
        }
        // Masking with 7 wraps negative phases too: -1 becomes 7, which rotates the row one pixel
        // the other way.
        int xPhase = (int)(luaL_optinteger(L, 2, 0) & 7);
        lua_Integer yPhase = luaL_optinteger(L, 3, 0);
        for (int i = 0; i < 8; i++) {
            // C's % keeps the sign of a negative operand, hence the added 8. With yPhase -1 and i
            // 0, -1 + 8 gives row 7; with i 1 it gives row 0. The same row number picks the pixel
            // row and its mask row, so the two stay aligned.
            int row = (int)(((yPhase + i) % 8 + 8) % 8);
            p[i] = rotateLeft(entries[row], xPhase);
            p[i + 8] = rotateLeft(entries[row + 8], xPhase);
        }
    } else if (lua_gettop(L) >= 8 && lua_isinteger(L, 1)) {
        for (int i = 0; i < 8; i++) p[i] = (uint8_t)luaL_checkinteger(L, i + 1);
        // Mask rows may be left out one by one; each absent or nil one is opaque.
        for (int i = 8; i < 16; i++) p[i] = lua_isnoneornil(L, i + 1) ? 255 : (uint8_t)luaL_checkinteger(L, i + 1);
    } else {
        return false;
    }
    // The bytes are copied into the shared buffer and the colour then refers to that buffer, so
    // rewriting S.pattern later changes what a current pattern draws without touching S.colour.
    memcpy(S.pattern, p, 16);
    S.colour = (LCDColorValue)S.pattern;
    return true;
}

int setPattern(lua_State* L)
{
    if (!patternFromArguments(L))
        return luaL_error(L, "Argument 1 to vantorix.graphics.setPattern should be a table or a vantorix.graphics.image.");
    return 0;
}

int setColor(lua_State* L)
{
    int t = lua_type(L, 1);
    // Eight or more arguments mean pattern rows given as integers, so they go the same way as a
    // table or an image. With fewer, the first argument is taken as a colour number.
    if (t == LUA_TUSERDATA || t == LUA_TTABLE || lua_gettop(L) >= 8) {
        if (!patternFromArguments(L))
            return luaL_error(L,
                              "Argument 1 to vantorix.graphics.setPattern should be a table or a vantorix.graphics.image.");
        return 0;
    }
    lua_Integer c = luaL_checkinteger(L, 1);
    // The range check also protects the double meaning of S.colour: a larger number stored here
    // would later be read as a pattern's address.
    if (c < 0 || c > 3) return luaL_error(L, "Invalid color value: %d", (int)c);
    S.colour = (LCDColorValue)c;
    return 0;
}

int getBackgroundColor(lua_State* L)
{
    lua_pushnumber(L, (float)S.backgroundColor);
    return 1;
}

int setBackgroundColor(lua_State* L)
{
    lua_Integer c = luaL_checkinteger(L, 1);
    if ((lua_Unsigned)c > 3) return luaL_error(L, "Invalid color value: %d", (int)c);
    S.backgroundColor = (int32_t)c;
    // The frame gets its own copy, while S.backgroundColor is what clear falls back on when it is
    // called without an argument.
    LCDFrame_setBackgroundColor(gfx_frame(), (int)c);
    return 0;
}

int clear(lua_State* L)
{
    lua_Integer c = lua_isnoneornil(L, 1) ? S.backgroundColor : luaL_checkinteger(L, 1);
    // Any other number would be taken for the address of a pattern.
    if ((lua_Unsigned)c > 3) return luaL_error(L, "Invalid color value: %d", (int)c);
    LCD_clear(gfx_frame(), (LCDColorValue)(uint32_t)c);
    return 0;
}

int setDitherPattern(lua_State* L)
{
    float alpha = luaL_checknumber(L, 1);
    int type = (int)luaL_optinteger(L, 2, kDitherTypeBayer8x8);
    uint8_t mask[8] = {0};
    // The mask is made from 1 - alpha, the reverse of gfx_buildStencilPattern, which passes its
    // alpha unchanged. An alpha of 0.25 here asks LCD_makeDitherPattern for 0.75.
    LCD_makeDitherPattern(mask, type, 0, 0, 1.0f - alpha);
    // The old colour must be read before it is replaced two lines below. White gives pixel rows of
    // 255; any other value, a current pattern's address included, gives rows of 0. The dither
    // itself goes in the mask half.
    memset(S.pattern, S.colour == kColorWhite ? 255 : 0, 8);
    memcpy(S.pattern + 8, mask, 8);
    S.colour = (LCDColorValue)S.pattern;
    return 0;
}

int setLineWidth(lua_State* L)
{
    // Rounded, so 1.5 becomes 2. Zero and negative widths are stored as they come; drawRect raises
    // them to 1 for its own use.
    S.lineWidth = gfx_round(luaL_checknumber(L, 1));
    return 0;
}

int getLineWidth(lua_State* L)
{
    lua_pushnumber(L, (float)S.lineWidth);
    return 1;
}

int setLineCapStyle(lua_State* L)
{
    S.lineCapStyle = (int32_t)luaL_checkinteger(L, 1);
    return 0;
}

int setStrokeLocation(lua_State* L)
{
    // Stored without a check. The values tested later are 0 for centred, 1 for inside and 2 for
    // outside; the rectangle functions treat other numbers as centred.
    S.strokeLocation = (int32_t)luaL_checkinteger(L, 1);
    return 0;
}

int getStrokeLocation(lua_State* L)
{
    lua_pushinteger(L, S.strokeLocation);
    return 1;
}

int setPolygonFillRule(lua_State* L)
{
    // Stored as given; fillPolygon maps whatever is not the even-odd value to the non-zero rule
    // when it draws.
    S.polygonFillRule = (int32_t)luaL_checkinteger(L, 1);
    return 0;
}

int setFontTracking(lua_State* L)
{
    // Truncated towards zero, unlike the line width: 1.5 is stored as 1 and -1.5 as -1.
    S.fontTracking = gfx_trunc(luaL_checknumber(L, 1));
    return 0;
}

int getFontTracking(lua_State* L)
{
    lua_pushnumber(L, (float)S.fontTracking);
    return 1;
}

// ---- primitives ----

void line(int x1, int y1, int x2, int y2, int width, int cap)
{
    // The style is stored unchecked; an unknown one draws as butt, as the
    // engine would, without making an enum of a value it cannot hold.
    const LCDLineCap style = (uint32_t)cap <= kLineCapStyleRound ? (LCDLineCap)cap : kLineCapStyleButt;
    LCD_drawLine(gfx_frame(), x1, y1, x2, y2, width, S.colour, style);
}

// Numbers from index i on, or the named object there; false when neither.
bool rectArgument(lua_State* L, int i, LuaRect* out)
{
    // lua_isnumber also accepts numeric strings. Callers repeat this same test to find the
    // argument after the rect, index 5 after four numbers or 2 after an object, so the test here
    // and theirs must stay alike.
    if (lua_isnumber(L, i)) {
        *out = {(float)luaL_checknumber(L, i), (float)luaL_checknumber(L, i + 1), (float)luaL_checknumber(L, i + 2),
                (float)luaL_checknumber(L, i + 3)};
        return true;
    }
    if (LuaRect* r = (LuaRect*)luaL_testudata(L, i, kLuaRectClass)) {
        *out = *r;
        return true;
    }
    return false;
}

int drawPixel(lua_State* L)
{
    float x, y;
    if (lua_isnumber(L, 1)) {
        x = luaL_checknumber(L, 1);
        y = luaL_checknumber(L, 2);
    } else if (LuaPoint* p = (LuaPoint*)luaL_testudata(L, 1, kLuaPointClass)) {
        x = p->x;
        y = p->y;
    } else {
        return luaL_error(L, "drawPixel takes either an x,y coordinate pair or a vantorix.geometry.point object");
    }
    LCD_setPixel(gfx_frame(), gfx_round(x), gfx_round(y), S.colour);
    return 0;
}

int fillRect(lua_State* L)
{
    LuaRect r;
    if (!rectArgument(L, 1, &r))
        return luaL_error(L, "fillRect takes either x, y, width, and height arguments or a vantorix.geometry.rect object");
    // Position and size are rounded separately rather than edge by edge: x 0.5 with width 0.5
    // becomes x 1, width 1.
    LCD_fillRect(gfx_frame(), gfx_round(r.x), gfx_round(r.y), gfx_round(r.width), gfx_round(r.height), S.colour);
    return 0;
}

int drawRect(lua_State* L)
{
    LuaRect r;
    if (!rectArgument(L, 1, &r))
        return luaL_error(L, "drawRect takes either x, y, width, and height arguments or a vantorix.geometry.rect object");
    int widthIndex = lua_isnumber(L, 1) ? 5 : 2;
    // An explicit width is truncated here, whereas drawLine rounds it: 1.6 gives 1 in this
    // function and 2 there.
    int lw = lua_isnoneornil(L, widthIndex) ? S.lineWidth : gfx_trunc(luaL_checknumber(L, widthIndex));
    float x = r.x, y = r.y, w = r.width, h = r.height;
    gfx_positiveRect(x, y, w, h);
    // An empty rectangle draws nothing, even with a thick line. This is tested before the stroke
    // adjustment, which could otherwise give it a size.
    if (w == 0 || h == 0) return 0;
    // The four sides are drawn at least one pixel thick, so the geometry below is worked out from
    // m and not from lw.
    int m = lw > 0 ? lw : 1;
    int half = m / 2, odd = m % 2;
    // The rectangle grows by the larger half of the line on each side. A width of 3 has half 1 and
    // odd 1, so x and y move out by 2 and w and h grow by 4; a width of 2 moves them by 1.
    if (S.strokeLocation == 2) {  // outside
        x -= half + odd;
        y -= half + odd;
        w += 2 * (half + odd);
        h += 2 * (half + odd);
    } else if (S.strokeLocation == 1) {  // inside
        // Inside moves in by the smaller half: a width of 3 shifts x and y by 1 and takes 2 from w
        // and h, and a width of 1 changes nothing.
        x += half;
        y += half;
        w -= 2 * half;
        h -= 2 * half;
    }
    // For x 0, y 0, w 10, h 6 and width 1, right is 0 + 10 + 0 - 1 = 9 and bottom is 6 - 1 = 5,
    // the last column and row of the rectangle. At width 2 the extra 1 is not taken off, and right
    // is 11.
    int right = gfx_round(x + w + half - (lw < 2 ? 1 : 0));
    int top = gfx_round(y), bottom = gfx_round(y + h - odd);
    // The horizontal lines cover the corners and the vertical ones start half + odd further in. In
    // the width 1 example the right side runs at x 9 from y 1 to 5. Cap 0 replaces the set cap
    // style, since square or round ends would reach past these computed positions.
    line(gfx_round(x - half), top, right, top, m, 0);
    line(gfx_round(x + w - odd), gfx_round(y + half + odd), gfx_round(x + w - odd), gfx_round(y + h - half - odd), m, 0);
    line(gfx_round(x - half), bottom, right, bottom, m, 0);
    line(gfx_round(x), gfx_round(y + half + odd), gfx_round(x), gfx_round(y + h - half - odd), m, 0);
    return 0;
}

int fillRoundRect(lua_State* L)
{
    LuaRect r;
    if (!rectArgument(L, 1, &r))
        return luaL_error(L,
                          "fillRoundRect takes either x, y, width, height, and radius arguments or a "
                          "vantorix.geometry.rect and radius");
    // The radius is required: leaving it out raises an argument error.
    float radius = luaL_checknumber(L, lua_isnumber(L, 1) ? 5 : 2);
    LCD_fillRoundRect(gfx_frame(), gfx_round(r.x), gfx_round(r.y), gfx_round(r.width), gfx_round(r.height),
                      gfx_round(radius), S.colour);
    return 0;
}

int drawRoundRect(lua_State* L)
{
    LuaRect r;
    if (!rectArgument(L, 1, &r))
        return luaL_error(L,
                          "vantorix.graphics.drawRoundRect takes either x, y, width, height, and radius arguments or "
                          "a vantorix.geometry.rect and radius");
    int radius = gfx_round(luaL_checknumber(L, lua_isnumber(L, 1) ? 5 : 2));
    int x = gfx_round(r.x), y = gfx_round(r.y), w = gfx_round(r.width), h = gfx_round(r.height);
    // The stroke width comes from the state; there is no argument for it as there is in drawRect.
    // The adjustment works on coordinates already rounded, so whole pixels are added and removed.
    int lw = S.lineWidth, half = lw / 2;
    if (S.strokeLocation == 2) {
        // Outside needs the larger half, so an odd width gets one more: 3 gives 2 and the box
        // grows by 4 in both directions.
        half += lw % 2;
        x -= half;
        y -= half;
        w += 2 * half;
        h += 2 * half;
    } else if (S.strokeLocation == 1) {
        x += half;
        y += half;
        w -= 2 * half;
        h -= 2 * half;
    }
    LCD_drawRoundRect(gfx_frame(), x, y, w, h, radius, lw, S.colour);
    return 0;
}

int drawLine(lua_State* L)
{
    float x1, y1, x2, y2;
    int widthIndex;
    if (lua_isnumber(L, 1)) {
        x1 = luaL_checknumber(L, 1);
        y1 = luaL_checknumber(L, 2);
        x2 = luaL_checknumber(L, 3);
        y2 = luaL_checknumber(L, 4);
        widthIndex = 5;
    } else if (LuaLineSegment* s = (LuaLineSegment*)luaL_testudata(L, 1, kLuaLineSegmentClass)) {
        x1 = s->x1;
        y1 = s->y1;
        x2 = s->x2;
        y2 = s->y2;
        widthIndex = 2;
    } else {
        return luaL_error(L,
                          "drawLine takes either x1, y1, x2, and y2 arguments or a vantorix.geometry.lineSegment object");
    }
    // A width given after the line applies to this call alone and leaves S.lineWidth as it was.
    int width = lua_isnoneornil(L, widthIndex) ? S.lineWidth : gfx_round(luaL_checknumber(L, widthIndex));
    line(gfx_round(x1), gfx_round(y1), gfx_round(x2), gfx_round(y2), width, S.lineCapStyle);
    return 0;
}

void sixNumbers(lua_State* L, int* v)
{
    // v must have room for six ints. The first argument that is not a number raises an error, and
    // both triangle functions call this before they draw anything.
    for (int i = 0; i < 6; i++) v[i] = gfx_round(luaL_checknumber(L, i + 1));
}

int drawTriangle(lua_State* L)
{
    int v[6];
    sixNumbers(L, v);
    // The outline is three separate lines, with the last returning to the first corner, so the set
    // cap style shows at the corners.
    line(v[0], v[1], v[2], v[3], S.lineWidth, S.lineCapStyle);
    line(v[2], v[3], v[4], v[5], S.lineWidth, S.lineCapStyle);
    line(v[4], v[5], v[0], v[1], S.lineWidth, S.lineCapStyle);
    return 0;
}

int fillTriangle(lua_State* L)
{
    int v[6];
    sixNumbers(L, v);
    LCD_fillTriangle(gfx_frame(), v[0], v[1], v[2], v[3], v[4], v[5], S.colour);
    return 0;
}

int fillEllipseInRect(lua_State* L)
{
    LuaRect r;
    if (!rectArgument(L, 1, &r))
        return luaL_error(L,
                          "fillEllipseInRect takes either x, y, width, and height arguments or a vantorix.geometry.rect "
                          "object");
    int a = lua_isnumber(L, 1) ? 5 : 2;
    float start = 0, end = 0;
    // The angles count as a pair: if either is absent or nil, both stay 0 and the one given is
    // ignored.
    if (!lua_isnoneornil(L, a) && !lua_isnoneornil(L, a + 1)) {
        start = luaL_checknumber(L, a);
        end = luaL_checknumber(L, a + 1);
    }
    LCD_fillEllipseInRect(gfx_frame(), gfx_round(r.x), gfx_round(r.y), gfx_round(r.width), gfx_round(r.height),
                          S.colour, start, end);
    return 0;
}

int drawEllipseInRect(lua_State* L)
{
    LuaRect r;
    if (!rectArgument(L, 1, &r))
        return luaL_error(L,
                          "drawEllipseInRect takes either x, y, width, and height arguments or a vantorix.geometry.rect "
                          "object");
    int first = lua_isnumber(L, 1) ? 5 : 2;  // the argument after the rect
    int n = lua_gettop(L);
    float start = 0, end = 0;
    int width = S.lineWidth;
    // The number of arguments decides what they mean. After a rect given as four numbers, a fifth
    // argument alone is the line width, a fifth and sixth are the start and end angles, and a
    // seventh is the width again. An object shifts these to 2, 3 and 4.
    if (n == first) {
        width = gfx_round(luaL_checknumber(L, first));
    } else if (n >= first + 1) {
        start = luaL_checknumber(L, first);
        end = luaL_checknumber(L, first + 1);
        if (n == first + 2) width = gfx_round(luaL_checknumber(L, first + 2));
    }
    float x = r.x, y = r.y, w = r.width, h = r.height;
    gfx_positiveRect(x, y, w, h);
    int s = S.lineWidth;
    // The box is enlarged to the outer edge of the stroke, and an inside stroke keeps it
    // unchanged. With a set line width of 3 and w 20, centred gives d = 1 and w 22, while outside
    // gives w 26.
    if (S.strokeLocation == 0) {
        int d = s / 2;
        x -= d;
        y -= d;
        w += 2 * d;
        h += 2 * d;
    } else if (S.strokeLocation == 2) {
        x -= s;
        y -= s;
        w += 2 * s;
        h += 2 * s;
    }
    LCD_drawEllipseInRect(gfx_frame(), gfx_round(x), gfx_round(y), gfx_round(w), gfx_round(h), width, start, end,
                          S.colour);
    return 0;
}

int drawPolygon(lua_State* L)
{
    if (LuaPolygon* p = (LuaPolygon*)luaL_testudata(L, 1, kLuaPolygonClass)) {
        int width = lua_isnoneornil(L, 2) ? S.lineWidth : gfx_round(luaL_checknumber(L, 2));
        const LuaPoint* P = LuaPolygon_points(p);
        int n = p->count;
        // A single point is drawn as a square of side width centred on it, and an empty polygon
        // draws nothing.
        if (n < 2) {
            if (n == 1)
                LCD_fillRect(gfx_frame(), gfx_round(P[0].x - width / 2.0f), gfx_round(P[0].y - width / 2.0f), width,
                             width, S.colour);
            return 0;
        }
        for (int i = 0; i + 1 < n; i++)
            line(gfx_round(P[i].x), gfx_round(P[i].y), gfx_round(P[i + 1].x), gfx_round(P[i + 1].y), width,
                 S.lineCapStyle);
        // The closing side depends on the object's closed flag, unlike the coordinate form below,
        // which joins the last point to the first itself.
        if (p->closed)
            line(gfx_round(P[n - 1].x), gfx_round(P[n - 1].y), gfx_round(P[0].x), gfx_round(P[0].y), width,
                 S.lineCapStyle);
        return 0;
    }
    int n = lua_gettop(L);
    if (n < 2) return luaL_error(L, "drawPolygon expects at least 2 coordinates");
    // Two or three numbers make one point, drawn as a line of zero length.
    if (n < 4) {
        int x = gfx_round(luaL_checknumber(L, 1)), y = gfx_round(luaL_checknumber(L, 2));
        line(x, y, x, y, S.lineWidth, S.lineCapStyle);
        return 0;
    }
    // Integer division drops an odd last number: seven arguments make three points and the seventh
    // is not read.
    int count = n / 2;
    int fx = gfx_round(luaL_checknumber(L, 1)), fy = gfx_round(luaL_checknumber(L, 2));
    int px = fx, py = fy;
    for (int k = 1; k < count; k++) {
        // Point k, counted from 0, sits at arguments 2k + 1 and 2k + 2, so k = 1 reads arguments 3
        // and 4.
        int x = gfx_round(luaL_checknumber(L, 2 * k + 1)), y = gfx_round(luaL_checknumber(L, 2 * k + 2));
        line(px, py, x, y, S.lineWidth, S.lineCapStyle);
        px = x;
        py = y;
    }
    line(px, py, fx, fy, S.lineWidth, S.lineCapStyle);
    return 0;
}

int fillPolygon(lua_State* L)
{
    int count;
    LuaPolygon* poly = (LuaPolygon*)luaL_testudata(L, 1, kLuaPolygonClass);
    if (poly != nullptr) {
        if (!poly->closed) return luaL_error(L, "Can't fill an open polygon!");
        count = poly->count;
    } else {
        int n = lua_gettop(L);
        if (n < 6) return luaL_error(L, "fillPolygon expects at least 3 x,y coordinate pairs");
        count = n / 2;
        // Everything is checked before memory is taken. luaL_checknumber leaves the function on a
        // bad argument, so a failure after vx_malloc would leak the buffer; the later loop can
        // then use lua_tonumber, which does not raise.
        for (int i = 1; i <= 2 * count; i++) luaL_checknumber(L, i);
    }
    // Holds 32 points of two ints each; larger polygons go to the heap.
    int stackPoints[64];
    int* points = stackPoints;
    if (count > 32) {
        points = (int*)vx_malloc((size_t)count * 2 * sizeof(int));
        if (points == nullptr) return luaL_error(L, "fillPolygon() failed: out of memory");
    }
    if (poly != nullptr) {
        const LuaPoint* P = LuaPolygon_points(poly);
        for (int k = 0; k < count; k++) {
            points[2 * k] = gfx_round(P[k].x);
            points[2 * k + 1] = gfx_round(P[k].y);
        }
    } else {
        for (int i = 0; i < 2 * count; i++) points[i] = gfx_round(lua_tonumber(L, i + 1));
    }
    LCD_fillPolygon(gfx_frame(), count, points, S.colour, S.polygonFillRule == kPolygonFillEvenOdd ? kPolygonFillEvenOdd : kPolygonFillNonZero);
    // Frees the heap buffer alone; the stack array must not reach vx_free. No Lua call that can
    // raise stands between the allocation and this line.
    if (points != stackPoints) vx_free(points);
    return 0;
}

// ---- clip rects ----

int setClipRectIn(lua_State* L, bool screen)
{
    LCDFrame* f = gfx_frame();
    // An explicit nil clears the clip rect. A call with no arguments is not nil to lua_isnil and
    // ends in the error below.
    if (lua_isnil(L, 1)) {
        LCDFrame_clearClipRect(f);
        return 0;
    }
    LuaRect r;
    if (!rectArgument(L, 1, &r))
        return luaL_error(L,
                          "vantorix.graphics.setClipRect() expects (x,y,width,height) dimensions or a "
                          "vantorix.geometry.rect argument");
    int x = gfx_round(r.x), y = gfx_round(r.y), w = gfx_round(r.width), h = gfx_round(r.height);
    gfx_positiveRect(x, y, w, h);
    // The edges are passed as minx, maxx, miny, maxy, not as two corner points. The rounded values
    // are at most 2^29 in size, so x + w reaches 2^30 at most and stays within int.
    LCDIntRect rect = LCDIntRect_make(x, x + w, y, y + h);
    if (screen) LCDFrame_setScreenClipRect(f, rect);
    else LCDFrame_setClipRect(f, rect);
    return 0;
}

int setClipRect(lua_State* L) { return setClipRectIn(L, false); }
int setScreenClipRect(lua_State* L) { return setClipRectIn(L, true); }

int pushIntRect(lua_State* L, LCDIntRect r)
{
    lua_pushinteger(L, r.minx);
    lua_pushinteger(L, r.miny);
    // Turns the stored edges back into the x, y, width, height that setClipRect takes: minx 10 and
    // maxx 30 give a width of 20.
    lua_pushinteger(L, r.maxx - r.minx);
    lua_pushinteger(L, r.maxy - r.miny);
    return 4;
}

int getScreenClipRect(lua_State* L) { return pushIntRect(L, LCDFrame_getScreenClipRect(gfx_frame())); }
int getClipRect(lua_State* L) { return pushIntRect(L, LCDFrame_getClipRect(gfx_frame())); }

int clearClipRect(lua_State*)
{
    LCDFrame_clearClipRect(gfx_frame());
    return 0;
}

// ---- stencils ----

int setStencilImage(lua_State* L)
{
    if (lua_isnil(L, 1)) {
        gfx_clearLuaStencil(L);
        return 0;
    }
    LuaProxyObject* image = gfx_checkImageObject(L, 1);
    int tile = lua_toboolean(L, 2);
    LCDBitmap* b = gfx_imageBitmap(image);
    // Tiling works on widths such as 32, 64 or 96; 48 is refused. An image without a bitmap passes
    // this test and is rejected in gfx_setLuaStencil.
    if (tile && b != nullptr && gfx_fullWidth(b) % 32 != 0)
        return luaL_error(L, "tiled stencil images must have width equal to a multiple of 32");
    // Keeps the image alone on the stack, where it stays reachable for the collector until
    // gfx_setLuaStencil has retained it.
    lua_settop(L, 1);
    gfx_setLuaStencil(L, image, tile);
    return 0;
}

int setStencilPattern(lua_State* L)
{
    // The arguments have to be read before the stack is emptied. Emptying it puts the new image at
    // index 1, which is where the lua_touserdata call looks for it.
    LCDBitmap* b = gfx_buildStencilPattern(L, 1);
    lua_settop(L, 0);
    gfx_pushNewImage(L, b);
    gfx_setLuaStencil(L, (LuaProxyObject*)lua_touserdata(L, 1), 1);
    return 0;
}

int clearStencil(lua_State* L)
{
    gfx_clearLuaStencil(L);
    return 0;
}

// ---- noise ----

int perlin(lua_State* L)
{
    int n = lua_gettop(L);
    float x = luaL_checknumber(L, 1);
    float y = (float)luaL_optnumber(L, 2, 0), z = (float)luaL_optnumber(L, 3, 0);
    int repeat = (int)luaL_optinteger(L, 4, 0);
    float v;
    // With up to four arguments, their number picks the dimension: one is 1D, two are 2D, three or
    // four are 3D.
    if (n < 5) {
        if (n == 1) v = perlinNoise1D(repeat, x);
        else if (n == 2) v = perlinNoise2D(repeat, x, y);
        else v = perlinNoise3D(repeat, x, y, z);
    } else {
        int octaves = (int)luaL_checkinteger(L, 5);
        float persistence = luaL_checknumber(L, 6);
        // The octave form has fixed positions, so the dimension depends on which coordinates are
        // nil, z first. perlin(x, nil, nil, 0, 4, 0.5) gives 1D noise with four octaves.
        if (!lua_isnil(L, 3)) v = perlinOctaves3D(repeat, octaves, x, y, z, persistence);
        else if (!lua_isnil(L, 2)) v = perlinOctaves2D(repeat, octaves, x, y, persistence);
        else v = perlinOctaves1D(repeat, octaves, x, persistence);
    }
    lua_pushnumber(L, v);
    return 1;
}

// 4,194,304 values.
const lua_Integer kMaxPerlinCount = 1 << 22;

int perlinArray(lua_State* L)
{
    int n = lua_gettop(L);
    lua_Integer count = luaL_checkinteger(L, 1);
    // One C call fills the table: a count past what a game heap can hold is
    // refused before the loop starts.
    if (count > kMaxPerlinCount) return luaL_argerror(L, 1, "count too large");
    float x = luaL_checknumber(L, 2), dx = luaL_checknumber(L, 3);
    bool hasY = !lua_isnoneornil(L, 4), hasZ = !lua_isnoneornil(L, 6);
    float y = (float)luaL_optnumber(L, 4, 0), dy = (float)luaL_optnumber(L, 5, 0);
    float z = (float)luaL_optnumber(L, 6, 0), dz = (float)luaL_optnumber(L, 7, 0);
    int repeat = (int)luaL_optinteger(L, 8, 0);
    // A ninth argument switches to octaves, and the tenth, the persistence, is then required.
    bool octave = n > 8;
    int octaves = octave ? (int)luaL_checkinteger(L, 9) : 0;
    float persistence = octave ? (float)luaL_checknumber(L, 10) : 0;
    // Counts up to 65535 get their array space up front and larger ones grow as they fill. Zero or
    // a negative count skips the loop and returns an empty table.
    lua_createtable(L, count > 0 && count < 65536 ? (int)count : 0, 0);
    for (lua_Integer i = 0; i < count; i++) {
        // The position is computed from i instead of adding the step repeatedly, so float rounding
        // does not build up along the array. With x 0 and dx 0.25, the fifth value is taken at
        // 1.0.
        float px = x + (float)i * dx, py = y + (float)i * dy, pz = z + (float)i * dz;
        float v;
        // z decides before y: giving z without y still makes 3D noise, with y starting at 0.
        if (hasZ) v = octave ? perlinOctaves3D(repeat, octaves, px, py, pz, persistence) : perlinNoise3D(repeat, px, py, pz);
        else if (hasY) v = octave ? perlinOctaves2D(repeat, octaves, px, py, persistence) : perlinNoise2D(repeat, px, py);
        else v = octave ? perlinOctaves1D(repeat, octaves, px, persistence) : perlinNoise1D(repeat, px);
        lua_pushnumber(L, v);
        lua_rawseti(L, -2, (lua_Integer)(i + 1));
    }
    return 1;
}

// Names map to functions here, and some share one: setFont with setFontFamily, clearStencilImage
// with clearStencil. getClipRect has two rows that differ in the third field, 0 for
// getScreenClipRect and 10100 for getClipRect, so neither is a duplicate to remove. The row of
// nulls ends the table.
const luaL_Reg kGraphicsFunctions[] = {
    {"setImageDrawMode", setImageDrawMode, 0},
    {"getImageDrawMode", getImageDrawMode, 0},
    {"getDrawOffset", getDrawOffset, 0},
    {"setDrawOffset", setDrawOffset, 0},
    {"getColor", getColor, 0},
    {"setColor", setColor, 0},
    {"getBackgroundColor", getBackgroundColor, 0},
    {"setBackgroundColor", setBackgroundColor, 0},
    {"clear", clear, 0},
    {"setPattern", setPattern, 0},
    {"setDitherPattern", setDitherPattern, 0},
    {"setLineWidth", setLineWidth, 0},
    {"getLineWidth", getLineWidth, 0},
    {"setLineCapStyle", setLineCapStyle, 0},
    {"setStrokeLocation", setStrokeLocation, 0},
    {"getStrokeLocation", getStrokeLocation, 0},
    {"drawPixel", drawPixel, 0},
    {"drawRect", drawRect, 0},
    {"fillRect", fillRect, 0},
    {"drawRoundRect", drawRoundRect, 0},
    {"fillRoundRect", fillRoundRect, 0},
    {"drawTriangle", drawTriangle, 0},
    {"fillTriangle", fillTriangle, 0},
    {"drawLine", drawLine, 0},
    {"drawEllipseInRect", drawEllipseInRect, 0},
    {"fillEllipseInRect", fillEllipseInRect, 0},
    {"drawPolygon", drawPolygon, 0},
    {"fillPolygon", fillPolygon, 0},
    {"setPolygonFillRule", setPolygonFillRule, 0},
    {"setFont", gfx_lua_setFont, 0},
    {"setFontFamily", gfx_lua_setFont, 0},
    {"getFont", gfx_lua_getFont, 0},
    {"getSystemFont", gfx_lua_getSystemFont, 0},
    {"setFontTracking", setFontTracking, 0},
    {"getFontTracking", getFontTracking, 0},
    {"drawText", gfx_lua_drawText, 0},
    {"getTextSize", gfx_lua_getTextSize, 0},
    {"getLocalizedText", gfx_lua_getLocalizedText, 0},
    {"drawLocalizedText", gfx_lua_drawLocalizedText, 0},
    {"setStencilImage", setStencilImage, 0},
    {"setStencilPattern", setStencilPattern, 0},
    {"clearStencilImage", clearStencil, 0},
    {"clearStencil", clearStencil, 0},
    {"setClipRect", setClipRect, 0},
    {"getClipRect", getScreenClipRect, 0},
    {"getClipRect", getClipRect, 10100},
    {"setScreenClipRect", setScreenClipRect, 0},
    {"getScreenClipRect", getScreenClipRect, 0},
    {"clearClipRect", clearClipRect, 0},
    {"lockFocus", gfx_lua_lockFocus, 0},
    {"unlockFocus", gfx_lua_unlockFocus, 0},
    {"pushContext", gfx_lua_pushContext, 0},
    {"popContext", gfx_lua_popContext, 0},
    {"getDisplayImage", gfx_lua_getDisplayImage, 0},
    {"getWorkingImage", gfx_lua_getWorkingImage, 0},
    {"imageSizeAtPath", gfx_lua_imageSizeAtPath, 0},
    {"checkAlphaCollision", gfx_lua_checkAlphaCollision, 0},
    {"perlin", perlin, 0},
    {"perlinArray", perlinArray, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

// Halves go away from zero, as roundf does: 2.5 becomes 3 and -2.5 becomes -3. The bound is
// applied after rounding, so the result stays within the limit.
int gfx_round(float v) { return toIntBounded(roundf(v)); }
// Drops the fraction towards zero, so -2.7 becomes -2.
int gfx_trunc(float v) { return toIntBounded(truncf(v)); }

// The index in kNames is the mode number, so the order must match the kDrawMode constants that
// lua_registerGraphicsAPI installs. Case is ignored, and an unknown name gives 0, copy, rather
// than an error.
int gfx_drawModeFromName(const char* name)
{
    static const char* const kNames[] = {"copy", "whiteTransparent", "blackTransparent", "fillWhite",
                                         "fillBlack", "XOR", "NXOR", "inverted"};
    for (int i = 0; i < 8; i++)
        if (strcasecmp(name, kNames[i]) == 0) return i;
    return 0;
}

// The result is two bits, 1 for X and 2 for Y, so flipXY is 3. Unknown names mean no flip.
int gfx_flipFromName(const char* name)
{
    if (strcasecmp(name, "flipX") == 0) return 1;
    if (strcasecmp(name, "flipY") == 0) return 2;
    if (strcasecmp(name, "flipXY") == 0) return 3;
    return 0;
}

// Accepts nothing, a name or a number. Strings are taken as names even when they hold digits, so
// "1" gives 0. Among numbers, -1 becomes 3 and -2 becomes 2, while positive values are passed on
// unchanged.
int gfx_flipArgument(lua_State* L, int index)
{
    if (lua_isnoneornil(L, index)) return 0;
    if (lua_type(L, index) == LUA_TSTRING) return gfx_flipFromName(lua_tostring(L, index));
    int flip = (int)luaL_checkinteger(L, index);
    // The engine draws by the two low bits; a negative value is no flip value
    // at all, so it is passed as the flip it draws.
    return flip < 0 ? flip & 3 : flip;
}

// Reads a table, eight integers or an alpha level starting at index i, and returns a new bitmap
// that the caller has to take over; setStencilPattern hands it to gfx_pushNewImage.
LCDBitmap* gfx_buildStencilPattern(lua_State* L, int i)
{
    static const char* kMessage =
        "arguments to setStencilPattern() should be a table or list of pixel values or an alpha level with optional "
        "dither type";
    uint8_t rows[8] = {0};
    if (lua_type(L, i) == LUA_TTABLE) {
        for (int k = 0; k < 8; k++) {
            lua_rawgeti(L, i, k + 1);
            // A nil row becomes 0 here, whereas patternFromArguments fills nil with 255.
            rows[k] = lua_isnil(L, -1) ? 0 : (uint8_t)luaL_checkinteger(L, -1);
            lua_pop(L, 1);
        }
    } else if (lua_isinteger(L, i) && lua_gettop(L) > i + 6) {
        // Reached when at least eight values start at i: for i = 1 the stack must hold more than
        // seven. With fewer, an integer is read as an alpha level.
        for (int k = 0; k < 8; k++) rows[k] = (uint8_t)luaL_checkinteger(L, i + k);
    } else {
        // The dither type may be left out, but an explicit nil counts as a wrong argument because
        // lua_isnone does not match it.
        if (!lua_isnumber(L, i) || (!lua_isnone(L, i + 1) && !lua_isnumber(L, i + 1))) luaL_error(L, kMessage);
        float alpha = lua_tonumber(L, i);
        int type = lua_isnone(L, i + 1) ? kDitherTypeBayer8x8 : (int)lua_tointeger(L, i + 1);
        LCD_makeDitherPattern(rows, type, 0, 0, alpha);
    }
    // Allocated after the last argument check, so a bad argument cannot leak it. The width of 32
    // is the minimum that gfx_setLuaStencil accepts.
    LCDBitmap* b = LCDBitmap_new(32, 8, 0);
    if (b == nullptr) luaL_error(L, "setStencilPattern() failed: out of memory");
    // Four bytes are 32 pixels, so the 8-pixel row is repeated four times across: a row of 0xF0
    // becomes F0 F0 F0 F0.
    for (int y = 0; y < 8; y++) memset(LCDBitmap_rowPtr(b, y), rows[y], 4);
    b->stencilFlags |= kStencilTiled;
    return b;
}

void gfx_setLuaStencil(lua_State* L, LuaProxyObject* image, int tile)
{
    LCDBitmap* b = gfx_imageBitmap(image);
    // Rejects the image before the flag, the frame or the retained reference is touched, so a
    // failed call leaves the previous stencil in place.
    if (b == nullptr || gfx_fullWidth(b) < 32) luaL_error(L, "stencil images must be at least 32 pixels wide");
    // The flag belongs to the bitmap and outlives one use as a stencil, so it has to be cleared as
    // well as set; otherwise an image once tiled would stay tiled.
    if (tile) b->stencilFlags |= kStencilTiled;
    else b->stencilFlags &= (uint8_t)~kStencilTiled;
    LCDBitmap_expandPadding(b);
    gfx_frame()->stencil = b;
    // The frame holds a bare pointer to the bitmap, and this reference keeps the image alive
    // behind it. The new image is retained before the old one is released, so setting the same
    // image again cannot drop its last reference in between.
    lua_retain(L, image);
    if (S.stencil != nullptr) lua_release(L, S.stencil);
    S.stencil = image;
}

void gfx_clearLuaStencil(lua_State* L)
{
    // The frame lets go of the bitmap before the image is released, as the release may end the
    // image's life. Calling this with no stencil set is harmless, since S.stencil is tested first.
    gfx_frame()->stencil = nullptr;
    if (S.stencil != nullptr) lua_release(L, S.stencil);
    S.stencil = nullptr;
}

// Sets up the API in a fresh Lua state: caches tied to the previous state are dropped first, then
// the tables are registered. Host services are optional hooks, so their pointers are tested before
// the call.
extern "C" void lua_registerGraphicsAPI(lua_State* L)
{
    // The old state, with its font objects and references, is gone.
    gfx_forgetFontCaches();
    if (lua_hostServices.resetCoreFunctionState) lua_hostServices.resetCoreFunctionState();
    registerStaticClass(L, "vantorix.display", gfx_displayFunctions, nullptr);
    // Scripts see these numbers and pass them back to the setters, where they are compared as
    // plain integers. Changing a value here means changing the matching tests and name tables too.
    const luaL_Const constants[] = {
        lua_integerConstant("kColorClear", 2),
        lua_integerConstant("kColorBlack", 0),
        lua_integerConstant("kColorWhite", 1),
        lua_integerConstant("kColorXOR", 3),
        lua_integerConstant("kDrawModeCopy", 0),
        lua_integerConstant("kDrawModeInverted", 7),
        lua_integerConstant("kDrawModeWhiteTransparent", 1),
        lua_integerConstant("kDrawModeBlackTransparent", 2),
        lua_integerConstant("kDrawModeFillWhite", 3),
        lua_integerConstant("kDrawModeFillBlack", 4),
        lua_integerConstant("kDrawModeXOR", 5),
        lua_integerConstant("kDrawModeNXOR", 6),
        lua_integerConstant("kImageUnflipped", 0),
        lua_integerConstant("kImageFlippedX", 1),
        lua_integerConstant("kImageFlippedY", 2),
        lua_integerConstant("kImageFlippedXY", 3),
        lua_integerConstant("kLineCapStyleButt", 0),
        lua_integerConstant("kLineCapStyleSquare", 1),
        lua_integerConstant("kLineCapStyleRound", 2),
        lua_integerConstant("kStrokeCentered", 0),
        lua_integerConstant("kStrokeInside", 1),
        lua_integerConstant("kStrokeOutside", 2),
        lua_integerConstant("kPolygonFillNonZero", 0),
        lua_integerConstant("kPolygonFillEvenOdd", 1),
        lua_integerConstant("kWrapClip", 0x1000000),
        lua_integerConstant("kWrapCharacter", 0x1000001),
        lua_integerConstant("kWrapWord", 0x1000002),
        lua_integerConstant("kAlignLeft", 0x2000000),
        lua_integerConstant("kAlignCenter", 0x2000001),
        lua_integerConstant("kAlignRight", 0x2000002),
        {nullptr, 0, {0}, 0},
    };
    registerStaticClass(L, "vantorix.graphics", kGraphicsFunctions, constants);
    // The four UI font functions are added just for a system game. Without the hook, the answer
    // counts as no and scripts do not find these names.
    if (lua_hostServices.isSystemGame && lua_hostServices.isSystemGame()) {
        lua_registerGlobalFunction(L, gfx_lua_getUIFont, "vantorix.graphics.getUIFont");
        lua_registerGlobalFunction(L, gfx_lua_getLargeUIFont, "vantorix.graphics.getLargeUIFont");
        lua_registerGlobalFunction(L, gfx_lua_getUIFont10Bold, "vantorix.graphics.getUIFont10Bold");
        lua_registerGlobalFunction(L, gfx_lua_getUIFont11Bold, "vantorix.graphics.getUIFont11Bold");
    }
    registerObjectClass(L, kLuaImageClass, gfx_imageFunctions, gfx_imageConstants, 2);
    // The metatable has to be registered before its address can be taken. The address serves as an
    // identity to compare against and holds no reference; the registry keeps the table alive. The
    // pop leaves the stack as it was.
    luaL_getmetatable(L, kLuaImageClass);
    gfx_imageMetatable = lua_topointer(L, -1);
    lua_pop(L, 1);
    gfx_declareImageIndex(L);
    registerObjectClass(L, kLuaImageTableClass, gfx_imageTableFunctions, nullptr, 2);
    lua_declareClassIndex(L, gfx_imageTableFunctions);
    registerObjectClass(L, kLuaFontClass, gfx_fontFunctions, gfx_fontConstants, 0);
}
