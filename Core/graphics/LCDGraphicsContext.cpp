// Context stack. The base record is static and never freed; popped records
// cycle through a free list, so pushing allocates only until the deepest
// nesting has been seen. Every bitmap target shares one frame, re-pointed
// at the bitmap of whichever bitmap context is current; the draw state of
// a lower context lives in its own record while others are on top.
#include "graphics/LCDGraphicsContext.h"

#include <string.h>

#include "foundation/allocator.h"
#include "foundation/asset_reader.h"
#include "graphics/graphics_internal.h"
#include "foundation/sdk_version.h"

namespace {

LCDGraphicsContext baseContext;
LCDGraphicsContext* current = &baseContext;
LCDGraphicsContext* freeList = nullptr;
LCDFrame bitmapFrame;
LCDFont* systemFont = nullptr;

// Games up to this version also had their display settings saved and restored.
bool savesDisplayWord() { return vx_gameSDKVersion <= 30099; }

LCDFrame* frameOf(LCDGraphicsContext* c)
{
    if (c->targetFrame == nullptr) c->targetFrame = LCD_getFrame();
    return c->targetFrame;
}

void saveInto(LCDGraphicsContext* c)
{
    LCDFrame* f = frameOf(c);
    LCDFrame_getDrawState(f, &c->savedDrawState);
    if (savesDisplayWord()) c->savedDisplayWord = LCDFrame_getDisplaySettings(f);
}

void restoreFrom(LCDGraphicsContext* c)
{
    LCDFrame* f = frameOf(c);
    if (f == &bitmapFrame) bitmapFrame.bitmap = c->targetBitmap;
    LCDFrame_setDrawState(f, &c->savedDrawState);
    if (savesDisplayWord()) LCDFrame_setDisplaySettings(f, c->savedDisplayWord);
}

// x + width in 64 bits, clamped into int (coordinates past +-2^28 draw nothing anyway).
int rangeEnd(int x, int width)
{
    int64_t e = (int64_t)x + width;
    return e > INT32_MAX ? INT32_MAX : e < INT32_MIN ? INT32_MIN : (int)e;
}

}  // namespace

extern "C" void gfx_pushContext(LCDBitmap* bitmap)
{
    LCDGraphicsContext* rec = freeList;
    if (rec != nullptr)
        freeList = rec->previous;
    else
        rec = (LCDGraphicsContext*)vx_malloc(sizeof(LCDGraphicsContext));
    if (rec == nullptr) return;
    LCDGraphicsContext* below = current;
    saveInto(below);
    LCDFrame* target;
    if (bitmap != nullptr) {
        LCDBitmap_expandPadding(bitmap);
        bitmapFrame.bitmap = bitmap;
        LCDFrame_reset(&bitmapFrame);
        bitmapFrame.frameFlags = kFrameAllDirty;  // a bitmap has no display rows to track
        target = &bitmapFrame;
    } else {
        target = LCD_getFrame();
    }
    memset(rec, 0, sizeof *rec);
    rec->previous = below;
    rec->targetFrame = target;
    rec->targetBitmap = bitmap;
    rec->drawMode = below->drawMode;
    rec->lineCap = below->lineCap;
    rec->font = below->font;
    rec->tracking = below->tracking;
    rec->leading = below->leading;
    current = rec;
}

extern "C" void gfx_popContext(void)
{
    if (current == &baseContext) return;
    LCDGraphicsContext* rec = current;
    current = rec->previous;
    restoreFrom(current);
    rec->previous = freeList;
    freeList = rec;
}

extern "C" void gfx_popAllContexts(void)
{
    // With nothing pushed the base record holds no saved state to go back to.
    if (current != &baseContext) {
        while (current != &baseContext) {
            LCDGraphicsContext* rec = current;
            current = rec->previous;
            rec->previous = freeList;
            freeList = rec;
        }
        restoreFrom(&baseContext);
    }
    frameOf(&baseContext)->stencil = nullptr;
}

namespace {
void forgetContexts(void)
{
    LCDFrame* base = baseContext.targetFrame;
    memset(&baseContext, 0, sizeof baseContext);
    baseContext.targetFrame = base;
    current = &baseContext;
    freeList = nullptr;
    bitmapFrame.bitmap = nullptr;
    systemFont = nullptr;
}
}  // namespace

extern "C" void gfx_freeContextStack(void)
{
    while (current != &baseContext) {
        LCDGraphicsContext* rec = current;
        current = rec->previous;
        vx_free(rec);
    }
    while (freeList != nullptr) {
        LCDGraphicsContext* rec = freeList;
        freeList = rec->previous;
        vx_free(rec);
    }
    vx_free(systemFont);
    forgetContexts();
}

extern "C" void gfx_resetContextStack(void)
{
    // Under the game heap these died with the old heap and are only
    // forgotten; under the host allocator nothing else would free them.
    if (vx_getHeapSize() <= 0) gfx_freeContextStack();
    else forgetContexts();
}

extern "C" void gfx_setContextBaseFrame(LCDFrame* frame) { baseContext.targetFrame = frame; }

extern "C" LCDGraphicsContext* gfx_getCurrentContext(void) { return current; }

extern "C" LCDFrame* gfx_getContextFrame(void) { return frameOf(current); }

extern "C" LCDFont* gfx_resolveFont(LCDFont* font)
{
    if (font != nullptr) return font;
    if (current->font != nullptr) return current->font;
    if (systemFont == nullptr) systemFont = (LCDFont*)vx_loadDataAtPath(kSystemFontPath, kAssetFont, nullptr);
    return systemFont;
}

extern "C" LCDDrawMode gfx_setDrawMode(LCDDrawMode mode)
{
    LCDDrawMode previous = current->drawMode;
    current->drawMode = mode;
    return previous;
}

extern "C" void gfx_setLineCapStyle(LCDLineCap style) { current->lineCap = style; }
extern "C" void gfx_setFont(LCDFont* font) { current->font = font; }
extern "C" void gfx_setTextTracking(int tracking) { current->tracking = tracking; }
extern "C" int gfx_getTextTracking(void) { return current->tracking; }
extern "C" void gfx_setTextLeading(int leading) { current->leading = leading; }
extern "C" void gfx_setStencil(LCDBitmap* stencil) { frameOf(current)->stencil = stencil; }

extern "C" void gfx_setStencilImage(LCDBitmap* stencil, int tile)
{
    if (stencil != nullptr)
        stencil->stencilFlags = (uint8_t)((stencil->stencilFlags & ~kStencilTiled) | (tile & 1));
    frameOf(current)->stencil = stencil;
}

extern "C" void gfx_setDrawOffset(int dx, int dy) { LCDFrame_setDrawOffset(frameOf(current), dx, dy); }

extern "C" void gfx_setClipRect(int x, int y, int width, int height)
{
    LCDFrame* f = frameOf(current);
    // The frame adds its draw offset: keep both terms where the sum cannot overflow.
    x = gfx_clampCoord(x);
    y = gfx_clampCoord(y);
    LCDIntRect r = LCDIntRect_make(x, gfx_clampCoord(rangeEnd(x, width)), y, gfx_clampCoord(rangeEnd(y, height)));
    LCDFrame_setClipRect(f, r);
}

extern "C" void gfx_setScreenClipRect(int x, int y, int width, int height)
{
    LCDFrame_setScreenClipRect(frameOf(current), LCDIntRect_make(x, rangeEnd(x, width), y, rangeEnd(y, height)));
}

extern "C" void gfx_clearClipRect(void) { LCDFrame_clearClipRect(frameOf(current)); }

extern "C" void gfx_setBackgroundColor(int colour)
{
    if (colour >= kColorBlack && colour <= kColorClear) LCDFrame_setBackgroundColor(frameOf(current), colour);
}
