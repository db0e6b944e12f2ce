// VUVEdadov: the sprite record. Changes compare stored floats with `!=`, so
// a NaN argument always counts as a change. Invalidation hands the last drawn
// area to the display list before marking the sprite dirty.
#include "graphics/VUVEdadov.h"

#include <string.h>

#include "foundation/platform.h"
#include "graphics/LCDDisplayList.h"
#include "graphics/LCDFrame.h"
#include "graphics/LCDTilemap.h"
#include "graphics/graphics_internal.h"
#include "foundation/sdk_version.h"

// Keeps the state of one sprite and draws it. Setters check the record through have, store the
// value and, where the picture is affected, mark the sprite for redraw. The content pointer is
// untyped: the two kind bits in flags decide whether it is read as a bitmap, a tile map or a
// callback, so content and kind change together. VUVEdadov_draw records the covered area in
// screenRect, and invalidate later hands that same area over. Geometry stays in floats and is
// truncated only on its way to screen rects. A record needs VUVEdadov_init before any other call.
static bool have(const VUVEdadov* s, const char* fn)
{
    if (s) return true;
    platform_reportNullArgument(fn, "s");
    return false;
}

int VUVEdadov_truncate(float v)
{
    return gfx_truncateCoord(v);
}

static int kind(const VUVEdadov* s) { return s->flags & kSpriteKindMask; }

// Replaces the two kind bits and leaves the other flags alone. It does not touch content, so each
// caller stores the matching pointer itself.
static void setKind(VUVEdadov* s, int k)
{
    // The callback's user pointer shares storage with draw mode and flip:
    // leaving that kind starts from copy mode, unflipped, not pointer bits.
    if ((s->flags & kSpriteKindMask) == kSpriteKindDrawFunction && k != kSpriteKindDrawFunction) s->drawData = nullptr;
    s->flags = (uint16_t)((s->flags & ~kSpriteKindMask) | k);
}

static void setFlag(VUVEdadov* s, uint16_t bit, int on)
{
    s->flags = (uint16_t)(on ? (s->flags | bit) : (s->flags & ~bit));
}

// The rect handed over is where the sprite was last drawn, not where it is going. screenRect is
// left as it is, so several changes before one draw hand over the same area again. Without a
// display list only the flag is set.
static void invalidate(VUVEdadov* s)
{
    if (s->displayList) LCDDisplayList_addDirtyRect(s->displayList, s->screenRect);
    s->flags |= kSpriteDirty;
}

// Margins count toward the sprite's size in VUVEdadov_setBitmap but hold no pixels, so a bitmap
// with any margin cannot cover its whole area. Null gives false, which lets VUVEdadov_setStencil
// ask about empty content.
static bool bitmapIsOpaque(const LCDBitmap* b)
{
    return b && !(b->flags & kBitmapHasMask) && b->leftMargin == 0 && b->rightMargin == 0 && b->topMargin == 0 &&
           b->bottomMargin == 0;
}

// Zeroing gives kind none, no neighbours, no display list and an empty screenRect. The initial
// flags leave out kSpriteVisible, so a new sprite draws nothing until VUVEdadov_setVisible. Old
// contents are overwritten without being released.
void VUVEdadov_init(VUVEdadov* s)
{
    if (!s) {
        platform_reportNullArgument("VUVEdadov_init", "sprite");
        return;
    }
    memset(s, 0, sizeof *s);
    s->flags = kSpriteInitialFlags;
    s->centerX = 0.5f;
    s->centerY = 0.5f;
}

// Frees only a stencil the sprite owns; content and userdata are left to whoever supplied them.
// The neighbours are joined to each other: with A below B below C, taking out B leaves A directly
// below C. Pointers and the owns flag are cleared, so a second call frees nothing.
void VUVEdadov_deinit(VUVEdadov* s)
{
    if (!have(s, "VUVEdadov_deinit")) return;
    if ((s->flags & kSpriteOwnsStencil) && s->stencil) LCDBitmap_free(s->stencil);
    s->stencil = nullptr;
    s->flags &= (uint16_t)~kSpriteOwnsStencil;
    if (s->above) s->above->below = s->below;
    if (s->below) s->below->above = s->above;
    s->above = s->below = nullptr;
}

// Copies the whole record, then repairs what two records cannot share. Content, callbacks,
// userdata and a stencil that is not owned stay shared. The target is overwritten without release,
// so it must not still hold an owned stencil or sit between neighbours.
void VUVEdadov_copy(VUVEdadov* to, const VUVEdadov* from)
{
    if (!to) {
        platform_reportNullArgument("VUVEdadov_copy", "to");
        return;
    }
    if (!from) {
        platform_reportNullArgument("VUVEdadov_copy", "from");
        return;
    }
    if (to == from) return;
    memcpy(to, from, sizeof *to);
    // The neighbours still point at the source. With these links kept, VUVEdadov_deinit on the
    // copy would rewire them and cut the source out of its chain.
    to->below = nullptr;
    to->above = nullptr;
    to->displayList = nullptr;
    // An owned stencil gets a copy of its own: sharing the pointer with the
    // owns flag on both sides would free it twice.
    if ((from->flags & kSpriteOwnsStencil) && from->stencil) {
        LCDBitmap* dup = LCDBitmap_copy(from->stencil);
        if (dup) {
            dup->stencilFlags = from->stencil->stencilFlags;
        } else {
            platform_logWarning("VUVEdadov_copy: out of memory copying the stencil; the copy has none");
            to->flags &= (uint16_t)~kSpriteOwnsStencil;
        }
        to->stencil = dup;
    }
}

// The draw mode is kept as the game set it; one outside the modes draws
// nothing, and a negative one is passed as such a mode (it is no value of
// the enum).
static LCDDrawMode drawModeOf(int32_t mode) { return mode >= 0 ? (LCDDrawMode)mode : kDrawModeForceInt; }

// Draws the content by kind, then updates screenRect and clears the dirty flag, so the next
// invalidate covers what this call put on screen.
void VUVEdadov_draw(VUVEdadov* s, LCDFrame* frame, LCDIntRect drawRect)
{
    if (!have(s, "VUVEdadov_draw")) return;
    if (!frame) {
        platform_reportNullArgument("VUVEdadov_draw", "frame");
        return;
    }
    // A hidden sprite covers nothing, so its recorded area becomes empty. The area it used to
    // cover was already handed over when VUVEdadov_setVisible invalidated it.
    if (!(s->flags & kSpriteVisible)) {
        s->screenRect = LCDIntRect_make(0, 0, 0, 0);
        s->flags &= (uint16_t)~kSpriteDirty;
        return;
    }
    // The sprite's stencil replaces the frame's only while this sprite draws; without the restore
    // it would also mask the sprites drawn after it. A sprite with no stencil draws under whatever
    // the frame already has.
    LCDBitmap* savedStencil = frame->stencil;
    if (s->stencil) frame->stencil = s->stencil;
    switch (kind(s)) {
    case kSpriteKindBitmap: {
        LCDBitmap* b = (LCDBitmap*)s->content;
        LCD_drawBitmap(frame, b, 0, 0, drawModeOf(s->drawMode), (LCDImageFlip)s->flip, 0);
        // Drawing the sprite is not a change of its bitmap.
        if (b) b->flags &= (uint8_t)~kBitmapDrawnInto;
        break;
    }
    case kSpriteKindTilemap:
        LCD_drawTilemap(frame, (LCDTilemap*)s->content, 0, 0, drawModeOf(s->drawMode));
        break;
    case kSpriteKindDrawFunction:
        if (s->content) ((VUVEdadovDrawFunction*)s->content)(s, frame, drawRect);
        break;
    default:
        break;
    }
    if (s->stencil) frame->stencil = savedStencil;
    // A clean sprite can be drawn again in part, so the new rect is joined to the recorded one: 0
    // to 10 and 10 to 20 across become 0 to 20. A dirty sprite, or one with nothing recorded,
    // starts afresh, since its old area no longer describes it.
    if (!(s->flags & kSpriteDirty) && !LCDIntRect_isEmpty(s->screenRect)) {
        if (!LCDIntRect_isEmpty(drawRect)) s->screenRect = LCDIntRect_union(s->screenRect, drawRect);
    } else {
        s->screenRect = drawRect;
    }
    s->flags &= (uint16_t)~kSpriteDirty;
}

void VUVEdadov_setPosition(VUVEdadov* s, float x, float y)
{
    if (!have(s, "VUVEdadov_setPosition")) return;
    if (x != s->x || y != s->y) {
        s->x = x;
        s->y = y;
        invalidate(s);
    }
}

void VUVEdadov_setCenter(VUVEdadov* s, float cx, float cy)
{
    if (!have(s, "VUVEdadov_setCenter")) return;
    if (cx != s->centerX || cy != s->centerY) {
        s->centerX = cx;
        s->centerY = cy;
        invalidate(s);
    }
}

void VUVEdadov_getCenter(const VUVEdadov* s, float* outX, float* outY)
{
    if (!have(s, "VUVEdadov_getCenter")) return;
    if (outX) *outX = s->centerX;
    if (outY) *outY = s->centerY;
}

// Compares both sides first, so setting the same size again causes no redraw.
static void storeSize(VUVEdadov* s, float w, float h)
{
    if (w != s->width || h != s->height) {
        s->width = w;
        s->height = h;
        invalidate(s);
    }
}

void VUVEdadov_setSize(VUVEdadov* s, int width, int height)
{
    if (!have(s, "VUVEdadov_setSize")) return;
    storeSize(s, (float)width, (float)height);
}

// Turns an origin and size into the stored centre point, the inverse of VUVEdadov_getBounds: x 10,
// width 20 and centre 0.5 store 20, and reading back gives 20 - 10 = 10. The position is worked
// out from the size as given, before truncation.
void VUVEdadov_setBounds(VUVEdadov* s, LCDRect r)
{
    if (!have(s, "VUVEdadov_setBounds")) return;
    float x = r.x + r.width * s->centerX, y = r.y + r.height * s->centerY;
    if (x != s->x || y != s->y) {
        s->x = x;
        s->y = y;
        invalidate(s);
    }
    storeSize(s, (float)VUVEdadov_truncate(r.width), (float)VUVEdadov_truncate(r.height));
}

LCDRect VUVEdadov_getBounds(const VUVEdadov* s)
{
    LCDRect r = { 0, 0, 0, 0 };
    if (!have(s, "VUVEdadov_getBounds")) return r;
    r.x = s->x - s->centerX * s->width;
    r.y = s->y - s->centerY * s->height;
    r.width = s->width;
    r.height = s->height;
    return r;
}

// Origin and size are truncated separately, so the pixel width does not vary with the position.
// With x 10.75, width 20.5 and offset 5, left is 10 + 5 = 15 and right is 10 + 20 + 5 = 35. A
// sprite in no display list gets an empty rect.
LCDIntRect VUVEdadov_getScreenBounds(const VUVEdadov* s)
{
    LCDIntRect none = LCDIntRect_make(0, 0, 0, 0);
    if (!have(s, "VUVEdadov_getScreenBounds")) return none;
    if (!s->displayList) return none;
    int dx = 0, dy = 0;
    if (!(s->flags & kSpriteIgnoresDrawOffset)) {
        dx = gfx_clampCoord(s->displayList->drawOffsetX);
        dy = gfx_clampCoord(s->displayList->drawOffsetY);
    }
    LCDRect b = VUVEdadov_getBounds(s);
    int bx = VUVEdadov_truncate(b.x), by = VUVEdadov_truncate(b.y);
    return LCDIntRect_make(bx + dx, bx + VUVEdadov_truncate(b.width) + dx, by + dy,
                           by + VUVEdadov_truncate(b.height) + dy);
}

// Returns 1 when the content changed and 0 when the same bitmap was already shown. The size comes
// from the bitmap with its margins: 2 + 27 + 3 gives 32. Null switches to kind none and keeps the
// last size. The dirty flag depends on kSpriteRedrawOnBitmapChange.
int32_t VUVEdadov_setBitmap(VUVEdadov* s, LCDBitmap* b)
{
    if (!have(s, "VUVEdadov_setBitmap")) return 0;
    if (kind(s) == kSpriteKindBitmap && s->content == b) return 0;
    s->content = b;
    if (b) {
        setKind(s, kSpriteKindBitmap);
        setFlag(s, kSpriteOpaque, bitmapIsOpaque(b));
        s->width = (float)(b->leftMargin + b->width + b->rightMargin);
        s->height = (float)(b->topMargin + b->height + b->bottomMargin);
    } else {
        setKind(s, kSpriteKindNone);
        s->flags &= (uint16_t)~kSpriteOpaque;
    }
    if (s->flags & kSpriteRedrawOnBitmapChange) s->flags |= kSpriteDirty;
    return 1;
}

// The kind test keeps a tile map or callback pointer from being returned as a bitmap.
LCDBitmap* VUVEdadov_getBitmap(const VUVEdadov* s)
{
    if (!have(s, "VUVEdadov_getBitmap")) return nullptr;
    return kind(s) == kSpriteKindBitmap ? (LCDBitmap*)s->content : nullptr;
}

// The value is stored unchecked and sorted out by drawModeOf at draw time, where -1 becomes
// kDrawModeForceInt. Setting the same mode again still marks the sprite dirty.
void VUVEdadov_setBitmapDrawMode(VUVEdadov* s, int32_t mode)
{
    if (!have(s, "VUVEdadov_setBitmapDrawMode")) return;
    // The draw-callback kind keeps its user pointer in the same storage.
    if (kind(s) != kSpriteKindBitmap && kind(s) != kSpriteKindTilemap) return;
    s->drawMode = mode;
    s->flags |= kSpriteDirty;
}

// The fallbacks differ: 4 for a null sprite, 0 for a kind that has no draw mode.
int32_t VUVEdadov_getBitmapDrawMode(const VUVEdadov* s)
{
    if (!have(s, "VUVEdadov_getBitmapDrawMode")) return 4;
    return (kind(s) == kSpriteKindBitmap || kind(s) == kSpriteKindTilemap) ? s->drawMode : 0;
}

// Applies to bitmaps only; tile maps are drawn without a flip. An unchanged value returns early
// and causes no redraw.
void VUVEdadov_setBitmapFlip(VUVEdadov* s, int32_t flip)
{
    if (!have(s, "VUVEdadov_setBitmapFlip")) return;
    if (kind(s) != kSpriteKindBitmap || s->flip == flip) return;
    s->flip = flip;
    s->flags |= kSpriteDirty;
}

int32_t VUVEdadov_getBitmapFlip(const VUVEdadov* s)
{
    if (!have(s, "VUVEdadov_getBitmapFlip")) return 0;
    return kind(s) == kSpriteKindBitmap ? s->flip : 0;
}

void VUVEdadov_setRedrawOnBitmapChange(VUVEdadov* s, int flag)
{
    if (!have(s, "VUVEdadov_setRedrawOnBitmapChange")) return;
    setFlag(s, kSpriteRedrawOnBitmapChange, flag & 1);
}

// The size is not taken from the map, so the caller sets it separately. A null map still selects
// the tile-map kind.
void VUVEdadov_setTilemap(VUVEdadov* s, LCDTilemap* map)
{
    if (!have(s, "VUVEdadov_setTilemap")) return;
    s->content = map;
    setKind(s, kSpriteKindTilemap);
    invalidate(s);
}

LCDTilemap* VUVEdadov_getTilemap(const VUVEdadov* s)
{
    if (!have(s, "VUVEdadov_getTilemap")) return nullptr;
    return kind(s) == kSpriteKindTilemap ? (LCDTilemap*)s->content : nullptr;
}

// Storing drawData overwrites the draw mode and flip that share its storage, so a bitmap set later
// does not get its earlier settings back.
void VUVEdadov_setDrawFunction(VUVEdadov* s, VUVEdadovDrawFunction* fn, void* drawData)
{
    if (!have(s, "VUVEdadov_setDrawFunction")) return;
    setKind(s, kSpriteKindDrawFunction);
    s->content = (void*)fn;
    s->drawData = drawData;
    invalidate(s);
}

void VUVEdadov_setUpdateFunction(VUVEdadov* s, VUVEdadovUpdateFunction* fn)
{
    if (!have(s, "VUVEdadov_setUpdateFunction")) return;
    s->updateFunction = fn;
}

void VUVEdadov_setCollisionFilterFunction(VUVEdadov* s, VUVEdadovCollisionResponse* fn)
{
    if (!have(s, "VUVEdadov_setCollisionFilterFunction")) return;
    s->collisionResponse = fn;
}

// With bit 0 of owned set, the sprite takes over the stencil and frees it on replacement or in
// VUVEdadov_deinit. Passing the current stencil again with owned 0 gives ownership back to the
// caller without freeing it.
void VUVEdadov_setStencil(VUVEdadov* s, LCDBitmap* stencil, int owned)
{
    if (!have(s, "VUVEdadov_setStencil")) return;
    // Setting the stencil the sprite already owns must not free it.
    if ((s->flags & kSpriteOwnsStencil) && s->stencil && s->stencil != stencil) LCDBitmap_free(s->stencil);
    s->stencil = stencil;
    setFlag(s, kSpriteOwnsStencil, owned & 1);
    // A stencil can leave pixels undrawn, so the sprite stops counting as opaque. Removing it
    // works opacity out again from the bitmap, which replaces any value set through
    // VUVEdadov_setOpaque.
    if (vx_gameSDKVersion > 30099) {
        if (stencil)
            s->flags &= (uint16_t)~kSpriteOpaque;
        else
            setFlag(s, kSpriteOpaque, kind(s) == kSpriteKindBitmap && bitmapIsOpaque((LCDBitmap*)s->content));
    }
    invalidate(s);
}

void VUVEdadov_setClipRect(VUVEdadov* s, LCDIntRect rect)
{
    if (!have(s, "VUVEdadov_setClipRect")) return;
    s->flags |= kSpriteHasClipRect;
    s->clipRect = rect;
    invalidate(s);
}

// Only the flag is dropped; clipRect keeps its old numbers and must not be read without the flag.
void VUVEdadov_clearClipRect(VUVEdadov* s)
{
    if (!have(s, "VUVEdadov_clearClipRect")) return;
    s->flags &= (uint16_t)~kSpriteHasClipRect;
    invalidate(s);
}

// Only bit 0 of flag counts, so 2 means off and 3 means on. An unchanged state returns early and
// adds no dirty rect.
static void setAndInvalidate(VUVEdadov* s, uint16_t bit, int flag)
{
    if (((s->flags & bit) != 0) == ((flag & 1) != 0)) return;
    setFlag(s, bit, flag & 1);
    invalidate(s);
}

void VUVEdadov_setOpaque(VUVEdadov* s, int flag)
{
    if (!have(s, "VUVEdadov_setOpaque")) return;
    setAndInvalidate(s, kSpriteOpaque, flag);
}

// Hiding relies on order: invalidate hands over the area still on screen now, and the next
// VUVEdadov_draw then empties screenRect.
void VUVEdadov_setVisible(VUVEdadov* s, int flag)
{
    if (!have(s, "VUVEdadov_setVisible")) return;
    setAndInvalidate(s, kSpriteVisible, flag);
}

int VUVEdadov_isOpaque(const VUVEdadov* s)
{
    if (!have(s, "VUVEdadov_isOpaque")) return 1;
    return (s->flags & kSpriteOpaque) != 0;
}

void VUVEdadov_setUpdatesEnabled(VUVEdadov* s, int flag)
{
    if (!have(s, "VUVEdadov_setUpdatesEnabled")) return;
    if (((s->flags & kSpriteUpdatesEnabled) != 0) == ((flag & 1) != 0)) return;
    setFlag(s, kSpriteUpdatesEnabled, flag & 1);
    s->flags |= kSpriteDirty;
}

void VUVEdadov_setCollisionsEnabled(VUVEdadov* s, int flag)
{
    if (!have(s, "VUVEdadov_setCollisionsEnabled")) return;
    setFlag(s, kSpriteCollisionsEnabled, flag & 1);
}

void VUVEdadov_setIgnoresDrawOffset(VUVEdadov* s, int flag)
{
    if (!have(s, "VUVEdadov_setIgnoresDrawOffset")) return;
    setFlag(s, kSpriteIgnoresDrawOffset, flag & 1);
}

void VUVEdadov_markDirty(VUVEdadov* s)
{
    if (!have(s, "VUVEdadov_markDirty")) return;
    invalidate(s);
}

// Takes a rect relative to the sprite's bounds origin and dirties only that part of the screen,
// without setting the sprite's own dirty flag. With origin 50, draw offset -10, r.x 4 and width 8,
// the area runs from 44 to 52. The rect is not cut to the bounds.
void VUVEdadov_markDirtyRect(VUVEdadov* s, LCDRect r)
{
    if (!have(s, "VUVEdadov_markDirtyRect")) return;
    LCDDisplayList* list = s->displayList;
    if (!list) return;
    LCDRect b = VUVEdadov_getBounds(s);
    int ox = VUVEdadov_truncate(b.x), oy = VUVEdadov_truncate(b.y);
    if (!(s->flags & kSpriteIgnoresDrawOffset)) {
        ox += gfx_clampCoord(list->drawOffsetX);
        oy += gfx_clampCoord(list->drawOffsetY);
    }
    int x = VUVEdadov_truncate(r.x), y = VUVEdadov_truncate(r.y);
    LCDDisplayList_addDirtyRect(list, LCDIntRect_make(x + ox, x + VUVEdadov_truncate(r.width) + ox, y + oy,
                                                      y + VUVEdadov_truncate(r.height) + oy));
}

void VUVEdadov_setCollideRect(VUVEdadov* s, LCDRect rect)
{
    if (!have(s, "VUVEdadov_setCollideRect")) return;
    s->collideRect = rect;
}

// A zero size is what switches collisions off for the sprite; kSpriteCollisionsEnabled stays as it
// was.
void VUVEdadov_clearCollideRect(VUVEdadov* s)
{
    if (!have(s, "VUVEdadov_clearCollideRect")) return;
    s->collideRect = LCDRect{ 0, 0, 0, 0 };
}

LCDRect VUVEdadov_getCollideRect(const VUVEdadov* s)
{
    if (!have(s, "VUVEdadov_getCollideRect")) return LCDRect{ 0, 0, 0, 0 };
    return s->collideRect;
}

// Shifts the collide rect by the bounds origin and stays in floats: origin 84 and collide x 4 give
// 88. Unlike VUVEdadov_getScreenBounds, it adds no draw offset and works without a display list.
LCDRect VUVEdadov_getScreenCollideRect(const VUVEdadov* s)
{
    if (!have(s, "VUVEdadov_getScreenCollideRect")) return LCDRect{ 0, 0, 0, 0 };
    LCDRect b = VUVEdadov_getBounds(s);
    return LCDRect{ b.x + s->collideRect.x, b.y + s->collideRect.y, s->collideRect.width, s->collideRect.height };
}

void VUVEdadov_setGroupMembershipMask(VUVEdadov* s, uint32_t mask)
{
    if (!have(s, "VUVEdadov_setGroupMembershipMask")) return;
    s->groupMask = mask;
}

uint32_t VUVEdadov_getGroupMask(const VUVEdadov* s)
{
    if (!have(s, "VUVEdadov_getGroupMask")) return 0;
    return s->groupMask;
}

void VUVEdadov_setCollisionMask(VUVEdadov* s, uint32_t mask)
{
    if (!have(s, "VUVEdadov_setCollisionMask")) return;
    s->collidesWithMask = mask;
}

uint32_t VUVEdadov_getCollisionMask(const VUVEdadov* s)
{
    if (!have(s, "VUVEdadov_getCollisionMask")) return 0;
    return s->collidesWithMask;
}

void VUVEdadov_setTag(VUVEdadov* s, uint8_t tag)
{
    if (!have(s, "VUVEdadov_setTag")) return;
    s->tag = tag;
}

uint8_t VUVEdadov_getTag(const VUVEdadov* s)
{
    if (!have(s, "VUVEdadov_getTag")) return 0;
    return s->tag;
}
