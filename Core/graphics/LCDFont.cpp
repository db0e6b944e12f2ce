// Font lookup and validation. Font data is outside data: validation with a
// length bounds every table before it is read and holds each glyph image to
// the rules of a compiled image, so that lookups and blits of a validated
// font never leave its bytes. All multi-byte fields are read unaligned.
#include "graphics/LCDFont.h"
#include "graphics/LCDFont_internal.h"

#include <stdio.h>
#include <string.h>

#include "foundation/allocator.h"
#include "foundation/platform.h"

static_assert(sizeof(void*) != 8 || sizeof(LCDFont) == 32, "the asset reader writes the record by offset");

using namespace fontdata;

static inline const uint8_t* fontData(const LCDFont* f) { return bytes(f); }

LCDFontPage* LCDFont_getPage(LCDFont* font, uint32_t c)
{
    if (!font || c > 0x3FFFF || (c >= 0x20000 && !(font->packed & kFontWide))) return nullptr;
    const uint8_t* d = fontData(font);
    int k = (int)(c >> 13), b = (int)((c >> 8) & 31);
    if (!(rd32(d + 4 + 4 * k) & (1u << b))) return nullptr;
    int index = bitIndex(d + 4, k, b);
    const uint8_t* ends = d + 4 + 4 * presenceWords(font);
    const uint8_t* area = ends + 4 * (font->packed & kFontPageCountMask);
    uint32_t start = index == 0 ? 0 : rd32(ends + 4 * (index - 1));
    return (LCDFontPage*)(area + start);
}

LCDFontGlyph* LCDFontPage_getGlyph(const LCDFontPage* page, uint32_t c) { return pageGlyph(page, c); }

LCDFontGlyph* LCDFont_getGlyph(LCDFont* font, uint32_t c) { return font ? glyph(font, c) : nullptr; }

int32_t LCDFont_getKerning(const LCDFontGlyph* glyph, uint32_t c1, uint32_t c2)
{
    return glyph ? kerning(glyph, c1, c2) : 0;
}

uint8_t LCDFont_getHeight(const LCDFont* font)
{
    if (!font) {
        platform_reportNullArgument("LCDFont_getHeight", "font");
        return 0;
    }
    return fontData(font)[1];
}

int8_t LCDFont_getTracking(const LCDFont* font)
{
    if (!font) {
        platform_reportNullArgument("LCDFont_getTracking", "font");
        return 0;
    }
    return (int8_t)fontData(font)[2];
}

int8_t LCDFont_getLeading(const LCDFont* font)
{
    if (!font) {
        platform_reportNullArgument("LCDFont_getLeading", "font");
        return 0;
    }
    return (int8_t)fontData(font)[3];
}

void LCDFont_setTracking(LCDFont* font, int tracking)
{
    if (!font) {
        platform_reportNullArgument("LCDFont_setTracking", "font");
        return;
    }
    ((uint8_t*)fontData(font))[2] = (uint8_t)(int8_t)tracking;
}

void LCDFont_setLeading(LCDFont* font, int leading)
{
    if (!font) {
        platform_reportNullArgument("LCDFont_setLeading", "font");
        return;
    }
    ((uint8_t*)fontData(font))[3] = (uint8_t)(int8_t)leading;
}

uint8_t LCDFontGlyph_getAdvance(const LCDFontGlyph* glyph) { return glyph ? advance(glyph) : 0; }

LCDBitmap* LCDFontGlyph_getBitmap(const LCDFontGlyph* glyph) { return glyph ? glyphBitmap(glyph) : nullptr; }

void LCDFont_setBackupFont(LCDFont* font, LCDFont* backup)
{
    if (!font) {
        platform_reportNullArgument("LCDFont_setBackupFont", "font");
        return;
    }
    if (font->packed & kFontDataByPointer) font->backup = backup;
}

int32_t LCDFont_dataSize(const LCDFont* font)
{
    if (!font) return 0;
    const uint8_t* d = fontData(font);
    int words = presenceWords(font);
    int n = (int)(font->packed & kFontPageCountMask);
    int32_t size = 32 + 4 + 4 * words + 4 * n;
    if (n > 0) size += (int32_t)rd32(d + 4 + 4 * words + 4 * (n - 1));
    return size;
}

// --- Validation ------------------------------------------------------------

// The image block at p with avail bytes behind it, under the rules a
// compiled image meets: no plane pointers (they would come from the file),
// rows wide enough for the width, a left margin on a byte boundary, and the
// whole block including its pad present. The header must be 2-byte aligned
// in memory, since it is read in place as an LCDBitmap.
static bool glyphImageFits(const uint8_t* p, uint64_t avail)
{
    if (avail < 16 || ((uintptr_t)p & 1)) return false;
    uint32_t width = rd16(p), height = rd16(p + 2), rowbytes = rd16(p + 4), left = rd16(p + 6);
    uint8_t flags = p[14];
    if (flags & (kBitmapExternalPlanes | kBitmapOwnsPlanes)) return false;
    if (rowbytes < (width + 7) / 8 || left % 8 != 0) return false;
    uint64_t planes = (uint64_t)rowbytes * height * ((flags & kBitmapHasMask) ? 2 : 1);
    uint64_t pad = (4 - rowbytes % 4) % 4;
    uint64_t block = planes + pad <= 16 ? 32 : 16 + planes + pad;
    return block <= avail;
}

// One page of size bytes at p (already known to lie inside the data).
static bool pageFits(const uint8_t* p, uint32_t size)
{
    if (size < 36) return false;
    uint32_t n = pageGlyphCount(p);
    // The count byte must agree with the presence bits, or a lookup would
    // take glyph bytes for offsets.
    if ((uint32_t)popWords(p + 4, 8) != n) return false;
    uint32_t table = tableSize(n);
    if ((uint64_t)36 + table > size) return false;
    uint32_t areaSize = size - 36 - table;
    const uint8_t* ends = p + 36;
    const uint8_t* area = ends + table;
    uint32_t prev = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t end = rd16(ends + 2 * i);
        if (end <= prev || end > areaSize) return false;
        const uint8_t* g = area + prev;
        uint32_t glyphSize = end - prev;
        if (glyphSize < 4) return false;
        uint32_t img = imageOffset(g);
        if (img > glyphSize || !glyphImageFits(g + img, glyphSize - img)) return false;
        prev = end;
    }
    return prev == areaSize;
}

bool LCDFont_validate(LCDFont* font, int wide, uint32_t length)
{
    if (!font) {
        platform_reportNullArgument("LCDFont_validate", "font");
        return false;
    }
    font->packed = (font->packed & kFontDataByPointer) | (wide ? kFontWide : 0u) |
                   ((uint32_t)kFontNoCachedPage << kFontCachedPageShift);
    font->cachedPage = nullptr;
    int words = wide ? 32 : 16;
    const uint8_t* d = fontData(font);
    uint64_t head = 4 + 4 * (uint64_t)words;
    // The presence words themselves must be there before they are counted.
    if (length != 0 && length < head) return false;
    if (!d) return false;
    int n = popWords(d + 4, words);
    font->packed |= (uint32_t)n;
    if (length == 0 || n == 0) return true;
    uint64_t areaStart = head + 4 * (uint64_t)n;
    if (areaStart > length) return false;
    const uint8_t* ends = d + head;
    uint32_t prev = 0;
    for (int i = 0; i < n; i++) {
        uint32_t end = rd32(ends + 4 * i);
        if (end <= prev || areaStart + end > length) return false;
        if (!pageFits(d + areaStart + prev, end - prev)) return false;
        prev = end;
    }
    return true;
}

// --- Fonts over game memory --------------------------------------------------

static LCDFont* newFont(const uint8_t* data, int wide, uint32_t length)
{
    LCDFont* f = (LCDFont*)vx_calloc(1, sizeof(LCDFont));
    if (!f) return nullptr;
    f->packed = kFontDataByPointer;
    f->data = (uint8_t*)data;
    if (!LCDFont_validate(f, wide, length)) {
        puts("font validation failed");
        vx_free(f);
        return nullptr;
    }
    return f;
}

LCDFont* LCDFont_newFromData(const uint8_t* data, int wide)
{
    return newFont(data, wide, 0);
}

LCDFont* LCDFont_newFromBytes(const uint8_t* data, int wide, uint32_t length)
{
    return newFont(data, wide, length);
}

static LCDFontGlyph* handOut(LCDFontGlyph* g, LCDBitmap** outImage, int* outAdvance)
{
    if (g) {
        if (outImage) *outImage = LCDFontGlyph_getBitmap(g);
        if (outAdvance) *outAdvance = LCDFontGlyph_getAdvance(g);
    }
    return g;
}

LCDFontGlyph* LCDFontPage_getGlyphImage(const LCDFontPage* page, uint32_t c, LCDBitmap** outImage, int* outAdvance)
{
    return handOut(LCDFontPage_getGlyph(page, c), outImage, outAdvance);
}

LCDFontGlyph* LCDFont_getGlyphImage(LCDFont* font, uint32_t c, LCDBitmap** outImage, int* outAdvance)
{
    if (!font) return nullptr;
    return handOut(LCDFont_getGlyph(font, c), outImage, outAdvance);
}
