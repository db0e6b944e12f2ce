// The C game's drawing context stack: each context holds its target (the
// screen frame, or a bitmap through one shared bitmap frame), draw mode,
// line cap, font, tracking and leading; a push saves the target frame's draw
// state in the context below and a pop restores it. The Lua graphics API
// keeps its own stack. Game thread only; nothing here is locked.
#pragma once
#include <stdint.h>
#include "graphics/LCDFont.h"
#include "graphics/LCDFrame.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LCDGraphicsContext {
    struct LCDGraphicsContext* previous;  // entry below; free-list link while free
    LCDFrame* targetFrame;
    LCDBitmap* targetBitmap;              // null for the screen
    LCDDrawState savedDrawState;          // of targetFrame, saved when a context is pushed above
    uint32_t savedDisplayWord;            // likewise, for games of SDK 30099 and older
    LCDDrawMode drawMode;
    LCDLineCap lineCap;
    LCDFont* font;                        // null: the system font
    int32_t tracking;
    int32_t leading;
} LCDGraphicsContext;

// The system font, loaded on first use.
#define kSystemFontPath "/System/Fonts/Corvale-Sans-14-Light.vft"

void gfx_pushContext(LCDBitmap* bitmap);
void gfx_popContext(void);
void gfx_popAllContexts(void);
// Drops pushed and free records and the system font: under the game heap
// they are only forgotten (the heap is re-created at each game load), under
// the host allocator they are freed. The bitmap frame forgets its bitmap.
void gfx_resetContextStack(void);
// Frees pushed and free records and the system font with the allocator that
// made them, then forgets them: when a runtime shuts down, so that the next
// one (perhaps on another allocator) starts with nothing of this one's.
void gfx_freeContextStack(void);
void gfx_setContextBaseFrame(LCDFrame* frame);

LCDGraphicsContext* gfx_getCurrentContext(void);
// The current context's target frame (the working screen frame when the
// base frame was never set).
LCDFrame* gfx_getContextFrame(void);
// Font for text entries: the argument, else the context's, else the system
// font (null when it cannot be loaded; tried again next time).
LCDFont* gfx_resolveFont(LCDFont* font);

LCDDrawMode gfx_setDrawMode(LCDDrawMode mode);
void gfx_setLineCapStyle(LCDLineCap style);
void gfx_setFont(LCDFont* font);
void gfx_setTextTracking(int tracking);
int gfx_getTextTracking(void);
void gfx_setTextLeading(int leading);
void gfx_setStencil(LCDBitmap* stencil);
void gfx_setStencilImage(LCDBitmap* stencil, int tile);
void gfx_setDrawOffset(int dx, int dy);
void gfx_setClipRect(int x, int y, int width, int height);
void gfx_setScreenClipRect(int x, int y, int width, int height);
void gfx_clearClipRect(void);
void gfx_setBackgroundColor(int colour);

#ifdef __cplusplus
}
#endif
