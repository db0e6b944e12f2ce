// LCDBitmapTable. Entry i lives at 4 + 4 * count + end(i - 1) and is
// end(i) - end(i - 1) bytes long. Entries handed out carry inTable so that
// LCDBitmap_free leaves them alone. Entry strides are kept a multiple of 4 so
// every entry header and plane pointer stays aligned.
#include "foundation/buffer_origin.h"
#include "graphics/LCDBitmapTable.h"

#include <stddef.h>
#include <string.h>

#include "foundation/allocator.h"
#include "foundation/platform.h"

static uint32_t endOffset(const LCDBitmapTable* t, int i)
{
    uint32_t v;
    memcpy(&v, (const uint8_t*)t + 4 + 4 * (size_t)i, 4);
    return v;
}

static void setEndOffset(LCDBitmapTable* t, int i, uint32_t v)
{
    memcpy((uint8_t*)t + 4 + 4 * (size_t)i, &v, 4);
}

static uint32_t startOffset(const LCDBitmapTable* t, int i)
{
    return i == 0 ? 0 : endOffset(t, i - 1);
}

static uint8_t* entryAt(LCDBitmapTable* t, int i)
{
    return (uint8_t*)t + 4 + 4 * (size_t)t->count + startOffset(t, i);
}

// The flags byte of an entry, reached bytewise: entries of loaded tables
// need not be aligned for an LCDBitmap.
static uint8_t* entryFlags(uint8_t* entry) { return entry + offsetof(LCDBitmap, flags); }

static int64_t allocSize64(int64_t count, int64_t entrySize)
{
    return (((entrySize + 3) & ~(int64_t)3) + 16) * count + 4 * count + 4;
}

int LCDBitmapTable_allocSize(int count, int entrySize)
{
    int64_t n = allocSize64(count, entrySize);
    return n > INT32_MAX ? INT32_MAX : (int)n;
}

LCDBitmapTable* emptyLCDBitmapTable(int count, int columns, int entrySize)
{
    if (count < 0 || count > 0xFFFF || entrySize < 0 || columns < 0 || columns > 0xFFFF) return nullptr;
    int64_t bytes = allocSize64(count, entrySize);
    if (bytes > INT32_MAX) return nullptr;
    LCDBitmapTable* t = (LCDBitmapTable*)vx_calloc(1, (size_t)bytes);
    if (!t) return nullptr;
    t->count = (uint16_t)count;
    t->columns = (uint16_t)(columns == 0 ? count : columns);
    uint32_t stride = (uint32_t)(((entrySize + 3) & ~3) + 16);
    for (int i = 0; i < count; i++) setEndOffset(t, i, (uint32_t)(i + 1) * stride);
    // An unfilled entry reads as 65535 x 65535 with rowbytes 0, which no
    // drawing routine accepts.
    for (int i = 0; i < count; i++) memset(entryAt(t, i), 0xFF, 4);
    return t;
}

LCDBitmapTable* LCDBitmapTable_newForBitmaps(int count, int columns, int width, int height, int withMask)
{
    if (width < 0 || height < 0 || width > 0xFFFF || height > 0xFFFF) return nullptr;
    int64_t entry = LCDBitmap_allocSize((width + 7) / 8, height, withMask);
    if (entry < 0 || entry > INT32_MAX) return nullptr;
    return emptyLCDBitmapTable(count, columns, (int)entry);
}

int LCDBitmapTable_size(const LCDBitmapTable* t)
{
    if (!t) {
        platform_reportNullArgument("LCDBitmapTable_size", "table");
        return 0;
    }
    if (t->count == 0) return 4;
    return (int)(4 + 4 * (uint32_t)t->count + endOffset(t, t->count - 1));
}

LCDBitmap* LCDBitmapTable_getBitmap(LCDBitmapTable* t, int index)
{
    if (!t || index < 0 || index >= t->count) return nullptr;
    // Too short to hold a bitmap header: not an image.
    if (LCDBitmapTable_entrySize(t, index) < 16) return nullptr;
    uint8_t* e = entryAt(t, index);
    *entryFlags(e) |= kBitmapInTable;
    return (LCDBitmap*)e;
}

int LCDBitmapTable_entrySize(const LCDBitmapTable* t, int index)
{
    if (!t || index < 0 || index >= t->count) return 0;
    return (int)(endOffset(t, index) - startOffset(t, index));
}

int LCDBitmapTable_setBitmap(LCDBitmapTable* t, int index, const LCDBitmap* bitmap)
{
    if (!t || index < 0 || index >= t->count || !bitmap) return 0;
    // Header plus two plane pointers; an entry too small for them is refused.
    if (LCDBitmapTable_entrySize(t, index) < 16 + 2 * (int)sizeof(uint8_t*)) return 0;
    uint8_t* e = entryAt(t, index);
    uint8_t* pixels = LCDBitmap_getPixelPlane(bitmap);
    uint8_t* mask = LCDBitmap_getMaskPlane(bitmap);
    memcpy(e, bitmap, 16);
    memcpy(e + 16, &pixels, sizeof pixels);
    memcpy(e + 16 + sizeof pixels, &mask, sizeof mask);
    uint8_t* flags = entryFlags(e);
    *flags = (uint8_t)((*flags | kBitmapExternalPlanes | kBitmapInTable) & ~kBitmapOwnsPlanes);
    return 1;
}

void LCDBitmapTable_free(LCDBitmapTable* t)
{
    if (!t) return;
    for (int i = 0; i < t->count; i++) {
        if (LCDBitmapTable_entrySize(t, i) < 16) continue;
        uint8_t* e = entryAt(t, i);
        uint8_t* flags = entryFlags(e);
        *flags |= kBitmapInTable;
        if ((*flags & kBitmapOwnsPlanes) && (*flags & kBitmapExternalPlanes) &&
            LCDBitmapTable_entrySize(t, i) >= 16 + (int)sizeof(uint8_t*)) {
            uint8_t* planes;
            memcpy(&planes, e + 16, sizeof planes);
            vx_free(planes);
        }
    }
    RemoveBufferOrigin(t);
    vx_free(t);
}
