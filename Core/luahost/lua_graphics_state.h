// The one drawing state of the Lua graphics API and its stack of saved
// contexts. Where drawing goes (the screen frame, or the image frame around
// a target image's bitmap), colour or pattern, line settings, draw mode,
// fonts and stencil. Every object reference held here or in a saved context
// holds one retain on the object's proxy. Game thread only.
#pragma once
#include <stdint.h>

#include "graphics/LCDFrame.h"
#include "luahost/lua_class.h"
#include "luahost/lua_host.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kLuaImageClass "vantorix.graphics.image"

typedef struct LuaGraphicsState {
    LuaProxyObject* targetImage;  // the image drawing goes into, or null
    LCDFrame imageFrame;          // built around the target image's bitmap
    LCDFrame* screenFrame;        // where drawing goes without a target image
    LCDColorValue colour;         // solid 0-3, or the address of `pattern`
    uint8_t pattern[16];          // 8 pattern rows, 8 mask rows
    LCDColorValue savedColour;    // gfx_setTemporaryColor
    int32_t backgroundColor;
    int32_t lineCapStyle;
    int32_t strokeLocation;
    int32_t lineWidth;
    int32_t imageDrawMode;
    int32_t polygonFillRule;      // neither saved in contexts nor reset
    int32_t fontTracking;
    LuaProxyObject* fonts[3];     // regular, bold, italic; null: system fonts
    LuaProxyObject* stencil;
} LuaGraphicsState;

typedef struct LuaGraphicsContext {
    struct LuaGraphicsContext* next;
    LuaProxyObject* targetImage;
    LuaProxyObject* fonts[3];
    int32_t fontTracking;
    LCDColorValue colour;  // points at `pattern` when the state's colour was its pattern
    uint8_t pattern[16];
    int32_t backgroundColor, lineCapStyle, strokeLocation, lineWidth, imageDrawMode;
    LuaProxyObject* stencil;
    LCDDrawState frameState;
    uint32_t displaySettings;  // only for games up to SDK 30099
    uint32_t flags;            // kContextLockFocus
} LuaGraphicsContext;

enum { kContextLockFocus = 1 };

extern LuaGraphicsState luaGraphicsState;

// The bitmap of an image proxy.
static inline LCDBitmap* gfx_imageBitmap(const LuaProxyObject* image)
{
    return image ? (LCDBitmap*)image->object : (LCDBitmap*)0;
}

// Push and pop of the context stack; the image (or null) must be on the
// Lua stack when it is not retained yet.
void gfx_pushLuaContext(lua_State* L, LuaProxyObject* image, const char* routine);
void gfx_popLuaContext(lua_State* L);
int  gfx_getImageDrawMode(void);

// vantorix.graphics.pushContext, popContext, lockFocus, unlockFocus.
int gfx_lua_pushContext(lua_State* L);
int gfx_lua_popContext(lua_State* L);
int gfx_lua_lockFocus(lua_State* L);
int gfx_lua_unlockFocus(lua_State* L);

// The C games' context stack, reset with the state.
void gfx_resetContextStack(void);

#ifdef __cplusplus
}
#endif
