// LCDBitmap blocks: creation, copying, freeing, margins and masks, pixel
// reading, erasing, clearing, patterns and inversion. A block is one
// allocation of the runtime allocator; planes by pointer are freed with it
// only when ownsPlanes is set. Sizes are checked to fit the u16 header fields.
#include "foundation/buffer_origin.h"
#include "graphics/LCDBitmap.h"

#include <string.h>

#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "graphics/graphics_internal.h"

// Bytes that bring the last row up to a multiple of four: a rowbytes of 5 gives 3, a rowbytes of 8
// gives 0. The block gets one such pad, after its last plane.
static int padFor(int rowbytes)
{
    return (4 - rowbytes % 4) % 4;
}

// The struct declares no pointer fields at these offsets, so memcpy moves the pointer without
// relying on alignment or aliasing.
static uint8_t* readPointer(const LCDBitmap* b, int offset)
{
    uint8_t* p;
    memcpy(&p, (const uint8_t*)b + offset, sizeof p);
    return p;
}

static void writePointer(LCDBitmap* b, int offset, uint8_t* p)
{
    memcpy((uint8_t*)b + offset, &p, sizeof p);
}

// The last test wants each row to hold its pixels: width 17 with rowbytes 2 fails, as 16 < 17.
// Callers test before storing, because the casts to uint16_t would silently drop high bits.
static int fitsHeader(int width, int height, int rowbytes)
{
    return width >= 0 && height >= 0 && rowbytes >= 0 && width <= 0xFFFF && height <= 0xFFFF && rowbytes <= 0xFFFF &&
           rowbytes * 8 >= width;
}

uint8_t* LCDBitmap_getPixelPlane(const LCDBitmap* b)
{
    if (b->flags & kBitmapExternalPlanes) return readPointer(b, 16);
    return (uint8_t*)b + 16;
}

// Null follows the flag, not the storage: after removeMask the bytes may still exist but are no
// longer reached from here. Inline, the mask starts straight after the rowbytes * height bytes of
// pixels.
uint8_t* LCDBitmap_getMaskPlane(const LCDBitmap* b)
{
    if (!(b->flags & kBitmapHasMask)) return nullptr;
    if (b->flags & kBitmapExternalPlanes) return readPointer(b, 24);
    return (uint8_t*)b + 16 + (size_t)b->rowbytes * b->height;
}

int LCDBitmap_allocSize(int rowbytes, int height, int withMask)
{
    int planes = rowbytes * height * (withMask ? 2 : 1);
    int pad = padFor(rowbytes);
    // The floor of 32 leaves 16 bytes after the header, room for the two plane pointers that
    // expandPadding and addMask may later write there. Four rows of 2 bytes need 8 + 2, so the
    // block is 32; ten rows of 5 with a mask need 100 + 3, so it is 119.
    return planes + pad <= 16 ? 32 : 16 + planes + pad;
}

// The caller supplies the block, with at least LCDBitmap_allocSize bytes for the same rowbytes,
// height and withMask; nothing is checked here. Null pixels give an all-black plane, and a null
// mask with withMask set gives a fully transparent one.
void LCDBitmap_initWithData(LCDBitmap* b, const uint8_t* pixels, const uint8_t* mask, int width, int height,
                            int rowbytes, int withMask)
{
    if (rowbytes == 0) rowbytes = (width + 7) >> 3;
    b->width = (uint16_t)width;
    b->height = (uint16_t)height;
    b->rowbytes = (uint16_t)rowbytes;
    b->leftMargin = b->rightMargin = b->topMargin = b->bottomMargin = 0;
    b->stencilFlags = 0;
    memset((uint8_t*)b + 16, 0, 16);
    b->flags = withMask ? (kBitmapHasMask | kBitmapMaskSpace | kBitmapResizable) : kBitmapResizable;
    size_t n = (size_t)rowbytes * height;
    uint8_t* plane = (uint8_t*)b + 16;
    if (pixels) memcpy(plane, pixels, n);
    else memset(plane, 0, n);
    size_t used = 16 + n;
    if (withMask) {
        if (mask) memcpy(plane + n, mask, n);
        else memset(plane + n, 0, n);
        used += n;
    }
    size_t total = (size_t)LCDBitmap_allocSize(rowbytes, height, withMask);
    // Clears the pad and, for tiny images, the rest of the 32-byte minimum, so no byte of the
    // block stays unset.
    if (total > used) memset((uint8_t*)b + used, 0, total - used);
}

static LCDBitmap* newBlock(const uint8_t* pixels, const uint8_t* mask, int width, int height, int rowbytes,
                           int withMask)
{
    // Worked out before the checks because both fitsHeader and the allocation size need the real
    // row size: width 10 gives 17 >> 3 = 2.
    if (rowbytes == 0) rowbytes = (width + 7) >> 3;
    if (!fitsHeader(width, height, rowbytes)) return nullptr;
    LCDBitmap* b = (LCDBitmap*)vx_malloc((size_t)LCDBitmap_allocSize(rowbytes, height, withMask));
    if (!b) return nullptr;
    LCDBitmap_initWithData(b, pixels, mask, width, height, rowbytes, withMask);
    return b;
}

LCDBitmap* LCDBitmap_new(int width, int height, int withMask)
{
    return newBlock(nullptr, nullptr, width, height, (width + 7) / 8, withMask);
}

LCDBitmap* LCDBitmap_newWithData(const uint8_t* pixels, const uint8_t* mask, int width, int height, int rowbytes)
{
    return newBlock(pixels, mask, width, height, rowbytes, mask != nullptr);
}

// Margins live only in the header; the planes hold just width by height pixels. The order here is
// left, top, right, bottom, while newWithAddedMargins takes left, right, top, bottom.
LCDBitmap* LCDBitmap_newWithMargins(const uint8_t* pixels, const uint8_t* mask, int width, int height, int rowbytes,
                                    int left, int top, int right, int bottom)
{
    LCDBitmap* b = LCDBitmap_newWithData(pixels, mask, width, height, rowbytes);
    if (!b) return nullptr;
    b->leftMargin = (uint16_t)left;
    b->topMargin = (uint16_t)top;
    b->rightMargin = (uint16_t)right;
    b->bottomMargin = (uint16_t)bottom;
    return b;
}

// Wraps the planes without copying them, so the caller must keep them alive as long as the bitmap
// uses them. A rowbytes of 0 is not derived from the width here and passes only with width 0.
LCDBitmap* LCDBitmap_newWithExternalData(uint8_t* pixels, uint8_t* mask, int width, int height, int rowbytes)
{
    if (!fitsHeader(width, height, rowbytes)) return nullptr;
    LCDBitmap* b = (LCDBitmap*)vx_calloc(1, 32);
    if (!b) return nullptr;
    b->width = (uint16_t)width;
    b->height = (uint16_t)height;
    b->rowbytes = (uint16_t)rowbytes;
    // 0x0F is has-mask, mask-space, resizable and external-planes; 0x0C leaves out the two mask
    // bits. Neither sets kBitmapOwnsPlanes.
    b->flags = mask ? 0x0F : 0x0C;
    writePointer(b, 16, pixels);
    writePointer(b, 24, mask);
    return b;
}

int LCDBitmap_size(const LCDBitmap* b)
{
    if (!b) {
        platform_reportNullArgument("LCDBitmap_size", "bitmap");
        return 0;
    }
    // Counts the header and two pointers only, not the planes they point to.
    if (b->flags & kBitmapExternalPlanes) return 32;
    return LCDBitmap_allocSize(b->rowbytes, b->height, b->flags & kBitmapHasMask);
}

// The copy has inline planes even when b's are external. Of b's other state only the margins and
// the inverted flag carry over, so a copy of a table bitmap is not marked as in a table and can be
// freed on its own.
LCDBitmap* LCDBitmap_copy(const LCDBitmap* b)
{
    if (!b) return nullptr;
    LCDBitmap* c = newBlock(LCDBitmap_getPixelPlane(b), LCDBitmap_getMaskPlane(b), b->width, b->height, b->rowbytes,
                            (b->flags & kBitmapHasMask) != 0);
    if (!c) return nullptr;
    c->leftMargin = b->leftMargin;
    c->rightMargin = b->rightMargin;
    c->topMargin = b->topMargin;
    c->bottomMargin = b->bottomMargin;
    c->flags |= b->flags & kBitmapInverted;
    return c;
}

void LCDBitmap_free(LCDBitmap* b)
{
    // A bitmap marked as in a table is left untouched, its planes included.
    if (!b || (b->flags & kBitmapInTable)) return;
    // Freeing the pixel pointer releases the mask too: expandPadding and addMask put both planes
    // in one allocation with the pixels first. This must come before the block goes, since the
    // pointer is stored in it.
    if ((b->flags & kBitmapExternalPlanes) && (b->flags & kBitmapOwnsPlanes)) vx_free(readPointer(b, 16));
    RemoveBufferOrigin(b);
    vx_free(b);
}

int LCDBitmap_getWidth(const LCDBitmap* b)
{
    if (!b) {
        platform_reportNullArgument("LCDBitmap_getWidth", "bitmap");
        return 0;
    }
    return b->leftMargin + b->width + b->rightMargin;
}

int LCDBitmap_getHeight(const LCDBitmap* b)
{
    if (!b) {
        platform_reportNullArgument("LCDBitmap_getHeight", "bitmap");
        return 0;
    }
    return b->topMargin + b->height + b->bottomMargin;
}

static int hasMargins(const LCDBitmap* b)
{
    return b->leftMargin || b->rightMargin || b->topMargin || b->bottomMargin;
}

// ORs the first count bits of src in at bit dstBit, so the destination must start zeroed. With a
// byte-aligned start whole bytes are copied first: a count of 13 copies one byte, then sets bits 8
// to 12 singly, which keeps later source bits out.
static void copyBitsAt(uint8_t* dst, int dstBit, const uint8_t* src, int count)
{
    if ((dstBit & 7) == 0) {
        memcpy(dst + dstBit / 8, src, (size_t)(count / 8));
        for (int i = count & ~7; i < count; i++)
            if (src[i >> 3] & (0x80 >> (i & 7))) dst[(dstBit + i) >> 3] |= (uint8_t)(0x80 >> ((dstBit + i) & 7));
        return;
    }
    for (int i = 0; i < count; i++)
        if (src[i >> 3] & (0x80 >> (i & 7))) dst[(dstBit + i) >> 3] |= (uint8_t)(0x80 >> ((dstBit + i) & 7));
}

static void setBits(uint8_t* dst, int first, int count)
{
    for (int i = first; i < first + count; i++) dst[i >> 3] |= (uint8_t)(0x80 >> (i & 7));
}

// Turns margins into real columns and rows: left 3, width 10 and right 3 become width 16 with
// rowbytes 2. The result has a mask, since the former margins must stay transparent. Returns 1
// with nothing done for null, no margins or external planes; a return of 0 leaves the bitmap as it
// was.
int LCDBitmap_expandPadding(LCDBitmap* b)
{
    if (!b || !hasMargins(b) || (b->flags & kBitmapExternalPlanes)) return 1;
    int W = b->leftMargin + b->width + b->rightMargin;
    int H = b->topMargin + b->height + b->bottomMargin;
    int R = (W + 7) >> 3;
    if (!fitsHeader(W, H, R)) return 0;
    size_t n = (size_t)R * H;
    uint8_t* buf = (uint8_t*)vx_calloc(1, 2 * n + padFor(R));
    if (!buf) return 0;
    uint8_t* pix = LCDBitmap_getPixelPlane(b);
    uint8_t* msk = LCDBitmap_getMaskPlane(b);
    uint8_t* npix = buf;
    uint8_t* nmsk = buf + n;
    for (int i = 0; i < b->height; i++) {
        uint8_t* drow = npix + (size_t)(b->topMargin + i) * R;
        uint8_t* mrow = nmsk + (size_t)(b->topMargin + i) * R;
        const uint8_t* srow = pix + (size_t)i * b->rowbytes;
        // Only the content columns move; stray bits past width stay behind.
        copyBitsAt(drow, b->leftMargin, srow, b->width);
        // Content without a mask counts as opaque, so its columns get mask 1, while the margins
        // keep the 0 of the zeroed buffer.
        if (msk) copyBitsAt(mrow, b->leftMargin, msk + (size_t)i * b->rowbytes, b->width);
        else setBits(mrow, b->leftMargin, b->width);
    }
    // The rows must be copied by now: the pointers overwrite the first 16 bytes of the inline
    // pixels, and the new flags make the plane getters read those pointers.
    b->flags |= kBitmapHasMask | kBitmapMaskSpace | kBitmapExternalPlanes | kBitmapOwnsPlanes;
    writePointer(b, 16, npix);
    writePointer(b, 24, nmsk);
    b->width = (uint16_t)W;
    b->height = (uint16_t)H;
    b->rowbytes = (uint16_t)R;
    b->leftMargin = b->rightMargin = b->topMargin = b->bottomMargin = 0;
    return 1;
}

// Takes raw pixel bits as mask bits, so white becomes opaque; the source's own mask, margins and
// inverted flag play no part. b must already have a mask plane. Row sizes may differ, as each side
// steps by its own rowbytes.
static void copyRowsIntoMask(LCDBitmap* b, const LCDBitmap* src)
{
    uint8_t* mask = LCDBitmap_getMaskPlane(b);
    const uint8_t* sp = LCDBitmap_getPixelPlane(src);
    int n = gfx_min(src->rowbytes, b->rowbytes);
    int rows = gfx_min(src->height, b->height);
    for (int y = 0; y < rows; y++) memcpy(mask + (size_t)y * b->rowbytes, sp + (size_t)y * src->rowbytes, (size_t)n);
}

// Pixels and mask end up in one owned allocation, the mask n bytes in, while the header block
// keeps its address, so pointers to b stay valid. If b already has a mask, the call returns 1 and
// ignores source and opaque.
int LCDBitmap_addMask(LCDBitmap* b, const LCDBitmap* source, int opaque)
{
    if (!b) {
        platform_reportNullArgument("LCDBitmap_addMask", "bitmap");
        return 0;
    }
    if (b->flags & kBitmapHasMask) return 1;
    if (!(b->flags & kBitmapResizable)) return 0;
    if (!LCDBitmap_expandPadding(b)) return 0;
    size_t n = (size_t)b->rowbytes * b->height;
    size_t need = 2 * n + padFor(b->rowbytes);
    uint8_t* buf;
    if (!(b->flags & kBitmapExternalPlanes)) {
        buf = (uint8_t*)vx_calloc(1, need);
        if (!buf) return 0;
        memcpy(buf, LCDBitmap_getPixelPlane(b), n);
    } else if (b->flags & kBitmapOwnsPlanes) {
        // Owned planes without a mask occur after removeMask. The buffer starts with the pixels,
        // so resizing keeps them, and both stored pointers are rewritten below because the buffer
        // may move.
        buf = (uint8_t*)vx_realloc(readPointer(b, 16), need);
        if (!buf) return 0;
    } else {
        // Borrowed planes are copied rather than resized, as the block does not own them. From
        // then on drawing into b no longer reaches the caller's memory.
        buf = (uint8_t*)vx_calloc(1, need);
        if (!buf) return 0;
        memcpy(buf, readPointer(b, 16), n);
    }
    memset(buf + 2 * n, 0, need - 2 * n);
    b->flags |= kBitmapExternalPlanes | kBitmapOwnsPlanes | kBitmapHasMask | kBitmapMaskSpace;
    writePointer(b, 16, buf);
    writePointer(b, 24, buf + n);
    // A source of another content size is passed over without an error, and the mask becomes
    // uniform as opaque says.
    if (source && source->width == b->width && source->height == b->height) copyRowsIntoMask(b, source);
    else memset(buf + n, opaque ? 0xFF : 0x00, n);
    return 1;
}

// Frees nothing: only the flag goes, and the bitmap then counts as opaque over its content.
int LCDBitmap_removeMask(LCDBitmap* b)
{
    if (b) b->flags &= (uint8_t)~kBitmapHasMask;
    return 1;
}

// Both bitmaps can change, maskBitmap included, because inline margins are folded into the content
// before the sizes are compared. That change remains even when a size mismatch returns 0.
int LCDBitmap_setMask(LCDBitmap* b, LCDBitmap* maskBitmap)
{
    if (!b || !maskBitmap) return 0;
    if (!LCDBitmap_expandPadding(b) || !LCDBitmap_expandPadding(maskBitmap)) return 0;
    if (b->width != maskBitmap->width || b->height != maskBitmap->height) return 0;
    if (!(b->flags & kBitmapHasMask)) return LCDBitmap_addMask(b, maskBitmap, 0);
    copyRowsIntoMask(b, maskBitmap);
    return 1;
}

// Returns a view, not a copy: its pixel plane is b's mask plane, so drawing into it edits b's
// mask. It is valid only while that plane stays in place, and the caller frees the view
// separately.
LCDBitmap* LCDBitmap_getMask(const LCDBitmap* b)
{
    if (!b || !(b->flags & kBitmapHasMask)) return nullptr;
    LCDBitmap* m = (LCDBitmap*)vx_calloc(1, 32);
    if (!m) return nullptr;
    *m = *b;
    // Replacing the copied flags makes free leave b's plane alone, and without the resizable flag
    // addMask refuses the view.
    m->flags = kBitmapExternalPlanes;
    m->stencilFlags = 0;
    writePointer(m, 16, LCDBitmap_getMaskPlane(b));
    return m;
}

// The leftmost pixel is the top bit: x = 10 reads byte 1 and shifts it right by 5. The position
// must lie within the plane.
static inline int planeBit(const uint8_t* plane, int rowbytes, int x, int y)
{
    return (plane[(size_t)y * rowbytes + (x >> 3)] >> (7 - (x & 7))) & 1;
}

int LCDBitmap_getPixel(const LCDBitmap* b, int x, int y)
{
    if (!b) return 2;
    int u = x - b->leftMargin, v = y - b->topMargin;
    if (u < 0 || v < 0 || u >= b->width || v >= b->height) return 2;
    const uint8_t* mask = LCDBitmap_getMaskPlane(b);
    // Tested before the inversion, so transparent pixels stay 2 in an inverted bitmap.
    if (mask && !planeBit(mask, b->rowbytes, u, v)) return 2;
    int bit = planeBit(LCDBitmap_getPixelPlane(b), b->rowbytes, u, v);
    return (b->flags & kBitmapInverted) ? !bit : bit;
}

LCDIntRect LCDBitmap_getContentRect(const LCDBitmap* b)
{
    return LCDIntRect_make(b->leftMargin, b->leftMargin + b->width, b->topMargin, b->topMargin + b->height);
}

// A flip swaps the margins on its axis: with left 2, width 10 and right 5, the content covers
// 2..12 unflipped and 5..15 when flipped in x.
LCDIntRect LCDBitmap_getFlippedContentRect(const LCDBitmap* b, LCDImageFlip flip)
{
    int x = (flip & 1) ? b->rightMargin : b->leftMargin;
    int y = (flip & 2) ? b->bottomMargin : b->topMargin;
    return LCDIntRect_make(x, x + b->width, y, y + b->height);
}

// Every colour but 1 gives black. The mask stays as it is, so transparent pixels remain
// transparent.
void LCDBitmap_erase(LCDBitmap* b, int colour)
{
    if (!b) {
        platform_reportNullArgument("LCDBitmap_erase", "bitmap");
        return;
    }
    memset(LCDBitmap_getPixelPlane(b), colour == 1 ? 0xFF : 0x00, (size_t)b->rowbytes * b->height);
}

void LCDBitmap_eraseMask(LCDBitmap* b, int value)
{
    if (!b) {
        platform_reportNullArgument("LCDBitmap_eraseMask", "bitmap");
        return;
    }
    uint8_t* m = LCDBitmap_getMaskPlane(b);
    if (m) memset(m, value == 1 ? 0xFF : 0x00, (size_t)b->rowbytes * b->height);
}

LCDIntRect LCDBitmap_clear(LCDBitmap* b, LCDColorValue colour)
{
    if (!b) {
        platform_reportNullArgument("LCDBitmap_clear", "bitmap");
        return LCDIntRect_make(0, 0, 0, 0);
    }
    size_t n = (size_t)b->rowbytes * b->height;
    uint8_t* pix = LCDBitmap_getPixelPlane(b);
    uint8_t* mask = LCDBitmap_getMaskPlane(b);
    switch (colour) {
    case kColorBlack:
    case kColorWhite:
        memset(pix, colour == kColorWhite ? 0xFF : 0x00, n);
        // A solid colour covers everything, so pixels that were transparent become opaque.
        if (mask) memset(mask, 0xFF, n);
        break;
    case kColorClear:
        memset(pix, 0, n);
        if (mask) memset(mask, 0, n);
        break;
    // Flips the stored bits and leaves the mask alone; a second call restores the pixels.
    case kColorXOR:
        for (size_t i = 0; i < n; i++) pix[i] = (uint8_t)~pix[i];
        break;
    default: {
        // Any other value is used as a pointer to pattern bytes. Each byte fills a whole row and
        // the rows repeat every eight, counted from the top of the content, so row 9 uses byte 1.
        const uint8_t* pat = (const uint8_t*)colour;
        for (int y = 0; y < b->height; y++) memset(pix + (size_t)y * b->rowbytes, pat[y & 7], b->rowbytes);
        break;
    }
    }
    b->flags |= kBitmapDrawnInto;
    return LCDBitmap_getContentRect(b);
}

// Eight pixels from column u of row v; columns outside 0..width-1 read 0.
static uint8_t rowByteAt(const uint8_t* plane, const LCDBitmap* b, int u, int v)
{
    uint8_t out = 0;
    for (int i = 0; i < 8; i++) {
        int c = u + i;
        if (c >= 0 && c < b->width && planeBit(plane, b->rowbytes, c, v)) out |= (uint8_t)(0x80 >> i);
    }
    return out;
}

void LCDBitmap_getPattern(const LCDBitmap* b, int x, int y, LCDPatternData out)
{
    if (!b) {
        platform_reportNullArgument("LCDBitmap_getPattern", "bitmap");
        return;
    }
    memset(out, 0, 16);
    // Any int position: the offsets are worked out in 64 bits.
    int64_t u = (int64_t)x - b->leftMargin, v = (int64_t)y - b->topMargin;
    // Further out no column of the 8-pixel window can meet the content: at u = -7 only its last
    // column shows content column 0. The test also makes the casts of u to int below lossless.
    if (u < -7 || u > b->width) return;
    const uint8_t* pix = LCDBitmap_getPixelPlane(b);
    const uint8_t* mask = LCDBitmap_getMaskPlane(b);
    for (int i = 0; i < 8; i++) {
        int64_t r = v + i;
        int inside = r >= 0 && r < b->height;
        out[i] = inside ? rowByteAt(pix, b, (int)u, (int)r) : 0;
        out[8 + i] = mask ? (inside ? rowByteAt(mask, b, (int)u, (int)r) : 0) : 0xFF;
    }
}

// Toggles the flag on a copy and leaves the pixel bits as they are, so inverting an inverted
// bitmap gives a normal one. Null when b is null or memory runs out.
LCDBitmap* LCDBitmap_invert(const LCDBitmap* b)
{
    LCDBitmap* c = LCDBitmap_copy(b);
    if (c) c->flags ^= kBitmapInverted;
    return c;
}

void LCDBitmap_setInverted(LCDBitmap* b, int flag)
{
    if (!b) return;
    // Only bit 0 counts, so a flag of 2 clears the inversion.
    if (flag & 1) b->flags |= kBitmapInverted;
    else b->flags &= (uint8_t)~kBitmapInverted;
}

// The extra columns and rows become content, not margins: width 10 with left 2 and right 3 gives a
// content width of 15. The planes start zeroed, and b's own margins are kept in the header.
LCDBitmap* LCDBitmap_newWithAddedMargins(const LCDBitmap* b, int left, int right, int top, int bottom)
{
    if (!b) return nullptr;
    LCDBitmap* n = LCDBitmap_new(b->width + left + right, b->height + top + bottom, (b->flags & kBitmapHasMask) != 0);
    if (!n) return nullptr;
    n->leftMargin = b->leftMargin;
    n->rightMargin = b->rightMargin;
    n->topMargin = b->topMargin;
    n->bottomMargin = b->bottomMargin;
    return n;
}
