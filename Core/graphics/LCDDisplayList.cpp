// LCDDisplayList: z-ordered sprite list, dirty-rect merging and the redraw
// of dirty areas only. A dirty area is filled with the background unless an
// opaque sprite covers it, then every visible sprite touching it is drawn,
// lowest z first, clipped to the area. The merge restarts its scan after
// every merge, so a grown rect also swallows slots earlier in the array.
#include "graphics/LCDDisplayList.h"

#include <string.h>

#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "graphics/LCDFrame.h"
#include "graphics/LCDPrimitives.h"
#include "graphics/LCDTilemap.h"
#include "graphics/VUVEdadov.h"
#include "graphics/graphics_internal.h"

static const LCDIntRect kNone = { 0, 0, 0, 0 };

LCDDisplayList* LCDDisplayList_new(void)
{
    return (LCDDisplayList*)vx_calloc(1, sizeof(LCDDisplayList));
}

void LCDDisplayList_free(LCDDisplayList* list)
{
    if (!list) return;
    vx_free(list->dirtyRects);
    vx_free(list);
}

void LCDDisplayList_setBackgroundColor(LCDDisplayList* list, int colour)
{
    if (list->backgroundColor == colour) return;
    list->backgroundColor = colour;
    list->flags |= kDisplayListRedrawAll;
}

void LCDDisplayList_setAlwaysRedraw(LCDDisplayList* list, int flag)
{
    list->flags = (uint8_t)((flag & 1) ? (list->flags | kDisplayListAlwaysRedraw)
                                       : (list->flags & ~kDisplayListAlwaysRedraw));
}

int LCDDisplayList_getAlwaysRedraw(const LCDDisplayList* list)
{
    return (list->flags & kDisplayListAlwaysRedraw) != 0;
}

void LCDDisplayList_setDrawOffset(LCDDisplayList* list, int x, int y)
{
    list->drawOffsetX = x;
    list->drawOffsetY = y;
}

// ---- z order

void LCDDisplayList_insertSprite(LCDDisplayList* list, VUVEdadov* s)
{
    s->displayList = list;
    if (!list->top) {
        s->below = s->above = nullptr;
        list->bottom = list->top = s;
    } else if (s->zIndex >= list->top->zIndex) {
        // Equal z goes on top: the sprite given that z last is drawn last.
        s->below = list->top;
        s->above = nullptr;
        list->top->above = s;
        list->top = s;
    } else {
        VUVEdadov* at = list->top;
        while (at && at->zIndex > s->zIndex) at = at->below;
        if (at) {
            s->below = at;
            s->above = at->above;
            at->above->below = s;  // at is not top, so it has one above
            at->above = s;
        } else {
            s->below = nullptr;
            s->above = list->bottom;
            list->bottom->below = s;
            list->bottom = s;
        }
    }
    list->count++;
}

void LCDDisplayList_unlinkSprite(LCDDisplayList* list, VUVEdadov* s)
{
    if (list->bottom == s) list->bottom = s->above;
    if (list->top == s) list->top = s->below;
    if (s->above) s->above->below = s->below;
    if (s->below) s->below->above = s->above;
    s->above = s->below = nullptr;
    list->count--;
}

void LCDDisplayList_addSprite(LCDDisplayList* list, VUVEdadov* s)
{
    if (!s) {
        platform_reportNullArgument("LCDDisplayList_addSprite", "s");
        return;
    }
    if (!list || s->displayList) return;
    LCDDisplayList_insertSprite(list, s);
    s->flags |= kSpriteDirty;
}

void LCDDisplayList_removeSprite(LCDDisplayList* list, VUVEdadov* s)
{
    if (!s) {
        platform_reportNullArgument("LCDDisplayList_removeSprite", "s");
        return;
    }
    (void)list;
    // The sprite's own list: unlinking it from any other would break both.
    LCDDisplayList* own = s->displayList;
    if (!own) return;
    LCDDisplayList_addDirtyRect(own, s->screenRect);
    s->screenRect = kNone;
    LCDDisplayList_unlinkSprite(own, s);
    s->displayList = nullptr;
}

void LCDDisplayList_setSpriteZIndex(LCDDisplayList* list, VUVEdadov* s, int z)
{
    if (!s) {
        platform_reportNullArgument("LCDDisplayList_setSpriteZIndex", "s");
        return;
    }
    (void)list;
    if ((int16_t)z == s->zIndex) return;
    s->zIndex = (int16_t)z;
    LCDDisplayList* own = s->displayList;
    if (!own) return;
    LCDDisplayList_addDirtyRect(own, s->screenRect);
    LCDDisplayList_unlinkSprite(own, s);
    LCDDisplayList_insertSprite(own, s);
    s->flags |= kSpriteDirty;
}

// ---- dirty rects

static bool merges(LCDIntRect s, LCDIntRect n)
{
    if (s.miny < n.maxy && s.maxy > n.miny && s.minx < n.maxx && s.maxx > n.minx) return true;
    if ((s.miny == n.maxy || s.maxy == n.miny) && s.minx == n.minx && s.maxx == n.maxx) return true;
    if ((s.minx == n.maxx || s.maxx == n.minx) && s.miny == n.miny && s.maxy == n.maxy) return true;
    return false;
}

static bool isFree(LCDIntRect r)
{
    return r.minx == 0 && r.maxx == 0 && r.miny == 0 && r.maxy == 0;
}

static bool sameRect(LCDIntRect a, LCDIntRect b)
{
    return a.minx == b.minx && a.maxx == b.maxx && a.miny == b.miny && a.maxy == b.maxy;
}

static LCDIntRect bounding(LCDIntRect a, LCDIntRect b)
{
    return LCDIntRect_make(a.minx < b.minx ? a.minx : b.minx, a.maxx > b.maxx ? a.maxx : b.maxx,
                           a.miny < b.miny ? a.miny : b.miny, a.maxy > b.maxy ? a.maxy : b.maxy);
}

void LCDDisplayList_addDirtyRect(LCDDisplayList* list, LCDIntRect r)
{
    if (!list) return;
    if (r.minx == r.maxx || r.miny == r.maxy) return;
    if (list->flags & (kDisplayListDrawing | kDisplayListAlwaysRedraw)) return;
    if (r.minx > r.maxx) { int t = r.minx; r.minx = r.maxx; r.maxx = t; }
    if (r.miny > r.maxy) { int t = r.miny; r.miny = r.maxy; r.maxy = t; }
    for (int i = 0; i < list->dirtyCount;) {
        LCDIntRect s = list->dirtyRects[i];
        if (isFree(s)) { i++; continue; }
        if (sameRect(s, r)) return;
        if (merges(s, r)) {
            r = bounding(s, r);
            list->dirtyRects[i] = kNone;
            i = 0;
            continue;
        }
        i++;
    }
    for (int i = 0; i < list->dirtyCount; i++)
        if (isFree(list->dirtyRects[i])) {
            list->dirtyRects[i] = r;
            return;
        }
    if (list->dirtyCount == list->dirtyCapacity) {
        int cap = list->dirtyCapacity + 8;
        LCDIntRect* grown = (LCDIntRect*)vx_realloc(list->dirtyRects, sizeof(LCDIntRect) * (size_t)cap);
        if (!grown) {
            platform_logError("LCDDisplayList_addDirtyRect: out of memory, redrawing everything");
            list->flags |= kDisplayListRedrawAll;
            return;
        }
        list->dirtyRects = grown;
        list->dirtyCapacity = cap;
    }
    list->dirtyRects[list->dirtyCount++] = r;
}

// ---- sprite areas

static LCDIntRect truncatedBounds(const VUVEdadov* s)
{
    LCDRect b = VUVEdadov_getBounds(s);
    int bx = VUVEdadov_truncate(b.x), by = VUVEdadov_truncate(b.y);
    return LCDIntRect_make(bx, bx + VUVEdadov_truncate(b.width), by, by + VUVEdadov_truncate(b.height));
}

// Rect coordinates stay within +-2^29 (truncated origin plus size) and
// offsets are clamped to +-2^28, so these sums cannot overflow.
static LCDIntRect moved(LCDIntRect r, int dx, int dy)
{
    dx = gfx_clampCoord(dx);
    dy = gfx_clampCoord(dy);
    return LCDIntRect_make(r.minx + dx, r.maxx + dx, r.miny + dy, r.maxy + dy);
}

static bool visible(const VUVEdadov* s) { return (s->flags & kSpriteVisible) != 0; }
static bool ignoresOffset(const VUVEdadov* s) { return (s->flags & kSpriteIgnoresDrawOffset) != 0; }
static int kindOf(const VUVEdadov* s) { return s->flags & kSpriteKindMask; }

// Bounds on screen under the offset (dx, dy), cut by the sprite's clip rect.
static LCDIntRect occupied(const VUVEdadov* s, int dx, int dy)
{
    LCDIntRect r = truncatedBounds(s);
    if (!ignoresOffset(s)) r = moved(r, dx, dy);
    if (s->flags & kSpriteHasClipRect) r = LCDIntRect_intersect(r, s->clipRect);
    return r;
}

// Modes that paint every pixel of an unmasked image whatever lies below;
// the others (transparent colours, XOR) show the background through.
static bool paintsOver(const VUVEdadov* s)
{
    int k = kindOf(s);
    if (k != kSpriteKindBitmap && k != kSpriteKindTilemap) return true;
    int m = s->drawMode;
    return m == kDrawModeCopy || m == kDrawModeFillWhite || m == kDrawModeFillBlack || m == kDrawModeInverted;
}

// A tile map hides what lies below only through its own opaque tiles, drawn
// without a stencil in a mode that paints over.
static bool tilesCanHide(const VUVEdadov* s)
{
    return visible(s) && s->content && !s->stencil && paintsOver(s);
}

static bool contains(LCDIntRect outer, LCDIntRect inner)
{
    return outer.minx <= inner.minx && outer.maxx >= inner.maxx && outer.miny <= inner.miny &&
           outer.maxy >= inner.maxy;
}

LCDIntRect LCDDisplayList_trimByOpaqueAbove(VUVEdadov* start, LCDIntRect r)
{
    for (VUVEdadov* s = start; s && r.minx != r.maxx && r.miny != r.maxy; s = s->above) {
        if (kindOf(s) == kSpriteKindTilemap) {
            LCDTilemap* map = (LCDTilemap*)s->content;
            // The map hides only what it draws: inside the sprite's bounds
            // and its clip rect. Elsewhere its tiles trim nothing.
            if (tilesCanHide(s) && s->displayList &&
                contains(occupied(s, s->displayList->drawOffsetX, s->displayList->drawOffsetY), r)) {
                LCDIntRect sb = VUVEdadov_getScreenBounds(s);
                r = LCDTilemap_trimByOpaqueTiles(map, sb.minx, sb.miny, r);
            }
            continue;
        }
        if (!(s->flags & kSpriteOpaque) || !paintsOver(s)) continue;
        LCDIntRect S = s->screenRect;
        bool spansV = S.miny <= r.miny && r.maxy <= S.maxy;
        if (S.minx <= r.minx && r.maxx <= S.maxx) {
            if (r.miny < S.miny) {
                if (r.maxy <= S.maxy) r.maxy = r.maxy < S.miny ? r.maxy : S.miny;
            } else {
                r.miny = r.miny > S.maxy ? r.miny : S.maxy;
                if (r.maxy <= S.maxy) r = kNone;
            }
        } else if (r.minx < S.minx && spansV && r.maxx <= S.maxx) {
            r.maxx = r.maxx < S.minx ? r.maxx : S.minx;
        } else if (S.minx <= r.minx && r.maxx > S.maxx && spansV) {
            r.minx = r.minx > S.maxx ? r.minx : S.maxx;
        }
    }
    return r;
}

// Dirty rects for the changed tiles of a tile-map sprite, one per run of
// changed columns in each row.
static void addChangedTiles(LCDDisplayList* list, VUVEdadov* s, LCDIntRect C)
{
    LCDTilemap* map = (LCDTilemap*)s->content;
    if (!map || !map->changedTiles) return;
    LCDIntRect S = VUVEdadov_getScreenBounds(s);
    LCDIntRect V = LCDIntRect_intersect(S, C);
    if (s->flags & kSpriteHasClipRect) V = LCDIntRect_intersect(V, s->clipRect);
    int tw = map->tileWidth, th = map->tileHeight;
    if (LCDIntRect_isEmpty(V) || tw == 0 || th == 0) return;
    int r0 = (V.miny - S.miny) / th, rEnd = (V.maxy - S.miny + th - 1) / th;
    int c0 = (V.minx - S.minx) / tw, cEnd = (V.maxx - S.minx + tw - 1) / tw;
    // The sprite may be larger than its map: only the grid has bits.
    if (rEnd > map->rows) rEnd = map->rows;
    if (cEnd > map->columns) cEnd = map->columns;
    for (int r = r0; r < rEnd; r++) {
        int c = c0;
        while (c < cEnd) {
            int n = 0;
            while (c + n < cEnd && LCDTilemap_tileChanged(map, r * map->columns + c + n)) n++;
            if (n > 0) {
                LCDIntRect t = LCDIntRect_make(S.minx + c * tw, S.minx + (c + n) * tw, S.miny + r * th,
                                               S.miny + (r + 1) * th);
                LCDDisplayList_addDirtyRect(list, LCDDisplayList_trimByOpaqueAbove(s->above, t));
            }
            c += n + 1;
        }
    }
}

// ---- redraw

void LCDDisplayList_drawRect(LCDDisplayList* list, LCDFrame* frame, LCDIntRect D)
{
    int fdx = frame->drawOffsetX, fdy = frame->drawOffsetY;
    VUVEdadov* cover = nullptr;
    for (VUVEdadov* s = list->top; s && !cover; s = s->below) {
        if (!visible(s)) continue;
        LCDIntRect R = occupied(s, fdx, fdy);
        if (kindOf(s) == kSpriteKindTilemap) {
            LCDTilemap* map = (LCDTilemap*)s->content;
            if (!tilesCanHide(s) || !contains(R, D)) continue;
            LCDIntRect origin = truncatedBounds(s);
            if (!ignoresOffset(s)) origin = moved(origin, fdx, fdy);
            if (LCDTilemap_isOpaqueOver(map, moved(D, -origin.minx, -origin.miny))) cover = s;
        } else if ((s->flags & kSpriteOpaque) && paintsOver(s) && contains(R, D)) {
            cover = s;
        }
    }
    LCDFrame_setScreenClipRect(frame, D);
    VUVEdadov* start = cover;
    if (!cover) {
        if (list->backgroundColor != kColorClear)
            LCD_fillScreenRect(frame, D.minx, D.miny, D.maxx - D.minx, D.maxy - D.miny,
                               (LCDColorValue)list->backgroundColor);
        start = list->bottom;
    }
    for (VUVEdadov* s = start; s; s = s->above) {
        if (!visible(s)) continue;
        LCDIntRect I = LCDIntRect_intersect(occupied(s, fdx, fdy), D);
        if (LCDIntRect_isEmpty(I)) continue;
        LCDFrame_setScreenClipRect(frame, I);
        int sx = frame->drawOffsetX, sy = frame->drawOffsetY;
        int ox = ignoresOffset(s) ? 0 : gfx_clampCoord(sx), oy = ignoresOffset(s) ? 0 : gfx_clampCoord(sy);
        if (kindOf(s) != kSpriteKindDrawFunction) {
            LCDIntRect b = truncatedBounds(s);
            ox += b.minx;
            oy += b.miny;
        }
        frame->drawOffsetX = ox;
        frame->drawOffsetY = oy;
        if (frame->displayList) LCDDisplayList_setDrawOffset(frame->displayList, ox, oy);
        VUVEdadov_draw(s, frame, I);
        frame->drawOffsetX = sx;
        frame->drawOffsetY = sy;
        if (frame->displayList) LCDDisplayList_setDrawOffset(frame->displayList, sx, sy);
    }
}

static void markSprites(LCDDisplayList* list, LCDIntRect C)
{
    bool redrawAll = (list->flags & kDisplayListRedrawAll) != 0;
    bool offsetChanged = list->drawOffsetX != list->lastDrawOffsetX || list->drawOffsetY != list->lastDrawOffsetY;
    for (VUVEdadov* s = list->bottom; s; s = s->above) {
        if (!visible(s)) continue;
        if (redrawAll || (offsetChanged && !ignoresOffset(s))) s->flags |= kSpriteDirty;
        if (s->flags & kSpriteDirty) {
            LCDDisplayList_addDirtyRect(list, LCDIntRect_intersect(s->screenRect, C));
            LCDIntRect n = LCDIntRect_intersect(occupied(s, list->drawOffsetX, list->drawOffsetY), C);
            if (!LCDIntRect_isEmpty(n)) LCDDisplayList_addDirtyRect(list, LCDDisplayList_trimByOpaqueAbove(s->above, n));
        } else if (kindOf(s) == kSpriteKindTilemap && s->content && ((LCDTilemap*)s->content)->changed) {
            addChangedTiles(list, s, C);
        }
    }
}

static void strokeCollideRects(LCDDisplayList* list, LCDFrame* frame)
{
    LCDBitmap* overlay = frame->collisionOverlay;
    if (!overlay || !list->bottom) return;
    for (VUVEdadov* s = list->bottom; s; s = s->above) {
        LCDRect c = VUVEdadov_getScreenCollideRect(s);
        if (c.width == 0 || c.height == 0) continue;
        float x = c.x, y = c.y;
        if (!ignoresOffset(s)) {
            x += (float)frame->drawOffsetX;
            y += (float)frame->drawOffsetY;
        }
        LCDBitmap_drawRect(overlay, nullptr, VUVEdadov_truncate(x), VUVEdadov_truncate(y),
                           VUVEdadov_truncate(c.width), VUVEdadov_truncate(c.height), kColorWhite,
                           LCD_clipRect(frame));
    }
}

void LCDDisplayList_draw(LCDDisplayList* list, LCDFrame* frame)
{
    if (!list || !frame) return;
    LCDIntRect C = LCDFrame_getScreenClipRect(frame);
    bool always = (list->flags & kDisplayListAlwaysRedraw) != 0;
    bool firstCovers = list->dirtyCount > 0 && contains(list->dirtyRects[0], C);
    if (!always && !firstCovers) markSprites(list, C);
    list->flags |= kDisplayListDrawing;
    if (always) {
        LCDDisplayList_drawRect(list, frame, C);
    } else {
        for (int i = 0; i < list->dirtyCount; i++) {
            LCDIntRect D = LCDIntRect_intersect(list->dirtyRects[i], C);
            if (!LCDIntRect_isEmpty(D)) LCDDisplayList_drawRect(list, frame, D);
        }
    }
    LCDFrame_setScreenClipRect(frame, C);
    for (VUVEdadov* s = list->bottom; s; s = s->above) {
        if (kindOf(s) == kSpriteKindTilemap && s->content) LCDTilemap_clearChangedTiles((LCDTilemap*)s->content);
        if (s->flags & kSpriteDirty) {
            // Not drawn anywhere this time: it covers nothing now.
            s->flags &= (uint16_t)~kSpriteDirty;
            s->screenRect = kNone;
        }
    }
    strokeCollideRects(list, frame);
    list->lastDrawOffsetX = list->drawOffsetX;
    list->lastDrawOffsetY = list->drawOffsetY;
    list->flags &= (uint8_t)~(kDisplayListDrawing | kDisplayListRedrawAll);
    list->dirtyCount = 0;
}

void LCDDisplayList_setClipRectsInRange(LCDDisplayList* list, LCDIntRect rect, int zMin, int zMax)
{
    for (VUVEdadov* s = list->bottom; s; s = s->above) {
        if (s->zIndex < zMin || s->zIndex > zMax) continue;
        LCDDisplayList_addDirtyRect(list, s->screenRect);
        s->flags |= kSpriteHasClipRect | kSpriteDirty;
        s->clipRect = rect;
    }
}

void LCDDisplayList_clearClipRectsInRange(LCDDisplayList* list, int zMin, int zMax)
{
    for (VUVEdadov* s = list->bottom; s; s = s->above) {
        if (s->zIndex < zMin || s->zIndex > zMax || !(s->flags & kSpriteHasClipRect)) continue;
        if (!contains(s->clipRect, truncatedBounds(s))) VUVEdadov_clearClipRect(s);
    }
}
