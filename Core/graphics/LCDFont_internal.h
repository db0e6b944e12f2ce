// The font lookups in line, for the text layout, which makes several per
// character; LCDFont.cpp's entry points are these behind their null checks.
// Font data is read unaligned; a font must be validated before any lookup.
#pragma once
#include "graphics/LCDFont.h"

namespace fontdata {

inline uint32_t rd16(const uint8_t* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
inline uint32_t rd32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

inline const uint8_t* bytes(const LCDFont* f)
{
    if (f->packed & kFontDataByPointer) return f->data;
    return (const uint8_t*)&f->data;
}

inline int presenceWords(const LCDFont* f) { return (f->packed & kFontWide) ? 32 : 16; }

// Without a popcount instruction in the baseline the builtin is a library call.
inline int popcount(uint32_t v)
{
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return (int)((((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
}

// Set bits of the n u32 words at p.
inline int popWords(const uint8_t* p, int n)
{
    int count = 0;
    for (int i = 0; i < n; i++) count += popcount(rd32(p + 4 * i));
    return count;
}

// Index of bit b among the set bits of the presence words at p, word k.
inline int bitIndex(const uint8_t* p, int k, int b) { return popWords(p, k) + popcount(rd32(p + 4 * k) & ((1u << b) - 1)); }

// Glyph offset table size of a page with n glyphs: n rounded up to even u16s.
inline uint32_t tableSize(uint32_t n) { return 2 * ((n + 1) & ~1u); }

inline uint32_t pageGlyphCount(const uint8_t* page) { return page[3] ? page[3] : 256; }

inline LCDFontGlyph* pageGlyph(const LCDFontPage* page, uint32_t c)
{
    if (!page) return nullptr;
    const uint8_t* p = (const uint8_t*)page;
    int k = (int)((c >> 5) & 7), b = (int)(c & 31);
    if (!(rd32(p + 4 + 4 * k) & (1u << b))) return nullptr;
    int index = bitIndex(p + 4, k, b);
    const uint8_t* ends = p + 36;
    const uint8_t* area = ends + tableSize(pageGlyphCount(p));
    uint32_t start = index == 0 ? 0 : rd16(ends + 2 * (index - 1));
    return (LCDFontGlyph*)(area + start);
}

// Through the font's one-page cache.
inline LCDFontGlyph* cachedGlyph(LCDFont* font, uint32_t c)
{
    LCDFontPage* page;
    if ((c >> 8) == ((font->packed >> kFontCachedPageShift) & kFontNoCachedPage)) {
        page = font->cachedPage;
    } else {
        page = LCDFont_getPage(font, c);
        if (page) {
            font->cachedPage = page;
            font->packed = (font->packed & ~(kFontNoCachedPage << kFontCachedPageShift)) |
                           (((c >> 8) & kFontNoCachedPage) << kFontCachedPageShift);
        }
    }
    return pageGlyph(page, c);
}

// The font's glyph or its backup's (only the by-pointer form has a backup
// field; the backup's own backup is not consulted).
inline LCDFontGlyph* glyph(LCDFont* font, uint32_t c)
{
    LCDFontGlyph* g = cachedGlyph(font, c);
    if (g) return g;
    if ((font->packed & kFontDataByPointer) && font->backup) return cachedGlyph(font->backup, c);
    return nullptr;
}

inline int32_t kerning(const LCDFontGlyph* glyph, uint32_t c1, uint32_t c2)
{
    const uint8_t* g = (const uint8_t*)glyph;
    uint32_t s = g[1], l = rd16(g + 2);
    if ((c1 >> 8) == (c2 >> 8)) {
        uint32_t key = c2 & 0xFF;
        uint32_t lo = 0, hi = s;
        while (lo < hi) {
            uint32_t mid = (lo + hi) / 2;
            uint32_t k = g[4 + 2 * mid];
            if (k == key) return (int8_t)g[5 + 2 * mid];
            if (k < key) lo = mid + 1;
            else hi = mid;
        }
        return 0;
    }
    const uint8_t* pairs = g + 4 + 2 * ((s + 1) & ~1u);
    uint32_t lo = 0, hi = l;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        uint32_t v = rd32(pairs + 4 * mid);
        uint32_t k = v & 0xFFFFFF;
        if (k == c2) return (int8_t)(v >> 24);
        if (k < c2) lo = mid + 1;
        else hi = mid;
    }
    return 0;
}

inline uint32_t imageOffset(const uint8_t* g) { return 4 + 2 * (((uint32_t)g[1] + 1) & ~1u) + 4 * rd16(g + 2); }

inline LCDBitmap* glyphBitmap(const LCDFontGlyph* glyph)
{
    const uint8_t* g = (const uint8_t*)glyph;
    return (LCDBitmap*)(g + imageOffset(g));
}

inline uint8_t advance(const LCDFontGlyph* glyph) { return ((const uint8_t*)glyph)[0]; }
inline uint8_t height(const LCDFont* font) { return bytes(font)[1]; }
inline int8_t tracking(const LCDFont* font) { return (int8_t)bytes(font)[2]; }
inline int8_t leading(const LCDFont* font) { return (int8_t)bytes(font)[3]; }

}  // namespace fontdata
