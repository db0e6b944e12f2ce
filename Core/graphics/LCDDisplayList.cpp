// LCDDisplayList: z-ordered sprite list, dirty-rect merging and the redraw
// of dirty areas only. A dirty area is filled with the background unless an
// opaque sprite covers it, then every visible sprite touching it is drawn,
// lowest z first, clipped to the area. The merge restarts its scan after
// every merge, so a grown rect also swallows slots earlier in the array.
// Band indexes over the dirty slots and over the sprites' screen areas keep
// both the merge and the per-area sprite walks to the few rects nearby; they
// visit in the same order as a plain scan, so the results are the same.
#include "graphics/LCDDisplayList.h"

#include <string.h>

#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "graphics/LCDBandIndex.h"
#include "graphics/LCDFrame.h"
#include "graphics/LCDPrimitives.h"
#include "graphics/LCDTilemap.h"
#include "graphics/VUVEdadov.h"
#include "graphics/graphics_internal.h"

static const LCDIntRect kNone = { 0, 0, 0, 0 };

// One visible sprite of the redraw in z order, with its screen area under
// the frame's offset and its truncated bounds' origin.
struct RedrawEntry {
    VUVEdadov* s;
    LCDIntRect area;
    int originX, originY;
};

// A sprite that can hide what lies below it (an opaque one that paints
// over, or a tile map that can hide), with its rank in z order and the rect
// it trims with: its screen rect, or for a tile map where it draws.
struct Trimmer {
    VUVEdadov* s;
    LCDIntRect area;
    int rank, tiles;
};

struct LCDDisplayListIndex {
    // The dirty slots 0 .. slotCount-1 by band, and which of them are free.
    // slotCount is the dirtyCount the index describes: any other count
    // (the list was emptied) means build it again first.
    LCDBandIndex slots;
    uint64_t* freeSlots;
    int freeWords;
    int slotCount;
    int liveSlots;     // slots in use among them
    int64_t liveArea;  // the sum of their areas
    // This redraw's visible sprites bottom to top, valid while no game code
    // has run (a draw function can move, hide or remove sprites).
    LCDBandIndex sprites;
    Trimmer* trimmers;  // the marking walk's, see buildIndex
    LCDBandIndex trimBands;
    int trimmerCount, trimmerCapacity;
    RedrawEntry* entries;
    int entryCount, entryCapacity;
    int entriesValid, offsetX, offsetY;
    int entryBands;  // the entries are in the sprite bands too
};

LCDDisplayList* LCDDisplayList_new(void)
{
    return (LCDDisplayList*)vx_calloc(1, sizeof(LCDDisplayList));
}

void LCDDisplayList_free(LCDDisplayList* list)
{
    if (!list) return;
    if (list->index) {
        LCDBandIndex_release(&list->index->slots);
        LCDBandIndex_release(&list->index->sprites);
        LCDBandIndex_release(&list->index->trimBands);
        vx_free(list->index->freeSlots);
        vx_free(list->index->entries);
        vx_free(list->index->trimmers);
        vx_free(list->index);
    }
    vx_free(list->dirtyRects);
    vx_free(list);
}

static LCDDisplayListIndex* indexOf(LCDDisplayList* list)
{
    if (!list->index) {
        list->index = (LCDDisplayListIndex*)vx_calloc(1, sizeof(LCDDisplayListIndex));
        if (list->index) list->index->slotCount = -1;
    }
    return list->index;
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

enum { kScreenArea = 400 * 240 };

// Rects reach +-2^29, so an area needs 64 bits.
static int64_t areaOf(LCDIntRect r)
{
    return (int64_t)(r.maxx - r.minx) * (int64_t)(r.maxy - r.miny);
}

static bool containsRect(LCDIntRect outer, LCDIntRect inner)
{
    return outer.minx <= inner.minx && outer.maxx >= inner.maxx && outer.miny <= inner.miny &&
           outer.maxy >= inner.maxy;
}

static inline bool testBit(const uint64_t* w, int i) { return (w[i >> 6] >> (i & 63)) & 1; }
static inline void setBit(uint64_t* w, int i) { w[i >> 6] |= 1ull << (i & 63); }
static inline void clearBit(uint64_t* w, int i) { w[i >> 6] &= ~(1ull << (i & 63)); }

// Room in the slot index for slots 0 .. count-1.
static bool reserveSlots(LCDDisplayListIndex* ix, int count)
{
    if (!LCDBandIndex_reserve(&ix->slots, count)) return false;
    int words = ix->slots.words;
    if (words <= ix->freeWords) return true;
    uint64_t* f = (uint64_t*)vx_calloc((size_t)words, sizeof(uint64_t));
    if (!f) return false;
    if (ix->freeSlots) memcpy(f, ix->freeSlots, (size_t)ix->freeWords * sizeof(uint64_t));
    vx_free(ix->freeSlots);
    ix->freeSlots = f;
    ix->freeWords = words;
    return true;
}

// The slot index brought up to the list's slots; null when there is no
// memory for it (the plain scan then does the work).
static LCDDisplayListIndex* slotIndex(LCDDisplayList* list)
{
    LCDDisplayListIndex* ix = indexOf(list);
    if (!ix) return nullptr;
    if (ix->slotCount == list->dirtyCount) return ix;
    if (!reserveSlots(ix, list->dirtyCapacity > list->dirtyCount ? list->dirtyCapacity : list->dirtyCount)) {
        ix->slotCount = -1;
        return nullptr;
    }
    LCDBandIndex_clear(&ix->slots);
    if (ix->freeSlots) memset(ix->freeSlots, 0, (size_t)ix->freeWords * sizeof(uint64_t));
    ix->liveSlots = 0;
    ix->liveArea = 0;
    for (int i = 0; i < list->dirtyCount; i++) {
        if (isFree(list->dirtyRects[i])) {
            setBit(ix->freeSlots, i);
        } else {
            LCDBandIndex_add(&ix->slots, i, list->dirtyRects[i]);
            ix->liveSlots++;
            ix->liveArea += areaOf(list->dirtyRects[i]);
        }
    }
    ix->slotCount = list->dirtyCount;
    return ix;
}

// The plain scan: the first slot in array order that equals r ends the
// call, the first that merges with it is taken in and the scan starts over.
static bool mergeByScan(LCDDisplayList* list, LCDIntRect* r)
{
    for (int i = 0; i < list->dirtyCount;) {
        LCDIntRect s = list->dirtyRects[i];
        if (isFree(s)) { i++; continue; }
        if (sameRect(s, *r)) return false;
        if (merges(s, *r)) {
            *r = bounding(s, *r);
            list->dirtyRects[i] = kNone;
            i = 0;
            continue;
        }
        i++;
    }
    return true;
}

// The same visits through the index: every slot that equals or merges with
// r is among the candidates, and candidates are tried in array order.
static bool mergeByIndex(LCDDisplayList* list, LCDDisplayListIndex* ix, LCDIntRect* r)
{
    for (;;) {
        int words = LCDBandIndex_query(&ix->slots, *r, list->dirtyCount);
        int hit = -1;
        for (int w = 0; w < words && hit < 0; w++) {
            for (uint64_t c = ix->slots.cand[w]; c; c &= c - 1) {
                int i = w * 64 + __builtin_ctzll(c);
                LCDIntRect s = list->dirtyRects[i];
                if (isFree(s)) continue;
                if (sameRect(s, *r)) return false;
                if (merges(s, *r)) {
                    hit = i;
                    break;
                }
            }
        }
        if (hit < 0) return true;
        LCDIntRect s = list->dirtyRects[hit];
        bool inside = containsRect(s, *r);
        *r = bounding(s, *r);
        LCDBandIndex_remove(&ix->slots, hit, s);
        list->dirtyRects[hit] = kNone;
        setBit(ix->freeSlots, hit);
        ix->liveSlots--;
        ix->liveArea -= areaOf(s);
        // No two slots merge (each went in only after its scan found none),
        // so a rect grown to an existing slot would find nothing more.
        if (inside) return true;
    }
}

void LCDDisplayList_addDirtyRect(LCDDisplayList* list, LCDIntRect r)
{
    if (!list) return;
    if (r.minx == r.maxx || r.miny == r.maxy) return;
    if (list->flags & (kDisplayListDrawing | kDisplayListAlwaysRedraw | kDisplayListWholeFrame)) return;
    list->addedSinceDraw++;
    if (r.minx > r.maxx) { int t = r.minx; r.minx = r.maxx; r.maxx = t; }
    if (r.miny > r.maxy) { int t = r.miny; r.miny = r.maxy; r.maxy = t; }
    LCDDisplayListIndex* ix = slotIndex(list);
    // Slot 0 alone and holding r (the usual state once many sprites moved):
    // r would merge with it and it would go back to slot 0.
    if (ix && ix->liveSlots == 1 && !isFree(list->dirtyRects[0]) && containsRect(list->dirtyRects[0], r)) return;
    if (!(ix ? mergeByIndex(list, ix, &r) : mergeByScan(list, &r))) return;
    int slot = -1;
    if (ix) {
        for (int w = 0; w * 64 < list->dirtyCount && slot < 0; w++)
            if (ix->freeSlots[w]) slot = w * 64 + __builtin_ctzll(ix->freeSlots[w]);
    } else {
        for (int i = 0; i < list->dirtyCount && slot < 0; i++)
            if (isFree(list->dirtyRects[i])) slot = i;
    }
    if (slot < 0) {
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
        slot = list->dirtyCount++;
        if (ix && !reserveSlots(ix, list->dirtyCapacity)) {
            ix->slotCount = -1;  // built again, or left to the scan, next time
            ix = nullptr;
        }
    }
    list->dirtyRects[slot] = r;
    if (ix) {
        clearBit(ix->freeSlots, slot);
        LCDBandIndex_add(&ix->slots, slot, r);
        ix->liveSlots++;
        ix->liveArea += areaOf(r);
        ix->slotCount = list->dirtyCount;
        // Many changes over an eighth of the screen in a big scene: merging
        // the rest would cost more than redrawing the whole frame, which
        // leaves the same pixels.
        if (list->count >= 32 && list->addedSinceDraw > 16 && ix->liveArea * 8 >= kScreenArea)
            list->flags |= kDisplayListWholeFrame;
    }
}

// ---- sprite areas

// VUVEdadov_getBounds truncated, in line: the redraw asks for every
// sprite's bounds several times a frame.
static LCDIntRect truncatedBounds(const VUVEdadov* s)
{
    int bx = gfx_truncateCoord(s->x - s->centerX * s->width), by = gfx_truncateCoord(s->y - s->centerY * s->height);
    return LCDIntRect_make(bx, bx + gfx_truncateCoord(s->width), by, by + gfx_truncateCoord(s->height));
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

// What an opaque sprite with screen rect S leaves of r.
static LCDIntRect trimBySprite(LCDIntRect S, LCDIntRect r)
{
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
    return r;
}

// What a tile map that can hide leaves of r; area is where it draws.
static LCDIntRect trimByTiles(VUVEdadov* s, LCDIntRect area, LCDIntRect r)
{
    if (!contains(area, r)) return r;
    LCDIntRect sb = VUVEdadov_getScreenBounds(s);
    return LCDTilemap_trimByOpaqueTiles((LCDTilemap*)s->content, sb.minx, sb.miny, r);
}

LCDIntRect LCDDisplayList_trimByOpaqueAbove(VUVEdadov* start, LCDIntRect r)
{
    for (VUVEdadov* s = start; s && r.minx != r.maxx && r.miny != r.maxy; s = s->above) {
        if (kindOf(s) == kSpriteKindTilemap) {
            // The map hides only what it draws: inside the sprite's bounds
            // and its clip rect. Elsewhere its tiles trim nothing.
            if (tilesCanHide(s) && s->displayList)
                r = trimByTiles(s, occupied(s, s->displayList->drawOffsetX, s->displayList->drawOffsetY), r);
            continue;
        }
        if (!(s->flags & kSpriteOpaque) || !paintsOver(s)) continue;
        r = trimBySprite(s->screenRect, r);
    }
    return r;
}

static bool isProper(LCDIntRect r)
{
    return r.minx < r.maxx && r.miny < r.maxy;
}

// r trimmed by the sprites above the one at rank, from trimmer first on
// (the first trimmer above that rank). A trimmer whose rect misses r leaves
// it as it is, and a trimmed r only shrinks, so only the trimmers near r
// take a step; should a tile map's trim leave r improper, the rest go one
// by one as in the plain walk.
static LCDIntRect trimAbove(LCDDisplayListIndex* ix, int first, LCDIntRect r)
{
    if (first >= ix->trimmerCount || !isProper(r)) return r;
    int words = LCDBandIndex_query(&ix->trimBands, r, ix->trimmerCount);
    for (int w = first / 64; w < words; w++) {
        uint64_t c = ix->trimBands.cand[w];
        if (w == first / 64) c &= ~0ull << (first & 63);
        for (; c; c &= c - 1) {
            int i = w * 64 + __builtin_ctzll(c);
            const Trimmer& t = ix->trimmers[i];
            r = t.tiles ? trimByTiles(t.s, t.area, r) : trimBySprite(t.area, r);
            if (isProper(r)) continue;
            for (i++; i < ix->trimmerCount && r.minx != r.maxx && r.miny != r.maxy; i++) {
                const Trimmer& u = ix->trimmers[i];
                r = u.tiles ? trimByTiles(u.s, u.area, r) : trimBySprite(u.area, r);
            }
            return r;
        }
    }
    return r;
}

// Dirty rects for the changed tiles of a tile-map sprite, one per run of
// changed columns in each row.
static void addChangedTiles(LCDDisplayList* list, VUVEdadov* s, LCDIntRect C, LCDDisplayListIndex* ix,
                            int firstTrimmer)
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
                LCDDisplayList_addDirtyRect(list, ix ? trimAbove(ix, firstTrimmer, t)
                                                     : LCDDisplayList_trimByOpaqueAbove(s->above, t));
            }
            c += n + 1;
        }
    }
}

// ---- redraw

// One sprite drawn into the part I of a dirty area, at its own offset.
static void drawSpriteIn(LCDFrame* frame, VUVEdadov* s, LCDIntRect I, int originX, int originY)
{
    LCDFrame_setScreenClipRect(frame, I);
    int sx = frame->drawOffsetX, sy = frame->drawOffsetY;
    int ox = ignoresOffset(s) ? 0 : gfx_clampCoord(sx), oy = ignoresOffset(s) ? 0 : gfx_clampCoord(sy);
    if (kindOf(s) != kSpriteKindDrawFunction) {
        ox += originX;
        oy += originY;
    }
    frame->drawOffsetX = ox;
    frame->drawOffsetY = oy;
    if (frame->displayList) LCDDisplayList_setDrawOffset(frame->displayList, ox, oy);
    VUVEdadov_draw(s, frame, I);
    frame->drawOffsetX = sx;
    frame->drawOffsetY = sy;
    if (frame->displayList) LCDDisplayList_setDrawOffset(frame->displayList, sx, sy);
}

// Whether s, with screen area R, hides everything in D.
static bool covers(VUVEdadov* s, LCDIntRect R, LCDIntRect D, int fdx, int fdy)
{
    if (kindOf(s) == kSpriteKindTilemap) {
        if (!tilesCanHide(s) || !contains(R, D)) return false;
        LCDIntRect origin = truncatedBounds(s);
        if (!ignoresOffset(s)) origin = moved(origin, fdx, fdy);
        return LCDTilemap_isOpaqueOver((LCDTilemap*)s->content, moved(D, -origin.minx, -origin.miny));
    }
    return (s->flags & kSpriteOpaque) && paintsOver(s) && contains(R, D);
}

static void fillBackground(LCDDisplayList* list, LCDFrame* frame, LCDIntRect D)
{
    if (list->backgroundColor != kColorClear)
        LCD_fillScreenRect(frame, D.minx, D.miny, D.maxx - D.minx, D.maxy - D.miny,
                           (LCDColorValue)list->backgroundColor);
}

// From start up: every visible sprite touching D, clipped to it.
static void drawFrom(LCDFrame* frame, VUVEdadov* start, LCDIntRect D, int fdx, int fdy)
{
    for (VUVEdadov* s = start; s; s = s->above) {
        if (!visible(s)) continue;
        LCDIntRect I = LCDIntRect_intersect(occupied(s, fdx, fdy), D);
        if (LCDIntRect_isEmpty(I)) continue;
        LCDIntRect b = truncatedBounds(s);
        drawSpriteIn(frame, s, I, b.minx, b.miny);
    }
}

void LCDDisplayList_drawRect(LCDDisplayList* list, LCDFrame* frame, LCDIntRect D)
{
    int fdx = frame->drawOffsetX, fdy = frame->drawOffsetY;
    VUVEdadov* cover = nullptr;
    for (VUVEdadov* s = list->top; s && !cover; s = s->below)
        if (visible(s) && covers(s, occupied(s, fdx, fdy), D, fdx, fdy)) cover = s;
    LCDFrame_setScreenClipRect(frame, D);
    if (!cover) fillBackground(list, frame, D);
    drawFrom(frame, cover ? cover : list->bottom, D, fdx, fdy);
}

// One walk over the list for both lookups: the redraw's entries (visible
// sprites with their areas under the offset fdx, fdy) and, for the marking
// walk, the trimmers (the sprites that can hide what lies below, with their
// rank: the same steps as LCDDisplayList_trimByOpaqueAbove over a compact
// array). Null without memory for them.
static LCDDisplayListIndex* buildIndex(LCDDisplayList* list, int fdx, int fdy, bool trimmers, bool bands = true)
{
    LCDDisplayListIndex* ix = indexOf(list);
    if (!ix) return nullptr;
    if (list->count > ix->entryCapacity) {
        RedrawEntry* e = (RedrawEntry*)vx_realloc(ix->entries, sizeof(RedrawEntry) * (size_t)list->count);
        if (!e) return nullptr;
        ix->entries = e;
        ix->entryCapacity = list->count;
    }
    if (trimmers && list->count > ix->trimmerCapacity) {
        Trimmer* t = (Trimmer*)vx_realloc(ix->trimmers, sizeof(Trimmer) * (size_t)list->count);
        if (!t) return nullptr;
        ix->trimmers = t;
        ix->trimmerCapacity = list->count;
    }
    if (!LCDBandIndex_reserve(&ix->sprites, list->count)) return nullptr;
    if (trimmers && !LCDBandIndex_reserve(&ix->trimBands, list->count)) return nullptr;
    if (bands) LCDBandIndex_clear(&ix->sprites);
    if (trimmers) LCDBandIndex_clear(&ix->trimBands);
    // An improper rect might still trim: such trimmers are candidates always.
    const LCDIntRect everywhere = { -kGfxCoordLimit, kGfxCoordLimit, -kGfxCoordLimit, kGfxCoordLimit };
    int n = 0, m = 0, rank = 0;
    for (VUVEdadov* s = list->bottom; s && rank < list->count; s = s->above, rank++) {
        LCDIntRect b = truncatedBounds(s);
        if (trimmers) {
            LCDIntRect a;
            bool trims = true;
            if (kindOf(s) == kSpriteKindTilemap) {
                trims = tilesCanHide(s) && s->displayList;
                if (trims) a = occupied(s, s->displayList->drawOffsetX, s->displayList->drawOffsetY);
            } else {
                trims = (s->flags & kSpriteOpaque) && paintsOver(s);
                a = s->screenRect;
            }
            if (trims) {
                ix->trimmers[m] = Trimmer{ s, a, rank, kindOf(s) == kSpriteKindTilemap };
                LCDBandIndex_add(&ix->trimBands, m, a.minx <= a.maxx && a.miny <= a.maxy ? a : everywhere);
                m++;
            }
        }
        if (!visible(s)) continue;
        LCDIntRect R = ignoresOffset(s) ? b : moved(b, fdx, fdy);
        if (s->flags & kSpriteHasClipRect) R = LCDIntRect_intersect(R, s->clipRect);
        if (LCDIntRect_isEmpty(R)) continue;  // neither covers nor draws
        ix->entries[n] = RedrawEntry{ s, R, b.minx, b.miny };
        if (bands) LCDBandIndex_add(&ix->sprites, n, R);
        n++;
    }
    ix->entryCount = n;
    ix->entriesValid = 1;
    ix->entryBands = bands;
    ix->offsetX = fdx;
    ix->offsetY = fdy;
    if (trimmers) ix->trimmerCount = m;
    return ix;
}

// The redraw's entries for the frame offset (fdx, fdy), made again when
// game code may have changed them.
static LCDDisplayListIndex* spriteIndex(LCDDisplayList* list, int fdx, int fdy, bool bands)
{
    LCDDisplayListIndex* ix = list->index;
    if (ix && ix->entriesValid && ix->offsetX == fdx && ix->offsetY == fdy && (ix->entryBands || !bands)) return ix;
    return buildIndex(list, fdx, fdy, false, bands);
}

// drawRect through the sprite index: the same cover (the topmost sprite
// that hides D) and the same sprites drawn in the same order, taken from
// the candidates near D. A draw function is game code: after one, the rest
// of the area is drawn by the plain walk and the entries are made again.
static void drawRectIndexed(LCDDisplayList* list, LCDFrame* frame, LCDIntRect D, bool whole = false)
{
    int fdx = frame->drawOffsetX, fdy = frame->drawOffsetY;
    // The whole clip touches nearly every sprite: then all are candidates.
    LCDDisplayListIndex* ix = spriteIndex(list, fdx, fdy, !whole);
    if (!ix) {
        LCDDisplayList_drawRect(list, frame, D);
        return;
    }
    int words;
    if (whole) {
        words = (ix->entryCount + 63) / 64;
        for (int w = 0; w < words; w++)
            ix->sprites.cand[w] = w * 64 + 64 <= ix->entryCount ? ~0ull : (1ull << (ix->entryCount & 63)) - 1;
    } else {
        words = LCDBandIndex_query(&ix->sprites, D, ix->entryCount);
    }
    const uint64_t* cand = ix->sprites.cand;
    int start = -1;
    for (int w = words - 1; w >= 0 && start < 0; w--) {
        for (uint64_t c = cand[w]; c; c &= ~(1ull << (63 - __builtin_clzll(c)))) {
            int i = w * 64 + 63 - __builtin_clzll(c);
            if (covers(ix->entries[i].s, ix->entries[i].area, D, fdx, fdy)) {
                start = i;
                break;
            }
        }
    }
    LCDFrame_setScreenClipRect(frame, D);
    if (start < 0) {
        fillBackground(list, frame, D);
        start = 0;
    }
    for (int w = start / 64; w < words; w++) {
        uint64_t c = cand[w];
        if (w == start / 64) c &= ~0ull << (start & 63);
        for (; c; c &= c - 1) {
            const RedrawEntry& e = ix->entries[w * 64 + __builtin_ctzll(c)];
            LCDIntRect I = LCDIntRect_intersect(e.area, D);
            if (LCDIntRect_isEmpty(I)) continue;
            VUVEdadov* s = e.s;
            drawSpriteIn(frame, s, I, e.originX, e.originY);
            if (kindOf(s) == kSpriteKindDrawFunction) {
                ix->entriesValid = 0;
                drawFrom(frame, s->above, D, fdx, fdy);
                return;
            }
        }
    }
}

static bool coversAlone(const LCDDisplayList* list, LCDIntRect C)
{
    if (list->dirtyCount == 0 || !contains(list->dirtyRects[0], C)) return false;
    for (int i = 1; i < list->dirtyCount; i++)
        if (!isFree(list->dirtyRects[i])) return false;
    return true;
}

// Marks the changed sprites and adds their dirty rects. Returns true, adding
// nothing, when whole is set (too many rects came already) or when at least
// half of the visible sprites (and 8 or more) changed:
// the frame is then redrawn whole, which costs less than the merging and
// leaves the same pixels (every area shows what a whole redraw would draw,
// and each sprite's screen rect grows to all of its visible part).
static bool markSprites(LCDDisplayList* list, LCDIntRect C, bool whole)
{
    bool redrawAll = (list->flags & kDisplayListRedrawAll) != 0;
    bool offsetChanged = list->drawOffsetX != list->lastDrawOffsetX || list->drawOffsetY != list->lastDrawOffsetY;
    int visibleCount = 0, changed = 0;
    bool tilesChanged = false;
    for (VUVEdadov* s = list->bottom; s; s = s->above) {
        if (!visible(s)) continue;
        visibleCount++;
        if (redrawAll || (offsetChanged && !ignoresOffset(s))) s->flags |= kSpriteDirty;
        if (s->flags & kSpriteDirty) changed++;
        else if (kindOf(s) == kSpriteKindTilemap && s->content && ((LCDTilemap*)s->content)->changed)
            tilesChanged = true;
    }
    if (whole || (changed >= 8 && 2 * changed >= visibleCount)) return true;
    if (changed == 0 && !tilesChanged) return false;  // nothing to mark
    // The lookups are made at the first sprite that needs a trim: a frame
    // where nothing changed pays for none.
    LCDDisplayListIndex* ix = nullptr;
    bool built = false;
    // Once slot 0 covers C and is the only one, a sprite's rects (inside C)
    // change nothing: each merges with slot 0 alone and goes back there.
    bool settled = false;
    int rank = 0, above = 0;  // above: the first trimmer above the sprite at rank
    for (VUVEdadov* s = list->bottom; s; s = s->above, rank++) {
        if (!visible(s)) continue;
        if (redrawAll || (offsetChanged && !ignoresOffset(s))) s->flags |= kSpriteDirty;
        bool dirty = (s->flags & kSpriteDirty) != 0;
        bool tiles = !dirty && kindOf(s) == kSpriteKindTilemap && s->content && ((LCDTilemap*)s->content)->changed;
        if (!dirty && !tiles) continue;
        if (!built) {
            ix = buildIndex(list, list->drawOffsetX, list->drawOffsetY, true);
            built = true;
        }
        if (ix)
            while (above < ix->trimmerCount && ix->trimmers[above].rank <= rank) above++;
        if (dirty) {
            if (settled) continue;
            LCDDisplayList_addDirtyRect(list, LCDIntRect_intersect(s->screenRect, C));
            LCDIntRect n = LCDIntRect_intersect(occupied(s, list->drawOffsetX, list->drawOffsetY), C);
            if (!LCDIntRect_isEmpty(n))
                LCDDisplayList_addDirtyRect(list, ix ? trimAbove(ix, above, n)
                                                     : LCDDisplayList_trimByOpaqueAbove(s->above, n));
            settled = coversAlone(list, C);
        } else {
            addChangedTiles(list, s, C, ix, above);
        }
    }
    return false;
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
    if (list->index) list->index->entriesValid = 0;
    bool whole = false;
    if (!always && !firstCovers) {
        whole = markSprites(list, C, (list->flags & kDisplayListWholeFrame) != 0);
        // The marking itself may have turned to a whole frame.
        whole = whole || (list->flags & kDisplayListWholeFrame);
    }
    list->flags |= kDisplayListDrawing;
    if (always) {
        LCDDisplayList_drawRect(list, frame, C);  // the plain walk, as a twin of the rest
    } else if (whole) {
        drawRectIndexed(list, frame, C, true);
    } else {
        for (int i = 0; i < list->dirtyCount; i++) {
            LCDIntRect D = LCDIntRect_intersect(list->dirtyRects[i], C);
            if (!LCDIntRect_isEmpty(D)) drawRectIndexed(list, frame, D);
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
    list->flags &= (uint8_t)~(kDisplayListDrawing | kDisplayListRedrawAll | kDisplayListWholeFrame);
    list->dirtyCount = 0;
    list->addedSinceDraw = 0;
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
