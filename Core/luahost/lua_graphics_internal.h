// Shared by the Lua graphics binding files (graphics table, image, image
// table, font and text, display): argument conversions, the name tables of
// draw modes and flips, the stencil step, the image and font object helpers
// and the class function lists that lua_registerGraphicsAPI installs.
#pragma once
#include <math.h>
#include <stdint.h>

#include "graphics/LCDBitmap.h"
#include "graphics/LCDFont.h"
#include "graphics/LCDFrame.h"
#include "luahost/lua_class.h"
#include "luahost/lua_graphics_state.h"

#include "lauxlib.h"
#include "lua.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kLuaImageTableClass "vantorix.graphics.imagetable"
#define kLuaFontClass "vantorix.graphics.font"

// Pixel coordinates: halves away from zero, toward negative infinity, or
// toward zero; NaN gives 0 and values are bounded to +-2^29, so that sums
// of a coordinate, an extent and an offset cannot overflow.
int gfx_round(float v);
int gfx_trunc(float v);
// In line: two of these are a large part of a short image draw.
static inline int gfx_floor(float v)
{
    const float kLimit = 536870912.0f;
    if (__builtin_expect(fabsf(v) < kLimit, 1)) {  // one compare, false for NaN too
        int i = (int)v;         // toward zero; exact where v has a fraction
        return i - (v < (float)i);
    }
    if (!(v == v)) return 0;
    return v > 0 ? (int)kLimit : -(int)kLimit;
}

// "copy", "XOR", ... (any case; others 0) and "flipX", "flipY", "flipXY".
int gfx_drawModeFromName(const char* name);
int gfx_flipFromName(const char* name);
// A flip argument: a name, an integer, or nil/none (0).
int gfx_flipArgument(lua_State* L, int index);

// The current frame (image frame or screen frame); in line, as
// gfx_getDrawFrame, but for the screen frame's first use.
static inline LCDFrame* gfx_frame(void)
{
    if (luaGraphicsState.imageFrame.bitmap != NULL) return &luaGraphicsState.imageFrame;
    return luaGraphicsState.screenFrame != NULL ? luaGraphicsState.screenFrame : gfx_getDrawFrame();
}

// A 32 x 8 tiled stencil bitmap from the arguments at index i.
LCDBitmap* gfx_buildStencilPattern(lua_State* L, int index);
// Makes the image (on the stack) the stencil of the current frame.
void gfx_setLuaStencil(lua_State* L, LuaProxyObject* image, int tile);
void gfx_clearLuaStencil(lua_State* L);

// Image objects. gfx_imageMetatable: the image class of the state that
// registered the graphics API last.
extern const void* gfx_imageMetatable;
LuaProxyObject* gfx_checkImageObject(lua_State* L, int index);
// Lets the VM look image methods up in the class itself (lua_setmetaindex).
void gfx_declareImageIndex(lua_State* L);
LCDBitmap* lua_checkImage(lua_State* L, int index);
void lua_pushImage(lua_State* L, LCDBitmap* bitmap, int size);
void lua_pushBorrowedImage(lua_State* L, LCDBitmap* bitmap);
// A new owned image for a bitmap the engine made; its size is charged.
void gfx_pushNewImage(lua_State* L, LCDBitmap* bitmap);
// Full width and height: content plus padding.
static inline int gfx_fullWidth(const LCDBitmap* b) { return b ? LCDBitmap_getWidth(b) : 0; }
static inline int gfx_fullHeight(const LCDBitmap* b) { return b ? LCDBitmap_getHeight(b) : 0; }

// Fonts: the system family (loaded on first need, null where a file is
// missing) and the caches forgotten when a new game state is set up.
void gfx_ensureSystemFonts(lua_State* L);
LuaProxyObject* gfx_systemFont(lua_State* L, int variant);
void gfx_forgetFontCaches(void);
void lua_pushFont(lua_State* L, LCDFont* font, int size);

// Entries of vantorix.graphics defined beside their classes.
int gfx_lua_setFont(lua_State* L);
int gfx_lua_getFont(lua_State* L);
int gfx_lua_getSystemFont(lua_State* L);
int gfx_lua_drawText(lua_State* L);
int gfx_lua_getTextSize(lua_State* L);
int gfx_lua_getLocalizedText(lua_State* L);
int gfx_lua_drawLocalizedText(lua_State* L);
int gfx_lua_getDisplayImage(lua_State* L);
int gfx_lua_getWorkingImage(lua_State* L);
int gfx_lua_imageSizeAtPath(lua_State* L);
int gfx_lua_checkAlphaCollision(lua_State* L);
int gfx_lua_getUIFont(lua_State* L);
int gfx_lua_getLargeUIFont(lua_State* L);
int gfx_lua_getUIFont10Bold(lua_State* L);
int gfx_lua_getUIFont11Bold(lua_State* L);

extern const luaL_Reg gfx_imageFunctions[];
extern const luaL_Const gfx_imageConstants[];
extern const luaL_Reg gfx_imageTableFunctions[];
extern const luaL_Reg gfx_fontFunctions[];
extern const luaL_Const gfx_fontConstants[];
extern const luaL_Reg gfx_displayFunctions[];

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// A rectangle given with a negative width or height spans back from its
// origin; the same area with positive sides (floats or whole pixels).
template <typename T>
inline void gfx_positiveRect(T& x, T& y, T& w, T& h)
{
    if (w < 0) {
        x += w;
        w = -w;
    }
    if (h < 0) {
        y += h;
        h = -h;
    }
}
#endif
