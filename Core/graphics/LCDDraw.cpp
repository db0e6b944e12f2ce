// The LCD_* frame-level drawing entry points: add the draw offset, draw into
// the frame's bitmap with its stencil and clip rect, and record the touched
// rect with LCD_addUpdateRect.
#include <stdint.h>

#include "foundation/platform.h"
#include "graphics/LCDBitmapDraw.h"
#include "graphics/LCDBitmapFilter.h"
#include "graphics/LCDBitmapTransform.h"
#include "graphics/LCDFrame.h"
#include "graphics/LCDPrimitives.h"
#include "graphics/LCDRowBlit.h"
#include "graphics/LCDTilemap.h"

// Checks the arguments, moves the caller's coordinates by the frame's draw offset, and hands the
// drawing to the matching LCDBitmap_* primitive with the frame's stencil and clip rect. The
// primitive returns the rect it touched, which goes to LCD_addUpdateRect. A null frame, bitmap,
// tilemap or coordinate array is reported under the entry point's name and nothing is drawn.
// LCD_fillScreenRect and LCD_clear don't apply the offset, LCD_drawBitmap can be told not to, and
// LCD_drawBitmapBlurred draws through LCD_drawBitmap, which applies it and records the rect.
static bool haveFrame(const LCDFrame* f, const char* fn)
{
    if (f) return true;
    platform_reportNullArgument(fn, "frame");
    return false;
}

// The frame is checked first, so when both are null only the frame is reported.
static bool haveBitmap(const LCDFrame* f, const LCDBitmap* b, const char* fn)
{
    if (!haveFrame(f, fn)) return false;
    if (b) return true;
    platform_reportNullArgument(fn, "bitmap");
    return false;
}

// Draw offset added without int overflow (the primitives clamp further).
static int addOff(int v, int offset)
{
    // Clamps instead of wrapping, so a shape far off to the right stays there: 2147483600 + 100
    // gives 2147483647, not a negative position on the left.
    int64_t r = (int64_t)v + offset;
    return r > INT32_MAX ? INT32_MAX : r < INT32_MIN ? INT32_MIN : (int)r;
}

static LCDIntRect offsetRect(const LCDFrame* f, LCDIntRect r)
{
    // LCDIntRect_make takes both x edges before both y edges. Each edge is clamped on its own, so
    // a rect near the int limit can get narrower but its edges never swap sides.
    return LCDIntRect_make(addOff(r.minx, f->drawOffsetX), addOff(r.maxx, f->drawOffsetX),
                           addOff(r.miny, f->drawOffsetY), addOff(r.maxy, f->drawOffsetY));
}

void LCD_setPixel(LCDFrame* f, int x, int y, LCDColorValue colour)
{
    if (!haveFrame(f, "LCD_setPixel")) return;
    // The primitive runs first, as its result is the argument of the update call. The clip rect is
    // passed as it stands, without the draw offset, because it is compared with positions already
    // offset.
    LCD_addUpdateRect(f, LCDBitmap_setPixel(f->bitmap, f->stencil, addOff(x, f->drawOffsetX), addOff(y, f->drawOffsetY),
                                            colour, f->clipRect));
}

void LCD_fillRect(LCDFrame* f, int x, int y, int width, int height, LCDColorValue colour)
{
    if (!haveFrame(f, "LCD_fillRect")) return;
    // Only the corner moves with the offset; width and height are sizes and pass through
    // unchanged, as in the other rect-based calls.
    LCD_addUpdateRect(f, LCDBitmap_fillRect(f->bitmap, f->stencil, addOff(x, f->drawOffsetX), addOff(y, f->drawOffsetY),
                                            width, height, colour, f->clipRect));
}

// Takes x and y as positions in the frame's bitmap. The stencil and clip rect still apply.
void LCD_fillScreenRect(LCDFrame* f, int x, int y, int width, int height, LCDColorValue colour)
{
    if (!haveFrame(f, "LCD_fillScreenRect")) return;
    LCD_addUpdateRect(f, LCDBitmap_fillRect(f->bitmap, f->stencil, x, y, width, height, colour, f->clipRect));
}

void LCD_drawRect(LCDFrame* f, int x, int y, int width, int height, LCDColorValue colour)
{
    if (!haveFrame(f, "LCD_drawRect")) return;
    LCD_addUpdateRect(f, LCDBitmap_drawRect(f->bitmap, f->stencil, addOff(x, f->drawOffsetX), addOff(y, f->drawOffsetY),
                                            width, height, colour, f->clipRect));
}

void LCD_drawLine(LCDFrame* f, int x1, int y1, int x2, int y2, int width, LCDColorValue colour, LCDLineCap cap)
{
    if (!haveFrame(f, "LCD_drawLine")) return;
    int ox = f->drawOffsetX, oy = f->drawOffsetY;
    // Widths below 2 use the thin-line primitive, which takes no cap, so the cap matters only from
    // width 2 up. A negative width is passed on as 0.
    LCDIntRect r = width < 2 ? LCDBitmap_drawLine(f->bitmap, f->stencil, addOff(x1, ox), addOff(y1, oy), addOff(x2, ox),
                                                  addOff(y2, oy), width < 0 ? 0 : width, colour, f->clipRect)
                             : LCDBitmap_drawThickLine(f->bitmap, f->stencil, addOff(x1, ox), addOff(y1, oy),
                                                       addOff(x2, ox), addOff(y2, oy), width, cap, colour, f->clipRect);
    LCD_addUpdateRect(f, r);
}

void LCD_fillTriangle(LCDFrame* f, int x1, int y1, int x2, int y2, int x3, int y3, LCDColorValue colour)
{
    if (!haveFrame(f, "LCD_fillTriangle")) return;
    int ox = f->drawOffsetX, oy = f->drawOffsetY;
    LCD_addUpdateRect(f, LCDBitmap_fillTriangle(f->bitmap, f->stencil, addOff(x1, ox), addOff(y1, oy), addOff(x2, ox),
                                                addOff(y2, oy), addOff(x3, ox), addOff(y3, oy), colour, f->clipRect));
}

// The coords array holds count x, y pairs and must be writable: it is shifted in place for the
// draw and shifted back after, which avoids a copy. Nothing else may read it during the call.
void LCD_fillPolygon(LCDFrame* f, int count, int* coords, LCDColorValue colour, LCDFillRule rule)
{
    if (!haveFrame(f, "LCD_fillPolygon")) return;
    if (!coords) {
        platform_reportNullArgument("LCD_fillPolygon", "coords");
        return;
    }
    int ox = f->drawOffsetX, oy = f->drawOffsetY;
    // With a zero offset both passes over the array are skipped.
    bool shifted = ox != 0 || oy != 0;
    if (shifted)
        for (int i = 0; i < count; i++) {
            // addOff would not do here, because a clamped value can't be turned back. Unsigned
            // wraparound can: 2147483647 + 1 becomes -2147483648, and subtracting 1 gives
            // 2147483647 again.
            coords[2 * i] = (int)((unsigned)coords[2 * i] + (unsigned)ox); // wraps, so undone exactly below
            coords[2 * i + 1] = (int)((unsigned)coords[2 * i + 1] + (unsigned)oy);
        }
    LCDIntRect r = LCDBitmap_fillPolygon(f->bitmap, f->stencil, count, coords, colour, rule, f->clipRect);
    // Every entry had the offset added (kept points were only moved down),
    // so taking it off all of them restores the caller's coordinates.
    if (shifted)
        for (int i = 0; i < count; i++) {
            coords[2 * i] = (int)((unsigned)coords[2 * i] - (unsigned)ox);
            coords[2 * i + 1] = (int)((unsigned)coords[2 * i + 1] - (unsigned)oy);
        }
    // Uses the rect saved before the coordinates were restored, so it is in frame positions,
    // offset included.
    LCD_addUpdateRect(f, r);
}

void LCD_drawEllipseInRect(LCDFrame* f, int x, int y, int width, int height, int lineWidth, float startAngle,
                           float endAngle, LCDColorValue colour)
{
    if (!haveFrame(f, "LCD_drawEllipseInRect")) return;
    // The primitive takes the angles before the line width, the reverse of this function. Ints and
    // floats convert silently, so swapping them would still compile.
    LCD_addUpdateRect(f,
                      LCDBitmap_drawEllipse(f->bitmap, f->stencil, addOff(x, f->drawOffsetX), addOff(y, f->drawOffsetY),
                                            width, height, startAngle, endAngle, lineWidth, colour, f->clipRect));
}

void LCD_fillEllipseInRect(LCDFrame* f, int x, int y, int width, int height, LCDColorValue colour, float startAngle,
                           float endAngle)
{
    if (!haveFrame(f, "LCD_fillEllipseInRect")) return;
    // Here the angles go before the colour, unlike in this function's own parameter list.
    LCD_addUpdateRect(f,
                      LCDBitmap_fillEllipse(f->bitmap, f->stencil, addOff(x, f->drawOffsetX), addOff(y, f->drawOffsetY),
                                            width, height, startAngle, endAngle, colour, f->clipRect));
}

void LCD_drawRoundRect(LCDFrame* f, int x, int y, int width, int height, int radius, int lineWidth,
                       LCDColorValue colour)
{
    if (!haveFrame(f, "LCD_drawRoundRect")) return;
    LCD_addUpdateRect(f, LCDBitmap_drawRoundRect(f->bitmap, f->stencil, addOff(x, f->drawOffsetX),
                                                 addOff(y, f->drawOffsetY), width, height, radius, lineWidth, colour,
                                                 f->clipRect));
}

void LCD_fillRoundRect(LCDFrame* f, int x, int y, int width, int height, int radius, LCDColorValue colour)
{
    if (!haveFrame(f, "LCD_fillRoundRect")) return;
    LCD_addUpdateRect(f,
                      LCDBitmap_fillRoundRect(f->bitmap, f->stencil, addOff(x, f->drawOffsetX),
                                              addOff(y, f->drawOffsetY), width, height, radius, colour, f->clipRect));
}

// A non-zero ignoreOffset makes x and y plain frame positions; otherwise x = 10 with an offset of
// -4 draws at 6. The clip rect and stencil apply either way.
void LCD_drawBitmap(LCDFrame* f, const LCDBitmap* b, int x, int y, LCDDrawMode mode, LCDImageFlip flip,
                    int ignoreOffset)
{
    if (!haveBitmap(f, b, "LCD_drawBitmap")) return;
    if (!ignoreOffset) {
        x = addOff(x, f->drawOffsetX);
        y = addOff(y, f->drawOffsetY);
    }
    LCD_addUpdateRect(f, LCDBitmap_drawBitmap(f->bitmap, f->stencil, b, x, y, mode, flip, f->clipRect));
}

void LCD_drawBitmapTiled(LCDFrame* f, const LCDBitmap* b, LCDIntRect rect, LCDDrawMode mode, LCDImageFlip flip)
{
    if (!haveBitmap(f, b, "LCD_drawBitmapTiled")) return;
    // The whole target rect moves with the offset, keeping its size unless an edge is clamped.
    LCD_addUpdateRect(
        f, LCDBitmap_drawBitmapTiled(f->bitmap, f->stencil, b, offsetRect(f, rect), mode, flip, f->clipRect));
}

void LCD_drawBitmapScaled(LCDFrame* f, const LCDBitmap* b, int x, int y, LCDDrawMode mode, float xscale, float yscale)
{
    if (!haveBitmap(f, b, "LCD_drawBitmapScaled")) return;
    // The offset is added to the position in frame pixels and is not multiplied by the scale
    // factors.
    LCD_addUpdateRect(f, LCDBitmap_drawBitmapScaled(f->bitmap, f->stencil, b, addOff(x, f->drawOffsetX),
                                                    addOff(y, f->drawOffsetY), mode, xscale, yscale, f->clipRect));
}

void LCD_drawBitmapRotated(LCDFrame* f, const LCDBitmap* b, int x, int y, LCDDrawMode mode, float angle, float centerx,
                           float centery, float xscale, float yscale)
{
    if (!haveBitmap(f, b, "LCD_drawBitmapRotated")) return;
    // Only the position takes the offset; the centre, angle and scales are passed on unchanged.
    LCD_addUpdateRect(f, LCDBitmap_drawBitmapRotated(f->bitmap, f->stencil, b, addOff(x, f->drawOffsetX),
                                                     addOff(y, f->drawOffsetY), mode, angle, centerx, centery, xscale,
                                                     yscale, f->clipRect));
}

void LCD_drawBitmapRotatedLeft(LCDFrame* f, const LCDBitmap* b, int x, int y, int mirrored, LCDDrawMode mode)
{
    if (!haveBitmap(f, b, "LCD_drawBitmapRotatedLeft")) return;
    // The primitive takes the mode before the mirrored flag, the other way round from this
    // function; the right-hand rotation does the same.
    LCD_addUpdateRect(f, LCDBitmap_drawBitmapRotatedLeft(f->bitmap, f->stencil, b, addOff(x, f->drawOffsetX),
                                                         addOff(y, f->drawOffsetY), mode, mirrored, f->clipRect));
}

void LCD_drawBitmapRotatedRight(LCDFrame* f, const LCDBitmap* b, int x, int y, int mirrored, LCDDrawMode mode)
{
    if (!haveBitmap(f, b, "LCD_drawBitmapRotatedRight")) return;
    LCD_addUpdateRect(f, LCDBitmap_drawBitmapRotatedRight(f->bitmap, f->stencil, b, addOff(x, f->drawOffsetX),
                                                          addOff(y, f->drawOffsetY), mode, mirrored, f->clipRect));
}

void LCD_drawBitmapSampled(LCDFrame* f, const LCDBitmap* b, LCDIntRect rect, LCDDrawMode mode, float centerx,
                           float centery, float dx, float dy, float dxx, float dyx, float dxy, float dyy, float tilt,
                           float z, int tile)
{
    if (!haveBitmap(f, b, "LCD_drawBitmapSampled")) return;
    // Only the target rect is offset. The centre and the step values go through as given, so
    // moving the draw offset shifts the picture without changing those sampling inputs.
    LCD_addUpdateRect(f, LCDBitmap_drawBitmapSampled(f->bitmap, f->stencil, b, offsetRect(f, rect), mode, centerx,
                                                     centery, dx, dy, dxx, dyx, dxy, dyy, tilt, z, tile, f->clipRect));
}

// Blurs just the part of the bitmap that can show, then draws the result as an ordinary bitmap.
// Returns 1 once that draw has been made, and 0 for a null argument or when the blur yields no
// bitmap.
int LCD_drawBitmapBlurred(LCDFrame* f, const LCDBitmap* b, int x, int y, LCDDrawMode mode, LCDImageFlip flip,
                          float alpha, int radius, int passes, int ditherType, int xphase, int yphase)
{
    if (!haveBitmap(f, b, "LCD_drawBitmapBlurred")) return 0;
    // The blur spreads by radius on every side. A bitmap 32 wide at x = 10 with radius 4 covers x
    // 6..46. These positions are still without the draw offset.
    LCDIntRect box = LCDIntRect_make(x - radius, x + LCDBitmap_getWidth(b) + radius, y - radius,
                                     y + LCDBitmap_getHeight(b) + radius);
    LCDIntRect region = LCDIntRect_intersect(box, LCDFrame_getClipRect(f));
    // The same region measured from the bitmap's own corner. If clipping leaves x 20..46 in the
    // example above, this is 10..36; values below 0 lie in the spread around the bitmap.
    LCDIntRect rel = LCDIntRect_make(region.minx - x, region.maxx - x, region.miny - y, region.maxy - y);
    // The dither phase is the frame position of the region's corner plus the caller's phase, so
    // the pattern's phase follows the frame even when clipping moves the corner.
    LCDBitmap* blurred = LCDBitmap_boxBlur(b, radius, passes, ditherType, f->drawOffsetX + region.minx + xphase,
                                           f->drawOffsetY + region.miny + yphase, alpha, rel);
    if (!blurred) return 0;
    // The last argument is 0 so that the offset is added here, once; adding it to region earlier
    // would apply it twice. This call also records the touched rect.
    LCD_drawBitmap(f, blurred, region.minx, region.miny, mode, flip, 0);
    // The blurred bitmap is temporary and owned here, so it is released once drawn.
    LCDBitmap_free(blurred);
    return 1;
}

void LCD_drawTilemap(LCDFrame* f, LCDTilemap* map, int x, int y, LCDDrawMode mode)
{
    if (!haveFrame(f, "LCD_drawTilemap")) return;
    if (!map) {
        platform_reportNullArgument("LCD_drawTilemap", "tilemap");
        return;
    }
    // The offset is added in whole pixels before the conversion to float, which is exact up to
    // 16777216. The clip rect comes before the position in this call.
    LCD_addUpdateRect(f, LCDBitmap_drawTilemap(f->bitmap, f->stencil, map, mode, f->clipRect,
                                               (float)(addOff(x, f->drawOffsetX)), (float)(addOff(y, f->drawOffsetY))));
}

// Clears what the clip rect allows, without the draw offset or the frame's stencil.
void LCD_clear(LCDFrame* f, LCDColorValue colour)
{
    if (!haveFrame(f, "LCD_clear")) return;
    LCDBitmap* b = f->bitmap;
    LCDIntRect full = LCDIntRect_make(0, b->width, 0, b->height);
    LCDIntRect c = f->clipRect;
    // With a narrower clip rect the fill must stay inside it, so only a clip equal to the full
    // bitmap takes the quicker whole-bitmap clear.
    if (c.minx != full.minx || c.maxx != full.maxx || c.miny != full.miny || c.maxy != full.maxy) {
        LCDBitmap_fillRect(b, nullptr, 0, 0, b->width, b->height, colour, c);
    } else {
        LCDBitmap_clear(b, colour);
        // Makes LCDFrame_isDisplayRowDirty answer 1 for every display row without looking at the
        // per-row bits.
        f->frameFlags |= kFrameAllDirty;
    }
    // Both paths record the clip rect itself, which in the whole-bitmap case equals the full
    // bitmap.
    LCD_addUpdateRect(f, c);
}
