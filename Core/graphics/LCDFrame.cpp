// LCDFrame management and the two static screen frames (working and
// display). The dirty-row map is one bit per screen row; allDirty stands for
// every row and suspends the map. Display-setting changes set allDirty so the
// next output produces every row.
#include "graphics/LCDFrame.h"

#include <stdio.h>
#include <string.h>

#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "graphics/LCDDisplayList.h"
#include "graphics/LCDPrimitives.h"
#include "graphics/collisionWorld.h"
#include "graphics/graphics_internal.h"

int screenFlip = 0;
int displayListTracking = 1;

// The rows take 52 * 240 = 12480 bytes and 16 more go with them, 12496 per block. LCD_initFrames
// sets up one bitmap at the start of each block.
enum { kScreenBlockSize = 16 + LCD_ROWSIZE * LCD_ROWS };
alignas(8) static uint8_t workingBlock[kScreenBlockSize];
alignas(8) static uint8_t displayBlock[kScreenBlockSize];
// Static storage starts zeroed, so a null bitmap pointer here means the frames have not been set
// up yet; ensureFrames tests for that.
static LCDFrame workingFrame;
static LCDFrame displayFrame;

// The drawable area shrinks with the scale: a 400x240 bitmap gives 0-400 by 0-240 at shift 0 and
// 0-100 by 0-60 at shift 2.
static LCDIntRect fullRect(const LCDFrame* f, int shift)
{
    return LCDIntRect_make(0, f->bitmap->width >> shift, 0, f->bitmap->height >> shift);
}

void LCDFrame_init(LCDFrame* f, LCDBitmap* bitmap)
{
    // Zeroing leaves the display list, collision world, stencil and overlays null, no row dirty
    // and the background 0 (black); LCDFrame_resetDrawState is what makes it white.
    memset(f, 0, sizeof *f);
    f->bitmap = bitmap;
    f->clipRect = LCDIntRect_make(0, bitmap->width, 0, bitmap->height);
}

LCDFrame* LCDFrame_new(void)
{
    LCDFrame* f = (LCDFrame*)vx_malloc(sizeof(LCDFrame));
    if (!f) return nullptr;
    LCDBitmap* b = (LCDBitmap*)vx_malloc((size_t)LCDBitmap_allocSize(LCD_ROWSIZE, LCD_ROWS, 0));
    if (!b) {
        vx_free(f);
        return nullptr;
    }
    LCDBitmap_initWithData(b, nullptr, nullptr, LCD_COLUMNS, LCD_ROWS, LCD_ROWSIZE, 0);
    b->flags &= (uint8_t)~kBitmapResizable;
    LCDFrame_init(f, b);
    return f;
}

// Both overlays go with the frame, so a bitmap handed to the overlay setters must not be freed
// elsewhere as well. The stencil is not freed here. Only for frames from LCDFrame_new: the two
// screen frames live in static storage.
void LCDFrame_free(LCDFrame* f)
{
    if (!f) return;
    LCDBitmap_free(f->bitmap);
    LCDBitmap_free(f->updateOverlay);
    LCDBitmap_free(f->collisionOverlay);
    vx_free(f);
}

void LCDFrame_getDrawState(const LCDFrame* f, LCDDrawState* out)
{
    out->drawOffsetX = f->drawOffsetX;
    out->drawOffsetY = f->drawOffsetY;
    out->backgroundColor = f->backgroundColor;
    out->clipRect = f->clipRect;
    out->stencil = f->stencil;
}

void LCDFrame_setDrawState(LCDFrame* f, const LCDDrawState* s)
{
    f->drawOffsetX = s->drawOffsetX;
    f->drawOffsetY = s->drawOffsetY;
    f->backgroundColor = s->backgroundColor;
    f->clipRect = s->clipRect;
    f->stencil = s->stencil;
}

// A shallow copy: the stencil, display list and collision world are saved as pointers. Pixels,
// dirty rows and overlays are not part of the state.
void LCDFrame_saveState(const LCDFrame* f, LCDFrameState* out)
{
    LCDFrame_getDrawState(f, &out->drawState);
    out->displayWord = f->displayWord;
    out->displayList = f->displayList;
    out->collisionWorld = f->collisionWorld;
}

void LCDFrame_restoreState(LCDFrame* f, const LCDFrameState* s)
{
    LCDFrame_setDrawState(f, &s->drawState);
    f->displayWord = s->displayWord;
    f->displayList = s->displayList;
    f->collisionWorld = s->collisionWorld;
}

void LCDFrame_resetDrawState(LCDFrame* f)
{
    f->clipRect = fullRect(f, 0);
    f->drawOffsetX = f->drawOffsetY = 0;
    f->backgroundColor = kColorWhite;
    f->stencil = nullptr;
}

// Dropping the list and world pointers without freeing them lets a caller save the state, reset,
// draw with newly created ones and then restore the old pointers.
void LCDFrame_reset(LCDFrame* f)
{
    LCDFrame_resetDrawState(f);
    // Clears bits 0-25, the display settings, and keeps bits 26-31. The scale becomes 0, which
    // matches the unscaled clip rect set just above.
    f->displayWord &= ~0x03FFFFFFu;
    f->displayList = nullptr;
    f->collisionWorld = nullptr;
}

void LCDFrame_setDisplaySettings(LCDFrame* f, uint32_t word) { f->displayWord = word; }
uint32_t LCDFrame_getDisplaySettings(const LCDFrame* f) { return f->displayWord; }
void LCDFrame_clearDisplaySettings(LCDFrame* f) { f->displayWord &= ~0x03FFFFFFu; }

void LCDFrame_setInverted(LCDFrame* f, int flag)
{
    uint32_t bit = (uint32_t)flag & 1;
    // Only bit 0 of the flag counts, so 2 reads as not inverted. An unchanged setting returns
    // early to avoid a needless full redraw.
    if (bit == (f->displayWord & 1)) return;
    f->frameFlags |= kFrameAllDirty;
    f->displayWord = (f->displayWord & ~1u) | bit;
}

void LCDFrame_setScale(LCDFrame* f, int shift)
{
    shift &= 3;
    if (shift == LCDFrame_scaleShift(f)) return;
    f->frameFlags |= kFrameAllDirty;
    f->displayWord = (f->displayWord & ~(3u << 1)) | ((uint32_t)shift << 1);
    // A new scale replaces any clip rect with the whole scaled area, 200x120 at shift 1 for a
    // screen frame. Setting the same scale again leaves the clip rect alone.
    f->clipRect = fullRect(f, shift);
}

void LCDFrame_setMosaic(LCDFrame* f, int x, int y)
{
    x &= 3;
    y &= 3;
    if (x == LCDFrame_mosaicX(f) && y == LCDFrame_mosaicY(f)) return;
    f->frameFlags |= kFrameAllDirty;
    // Both fields are cleared and written together: x = 2, y = 1 gives 2 << 3 | 1 << 5 = 48.
    f->displayWord = (f->displayWord & ~(0xFu << 3)) | ((uint32_t)x << 3) | ((uint32_t)y << 5);
}

void LCDFrame_setOffset(LCDFrame* f, int dx, int dy)
{
    if (dx == LCDFrame_offsetX(f) && dy == LCDFrame_offsetY(f)) return;
    f->frameFlags |= kFrameAllDirty;
    // The masks keep the two's complement bits that the readers sign-extend: dy = -1 is stored as
    // 0x1FF and reads back as -1. dy holds -256 to 255 and dx -512 to 511; values beyond wrap, so
    // dy = 256 reads back as -256.
    f->displayWord = (f->displayWord & ~((0x1FFu << 7) | (0x3FFu << 16))) | (((uint32_t)dy & 0x1FFu) << 7) |
                     (((uint32_t)dx & 0x3FFu) << 16);
}

void LCDFrame_setScreenClipRect(LCDFrame* f, LCDIntRect r)
{
    f->clipRect = LCDIntRect_intersect(r, fullRect(f, LCDFrame_scaleShift(f)));
}

LCDIntRect LCDFrame_getScreenClipRect(const LCDFrame* f) { return f->clipRect; }

// Takes drawing coordinates and stores frame pixels: with drawOffsetX 10, x from 0 to 50 becomes
// 10 to 60. The offset is applied once, so a later LCDFrame_setDrawOffset does not move the clip
// rect.
void LCDFrame_setClipRect(LCDFrame* f, LCDIntRect r)
{
    r.minx += f->drawOffsetX;
    r.maxx += f->drawOffsetX;
    r.miny += f->drawOffsetY;
    r.maxy += f->drawOffsetY;
    LCDFrame_setScreenClipRect(f, r);
}

// Subtracts the current offset, so the result differs from the rect that was set if that was cut
// at the frame edge or the offset has changed since.
LCDIntRect LCDFrame_getClipRect(const LCDFrame* f)
{
    LCDIntRect r = f->clipRect;
    r.minx -= f->drawOffsetX;
    r.maxx -= f->drawOffsetX;
    r.miny -= f->drawOffsetY;
    r.maxy -= f->drawOffsetY;
    return r;
}

void LCDFrame_clearClipRect(LCDFrame* f) { f->clipRect = fullRect(f, LCDFrame_scaleShift(f)); }

void LCDFrame_setBackgroundColor(LCDFrame* f, int colour)
{
    f->backgroundColor = colour;
    if (f->displayList) LCDDisplayList_setBackgroundColor(f->displayList, colour);
}

void LCDFrame_setDrawOffset(LCDFrame* f, int dx, int dy)
{
    f->drawOffsetX = dx;
    f->drawOffsetY = dy;
    if (f->displayList) LCDDisplayList_setDrawOffset(f->displayList, dx, dy);
}

// Created on first use. The setters forward colour and offset only to an existing list, so a new
// one must be given the current values here. If creation fails the result is null and the next
// call tries again.
LCDDisplayList* LCDFrame_getDisplayList(LCDFrame* f)
{
    if (!f->displayList) {
        f->displayList = LCDDisplayList_new();
        if (f->displayList) {
            LCDDisplayList_setBackgroundColor(f->displayList, f->backgroundColor);
            LCDDisplayList_setDrawOffset(f->displayList, f->drawOffsetX, f->drawOffsetY);
        }
    }
    return f->displayList;
}

collisionWorld* LCDFrame_getCollisionWorld(LCDFrame* f)
{
    if (!f->collisionWorld) f->collisionWorld = collisionWorld_new();
    return f->collisionWorld;
}

// Both row numbers are inclusive. Rows 3 to 12 give m0 = 0x1F in byte 0 (rows 3-7) and m1 = 0xF8
// in byte 1 (rows 8-12).
void LCDFrame_markRowsDirty(LCDFrame* f, int first, int last)
{
    if (f->frameFlags & kFrameAllDirty) return;
    // Clamping comes before the shifts so that the byte indexes stay within 0-29.
    first = gfx_max(gfx_max(first, 0), f->clipRect.miny);
    last = gfx_min(gfx_min(last, f->clipRect.maxy - 1), LCD_ROWS - 1);
    if (first > last) return;
    int b0 = first >> 3, b1 = last >> 3;
    uint8_t m0 = (uint8_t)(0xFF >> (first & 7));
    uint8_t m1 = (uint8_t)(0xFF << (7 - (last & 7)));
    if (b0 == b1) {
        // With both ends in one byte the masks must be intersected: rows 2 to 4 give 0x3F & 0xF8 =
        // 0x38.
        f->dirtyRows[b0] |= (uint8_t)(m0 & m1);
        return;
    }
    f->dirtyRows[b0] |= m0;
    if (b1 > b0 + 1) memset(&f->dirtyRows[b0 + 1], 0xFF, (size_t)(b1 - b0 - 1));
    f->dirtyRows[b1] |= m1;
}

void LCDFrame_clearDirtyRows(LCDFrame* f)
{
    memset(f->dirtyRows, 0, sizeof f->dirtyRows);
    f->frameFlags &= (uint8_t)~kFrameAllDirty;
}

int LCDFrame_hasDirtyRows(const LCDFrame* f)
{
    if (f->frameFlags & kFrameAllDirty) return 1;
    for (int i = 0; i < LCD_DIRTYBYTES; i++)
        if (f->dirtyRows[i]) return 1;
    return 0;
}

void LCDFrame_setUpdateHighlightBitmap(LCDFrame* f, LCDBitmap* b) { f->updateOverlay = b; }
void LCDFrame_setCollisionOverlayBitmap(LCDFrame* f, LCDBitmap* b) { f->collisionOverlay = b; }

void LCDFrame_clearUpdateHighlightBitmap(LCDFrame* f)
{
    if (f->updateOverlay) LCDBitmap_clear(f->updateOverlay, kColorBlack);
}

void LCDFrame_clearCollisionOverlayBitmap(LCDFrame* f)
{
    if (f->collisionOverlay) LCDBitmap_clear(f->collisionOverlay, kColorBlack);
}

// The bitmaps come first because LCDFrame_init reads their size for the clip rect. Running this
// again resets both frames and drops the pointers they hold.
void LCD_initFrames(void)
{
    LCDBitmap* w = (LCDBitmap*)workingBlock;
    LCDBitmap* d = (LCDBitmap*)displayBlock;
    LCDBitmap_initWithData(w, nullptr, nullptr, LCD_COLUMNS, LCD_ROWS, LCD_ROWSIZE, 0);
    LCDBitmap_initWithData(d, nullptr, nullptr, LCD_COLUMNS, LCD_ROWS, LCD_ROWSIZE, 0);
    LCDFrame_init(&workingFrame, w);
    LCDFrame_init(&displayFrame, d);
}

// The frames are usable before LCD_initFrames runs (tests, early callers).
static void ensureFrames(void)
{
    if (!workingFrame.bitmap) LCD_initFrames();
}

LCDFrame* LCD_getFrame(void)
{
    ensureFrames();
    return &workingFrame;
}

LCDFrame* LCD_getDisplayFrame(void)
{
    ensureFrames();
    return &displayFrame;
}

LCDFrame* LCD_setFlipped(int flipX, int flipY)
{
    ensureFrames();
    // Gives 0 to 3; a vertical flip alone is 2. The flip moves rows already shown, so the whole
    // working frame is marked dirty.
    screenFlip = (flipY != 0) * 2 + (flipX != 0);
    workingFrame.frameFlags |= kFrameAllDirty;
    return &workingFrame;
}

// The map covers LCD_ROWS rows, so rows past it in a taller bitmap count as dirty only through
// kFrameAllDirty. Row 10 is bit 0x20 of byte 1.
static int rowIsDirty(const LCDFrame* f, int y)
{
    return (f->frameFlags & kFrameAllDirty) || (y < LCD_ROWS && (f->dirtyRows[y >> 3] & (0x80 >> (y & 7))));
}

// Copies only the rows dirty in the source, so the target must already hold the others from
// earlier copies. Overlays, display list and collision world stay the target's own.
void LCD_copy(LCDFrame* to, const LCDFrame* from)
{
    if (!to) {
        platform_reportNullArgument("LCD_copy", "to");
        return;
    }
    if (!from) {
        platform_reportNullArgument("LCD_copy", "from");
        return;
    }
    int rows = gfx_min(from->bitmap->height, to->bitmap->height);
    // At most 50 bytes, the 400 visible pixels; the last two bytes of a 52-byte row are not
    // copied.
    int n = gfx_min(gfx_min(from->bitmap->rowbytes, to->bitmap->rowbytes), 50);
    for (int y = 0; y < rows; y++)
        if (rowIsDirty(from, y)) memcpy(LCDBitmap_rowPtr(to->bitmap, y), LCDBitmap_rowPtr(from->bitmap, y), (size_t)n);
    // The map is replaced, not merged. When everything is dirty the source's map is not
    // maintained, and the flag copied below stands in for it.
    if (!(from->frameFlags & kFrameAllDirty)) memcpy(to->dirtyRows, from->dirtyRows, sizeof to->dirtyRows);
    to->drawOffsetX = from->drawOffsetX;
    to->drawOffsetY = from->drawOffsetY;
    to->backgroundColor = from->backgroundColor;
    to->clipRect = from->clipRect;
    to->stencil = from->stencil;
    to->displayWord = from->displayWord;
    to->frameFlags = (uint8_t)((to->frameFlags & ~kFrameAllDirty) | (from->frameFlags & kFrameAllDirty));
}

LCDFrame* LCD_commitFrame(void)
{
    ensureFrames();
    LCD_copy(&displayFrame, &workingFrame);
    // Must follow the copy, which reads the dirty rows. The display frame keeps its copy of the
    // map, telling which rows this commit changed.
    LCDFrame_clearDirtyRows(&workingFrame);
    return &displayFrame;
}

LCDIntRect LCD_clipRect(const LCDFrame* f) { return f->clipRect; }

// Takes frame pixels with the draw offset already added. An inverted rect is reported but still
// processed.
void LCD_addUpdateRect(LCDFrame* f, LCDIntRect r)
{
    if (!f) {
        platform_reportNullArgument("LCD_addUpdateRect", "frame");
        return;
    }
    if (r.maxy < r.miny || r.maxx < r.minx) puts("inverted rect in LCD_addUpdateRect()!");
    LCDDisplayList* list = f->displayList;
    // The list is skipped while it is drawing or set to redraw always, and while tracking is off;
    // the row map and overlay are still updated.
    if (list && !(list->flags & (kDisplayListDrawing | kDisplayListAlwaysRedraw)) && displayListTracking)
        LCDDisplayList_addDirtyRect(list, LCDIntRect_intersect(r, f->clipRect));
    // maxy is exclusive, so a rect from 10 to 20 marks rows 10 to 19, and an empty one marks none.
    LCDFrame_markRowsDirty(f, r.miny, r.maxy - 1);
    if (f->updateOverlay)
        LCDBitmap_fillRect(f->updateOverlay, nullptr, r.minx, r.miny, r.maxx - r.minx, r.maxy - r.miny, kColorWhite,
                           f->clipRect);
}
