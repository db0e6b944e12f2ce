// LCDDisplayList: z-ordered sprite list, dirty-rect merging and the redraw
// of dirty areas only. A dirty area is filled with the background unless an
// opaque sprite covers it, then every visible sprite touching it is drawn,
// lowest z first, clipped to the area. The merge restarts its scan after
// every merge, so a grown rect also swallows slots earlier in the array.
// Band indexes over the dirty slots and over the sprites' screen areas keep
// both the merge and the per-area sprite walks to the few rects nearby; they
// visit in the same order as a plain scan, so the results are the same. The
// sprites' areas live in a table kept from frame to frame: each walk
// compares the fields an entry was made from and makes again only the
// entries of sprites that changed.
#include "graphics/LCDDisplayList.h"

#include <stddef.h>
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

// One sprite of the list by its rank in z order, as the last walk saw it,
// with the fields it was made from: while none of them changes the entry
// holds, so a sprite that stands still costs a few compares a frame.
struct SpriteEntry {
    // Compared at every walk:
    VUVEdadov* s;
    float geometry[6];  // x, y, width, height, centerX, centerY, bit for bit
    uint16_t flags;     // without the dirty and reported bits
    uint8_t role;
    int32_t drawMode;     // bitmap and tile-map kinds; 0 for the others
    LCDIntRect trimArea;  // what it trims with: its screen rect (compared), or where a tile map draws
    // Compared when they count: the clip rect while set, the rest for tile maps.
    LCDIntRect clipRect;
    void* content;
    LCDBitmap* stencil;
    LCDDisplayList* displayList;
    // Made from them:
    LCDIntRect area;       // bounds on screen under the table's offset, cut by the clip rect
    int originX, originY;  // the truncated bounds' origin
    LCDIntRect banded;     // where the bands hold it, with kEntryBanded
};

enum {
    kEntryDraws = 0x01,     // visible, with an area
    kEntryTrims = 0x02,     // hides what lies below: opaque and painting over, or a tile map that can hide
    kEntryTiles = 0x04,     // trims through its tiles
    kEntryBanded = 0x10,    // the bands hold it at banded
    kEntryVolatile = 0x20   // a tile map of another list: made again at every walk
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
    // The sprite table, kept from frame to frame: entries 0 .. tableCount-1
    // and their regions in the bands. An entry made again is marked stale
    // and moves in the bands only before the next query, so a frame redrawn
    // whole moves none. areaX/Y is the offset the areas are under, listX/Y
    // the list's offset the tile maps' trims were made with.
    SpriteEntry* entries;
    int tableCount, entryCapacity;
    LCDBandIndex sprites;
    uint64_t* stale;
    int staleWords;
    int areaX, areaY, listX, listY;
    int tableValid;  // walked this redraw and no game code ran since
    int orderKnown;  // no sprite came into or left the z order since the table was walked
    // What this frame's marking walk found: the ranks to mark (dirty or with
    // changed tiles, visible) and every dirty sprite, for the last step.
    int* marked;
    int* remake;  // the ranks whose entries no longer hold, from the last walk
    int remakeCount;
    VUVEdadov** dirty;
    int markedCount, dirtyCount, listCapacity;
    int walked, tileMaps, callbacks;
};

LCDDisplayList* LCDDisplayList_new(void)
{
    return (LCDDisplayList*)vx_calloc(1, sizeof(LCDDisplayList));
}

void LCDDisplayList_free(LCDDisplayList* list)
{
    if (!list) return;
    if (list->index) {
        LCDDisplayListIndex* ix = list->index;
        LCDBandIndex_release(&ix->slots);
        LCDBandIndex_release(&ix->sprites);
        vx_free(ix->freeSlots);
        vx_free(ix->entries);
        vx_free(ix->stale);
        vx_free(ix->marked);
        vx_free(ix->remake);
        vx_free(ix->dirty);
        vx_free(ix);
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
    if (list->index) list->index->orderKnown = 0;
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
    if (list->index) list->index->orderKnown = 0;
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
        // Many changes over a sixteenth of the screen in a big scene: about
        // where the areas' fills, sprite draws and lookups cost as much as
        // redrawing the whole frame, which leaves the same pixels.
        if (list->count >= 32 && list->addedSinceDraw > 16 && ix->liveArea * 16 >= kScreenArea)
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

// ---- the sprite table

static_assert(offsetof(VUVEdadov, centerY) == offsetof(VUVEdadov, x) + 5 * sizeof(float),
              "the sprite's geometry is six floats in a row");

static const uint16_t kEntryKeyFlags = (uint16_t) ~(kSpriteDirty | kSpriteReported);

static int32_t drawModeOf(const VUVEdadov* s)
{
    int k = kindOf(s);
    return k == kSpriteKindBitmap || k == kSpriteKindTilemap ? s->drawMode : 0;
}

// Whether entry e still describes s: same sprite, same fields. The screen
// rect counts only for what trims with it.
static inline bool entryHolds(const SpriteEntry& e, const VUVEdadov* s)
{
    if (e.s != s || e.flags != (s->flags & kEntryKeyFlags) || (e.role & kEntryVolatile)) return false;
    if (memcmp(e.geometry, &s->x, sizeof e.geometry) != 0 || e.drawMode != drawModeOf(s)) return false;
    if ((e.role & (kEntryTrims | kEntryTiles)) == kEntryTrims && !sameRect(e.trimArea, s->screenRect)) return false;
    if ((e.flags & kSpriteHasClipRect) && !sameRect(e.clipRect, s->clipRect)) return false;
    return (e.flags & kSpriteKindMask) != kSpriteKindTilemap ||
           (e.content == s->content && e.stencil == s->stencil && e.displayList == s->displayList);
}

static void makeEntry(LCDDisplayList* list, LCDDisplayListIndex* ix, int k, VUVEdadov* s)
{
    SpriteEntry& e = ix->entries[k];
    uint16_t flags = s->flags;
    e.s = s;
    memcpy(e.geometry, &s->x, sizeof e.geometry);
    e.flags = flags & kEntryKeyFlags;
    e.drawMode = drawModeOf(s);
    e.content = s->content;
    e.stencil = s->stencil;
    e.displayList = s->displayList;
    e.clipRect = s->clipRect;
    // truncatedBounds and occupied, in scalars.
    int bx = gfx_truncateCoord(s->x - s->centerX * s->width), by = gfx_truncateCoord(s->y - s->centerY * s->height);
    int bw = gfx_truncateCoord(s->width), bh = gfx_truncateCoord(s->height);
    e.originX = bx;
    e.originY = by;
    int dx = (flags & kSpriteIgnoresDrawOffset) ? 0 : gfx_clampCoord(ix->areaX);
    int dy = (flags & kSpriteIgnoresDrawOffset) ? 0 : gfx_clampCoord(ix->areaY);
    LCDIntRect R = { bx + dx, bx + bw + dx, by + dy, by + bh + dy };
    if (flags & kSpriteHasClipRect) R = LCDIntRect_intersect(R, s->clipRect);
    e.area = R;
    uint8_t role = e.role & kEntryBanded;
    if ((flags & kSpriteVisible) && R.minx < R.maxx && R.miny < R.maxy) role |= kEntryDraws;
    if ((flags & kSpriteKindMask) == kSpriteKindTilemap) {
        if (tilesCanHide(s) && s->displayList) {
            role |= kEntryTrims | kEntryTiles;
            e.trimArea = occupied(s, s->displayList->drawOffsetX, s->displayList->drawOffsetY);
            if (s->displayList != list) role |= kEntryVolatile;
        }
    } else if ((flags & kSpriteOpaque) && paintsOver(s)) {
        role |= kEntryTrims;
        e.trimArea = s->screenRect;
    }
    e.role = role;
    setBit(ix->stale, k);
}

static bool growArray(void** p, int* capacity, int count, size_t size)
{
    if (count <= *capacity) return true;
    void* q = vx_realloc(*p, size * (size_t)count);
    if (!q) return false;
    *p = q;
    *capacity = count;
    return true;
}

static int useSpriteTable = 1;

int LCDDisplayList_setSpriteTable(int on)
{
    int was = useSpriteTable;
    useSpriteTable = on;
    return was;
}

// Room for the list's sprites, and the table's offsets: areas under
// (ax, ay), tile maps' trims under the list's (lx, ly). Another offset
// makes every entry again. Null when out of memory (or switched off): the
// plain walks then do the work.
static LCDDisplayListIndex* beginWalk(LCDDisplayList* list, int ax, int ay, int lx, int ly)
{
    LCDDisplayListIndex* ix = useSpriteTable ? indexOf(list) : nullptr;
    if (!ix) return nullptr;
    int n = list->count;
    if (n > ix->entryCapacity) {
        int cap = ix->entryCapacity;
        bool ok = growArray((void**)&ix->entries, &cap, n, sizeof(SpriteEntry));
        int lc = ix->listCapacity;
        ok = ok && growArray((void**)&ix->marked, &lc, n, sizeof(int));
        lc = ix->listCapacity;
        ok = ok && growArray((void**)&ix->remake, &lc, n, sizeof(int));
        lc = ix->listCapacity;
        ok = ok && growArray((void**)&ix->dirty, &lc, n, sizeof(VUVEdadov*));
        if (!ok) return nullptr;
        // New entries are read (their role, a rect) before a walk makes them.
        if (cap > ix->entryCapacity)
            memset((void*)(ix->entries + ix->entryCapacity), 0, sizeof(SpriteEntry) * (size_t)(cap - ix->entryCapacity));
        ix->entryCapacity = cap;
        ix->listCapacity = lc;
    }
    if (!LCDBandIndex_reserve(&ix->sprites, n)) return nullptr;
    if (ix->sprites.words > ix->staleWords) {
        uint64_t* st = (uint64_t*)vx_calloc((size_t)ix->sprites.words, sizeof(uint64_t));
        if (!st) return nullptr;
        if (ix->stale) memcpy(st, ix->stale, (size_t)ix->staleWords * sizeof(uint64_t));
        vx_free(ix->stale);
        ix->stale = st;
        ix->staleWords = ix->sprites.words;
    }
    if (ix->areaX != ax || ix->areaY != ay || ix->listX != lx || ix->listY != ly) {
        LCDBandIndex_clear(&ix->sprites);
        if (ix->stale) memset(ix->stale, 0, (size_t)ix->staleWords * sizeof(uint64_t));  // none yet: no sprites
        ix->tableCount = 0;
        ix->areaX = ax;
        ix->areaY = ay;
        ix->listX = lx;
        ix->listY = ly;
    }
    return ix;
}

// The walk saw n sprites: entries past them leave the bands.
static void dropEntriesFrom(LCDDisplayListIndex* ix, int n)
{
    for (int k = n; k < ix->tableCount; k++) {
        SpriteEntry& e = ix->entries[k];
        if (e.role & kEntryBanded) LCDBandIndex_remove(&ix->sprites, k, e.banded);
        e.role = 0;
        clearBit(ix->stale, k);
    }
    ix->tableCount = n;
    ix->orderKnown = 1;
}

// visit (rank, sprite) for the sprites bottom to top, noting the entries
// that no longer hold (their sprite is stored at once, the rest waits for
// makeEntries or forgetEntries). While the z order stands the sprites are
// read from the table, which spares the walk along the links. Returns the
// number of sprites seen. Without sync the entries are left alone.
template <bool sync = true, typename Visit>
static int walkSprites(LCDDisplayList* list, LCDDisplayListIndex* ix, Visit&& visit)
{
    int rank = 0, r = 0;
    auto note = [&](VUVEdadov* s) {
        if (!sync) return;
        SpriteEntry& e = ix->entries[rank];
        if (rank >= ix->tableCount) {
            e.role = 0;  // past the table: not in the bands
        } else if (entryHolds(e, s)) {
            return;
        }
        e.s = s;
        ix->remake[r++] = rank;
    };
    if (ix->orderKnown && ix->tableCount == list->count) {
        for (; rank < ix->tableCount; rank++) {
            VUVEdadov* s = ix->entries[rank].s;
            note(s);
            visit(rank, s);
        }
    } else {
        for (VUVEdadov* s = list->bottom; s && rank < list->count; s = s->above, rank++) {
            note(s);
            visit(rank, s);
        }
    }
    if (sync) ix->remakeCount = r;
    return rank;
}

// The walk's entries made again: the table describes the n sprites.
static void makeEntries(LCDDisplayList* list, LCDDisplayListIndex* ix, int n)
{
    for (int i = 0; i < ix->remakeCount; i++) makeEntry(list, ix, ix->remake[i], ix->entries[ix->remake[i]].s);
    dropEntriesFrom(ix, n);
    ix->tableValid = 1;
}

// Or left for the next walk, when this redraw needs no table: a key no
// sprite has keeps them from holding.
static void forgetEntries(LCDDisplayListIndex* ix, int n)
{
    for (int i = 0; i < ix->remakeCount; i++) ix->entries[ix->remake[i]].flags = 0xFFFF;
    dropEntriesFrom(ix, n);
    ix->tableValid = 0;
}

// Stale entries moved in the bands to where they draw or trim: before any
// query.
static void settleBands(LCDDisplayListIndex* ix)
{
    // An improper rect might still trim: such an entry is a candidate always.
    const LCDIntRect everywhere = { -kGfxCoordLimit, kGfxCoordLimit, -kGfxCoordLimit, kGfxCoordLimit };
    int words = (ix->tableCount + 63) / 64;
    for (int w = 0; w < words; w++) {
        for (uint64_t c = ix->stale[w]; c; c &= c - 1) {
            int k = w * 64 + __builtin_ctzll(c);
            SpriteEntry& e = ix->entries[k];
            if (e.role & kEntryBanded) LCDBandIndex_remove(&ix->sprites, k, e.banded);
            e.role &= (uint8_t)~kEntryBanded;
            if (!(e.role & (kEntryDraws | kEntryTrims))) continue;
            LCDIntRect region = e.area;
            if (e.role & kEntryTrims) {  // the trim area is set only then
                LCDIntRect t = e.trimArea;
                if (t.minx > t.maxx || t.miny > t.maxy) t = everywhere;
                region = !(e.role & kEntryDraws) ? t : bounding(e.area, t);
            }
            LCDBandIndex_add(&ix->sprites, k, region);
            e.banded = region;
            e.role |= kEntryBanded;
        }
        ix->stale[w] = 0;
    }
}

static LCDIntRect trimWith(const SpriteEntry& t, LCDIntRect r)
{
    return (t.role & kEntryTiles) ? trimByTiles(t.s, t.trimArea, r) : trimBySprite(t.trimArea, r);
}

// r trimmed by the entries from rank first up: LCDDisplayList_trimByOpaqueAbove
// over the table. An entry whose rect misses r leaves it as it is, and a
// trimmed r only shrinks, so only the candidates near r take a step; should
// a tile map's trim leave r improper, the rest go one by one as in the
// plain walk. The bands must be settled.
static LCDIntRect trimAbove(LCDDisplayListIndex* ix, int first, LCDIntRect r)
{
    int n = ix->tableCount;
    if (first >= n || !isProper(r)) return r;
    int words = LCDBandIndex_query(&ix->sprites, r, n);
    for (int w = first / 64; w < words; w++) {
        uint64_t c = ix->sprites.cand[w];
        if (w == first / 64) c &= ~0ull << (first & 63);
        for (; c; c &= c - 1) {
            int i = w * 64 + __builtin_ctzll(c);
            if (!(ix->entries[i].role & kEntryTrims)) continue;
            r = trimWith(ix->entries[i], r);
            if (isProper(r)) continue;
            for (i++; i < n && r.minx != r.maxx && r.miny != r.maxy; i++)
                if (ix->entries[i].role & kEntryTrims) r = trimWith(ix->entries[i], r);
            return r;
        }
    }
    return r;
}

// Dirty rects for the changed tiles of a tile-map sprite, one per run of
// changed columns in each row.
static void addChangedTiles(LCDDisplayList* list, VUVEdadov* s, LCDIntRect C, LCDDisplayListIndex* ix,
                            int first)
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
                LCDDisplayList_addDirtyRect(list, ix ? trimAbove(ix, first, t)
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

// The table for drawing under the frame's offset (fdx, fdy), walked again
// when this redraw has not walked it or game code ran since.
static LCDDisplayListIndex* drawTable(LCDDisplayList* list, int fdx, int fdy)
{
    LCDDisplayListIndex* ix = list->index;
    if (ix && ix->tableValid && ix->areaX == fdx && ix->areaY == fdy) return ix;
    ix = beginWalk(list, fdx, fdy, list->drawOffsetX, list->drawOffsetY);
    if (!ix) return nullptr;
    makeEntries(list, ix, walkSprites(list, ix, [](int, VUVEdadov*) {}));
    return ix;
}

// drawRect through the table: the same cover (the topmost sprite that
// hides D) and the same sprites drawn in the same order, taken from the
// candidates near D. A draw
// function is game code: after one, the rest of the area is drawn by the
// plain walk and the table is walked again before the next area.
static void drawRectIndexed(LCDDisplayList* list, LCDFrame* frame, LCDIntRect D)
{
    int fdx = frame->drawOffsetX, fdy = frame->drawOffsetY;
    LCDDisplayListIndex* ix = drawTable(list, fdx, fdy);
    if (!ix) {
        LCDDisplayList_drawRect(list, frame, D);
        return;
    }
    settleBands(ix);
    int words = LCDBandIndex_query(&ix->sprites, D, ix->tableCount);
    const uint64_t* cand = ix->sprites.cand;
    // The candidates that draw into D, bottom to top, with the part they draw.
    enum { kMaxHits = 64 };
    int hit[kMaxHits];
    LCDIntRect part[kMaxHits];
    int hits = 0;
    for (int w = 0; w < words; w++) {
        for (uint64_t c = cand[w]; c; c &= c - 1) {
            int i = w * 64 + __builtin_ctzll(c);
            const SpriteEntry& e = ix->entries[i];
            if (!(e.role & kEntryDraws)) continue;
            LCDIntRect I = LCDIntRect_intersect(e.area, D);
            if (LCDIntRect_isEmpty(I)) continue;
            if (hits == kMaxHits) {  // a crowd: the plain walk
                LCDDisplayList_drawRect(list, frame, D);
                return;
            }
            hit[hits] = i;
            part[hits++] = I;
        }
    }
    int start = -1;
    for (int h = hits - 1; h >= 0 && start < 0; h--) {
        const SpriteEntry& e = ix->entries[hit[h]];
        if (contains(e.area, D) && covers(e.s, e.area, D, fdx, fdy)) start = h;
    }
    LCDFrame_setScreenClipRect(frame, D);
    if (start < 0) {
        fillBackground(list, frame, D);
        start = 0;
    }
    for (int h = start; h < hits; h++) {
        const SpriteEntry& e = ix->entries[hit[h]];
        VUVEdadov* s = e.s;
        drawSpriteIn(frame, s, part[h], e.originX, e.originY);
        if (kindOf(s) == kSpriteKindDrawFunction) {
            ix->tableValid = 0;
            drawFrom(frame, s->above, D, fdx, fdy);
            return;
        }
    }
}

// drawRect for the whole clip C, which nearly every sprite touches: the
// same walk with each sprite's bounds worked out once, and no cover looked
// for among sprites narrower or lower than C.
static void drawWhole(LCDDisplayList* list, LCDFrame* frame, LCDIntRect C)
{
    int fdx = frame->drawOffsetX, fdy = frame->drawOffsetY;
    float cw = (float)(C.maxx - C.minx), ch = (float)(C.maxy - C.miny);
    VUVEdadov* cover = nullptr;
    for (VUVEdadov* s = list->top; s && !cover; s = s->below)
        if (visible(s) && s->width >= cw && s->height >= ch && covers(s, occupied(s, fdx, fdy), C, fdx, fdy))
            cover = s;
    LCDFrame_setScreenClipRect(frame, C);
    if (!cover) fillBackground(list, frame, C);
    for (VUVEdadov* s = cover ? cover : list->bottom; s; s = s->above) {
        uint16_t flags = s->flags;
        if (!(flags & kSpriteVisible)) continue;
        int bx = gfx_truncateCoord(s->x - s->centerX * s->width), by = gfx_truncateCoord(s->y - s->centerY * s->height);
        int bw = gfx_truncateCoord(s->width), bh = gfx_truncateCoord(s->height);
        int dx = (flags & kSpriteIgnoresDrawOffset) ? 0 : gfx_clampCoord(fdx);
        int dy = (flags & kSpriteIgnoresDrawOffset) ? 0 : gfx_clampCoord(fdy);
        LCDIntRect R = { bx + dx, bx + bw + dx, by + dy, by + bh + dy };
        if (flags & kSpriteHasClipRect) R = LCDIntRect_intersect(R, s->clipRect);
        LCDIntRect I = LCDIntRect_intersect(R, C);
        if (!LCDIntRect_isEmpty(I)) drawSpriteIn(frame, s, I, bx, by);
    }
}

static bool coversAlone(const LCDDisplayList* list, LCDIntRect C)
{
    if (list->dirtyCount == 0 || !contains(list->dirtyRects[0], C)) return false;
    for (int i = 1; i < list->dirtyCount; i++)
        if (!isFree(list->dirtyRects[i])) return false;
    return true;
}

static bool wholeFrame(bool whole, int changed, int visibleCount)
{
    return whole || (changed >= 8 && 2 * changed >= visibleCount);
}

// The marking without the table (no memory for it): the plain walks.
static bool markSpritesPlain(LCDDisplayList* list, LCDIntRect C, bool whole, bool redrawAll, bool offsetChanged)
{
    int visibleCount = 0, changed = 0;
    for (VUVEdadov* s = list->bottom; s; s = s->above) {
        if (!visible(s)) continue;
        visibleCount++;
        if (redrawAll || (offsetChanged && !ignoresOffset(s))) s->flags |= kSpriteDirty;
        if (s->flags & kSpriteDirty) changed++;
    }
    if (wholeFrame(whole, changed, visibleCount)) return true;
    bool settled = false;
    for (VUVEdadov* s = list->bottom; s; s = s->above) {
        if (!visible(s)) continue;
        if (s->flags & kSpriteDirty) {
            if (settled) continue;
            LCDDisplayList_addDirtyRect(list, LCDIntRect_intersect(s->screenRect, C));
            LCDIntRect n = LCDIntRect_intersect(occupied(s, list->drawOffsetX, list->drawOffsetY), C);
            if (!LCDIntRect_isEmpty(n)) LCDDisplayList_addDirtyRect(list, LCDDisplayList_trimByOpaqueAbove(s->above, n));
            settled = coversAlone(list, C);
        } else if (kindOf(s) == kSpriteKindTilemap && s->content && ((LCDTilemap*)s->content)->changed) {
            addChangedTiles(list, s, C, nullptr, 0);
        }
    }
    return false;
}

// Marks the changed sprites and adds their dirty rects, in one walk that
// also brings the table up to the list. Returns true, adding nothing, when
// whole is set (too many rects came already) or when at least half of the
// visible sprites (and 8 or more) changed: the frame is then redrawn whole,
// which costs less than the merging and leaves the same pixels (every area
// shows what a whole redraw would draw, and each sprite's screen rect grows
// to all of its visible part).
static bool markSprites(LCDDisplayList* list, LCDIntRect C, bool whole)
{
    bool redrawAll = (list->flags & kDisplayListRedrawAll) != 0;
    bool offsetChanged = list->drawOffsetX != list->lastDrawOffsetX || list->drawOffsetY != list->lastDrawOffsetY;
    int dx = list->drawOffsetX, dy = list->drawOffsetY;
    LCDDisplayListIndex* ix = beginWalk(list, dx, dy, dx, dy);
    if (!ix) return markSpritesPlain(list, C, whole, redrawAll, offsetChanged);
    int visibleCount = 0, changed = 0, m = 0, d = 0, tileMaps = 0, callbacks = 0;
    if (whole) {
        // Too many rects came already: the whole redraw walks the list
        // itself, this walk only dirties and notes the dirty sprites.
        walkSprites<false>(list, ix, [&](int, VUVEdadov* s) {
            int kind = kindOf(s);
            tileMaps += kind == kSpriteKindTilemap;
            callbacks += kind == kSpriteKindDrawFunction;
            if (visible(s) && (redrawAll || (offsetChanged && !ignoresOffset(s)))) s->flags |= kSpriteDirty;
            if (s->flags & kSpriteDirty) ix->dirty[d++] = s;
        });
        ix->dirtyCount = d;
        ix->tileMaps = tileMaps;
        ix->callbacks = callbacks;
        ix->walked = 1;
        return true;
    }
    int seen = walkSprites(list, ix, [&](int rank, VUVEdadov* s) {
        int kind = kindOf(s);
        tileMaps += kind == kSpriteKindTilemap;
        callbacks += kind == kSpriteKindDrawFunction;
        if (!visible(s)) {
            if (s->flags & kSpriteDirty) ix->dirty[d++] = s;
            return;
        }
        visibleCount++;
        if (redrawAll || (offsetChanged && !ignoresOffset(s))) s->flags |= kSpriteDirty;
        if (s->flags & kSpriteDirty) {
            changed++;
            ix->dirty[d++] = s;
            ix->marked[m++] = rank;
        } else if (kind == kSpriteKindTilemap && s->content && ((LCDTilemap*)s->content)->changed) {
            ix->marked[m++] = rank;
        }
    });
    ix->markedCount = m;
    ix->dirtyCount = d;
    ix->tileMaps = tileMaps;
    ix->callbacks = callbacks;
    ix->walked = 1;
    if (wholeFrame(whole, changed, visibleCount)) {
        forgetEntries(ix, seen);  // the whole redraw walks the list itself
        return true;
    }
    makeEntries(list, ix, seen);
    if (m == 0) return false;  // nothing to mark
    settleBands(ix);
    // Once slot 0 covers C and is the only one, a sprite's rects (inside C)
    // change nothing: each merges with slot 0 alone and goes back there.
    bool settled = false;
    for (int i = 0; i < m; i++) {
        int k = ix->marked[i];
        const SpriteEntry& e = ix->entries[k];
        VUVEdadov* s = e.s;
        if (s->flags & kSpriteDirty) {
            if (settled) continue;
            LCDDisplayList_addDirtyRect(list, LCDIntRect_intersect(s->screenRect, C));
            LCDIntRect n = LCDIntRect_intersect(e.area, C);
            if (!LCDIntRect_isEmpty(n)) LCDDisplayList_addDirtyRect(list, trimAbove(ix, k + 1, n));
            settled = coversAlone(list, C);
        } else {
            addChangedTiles(list, s, C, ix, k + 1);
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
    if (list->index) list->index->walked = list->index->tableValid = 0;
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
        drawWhole(list, frame, C);
    } else {
        for (int i = 0; i < list->dirtyCount; i++) {
            LCDIntRect D = LCDIntRect_intersect(list->dirtyRects[i], C);
            if (!LCDIntRect_isEmpty(D)) drawRectIndexed(list, frame, D);
        }
    }
    LCDFrame_setScreenClipRect(frame, C);
    LCDDisplayListIndex* ix = list->index;
    if (ix && ix->walked && !ix->tileMaps && !ix->callbacks) {
        // No game code ran and no tiles to clear: only the sprites that were
        // dirty at the marking can be dirty now.
        for (int i = 0; i < ix->dirtyCount; i++) {
            VUVEdadov* s = ix->dirty[i];
            if (s->flags & kSpriteDirty) {
                s->flags &= (uint16_t)~kSpriteDirty;
                s->screenRect = kNone;
            }
        }
    } else {
        for (VUVEdadov* s = list->bottom; s; s = s->above) {
            if (kindOf(s) == kSpriteKindTilemap && s->content) LCDTilemap_clearChangedTiles((LCDTilemap*)s->content);
            if (s->flags & kSpriteDirty) {
                // Not drawn anywhere this time: it covers nothing now.
                s->flags &= (uint16_t)~kSpriteDirty;
                s->screenRect = kNone;
            }
        }
    }
    if (ix) ix->walked = ix->tableValid = 0;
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
